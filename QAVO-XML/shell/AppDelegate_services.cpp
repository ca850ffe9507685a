// Start-up services of the application delegate, each filled in by the part of the shell that owns
// it: the camera-card watch, the old-image clean-up, the link to the privileged helper and the
// barcode-scanner key monitor.
#include "AppDelegate.h"

#include "Error.h"
#include "Logger.h"
#include "PrivilegedHelperProtocol.h"

void AppDelegate::diskArbStuff()
{
}

void AppDelegate::deleteItemsAfter()
{
}

void AppDelegate::barcodeKeyDownMonitor()
{
}
