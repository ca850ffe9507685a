/*
 * Turns the override areas stored in a photo's settings into changes of its 8-bit grey mask.
 * maskImageFromImage converts the mask to grey and then takes one of two ways. A masking map of
 * three or more characters goes to maskShapedByMap, which writes black and white spans straight
 * into a copy of the rows. Otherwise the include and exclude lists become painter paths, and the
 * mask is drawn through the exclude paths as a clip before the include paths are filled with
 * white. Both ways draw on a new surface, so the caller's mask keeps its pixels.
 */
#include "SpindrelMaskAreas.h"

#include "CKMaskingMap.h"
#include "Logger.h"
#include "SpindrelBitmaps.h"

#include "GeometryText.h"

#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>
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
        // A last element that is not a string gives an empty rectangle instead of dropping the
        // entry, so the entry still counts as one path of its list.
        const QRectF r = last.typeId() == QMetaType::QString ? GeometryText::rectFromString(last.toString()) : QRectF();
        // Doubles the units and turns the top-based y into a bottom-based one. With a mask 100
        // high, x 10, y 5, width 20 and height 15 become x 20, y 60, width 40 and height 30, which
        // is rows 10 to 40 from the top.
        const QRectF area(2 * r.x(), maskHeight - 2 * r.y() - 2 * r.height(), 2 * r.width(), 2 * r.height());
        if (word == QLatin1String("oval")) {
            path.addEllipse(area);
        } else if (exclude) {
            // The corners run the other way round from addRect. One rectangle fills the same
            // either way, but the direction counts once several outlines are joined under the
            // winding rule, as the exclude areas are.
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
            // Points are only doubled, with no flip, because they are already measured from the
            // bottom edge. Elements that are not strings are skipped, and the first string found
            // starts the outline.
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

// Nothing comes back for a missing or empty list, and an empty list when no entry could be read.
// The caller treats both alike; they differ only in the log, as "(null)" and "()".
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
    // One line, however many areas a damaged record holds.
    constexpr qsizetype kDescribed = 16;
    QStringList parts;
    for (qsizetype i = 0; i < paths->size() && i < kDescribed; ++i) {
        const QRectF b = paths->at(i).boundingRect();
        parts << QStringLiteral("<path {{%1, %2}, {%3, %4}}>").arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height());
    }
    if (paths->size() > kDescribed)
        parts << QStringLiteral("and %1 more").arg(paths->size() - kDescribed);
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// The mask with the masking map's areas painted in: R areas black, G areas white, each except where
// an A area after it in the map protects the mask. Read by the platform's one reader within its caps
// (B areas and colour samples belong to the filter plug-in, not to the mask), and drawn so that every
// pixel is decided once, however many areas the map holds.
QImage maskShapedByMap(const QImage& grey, const QString& map)
{
    // The cut comes before the parsing, so an overlong map costs no more than one of the permitted
    // length.
    const std::string text = map.left(qsizetype(ckfilter::kMaxMapLength)).toStdString();
    std::vector<ckfilter::CKMapToken> areas;
    size_t tokens = 0;
    for (ckfilter::CKMapToken& token : ckfilter::CKMapToken::tokensFromMap(text)) {
        ++tokens;
        const char type = token.typeLetter();
        // The kept tokens stay in map order, which decides whether an A area comes after the area
        // it protects.
        if (type == 'R' || type == 'G' || type == 'A')
            areas.push_back(std::move(token));
    }
    Logger::setError(QStringLiteral("masking map of %1 characters: %2 areas of %3 tokens")
                         .arg(map.size())
                         .arg(areas.size())
                         .arg(tokens));
    if (areas.size() > ckfilter::kMaxDrawnTokens)
        Logger::setError(QStringLiteral("masking map: only the first %1 areas are drawn").arg(ckfilter::kMaxDrawnTokens));
    QImage surface = SpindrelBitmaps::workingImage(grey.width(), grey.height(), QImage::Format_Grayscale8);
    const int height = surface.height();
    // Copied row by row, since the two images need not have the same number of bytes per line.
    for (int y = 0; y < height; ++y)
        std::memcpy(surface.scanLine(y), grey.constScanLine(y), size_t(grey.width()));
    ckfilter::CKMaskingMap::coverTokens(areas, surface.width(), height,
                                        [&](uint32_t row, uint32_t begin, uint32_t end, size_t index) {
                                            const char type = areas[index].typeLetter();
                                            if (type == 'A')
                                                return;   // protected: the mask stays
                                            // Row 0 of the map is the bottom row of the mask.
                                            uchar* line = surface.scanLine(height - 1 - int(row));
                                            // The span is half open and a pixel is one byte: begin
                                            // 10 and end 14 set columns 10 to 13.
                                            std::memset(line + begin, type == 'G' ? 255 : 0, end - begin);
                                        });
    return surface;
}

// Maps y to height - y, so with a height of 100 the y-up value 60 lands on 40 from the top. The
// reset comes first so that a second call does not flip the picture back.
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
    const QImage grey = mask.format() == QImage::Format_Grayscale8    ? mask
                        : mask.format() == QImage::Format_Grayscale16 ? SpindrelBitmaps::grey8FromGrey16(mask)
                                                                      : mask.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull())
        return mask;

    const QVariant mapValue = settings.value(kInputMaskingMapKey);
    // A map that is long enough replaces the area lists altogether. A value of another type counts
    // as an empty map and leaves the lists in force.
    const QString map = mapValue.typeId() == QMetaType::QString ? mapValue.toString() : QString();
    if (map.size() >= 3)
        return maskShapedByMap(grey, map);

    Logger::setError(QStringLiteral("include: %1").arg(describe(include)));
    Logger::setError(QStringLiteral("exclude: %1").arg(describe(exclude)));
    if ((!exclude || exclude->isEmpty()) && (!include || include->isEmpty()))
        return grey;   // a value: whoever changes it later gets a copy of their own
    QImage surface = SpindrelBitmaps::workingImage(width, height, QImage::Format_Grayscale8);
    // Everything the clip keeps out must end up black, and drawing under a clip leaves those
    // pixels as they were.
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
    // The clip is still active here, so with exclude areas present the white reaches only the
    // pixels inside them.
    if (include)
        for (const QPainterPath& path : *include)
            painter.fillPath(path, Qt::white);
    // Ended by hand because the return value is made before the painter's destructor would run.
    painter.end();
    return surface;
}
