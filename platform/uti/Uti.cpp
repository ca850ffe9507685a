/*
 * Answers questions about type identifiers from one constant table of rows. On first use the rows
 * are indexed by identifier, extension and MIME type, and each query is then a hash lookup that
 * ends at a row or at null. Conformance starts at a row and climbs through the parent names it
 * lists, looking each one up again. Typing a file combines its stat mode with the row of its
 * suffix, and uses conformance to decide whether that suffix may apply.
 */
#include "Uti.h"

#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

#include <array>

namespace {

// One row of the table. Slots a row leaves out are null pointers, so readers must test each slot
// before making a string of it.
struct TypeEntry
{
    const char* identifier;
    // Parents are given by name and resolved at query time, so a row may come before its parent,
    // as public.plain-text does before public.text. A parent needs a row of its own, or the climb
    // stops there.
    std::array<const char*, 3> conformsTo;
    // Write extensions and MIME types in lower case: queries are lowered before the lookup, but
    // these strings are indexed exactly as they stand.
    std::array<const char*, 4> extensions;   // the first is the preferred one
    std::array<const char*, 2> mimeTypes;    // the first is the preferred one
};

// Conformance follows the platform the system was designed on; the first entry naming an extension
// or MIME type is the type preferred for it.
constexpr TypeEntry kTypes[] = {
    {"public.item", {}, {}, {}},
    {"public.content", {}, {}, {}},
    {"public.data", {"public.item"}, {}, {"application/octet-stream"}},
    {"public.directory", {"public.item"}, {}, {}},
    {"public.folder", {"public.directory"}, {}, {}},
    {"public.volume", {"public.folder"}, {}, {}},
    {"com.apple.package", {"public.directory"}, {}, {}},
    {"public.executable", {"public.item"}, {}, {}},
    {"public.unix-executable", {"public.data", "public.executable"}, {}, {}},
    {"public.composite-content", {"public.content"}, {}, {}},

    {"public.plain-text", {"public.text"}, {"txt", "text"}, {"text/plain"}},
    {"public.text", {"public.data", "public.content"}, {}, {"text/plain"}},
    {"public.xml", {"public.text"}, {"xml"}, {"application/xml", "text/xml"}},
    {"public.json", {"public.text"}, {"json"}, {"application/json"}},
    {"public.html", {"public.text"}, {"html", "htm"}, {"text/html"}},
    {"public.rtf", {"public.text"}, {"rtf"}, {"text/rtf", "application/rtf"}},
    {"public.source-code", {"public.plain-text"}, {}, {}},
    {"public.script", {"public.source-code"}, {}, {}},
    {"public.shell-script", {"public.script"}, {"sh", "command"}, {"application/x-sh"}},
    {"com.apple.property-list", {"public.data"}, {"plist"}, {}},

    {"public.image", {"public.data", "public.content"}, {}, {}},
    {"public.jpeg", {"public.image"}, {"jpeg", "jpg", "jpe"}, {"image/jpeg"}},
    {"public.png", {"public.image"}, {"png"}, {"image/png"}},
    {"public.tiff", {"public.image"}, {"tiff", "tif"}, {"image/tiff"}},
    {"com.compuserve.gif", {"public.image"}, {"gif"}, {"image/gif"}},
    {"com.microsoft.bmp", {"public.image"}, {"bmp"}, {"image/bmp"}},
    {"public.jpeg-2000", {"public.image"}, {"jp2"}, {"image/jp2"}},
    {"public.heif-standard", {"public.image"}, {}, {}},
    {"public.heif", {"public.heif-standard"}, {"heif"}, {"image/heif"}},
    {"public.heic", {"public.heif-standard"}, {"heic"}, {"image/heic"}},
    {"public.svg-image", {"public.image"}, {"svg"}, {"image/svg+xml"}},
    {"com.adobe.photoshop-image", {"public.image"}, {"psd"}, {"image/vnd.adobe.photoshop"}},
    {"public.camera-raw-image", {"public.image"}, {}, {}},
    {"com.adobe.raw-image", {"public.camera-raw-image"}, {"dng"}, {"image/x-adobe-dng"}},
    {"com.canon.cr2-raw-image", {"public.camera-raw-image"}, {"cr2"}, {"image/x-canon-cr2"}},
    {"com.canon.cr3-raw-image", {"public.camera-raw-image"}, {"cr3"}, {"image/x-canon-cr3"}},
    {"com.canon.crw-raw-image", {"public.camera-raw-image"}, {"crw"}, {"image/x-canon-crw"}},
    {"com.nikon.raw-image", {"public.camera-raw-image"}, {"nef"}, {"image/x-nikon-nef"}},
    {"com.nikon.nrw-raw-image", {"public.camera-raw-image"}, {"nrw"}, {"image/x-nikon-nrw"}},
    {"com.sony.arw-raw-image", {"public.camera-raw-image"}, {"arw"}, {"image/x-sony-arw"}},
    {"com.fuji.raw-image", {"public.camera-raw-image"}, {"raf"}, {"image/x-fuji-raf"}},
    {"com.olympus.or-raw-image", {"public.camera-raw-image"}, {"orf"}, {"image/x-olympus-orf"}},
    {"com.panasonic.rw2-raw-image", {"public.camera-raw-image"}, {"rw2"}, {"image/x-panasonic-rw2"}},
    {"com.pentax.raw-image", {"public.camera-raw-image"}, {"pef"}, {"image/x-pentax-pef"}},
    {"com.adobe.pdf", {"public.data", "public.composite-content"}, {"pdf"}, {"application/pdf"}},
    {"com.apple.colorsync-profile", {"public.data"}, {"icc", "icm"}, {"application/vnd.iccprofile"}},

    {"public.audiovisual-content", {"public.data", "public.content"}, {}, {}},
    {"public.movie", {"public.audiovisual-content"}, {}, {}},
    {"public.mpeg-4", {"public.movie"}, {"mp4", "mpeg4"}, {"video/mp4"}},
    {"com.apple.quicktime-movie", {"public.movie"}, {"mov", "qt"}, {"video/quicktime"}},
    {"com.apple.m4v-video", {"public.movie"}, {"m4v"}, {"video/x-m4v"}},
    {"public.avi", {"public.movie"}, {"avi"}, {"video/avi", "video/x-msvideo"}},

    {"com.vantorel.qavo.job", {"com.apple.package"}, {"qavojob"}, {}},
    {"com.vantorel.qavo.template", {"public.data"}, {}, {}},
    // Only named as the icon of a network folder; no file has it.
    {"com.apple.led-cinema-display-27", {"public.item"}, {}, {}},
};

// The indexes hold pointers into kTypes, which has static storage, so they stay valid for the
// whole run and own nothing.
struct Registry
{
    QHash<QString, const TypeEntry*> byIdentifier;
    QHash<QString, const TypeEntry*> byExtension;
    QHash<QString, const TypeEntry*> byMimeType;

