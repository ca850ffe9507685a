// Which photo an output stands for, and the names and folders of the files its deliveries write.
#include "QAVO_OutputDocument.h"

#include "Logger.h"
#include "MRVKLN_NSDateAdditions.h"
#include "MRVKLN_PropertyListText.h"
#include "OutputPaths_p.h"
#include "QAVO.h"
#include "QAVO_Destination.h"
#include "QAVO_PrintCenterPath.h"
#include "QAVO_Job.h"
#include "QAVO_Output_node.h"
#include "QAVO_Package.h"
#include "QAVO_Template.h"
#include "TextValue_p.h"

#include "Defaults.h"
#include "PathConfinement.h"
#include "Plist.h"

#include <QDir>
#include <QFileInfo>

// Domain shared by the errors of both halves of this class. The path builders below report failure
// as an empty string and put an error of this domain in the optional parameter, so callers have to
// test for the empty string before using a path.
const QString QAVO_OutputDocument::kErrorDomain = QStringLiteral("QAVO_ERROR_Domain");

namespace {

// The same key finds the photo in the output's replacements and in the job's values, and the
// chroma-key template in the job's templates.
const QString kImage1Key = QStringLiteral("image1");
// Placeholder a destination can give as its file name to ask for the photo's own name; compared
// without regard to case.
const QString kOriginalImageName = QStringLiteral("originalimagename");
const QString kFallbackOutputPathKey = QStringLiteral("qavoFolderFallbackOutputPath");
const QString kUploadInfoKey = QStringLiteral("uploadInfo");
const QString kUploadInfoVersionKey = QStringLiteral("Version");
const QString kUploadInfoVersion = QStringLiteral("QAVO-XML v1.0");
const QString kPreviewPlistSuffix = QStringLiteral("_preview.plist");

// Customer records are small; a folder of photos holds only a few of them.
constexpr qint64 kMaxPreviewPlistBytes = 16 * 1024 * 1024;
// Together with the size limit above and the entry limit below, this bounds the work of
// keepImageFromPreviewPlistForImage in a folder full of large or endless lists.
constexpr int kMaxPreviewPlists = 256;
constexpr int kMaxImageListEntries = 100000;

// Values may hold a URL or a plain string. A URL that is not a local file, a missing value and a
// value of another type all give an empty path, which callers take as "no photo here".
QString pathOf(const QVariant& value)
{
    if (value.typeId() == QMetaType::QUrl)
        return value.toUrl().isLocalFile() ? value.toUrl().toLocalFile() : QString();
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Drops only the last extension, so "a.b.jpg" becomes "a.b".
QString baseName(const QString& fileName)
{
    return QFileInfo(fileName).completeBaseName();
}

// The file's name without its extension, as the names of templates are shown in file names.
QString templateFileBaseName(const std::shared_ptr<QAVO_Template>& templ)
{
    if (!templ)
        return {};
    // A template without a local document URL has no name to show and gives an empty string, as a
    // null template does.
    const QUrl url = templ->documentURL();
    return url.isLocalFile() ? baseName(url.fileName()) : QString();
}

} // namespace

namespace OutputPaths {

// Accepts a part that stays a single step of a path: no slash, no null character, and not "." or
// ".." as a whole. "a..b" passes, and so does an empty part, so callers for whom empty matters
// must test that themselves.
bool isPlainNamePart(const QString& part)
{
    return !part.contains(u'/') && !part.contains(QChar(u'\0')) && part != QLatin1String(".")
        && part != QLatin1String("..");
}

// Guards text from photos, jobs and templates before it is joined into a path. The null character
// is shown as "?" in the message, so the rest of the text stays readable. The error pointer may be
// null; the refusal is logged in either case.
bool checkNamePart(const QString& part, const QString& what, Error* error)
{
    if (isPlainNamePart(part))
        return true;
    const Error refused(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kUnsafeNamePartError,
                        QStringLiteral("The %1 \"%2\" cannot be part of a file name").arg(what, QString(part).replace(QChar(u'\0'), u'?')));
    Logger::error(QStringLiteral("QAVO_Output: %1").arg(Logger::escaped(refused.localizedDescription())));
    if (error)
        *error = refused;
    return false;
}

// The user's chosen folder if the preference holds a local one, otherwise
// "PrintToFileOutputs/Unknown" on the desktop. It also serves as an allowed root below, so a
// destination may name this folder itself.
QString fallbackOutputFolder()
{
    const QUrl url = Defaults::standard().urlForKey(kFallbackOutputPathKey);
    if (url.isLocalFile() && !url.toLocalFile().isEmpty())
        return url.toLocalFile();
    return QDir(QAVO_FolderSet::desktopURL().toLocalFile()).filePath(QStringLiteral("PrintToFileOutputs/Unknown"));
}

// Decides whether a folder written in a destination may receive files. It must lie below one of
// the gathered roots and outside the excluded folders. The roots are collected afresh on each
// call, so changes to the print-to-file sets or print centers take effect at once.
bool isAllowedDestinationFolder(const QString& folder, Error* error)
{
    // Whole steps are compared, so "/out/../etc" is refused while "/out/a..b" is not. Any parent
    // step is refused, even one that would lead back into an allowed folder.
    const bool hasParentStep = QDir::fromNativeSeparators(folder).split(u'/').contains(QStringLiteral(".."));
    PathConfinement::Roots roots;
    // The data folder as a whole is allowed, which is why its configuration folders have to be
    // taken out again below. A new configuration folder inside it would be writable until it is
    // added to that list.
    roots.allowed << fallbackOutputFolder() << QAVO::qavoDirectory().toLocalFile();
    for (const QAVO_PrintToFileSet& set : QAVO_PrintToFileSet::folderSets())
        roots.allowed << set.URL().toLocalFile();
    for (const QAVO_PrintCenterPath& centre : {QAVO_PrintCenterPath::qavoPrintCenter1(), QAVO_PrintCenterPath::qavoPrintCenter2()})
        if (!centre.isNull())
            roots.allowed << centre.URL().toLocalFile();
    // Never the data folder's own configuration: a file there would be read back as a package,
    // an output, a template or a job.
    roots.excluded << QAVO::qavoDirectoryPackages().toLocalFile() << QAVO::qavoDirectoryOutputs().toLocalFile()
                   << QAVO::qavoDirectoryTemplates().toLocalFile() << QAVO::qavoDirectoryNodes().toLocalFile()
                   << QAVO::qavoDirectoryGraphics().toLocalFile() << QAVO::qavoDirectoryMisc().toLocalFile()
                   << QAVO::qavoDirectoryJobs().toLocalFile() << QAVO::qavoDirectoryDatabase().toLocalFile();
    if (!hasParentStep && !PathConfinement::confine(folder, roots, QStringLiteral("filepath")).isEmpty())
        return true;
    const Error refused(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kRefusedFolderError,
                        QStringLiteral("The destination folder %1 lies outside the print-to-file folders, the print-center "
                                       "folders and the fallback output folder, or in the data folder's own folders")
                            .arg(folder));
    Logger::error(QStringLiteral("QAVO_Output: %1").arg(Logger::escaped(refused.localizedDescription())));
    if (error)
        *error = refused;
    return false;
}

} // namespace OutputPaths

// Local time down to the millisecond, with dashes and dots in place of colons. The file names
// built here rely on it to differ from one delivery to the next.
QString QAVO_OutputDocument::outputTimeStamp()
{
    return MRVKLN_NSDateAdditions::stringWithUTSFormat(QDateTime::currentDateTime(),
                                                       QStringLiteral("yyyy-MM-dd_HH-mm-ss.SSS"));
}

// Finds the photo in a fixed order: the path set for all images, then this output's own
// replacement, then the job's value for the package's PLU code. The first non-empty one wins.
// Nothing here checks that the file exists.
QString QAVO_OutputDocument::originalFilePath() const
{
    const QString all = allImagesPath();
    if (!all.isEmpty())
        return all;
    const QString replaced = pathOf(replacements().value(kImage1Key));
    if (!replaced.isEmpty())
        return replaced;
    const std::shared_ptr<QAVO_Package> owner = package();
    const QAVO_JobPtr job = owner ? owner->job() : nullptr;
    // Reading the PLU code from the owner needs no further test, because a job can only be there
    // if the owner is.
    return job ? pathOf(job->valueForKey(kImage1Key, owner->pluCode())) : QString();
}

// Turns the path into a URL, trying the path as it stands before the job's bundle. If neither
// place holds the photo, the plain URL is still returned, so a non-empty result does not prove
// that the file exists.
QUrl QAVO_OutputDocument::urlOriginalImage() const
{
    const QString path = originalFilePath();
    if (path.isEmpty())
        return {};
    const QUrl url = QUrl::fromLocalFile(path);
    if (QFileInfo(path).isFile())
        return url;
    const std::shared_ptr<QAVO_Package> owner = package();
    const QUrl container = owner ? owner->urlJobContainer() : QUrl();
    if (!container.isLocalFile())
        return url;
    // A bundle's photos lie in its "Images" folder; a path that would climb or link out of it is
    // not looked for there.
    const QString inside = QDir::isAbsolutePath(path)
        ? QString()
        : PathConfinement::confineBelow(QDir::cleanPath(container.toLocalFile() + QStringLiteral("/Images")), path,
                                        QStringLiteral("image1"));
    return inside.isEmpty() ? url : QUrl::fromLocalFile(inside);
}

QString QAVO_OutputDocument::outputFilenameForDestination(const QAVO_Destination& destination, Error* error) const
{
    const QString filename = destination.filename();
    // A null name and the placeholder both ask for the photo's name. An empty but non-null name
    // counts as a different name and gives "image".
    const bool original = filename.isNull() || filename.compare(kOriginalImageName, Qt::CaseInsensitive) == 0;
    const QString base = original ? QFileInfo(originalFilePath()).fileName() : QStringLiteral("image");
    if (!OutputPaths::checkNamePart(base, QStringLiteral("photo name"), error))
        return {};
    // For a photo "1001_3.jpg" the result is "1001_3_" followed by the time stamp. The extension
    // is left off because outputPathForDestination adds its own.
    return baseName(base) + u'_' + outputTimeStamp();
}

QString QAVO_OutputDocument::outputPathForDestination(const QAVO_Destination& destination, Error* error) const
{
    QString path = destination.filepath();
    // Remembered because the folder check further down applies only to a path the destination
    // gave; the fallback folder is our own choice.
    const bool fromDestination = !path.isEmpty();
    if (!fromDestination) {
        Logger::error(QStringLiteral("ERROR:a filepath destination is specifed, but no output filepath provided\n%1")
                          .arg(Logger::escaped(description())));
        path = OutputPaths::fallbackOutputFolder();
    }
    const QFileInfo info(path);
    // The extension in the destination's path is kept for the output, and "jpg" is used when it
    // has none.
    const QString extension = info.suffix().isEmpty() ? QStringLiteral("jpg") : info.suffix();
    const QString filename = outputFilenameForDestination(destination, error);
    if (filename.isEmpty())
        return {};
    QString folder;
    // A path with an extension is read as a file, so its parent is the folder: "/out/web.png"
    // gives "/out/", the photo's name, the time stamp and ".png". A path without one is the folder
    // itself, unless an existing file has that name; then the file's parent is used.
    if (!info.suffix().isEmpty())
        folder = info.path();
    else
        folder = info.exists() && !info.isDir() ? info.path() : path;
    if (fromDestination && !OutputPaths::isAllowedDestinationFolder(folder, error))
        return {};
    return QDir(folder).filePath(filename + u'.' + extension);
}

QString QAVO_OutputDocument::outputPathForPTFS(const std::optional<QAVO_PrintToFileSet>& set, Error* error) const
{
    // No set gives an empty path without filling in an error; the delivery methods call this only
    // when they have a set.
    if (!set || set->isNull())
        return {};
    QString name = QFileInfo(originalFilePath()).fileName();
    if (!OutputPaths::checkNamePart(name, QStringLiteral("photo name"), error))
        return {};
    if (set->webUploadPrependsGroupcode()) {
        const std::shared_ptr<QAVO_Package> owner = package();
        const QAVO_JobPtr job = owner ? owner->job() : nullptr;
        const QString groupCode = job ? job->groupCode() : QString();
        // The name is left alone when there is no group code or when it already begins with it.
        // With the code "G7", "12.jpg" becomes "G7_12.jpg", while "G7_12.jpg" stays as it is and
        // does not get the code twice.
        if (groupCode.isEmpty() || name.startsWith(groupCode)) {
            Logger::error(QStringLiteral("ERROR: request to prepend groupcode without a valid groupcode"));
        } else {
            // The group code comes from the job and goes at the front of the name, so a slash in
            // it would turn the name into a path.
            if (!OutputPaths::checkNamePart(groupCode, QStringLiteral("group code"), error))
                return {};
            name = groupCode + u'_' + name;
        }
    }
    const QString path = QDir(set->URL().toLocalFile()).filePath(name);
    const QFileInfo info(path);
    QString base = QDir(info.path()).filePath(info.completeBaseName());
    // The photo's extension is set aside here and put back after the suffix, so "IMG_1.jpg" with
    // the suffix "Gold" becomes "IMG_1_Gold.jpg".
    const QString extension = info.suffix();

    QString suffix;
    bool hasSuffix = true;
    const QString format = set->nameFormat();
    // The set's name format is compared exactly, including case and spaces.
    if (format == QLatin1String("Image + Date_Time")) {
        suffix = outputTimeStamp();
    } else if (format == QLatin1String("Image + Template")) {
        const Nodes nodes = outputNodes();
        // Only the first output node counts: its name is the key to the template whose file name
        // becomes the suffix.
        suffix = nodes.isEmpty() ? QString() : templateFileBaseName(templates().value(nodes.first()->name()));
    } else if (format == QLatin1String("Image + CK Template")) {
        const std::shared_ptr<QAVO_Package> owner = package();
        const QAVO_JobPtr job = owner ? owner->job() : nullptr;
        if (job) {
            // The job's input template comes first; the template filed for the photo is tried only
            // when the first gives no name.
            suffix = templateFileBaseName(job->inputTemplate());
            if (suffix.isEmpty())
                suffix = baseName(QFileInfo(pathOf(job->templateForKey(kImage1Key, QString()))).fileName());
        }
        // No chroma-key template found: the name says so rather than ending in a bare "_".
        if (suffix.isEmpty())
            suffix = QStringLiteral("none");
    } else {
        // Any other format adds no suffix, so repeated deliveries of a photo aim at the same path
        // and the set's overwrite choice decides what happens.
        hasSuffix = false;
    }
    if (hasSuffix) {
        if (!suffix.isEmpty() && !OutputPaths::checkNamePart(suffix, QStringLiteral("template name"), error))
            return {};
        base += u'_' + suffix;
    }
    return extension.isEmpty() ? base : base + u'.' + extension;
}

// Puts up to three sub-folders between the target folder and the file, always in the order
// grandparent, parent, customer. For the photo "/jobs/A/B/1001_3.jpg" and the path "/out/x.jpg"
// all three give "/out/A/B/1001/x.jpg". Only text is joined; no folder is created, and links are
// left to the check the delivery methods make afterwards.
QString QAVO_OutputDocument::addSubfoldersToOutputPath(const QString& path, const QAVO_Destination& destination,
                                                       Error* error) const
{
    const bool grandParent = destination.subfolderGrandParent();
    const bool parent = destination.subfolderParent();
    const bool customer = destination.subfolderCustomer();
    if (!grandParent && !parent && !customer)
        return path;
    const QFileInfo original(originalFilePath());
    const QFileInfo folder(original.path());
    QStringList parts;
    auto add = [&](const QString& part, const QString& what) {
        // A part that does not exist, such as the grandparent of a photo close to the root, is
        // left out and does not fail the delivery. A part that is there but unfit for a name does
        // fail it.
        if (part.isEmpty())
            return true;
        if (!OutputPaths::checkNamePart(part, what, error))
            return false;
        parts.append(part);
        return true;
    };
    if (grandParent && !add(QFileInfo(folder.path()).fileName(), QStringLiteral("folder name")))
        return {};
    if (parent && !add(folder.fileName(), QStringLiteral("folder name")))
        return {};
    // The customer is the text before the first underscore of the photo's file name, "1001" for
    // "1001_3.jpg".
    if (customer && !add(original.fileName().section(u'_', 0, 0), QStringLiteral("customer name")))
        return {};
    if (parts.isEmpty())
        return path;
    const QFileInfo target(path);
    return QDir(target.path()).filePath(parts.join(u'/') + u'/' + target.fileName());
}

QString QAVO_OutputDocument::exifCommentForDictionary(const QVariantMap& dictionary)
{
    // With neither an upload folder nor a keep flag there is nothing to tell a later reader, so
    // the file gets no comment at all.
    if (!dictionary.contains(QStringLiteral("f")) && !dictionary.contains(QStringLiteral("keepImage")))
        return {};
    QVariantMap info;
    // Only these keys are passed on. A new entry in a caller's dictionary will not reach the file
    // until it is listed here too.
    for (const char* key : {"OriginalPath", "f", "keepImage", "groupcode", "groupCodeMembers"}) {
        const QString name = QString::fromLatin1(key);
        if (dictionary.contains(name))
            info.insert(name, dictionary.value(name));
    }
    info.insert(kUploadInfoVersionKey, kUploadInfoVersion);
    // The entries are nested under one key with a version beside them, then written as XML
    // property-list text that fits into the image's comment.
    return QString::fromUtf8(MRVKLN_PropertyListText::asXMLPropertyList(QVariantMap{{kUploadInfoKey, info}}));
}

// Looks through the "_preview.plist" files beside the photo for an entry with its name, and
// returns the opposite of that entry's trash flag. The files are taken in name order and the first
// match decides, even if a later file says something else.
bool QAVO_OutputDocument::keepImageFromPreviewPlistForImage(const QUrl& photo)
{
    const QString name = photo.fileName();
    const QDir folder = QFileInfo(photo.toLocalFile()).dir();
    const QFileInfoList records = folder.entryInfoList({QLatin1Char('*') + kPreviewPlistSuffix}, QDir::Files, QDir::Name);
    int read = 0;
    for (const QFileInfo& record : records) {
        // The count goes up before the test, so 256 records are looked at and the 257th ends the
        // search. Records skipped for their size count as well.
        if (++read > kMaxPreviewPlists) {
            Logger::error(QStringLiteral("%1: more than %2 customer records; the rest are not read").arg(Logger::escaped(folder.path())).arg(kMaxPreviewPlists));
            break;
        }
        if (record.size() > kMaxPreviewPlistBytes)
            continue;
        const QVariantMap dictionary = Plist::readFile(record.filePath()).toMap();
        const QVariantList list = dictionary.value(QStringLiteral("imagelist")).toList();
        int walked = 0;
        for (const QVariant& entry : list) {
            // Ends only this list; the search goes on with the next record.
            if (++walked > kMaxImageListEntries)
                break;
            if (entry.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap image = entry.toMap();
            // Only the file names are compared, so an entry still matches after the folder has
            // been moved or when its path was written on another machine.
            if (QFileInfo(image.value(QStringLiteral("mPath")).toString()).fileName() == name)
                return !TextValue::boolOf(image.value(QStringLiteral("fTrashMe")));
        }
    }
    Logger::error(QStringLiteral("%1: %2 not found in any _preview.plist; keepImage defaults to YES")
                      .arg(QLatin1String("-[QAVO_Output keepImageFromPreviewPlistForImage:]"), Logger::escaped(name)));
    // A photo that no list mentions is kept, so a missing or unreadable record never marks a photo
    // as trash.
    return true;
}
