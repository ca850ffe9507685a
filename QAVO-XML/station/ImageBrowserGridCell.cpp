/*
 * Binds a widget to one image object and repaints it whenever that object reports a relevant
 * change. setImageItem swaps the connection, the handler merely schedules a repaint, and
 * paintEvent reads thumbnail, mark and index afresh, so no copy of the picture is kept here.
 */
#include "ImageBrowserGridCell.h"

#include "QAVO_ImageURL.h"

#include <QPainter>

ImageBrowserGridCell::ImageBrowserGridCell(QWidget* parent)
    : QWidget(parent)
{
    // Qt no longer clears the background, so paintEvent has to fill the whole rectangle before
    // anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ImageBrowserGridCell::~ImageBrowserGridCell()
{
    disconnect(m_itemChanges);
}

void ImageBrowserGridCell::setImageItem(QAVO_ImageURL* item)
{
    if (item == m_item)
        return;
    disconnect(m_itemChanges);
    m_item = item;
    if (m_item) {
        m_itemChanges = connect(m_item.data(), &QAVO_ImageURL::didChangeValueForKey, this, [this](const QString& key) {
            if (key == QLatin1String("thumbnail") || key == QLatin1String("marked") || key == QLatin1String("selected"))
                update();
        });
        // Called after connecting, so that a change reported during the call is not missed; the
        // result is dropped.
        m_item->thumbnail();
    }
    update();
}

void ImageBrowserGridCell::setIndex(int index)
{
    if (index == m_index)
        return;
    m_index = index;
    update();
}

bool ImageBrowserGridCell::showsThumbnail() const
{
    return m_item && !m_item->thumbnail().isNull();
}

void ImageBrowserGridCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QRect inner = rect().adjusted(3, 3, -3, -3);
    if (m_item) {
        const QImage thumbnail = m_item->thumbnail();
        if (!thumbnail.isNull()) {
            // In a 100 by 100 cell the inner square is 94: a 400 by 300 thumbnail becomes 94 by 70
            // and starts 12 pixels below the inner top.
            const QSize fitted = thumbnail.size().scaled(inner.size(), Qt::KeepAspectRatio);
            const QRect target(inner.x() + (inner.width() - fitted.width()) / 2,
                               inner.y() + (inner.height() - fitted.height()) / 2, fitted.width(), fitted.height());
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, thumbnail);
        }
    }
    if (property("selected").toBool()) {
        QColor accent = palette().color(QPalette::Highlight);
        accent.setAlphaF(0.5);
        painter.setPen(QPen(accent, 3));
        // Inset by one because the three pixel pen is centred on its line and would otherwise be
        // clipped.
        painter.drawRect(rect().adjusted(1, 1, -2, -2));
    }
    painter.setPen(palette().color(QPalette::Text));
    QString label = QString::number(m_index);
    if (m_item && m_item->marked())
        label.prepend(QChar(0x2713)).insert(1, QLatin1Char(' '));
    painter.drawText(rect().adjusted(6, 0, -6, -4), Qt::AlignLeft | Qt::AlignBottom, label);
}
