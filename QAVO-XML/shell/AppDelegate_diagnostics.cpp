// Launch diagnostics of the application delegate: the translocation check and the relaunch test
// menu. Translocation does not exist on this platform; the test menu comes with its relaunch actions.
#include "AppDelegate.h"

void AppDelegate::qavo_checkForAppTranslocation()
{
}

void AppDelegate::installRelaunchTestMenu()
{
}

void AppDelegate::qavo_continueRepeatsIfAny()
{
}
