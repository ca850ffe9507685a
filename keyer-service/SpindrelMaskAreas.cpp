#include "SpindrelMaskAreas.h"

#include "CKMaskingMapIntF.h"
#include "Logger.h"

#include "GeometryText.h"

#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <cmath>
#include <optional>

const QString SpindrelMaskAreas::kInputMaskingMapKey = QStringLiteral("inputMaskingMap");
const QString SpindrelMaskAreas::kIncludeMaskKey = QStringLiteral("includeMask");
const QString SpindrelMaskAreas::kExcludeMaskKey = QStringLiteral("excludeMask");

namespace {

// One area entry as a path in the mask's y-up coordinates, or nothing.
std::optional<QPainterPath> pathForEntry(const QVariant& entry, double maskHeight, bool exclude)
{
    if (entry.typeId() != QMetaType::QVariantList && entry.typeId() != QMetaType::QStringList)
        return std::nullopt;
    const QVariantList objects = entry.toList();
    if (objects.isEmpty() || objects.first().typeId() != QMetaType::QString)
        return std::nullopt;
    const QString word = objects.first().toString();
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    if (word.startsWith(QLatin1String("rect")) || word == QLatin1String("oval")) {
        const QVariant& last = objects.last();
        const QRectF r = last.typeId() == QMetaType::QString ? GeometryText::rectFromString(last.toString()) : QRectF();
        const QRectF area(2 * r.x(), maskHeight - 2 * r.y() - 2 * r.height(), 2 * r.width(), 2 * r.height());
        if (word == QLatin1String("oval")) {
            path.addEllipse(area);
        } else if (exclude) {
            path.moveTo(area.x(), area.y());
            path.lineTo(area.x(), area.y() + area.height());
            path.lineTo(area.x() + area.width(), area.y() + area.height());
            path.lineTo(area.x() + area.width(), area.y());
            path.closeSubpath();
        } else {
            path.addRect(area);
        }
        return path;
    }
    if (word.startsWith(QLatin1String("free"))) {
        if (objects.size() < 2)
            return std::nullopt;
        bool first = true;
        for (qsizetype i = 1; i < objects.size(); ++i) {
            if (objects[i].typeId() != QMetaType::QString)
                continue;
            const QPointF p = GeometryText::pointFromString(objects[i].toString()) * 2;
            if (first)
                path.moveTo(p);
            else
                path.lineTo(p);
            first = false;
        }
        if (!first)
            path.closeSubpath();
        return path;
    }
    return std::nullopt;
}

std::optional<QList<QPainterPath>> pathsForList(const QVariant& list, double maskHeight, bool exclude)
{
    if (list.typeId() != QMetaType::QVariantList || list.toList().isEmpty())
        return std::nullopt;
    QList<QPainterPath> paths;
    for (const QVariant& entry : list.toList())
        if (auto path = pathForEntry(entry, maskHeight, exclude))
            paths.append(*path);
    return paths;
}

QString describe(const std::optional<QList<QPainterPath>>& paths)
{
    if (!paths)
        return QStringLiteral("(null)");
    QStringList parts;
    for (const QPainterPath& path : *paths) {
        const QRectF b = path.boundingRect();
        parts << QStringLiteral("<path {{%1, %2}, {%3, %4}}>").arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height());
    }
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

void useYUp(QPainter* painter, double height)
{
    painter->resetTransform();
    painter->translate(0, height);
    painter->scale(1, -1);
}

} // namespace

QImage SpindrelMaskAreas::maskImageFromImage(const QImage& mask, const QVariantMap& settings)
{
    if (mask.isNull())
        return {};
    const int width = mask.width(), height = mask.height();
    const auto include = pathsForList(settings.value(kIncludeMaskKey), height, false);
    const auto exclude = pathsForList(settings.value(kExcludeMaskKey), height, true);
    if (width <= 0 || height <= 0)
        return mask;
    const QImage grey = mask.format() == QImage::Format_Grayscale8 ? mask : mask.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull())
        return mask;

    const QVariant mapValue = settings.value(kInputMaskingMapKey);
    const QString map = mapValue.typeId() == QMetaType::QString ? mapValue.toString() : QString();
    if (map.size() >= 3) {
        QImage surface = grey.copy();
        CKMaskingMapIntF maskingMap;
        maskingMap.setSize(QSizeF(width, height));
        maskingMap.setString(map);
        QPainter painter(&surface);
        useYUp(&painter, height);
        maskingMap.drawIntoContext(&painter, QRectF(0, 0, width, height));
        painter.end();
        return surface;
    }

    Logger::setError(QStringLiteral("include: %1").arg(describe(include)));
    Logger::setError(QStringLiteral("exclude: %1").arg(describe(exclude)));
    if ((!exclude || exclude->isEmpty()) && (!include || include->isEmpty()))
        return grey.copy();
    QImage surface(width, height, QImage::Format_Grayscale8);
    surface.fill(0);
    QPainter painter(&surface);
    painter.setRenderHint(QPainter::Antialiasing, true);
    useYUp(&painter, height);
    if (exclude && !exclude->isEmpty()) {
        QPainterPath inside;
        inside.setFillRule(Qt::WindingFill);
        for (const QPainterPath& path : *exclude)
            inside.addPath(path);
        painter.setClipPath(inside);
    }
    painter.resetTransform();   // the mask is drawn upright; the clip stays where it was set
    painter.drawImage(0, 0, grey);
    useYUp(&painter, height);
    if (include)
        for (const QPainterPath& path : *include)
            painter.fillPath(path, Qt::white);
    painter.end();
    return surface;
}
