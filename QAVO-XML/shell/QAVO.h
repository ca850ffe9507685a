#pragma once

#include "DispatchQueue.h"
#include "QAVO_JobActivity.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class Error;
class MRVKLN_FileEvent;
class QAVO_ManagedObjectContext;
class QAVO_PersistentContainer;

// The process-wide registry that keeps folder watchers alive, keyed by a name their users choose (a
// watched folder's path or a catalogue's name). Removing a watcher stops it.
class QAVO_FileEventRegistry
{
public:
    std::shared_ptr<MRVKLN_FileEvent> objectForKey(const QString& key) const;
    // Replaces (and so stops) any watcher held under the key; a null watcher removes the key.
    void setObject(std::shared_ptr<MRVKLN_FileEvent> watcher, const QString& key);
    void removeObjectForKey(const QString& key);
    void removeAllObjects();
    qsizetype count() const;

private:
    mutable QMutex m_mutex;
    QHash<QString, std::shared_ptr<MRVKLN_FileEvent>> m_watchers;
};

// Application-wide services of the shell, as class operations. The data-folder operations live in
// QAVO_folders.cpp. Class-level values announce their changes through the signals of
// classObject(), named by the operation that answers the value ("qavoDirectory").
class QAVO : public QObject
{
    Q_OBJECT
public:
    // User-defaults keys of the data tree.
    static const QString kUseApplicationSupportDirectoryKey;   // "prefUseApplicationSupportDirectory"
    static const QString kQavoDirectoryPathKey;                // "prefQavoDirectoryPath"
    // The observable class value of the root.
    static const QString kQavoDirectoryKey;                    // "qavoDirectory"

    // The object on which class-level change notifications are sent; lives on the main thread.
    static QAVO* classObject();

    // The running application: its version (the short version's first word) and build.
    static QString applicationVersion();
    static QString applicationBuildNumber();

    // The two roles are the same program started under two bundle identifiers.
    static QString bundleIdentifierForQAVOProcessor();   // "com.vantorel.QAVO-Processor64"
    static QString bundleIdentifierForQAVOVantorel();    // "com.vantorel.QAVO-Vantorel"
    static bool thisProcessIsQAVOProcessor();
    static bool thisProcessIsQAVOVantorel();

    // Runs `block` once on the main queue at the next hour:minute local time.
    static void performAutoRelaunchAtHour(int hour, int minute, std::function<void()> block);
    // Runs `block` at the daily relaunch time (06:26), and only once no job is being processed.
    static void performDailyAutoRelaunch(std::function<void()> block);
    // Set by the processor's job queue; the daily relaunch asks it when it is due.
    static void setJobActivity(QAVO_JobActivity activity);
    static QAVO_JobActivity jobActivity();
    // True while the daily relaunch is due and waits for the job in progress (main thread).
    static bool isAutoRelaunchPending();

    // Starts "/bin/launchctl" with the arguments when it exists and logs its exit code.
    static void runLaunchCtlWithArgs(const QStringList& arguments);
    // What package buttons send to and ask of their target: nothing, and no.
    static void sendToProcessor(QObject* sender);
    static bool canOutputImages();

    // Replaces this process with the executable at `path`, passing this process's arguments on
    // (the first one replaced by the path). Returns only when that fails, after logging why.
    static void replaceWithExecutable(const QString& path);

    // Watchers kept alive for the whole process; prepareForTermination() empties the registry,
    // which stops every watcher held there.
    static QAVO_FileEventRegistry& fileEvents();
    static void prepareForTermination();

    // The data tree. Every getter answers a folder URL (with a trailing slash) and creates the
    // folder, with its parents, when it is not there; a folder that cannot be made is logged and
    // its URL answered anyway, so callers test for the folder.
    static QUrl qavoDirectory();
    static QUrl qavoDirectoryTemplates();
    static QUrl qavoDirectoryTemplatesPreviewTemplates();
    static QUrl qavoDirectoryTemplatesPrintTemplates();
    static QUrl qavoDirectoryGraphics();
    static QUrl qavoDirectoryPackages();
    static QUrl qavoDirectoryOutputs();
    static QUrl qavoDirectoryNodes();
    static QUrl qavoDirectoryMisc();
    static QUrl qavoDirectorySavedEditableText();
    static QUrl qavoDirectorySavedPreferences();
    static QUrl qavoDirectorySavedCKSettings();
    static QUrl qavoDirectorySavedImageAdjustments();
    static QUrl qavoDirectoryBanners();
    static QUrl qavoDirectoryWallpaper();
    static QUrl qavoDirectoryPlaceholders();
    static QUrl qavoDirectoryJobs();
    static QUrl qavoDirectoryJobsCompleted();
    static QUrl qavoDirectoryJobsFailed();
    static QUrl qavoDirectoryJobsPending();
    static QUrl qavoDirectoryJobsCart();

    // Outside the tree: the job-record store's folder (always under the system's application
    // support folder), a private temporary folder of this user, and MacPOS's exchange folder.
    static QUrl qavoDirectoryDatabase();
    static QUrl temporaryDirectory();
    static QUrl prefsFolderForMacPOS();

    // The folder of an operation name: its name is the operation name after the parent's name (or
    // after "qavoDirectory"), split at its capitals; it lies in the parent operation's folder (or
    // the root). A name that gives no folder name answers the parent (or the root) itself.
    static QUrl qavoDirectorySubdirectory(const QString& selector, const QString& parentSelector, bool isHidden);
    static QUrl qavoDirectorySubdirectory(const QString& selector, bool isHidden);
    static QUrl qavoDirectorySubdirectory(const QString& selector);

    // Recomputes the root from "prefUseApplicationSupportDirectory"; the change, if any, is made
    // on the main queue and announced under "qavoDirectory".
    static void updateQavoDirectory();

    // Creates the folder with its parents; true when it was made or already was a folder. A
    // failure goes to the error block when one is given, else to the log.
    using ErrorBlock = std::function<void(const Error& error)>;
    static bool makeDirectory(const QUrl& url, const ErrorBlock& errorBlock);
    static bool makeDirectory(const QUrl& url);

    // The URL that the argument-less folder operation of that name answers; empty for other names.
    static QUrl directoryForSelector(const QString& selector);

    // The serial queue "com.vantorel.qavo.queue.sharedSynchronized".
    static DispatchQueue atomicQueue();

    // Job-record store (QAVO_persistence.cpp). The container "DataExporter" with its store in the
    // database folder, made once per process on first use; null when the folder was missing then.
    static std::shared_ptr<QAVO_PersistentContainer> persistentContainer();
    // Saves the context's changes (inside its perform blocks): true when saved; false when there was
    // nothing to save or the save failed (logged and presented to the user, and in *error).
    static bool saveContext(const std::shared_ptr<QAVO_ManagedObjectContext>& context, Error* error = nullptr);

Q_SIGNALS:
    void willChangeValueForKey(const QString& key);
    void didChangeValueForKey(const QString& key);

private:
    QAVO() = default;
};
