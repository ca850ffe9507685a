/*
 * Turns a two-letter type code and a compact number string into a shape that can be painted at a
 * given size. Coordinates are stored as fractions of the target size, often with the leading zero
 * and point left out, so a tokenizer first cuts the text into numbers and restores the point.
 * Rectangles and ellipses read four numbers through the frame grammar and keep the result; paths
 * are split into letter commands, whose arguments go through the slightly different path grammar.
 * Scaling to real coordinates happens only when a painter path is requested.
 */
#include "CKMapObjectIntF.h"

#include "Logger.h"

#include <QStringList>

#include <charconv>
#include <cmath>

namespace {

// A hostile value could otherwise log its whole text once per character.
constexpr int kMaxSkipLinesPerText = 8;

// ASCII digits only: QChar::isDigit also takes digits of other scripts, which std::from_chars
// cannot read.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Gives 0 when i is at the end of the text, so callers may pass the index after a point without
// checking it.
qsizetype digitsAt(const QString& s, qsizetype i)
{
    qsizetype n = 0;
    while (i + n < s.size() && isDigit(s[i + n]))
        ++n;
    return n;
}

// ",-?[0-9]+\.[0-9]{3}" not followed by a further digit: a number of magnitude 1 or more.
qsizetype matchCommaThousandths(const QString& s, qsizetype pos)
{
    if (s[pos] != QLatin1Char(','))
        return 0;
    qsizetype i = pos + 1;
    if (i < s.size() && s[i] == QLatin1Char('-'))
        ++i;
    const qsizetype digits = digitsAt(s, i);
    if (digits == 0)
        return 0;
    i += digits;
    if (i >= s.size() || s[i] != QLatin1Char('.') || digitsAt(s, i + 1) != 3)
        return 0;
    // The 4 is the point plus its three digits: for ",1.250" at 0, i is 2 and the length is 6.
    return i + 4 - pos;
}

// "-?[.,][0-9]+" from i: its end, or -1.
qsizetype pointDigitsFrom(const QString& s, qsizetype i)
{
    // Tries the form with a minus first, then the one without, as the optional sign in the pattern
    // would.
    for (const bool minus : {true, false}) {
        qsizetype j = i;
        if (minus) {
            if (j >= s.size() || s[j] != QLatin1Char('-'))
                continue;
            ++j;
        }
        if (j < s.size() && (s[j] == QLatin1Char('.') || s[j] == QLatin1Char(','))) {
            const qsizetype digits = digitsAt(s, j + 1);
            if (digits > 0)
                return j + 1 + digits;
        }
    }
    return -1;
}

// Frames: "0" | "[1-9][0-9]*" | ",?-?[.,][0-9]+"; paths: "0" | "-?[1-9][0-9]*" | "-?[.,][0-9]+".
// The first alternative that matches where the text begins wins.
qsizetype matchToken(const QString& s, qsizetype pos, bool frame)
{
    // A zero is a token of its own, so "05" gives two numbers, 0 and 0.5. The caller must pass a
    // pos inside the text.
    if (s[pos] == QLatin1Char('0'))
        return 1;
    qsizetype i = pos;
    if (!frame && s[i] == QLatin1Char('-'))
        ++i;
    if (i < s.size() && s[i] >= QLatin1Char('1') && s[i] <= QLatin1Char('9'))
        return i + 1 + digitsAt(s, i + 1) - pos;
    // The comma is first tried as a separator, as in ",.5"; if no pointed number follows, the call
    // below tries it as the point itself.
    if (frame && s[pos] == QLatin1Char(',')) {
        const qsizetype end = pointDigitsFrom(s, pos + 1);
        if (end >= 0)
            return end - pos;
    }
    const qsizetype end = pointDigitsFrom(s, pos);
    return end >= 0 ? end - pos : 0;
}

// The decimal value of the text's longest leading number, 0 when it has none.
double decimalValue(const QString& text)
{
    const QByteArray latin = text.toLatin1();
    double value = 0;
    const auto [end, error] = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    // A value out of double's range gives 0 as well, so no infinity reaches the geometry.
    return error == std::errc() && std::isfinite(value) ? value : 0;
}

// Each round either consumes a token of at least one character or skips one, so the loop ends on
// any input. Numbers may stand without separators: "25.5" gives 0.25 and 0.5.
std::vector<double> readNumbers(const QString& text, qsizetype start, bool frame)
{
    std::vector<double> numbers;
    int skips = 0;
    qsizetype pos = start;
    while (pos < text.size()) {
        // This must come before matchToken, which would cut a frame's ",1.250" into ",1" and
        // ".250", two numbers instead of 1.25.
        qsizetype length = matchCommaThousandths(text, pos);
        if (length == 0)
            length = matchToken(text, pos, frame);
        if (length == 0) {
            // Spaces match no token either and count as skips. For paths the limit applies per
            // command, since each command is read as its own text.
            if (skips++ < kMaxSkipLinesPerText)
                Logger::setError(QStringLiteral("probable corrupt input '%1' skipping one char...").arg(text));
            ++pos;
            continue;
        }
        QString token = text.mid(pos, length);
        pos += length;
        if (token.startsWith(QLatin1Char(','))) {
            token.remove(0, 1);
        } else if (token.startsWith(QLatin1Char('-'))) {
            // In a frame "-.5" becomes "-0.5"; in a path "-25" becomes "-0.25", while "-.25"
            // already has its point and stays as it is.
            if (frame && token.size() >= 3 && token[1] != QLatin1Char(','))
                token = (token[1] == QLatin1Char('.') ? QStringLiteral("-0") : QStringLiteral("-0.")) + token.mid(1);
            else if (!frame && token.size() >= 2 && token[1] != QLatin1Char('.'))
                token = QStringLiteral("-0.") + token.mid(1);
        } else if (!token.startsWith(QLatin1Char('.'))) {
            // Bare digits are the decimals of a fraction: "25" becomes ".25", and "125" becomes
            // ".125".
            token.prepend(QLatin1Char('.'));
        }
        numbers.push_back(decimalValue(token));
    }
    return numbers;
}

bool isCommandLetter(QChar c)
{
    switch (c.toUpper().unicode()) {
    case 'M': case 'L': case 'Q': case 'C': case 'H': case 'V': case 'T': case 'Z':
        return true;
    default:
        return false;
    }
}

bool isCommandArgument(QChar c)
{
    return isDigit(c) || c == QLatin1Char('-') || c == QLatin1Char(' ') || c == QLatin1Char(',') || c == QLatin1Char('.');
}

QString describe(const std::vector<double>& numbers)
{
    QStringList parts;
    for (const double n : numbers)
        parts << QString::number(n);
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

} // namespace

// Case of the type is ignored, and a type that is not two letters long gives no object. An unknown
// letter is not an error: the shape or type then keeps its default. The value is stored unparsed,
// so bad numbers show up only later.
std::optional<CKMapObjectIntF> CKMapObjectIntF::initWithType(const QString& type, const QString& value)
{
    const QString letters = type.toUpper();
    if (letters.size() != 2)
        return std::nullopt;
    CKMapObjectIntF object;
    switch (letters[0].unicode()) {
    case 'B': object.m_shape = ShapePath; break;
    case 'E': object.m_shape = ShapeEllipse; break;
    case 'F': case 'R': object.m_shape = ShapeRectangle; break;
    default: break;
    }
    switch (letters[1].unicode()) {
    case 'A': object.m_type = TypeA; break;
    case 'B': object.m_type = TypeB; break;
    case 'G': object.m_type = TypeG; break;
    case 'R': object.m_type = TypeR; break;
    default: break;
    }
    object.m_stringRect = value;
    object.m_stringValue = letters + value;
    return object;
}

std::vector<double> CKMapObjectIntF::frameNumbers(const QString& text)
{
    return readNumbers(text, 0, true);
}

std::vector<double> CKMapObjectIntF::pathNumbers(const QString& text, qsizetype start)
{
    return readNumbers(text, start, false);
}

QRectF CKMapObjectIntF::rectNormal() const
{
    // Parsed on first use and kept. A rectangle with zero width or height counts as not yet
    // parsed, so its text is read again, and its skips logged again, on each call.
    if ((m_rectNormal.width() == 0 || m_rectNormal.height() == 0) && !m_stringRect.isEmpty()) {
        const std::vector<double> n = frameNumbers(m_stringRect);
        // Exactly four numbers are needed: "25,.5,.1,.2" gives x 0.25, y 0.5, width 0.1 and height
        // 0.2. Any other count gives an empty rectangle.
        m_rectNormal = n.size() == 4 ? QRectF(n[0], n[1], n[2], n[3]) : QRectF();
    }
    return m_rectNormal;
}

QRectF CKMapObjectIntF::normalizedRect(const QRectF& rect, const QSizeF& size)
{
    // Without a size there is nothing to divide by, so the rectangle comes back unscaled.
    if (size.width() == 0 || size.height() == 0)
        return rect;
    return {rect.x() / size.width(), rect.y() / size.height(), rect.width() / size.width(),
            rect.height() / size.height()};
}

QRectF CKMapObjectIntF::denormalizedRect(const QRectF& rect, const QSizeF& size)
{
    return {rect.x() * size.width(), rect.y() * size.height(), rect.width() * size.width(),
            rect.height() * size.height()};
}

QPainterPath CKMapObjectIntF::pathForSize(const QSizeF& size) const
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    if (m_shape == ShapeRectangle || m_shape == ShapeEllipse) {
        const QRectF rect = denormalizedRect(rectNormal(), size);
        // An infinity or NaN in one field makes the sum non-finite, so one test covers all four.
        // The caller then gets an empty path.
        if (rect.width() == 0 || rect.height() == 0 || !std::isfinite(rect.x() + rect.y() + rect.width() + rect.height()))
            return path;
        // A negative width or height is turned round: x 100 with width -20 becomes x 80 with width
        // 20.
        if (m_shape == ShapeRectangle)
            path.addRect(rect.normalized());
        else
            path.addEllipse(rect.normalized());
    } else if (m_shape == ShapePath) {
        makeBezierPath(&path, size);
    }
    return path;
}

