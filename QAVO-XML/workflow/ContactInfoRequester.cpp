/*
 * Lets the popover base class load first, and only then passes this editor to
 * buildStandInIfNeeded().
 */
#include "ContactInfoRequester.h"

ContactInfoRequester::ContactInfoRequester(QWidget* parent)
    : PopoverHostedViewController(parent)
{
}

ContactInfoRequester::~ContactInfoRequester() = default;

void ContactInfoRequester::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    buildStandInIfNeeded(this);
}
