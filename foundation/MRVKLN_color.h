#pragma once

#include <QColor>
#include <QColorSpace>
#include <QString>

#include <array>

class DispatchQueue;

// Hex colour codes, the form in which colours are stored everywhere (XML, user defaults, settings
// records), and a process-wide table of named colours.
//
// Reading: leading "#" characters are dropped; the number of characters left picks the layout,
// 6 RRGGBB, 8 RRGGBBAA, 3 RGB, 4 RGBA; any other length is opaque black. Writing: "#" and two
// upper-case digits per component (component x 255, truncated), with or without alpha.
class MRVKLN_color
{
public:
    using Components = std::array<double, 4>;   // red, green, blue, alpha in 0...1

    static Components colorComponents(const QString& hexCode);
    static double alphaForHexcode(const QString& hexCode);
    // The same colour with its alpha replaced (clamped to 0...1), always written with alpha.
    static QString hexcodeForChangingAlpha(const QString& hexCode, double alpha);
    static QString hexcodeForRGBAComponents(const Components& components, bool includingAlpha);

    // RGB colours (HSV and HSL ones through their RGB values) and CMYK colours; anything else
    // (an invalid colour) writes "#000000".
    // True for a valid colour held as cyan, magenta, yellow and black.
    static bool isCMYK(const QColor& color);
    static QString hexcodeForColor(const QColor& color, bool includingAlpha);
    static QString hexcodeForColor(const QColor& color) { return hexcodeForColor(color, true); }
    static QString hexcodeForColorIgnoringAlpha(const QColor& color) { return hexcodeForColor(color, false); }

    // The colour of the code in sRGB; a null code gives opaque black.
    static QColor colorForHexcode(const QString& hexCode);

    // Named colours. A write is queued as a barrier and does not wait; a read waits for the writes
    // queued before it.
    static void setColorWithHexcode(const QString& hexCode, const QString& key);
    static QColor colorForKey(const QString& key);   // invalid colour for an unknown or null key

    static QColorSpace colorSpace();
    static DispatchQueue syncQueue();
};
