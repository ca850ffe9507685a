/*
 * Writes a job as a self-contained bundle folder with photos, templates, node templates and
 * graphics next to a job.xml, and gives the folder orders in which named files are looked up.
 * writeToURL drives the work: it gathers files from the job's entries, photos, packages and
 * templates, with Collector following template layers to the files they name. All of it goes into
 * a BundlePlan, where the first file to claim a path keeps it, so the order of the numbered steps
 * matters. Packages and templates met on the way are added to the job before its XML is made.
 * writeBundle then puts the plan on disk and renames it into place.
 */
#include "QAVO_JobDocument.h"

#include "QAVO.h"
#include "QAVO_Output.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_Template.h"

#include "Logger.h"
#include "SharedFolderFile.h"
#include "Uti.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kImagesFolder = QStringLiteral("Images");
const QString kTemplatesFolder = QStringLiteral("Templates");
const QString kNodesFolder = QStringLiteral("Nodes");
const QString kGraphicsFolder = QStringLiteral("Graphics");
// Bounds the recursion through nested container layers, so a template that contains itself cannot
// recurse without end.
constexpr int kMaxLayerDepth = 32;
constexpr qint64 kCopyChunk = 1024 * 1024;

QString folderPath(const QUrl& folder)
{
    return QDir::cleanPath(folder.toLocalFile());
}

// The path relative to the folder when it lies below it, else a null string.
QString relativeTo(const QString& path, const QUrl& folder)
{
    // Without this check an empty URL would be treated as a real base folder.
    if (folder.isEmpty())
        return {};
    const QString base = folderPath(folder);
    const QString cleaned = QDir::cleanPath(path);
    // The trailing slash makes the match stop at a folder boundary: with base "/a/Templates", the
    // file "/a/Templates2/x.xml" gives a null string, while "/a/Templates/x/y.xml" gives
    // "x/y.xml". The root folder already ends in a slash and gets no second one. The folder itself
    // is not below itself and gives a null string too.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return cleaned.startsWith(prefix) ? cleaned.mid(prefix.size()) : QString();
}

// Paths reach this code either as URLs or as plain strings; both become a local path here. An
// invalid value becomes an empty string, which the callers treat as no file named.
QString pathOf(const QVariant& value)
{
    return value.typeId() == QMetaType::QUrl ? value.toUrl().toLocalFile() : value.toString();
}

// Swaps the last extension only: "Day1/a.b.jpg" with "ticket" becomes "Day1/a.b.ticket". A bare
// name is handled apart, because QFileInfo gives "." as its folder and the result would otherwise
// read "./a.ticket", a different key in the plan.
QString withExtension(const QString& path, const QString& extension)
{
    const QFileInfo info(path);
    const QString folder = info.path();
    const QString base = info.completeBaseName();
    if (path.contains(QLatin1Char('/')))
        return folder + QLatin1Char('/') + base + QLatin1Char('.') + extension;
    return base + QLatin1Char('.') + extension;
}

// Judges by the suffix alone, so the file is not opened and need not exist. The second type lets
// movies pass as well as still images.
bool isPhotoType(const QString& path)
{
    const QString type = Uti::typeForExtension(QFileInfo(path).suffix());
    return Uti::conformsTo(type, Uti::kImage) || Uti::conformsTo(type, QStringLiteral("public.audiovisual-content"));
}

// The files of one bundle before anything is written: bundle path ("Images/Day1/x.jpg") to a file
// copied in pieces, or to bytes made here (templates as held in memory).
class BundlePlan
{
public:
    struct Item
    {
        QString source;   // a file to copy, or empty for `bytes`
        QByteArray bytes;
    };

    BundlePlan(QString job, PathConfinement::Roots roots) : m_job(std::move(job)), m_roots(std::move(roots)) {}

