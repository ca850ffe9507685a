#pragma once

#include "DispatchQueue.h"
#include "PathConfinement.h"
#include "QAVO_Catalogue.h"
#include "QAVO_JobActivity.h"
#include "Workspace.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class Error;
class MRVKLN_FileEvent;
class QAVO_ManagedObjectContext;
class QAVO_PersistentContainer;
// What the catalogues and upgrade rules hold (QAVO_Job.h, QAVO_Package.h, QAVO_Output.h). Templates
// are the templates library's: the shell holds them as documents (QAVO_XML_object.h).
class QAVO_Job;
class QAVO_Output;
class QAVO_Package;
class QAVO_PackageBundleRule;
class QAVO_PackageRequirement;
class QAVO_XML_object;
using QAVO_JobPtr = std::shared_ptr<QAVO_Job>;
using QAVO_OutputPtr = std::shared_ptr<QAVO_Output>;
using QAVO_PackagePtr = std::shared_ptr<QAVO_Package>;
using QAVO_PackageBundleRulePtr = std::shared_ptr<QAVO_PackageBundleRule>;
using QAVO_PackageRequirementPtr = std::shared_ptr<QAVO_PackageRequirement>;
using QAVO_XML_objectPtr = std::shared_ptr<QAVO_XML_object>;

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
    // What package buttons send to and ask of their target, the workflow controller of the running
    // delegate (nothing, and no, without one).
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
    // Jobs/Outgoing: bundles the station has written and not yet handed on (into the cart or the
    // processor's pending folder); what a run leaves there is handed on at the next start.
    static QUrl qavoDirectoryJobsOutgoing();

    // Outside the tree: the job-record store's folder (always under the system's application
    // support folder), a private temporary folder of this user, and MacPOS's exchange folder.
    static QUrl qavoDirectoryDatabase();
    static QUrl temporaryDirectory();
    static QUrl prefsFolderForMacPOS();

    // Where a path named by outside data (a job, an order, a template, an output) may lead when it
    // is read or copied: the job's own bundle (when given), the shared folder tree, the data
    // folder, this user's temporary folder and the main images folders; never the data folder's
    // packages, outputs, jobs (other than the job's own) or saved settings, nor the job-record store.
    static PathConfinement::Roots outsideDataRoots(const QUrl& jobContainer = {});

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

    // --- Data-folder catalogues, upgrade rules and launching (QAVO_catalogues.cpp,
    // QAVO_upgradeRules.cpp, QAVO_launching.cpp) ---
    // Live lists of what lies in the data folders, each made on its first call and kept up to date by
    // a folder watch. They may be read from any thread: each answer is a snapshot of its own. A
    // change is announced on classObject() under the operation's name, on the main thread.
    static QList<QAVO_JobPtr> jobsInQavoShoppingCart();                   // by path, case-insensitive
    static QList<QAVO_PackagePtr> packagesInQavoDirectory();              // no defined order
    static QList<QAVO_OutputPtr> outputsInQavoDirectory();                // by path, case-insensitive
    static QList<QUrl> subfoldersInTemplatesPreview();                    // by name, numbers as numbers
    static QList<QUrl> subfoldersInTemplatesOutput();                     // no defined order
    static QList<QUrl> subfoldersInNodes();                               // no defined order
    // Templates and nodes, as their documents (QAVO_Template::templatesIn() gives the templates).
    static QList<QAVO_XML_objectPtr> previewTemplatesInQavoDirectory();   // no defined order
    static QList<QAVO_XML_objectPtr> printTemplatesInQavoDirectory1();    // by path, case-insensitive
    static QList<QAVO_XML_objectPtr> allTemplatesInQavoDirectory();       // Templates and Nodes, by path
    // The all-templates list without the templates of the Print Templates category folders.
    static QList<QAVO_XML_objectPtr> printTemplatesInQavoDirectory();

    // Fills `container` from the folder and keeps it filled: walks the folder (only its top level
    // when `skipsSubFolders`) at once and after every change, makes an object with `objectInit` for
    // each new or rewritten item of the type `utType`, and drops entries whose file went away. Each
    // change is applied on the main queue between willChangeValueForKey/didChangeValueForKey(keyPath)
    // and reported to `reload` (may be empty). The started watcher, or null for unfit arguments.
    using CatalogueObjectInit = std::function<QAVO_Catalogue::Object(const QUrl& url)>;
    static std::shared_ptr<MRVKLN_FileEvent> configureFolder(const QUrl& folder, bool skipsSubFolders,
                                                             const QAVO_CataloguePtr& container, bool removeAllObjects,
                                                             const QString& keyPath, const QString& utType,
                                                             const CatalogueObjectInit& objectInit,
                                                             const QAVO_Catalogue::Reload& reload);
    static std::shared_ptr<MRVKLN_FileEvent> configureFolder(const QUrl& folder, bool skipsSubFolders,
                                                             const QAVO_CataloguePtr& container, const QString& keyPath,
                                                             const QString& utType, const CatalogueObjectInit& objectInit,
                                                             const QAVO_Catalogue::Reload& reload);
    // The entry key of a file: "<path>-<modification date as yyyyMMddHHmmss.SSS>".
    static QString catalogueEntryKey(const QString& path, const QDateTime& modificationDate);

    // Packages by PLU code (exact match), by the code kept under a user-defaults key, and the
    // packages sent automatically on events (their codes under "packagePLUCodeForSendOn...").
    static QAVO_PackagePtr packageForPLU(const QString& pluCode);
    static QAVO_PackagePtr packageForSavedKey(const QString& defaultsKey);
    static QAVO_PackagePtr packageForSendOnReturnToMain();
    static QAVO_PackagePtr packageForSendOnSetNewCustomer();
    static QAVO_PackagePtr packageForSendOnAddNewImage();
    static QAVO_PackagePtr packageForSendOnEveryImportedImage();
    static QAVO_PackagePtr packageForSendOnUploadVideo();
    static QAVO_PackagePtr packageForSendOnStartSittingCopyItems1();
    static QAVO_PackagePtr packageForSendOnStartSittingCopyItems2();
    // The class set-up: the data root, then the all-templates catalogue, so that it watches at once;
    // also lets package buttons find their packages here.
    static void initialize();

    // Upgrade rules of all packages, merged; rules whose fragments disagree go to the drift log
    // "UpgradeRules.log" in the Misc folder. Parked rules are kept in "prefUpgradeRuleParkingLot".
    static const QString kUpgradeRuleParkingLotKey;   // "prefUpgradeRuleParkingLot"
    static QList<QAVO_PackageBundleRulePtr> upgradeRulesInPackages();
    static QList<QAVO_PackageRequirementPtr> companionRequirementsInPackages();
    static QList<QAVO_PackageBundleRulePtr> parkedUpgradeRules();
    static void parkUpgradeRule(const QAVO_PackageBundleRulePtr& rule, bool orphaned);
    static void logUpgradeRuleDriftChanges(const QList<QAVO_PackageBundleRulePtr>& rules);

    // Launching other programs by bundle identifier (desktop entries). The completion runs before
    // the call returns, with the started program, or an invalid one and the error (code 51 of
    // "QAVO_errors" when no program has the identifier). No architecture applies on Linux.
    static constexpr qint64 kNoApplicationForBundleIdentifierError = 51;
    static QString bundleIdentifierForQavoPrintCenter();   // "com.vantorel.QavoPrintCenter64"
    using LaunchCompletion = std::function<void(const Workspace::RunningApplication& application, const Error& error)>;
    static void launchAppWithBundleIdentifier(const QString& bundleIdentifier, std::optional<int> architecture,
                                              bool activating, const LaunchCompletion& completion);
    // "--lauchedBy" followed by the process name, each word capitalised, spaces removed.
    static QString launchArgumentForProcessName(const QString& processName);
    static void launchQAVOProcessor();
    static void launchQAVOProcessorOld();
    // Does nothing while the print-center program's default folder set lies on a network volume;
    // a test may replace that check (null restores it).
    static void setPrintCenterFolderIsRemoteTest(std::function<bool()> test);
    static void launchPrintCenter();
    // Rosetta does not exist here: always false, so the prompt never shows.
    static bool needsRosetta();
    static void showNeedsRosettaAlert();
    // --- end of catalogues, upgrade rules and launching ---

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
