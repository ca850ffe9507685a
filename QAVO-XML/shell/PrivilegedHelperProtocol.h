#pragma once

#include <QUrl>

#include <functional>

class Error;

// The calls this application sends to the privileged helper QAVO-Helper, which makes the shared
// folder tree as root with open permissions. The link to the helper (connection, version check,
// installation) is not built yet: until it is, the call sends nothing and its reply never comes.
class PrivilegedHelperProtocol
{
public:
    // Reply: the URL of the tree's root under the application-support folder, or empty, and the
    // last error met (null when none).
    using FolderReply = std::function<void(const QUrl& url, const Error& error)>;

    // Asks the helper to verify and create the data tree.
    static void makeQAVOFolderWithReply(FolderReply reply);
};
