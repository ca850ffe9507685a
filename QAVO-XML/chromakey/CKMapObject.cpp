/*
 * Turns masking-map text into area objects and their on-screen outlines back into text. Reading
 * splits the text into two letters and a value; the value is decoded to numbers only when a
 * rectangle or path is asked for. resetForSize scales these fractions to the view and gives them
 * to the shape layer. When the layer reports a move, or the shape, type or layer is set, the
 * object makes its code anew, stores it, restyles the layer and then tells the map maker. Areas
 * that are not editable skip the rewriting and return their text.
 */
#include "CKMapObject.h"

#include "CKMaskingMap.h"
#include "Logger.h"
#include "MRVKLN_color.h"

#include <cmath>

namespace {

// How much of a bad value a log line quotes.
constexpr qsizetype kLoggedValueLength = 120;

QChar upper(QChar c)
{
    return c.toUpper();
}

bool isShapeLetter(QChar c)
{
    const QChar u = upper(c);
    return u == u'R' || u == u'E' || u == u'B' || u == u'F';
}

// The editor's own types, then the sample types it keeps as read.
bool isTypeLetter(QChar c)
{
    const QChar u = upper(c);
    return u == u'R' || u == u'G' || u == u'B' || u == u'A' || u == u'L' || u == u'K';
}

// None of the shape letters R, E, B and F is accepted, which is what ends a value where the next
// area begins. L is accepted although it is also a type letter, because types are looked for only
// right after a shape letter.
bool isValueChar(QChar c)
{
    // isDigit also takes the digits of other scripts; the ASCII test keeps them out, as the number
    // reader knows only 0 to 9.
    if (c.isDigit() || c == u'-' || c == u'.' || c == u',' || c == u':')
        return c.unicode() < 128;
    switch (upper(c).unicode()) {
    case 'M': case 'L': case 'H': case 'V': case 'Q': case 'C': case 'Z': case 'T':
        return true;
    default:
        return false;
    }
}

bool isCommandLetter(QChar c)
{
    switch (upper(c).unicode()) {
    case 'M': case 'L': case 'Q': case 'C': case 'H': case 'V': case 'T': case 'Z':
        return true;
    default:
        return false;
    }
}

bool isCommandArgumentChar(QChar c)
{
    return (c >= u'0' && c <= u'9') || c == u'-' || c == u' ' || c == u',' || c == u'.';
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

qsizetype digitsAt(QStringView s, qsizetype i)
{
    qsizetype n = 0;
    while (i + n < s.size() && isAsciiDigit(s[i + n]))
        ++n;
    return n;
}

QString quoted(QStringView text)
{
    return text.size() > kLoggedValueLength ? text.left(kLoggedValueLength).toString() + QStringLiteral("…")
                                            : text.toString();
}

// The value written with three decimals as printf rounds it, and what a reader gets back from it.
QString threeDecimals(double value, double* written)
{
    const QString text = QString::asprintf("%.3f", value);
    if (written)
        *written = text.toDouble();
    return text;
}

// Drops the leading zero, so 0.25 becomes ".250" and -0.25 becomes "-.250". From 0.9995 the three
// decimals round to 1.000, and the comma then marks a number with a whole part: ",1.000", or
// ",-1.200" for -1.2. Without the comma the reader would take "1.000" as 0.1 followed by 0.
QString pathNumber(double value, double* written)
{
    if (!std::isfinite(value))
        value = 0;
    QString text = threeDecimals(value, written);
    if (std::abs(value) >= 0.9995)
        return QLatin1Char(',') + text;
    if (text.startsWith(QLatin1String("0.")))
        return text.mid(1);
    if (text.startsWith(QLatin1String("-0.")))
        return QLatin1Char('-') + text.mid(2);
    return text;
}

} // namespace

// ---- Tables

QString CKMapObject::hexcodeForType(qint64 type)
{
    switch (type) {
    case Include: return QStringLiteral("00FF0050");
    case Clear: return QStringLiteral("FFFFFF50");
    case Custom: return QStringLiteral("0000FF50");
    // Sample areas, whose type is -1, and type 4 share the code of Exclude.
    default: return QStringLiteral("FF000050");
    }
}

QColor CKMapObject::colorForType(qint64 type)
{
    return MRVKLN_color::colorForHexcode(hexcodeForType(type));
}

QString CKMapObject::stringForMapShape(qint64 shape)
{
    switch (shape) {
    case Rectangle: return QStringLiteral("F");
    case Ellipse: return QStringLiteral("E");
    case Path: return QStringLiteral("B");
    default: return {};
    }
}

QString CKMapObject::stringForMapType(qint64 type)
{
    switch (type) {
    case Exclude: return QStringLiteral("R");
    case Include: return QStringLiteral("G");
    // Both clear types are written as A, so an area of type 4 comes back from its text as type 2.
    case Clear:
    case ClearAboveExclusion: return QStringLiteral("A");
    case Custom: return QStringLiteral("B");
    default: return {};
    }
}

// ---- Making objects

CKMapObject::Ptr CKMapObject::makeWithTypeValue(const QString& typeText, const QString& value)
{
    const QString letters = typeText.toUpper();
    if (letters.size() != 2)
        return nullptr;
    qint64 shape = 0;
    switch (letters[0].unicode()) {
    case 'B': shape = Path; break;
    case 'E': shape = Ellipse; break;
    case 'F':
    case 'R': shape = Rectangle; break;
    default: return nullptr;
    }
    // Stays -1 for sample areas. That number never reaches the text, because mapcode returns the
    // stored string for areas that are not editable.
    qint64 type = -1;
    bool editable = true;
    switch (letters[1].unicode()) {
    case 'R': type = Exclude; break;
    case 'G': type = Include; break;
    case 'A': type = Clear; break;
    case 'B': type = Custom; break;
    case 'L':
    case 'K': editable = false; break;   // colour samples of the filter: kept as read
    default: return nullptr;
    }
    if (value.contains(QLatin1Char(':')))
        editable = false;                 // thresholds of the filter: kept as read
    Ptr object(new CKMapObject);
    object->m_shape = shape;
    object->m_type = type;
    object->m_editable = editable;
    object->m_string = letters + value;
    object->m_stringRect = value;
    // No layer is attached yet, so this first code can differ from the string: "RR.1.1.5.5" gives
    // "FR.1.1.5.5", as rectangles are written with F, while an ellipse or path gives just its two
    // letters until setShapeLayer runs.
    object->m_needsUpdate = object->mapcode();
    return object;
}

CKMapObject::Ptr CKMapObject::mapObjectWithString(const QString& code)
{
    if (code.size() < 3)
        return nullptr;
    return makeWithTypeValue(code.left(2), code.mid(2));
}

QList<CKMapObject::Ptr> CKMapObject::mapObjectsForString(const QString& map)
{
    QList<Ptr> objects;
    if (map.size() <= 3)
        return objects;
    if (qsizetype(map.size()) > qsizetype(ckfilter::kMaxMapLength))
        Logger::error(QStringLiteral("masking map of %1 characters: only the first %2 are read")
                          .arg(map.size())
                          .arg(ckfilter::kMaxMapLength));
    const QStringView text = QStringView(map).left(qsizetype(ckfilter::kMaxMapLength));
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Two letters and at least one value character must remain. In "FR.001.001.998.998EG.1.2.3.4"
    // the first value stops at the E, where the next area starts.
    while (i + 2 < n) {
        if (!isShapeLetter(text[i]) || !isTypeLetter(text[i + 1])) {
            ++i;
            continue;
        }
        qsizetype end = i + 2;
        while (end < n && isValueChar(text[end]))
            ++end;
        // Moves on by one character, not two, since the second letter may itself open an area: in
        // "BRR.1" the pair BR has no value, but RR does.
        if (end == i + 2) {
            ++i;
            continue;
        }
        if (objects.size() >= qsizetype(ckfilter::kMaxTokens)) {
            Logger::error(QStringLiteral("masking map: only the first %1 areas are read").arg(ckfilter::kMaxTokens));
            break;
        }
        const QString letters = text.mid(i, 2).toString();
        const QString value = text.mid(i + 2, end - i - 2).toString();
        Logger::verbose(QStringLiteral("masking map area %1%2").arg(Logger::escaped(letters), Logger::escaped(quoted(value))));
        if (Ptr object = makeWithTypeValue(letters, value))
            objects.prepend(object);
        i = end;
    }
    return objects;
}

// The layer is shared and may outlive this object, so its observer is removed here.
CKMapObject::~CKMapObject()
{
    if (m_shapeLayer)
        m_shapeLayer->setPositionObserver({});
}

// ---- Properties and the code

void CKMapObject::setShape(qint64 shape)
{
    m_shape = shape;
    announce();
}

void CKMapObject::setType(qint64 type)
{
    m_type = type;
    announce();
}

void CKMapObject::setShapeLayer(const CKShapeLayer::Ptr& layer)
{
    // The former layer must stop reporting, or moving it would still announce a code for this
    // area.
    if (m_shapeLayer)
        m_shapeLayer->setPositionObserver({});
    m_shapeLayer = layer;
    if (m_shapeLayer) {
        // The object owns the layer and the layer holds this callback, so a strong pointer would
        // keep both alive for good. weak_from_this needs an object already held by a shared
        // pointer, as makeWithTypeValue returns it.
        std::weak_ptr<CKMapObject> weak = weak_from_this();
        m_shapeLayer->setPositionObserver([weak] {
            if (const Ptr self = weak.lock())
                self->announce();
        });
    }
    announce();
}

void CKMapObject::announce()
{
    setNeedsUpdate(mapcode());
}

void CKMapObject::setNeedsUpdate(const QString& code)
{
    // Stored before the map maker is told, so that needsUpdate already gives the new code when
    // invalidateLayout reads it.
    m_needsUpdate = code;
    if (m_shapeLayer) {
        m_shapeLayer->setFillColor(Qt::transparent);
        m_shapeLayer->setStrokeColor(colorForType(m_type));
        m_shapeLayer->setLineWidth(1.5);
    }
    // The map maker is a plain pointer that is not owned; it must be set to null before the
    // observer goes away.
    if (m_mapMaker)
        m_mapMaker->invalidateLayout();
}

QString CKMapObject::mapcode() const
{
    if (!m_editable)
        return m_string;
    QRectF frame;
    QSizeF size;
    // The frame is measured against the superlayer. Without one, the size stays invalid and the
    // code is the two letters with no value.
    if (m_shapeLayer) {
        frame = m_shapeLayer->frame();
        if (const CKShapeLayer* superlayer = m_shapeLayer->superlayer())
            size = superlayer->size();
    }
    QString value;
    switch (m_shape) {
    case Path:
        value = m_shapeLayer ? mapcodeForPath(m_shapeLayer->path(), size, frame) : QString();
        break;
    case Ellipse:
        value = m_shapeLayer ? mapcodeForFrame(frame, size) : QString();
        break;
    default:
        // A rectangle without an outline (the full-image exclusion) is written as it was read.
        value = m_shapeLayer ? mapcodeForFrame(frame, size) : m_stringRect;
        break;
    }
    return stringForMapShape(m_shape) + stringForMapType(m_type) + value;
}

// A frame of 50, 25, 100, 50 in a view of 200 by 100 gives ".250.250.500.500".
QString CKMapObject::mapcodeForFrame(const QRectF& frame, const QSizeF& size)
{
    if (!(size.width() > 0 && size.height() > 0))
        return {};
    return rectValueNumber(frame.x() / size.width()) + rectValueNumber(frame.y() / size.height())
        + rectValueNumber(frame.width() / size.width()) + rectValueNumber(frame.height() / size.height());
}

namespace {

// The commands of a path in fractions of `size`, its points moved by `origin`. Lines are written as
// relative steps ("l"), or with `shortSteps` as "h", "v", "L" from the origin and "l", leaving out
// steps that round to nothing. Steps are measured from the point as written, so that rounding never
// adds up along a long outline.
QString pathCommands(const CKBezierPath& path, double w, double h, QPointF origin, bool shortSteps)
{
    // The point a reader will have reached after the text so far, kept in fractions with the
    // rounding included.
    QPointF written;
    QString code;
    const auto absolute = [&](const QPointF& p, QPointF* read) {
        double x = 0, y = 0;
        const QString text = pathNumber((p.x() + origin.x()) / w, &x) + pathNumber((p.y() + origin.y()) / h, &y);
        if (read)
            *read = QPointF(x, y);
        return text;
    };
    for (const CKBezierPath::Element& element : path.elements()) {
        switch (element.kind) {
        case CKBezierPath::Element::Move:
            code += QLatin1Char('M') + absolute(element.points[0], &written);
            break;
        case CKBezierPath::Element::Line: {
            const QPointF& p = element.points[0];
            double dx = 0, dy = 0;
            // Two steps of 0.0004 show the effect: the first rounds to nothing and leaves
            // `written` alone, so the second is measured as 0.0008 and written as ".001".
            const QString xText = pathNumber((p.x() + origin.x()) / w - written.x(), &dx);
            const QString yText = pathNumber((p.y() + origin.y()) / h - written.y(), &dy);
            // In a 100 by 100 view, the points (10, 10), (30, 10), (30, 40) give
            // "M.100.100h.200v.300" with short steps and "M.100.100l.200.000l-.000.300" without.
            if (!shortSteps) {
                code += QLatin1Char('l') + xText + yText;
            } else if (dx == 0 && dy == 0) {
                break;
            } else if (dx == 0) {
                code += QLatin1Char('v') + yText;
            } else if (dy == 0) {
                code += QLatin1Char('h') + xText;
            } else if (written.isNull()) {
                // From 0, 0 absolute and relative numbers are the same. absolute() has already
                // moved `written`, so the break must skip the addition below or the step would
                // count twice.
                code += QLatin1Char('L') + absolute(p, &written);
                break;
            } else {
                code += QLatin1Char('l') + xText + yText;
            }
            written += QPointF(dx, dy);
            break;
        }
        case CKBezierPath::Element::Quad:
            // Only the end point moves `written`; the control points are passed without a place to
            // store what was read.
            code += QLatin1Char('Q') + absolute(element.points[0], nullptr) + absolute(element.points[1], &written);
            break;
        case CKBezierPath::Element::Cubic:
            code += QLatin1Char('C') + absolute(element.points[0], nullptr) + absolute(element.points[1], nullptr)
                + absolute(element.points[2], &written);
            break;
        case CKBezierPath::Element::Close:
            // Closes have no text of their own; makeBezierPath closes the outline when it reaches
            // the end of the value.
            break;
        }
    }
    return code;
}

} // namespace

QString CKMapObject::mapcodeForPath(const CKBezierPath& path, const QSizeF& size, const QRectF& frame)
{
    if (!(size.width() > 0 && size.height() > 0))
        return {};
    // The path's points are relative to the layer's frame, so adding the frame's origin makes a
    // dragged layer show up in the code.
    return pathCommands(path, size.width(), size.height(), frame.topLeft(), false);
}

QString CKMapObject::mapcodeForFreeForm(const CKBezierPath& path, const QSizeF& size, qint64 type)
{
    const QString letters = stringForMapShape(Path) + stringForMapType(type);
    if (!(size.width() > 0 && size.height() > 0))
        return letters;
    // A free form is drawn in view coordinates already, so no origin is added.
    return letters + pathCommands(path, size.width(), size.height(), {}, true);
}

// ---- Numbers

QString CKMapObject::rectValueNumber(double v)
{
    if (!std::isfinite(v))
        v = 0;
    // Must be tested first: 0.9995 would otherwise give 1000 and the text ".1000", which reads
    // back as 0.1.
    if (std::abs(v) >= 0.9995)
        return QString::asprintf(",%.3f", v);
    // Adding half a step before the cut to a whole number rounds: 0.2496 becomes 250.1 and then
    // ".250". Zero falls through to the last line and is written "-.000", which reads back as
    // zero.
    if (v > 0)
        return QString::asprintf(".%03d", int((v + 0.0005) * 1000));
    return QString::asprintf("-.%03d", int((0.0005 - v) * 1000));
}

QString CKMapObject::pathValueNumber(double value)
{
    return pathNumber(value, nullptr);
}

QString CKMapObject::dragValueNumber(double v)
{
    if (!std::isfinite(v))
        v = 0;
    // The same scheme with two decimals, so the limit and the half step are ten times larger: 0.05
    // gives ".05" and 0.996 gives ",0.996".
    if (std::abs(v) >= 0.995)
        return QString::asprintf(",%.3f", v);
    if (v > 0)
        return QString::asprintf(".%02d", int((v + 0.005) * 100));
    return QString::asprintf("-.%02d", int((0.005 - v) * 100));
}

// Tries four number forms at the current position, in this order, and takes the first that fits.
// Numbers need no separator, since a point, comma or minus starts the next one: ".250-.100,1.000"
// gives 0.25, -0.1 and 1. A pass always moves forward by at least one character, so the loop ends
// on any input.
QList<double> CKMapObject::decodeNumbers(QStringView s, QStringView described)
{
    QList<double> numbers;
    bool reported = false;
    const qsizetype n = s.size();
    qsizetype pos = 0;
    const auto push = [&](QStringView decimal, double sign) {
        bool ok = false;
        const double value = decimal.toString().toDouble(&ok);
        if (ok && std::isfinite(value))
            numbers.append(sign * value);
        else if (!reported) {
            Logger::error(QStringLiteral("probable corrupt input '%1' skipping one char...").arg(Logger::escaped(quoted(described))));
            reported = true;
        }
    };
    while (pos < n && numbers.size() < qsizetype(ckfilter::kMaxNumbers)) {
        // 1: "," an optional "-", digits, "." and exactly three digits.
        if (s[pos] == u',') {
            // This form has to come before form 4, which would split ",1.000" into 1 and 0. With
            // other than three decimals it does not fit, and ",1.25" is read as 1 and then 0.25.
            qsizetype i = pos + 1;
            const bool negative = i < n && s[i] == u'-';
            if (negative)
                ++i;
            const qsizetype digits = digitsAt(s, i);
            if (digits > 0 && i + digits < n && s[i + digits] == u'.' && digitsAt(s, i + digits + 1) == 3) {
                push(s.mid(i, digits + 4), negative ? -1 : 1);
                pos = i + digits + 4;
                continue;
            }
        }
        // 2: a zero.
        if (s[pos] == u'0') {
            // One zero is a whole number by itself, so "05" gives 0 and then 0.5.
            numbers.append(0);
            ++pos;
            continue;
        }
        // 3: an optional "-", a digit 1-9 and further digits: the digits after a decimal point.
        {
            qsizetype i = pos;
            const bool negative = s[i] == u'-';
            if (negative)
                ++i;
            if (i < n && s[i] >= u'1' && s[i] <= u'9') {
                const qsizetype digits = 1 + digitsAt(s, i + 1);
                // The digits count as decimals: "25" is 0.25 and "-5" is -0.5.
                push(QString(QLatin1String("0.") + s.mid(i, digits).toString()), negative ? -1 : 1);
                pos = i + digits;
                continue;
            }
        }
        // 4: an optional "-", "." or ",", digits.
        {
            qsizetype i = pos;
            const bool negative = s[i] == u'-';
            if (negative)
                ++i;
            if (i < n && (s[i] == u'.' || s[i] == u',')) {
                const qsizetype digits = digitsAt(s, i + 1);
                if (digits > 0) {
                    // A point makes the digits decimals, a comma makes them a whole number: ".7"
                    // is 0.7 and ",7" is 7, while "-,7" counts as 0.
                    const QStringView run = s.mid(i + 1, digits);
                    if (s[i] == u'.')
                        push(QString(QLatin1String("0.") + run.toString()), negative ? -1 : 1);
                    else if (negative)
                        numbers.append(0);
                    else
                        push(run, 1);
                    pos = i + 1 + digits;
                    continue;
                }
            }
        }
        if (!reported) {
            Logger::error(QStringLiteral("probable corrupt input '%1' skipping one char...").arg(Logger::escaped(quoted(described))));
            reported = true;
        }
        ++pos;
    }
    return numbers;
}

// ---- Geometry

QRectF CKMapObject::rectNormal()
{
    // Decoded on first use and then kept. A rectangle from setRectNormal takes precedence as long
    // as it is not empty; a value without exactly four numbers leaves the result empty, and later
    // calls decode it again.
    if (m_rectNormal.isEmpty() && !m_stringRect.isEmpty()) {
        const QList<double> n = decodeNumbers(m_stringRect, m_stringRect);
        m_rectNormal = n.size() == 4 ? QRectF(n[0], n[1], n[2], n[3]) : QRectF();
    }
    return m_rectNormal;
}

QRectF CKMapObject::normalizedRect(const QRectF& rect, const QSizeF& size)
{
    // Without a width or height the rectangle comes back unscaled, which avoids dividing by zero.
    if (size.width() == 0 || size.height() == 0)
        return rect;
    return QRectF(rect.x() / size.width(), rect.y() / size.height(), rect.width() / size.width(),
                  rect.height() / size.height());
}

QRectF CKMapObject::denormalizedRect(const QRectF& rect, const QSizeF& size)
{
    return QRectF(rect.x() * size.width(), rect.y() * size.height(), rect.width() * size.width(),
                  rect.height() * size.height());
}

// Reads the value command by command, scales the fractions to `size` and adds to the given path
// without clearing it. At 200 by 100, "M.1.1h.2v.3" moves to (20, 10), then draws lines to (60,
// 10) and (60, 40) before the close.
void CKMapObject::makeBezierPath(CKBezierPath& path, const QSizeF& size) const
{
    const double w = size.width(), h = size.height();
    const QStringView text(m_stringRect);
    const qsizetype n = text.size();
    size_t points = 0;
    QPointF current;
    qsizetype pos = 0;
    while (pos < n) {
        if (!isCommandLetter(text[pos])) {
            ++pos;
            continue;
        }
        qsizetype end = pos + 1;
        while (end < n && isCommandArgumentChar(text[end]))
            ++end;
        // A letter without arguments, such as a closing Z, is passed over without a log line.
        if (end == pos + 1) {
            ++pos;
            continue;
        }
        const QChar letter = text[pos];
        const QStringView command = text.mid(pos, end - pos);
        const QList<double> v = decodeNumbers(command.mid(1), command);
        pos = end;
        // Tested before a command is added, so a cubic curve begun just below the cap can exceed
        // it by two points.
        if (points >= ckfilter::kMaxPathPoints) {
            Logger::error(QStringLiteral("masking map: a path of more than %1 points is cut").arg(ckfilter::kMaxPathPoints));
            break;
        }
        const bool relative = letter.isLower();
        const QPointF base = relative ? current : QPointF();
        switch (letter.unicode()) {
        case 'M': case 'm': case 'L': case 'l': {
            // With the wrong count of numbers nothing is drawn and the current point returns to 0,
            // 0, from which a relative command that follows is measured. H and V reset only their
            // own coordinate.
            if (v.size() != 2) {
                current = QPointF();
                break;
            }
            current = base + QPointF(v[0] * w, v[1] * h);
            if (letter.toUpper() == u'M')
                path.moveTo(current);
            else
                path.lineTo(current);
            ++points;
            break;
        }
        case 'H': case 'h':
            if (v.size() != 1) {
                current.setX(0);
                break;
            }
            current.setX((relative ? current.x() : 0) + v[0] * w);
            path.lineTo(current);
            ++points;
            break;
        case 'V': case 'v':
            if (v.size() != 1) {
                current.setY(0);
                break;
            }
            current.setY((relative ? current.y() : 0) + v[0] * h);
            path.lineTo(current);
            ++points;
            break;
        case 'Q':
            // Curves exist only in absolute form; the lower-case letters end in the default case
            // and are logged. A wrong count drops the curve and leaves the current point where it
            // was.
            if (v.size() == 4) {
                current = QPointF(v[2] * w, v[3] * h);
                path.quadTo(QPointF(v[0] * w, v[1] * h), current);
                points += 2;
            }
            break;
        case 'C':
            if (v.size() == 6) {
                current = QPointF(v[4] * w, v[5] * h);
                path.cubicTo(QPointF(v[0] * w, v[1] * h), QPointF(v[2] * w, v[3] * h), current);
                points += 3;
            }
            break;
        default: {
            QStringList listed;
            for (double number : v.mid(0, 16))
                listed << QString::number(number);
            Logger::error(QStringLiteral("ERROR: unrecognized path sequence %1:(%2)").arg(Logger::escaped(letter), Logger::escaped(listed.join(QStringLiteral(", ")))));
            break;
        }
        }
    }
    // Does nothing if no command was usable, so the path then stays empty.
    path.closeSubpath();
}

// The outline is in the coordinates of the whole view. resetForSize instead splits a rectangle or
// ellipse into a frame and a path that starts at 0, 0.
CKBezierPath CKMapObject::pathForSize(const QSizeF& size)
{
    CKBezierPath path;
    if (m_shape == Path) {
        makeBezierPath(path, size);
        return path;
    }
    const QRectF r = denormalizedRect(rectNormal(), size);
    if (r.isEmpty())
        return path;
    return m_shape == Ellipse ? CKBezierPath::ellipseInRect(r) : CKBezierPath::rectangle(r);
}

void CKMapObject::resetForSize(const QSizeF& size)
{
    if (!m_shapeLayer)
        return;
    // A free form's points already include its place in the view, so the frame is left as it is.
    if (m_shape == Path) {
        m_shapeLayer->setPath(pathForSize(size));
        return;
    }
    const QRectF r = denormalizedRect(rectNormal(), size);
    // The position goes into the frame only; keeping it in the path too would shift the outline
    // twice.
    const QRectF local(0, 0, r.width(), r.height());
    m_shapeLayer->setFrame(r.isEmpty() ? QRectF() : r);
    if (r.isEmpty())
        m_shapeLayer->setPath({});
    else
        m_shapeLayer->setPath(m_shape == Ellipse ? CKBezierPath::ellipseInRect(local) : CKBezierPath::rectangle(local));
}
