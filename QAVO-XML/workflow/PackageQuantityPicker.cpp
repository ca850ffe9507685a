/*
 * Has the popover base class load before buildStandInIfNeeded() receives this picker, as the
 * sibling editors do.
 */
#include "PackageQuantityPicker.h"

PackageQuantityPicker::PackageQuantityPicker(QWidget* parent)
    : PopoverHostedViewController(parent)
{
}

PackageQuantityPicker::~PackageQuantityPicker() = default;

void PackageQuantityPicker::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    buildStandInIfNeeded(this);
}
