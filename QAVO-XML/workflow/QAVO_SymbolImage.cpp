/*
 * Turns an SVG drawing from the resources into an icon of one colour. The file is checked for
 * presence and size before it is parsed, and each failure is logged and gives an empty icon. The
 * drawing is then rendered once per display scale and recoloured.
 */
#include "QAVO_SymbolImage.h"

#include "Logger.h"
#include "Paths.h"

#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

// Our own drawings are a few hundred bytes; anything far larger is not one of them.
constexpr qint64 kMaxSymbolBytes = 256 * 1024;

} // namespace

QString QAVO_SymbolImage::path(const QString& symbolName)
{
    return Paths::resourceFile(QStringLiteral("symbols/%1.svg").arg(symbolName));
}

QIcon QAVO_SymbolImage::icon(const QString& symbolName, double pointSize, const QColor& tint)
{
    const QFileInfo file(path(symbolName));
    if (!file.isFile() || file.size() > kMaxSymbolBytes) {
        Logger::error(QStringLiteral("Symbol %1 is missing (%2)").arg(symbolName, Logger::escaped(file.filePath())));
        return {};
    }
    QSvgRenderer renderer(file.filePath());
    if (!renderer.isValid()) {
        Logger::error(QStringLiteral("Symbol %1 cannot be read (%2)").arg(symbolName, Logger::escaped(file.filePath())));
        return {};
    }
    QIcon icon;
    for (const qreal scale : {1.0, 2.0}) {
        // A size of 16 points gives pixmaps of 16 and 32 pixels; the lower bound of 1 keeps a tiny
        // size from making a null pixmap.
        const int side = qMax(1, qRound(pointSize * scale));
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
        // The drawing gives the shape; the tint gives the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), tint);
        painter.end();
        // Set only after painting, so the drawing above works in plain pixels.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}
