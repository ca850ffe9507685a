// The catalogue of the colour profiles installed on the machine, for the print panel's menu.
#include "MRVKLN_PrintPage.h"

#include "ColorSpace.h"
#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_FileEvent.h"
#include "Paths.h"
#include "Uti.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

// A profile folder with more entries than this is read only that far.
constexpr int kMaxEntriesPerFolder = 10000;
constexpr double kWatchLatency = 1.0;

// The mutex guards profiles only. Scans run without it and take it just to swap in the finished
// list, while watcher is written once, inside the call_once of colorProfiles().
struct Catalogue
{
    QMutex mutex;
    QVariantList profiles;   // replaced as a whole by every scan
    // Held here so that the watcher outlives the call that starts it.
    std::shared_ptr<MRVKLN_FileEvent> watcher;
};

// Made once and never destroyed: the watcher's queue may still scan while the process exits.
Catalogue& catalogue()
{
    static Catalogue* instance = new Catalogue;
    return *instance;
}

// Reads the given folders one level deep, without taking the catalogue's lock. A profile found in
// two folders gives two records, as nothing is merged here.
QVariantList scan(const QStringList& folders)
{
    QVariantList records;
    for (const QString& folder : folders) {
        // A folder that does not exist is passed over silently; only one that exists but cannot be
        // read is logged.
        const QFileInfo info(folder);
        if (!info.isDir())
            continue;
        QDir dir(folder);
        if (!dir.isReadable()) {
            Logger::error(QStringLiteral("%1:%2").arg(Logger::escaped(QUrl::fromLocalFile(folder).toString()), QStringLiteral("the folder cannot be read")));
            continue;
        }
        const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        int seen = 0;
        for (const QFileInfo& entry : entries) {
            // Entries of every kind count towards the limit, not just profiles. The 10000th is
            // still handled and the 10001st ends this folder; the listing is sorted by name, so
            // the cut falls by name too.
            if (++seen > kMaxEntriesPerFolder) {
                Logger::error(QStringLiteral("%1:%2").arg(Logger::escaped(QUrl::fromLocalFile(folder).toString()),
                                                          QStringLiteral("more than %1 entries; the rest is not read").arg(kMaxEntriesPerFolder)));
                break;
            }
            const QUrl url = QUrl::fromLocalFile(entry.filePath());
            const QString type = MRVKLN_Extras_NSURL::UTI(url);
            Logger::error(QStringLiteral("Scanning package file %1 with type %2").arg(Logger::escaped(entry.filePath()), Logger::escaped(type)));
            // Folders are passed over with what they hold.
            if (type != Uti::kColorSyncProfile || !entry.isFile())
                continue;
            // Opening and parsing come last, so only regular files of the profile type are read
            // from disk.
            const QVariant record = MRVKLN_PrintPage::testColorProfile(url);
            if (record.isValid())
                records.append(record);
        }
    }
    // Higher model values come first, then names without regard to case. Records equal in both may
    // come out in either order.
    std::sort(records.begin(), records.end(), [](const QVariant& a, const QVariant& b) {
        const QVariantMap x = a.toMap(), y = b.toMap();
        const int mx = x.value(MRVKLN_PrintPage::kProfileModelKey).toInt(), my = y.value(MRVKLN_PrintPage::kProfileModelKey).toInt();
        if (mx != my)
            return mx > my;
        return x.value(MRVKLN_PrintPage::kProfileNameKey).toString().compare(y.value(MRVKLN_PrintPage::kProfileNameKey).toString(),
                                                                             Qt::CaseInsensitive) < 0;
    });
    return records;
}

// Both the first folder scanned and the target of duplicateColorProfileToUserLibrary(), so a
// copied profile lands where scan() looks.
QString userProfileFolder()
{
    return Paths::userApplicationSupport() + QStringLiteral("/icc");
}

} // namespace

QStringList MRVKLN_PrintPage::colorProfileFolders()
{
    QStringList folders{userProfileFolder()};
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    // An empty variable counts as unset. The list then has /usr/local/share/color/icc and
    // /usr/share/color/icc between the user's folder and the colord one.
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(u':', Qt::SkipEmptyParts)) {
        // Relative entries are ignored, as the XDG rules say.
        if (QDir::isAbsolutePath(dir))
            folders.append(QDir::cleanPath(dir + QStringLiteral("/color/icc")));
    }
    folders.append(Paths::applicationSupport() + QStringLiteral("/colord/icc"));
    // Works on cleaned paths: "/usr/share/" and "/usr/share" both become /usr/share/color/icc, and
    // the first of them stays.
    folders.removeDuplicates();
    return folders;
}