    // Places a file at a relative path of a folder; the relative paths of all four folders share
    // one index, so a path is placed once for the whole bundle. A file that template data names
    // (`fromTemplate`) is taken only from where a job's data may lead.
    void place(const QString& folder, const QString& path, const Item& item, bool fromTemplate = false)
    {
        // Leading slashes are dropped so that an absolute name still lands inside the bundle:
        // "/home/p/x.png" placed in Graphics becomes "Graphics/home/p/x.png".
        qsizetype start = 0;
        while (start < path.size() && path.at(start) == QLatin1Char('/'))
            ++start;
        const QString relative = path.mid(start);
        // Compares whole path components, so "a/../b" is refused while a file called "a..b" is
        // accepted.
        if (relative.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
            Logger::debug(QStringLiteral("%1: NOT wrapping %2 (it leaves the bundle)").arg(Logger::escaped(m_job), Logger::escaped(path)));
            return;
        }
        // The first placement wins, whichever of the four folders it was for. A path already in
        // use as a folder is refused as well, since a file of that name could not exist beside it.
        if (m_files.contains(relative) || m_folders.contains(relative)) {
            Logger::debug(QStringLiteral("%1: NOT wrapping %2 (it is a dup)").arg(Logger::escaped(m_job), Logger::escaped(relative)));
            return;
        }
        Item placed = item;
        // Items made of bytes have no source path to confine and skip this step. From here on the
        // confined path in `placed` is used, not the one the template gave.
        if (fromTemplate && !item.source.isEmpty()) {
            Error refused;
            placed.source = PathConfinement::confine(item.source, m_roots, folder, &refused);
            if (placed.source.isEmpty()) {
                // A file that is there but was refused is worth an error in the log; a path that
                // leads nowhere is dropped silently. The link test catches dangling links, for
                // which exists() is false.
                if (QFileInfo::exists(item.source) || QFileInfo(item.source).isSymLink())
                    Logger::error(QStringLiteral("%1: NOT wrapping %2 (%3)").arg(Logger::escaped(m_job), Logger::escaped(relative), Logger::escaped(refused.localizedDescription())));
                return;
            }
        }
        const QFileInfo source(placed.source);
        // Empty files count as missing. Callers rely on this: they offer companion files without
        // first looking whether these exist, and the absent ones fall out here.
        const bool hasData = placed.source.isEmpty() ? !item.bytes.isEmpty()
                                                     : source.isFile() && source.isReadable() && source.size() > 0;
        if (relative.isEmpty() || !hasData) {
            Logger::debug(QStringLiteral("%1: NOT wrapping %2 (no data)").arg(Logger::escaped(m_job), Logger::escaped(relative)));
            return;
        }
        // Walks up from the file to the top of the relative path: "a/b/x.jpg" yields "a/b" and
        // "a", then stops at ".". If one of them is already planned as a file, the folder could
        // not be created when the bundle is written.
        QStringList ancestors;
        for (QString up = QFileInfo(relative).path(); !up.isEmpty() && up != QStringLiteral(".") && up != QStringLiteral("/");
             up = QFileInfo(up).path()) {
            if (m_files.contains(up)) {
                Logger::error(QStringLiteral("%1: big problem ... hit a regular file when expecting directory at %2").arg(Logger::escaped(m_job), Logger::escaped(up)));
                return;
            }
            ancestors.append(up);
        }
        // The sets change only after all checks have passed, so a refused item reserves nothing
        // and a later item may still take its path.
        m_files.insert(relative);
        for (const QString& folderName : ancestors)
            m_folders.insert(folderName);
        m_items.insert(folder + QLatin1Char('/') + relative, placed);
    }

    // The braces build an Item with a source and no bytes. An empty `file` therefore ends up as an
    // item without data and is not placed.
    void placeFile(const QString& folder, const QString& relative, const QString& file, bool fromTemplate = false)
    {
        place(folder, relative, {file, {}}, fromTemplate);
    }

