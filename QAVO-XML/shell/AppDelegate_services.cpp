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

// Checks that the running helper is recent enough, then asks it for the data tree.
void AppDelegate::connectToPrivilegedHelper()
{
    PrivilegedHelperProtocol::versionInterface([](double version, const Error& error) {
        if (error) {
            Logger::error(QStringLiteral("QAVO-Helper is not reachable: %1").arg(error.toLogString()));
            return;
        }
        if (version < PrivilegedHelperProtocol::kRequiredVersion) {
            Logger::error(QStringLiteral("QAVO-Helper %1 is older than %2; install the current helper")
                              .arg(version)
                              .arg(PrivilegedHelperProtocol::kRequiredVersion));
            return;
        }
        PrivilegedHelperProtocol::makeQAVOFolderWithReply([](const QUrl& url, const Error& makeError) {
            if (!url.isEmpty())
                Logger::debug(QStringLiteral("QAVO directory URL: %1").arg(url.toString()));
            else
                Logger::error(QStringLiteral("Error making QAVO directory:%1").arg(makeError.toLogString()));
        });
    });
}
