// The package of a job's package entry: by PLU code with the photo's orientation, then by scanning
// the package folders.
#include "QAVO_PackageDocument.h"

#include "Logger.h"
#include "MRVKLN_Image.h"
#include "QAVO.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QMutex>
#include <QMutexLocker>

namespace {

const QString kPackageKey = QStringLiteral("package");
const QString kNameKey = QStringLiteral("name");
const QString kJobKey = QStringLiteral("job");
const QString kEntryKeysKey = QStringLiteral("key");
const QString kLookupImage1Key = QStringLiteral("image1");
// A package file starts with its root within this many bytes.
constexpr qint64 kRootPeekBytes = 1024;

// What a package file is known as, kept while the file is unchanged.
struct FileIdentity
{
    QDateTime modified;
    qint64 size = -1;
    QString identity;   // the PLU code, else the name; empty for no package
};

QMutex& indexMutex()
{
    static auto* mutex = new QMutex;   // never destroyed, like the index it guards
    return *mutex;
}

QHash<QString, FileIdentity>& fileIndex()
{
    static auto* index = new QHash<QString, FileIdentity>;   // never destroyed: lookups on workers may outlive exit()
    return *index;
}

QString lookupFolderPath(const QVariant& value)
{
    if (value.typeId() == QMetaType::QUrl)
        return value.toUrl().toLocalFile();
    return value.toString();
}

// The photo the entry names, when there is one.
std::shared_ptr<MRVKLN_Image> entryImage(const QVariantMap& entry)
{
    const QVariant image1 = entry.value(kEntryKeysKey).toMap().value(kLookupImage1Key);
    if (!image1.isValid())
        return nullptr;
    const QVariant source = image1.typeId() == QMetaType::QVariantMap ? image1.toMap().value(QStringLiteral("filepath")) : image1;
    if (!source.isValid() || source.toString().isEmpty())
        return nullptr;
    if (auto image = MRVKLN_Image::imageWithObject(source))
        return image;
    // A bare file name lies in the job bundle's "Images" folder; nothing else is looked for there.
    const QString name = source.toString();
    const QString job = lookupFolderPath(entry.value(kJobKey));
    if (job.isEmpty() || name.contains(u'/') || name == QLatin1String("..") || name == QLatin1String("."))
        return nullptr;
    return MRVKLN_Image::imageWithObject(QDir(job).filePath(QStringLiteral("Images/") + name));
}

// The package file's PLU code (else name), read from its root or, for older files, its content;
// remembered until the file changes. Files that are no package documents give none.
QString identityOfFile(const QFileInfo& file)
{
    const QString path = file.absoluteFilePath();
    {
        QMutexLocker locker(&indexMutex());
        const auto known = fileIndex().constFind(path);
        if (known != fileIndex().constEnd() && known->modified == file.lastModified() && known->size == file.size())
            return known->identity;
    }
    QString identity;
    QFile peek(path);
    if (file.size() <= QAVO_XML_object::kMaxDocumentBytes && peek.open(QIODevice::ReadOnly)
        && peek.read(kRootPeekBytes).contains("<data")) {
        peek.close();
        if (const auto package = QAVO_PackageDocument::withObject(QUrl::fromLocalFile(path))) {
            package->parseXMLWithReply([&](const QVariantMap&, const Error& error, bool& stop) {
                if (!error.isNull()) {
                    stop = true;
                    return;
                }
                identity = package->pluCode().isEmpty() ? package->name() : package->pluCode();
                if (!identity.isEmpty())
                    stop = true;   // known from the root: the content need not be read
            });
        }
    }
    QMutexLocker locker(&indexMutex());
    fileIndex().insert(path, {file.lastModified(), file.size(), identity});
    return identity;
}

enum class ScanResult { Nothing, Found, Fallback };

// Scans one folder and its sub-folders (links are followed only to files inside the folder).
ScanResult scanFolder(const QString& folder, const QString& searchKey, const QString& key, const QUrl& jobContainer,
                      QAVO_PackagePtr& result)
{
    const QFileInfo folderInfo(folder);
    if (folder.isEmpty() || !folderInfo.isDir())
        return ScanResult::Nothing;
    const QString root = folderInfo.canonicalFilePath() + u'/';
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    const int rootDepth = QDir::cleanPath(folderInfo.absoluteFilePath()).count(u'/');
    static const QMimeDatabase mimeTypes;
    int files = 0;
    ScanResult scanned = ScanResult::Nothing;
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        if (file.isDir() || !file.isFile())
            continue;
        if (QDir::cleanPath(file.absoluteFilePath()).count(u'/') - rootDepth > QAVO_PackageDocument::kMaxScanDepth)
            continue;
        if (!file.canonicalFilePath().startsWith(root))
            continue;   // a link out of the folder
        if (++files > QAVO_PackageDocument::kMaxScanFiles) {
            Logger::error(QStringLiteral("Failed enumeration at %1 with error:more than %2 files").arg(Logger::escaped(folder)).arg(QAVO_PackageDocument::kMaxScanFiles));
            break;
        }
        const QUrl url = QUrl::fromLocalFile(file.absoluteFilePath());
        Logger::debug(QStringLiteral("Scanning package file %1 with type %2").arg(Logger::escaped(url.toString()), Logger::escaped(mimeTypes.mimeTypeForFile(file).name())));
        const QString identity = identityOfFile(file);
        if (identity.isEmpty())
            continue;
        const bool found = identity.compare(searchKey, Qt::CaseInsensitive) == 0;
        const bool fallback = !found && identity.compare(key, Qt::CaseInsensitive) == 0;
        if (!found && !fallback) {
            Logger::debug(QStringLiteral("Skipping package named %1 at %2").arg(Logger::escaped(identity), Logger::escaped(url.toString())));
            continue;
        }
        const auto package = QAVO_PackageDocument::withObject(url);
        if (!package)
            continue;
        package->setObject(jobContainer.isEmpty() ? QVariant() : QVariant(jobContainer), QAVO_Package::kUrlJobContainerKey);
        package->parseXML({});
        result = package;
        if (found) {
            Logger::debug(QStringLiteral("Found package named %1 at %2").arg(Logger::escaped(identity), Logger::escaped(url.toString())));
            return ScanResult::Found;
        }
        Logger::debug(QStringLiteral("Found fallback package named %1 at %2").arg(Logger::escaped(identity), Logger::escaped(url.toString())));
        scanned = ScanResult::Fallback;
    }
    return scanned;
}

} // namespace