QVariantList MRVKLN_PrintPage::colorProfiles()
{
    // The first call scans on the caller's thread, and callers arriving meanwhile wait in
    // call_once until it is done. The folder list is fixed at that moment; a later change of
    // XDG_DATA_DIRS has no effect.
    static std::once_flag started;
    std::call_once(started, [] {
        Catalogue& c = catalogue();
        const QStringList folders = colorProfileFolders();
        // The first caller gets a scan at once and never waits on the watcher, which may not start.
        const QVariantList first = scan(folders);
        {
            QMutexLocker lock(&c.mutex);
            c.profiles = first;
        }
        c.watcher = MRVKLN_FileEvent::initWithObservedPaths(folders, kWatchLatency);
        if (!c.watcher) {
            Logger::error(QStringLiteral("+[MRVKLN_PrintPage colorProfiles] cannot watch the profile folders; the list is not kept current"));
            return;
        }
        // The folders are captured by value because the block runs long after this call has
        // returned. Whatever paths an event names, all folders are scanned again. The block is set
        // before setRun(true), so no event finds the watcher without one.
        c.watcher->setEventBlock([folders](const QStringList&, const QList<quint32>&) {
            // Scanned before the lock is taken, so that callers of colorProfiles() wait for the
            // swap and not for the disk.
            const QVariantList profiles = scan(folders);
            Catalogue& c = catalogue();
            QMutexLocker lock(&c.mutex);
            c.profiles = profiles;
        });
        c.watcher->setRun(true);
    });
    Catalogue& c = catalogue();
    QMutexLocker lock(&c.mutex);
    return c.profiles;
}

QVariant MRVKLN_PrintPage::testColorProfile(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    QFile file(url.toLocalFile());
    // The size is checked before readAll(), which keeps an oversized file out of memory. Exactly
    // kMaxProfileSize bytes still pass.
    if (!file.open(QIODevice::ReadOnly) || file.size() > ColorSpace::kMaxProfileSize)
        return {};
    const std::shared_ptr<const ColorSpace> space = ColorSpace::withICCData(file.readAll());
    if (!space)
        return {};
    const bool monochromeOrRGB = space->model() == ColorSpace::Monochrome || space->model() == ColorSpace::RGB;
    if (!monochromeOrRGB)
        Logger::error(QStringLiteral("incompatible color space %1 for color profile. must be RGB or monochrome!").arg(int(space->model())));
    if (!space->supportsOutput())
        Logger::error(QStringLiteral("incompatible color profile does not produce output!"));
    // Tested after both messages, so a profile that fails on both counts is logged for each.
    if (!monochromeOrRGB || !space->supportsOutput())
        return {};
    QString name = space->name();
    // The prefix has 13 characters: "kCGColorSpaceSRGB" becomes "SRGB". A name that is the prefix
    // alone becomes empty and takes the file name below.
    if (name.startsWith(QLatin1String("kCGColorSpace")))
        name = name.mid(13);
    // Only the last suffix goes: "Glossy.v2.icc" gives "Glossy.v2".
    if (name.isEmpty())
        name = QFileInfo(url.toLocalFile()).completeBaseName();
    const QString type = MRVKLN_Extras_NSURL::UTI(url);
    return QVariantMap{{kProfileNameKey, name},
                       {kProfileModelKey, int(space->model())},
                       {kProfileComponentCountKey, space->componentCount()},
                       {kProfileURLKey, url},
                       {kProfileUTTypeKey, type.isNull() ? QString(QLatin1String("")) : type}};
}

void MRVKLN_PrintPage::duplicateColorProfileToUserLibrary(const QUrl& url, const std::function<void(const QUrl&, const Error&)>& reply)
{
    // A url that is no usable profile ends here without a reply. Past this point reply is called
    // once: with the source url and an error, or with the url of the copy and a default Error.
    if (!testColorProfile(url).isValid())
        return;
    const QString folder = userProfileFolder();
    if (!QDir().mkpath(folder)) {
        // mkpath() tells only that it failed, so EACCES stands for every cause.
        const Error error = Error::fromErrno(EACCES, folder);
        Logger::error(QStringLiteral("Error getting library folder: %1").arg(Logger::escaped(error.toLogString())));
        if (reply)
            reply(url, error);
        return;
    }
    const QString source = url.toLocalFile();
    const QString destination = QDir(folder).filePath(QFileInfo(source).fileName());
    QFile file(source);
    // Never over an existing profile: a name that is taken fails, and the profile stays usable where it is.
    if (QFileInfo::exists(destination) || !file.copy(destination)) {
        // Looked up again to pick the error: a name that is taken, even one taken since the first
        // look, gives EEXIST, and other failures carry the text from QFile.
        const Error error = QFileInfo::exists(destination)
            ? Error::fromErrno(EEXIST, destination)
            : Error(Error::kCocoaDomain, 512, QStringLiteral("The profile could not be copied: %1").arg(file.errorString()));
        Logger::error(QStringLiteral("Error copying color profile (%1) to folder (%2):%3").arg(Logger::escaped(source), Logger::escaped(folder), Logger::escaped(error.toLogString())));
        if (reply)
            reply(url, error);
        return;
    }
    // The catalogue's list is not touched here; the copy shows up in it with a later scan.
    if (reply)
        reply(QUrl::fromLocalFile(destination), Error());
}
