/*
 * Constructs a combo box that holds no package until one is set.
 */
#include "QAVOPackagePopupButton.h"

QAVOPackagePopupButton::QAVOPackagePopupButton(QWidget* parent)
    : QComboBox(parent)
{
}
