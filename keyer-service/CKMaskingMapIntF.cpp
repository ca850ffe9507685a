/*
 * Reads a masking-map string into a list of areas and paints that list in two ways. mapObjects
 * scans the text and keeps the result, so the string has to be set before the first read; the
 * empty answer for an empty string is not kept, so a string set later is still read.
 * drawIntoContext and image both take their objects from mapObjects and their outlines from
 * pathForSize, and both paint in list order, so later areas cover earlier ones.
 */
#include "CKMaskingMapIntF.h"

#include "Logger.h"

#include <QPainter>

#include <cmath>

namespace {

bool isShapeLetter(QChar c)
{
    switch (c.toUpper().unicode()) {
    case 'R': case 'E': case 'B': case 'F':
        return true;
    default:
        return false;
    }
}

bool isTypeLetter(QChar c)
{
    switch (c.toUpper().unicode()) {
    case 'R': case 'G': case 'B': case 'A':
        return true;
    default:
        return false;
    }
}

// "[-0-9.,MLHVQCZT]", either case.
bool isValueChar(QChar c)
{
    if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.')
        || c == QLatin1Char(','))
        return true;
    switch (c.toUpper().unicode()) {
    case 'M': case 'L': case 'H': case 'V': case 'Q': case 'C': case 'Z': case 'T':
        return true;
    default:
        return false;
    }
}

} // namespace

QList<CKMapObjectIntF> CKMaskingMapIntF::mapObjects() const
{
    if (m_mapObjects)
        return *m_mapObjects;
    if (m_string.isEmpty())
        return {};
    QList<CKMapObjectIntF> objects;
    const QString& s = m_string;
    qsizetype pos = 0;
    // A match needs three characters: shape letter, type letter and a first value character. A
    // mismatch moves on by one character, not three, so in RRG0 the object RG at index 1 is still
    // found.
    while (pos + 2 < s.size()) {
        if (!isShapeLetter(s[pos]) || !isTypeLetter(s[pos + 1]) || !isValueChar(s[pos + 2])) {
            ++pos;
            continue;
        }
        qsizetype end = pos + 3;
        // No shape letter is also a value character, so a value ends where the next object begins.
        // In RA0,0,1,1EG0 the run stops at the E at index 9, which leaves type RA and value
        // 0,0,1,1.
        while (end < s.size() && isValueChar(s[end]))
            ++end;
        Logger::setError(s.mid(pos, end - pos));
        if (auto object = CKMapObjectIntF::initWithType(s.mid(pos, 2), s.mid(pos + 2, end - pos - 2)))
            objects.append(*object);
        pos = end;
    }
    m_mapObjects = objects;
    return objects;
}

void CKMaskingMapIntF::drawIntoContext(QPainter* painter, const QRectF& rect) const
{
    if (!painter)
        return;
    painter->setRenderHint(QPainter::Antialiasing, false);
    const QList<CKMapObjectIntF> objects = mapObjects();
    const QSizeF size = rect.size();
    qsizetype start = 0;
    std::vector<qsizetype> pending;
    // Each pass paints the R and G objects up to the first A, cut by every A from there to the end
    // of the list. For R1 A1 G2 A2 the first pass fills R1 outside A1 and A2, the second starts at
    // G2 and fills it outside A2 only. The new start lies behind an A of this pass, so it grows
    // each time and the loop ends.
    for (;;) {
        bool clipped = false, again = false;
        pending.clear();
        // The clip of one pass must not reach the next; restore drops it.
        painter->save();
        for (qsizetype i = start; i < objects.size(); ++i) {
            const CKMapObjectIntF& object = objects[i];
            if (object.type() == CKMapObjectIntF::TypeA) {
                // Everything of the rectangle but the object's area, even-odd.
                QPainterPath protect;
                protect.setFillRule(Qt::OddEvenFill);
                protect.addPath(object.pathForSize(size));
                protect.addRect(rect);
                painter->setClipPath(protect, Qt::IntersectClip);
                clipped = true;
            } else if (!clipped) {
                if (object.type() == CKMapObjectIntF::TypeR || object.type() == CKMapObjectIntF::TypeG)
                    pending.push_back(i);
            } else if (!again) {
                start = i;
                again = true;
            }
        }
        // Filling waits until the list has been walked, because the clip is complete only after
        // the last A.
        for (const qsizetype i : pending)
            painter->fillPath(objects[i].pathForSize(size),
                              objects[i].type() == CKMapObjectIntF::TypeR ? Qt::black : Qt::white);
        painter->restore();
        if (!again)
            break;
    }
}

QImage CKMaskingMapIntF::image() const
{
    const double w = std::trunc(m_size.width()), h = std::trunc(m_size.height());
    // The negated comparisons also refuse NaN. A size of 640.9 by 480.2 gives a picture of 640 by
    // 480, while the outlines below are still built for the untruncated size.
    if (!(w >= 1) || !(h >= 1) || w > 65535 || h > 65535)
        return {};
    QImage image(int(w), int(h), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.translate(0, h);   // the map's coordinates are y-up
    painter.scale(1, -1);
    for (const CKMapObjectIntF& object : mapObjects()) {
        const QPainterPath path = object.pathForSize(m_size);
        switch (object.type()) {
        case CKMapObjectIntF::TypeR:
            painter.fillPath(path, QColor(255, 0, 0));
            break;
        case CKMapObjectIntF::TypeG:
            painter.fillPath(path, QColor(0, 255, 0));
            break;
        case CKMapObjectIntF::TypeB:
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillPath(path, Qt::transparent);
            // Left in Clear mode, the painter would erase with the next object instead of painting
            // it.
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.fillPath(path, QColor::fromRgbF(0, 0, 0.133f));
            break;
        default:
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillPath(path, Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            break;
        }
    }
    painter.end();
    return image;
}
