/*
 * Remembers the cart's controller without owning it, and takes the fitting height from the size
 * hint, or 0 without a valid one.
 */
#include "ShoppingCartViewController.h"

ShoppingCartViewController::ShoppingCartViewController(QWidget* parent)
    : QWidget(parent)
{
}

ShoppingCartViewController::~ShoppingCartViewController() = default;

void ShoppingCartViewController::setVcQV(ViewControllerQV* controller)
{
    m_vcQV = controller;
}

double ShoppingCartViewController::fittingHeight() const
{
    return sizeHint().isValid() ? sizeHint().height() : 0;
}
