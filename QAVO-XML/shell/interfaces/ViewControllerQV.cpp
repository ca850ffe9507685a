/*
 * Builds the workflow window's content through a replaceable maker and gives the neutral answers
 * used when no derived class overrides them: null children, false states, empty actions. The maker
 * must be set before make() is called, since contents already made are not exchanged.
 */
#include "ViewControllerQV.h"

namespace {

ViewControllerQV::Maker& registeredViewMaker()
{
    // Built on first use, so a maker can be registered even while other static objects are still
    // being set up.
    static ViewControllerQV::Maker maker;
    return maker;
}

} // namespace

void ViewControllerQV::setMaker(Maker maker)
{
    registeredViewMaker() = std::move(maker);
}

ViewControllerQV* ViewControllerQV::make()
{
    if (const Maker& maker = registeredViewMaker()) {
        if (ViewControllerQV* made = maker())
            return made;
    }
    return new ViewControllerQV;
}

ViewControllerQV::ViewControllerQV(QWidget* parent)
    : QWidget(parent)
{
}

ViewControllerQV::~ViewControllerQV() = default;

ImageBrowserViewController* ViewControllerQV::imageBrowserViewController() const
{
    return nullptr;
}

QAVO_TemplateViewController* ViewControllerQV::templateViewController() const
{
    return nullptr;
}

void ViewControllerQV::hidePopoverZSR()
{
}

bool ViewControllerQV::mouseInGroup(const QObject*) const
{
    return false;
}

bool ViewControllerQV::ondrivuAdminGateActive() const
{
    return false;
}

bool ViewControllerQV::isAuthorizedUserOndrivu() const
{
    return false;
}

void ViewControllerQV::requestOndrivuAuthorizationThen(std::function<void()> block)
{
    // Without a gate there is nobody to ask.
    if (block)
        block();
}

void ViewControllerQV::sendToProcessor(QObject*)
{
}

bool ViewControllerQV::canOutputImages() const
{
    return false;
}