    const QMap<QString, Item>& items() const { return m_items; }

private:
    QString m_job;
    PathConfinement::Roots m_roots;
    // Relative paths without the leading Images, Templates, Nodes or Graphics; the keys of m_items
    // do carry it. m_folders holds the parent folders of the paths in m_files.
    QSet<QString> m_files;
    QSet<QString> m_folders;
    QMap<QString, Item> m_items;
};

// Copies in pieces into a new file (never a whole photo in memory); false with errno set.
bool copyFile(const QString& source, const QString& target, std::vector<char>& buffer)
{
    // A regular file only, never through a link nor waiting on a FIFO put in its place meanwhile.
    Error error;
    const int in = SharedFolderFile::openForReading(source, &error);
    if (in < 0) {
        // The caller reports failures through errno, so the error is turned back into a code.
        // Errors from another domain, or without a positive code, become EIO.
        errno = error.domain() == Error::kPOSIXDomain && error.code() > 0 ? int(error.code()) : EIO;
        return false;
    }
    // O_EXCL makes an existing target an error instead of overwriting it.
    const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        errno = saved;
        return false;
    }
    bool ok = true;
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before any data arrived; the loop simply reads again.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (got == 0)
            break;
        // write() may take fewer bytes than offered. With 1000 bytes read and 600 written, the
        // next round offers the remaining 400 from offset 600.
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out, buffer.data() + written, size_t(got - written));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            written += put;
        }
    }
    // On disk before the bundle is renamed into place, so a power cut cannot leave a bundle whose
    // photos are empty.
    if (ok && ::fsync(out) != 0)
        ok = false;
    // Closing the descriptors can change errno, so the code of the first failure is kept and
    // restored at the end. If all went well until then, a failing close of the target still makes
    // the copy fail, with its own errno.
    const int saved = errno;
    ::close(in);
    if (::close(out) != 0 && ok)
        return false;
    errno = saved;
    return ok;
}

bool writeBytes(const QString& target, const QByteArray& bytes)
{
    const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
        return false;
    // Partial writes continue where they stopped, as in copyFile. Empty data skips the loop and
    // leaves an empty file.
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t put = ::write(out, bytes.constData() + written, size_t(bytes.size() - written));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            const int saved = errno;
            ::close(out);
            errno = saved;
            return false;
        }
        written += put;
    }
    return ::fsync(out) == 0 && ::close(out) == 0;
}

// Writes the planned files and the job document into a hidden folder beside the target, then
// renames it into place without replacing anything. On failure the hidden folder is removed.
bool writeBundle(const BundlePlan& plan, const QByteArray& jobXML, const QString& target, Error* error)
{
    const QFileInfo targetInfo(target);
    // The staging folder is a sibling of the target because rename works only within one file
    // system. For "/out/Job" the template is "/out/.Job.XXXXXX", and mkdtemp replaces the X
    // characters in this very buffer, which is why it is not const.
    QByteArray staging = QFile::encodeName(targetInfo.path() + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".XXXXXX"));
    if (!::mkdtemp(staging.data()))
        return fail(error, Error::fromErrno(errno, targetInfo.path()));
    const QString stagingPath = QFile::decodeName(staging);
    // Takes the error code by value, so callers read errno before the removal of the folder can
    // change it.
    const auto abandon = [&](int code, const QString& path) {
        QDir(stagingPath).removeRecursively();
        return fail(error, Error::fromErrno(code, path));
    };
    // One buffer serves all copies, so memory use does not grow with the number or size of the
    // photos.
    std::vector<char> buffer(kCopyChunk);
    QDir stagingDir(stagingPath);
    for (auto it = plan.items().constBegin(); it != plan.items().constEnd(); ++it) {
        const QString written = stagingDir.filePath(it.key());
        // mkpath reports no reason for a failure, hence the fixed code. It succeeds when the
        // folder is already there, as for the second file of the same folder.
        if (!stagingDir.mkpath(QFileInfo(it.key()).path()))
            return abandon(EACCES, written);
        const bool ok = it->source.isEmpty() ? writeBytes(written, it->bytes) : copyFile(it->source, written, buffer);
        if (!ok)
            return abandon(errno ? errno : EIO, it->source.isEmpty() ? written : it->source);
    }
    // The job document last: a bundle with its job.xml is a whole bundle.
    if (!writeBytes(stagingDir.filePath(QStringLiteral("job.xml")), jobXML))
        return abandon(errno ? errno : EIO, stagingDir.filePath(QStringLiteral("job.xml")));
    // mkdtemp creates the folder for its owner alone, so it gets the usual permissions before it
    // becomes visible under its real name. The umask can be read only by setting it, hence the two
    // calls; a mask of 022 gives 0755.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(staging.constData(), 0777 & ~mask);
    if (::renameat2(AT_FDCWD, staging.constData(), AT_FDCWD, QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0) {
        const int code = errno;
        // EINVAL means the file system does not know the flag, ENOSYS that the kernel lacks the
        // call. Other codes, such as EEXIST for a target that is already there, are final.
        if (code != EINVAL && code != ENOSYS)
            return abandon(code, target);
        // A file system without the flag: never replace what is there.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink() || ::rename(staging.constData(), QFile::encodeName(target).constData()) != 0)
            return abandon(QFileInfo::exists(target) ? EEXIST : errno, target);
    }
    return true;
}

} // namespace