QAVO_PackageDocument::Lookup QAVO_PackageDocument::stationLookup()
{
    return {[](const QString& pluCode) { return QAVO::packageForPLU(pluCode); }, QAVO::qavoDirectoryPackages()};
}

QAVO_PackagePtr QAVO_PackageDocument::packageWithDictionary(const QVariantMap& entry)
{
    return packageWithDictionary(entry, stationLookup());
}

namespace {

// The package a job's entry carries itself (an inline package of the job document), held as the
// package or as a document value.
QAVO_PackagePtr ownPackage(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QAVO_PackagePtr>())
        return value.value<QAVO_PackagePtr>();
    if (value.metaType() == QMetaType::fromType<QAVO_PackageDocumentPtr>())
        return value.value<QAVO_PackageDocumentPtr>();
    return std::dynamic_pointer_cast<QAVO_Package>(QAVO_XML_object::documentInValue(value));
}

} // namespace

QAVO_PackagePtr QAVO_PackageDocument::packageWithDictionary(const QVariantMap& entry, const Lookup& lookup)
{
    if (const auto own = ownPackage(entry.value(kPackageKey)))
        return own;
    const QString plu = entry.value(kPluCodeKey).toString();
    const QString key = plu.isEmpty() ? entry.value(kNameKey).toString() : plu;
    if (key.isEmpty())
        return nullptr;
    QString searchKey = key;
    if (const auto image = entryImage(entry)) {
        const QSizeF oriented = image->orientedSize();
        searchKey += oriented.width() < oriented.height() ? QStringLiteral("PRT") : QStringLiteral("LS");
    }
    QAVO_PackagePtr found;
    if (lookup.catalogue) {
        found = lookup.catalogue(searchKey);
        if (!found && !plu.isEmpty())
            found = lookup.catalogue(plu);
    }
    if (found) {
        // The catalogue's package is shared by every job; the entry gets a copy of its own.
        const auto copied = std::dynamic_pointer_cast<QAVO_Package>(found->copy());
        return copied ? copied : found;
    }
    const QString job = lookupFolderPath(entry.value(kJobKey));
    const QUrl jobContainer = job.isEmpty() ? QUrl() : QUrl::fromLocalFile(job);
    QAVO_PackagePtr scanned;
    if (!job.isEmpty() && scanFolder(QDir(job).filePath(QStringLiteral("Packages")), searchKey, key, jobContainer, scanned) != ScanResult::Nothing)
        return scanned;
    if (scanFolder(lookup.packagesFolder.toLocalFile(), searchKey, key, jobContainer, scanned) != ScanResult::Nothing)
        return scanned;
    return nullptr;
}
