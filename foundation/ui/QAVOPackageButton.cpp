/*
 * Shows a package as a button and keeps the two in step. setPackage copies title and style from
 * the package into the button; after that, each overridden style setter writes the new value to
 * both. m_package separates the two phases: it is null while a style is being loaded and is
 * assigned last. awakeFromNib finds its package through one process-wide lookup function, so that
 * function has to be installed before it runs.
 */
#include "QAVOPackageButton.h"

#include "Defaults.h"

#include <QPainter>
#include <QTextLayout>

// drawTitle splits this text at the newline and paints the halves in different colours, so it must
// keep exactly one newline.
const QString QAVOPackageButton::kNotActiveTitle = QStringLiteral("*NOT ACTIVE*\n(click to set)");
const QString QAVOPackageButton::kPLUCodeForSendOnKey = QStringLiteral("packagePLUCodeForSendOn");
const QString QAVOPackageButton::kMissingIdentifier = QStringLiteral("missingID!");

namespace {
constexpr qreal kTitleAreaWidth = 80;
const QColor kLightGray(170, 170, 170);
const QColor kDarkGray(85, 85, 85);

// A function-local static is built on first use, so the lookup can be set during start-up whatever
// the initialisation order of other static objects.
QAVOPackageButton::PackageForPLU& packageForPLU()
{
    static QAVOPackageButton::PackageForPLU lookup;
    return lookup;
}
}

QAVOPackageButton::QAVOPackageButton(QWidget* parent)
    : StyledButton(parent)
{
    resize(intrinsicContentSize());
}

QAVOPackageButton* QAVOPackageButton::buttonForPackage(PackagePointer package, QWidget* parent)
{
    auto* button = new QAVOPackageButton(parent);
    button->setGeometry(QRect(QPoint(0, 0), intrinsicContentSize()));
    button->setPackage(std::move(package));
    return button;
}

void QAVOPackageButton::setPackage(PackagePointer package)
{
    m_package.reset();
    if (!package) {
        resetBackground();
        setText(kNotActiveTitle);
        return;
    }
    // Each package starts again from 13 points, because the title shown before may have left the
    // font shrunk.
    QFont titleFont = font();
    titleFont.setPointSizeF(kTitleFontPoints);
    setFont(titleFont);
    QString title = package->name();
    if (title.isEmpty())
        title = package->pluCode();
    setText(title);
    shrinkTitleToFit();

    setBackgroundColor(package->backgroundColor());
    setBorderColor(package->borderColor());
    setBorderWidth(package->borderWidth().value_or(1));
    setCornerRadius(package->cornerRadius().value_or(3));
    const QColor text = package->textColor();
    setTextColor(text.isValid() ? text : palette().color(QPalette::Text));
    // Stored only after the styling. Were it set earlier, the fallbacks chosen above, such as a
    // border width of 1 for a package that has none, would be written into the package.
    m_package = std::move(package);
}

qreal QAVOPackageButton::titleHeight(const QString& title, const QFont& font)
{
    QTextLayout layout(title, font);
    QTextOption option(Qt::AlignCenter);
    // A single word wider than 80 points is broken inside the word, so it adds height instead of
    // running past the title area.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(kTitleAreaWidth);
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// Measures against the button's height at the time of the call, so the size has to be set first.
// Starting from 13 points, the sizes tried are 12, 11, 10 and 9.
void QAVOPackageButton::shrinkTitleToFit()
{
    if (text().isEmpty())
        return;
    // One point at a time, never below 9 points, even when the title still does not fit.
    QFont titleFont = font();
    while (titleHeight(text(), titleFont) > height() && titleFont.pointSizeF() > kSmallestTitlePoints)
        titleFont.setPointSizeF(titleFont.pointSizeF() - 1);
    setFont(titleFont);
}

void QAVOPackageButton::setBackgroundColor(const QColor& color)
{
    StyledButton::setBackgroundColor(color);
    if (m_package)
        m_package->setBackgroundColor(color);
}

void QAVOPackageButton::setBorderColor(const QColor& color)
{
    StyledButton::setBorderColor(color);
    if (m_package)
        m_package->setBorderColor(color);
}

void QAVOPackageButton::setTextColor(const QColor& color)
{
    StyledButton::setTextColor(color);
    if (m_package)
        m_package->setTextColor(color);
}

void QAVOPackageButton::setBorderWidth(qreal width)
{
    StyledButton::setBorderWidth(width);
    if (m_package)
        m_package->setBorderWidth(width);
}

void QAVOPackageButton::setCornerRadius(qreal radius)
{
    StyledButton::setCornerRadius(radius);
    if (m_package)
        m_package->setCornerRadius(radius);
}

// Replaces the lookup for all buttons at once. Buttons already filled keep their package, since
// only awakeFromNib consults it.
void QAVOPackageButton::setPackageForPLU(PackageForPLU lookup)
{
    packageForPLU() = std::move(lookup);
}

// A button named "slot3" reads the key "packagePLUCodeForSendOnslot3". Buttons without an object
// name all share the key that ends in "missingID!".
void QAVOPackageButton::awakeFromNib()
{
    const QString identifier = objectName().isEmpty() ? kMissingIdentifier : objectName();
    const QString plu = Defaults::standard().stringForKey(kPLUCodeForSendOnKey + identifier);
    const PackageForPLU& lookup = packageForPLU();
    // A null code or an unset lookup leads to the empty state; an empty but non-null code is still
    // passed to the lookup.
    setPackage(lookup && !plu.isNull() ? lookup(plu) : nullptr);
}

void QAVOPackageButton::drawTitle(QPainter& painter, const QRectF& rect)
{
    const QStringList lines = text().split(QLatin1Char('\n'));
    if (m_package || lines.size() != 2) {
        StyledButton::drawTitle(painter, rect);
        return;
    }
    // The empty button: the warning in red over the hint in grey.
    const QFontMetricsF metrics(painter.font());
    const qreal lineHeight = metrics.lineSpacing();
    // The two lines meet at the vertical centre. In a rectangle 40 high starting at 0, with a line
    // height of 15, the first line starts at 5 and the second at 20.
    const qreal top = rect.center().y() - lineHeight;
    painter.setPen(QColor(Qt::red));
    painter.drawText(QRectF(rect.left(), top, rect.width(), lineHeight), Qt::AlignCenter, lines[0]);
    painter.setPen(isDark() ? kLightGray : kDarkGray);
    painter.drawText(QRectF(rect.left(), top + lineHeight, rect.width(), lineHeight), Qt::AlignCenter, lines[1]);
}