// Returns a function that hands out the folders one by one and then an empty URL, which callers
// take as the end. The position is shared, so copies of one returned function advance together; a
// new search needs a new call.
QAVO_JobDocument::NextFolder QAVO_JobDocument::tryFolders(const QList<QUrl>& folders)
{
    auto next = std::make_shared<qsizetype>(0);
    return [folders, next]() -> QUrl { return *next < folders.size() ? folders.at((*next)++) : QUrl(); };
}

// The job's own bundle comes first, its Templates folder before its top level, so a template
// carried with the job wins over an installed one of the same name. A job without a container
// searches only the installed folders.
QAVO_JobDocument::NextFolder QAVO_JobDocument::tryFolderTemplates() const
{
    const QUrl container = urlJobContainer();
    QList<QUrl> folders;
    if (!container.isEmpty())
        folders << QUrl::fromLocalFile(QDir(container.toLocalFile()).filePath(kTemplatesFolder)) << container;
    folders << QAVO::qavoDirectoryTemplatesPrintTemplates() << QAVO::qavoDirectoryTemplates();
    return tryFolders(folders);
}

// Same order as for templates: the bundle's Graphics folder, the bundle itself, then the shared
// graphics folder.
QAVO_JobDocument::NextFolder QAVO_JobDocument::tryFolderGraphics() const
{
    const QUrl container = urlJobContainer();
    QList<QUrl> folders;
    if (!container.isEmpty())
        folders << QUrl::fromLocalFile(QDir(container.toLocalFile()).filePath(kGraphicsFolder)) << container;
    folders << QAVO::qavoDirectoryGraphics();
    return tryFolders(folders);
}

QAVO_JobDocument::NextFolder QAVO_JobDocument::tryFolderNodes() const
{
    const QUrl container = urlJobContainer();
    QList<QUrl> folders;
    if (!container.isEmpty())
        folders << QUrl::fromLocalFile(QDir(container.toLocalFile()).filePath(kNodesFolder)) << container;
    folders << QAVO::qavoDirectoryNodes();
    return tryFolders(folders);
}

namespace {

// Keeps subfolders for files below the template or temporary directory, so equal file names in
// different subfolders stay apart in the bundle. A file from elsewhere is reduced to its bare
// name.
QString templateName(const QString& file)
{
    QString relative = relativeTo(file, QAVO::qavoDirectoryTemplates());
    if (relative.isEmpty())
        relative = relativeTo(file, QAVO::temporaryDirectory());
    return relative.isEmpty() ? QFileInfo(file).fileName() : relative;
}

// What one writing gathers besides the plan: how photos are named, and where graphics are looked for.
struct Collector
{
    // A reference: the plan must outlive the collector, and what is collected shows up directly in
    // the caller's plan.
    BundlePlan& plan;
    std::function<QString(const QUrl&)> imageName;
    std::function<QAVO_JobDocument::NextFolder()> graphicsFolders;