    Registry()
    {
        for (const TypeEntry& entry : kTypes) {
            // A later insert replaces an earlier one, so identifiers must be unique in the table;
            // a repeated one would hide its first row here.
            byIdentifier.insert(QString::fromLatin1(entry.identifier).toLower(), &entry);
            for (const char* extension : entry.extensions) {
                // Skips empty slots and keeps the first claim on an extension, which makes row
                // order significant.
                if (extension && !byExtension.contains(QLatin1String(extension)))
                    byExtension.insert(QString::fromLatin1(extension), &entry);
            }
            for (const char* mime : entry.mimeTypes) {
                // The first claim wins here too: "text/plain" is listed by public.plain-text and
                // public.text, and resolves to public.plain-text because that row comes first.
                // Swapping the two rows would change the answer.
                if (mime && !byMimeType.contains(QLatin1String(mime)))
                    byMimeType.insert(QString::fromLatin1(mime), &entry);
            }
        }
    }

    // Gives null for an unknown type, so callers have to check the result.
    const TypeEntry* find(const QString& type) const { return byIdentifier.value(type.toLower()); }
};

const Registry& registry()
{
    // Built on the first call, which C++ makes safe between threads, and only read afterwards. The
    // constructor must not call registry() itself, since that would re-enter this initialisation.
    static const Registry instance;
    return instance;
}

// Searches depth first through all parents. For com.adobe.pdf against public.content, the branch
// public.data, public.item fails first, then public.composite-content leads to public.content and
// the answer is true.
bool entryConformsTo(const TypeEntry* entry, const QString& parent, int depth = 0)
{
    // The null test ends a branch whose name has no row. The depth limit stops the recursion
    // should rows ever name each other in a circle; public.shell-script reaches public.item at
    // depth 6, well below it.
    if (!entry || depth > 16)
        return false;
    if (QString::compare(QLatin1String(entry->identifier), parent, Qt::CaseInsensitive) == 0)
        return true;
    for (const char* next : entry->conformsTo) {
        if (next && entryConformsTo(registry().find(QLatin1String(next)), parent, depth + 1))
            return true;
    }
    return false;
}

// Compares a directory with its own parent. The caller passes the directory's status, so only the
// parent needs a stat here.
bool isMountPoint(const QString& path, const struct stat& item)
{
    struct stat parent {};
    // Appending ".." lets the kernel find the parent, so for a symbolic link it is the parent of
    // the target, matching a status taken with stat, which follows links too.
    const QByteArray parentPath = QFile::encodeName(path + QStringLiteral("/.."));
    if (::stat(parentPath.constData(), &parent) != 0)
        return false;
    // A different device means another file system is mounted here. On the same device, an equal
    // inode means the directory is its own parent, which is the case for "/".
    return parent.st_dev != item.st_dev || parent.st_ino == item.st_ino;
}

} // namespace

