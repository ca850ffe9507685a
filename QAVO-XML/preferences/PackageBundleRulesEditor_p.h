#pragma once

// What the conditional-actions editor's files share: the columns of its tables, its fonts and its
// label colours.
#include <QApplication>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QRegularExpression>
#include <QTableWidget>

namespace bundlerules {

// Members table
enum MemberColumn { MemberName = 0, MemberPrice, MemberKind, MemberAmount };
// Requirements table
enum RequirementColumn { OwnerName = 0, OwnerRequired, OwnerEnforce, OwnerMessage };

// The system font at the small size (11 of a regular 13).
inline QFont smallFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    return font;
}

inline QFont fontPointsBelow(const QFont& base, double points)
{
    QFont font = base;
    font.setPointSizeF(qMax(1.0, font.pointSizeF() - points));
    return font;
}

// The number a typed text starts with, as the fields read it ("12.5 off" is 12.5); 0 when it starts
// with none.
inline double leadingNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral(R"(^\s*([+-]?(?:\d+\.?\d*|\.\d+)))"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

// "s" unless the count is 1.
inline QString plural(qsizetype count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

// The table's selected row, -1 without one.
inline int selectedRow(const QTableWidget* table)
{
    const QList<QTableWidgetSelectionRange> ranges = table->selectedRanges();
    return ranges.isEmpty() ? -1 : ranges.first().topRow();
}

enum class Tone { Label, Secondary, Tertiary, Orange };

inline void setTone(QWidget* widget, Tone tone)
{
    QPalette palette = widget->palette();
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    QColor color = text;
    switch (tone) {
    case Tone::Label: break;
    case Tone::Secondary: color.setAlphaF(0.55f); break;
    case Tone::Tertiary: color.setAlphaF(0.3f); break;
    case Tone::Orange: color = QColor(255, 149, 0); break;
    }
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace bundlerules