// x and y hold the current point in scaled coordinates across commands. At 200 by 100, "M25.5"
// moves to (50, 50), and a following "h25" draws a line to (100, 50). A command with the wrong
// number of arguments draws nothing.
void CKMapObjectIntF::makeBezierPath(QPainterPath* path, const QSizeF& size) const
{
    const double W = size.width(), H = size.height();
    double x = 0, y = 0;
    const QString& text = m_stringRect;
    qsizetype pos = 0;
    while (pos < text.size()) {
        // A letter counts as a command only when an argument character follows directly; anything
        // else is passed over without a log line.
        if (!isCommandLetter(text[pos]) || pos + 1 >= text.size() || !isCommandArgument(text[pos + 1])) {
            ++pos;
            continue;
        }
        qsizetype end = pos + 1;
        while (end < text.size() && isCommandArgument(text[end]))
            ++end;
        const QString command = text.mid(pos, end - pos);
        pos = end;
        const char letter = char(command[0].unicode());
        const std::vector<double> n = pathNumbers(command, 1);
        switch (letter) {
        case 'M':
            // Absolute commands clear the current point and fall through to the relative case, so
            // both share one addition. H and V clear just their own axis.
            x = y = 0;
            [[fallthrough]];
        case 'm':
            if (n.size() == 2) {
                x += n[0] * W, y += n[1] * H;
                path->moveTo(x, y);
            }
            break;
        case 'L':
            x = y = 0;
            [[fallthrough]];
        case 'l':
            if (n.size() == 2) {
                x += n[0] * W, y += n[1] * H;
                path->lineTo(x, y);
            }
            break;
        case 'H':
            x = 0;
            [[fallthrough]];
        case 'h':
            if (n.size() == 1) {
                x += n[0] * W;
                path->lineTo(x, y);
            }
            break;
        case 'V':
            y = 0;
            [[fallthrough]];
        case 'v':
            if (n.size() == 1) {
                y += n[0] * H;
                path->lineTo(x, y);
            }
            break;
        case 'Q':
            if (n.size() == 4) {
                // The end point becomes the current point, from which later relative commands go
                // on.
                x = n[2] * W, y = n[3] * H;
                path->quadTo(n[0] * W, n[1] * H, x, y);
            }
            break;
        case 'C':
            if (n.size() == 6) {
                x = n[4] * W, y = n[5] * H;
                path->cubicTo(n[0] * W, n[1] * H, n[2] * W, n[3] * H, x, y);
            }
            break;
        // Reached by T and Z in either case and by lowercase q and c, which isCommandLetter
        // accepts but no case here draws.
        default:
            Logger::setError(QStringLiteral("ERROR: unrecognized path sequence %1:%2").arg(QChar::fromLatin1(letter), describe(n)));
            break;
        }
        Logger::setError(command);
    }
    // Closing needs no command in the text: the last subpath is closed here, and a path that got
    // no elements stays empty.
    if (path->elementCount() > 0)
        path->closeSubpath();
}