// These strings must match the identifiers in kTypes. One without a row would conform to nothing
// but itself and have no extension or MIME type.
const QString Uti::kItem = QStringLiteral("public.item");
const QString Uti::kContent = QStringLiteral("public.content");
const QString Uti::kData = QStringLiteral("public.data");
const QString Uti::kDirectory = QStringLiteral("public.directory");
const QString Uti::kFolder = QStringLiteral("public.folder");
const QString Uti::kVolume = QStringLiteral("public.volume");
const QString Uti::kPackage = QStringLiteral("com.apple.package");
const QString Uti::kExecutable = QStringLiteral("public.executable");
const QString Uti::kUnixExecutable = QStringLiteral("public.unix-executable");
const QString Uti::kText = QStringLiteral("public.text");
const QString Uti::kPlainText = QStringLiteral("public.plain-text");
const QString Uti::kXML = QStringLiteral("public.xml");
const QString Uti::kJSON = QStringLiteral("public.json");
const QString Uti::kHTML = QStringLiteral("public.html");
const QString Uti::kRTF = QStringLiteral("public.rtf");
const QString Uti::kShellScript = QStringLiteral("public.shell-script");
const QString Uti::kPropertyList = QStringLiteral("com.apple.property-list");
const QString Uti::kImage = QStringLiteral("public.image");
const QString Uti::kJPEG = QStringLiteral("public.jpeg");
const QString Uti::kPNG = QStringLiteral("public.png");
const QString Uti::kTIFF = QStringLiteral("public.tiff");
const QString Uti::kGIF = QStringLiteral("com.compuserve.gif");
const QString Uti::kBMP = QStringLiteral("com.microsoft.bmp");
const QString Uti::kJPEG2000 = QStringLiteral("public.jpeg-2000");
const QString Uti::kHEIF = QStringLiteral("public.heif");
const QString Uti::kHEIC = QStringLiteral("public.heic");
const QString Uti::kSVG = QStringLiteral("public.svg-image");
const QString Uti::kPhotoshopImage = QStringLiteral("com.adobe.photoshop-image");
const QString Uti::kRawImage = QStringLiteral("public.camera-raw-image");
const QString Uti::kPDF = QStringLiteral("com.adobe.pdf");
const QString Uti::kColorSyncProfile = QStringLiteral("com.apple.colorsync-profile");
const QString Uti::kMovie = QStringLiteral("public.movie");
const QString Uti::kMPEG4 = QStringLiteral("public.mpeg-4");
const QString Uti::kQuickTimeMovie = QStringLiteral("com.apple.quicktime-movie");
const QString Uti::kQavoJob = QStringLiteral("com.vantorel.qavo.job");
const QString Uti::kQavoTemplate = QStringLiteral("com.vantorel.qavo.template");

