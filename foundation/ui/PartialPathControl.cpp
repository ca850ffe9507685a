/*
 * Shows a URL's path as a row of folder icons and titles, cut to its trailing components, and
 * reports clicks and folder drops on it. A new value is split into items, trimmed and stored, and
 * size hint, painting and hit testing all work from that stored list. Painting and hit testing
 * each compute the layout for themselves, so their arithmetic has to stay in step. A press records
 * the item and modifiers, which owners read back once the click signal arrives.
 */
#include "PartialPathControl.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kIconSide = 16;
constexpr int kSpacing = 4;
}

PartialPathControl::PartialPathControl(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PartialPathControl::setPathItems(const QList<PathItem>& items)
{
    m_items = items;
    // With five items and a limit of two, mid(3) keeps the last two. The comparison is made in
    // quint64, so the limit is narrowed only once it is known to be below the list's size. The
    // limit applies only here: changing it later leaves the stored items as they are until they
    // are set again.
    if (quint64(m_items.size()) > m_maxComponentCount)
        m_items = m_items.mid(m_items.size() - qsizetype(m_maxComponentCount));
    updateGeometry();
    update();
}

void PartialPathControl::setObjectValue(const QUrl& url)
{
    // The whole URL is kept, even though the items may show only its end.
    m_url = url;
    setPathItems(pathItemsForURL(url));
}

QList<PartialPathControl::PathItem> PartialPathControl::pathItemsForURL(const QUrl& url)
{
    QList<PathItem> items;
    if (!url.isValid())
        return items;
    QUrl partial = url;
    QString path;
    for (const QString& component : url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + component;
        partial.setPath(path);
        items.append({component, partial});
    }
    return items;
}

QString PartialPathControl::separator() const
{
    return QStringLiteral(" \u203A ");
}

QSize PartialPathControl::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = 0;
    for (const PathItem& item : m_items)
        width += kIconSide + kSpacing + metrics.horizontalAdvance(item.title);
    if (m_items.size() > 1)
        width += int(m_items.size() - 1) * metrics.horizontalAdvance(separator());
    // An empty control still asks for a width of 40.
    return {qMax(width + 2 * kSpacing, 40), qMax(metrics.height(), kIconSide) + 6};
}

void PartialPathControl::setPlaceholderString(const QString& placeholder)
{
    m_placeholderString = placeholder;
    update();
}

QList<QRect> PartialPathControl::itemRects() const
{
    QList<QRect> rects;
    const QFontMetrics metrics(font());
    int x = kSpacing;
    // Advances x as paintEvent does, with the same eliding, so a click hits what is drawn.
    // Separators belong to no rectangle, so a click on one finds no item.
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (i > 0)
            x += metrics.horizontalAdvance(separator());
        const int titleWidth = metrics.horizontalAdvance(
            metrics.elidedText(m_items[i].title, Qt::ElideMiddle, qMax(0, width() - x - kIconSide - kSpacing)));
        rects.append(QRect(x, 0, kIconSide + kSpacing + titleWidth, height()));
        x += kIconSide + kSpacing + titleWidth;
    }
    return rects;
}

PartialPathControl::PathItem PartialPathControl::pathItemAt(const QPoint& point) const
{
    const QList<QRect> rects = itemRects();
    for (qsizetype i = 0; i < rects.size(); ++i)
        if (rects[i].contains(point))
            return m_items[i];
    return {};
}

void PartialPathControl::noteClick(QMouseEvent* event)
{
    // Stored as a copy, so it stays readable when a click handler replaces the path.
    m_clickedItem = pathItemAt(event->position().toPoint());
    m_clickModifiers = event->modifiers();
}

void PartialPathControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    noteClick(event);
    event->accept();
}

void PartialPathControl::mouseReleaseEvent(QMouseEvent* event)
{
    // After a double click m_pressed is already false, so the second release ends here without
    // another click.
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    event->accept();
    // Dragging off the control before letting go cancels the click. The item reported is the one
    // under the press, even if the release is over another.
    if (rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void PartialPathControl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The press of the second click is not followed by a click of its own.
    m_pressed = false;
    noteClick(event);
    event->accept();
    Q_EMIT doubleClicked();
}

QUrl PartialPathControl::droppableFolder(const QList<QUrl>& urls)
{
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    const QFileInfo info(urls.first().toLocalFile());
    if (!info.exists() || !info.isDir())
        return {};
    // The path is made absolute, but symbolic links are not resolved.
    return QUrl::fromLocalFile(info.absoluteFilePath());
}

void PartialPathControl::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() && !droppableFolder(event->mimeData()->urls()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void PartialPathControl::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData() && !droppableFolder(event->mimeData()->urls()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void PartialPathControl::dropEvent(QDropEvent* event)
{
    const QUrl folder = event->mimeData() ? droppableFolder(event->mimeData()->urls()) : QUrl();
    if (folder.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Set before the signal, so a handler already reads the new folder from objectValue().
    setObjectValue(folder);
    Q_EMIT folderDropped(folder);
}

void PartialPathControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics metrics(font());
    if (m_items.isEmpty() && !m_placeholderString.isEmpty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        // The point gives the text's baseline, so half the ascent is added to the middle: height
        // 22 and ascent 12 give 11 + 6 - 1 = 16.
        painter.drawText(QPoint(kSpacing, height() / 2 + metrics.ascent() / 2 - 1),
                         metrics.elidedText(m_placeholderString, Qt::ElideRight, qMax(0, width() - kSpacing)));
        return;
    }
    const QIcon folder = QFileIconProvider().icon(QFileIconProvider::Folder);
    int x = kSpacing;
    const int mid = height() / 2;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (i > 0) {
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.drawText(QPoint(x, mid + metrics.ascent() / 2 - 1), separator());
            x += metrics.horizontalAdvance(separator());
        }
        folder.paint(&painter, QRect(x, mid - kIconSide / 2, kIconSide, kIconSide));
        x += kIconSide + kSpacing;
        painter.setPen(palette().color(QPalette::WindowText));
        // Elided to the width left after the icon; x then advances by the shortened title, as in
        // itemRects().
        const QString title = metrics.elidedText(m_items[i].title, Qt::ElideMiddle, qMax(0, width() - x));
        painter.drawText(QPoint(x, mid + metrics.ascent() / 2 - 1), title);
        x += metrics.horizontalAdvance(title);
    }
}
