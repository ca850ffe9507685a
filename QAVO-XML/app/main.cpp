// QAVO-Vantorel: the station, or the processor when started under the processor's identity.
#include "AppDelegate.h"
#include "CustomNSApplication.h"
#include "QAVO_ApplicationParts.h"

#include "MRVKLN_NSBundle.h"

#include "BundleInfo.h"

#include <csignal>

int main(int argc, char** argv)
{
    // A closed pipe or socket must never end the station: writes answer an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    MRVKLN_NSBundle::setInfoDictionary(qavoBundleInformation());

    CustomNSApplication application(argc, argv);
    // The process goes by the name of its role, so that the station and the processor keep logs
    // of their own.
    CustomNSApplication::setApplicationName(MRVKLN_NSBundle::bundleIdentifier().section(QLatin1Char('.'), -1));
    CustomNSApplication::setOrganizationDomain(QStringLiteral("vantorel.com"));

    // The libraries of the application, wired together.
    QAVO_ApplicationParts::install();

    AppDelegate::initialize();
    AppDelegate delegate;
    application.setDelegate(&delegate);
    return application.run();
}
