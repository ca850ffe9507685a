#pragma once

#include "Error.h"

#include <QString>

// Where things live on this machine. Every folder that the system names by its macOS path is
// answered here, and nowhere else, so that the whole system moves with QAVO_SYSTEM_ROOT and the XDG
// variables (both read on every call: tests change them). Nothing is answered relative to the
// current directory: relative values of the variables are ignored, as the XDG rules say.
// The getters only answer paths; they create nothing (callers create what they need).
namespace Paths {

// $QAVO_SYSTEM_ROOT (absolute, without a trailing slash), or "" for the real system folders.
QString systemRoot();

// System folders, under the system root.
QString sharedFolder();          // /Users/Shared                 -> <root>/srv/Shared
QString applicationSupport();    // /Library/Application Support  -> <root>/var/lib
QString systemLogs();            // /private/var/log              -> <root>/var/log

// The user's folders.
QString home();                   // $HOME, else the account's home folder
QString userLogs();               // ~/Library/Logs                -> $XDG_STATE_HOME/logs
QString userState();              // (no system name): $XDG_STATE_HOME, state kept across restarts
QString userCaches();             // ~/Library/Caches              -> $XDG_CACHE_HOME
QString userPreferences();        // ~/Library/Preferences         -> $XDG_CONFIG_HOME
QString userApplicationSupport(); // ~/Library/Application Support -> $XDG_DATA_HOME
QString desktop();                // ~/Desktop   -> XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop
QString documents();              // ~/Documents -> XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents
QString trash();                  // the freedesktop trash $XDG_DATA_HOME/Trash (items in files/, info/)

// The system temporary folder: $TMPDIR, else /tmp.
QString temporaryFolder();
// Makes a new private (mode 0700) folder "<prefix>.XXXXXX" in the temporary folder with mkdtemp and
// answers its path, or "" with *error set.
QString makePrivateTemporaryFolder(const QString& prefix = QStringLiteral("qavo"), Error* error = nullptr);

// A macOS absolute path from the system's own texts, moved onto the folders above when it starts
// with one of them ("/Users/Shared/x", "~/Library/Logs/x", "$HOME/Library/Preferences/x", "~/x");
// any other path is answered unchanged.
QString mapMacPath(const QString& macPath);

// The running program and its installation: <prefix>/bin or <prefix>/libexec holds the executable,
// <prefix>/share/qavo the resources.
QString executablePath();   // /proc/self/exe
QString executableFolder();
QString resourcesFolder();  // $QAVO_RESOURCES_DIR, else <exe dir>/../share/qavo
QString libexecFolder();    // $QAVO_LIBEXEC_DIR, else <exe dir>/../libexec
QString resourceFile(const QString& name);

// The bundle identifier of the running program: $QAVO_BUNDLE_IDENTIFIER, else the default the
// program set at start, else the main application's.
inline const QString kMainBundleIdentifier = QStringLiteral("com.vantorel.QAVO-Vantorel");
QString bundleIdentifier();
void setDefaultBundleIdentifier(const QString& identifier);

} // namespace Paths
