/*
 * Keeps the application's grid factory in a function-local static; setMaker must run before make
 * can return a grid.
 */
#include "QAVO_PackageButtonGridView.h"

namespace {

QAVO_PackageButtonGridView::Maker& registeredMaker()
{
    static QAVO_PackageButtonGridView::Maker maker;
    return maker;
}

} // namespace

void QAVO_PackageButtonGridView::setMaker(Maker maker)
{
    registeredMaker() = std::move(maker);
}

QAVO_PackageButtonGridView* QAVO_PackageButtonGridView::make(QWidget* parent)
{
    return registeredMaker() ? registeredMaker()(parent) : nullptr;
}