    // Plans the files that the layers of `owner` name, but not the file of `owner` itself; callers
    // place that one. Container layers are templates too and are walked the same way, one level
    // deeper.
    void collectTemplateFiles(const QAVO_TemplatePtr& owner, int depth = 0)
    {
        if (!owner || depth > kMaxLayerDepth)
            return;
        for (const QAVO_TemplatePtr& layer : owner->layers()) {
            if (!layer)
                continue;
            switch (layer->layerType()) {
            case QAVO_Template::LayerTypeContainer: {
                collectTemplateFiles(layer, depth + 1);
                const QUrl node = layer->documentURL();
                // The layers inside the container were collected above; this adds the container's
                // own file. It is stored under the name the layer uses for it, or under its file
                // name when the layer gives none.
                if (!node.isEmpty()) {
                    const QString named = pathOf(layer->graphicPath());
                    plan.placeFile(kNodesFolder, named.isEmpty() ? node.fileName() : named, node.toLocalFile(), true);
                }
                break;
            }
            case QAVO_Template::LayerTypeImage: {
                const QString path = pathOf(layer->graphicPath());
                if (!path.isEmpty() && Uti::fileConformsTo(path, Uti::kData))
                    plan.placeFile(kImagesFolder, imageName(QUrl::fromLocalFile(path)), path, true);
                break;
            }
            case QAVO_Template::LayerTypeGraphic: {
                const QString named = pathOf(layer->graphicPath());
                if (named.isEmpty())
                    break;
                // An absolute path to an existing file is used directly. Otherwise the folders are
                // tried in turn and the first one holding the file wins.
                QString found = QDir::isAbsolutePath(named) && QFileInfo::exists(named) ? named : QString();
                const QAVO_JobDocument::NextFolder next = graphicsFolders();
                for (QUrl folder = next(); found.isEmpty() && !folder.isEmpty(); folder = next()) {
                    const QString candidate = QDir(folder.toLocalFile()).filePath(named);
                    if (QFileInfo::exists(candidate))
                        found = candidate;
                }
                if (found.isEmpty())
                    break;
                const QString relative = relativeTo(found, QAVO::qavoDirectoryGraphics());
                // A graphic from the shared folder is stored relative to that folder; one found
                // elsewhere keeps the name the layer gives it.
                plan.placeFile(kGraphicsFolder, relative.isEmpty() ? named : relative, found, true);
                break;
            }
            default:
                break;
            }
        }
    }

    // Plans the template's file as it is on disk, together with the files its layers name. A
    // template without a URL has no file to copy and is skipped along with its layers.
    void placeTemplateFile(const QAVO_TemplatePtr& found)
    {
        if (!found || found->documentURL().isEmpty())
            return;
        collectTemplateFiles(found);
        const QString file = found->documentURL().toLocalFile();
        plan.placeFile(kTemplatesFolder, templateName(file), file, true);
    }
};

} // namespace

