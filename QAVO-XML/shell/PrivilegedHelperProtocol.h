#pragma once

#include "DispatchQueue.h"

#include <QString>
#include <QUrl>

#include <functional>

class Error;

// The calls this application sends to the privileged helper QAVO-Helper, which makes the shared
// folder tree as root and opens it to the station group. Each call opens a new connection to the
// helper's socket, sends one request and closes after the reply; a helper that is not running or
// does not answer within the time-out gives an error instead of a reply.
class PrivilegedHelperProtocol
{
public:
    static constexpr double kRequiredVersion = 0.291;
    static constexpr double kReplyTimeout = 20.0;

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
};
