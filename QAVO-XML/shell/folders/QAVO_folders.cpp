// The data folder tree: where the shared data lies, the name and parent of every folder in it, and
// the folders outside it (job-record store, temporary folder, MacPOS exchange folder).
#include "QAVO.h"

#include "Defaults.h"
#include "Error.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSString.h"
#include "Paths.h"
#include "PrivilegedHelperProtocol.h"
#include "QAVO_SavedFolderPath.h"
#include "Uti.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

// Nearly all tree getters pass their own name to qavoDirectorySubdirectory(), which cuts the
// folder's name out of that text, appends it to the parent's path and makes the folder if it is
// absent. The root they start from is s_root: qavoDirectory() fills it from the stored preference,
// and updateQavoDirectory() replaces it once the preferred folder exists. Creation is tried in
// this process first and then handed to the helper. A getter answers its URL even when creation
// failed, so a returned URL does not prove that the folder is there.
const QString QAVO::kUseApplicationSupportDirectoryKey = QStringLiteral("prefUseApplicationSupportDirectory");
const QString QAVO::kQavoDirectoryPathKey = QStringLiteral("prefQavoDirectoryPath");
const QString QAVO::kQavoDirectoryKey = QStringLiteral("qavoDirectory");

namespace {

// The same text as kQavoDirectoryKey, used here as the prefix to cut from selectors rather than as
// a key for change notices.
const QString kRootSelector = QStringLiteral("qavoDirectory");
// The registered value of "prefQavoDirectoryPath"; it answers until the first recomputation.
const QString kRegisteredRootPath = QStringLiteral("/Users/Shared/Vantorel/QAVO");
const QString kMakerAndProduct = QStringLiteral("/Vantorel/QAVO");

constexpr qint64 kOutsideDataRootsLifetimeMs = 2000;

// Guards s_root. The mutex is not recursive, so qavoDirectory() must not be called while it is
// held.
QMutex s_rootMutex;
QUrl s_root;

QUrl folderUrl(const QString& path)
{
    if (path.isEmpty())
        return {};
    return QUrl::fromLocalFile(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'));
}

QString plainFolderPath(const QUrl& url)
{
    return QDir::cleanPath(url.toLocalFile());
}

// Follows symbolic links, so a link to a folder counts as a folder.
bool isFolder(const QString& path)
{
    return QFileInfo(path).isDir();
}

// Used for log texts only. The type comes from the last suffix, so "a.tar.gz" is looked up as
// "gz"; an unknown suffix counts as plain data.
QString typeIdentifierOfItem(const QFileInfo& info)
{
    if (info.isDir())
        return Uti::kFolder;
    const QString type = Uti::typeForExtension(info.suffix());
    return type.isEmpty() ? Uti::kData : type;
}

// With the prefix "qavoDirectory", the selector "qavoDirectoryTemplates" leaves "Templates" to be
// decoded. A selector equal to the prefix, or not starting with it, has no name and gives an empty
// string.
QString folderNameAfterPrefix(const QString& selector, const QString& prefix)
{
    if (prefix.isEmpty() || selector.size() <= prefix.size() || !selector.startsWith(prefix))
        return {};
    return MRVKLN_NSString::decodedFromCamelCase(selector.mid(prefix.size()));
}

// The helper makes the tree as root when this process cannot; one request at a time.
std::atomic<bool> s_helperAsked{false};

void askHelperToMakeTree()
{
    // exchange() answers the former value, so of several threads failing at once only one sends
    // the request; the others return until the reply has come.
    if (s_helperAsked.exchange(true))
        return;
    PrivilegedHelperProtocol::makeQAVOFolderWithReply([](const QUrl& url, const Error& error) {
        if (!url.isEmpty())
            Logger::debug(QStringLiteral("QAVO directory URL: %1").arg(Logger::escaped(url.toString())));
        else
            Logger::error(QStringLiteral("Error making QAVO directory:%1").arg(Logger::escaped(error.toLogString())));
        // Cleared after success and failure alike, so that a later failed creation can ask again.
        s_helperAsked = false;
    });
}

// False means that this process could not make the folder; the helper may still do so later. The
// request carries no path, so it is not tied to this one folder.
bool makeTreeFolder(const QUrl& url)
{
    if (QAVO::makeDirectory(url))
        return true;
    askHelperToMakeTree();
    return false;
}

} // namespace

QUrl QAVO::qavoDirectory()
{
    static std::once_flag once;
    // Runs before the mutex is taken. The first recomputation is queued instead of called here
    // because updateQavoDirectory() itself calls qavoDirectory(), which would enter the same
    // call_once again and hang.
    std::call_once(once, [] {
        Defaults::standard().observe(kUseApplicationSupportDirectoryKey, classObject(),
                                     [](const QVariant&) { updateQavoDirectory(); });
        MRVKLN_Dispatch::performAsyncOnMainQueue([] { updateQavoDirectory(); });
    });

    QMutexLocker lock(&s_rootMutex);
    if (s_root.isEmpty()) {
        QString stored = Defaults::standard().stringForKey(kQavoDirectoryPathKey);
        // A relative path would depend on the working directory, so it is treated like a missing
        // one.
        if (stored.isEmpty() || !QDir::isAbsolutePath(stored))
            stored = kRegisteredRootPath;
        s_root = folderUrl(Paths::mapMacPath(QDir::cleanPath(stored)));
    }
    return s_root;
}

// Moves the root to the place the preference asks for, but only if a folder is there in the end;
// otherwise the present root stays in use.
void QAVO::updateQavoDirectory()
{
    const bool underApplicationSupport = Defaults::standard().boolForKey(kUseApplicationSupportDirectoryKey);
    const QString candidatePath =
        (underApplicationSupport ? Paths::applicationSupport() : Paths::sharedFolder()) + kMakerAndProduct;
    const QUrl candidate = folderUrl(candidatePath);

    const QFileInfo info(candidatePath);
    // exists() follows links and is false for a dangling one. The isSymLink() test sends that case
    // to the error branch instead of trying to make a folder over the link.
    if (!info.exists() && !info.isSymLink())
        makeTreeFolder(candidate);
    else if (!info.isDir())
        Logger::error(QStringLiteral("%1 a blocking object (of type %2) exists at %3")
                          .arg(QLatin1String(Q_FUNC_INFO), typeIdentifierOfItem(info), Logger::escaped(candidatePath)));

    // Asks the disk afresh, since `info` may still hold what it read before the folder was made.
    // An unchanged root sends no change notices.
    if (isFolder(candidatePath) && candidate != qavoDirectory()) {
        // Must be synchronous: the block refers to the local `candidate`, and the preference
        // written below has to see the new root.
        MRVKLN_Dispatch::performSyncOnMainQueue([&candidate] {
            QAVO* object = classObject();
            Q_EMIT object->willChangeValueForKey(kQavoDirectoryKey);
            {
                // Held for the assignment only. An observer of didChangeValueForKey may read
                // qavoDirectory(), which takes the same mutex.
                QMutexLocker lock(&s_rootMutex);
                s_root = candidate;
            }
            Q_EMIT object->didChangeValueForKey(kQavoDirectoryKey);
        });
    }
    // Written even when the root did not move, so an empty or relative stored value is replaced by
    // the path really in use.
    Defaults::standard().setString(kQavoDirectoryPathKey, plainFolderPath(qavoDirectory()));
}

QUrl QAVO::qavoDirectorySubdirectory(const QString& selector, const QString& parentSelector, bool isHidden)
{
    // The parent is looked up without a parent of its own, so this route reaches two levels below
    // the root at most and the parent is taken as not hidden.
    const QUrl base = parentSelector.isEmpty() ? qavoDirectory() : qavoDirectorySubdirectory(parentSelector);
    // The parent's prefix is tried first: "qavoDirectoryTemplatesPreviewTemplates" under
    // "qavoDirectoryTemplates" leaves "PreviewTemplates". "qavoDirectoryBanners" does not start
    // with "qavoDirectoryMisc", so the root prefix is cut instead and "Banners" still lands in the
    // Misc folder.
    QString name = folderNameAfterPrefix(selector, parentSelector.isEmpty() ? kRootSelector : parentSelector);
    if (name.isEmpty())
        name = folderNameAfterPrefix(selector, kRootSelector);
    // A selector without a name of its own, such as "qavoDirectory", stands for the base folder
    // itself.
    if (name.isEmpty())
        return base;
    if (isHidden)
        name.prepend(QLatin1Char('.'));

    const QString path = plainFolderPath(base) + QLatin1Char('/') + name;
    const QUrl folder = folderUrl(path);
    // Checked on each call, so a folder deleted while the program runs is made again at the next
    // request.
    if (!isFolder(path))
        makeTreeFolder(folder);
    return folder;
}

QUrl QAVO::qavoDirectorySubdirectory(const QString& selector, bool isHidden)
{
    return qavoDirectorySubdirectory(selector, QString(), isHidden);
}

QUrl QAVO::qavoDirectorySubdirectory(const QString& selector)
{
    return qavoDirectorySubdirectory(selector, QString(), false);
}

// The selector text decides the folder's name on disk: changing the string makes the getter point
// to another folder and leaves the old contents behind.
QUrl QAVO::qavoDirectoryTemplates() { return qavoDirectorySubdirectory(QStringLiteral("qavoDirectoryTemplates")); }
QUrl QAVO::qavoDirectoryTemplatesPreviewTemplates()
{
    return qavoDirectorySubdirectory(QStringLiteral("qavoDirectoryTemplatesPreviewTemplates"),
                                     QStringLiteral("qavoDirectoryTemplates"), false);
}
QUrl QAVO::qavoDirectoryTemplatesPrintTemplates()
{
    return qavoDirectorySubdirectory(QStringLiteral("qavoDirectoryTemplatesPrintTemplates"),
                                     QStringLiteral("qavoDirectoryTemplates"), false);
}
QUrl QAVO::qavoDirectoryGraphics() { return qavoDirectorySubdirectory(QStringLiteral("qavoDirectoryGraphics")); }
QUrl QAVO::qavoDirectoryPackages() { return qavoDirectorySubdirectory(QStringLiteral("qavoDirectoryPackages")); }
QUrl QAVO::qavoDirectoryOutputs() { return qavoDirectorySubdirectory(QStringLiteral("qavoDirectoryOutputs")); }
QUrl QAVO::qavoDirectoryNodes() { return qavoDirectorySubdirectory(QStringLiteral("qavoDirectoryNodes")); }
QUrl QAVO::qavoDirectoryMisc() { return qavoDirectorySubdirectory(QStringLiteral("qavoDirectoryMisc")); }

// The children of Misc do not carry "Misc" in their names: theirs come from the text after
// "qavoDirectory".
#define QAVO_MISC_FOLDER(selector)                                                                  \
    QUrl QAVO::selector()                                                                           \
    {                                                                                               \
        return qavoDirectorySubdirectory(QStringLiteral(#selector), QStringLiteral("qavoDirectoryMisc"), false); \
    }
// The macro turns the getter's name into the selector, so renaming a getter here also renames its
// folder.
QAVO_MISC_FOLDER(qavoDirectorySavedEditableText)
QAVO_MISC_FOLDER(qavoDirectorySavedPreferences)
QAVO_MISC_FOLDER(qavoDirectorySavedCKSettings)
QAVO_MISC_FOLDER(qavoDirectorySavedImageAdjustments)
QAVO_MISC_FOLDER(qavoDirectoryBanners)
QAVO_MISC_FOLDER(qavoDirectoryWallpaper)
QAVO_MISC_FOLDER(qavoDirectoryPlaceholders)
#undef QAVO_MISC_FOLDER

QUrl QAVO::qavoDirectoryJobs() { return qavoDirectorySubdirectory(QStringLiteral("qavoDirectoryJobs")); }
// These names do carry the parent's prefix: "qavoDirectoryJobsCart" leaves "Cart" inside the Jobs
// folder.
#define QAVO_JOBS_FOLDER(selector)                                                                  \
    QUrl QAVO::selector()                                                                           \
    {                                                                                               \
        return qavoDirectorySubdirectory(QStringLiteral(#selector), QStringLiteral("qavoDirectoryJobs"), false); \
    }
QAVO_JOBS_FOLDER(qavoDirectoryJobsCompleted)
QAVO_JOBS_FOLDER(qavoDirectoryJobsFailed)
QAVO_JOBS_FOLDER(qavoDirectoryJobsPending)
QAVO_JOBS_FOLDER(qavoDirectoryJobsCart)
QAVO_JOBS_FOLDER(qavoDirectoryJobsOutgoing)
#undef QAVO_JOBS_FOLDER

QUrl QAVO::qavoDirectoryDatabase()
{
    // Worked out once per process and always from application support, so it does not follow a
    // change of the root. Later calls do not repeat the creation either.
    static QUrl database;
    static std::once_flag once;
    std::call_once(once, [] {
        const QString path = Paths::applicationSupport() + kMakerAndProduct + QStringLiteral("/.Database");
        // Set before the checks, so the URL is answered on the early returns too.
        database = folderUrl(path);
        const QFileInfo info(path);
        if (info.isDir())
            return;
        if (info.exists() || info.isSymLink()) {
            Logger::error(QStringLiteral("Error1: %1 a blocking object (of type %2) exists at %3")
                              .arg(QLatin1String(Q_FUNC_INFO), typeIdentifierOfItem(info), Logger::escaped(path)));
            askHelperToMakeTree();
            return;
        }
        // The block that does nothing keeps makeDirectory() from logging the error itself; the
        // message below stands in its place.
        if (!makeDirectory(database, [](const Error&) {})) {
            Logger::error(QStringLiteral("Error2: %1 failed to make afolder at %2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(path)));
            askHelperToMakeTree();
        }
    });
    return database;
}

QUrl QAVO::temporaryDirectory()
{
    static QString cached;   // touched only on the atomic queue
    QString answer;
    atomicQueue().sync([&answer] {
        // A folder removed in the meantime is replaced by a new one, so callers should not assume
        // the same path for the whole run.
        if (cached.isEmpty() || !isFolder(cached)) {
            Error error;
            cached = Paths::makePrivateTemporaryFolder(QStringLiteral("QAVO"), &error);
            if (cached.isEmpty()) {
                Logger::error(QStringLiteral("error in %1:%2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(error.toLogString())));
                // The fallback is cached as well and stays in use as long as that folder exists.
                // outsideDataRoots() recognises it by its path and leaves it out.
                cached = Paths::temporaryFolder();
            }
        }
        answer = cached;
    });
    return folderUrl(answer);
}

PathConfinement::Roots QAVO::outsideDataRoots(const QUrl& jobContainer)
{
    // Renders ask for every layer: the folders are looked up again only every few seconds.
    static QMutex mutex;
    static PathConfinement::Roots cached;
    static QElapsedTimer age;
    static QStringList cachedFor;
    // Part of the cache test: when the root moves, the cached list is dropped at once and not only
    // when its time is up.
    const QStringList tree{Paths::sharedFolder(), plainFolderPath(qavoDirectory())};
    PathConfinement::Roots roots;
    {
        QMutexLocker lock(&mutex);
        if (age.isValid() && age.elapsed() < kOutsideDataRootsLifetimeMs && cachedFor == tree)
            roots = cached;
    }
    // Empty means that the cache did not serve, since a cached list holds at least the two tree
    // paths. The lock is not held while rebuilding, so two threads may do the work at once; the
    // later one's list stays cached.
    if (roots.allowed.isEmpty()) {
        roots.allowed << tree;
        // Only the private folder: the system's temporary folder is every user's.
        const QString temporary = plainFolderPath(temporaryDirectory());
        if (temporary != QDir::cleanPath(Paths::temporaryFolder()))
            roots.allowed << temporary;
        for (const char* key : {"prefSavedFolderMainImages", "prefSavedFolderMainImagesAlternate"}) {
            const QAVO_SavedFolderPath saved = QAVO_SavedFolderPath::restoreFromUserDefaultsWithKey(QLatin1String(key));
            // Unlike URL(), URLWithoutResolving() starts no probe of a network share, which would
            // otherwise come with each refresh.
            const QUrl folder = saved.isNull() ? QUrl() : saved.URLWithoutResolving();
            if (folder.isLocalFile() && !folder.toLocalFile().isEmpty())
                roots.allowed << plainFolderPath(folder);
        }
        // Packages, Outputs, Jobs and Misc lie inside the root allowed above, so they have to be
        // named separately. Asking for their paths also makes those folders if they are absent.
        roots.excluded << plainFolderPath(qavoDirectoryPackages()) << plainFolderPath(qavoDirectoryOutputs())
                       << plainFolderPath(qavoDirectoryJobs()) << plainFolderPath(qavoDirectoryMisc()) << plainFolderPath(qavoDirectoryDatabase());
        QMutexLocker lock(&mutex);
        cached = roots;
        cachedFor = tree;
        age.start();
    }
    // Added after the cache was stored, so one job's container does not show up in the answer for
    // another job.
    if (jobContainer.isLocalFile() && !jobContainer.toLocalFile().isEmpty())
        roots.allowed.prepend(plainFolderPath(jobContainer));
    return roots;
}

QUrl QAVO::prefsFolderForMacPOS()
{
    const QUrl folder = folderUrl(Paths::mapMacPath(QStringLiteral("~/Library/Preferences/MacPOSx/")));
    if (!isFolder(folder.toLocalFile()))
        makeDirectory(folder);
    return folder;
}

bool QAVO::makeDirectory(const QUrl& url, const ErrorBlock& errorBlock)
{
    // An empty or non-local URL is refused without a log line and without calling errorBlock, so
    // callers must look at the result.
    if (url.isEmpty() || !url.isLocalFile())
        return false;
    const QString path = plainFolderPath(url);
    std::error_code code;
    // With an error code passed, a failure of the system is reported there instead of thrown.
    // Missing parent folders are made too.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), code);
    // The disk decides, not the call's result: create_directories() answers false for a folder
    // that was already there, which counts as success here.
    if (isFolder(path))
        return true;
    const Error error = code ? Error::fromErrno(code.value(), path)
                             : Error(Error::kPOSIXDomain, ENOTDIR, QStringLiteral("Existing object not a directory"));
    // A given block replaces the logging; it does not add to it.
    if (errorBlock)
        errorBlock(error);
    else
        Logger::error(QStringLiteral("%1 (%2)").arg(Logger::escaped(error.toLogString()), Logger::escaped(path)));
    return false;
}

bool QAVO::makeDirectory(const QUrl& url)
{
    // The empty block selects the overload above and its logging branch.
    return makeDirectory(url, ErrorBlock());
}

QUrl QAVO::directoryForSelector(const QString& selector)
{
    using Getter = QUrl (*)();
    // Holds functions rather than URLs, so a lookup runs only the getter asked for and makes only
    // the folders that getter needs.
    static const QHash<QString, Getter> kGetters = {
        {QStringLiteral("qavoDirectory"), &qavoDirectory},
        {QStringLiteral("qavoDirectoryTemplates"), &qavoDirectoryTemplates},
        {QStringLiteral("qavoDirectoryTemplatesPreviewTemplates"), &qavoDirectoryTemplatesPreviewTemplates},
        {QStringLiteral("qavoDirectoryTemplatesPrintTemplates"), &qavoDirectoryTemplatesPrintTemplates},
        {QStringLiteral("qavoDirectoryGraphics"), &qavoDirectoryGraphics},
        {QStringLiteral("qavoDirectoryPackages"), &qavoDirectoryPackages},
        {QStringLiteral("qavoDirectoryOutputs"), &qavoDirectoryOutputs},
        {QStringLiteral("qavoDirectoryNodes"), &qavoDirectoryNodes},
        {QStringLiteral("qavoDirectoryMisc"), &qavoDirectoryMisc},
        {QStringLiteral("qavoDirectorySavedEditableText"), &qavoDirectorySavedEditableText},
        {QStringLiteral("qavoDirectorySavedPreferences"), &qavoDirectorySavedPreferences},
        {QStringLiteral("qavoDirectorySavedCKSettings"), &qavoDirectorySavedCKSettings},
        {QStringLiteral("qavoDirectorySavedImageAdjustments"), &qavoDirectorySavedImageAdjustments},
        {QStringLiteral("qavoDirectoryBanners"), &qavoDirectoryBanners},
        {QStringLiteral("qavoDirectoryWallpaper"), &qavoDirectoryWallpaper},
        {QStringLiteral("qavoDirectoryPlaceholders"), &qavoDirectoryPlaceholders},
        {QStringLiteral("qavoDirectoryJobs"), &qavoDirectoryJobs},
        {QStringLiteral("qavoDirectoryJobsCompleted"), &qavoDirectoryJobsCompleted},
        {QStringLiteral("qavoDirectoryJobsFailed"), &qavoDirectoryJobsFailed},
        {QStringLiteral("qavoDirectoryJobsPending"), &qavoDirectoryJobsPending},
        {QStringLiteral("qavoDirectoryJobsCart"), &qavoDirectoryJobsCart},
        {QStringLiteral("qavoDirectoryDatabase"), &qavoDirectoryDatabase},
        {QStringLiteral("temporaryDirectory"), &temporaryDirectory},
        {QStringLiteral("prefsFolderForMacPOS"), &prefsFolderForMacPOS},
    };
    // value() answers a null pointer for a selector that is not in the table, which becomes an
    // empty URL.
    const Getter getter = kGetters.value(selector);
    return getter ? getter() : QUrl();
}

DispatchQueue QAVO::atomicQueue()
{
    // Allocated once and deliberately not deleted, so the queue remains usable while static
    // objects are destroyed at exit.
    static const DispatchQueue& queue = *new DispatchQueue(MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("com.vantorel.qavo.queue.sharedSynchronized")));
    return queue;
}
