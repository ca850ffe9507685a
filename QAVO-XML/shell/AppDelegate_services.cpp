// Start-up services of the application delegate, each filled in by the part of the shell that owns
// it: the camera-card watch, the old-image clean-up, the link to the privileged helper and the
// barcode-scanner key monitor.
#include "AppDelegate.h"

#include "Error.h"
#include "Logger.h"
#include "PrivilegedHelperProtocol.h"
#include "QAVO_CameraCardImport.h"
#include "QAVO_OldImageCleanUp.h"

// The camera-card watch lasts for the life of the process.
void AppDelegate::diskArbStuff()
{
    if (!QAVO_CameraCardImport::shared())
        (new QAVO_CameraCardImport(this))->diskArbStuff();
}

void AppDelegate::deleteItemsAfter()
{
    if (!findChild<QAVO_OldImageCleanUp*>(QString(), Qt::FindDirectChildrenOnly))
        (new QAVO_OldImageCleanUp(this))->deleteItemsAfter();
}