void QAVO_JobDocument::writeToURL(const QUrl& url, const std::function<void(bool ok, const Error& error)>& result)
{
    // The callback is optional, and it runs before writeToURL returns.
    const auto answer = [&](bool ok, const Error& error) {
        if (result)
            result(ok, error);
    };
    if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
        answer(false, Error(Error::kPOSIXDomain, EINVAL, QStringLiteral("A job bundle is written to a local folder.")));
        return;
    }
    const QString target = QDir::cleanPath(url.toLocalFile());
    BundlePlan plan(description(), photoRoots());
    // graphicsFolders makes a fresh search for each graphic; a single shared one would already be
    // used up after the first graphic that was not found.
    Collector collector{plan, [this](const QUrl& image) { return imageNameForWriting(image); },
                        [this] { return tryFolderGraphics(); }};
    const auto placePhoto = [&](const QString& photo) {
        plan.placeFile(kImagesFolder, imageNameForWriting(QUrl::fromLocalFile(photo)), photo);
    };

    // 1. The photo and the template of each package entry's "image1".
    const QVariantList entries = jobPackages();
    for (const QVariant& listed : entries) {
        const QVariantMap entry = listed.toMap();
        const QVariant image1 = entry.value(kReplacementsKey).toMap().value(QStringLiteral("image1"));
        // "image1" is either a map with the path under "filepath" or the path itself.
        const QString photo = image1.typeId() == QMetaType::QVariantMap ? pathOf(image1.toMap().value(QStringLiteral("filepath"))) : pathOf(image1);
        if (!photo.isEmpty() && isPhotoType(photo)) {
            const QString name = imageNameForWriting(QUrl::fromLocalFile(photo));
            plan.placeFile(kImagesFolder, name, photo);
            // The ticket is looked for beside the photo and stored beside it under the matching
            // name: for "/p/x.jpg" that is "/p/x.ticket". If there is none, the plan drops the
            // item.
            plan.placeFile(kImagesFolder, withExtension(name, QStringLiteral("ticket")), withExtension(photo, QStringLiteral("ticket")));
        }
        const QString named = entry.value(kTemplateKey).toMap().value(QStringLiteral("image1")).toString();
        if (!named.isEmpty() && !named.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
            // isFile() keeps a folder of the same name from being taken for the template, both
            // here and in the search below.
            QString found = QDir::isAbsolutePath(named) && QFileInfo(named).isFile() ? named : QString();
            const NextFolder next = tryFolderTemplates();
            for (QUrl folder = next(); found.isEmpty() && !folder.isEmpty(); folder = next()) {
                const QString candidate = QDir(folder.toLocalFile()).filePath(named);
                if (QFileInfo(candidate).isFile())
                    found = candidate;
            }
            if (!found.isEmpty()) {
                collector.collectTemplateFiles(QAVO_Template::instanceWithXMLObject(QUrl::fromLocalFile(found)));
                // Stored under the name the entry uses, not under the place where it was found, so
                // that the Templates folder of the bundle, first in tryFolderTemplates, can answer
                // the same name later.
                plan.placeFile(kTemplatesFolder, named, found, true);
            }
        }
    }

    // 2. The photos with their companions, each once, by file name. A job that was read back holds
    // them as path lists.
    QList<QUrl> photos;
    // Adds the URLs not yet in `photos`. The stored path list under `key` is read only when the
    // member list is empty.
    const auto gather = [&](const QList<QUrl>& members, const QString& key) {
        QList<QUrl> urls = members;
        if (urls.isEmpty()) {
            for (const QString& path : value(key).toStringList())
                urls.append(QUrl::fromLocalFile(path));
        }
        for (const QUrl& url : urls) {
            if (!photos.contains(url))
                photos.append(url);
        }
    };
    gather(images(), kAllImagesKey);
    gather(imagesMarked(), kMarkedImagesKey);
    // Sorting fixes which photo comes first when two end up with the same bundle name. Photos with
    // equal file names keep the order in which they were gathered.
    std::stable_sort(photos.begin(), photos.end(), [](const QUrl& a, const QUrl& b) { return a.fileName() < b.fileName(); });
    for (const QUrl& url : photos) {
        const QString photo = url.toLocalFile();
        const QString name = imageNameForWriting(url);
        placePhoto(photo);
        // Three companions are offered per photo. The ticket replaces the extension, while the
        // other two are appended to the full name: "x.nef" goes with "x.ticket", "x.nef.plist" and
        // "x.nef.jpg".
        plan.placeFile(kImagesFolder, withExtension(name, QStringLiteral("ticket")), withExtension(photo, QStringLiteral("ticket")));
        plan.placeFile(kImagesFolder, name + QStringLiteral(".plist"), photo + QStringLiteral(".plist"));
        plan.placeFile(kImagesFolder, name + QStringLiteral(".jpg"), photo + QStringLiteral(".jpg"));
    }

    // 3. The node templates of each entry's package; the packages join the job.
    for (const QVariant& listed : entries) {
        const QAVO_PackagePtr found = QAVO_PackageDocument::packageWithDictionary(listed.toMap());
        if (!found)
            continue;
        // Node templates exist only on this type; a package of another type skips them but is
        // still added to the job below.
        if (const auto package = std::dynamic_pointer_cast<QAVO_PackageDocument>(found)) {
            for (const auto& node : package->qavoNodes())
                collector.placeTemplateFile(node.second);
        }
        addPackages({found});
    }

    // 4. Without entries, the job's own packages with their node and output templates.
    if (entries.isEmpty()) {
        for (const QAVO_PackagePtr& held : packages()) {
            const auto package = std::dynamic_pointer_cast<QAVO_PackageDocument>(held);
            if (!package)
                continue;
            for (const auto& node : package->qavoNodes())
                collector.placeTemplateFile(node.second);
            for (const QAVO_OutputPtr& output : package->outputs()) {
                if (!output)
                    continue;
                const QAVO_Output::Templates slots = output->templates();
                for (const auto& slotTemplate : slots)
                    collector.placeTemplateFile(slotTemplate);
            }
        }
    }

    // 5. and 6. The templates of the photo replacements and the input template join the job's.
    const QVariantMap replacementValues = replacements();
    for (auto it = replacementValues.constBegin(); it != replacementValues.constEnd(); ++it) {
        // Only replacements whose key starts with "image" and whose value is a map can name a
        // template here; plain values are passed over.
        if (!it.key().startsWith(QStringLiteral("image")) || it.value().typeId() != QMetaType::QVariantMap)
            continue;
        const QVariant named = it.value().toMap().value(kTemplateKey);
        if (!named.isValid())
            continue;
        // The value may already hold a template document. If it does not and is a string, the
        // template is loaded from it.
        QAVO_TemplatePtr found = std::dynamic_pointer_cast<QAVO_Template>(QAVO_XML_object::documentInValue(named));
        if (!found && named.typeId() == QMetaType::QString)
            found = QAVO_Template::instanceWithXMLObject(named);
        if (found)
            addTemplates({found});
    }
    if (const QAVO_TemplatePtr input = inputTemplate())
        addTemplates({input});

    // 7. The job's templates, as held in memory.
    for (const QAVO_TemplatePtr& held : templates()) {
        if (!held || held->documentURL().isEmpty())
            continue;
        // Layers are followed here as well, so that graphics and nodes of templates that never
        // passed through an entry or package are included.
        collector.collectTemplateFiles(held);
        // Bytes instead of a source file: the bundle gets the template's present state even if its
        // file on disk differs. Where an earlier step already placed a file under this name, that
        // one stays.
        plan.place(kTemplatesFolder, templateName(held->documentURL().toLocalFile()), {{}, held->contentsAsXMLDataForJob()});
    }

    // 8. The job document last, so that its package elements include the packages found above.
    const QByteArray jobXML = asXMLDocument().toData(XmlNode::PrettyPrint);
    Error error;
    if (!writeBundle(plan, jobXML, target, &error)) {
        Logger::error(QStringLiteral("%1: writing job bundle %2 failed: %3").arg(description(), Logger::escaped(target), Logger::escaped(error.toLogString())));
        answer(false, error);
        return;
    }
    // Set only after the rename succeeded, so a failed write leaves the job pointing at its
    // previous container.
    setUrlJobContainer(QUrl::fromLocalFile(target));
    answer(true, {});
}
