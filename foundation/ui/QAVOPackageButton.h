#pragma once

#include "StyledButton.h"

#include <functional>
#include <memory>
#include <optional>

// A styled button that shows one sellable package: its title is the package's name and its look
// comes from the package. Restyling the button writes the style back into the package, so that an
// editor can restyle a package by restyling its button. Without a package it reads
// "*NOT ACTIVE*" over "(click to set)".
class QAVOPackageButton : public StyledButton
{
    Q_OBJECT
public:
    // What the button needs of a package; the package class of the catalogue provides it. Colours
    // are invalid and numbers empty when the package has none.
    class Package
    {
    public:
        virtual ~Package() = default;
        virtual QString name() const = 0;
        virtual QString pluCode() const = 0;
        virtual QColor backgroundColor() const = 0;
        virtual void setBackgroundColor(const QColor& color) = 0;
        virtual QColor borderColor() const = 0;
        virtual void setBorderColor(const QColor& color) = 0;
        virtual QColor textColor() const = 0;
        virtual void setTextColor(const QColor& color) = 0;
        virtual std::optional<qreal> borderWidth() const = 0;
        virtual void setBorderWidth(std::optional<qreal> width) = 0;
        virtual std::optional<qreal> cornerRadius() const = 0;
        virtual void setCornerRadius(std::optional<qreal> radius) = 0;
    };
    using PackagePointer = std::shared_ptr<Package>;

    static const QString kNotActiveTitle;         // "*NOT ACTIVE*\n(click to set)"
    static const QString kPLUCodeForSendOnKey;    // "packagePLUCodeForSendOn"
    static const QString kMissingIdentifier;      // "missingID!"
    static constexpr qreal kTitleFontPoints = 13;
    static constexpr qreal kSmallestTitlePoints = 9;
    static QSize intrinsicContentSize() { return {90, 40}; }

    explicit QAVOPackageButton(QWidget* parent = nullptr);

    // A button of the intrinsic size at (0, 0) showing the package (or empty).
    static QAVOPackageButton* buttonForPackage(PackagePointer package, QWidget* parent = nullptr);
    static QAVOPackageButton* emptyButton(QWidget* parent = nullptr) { return buttonForPackage(nullptr, parent); }

    PackagePointer package() const { return m_package; }
    // Shows the package, or the empty state for null. The package shown before is let go first,
    // so its style is never touched by the change.
    void setPackage(PackagePointer package);

    void setBackgroundColor(const QColor& color) override;
    void setBorderColor(const QColor& color) override;
    void setTextColor(const QColor& color) override;
    void setBorderWidth(qreal width) override;
    void setCornerRadius(qreal radius) override;

    // A button placed in a screen layout shows the package whose PLU code the user defaults keep
    // under "packagePLUCodeForSendOn" followed by its object name ("missingID!" without one).
    void awakeFromNib();
    // How a PLU code becomes a package; set by the catalogue (no package until then).
    using PackageForPLU = std::function<PackagePointer(const QString& pluCode)>;
    static void setPackageForPLU(PackageForPLU lookup);

    // The height the title needs at `font`, wrapped into the 80-point-wide title area.
    static qreal titleHeight(const QString& title, const QFont& font);

    QSize sizeHint() const override { return intrinsicContentSize(); }

protected:
    void drawTitle(QPainter& painter, const QRectF& rect) override;

private:
    void shrinkTitleToFit();

    PackagePointer m_package;
};
