/*
 * Turns hex codes into colour components and back, and keeps a table of colours by key. Reading
 * strips the leading "#" signs, scans the rest into one 32-bit number and cuts the components out
 * of it by shifts; each written code ends in the same formatter, which truncates components to
 * bytes. The table is reached only through its concurrent queue: writes are queued as barriers,
 * reads run synchronously.
 */
#include "MRVKLN_color.h"

#include "DispatchQueue.h"
#include "MRVKLN_Dispatch.h"

#include <QHash>

#include <cmath>

namespace {

// Components are written as value x 255 truncated toward zero; the small allowance keeps values
// that went through a colour's 16-bit storage (k / 255 read back as k - 1e-13) on their digit.
int byteForComponent(double component)
{
    // For example 0.5 gives 127.5 and so byte 127, written "7F"; 1.2 gives 306, which the clamp
    // below brings to 255.
    const double scaled = std::trunc(component * 255.0 + 1e-7);
    return int(qBound(0.0, scaled, 255.0));
}

// The platform's hexadecimal scanner: white space skipped, an optional "0x", then hex digits.
quint32 scanHex(const QString& text)
{
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i + 1 < text.size() && text.at(i) == QLatin1Char('0')
        && (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X')))
        i += 2;
    // Wider than the result, so that the capped value times 16 plus a digit cannot wrap before the
    // cap is applied again.
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        // The first character that is no hex digit ends the number and keeps what was read so far;
        // no digits at all read as 0.
        if (digit < 0)
            break;
        // An overflowing number reads as the largest one, as the platform's scanner answers.
        value = qMin<quint64>(value * 16 + quint64(digit), 0xFFFFFFFFull);
    }
    return quint32(value);
}

struct NamedColors
{
    DispatchQueue queue = MRVKLN_Dispatch::dispatchQueueConcurrentWithDebugLabel(
        QStringLiteral("com.morvikalune.color.getterSetter"));
    QHash<QString, QColor> colors;   // guarded by queue
};

NamedColors& namedColors()
{
    static NamedColors* table = new NamedColors;   // lives for the process; queued writes may outlast main()
    return *table;
}

} // namespace

MRVKLN_color::Components MRVKLN_color::colorComponents(const QString& hexCode)
{
    int start = 0;
    while (start < hexCode.size() && hexCode.at(start) == QLatin1Char('#'))
        ++start;
    const QString digits = hexCode.mid(start);
    // The layout follows the count of characters, not the number scanned. "#FF8000" scans to
    // 0xFF8000: red 255/255, green 128/255, blue 0. In the short forms a digit is divided by 15,
    // which equals doubling it: 8/15 is 0x88/255.
    const quint32 v = scanHex(digits);
    switch (digits.size()) {
    case 6:
        return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, 1.0};
    case 8:
        return {((v >> 24) & 0xFF) / 255.0, ((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
    case 3:
        return {((v >> 8) & 0xF) / 15.0, ((v >> 4) & 0xF) / 15.0, (v & 0xF) / 15.0, 1.0};
    case 4:
        return {((v >> 12) & 0xF) / 15.0, ((v >> 8) & 0xF) / 15.0, ((v >> 4) & 0xF) / 15.0, (v & 0xF) / 15.0};
    default:
        return {0.0, 0.0, 0.0, 1.0};
    }
}

double MRVKLN_color::alphaForHexcode(const QString& hexCode)
{
    return colorComponents(hexCode)[3];
}

QString MRVKLN_color::hexcodeForChangingAlpha(const QString& hexCode, double alpha)
{
    // The code is taken apart and written anew, so a short one comes back in full length: "#F80"
    // with alpha 0.5 becomes "#FF88007F".
    Components components = colorComponents(hexCode);
    components[3] = qBound(0.0, alpha, 1.0);
    return hexcodeForRGBAComponents(components, true);
}

QString MRVKLN_color::hexcodeForRGBAComponents(const Components& c, bool includingAlpha)
{
    // Each byte is padded to two digits, as 5 must become "05" for the code to keep a length that
    // can be read back.
    QString code = QStringLiteral("#%1%2%3")
                       .arg(byteForComponent(c[0]), 2, 16, QLatin1Char('0'))
                       .arg(byteForComponent(c[1]), 2, 16, QLatin1Char('0'))
                       .arg(byteForComponent(c[2]), 2, 16, QLatin1Char('0'));
    if (includingAlpha)
        code += QStringLiteral("%1").arg(byteForComponent(c[3]), 2, 16, QLatin1Char('0'));
    return code.toUpper();
}

bool MRVKLN_color::isCMYK(const QColor& color)
{
    // Colours of different models never compare equal, so only a CMYK colour equals its CMYK form.
    return color.isValid() && color == color.toCmyk();
}

QString MRVKLN_color::hexcodeForColor(const QColor& color, bool includingAlpha)
{
    if (!color.isValid())
        return QStringLiteral("#000000");
    if (isCMYK(color)) {
        // Black darkens each of the other inks: no cyan with black 0.5 gives red 255 x 0.5,
        // truncated to 127. The division by 255 only undoes the multiplication in the formatter,
        // whose allowance brings back the same byte.
        const double k = color.blackF();
        // Computed in bytes directly, as the stored codes always were.
        const Components c{std::trunc((1 - color.cyanF()) * 255 * (1 - k) + 1e-7) / 255.0,
                           std::trunc((1 - color.magentaF()) * 255 * (1 - k) + 1e-7) / 255.0,
                           std::trunc((1 - color.yellowF()) * 255 * (1 - k) + 1e-7) / 255.0,
                           std::trunc(color.alphaF() * 255 + 1e-7) / 255.0};
        return hexcodeForRGBAComponents(c, includingAlpha);
    }
    const QColor rgb = color.toRgb();
    return hexcodeForRGBAComponents({rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()}, includingAlpha);
}

QColor MRVKLN_color::colorForHexcode(const QString& hexCode)
{
    const Components c = colorComponents(hexCode);
    return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(c[3]));
}

void MRVKLN_color::setColorWithHexcode(const QString& hexCode, const QString& key)
{
    // The code is read on the caller's side; the queued block holds its own copies of key and
    // colour, since it may run after this call has returned.
    const QColor color = colorForHexcode(hexCode);
    NamedColors& table = namedColors();
    table.queue.asyncBarrier([&table, key, color] { table.colors.insert(key, color); });
}

QColor MRVKLN_color::colorForKey(const QString& key)
{
    if (key.isNull())
        return {};
    NamedColors& table = namedColors();
    QColor color;
    // Capturing by reference works because sync returns only after the block has run. The colour
    // is copied out inside the block, so the caller keeps no reference into the table; an unknown
    // key yields a default, invalid colour.
    table.queue.sync([&] { color = table.colors.value(key); });
    return color;
}

QColorSpace MRVKLN_color::colorSpace()
{
    return QColorSpace(QColorSpace::SRgb);
}

DispatchQueue MRVKLN_color::syncQueue()
{
    return namedColors().queue;
}
