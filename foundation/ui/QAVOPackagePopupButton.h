#pragma once

#include "QAVOPackageButton.h"

#include <QComboBox>

// A pop-up button that remembers one package, for editors that pick a package from a menu.
class QAVOPackagePopupButton : public QComboBox
{
    Q_OBJECT
public:
    explicit QAVOPackagePopupButton(QWidget* parent = nullptr);

    QAVOPackageButton::PackagePointer package() const { return m_package; }
    void setPackage(QAVOPackageButton::PackagePointer package) { m_package = std::move(package); }

private:
    QAVOPackageButton::PackagePointer m_package;
};
