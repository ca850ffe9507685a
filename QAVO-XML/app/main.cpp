// QAVO-Vantorel: the station, or the processor when started under the processor's identity.
#include "AppDelegate.h"
#include "CustomNSApplication.h"
#include "QAVO_ApplicationParts.h"

#include "BundleInfo.h"

int main(int argc, char** argv)
{
    CustomNSApplication application(argc, argv);
    QAVO_ApplicationParts::startUp(qavoBundleInformation());
    AppDelegate delegate;
    application.setDelegate(&delegate);
    return application.run();
}
