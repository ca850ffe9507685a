#pragma once

#include "Error.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

// Applications by bundle identifier. A bundle identifier is a desktop-entry id: the application is
// the first "<id>.desktop" of the XDG data folders ($XDG_DATA_HOME, then $XDG_DATA_DIRS) under
// "applications/". Programs are started straight from the entry's Exec line as an argument vector
// (never through a shell), detached, with the identifier in their environment as
// QAVO_BUNDLE_IDENTIFIER, which is also how the running-application census recognises them.
class Workspace
{
public:
    static const QString kBundleIdentifierVariable;   // "QAVO_BUNDLE_IDENTIFIER"

    struct RunningApplication
    {
        qint64 processIdentifier = 0;
        QString bundleIdentifier;
        QString executablePath;   // the program's file (what stands for its bundle here)
        bool isValid() const { return processIdentifier > 0; }
    };

    // The parts of a desktop entry a launch needs.
    struct DesktopEntry
    {
        QString path;
        QString name;
        QString icon;
        QString exec;
        QString tryExec;
        QString workingDirectory;   // the "Path" key
        QStringList mimeTypes;      // the "MimeType" list
        bool isUsable = false;      // an application entry with an Exec line, not hidden
    };

    // The desktop entry of the identifier; an empty URL when none is installed (or it is no
    // usable application entry). Identifiers holding "/" or starting with "." name nothing.
    static QUrl urlForApplicationWithBundleIdentifier(const QString& bundleIdentifier);
    static DesktopEntry readDesktopEntry(const QString& path);
    // A usable desktop entry that opens URLs of the scheme ("x-scheme-handler/<scheme>"): one the
    // associations of mimeapps.list name (default and added), else one of the applications folders
    // that declares the type. Empty when the desktop has nothing to open such a URL with, which
    // the desktop's opener would only find out after it was started.
    static QUrl urlForApplicationHandlingScheme(const QString& scheme);

    // The program and its arguments from an Exec value (quoting and field codes of the desktop
    // entry rules; file and URL codes are dropped, as nothing is opened). Empty when malformed.
    static QStringList execArguments(const DesktopEntry& entry);

    // Starts the application of the desktop entry detached, with `arguments` after the entry's own.
    // Desktops raise new windows themselves, so `activates` only notes the wish. Answers the started
    // process, or an invalid one with *error set.
    static RunningApplication openApplicationAtURL(const QUrl& desktopEntry, const QString& bundleIdentifier,
                                                   const QStringList& arguments, bool activates, Error* error = nullptr);

    // The processes of this user that run as the application: the owner of its session-bus name
    // (the identifier with "-" made "_", the name each role of our application takes), and every
    // process whose environment names the identifier in QAVO_BUNDLE_IDENTIFIER and whose executable
    // is the entry's program (children that only inherited the variable are not the application) and
    // whose QAVO_SYSTEM_ROOT is this process's (one on another root is another installation's).
    static QList<RunningApplication> runningApplicationsWithBundleIdentifier(const QString& bundleIdentifier);

    // The session-bus name an application of this identifier takes: the identifier with "-" made
    // "_" (bus names allow no "-" in their elements).
    static QString busNameForBundleIdentifier(const QString& bundleIdentifier);
};
