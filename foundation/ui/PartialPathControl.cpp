#include "PartialPathControl.h"

#include <QFileIconProvider>
#include <QFontMetrics>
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
    if (quint64(m_items.size()) > m_maxComponentCount)
        m_items = m_items.mid(m_items.size() - qsizetype(m_maxComponentCount));
    updateGeometry();
    update();
}

void PartialPathControl::setObjectValue(const QUrl& url)
{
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
    return {qMax(width + 2 * kSpacing, 40), qMax(metrics.height(), kIconSide) + 6};
}

void PartialPathControl::setPlaceholderString(const QString& placeholder)
{
    m_placeholderString = placeholder;
    update();
}

void PartialPathControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics metrics(font());
    if (m_items.isEmpty() && !m_placeholderString.isEmpty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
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
        const QString title = metrics.elidedText(m_items[i].title, Qt::ElideMiddle, qMax(0, width() - x));
        painter.drawText(QPoint(x, mid + metrics.ascent() / 2 - 1), title);
        x += metrics.horizontalAdvance(title);
    }
}
