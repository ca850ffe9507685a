#pragma once

#include "DispatchQueue.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class Error;

namespace Xpc {
struct PeerCredentials;
}

// The calls this application sends to the privileged helper QAVO-Helper, which makes the shared
// folder tree as root and opens it to the station group. Each call opens a new connection to the
// helper's socket, sends one request and closes after the reply; a helper that is not running or
// does not answer within the time-out gives an error instead of a reply.
class PrivilegedHelperProtocol
{
public:
    static constexpr double kRequiredVersion = 0.291;
    static constexpr double kReplyTimeout = 20.0;

    // The helper's label, which names its service, its units and its installed executable.
    static const QString kLabel;                       // "com.vantorel.QAVO-Helper"
    // The wire form: {"operation": <selector>} and the reply {"result": <value>}; the make reply's
    // result is {"url": <text>, "error": {"domain", "code", "description"}}, each missing for none.
    static const QString kOperationKey;                // "operation"
    static const QString kResultKey;                   // "result"
    static const QString kVersionInterfaceOperation;   // "versionInterface:"
    static const QString kMakeQAVOFolderOperation;     // "makeQAVOFolderWithReply:"

    // "<system root>/run/com.vantorel.QAVO-Helper.sock", where the installed helper listens.
    static QString socketPath();

    // Reply: the helper's version, or 0 and the error when it could not be asked.
    using VersionReply = std::function<void(double version, const Error& error)>;
    // Reply: the URL of the tree's root under the application-support folder, or empty, and the
    // last error met (null when none).
    using FolderReply = std::function<void(const QUrl& url, const Error& error)>;

    // Replies run on `queue` (the default global queue when null), exactly once.
    static void versionInterface(VersionReply reply, const DispatchQueue& queue = {});
    // Asks the helper to verify and create the data tree.
    static void makeQAVOFolderWithReply(FolderReply reply, const DispatchQueue& queue = {});

    static QVariantMap request(const QString& operation);
    // The root's URL of a make reply's result (empty for none), and its error in *error.
    static QUrl folderFromResult(const QVariant& result, Error* error);
    // The helper runs as root once installed, or as this user on a private system root.
    static bool isHelperPeer(const Xpc::PeerCredentials& peer);

    // Installing the helper. The installer is $QAVO_HELPER_INSTALLER when set (run as it stands,
    // with the label), else libexec's "qavo-helper-install": through pkexec for the real system,
    // or with "--local" when a private system root is set, where no root is needed or wanted.
    static QStringList installerCommand(const QString& label);
    // Runs the installer and waits for it. Authorisation refused or failed (pkexec's status 126 or
    // 127, or no pkexec): "AuthorizationCreate() failed" in the OS-status domain with that status
    // as code; any other failure is the installer's, in the launchd domain with its status.
    static bool installHelper(const QString& label, Error* error);
};