bool Uti::conformsTo(const QString& type, const QString& parent)
{
    if (type.isEmpty() || parent.isEmpty())
        return false;
    // Compared before the table is consulted, so a type without a row still conforms to itself,
    // though to nothing else.
    if (QString::compare(type, parent, Qt::CaseInsensitive) == 0)
        return true;
    return entryConformsTo(registry().find(type), parent);
}

QString Uti::typeForExtension(const QString& extension)
{
    // "JPG" is lowered to "jpg" and gives public.jpeg; ".jpg" with its dot finds nothing.
    const TypeEntry* entry = registry().byExtension.value(extension.toLower());
    return entry ? QString::fromLatin1(entry->identifier) : QString();
}

QString Uti::preferredExtension(const QString& type)
{
    const TypeEntry* entry = registry().find(type);
    // Empty both for an unknown type and for a general one such as public.image, which lists no
    // extension. For public.jpeg it is "jpeg", even if the type was found through "jpg".
    return entry && entry->extensions[0] ? QString::fromLatin1(entry->extensions[0]) : QString();
}

QStringList Uti::extensions(const QString& type)
{
    QStringList list;
    if (const TypeEntry* entry = registry().find(type)) {
        // Keeps the table's order, so the preferred extension comes first in the list.
        for (const char* extension : entry->extensions) {
            if (extension)
                list.append(QString::fromLatin1(extension));
        }
    }
    return list;
}

QString Uti::mimeType(const QString& type)
{
    const TypeEntry* entry = registry().find(type);
    // Not always the inverse of typeForMimeType: public.text gives "text/plain", which maps back
    // to public.plain-text.
    return entry && entry->mimeTypes[0] ? QString::fromLatin1(entry->mimeTypes[0]) : QString();
}

QString Uti::typeForMimeType(const QString& mimeType)
{
    // "Text/HTML; charset=UTF-8" is cut at the semicolon, trimmed and lowered to "text/html",
    // which gives public.html.
    const QString bare = mimeType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    const TypeEntry* entry = registry().byMimeType.value(bare);
    return entry ? QString::fromLatin1(entry->identifier) : QString();
}

QString Uti::typeOfFile(const QString& path)
{
    if (path.isEmpty())
        return {};
    struct stat item {};
    const QByteArray encoded = QFile::encodeName(path);
    // Follows symbolic links, so a link has the mode of its target and a dangling one gives an
    // empty type. Any other stat failure, such as a directory that may not be searched, gives the
    // same result.
    if (::stat(encoded.constData(), &item) != 0)
        return {};
    return typeOfFile(path, item);
}

QString Uti::typeOfFile(const QString& path, const struct stat& item)
{
    // Only the part after the last dot counts, and the row is null when that suffix is unknown or
    // absent.
    const TypeEntry* byExtension = registry().byExtension.value(QFileInfo(path).suffix().toLower());
    if (S_ISDIR(item.st_mode)) {
        // A suffix names a directory's type only when that type is a package: "a.qavojob" becomes
        // the job type, while a directory called "a.png" stays a folder or volume.
        if (byExtension && entryConformsTo(byExtension, kPackage))
            return QString::fromLatin1(byExtension->identifier);
        return isMountPoint(path, item) ? kVolume : kFolder;
    }
    if (S_ISREG(item.st_mode)) {
        // The reverse test for regular files: a plain file called "a.qavojob" is not given the job
        // type, since that type descends from public.directory, and falls through to the mode
        // bits.
        if (byExtension && !entryConformsTo(byExtension, kDirectory))
            return QString::fromLatin1(byExtension->identifier);
        // Reached only when the suffix gave no type, so an executable "run.sh" remains
        // public.shell-script. Any one of the three execute bits is enough, whoever the current
        // user is.
        if (item.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
            return kUnixExecutable;
        return kData;
    }
    // Whatever is neither directory nor regular file, such as a socket, pipe or device, gets the
    // most general type, and its suffix is ignored.
    return kItem;
}

bool Uti::fileConformsTo(const QString& path, const QString& type)
{
    const QString actual = typeOfFile(path);
    return !actual.isEmpty() && conformsTo(actual, type);
}
