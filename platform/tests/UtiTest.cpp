/*
 * Checks how type identifiers relate to one another and how they are found from extensions, MIME
 * types and files on disk. A table of pairs pins the conformance rules, a second test maps
 * extensions and MIME types in both directions, and a third builds a temporary folder of files,
 * bundles and links and asks for their types. The parts build on each other: a file's type comes
 * from its kind on disk and its extension, and fileConformsTo then applies the same hierarchy the
 * table describes. A type that can't be determined is an empty string.
 */
#include "Uti.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// One row of the table: whether type conforms to parent. The relation has a direction, so the
// reverse pair needs a row of its own.
struct Conformance { const char* type; const char* parent; bool conforms; };

// Names the case in test listings instead of its raw bytes.
void PrintTo(const Conformance& c, std::ostream* os)
{
    *os << c.type << (c.conforms ? " < " : " !< ") << c.parent;
}

// Makes each row a test case of its own, so one wrong pair fails alone and is listed by the text
// PrintTo gives it.
class UtiConformance : public testing::TestWithParam<Conformance> {};

// Makes a file holding one byte. Without a permissions argument the file keeps what the process's
// umask gives it, so it isn't executable.
void touch(const QString& path, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
    file.close();
    // Set explicitly after closing, so the execute bit that the type lookup depends on doesn't
    // hinge on the umask.
    if (permissions) {
        ASSERT_TRUE(file.setPermissions(permissions));
    }
}

} // namespace

// Both names go through conformsTo as plain strings, so the table can also hold unknown and empty
// ones.
TEST_P(UtiConformance, FollowsTheTable)
{
    const Conformance c = GetParam();
    EXPECT_EQ(Uti::conformsTo(QString::fromLatin1(c.type), QString::fromLatin1(c.parent)), c.conforms)
        << c.type << " -> " << c.parent;
}

// The rows show that conformance is transitive (a JPEG is an image, data and an item), ignores
// case and doesn't run backwards. An unknown type conforms to itself only, and an empty name on
// either side conforms to nothing. The job type is a package and a directory but neither a folder
// nor data, so code that asks for folders doesn't get bundles.
INSTANTIATE_TEST_SUITE_P(Types, UtiConformance, testing::Values(
    Conformance{"public.jpeg", "public.image", true},
    Conformance{"public.jpeg", "public.data", true},
    Conformance{"public.jpeg", "public.item", true},
    Conformance{"public.jpeg", "public.content", true},
    Conformance{"PUBLIC.JPEG", "Public.Image", true},
    Conformance{"public.jpeg", "public.png", false},
    Conformance{"public.image", "public.jpeg", false},
    Conformance{"public.heic", "public.image", true},
    Conformance{"com.adobe.photoshop-image", "public.image", true},
    Conformance{"com.canon.cr2-raw-image", "public.camera-raw-image", true},
    Conformance{"com.adobe.raw-image", "public.image", true},
    Conformance{"public.jpeg", "public.camera-raw-image", false},
    Conformance{"com.adobe.pdf", "public.data", true},
    Conformance{"com.adobe.pdf", "public.image", false},
    Conformance{"public.xml", "public.text", true},
    Conformance{"public.json", "public.text", true},
    Conformance{"public.json", "public.data", true},
    Conformance{"public.xml", "public.json", false},
    Conformance{"public.html", "public.text", true},
    Conformance{"public.text", "public.data", true},
    Conformance{"public.text", "public.xml", false},
    Conformance{"public.shell-script", "public.text", true},
    Conformance{"public.unix-executable", "public.executable", true},
    Conformance{"public.unix-executable", "public.data", true},
    Conformance{"com.apple.property-list", "public.data", true},
    Conformance{"com.apple.property-list", "public.text", false},
    Conformance{"com.apple.colorsync-profile", "public.data", true},
    Conformance{"public.mpeg-4", "public.movie", true},
    Conformance{"com.apple.quicktime-movie", "public.data", true},
    Conformance{"public.movie", "public.image", false},
    Conformance{"public.folder", "public.item", true},
    Conformance{"public.folder", "public.data", false},
    Conformance{"public.volume", "public.folder", true},
    Conformance{"com.vantorel.qavo.job", "com.apple.package", true},
    Conformance{"com.vantorel.qavo.job", "public.directory", true},
    Conformance{"com.vantorel.qavo.job", "public.item", true},
    Conformance{"com.vantorel.qavo.job", "public.folder", false},
    Conformance{"com.vantorel.qavo.job", "public.data", false},
    Conformance{"com.example.unknown", "com.example.unknown", true},
    Conformance{"com.example.unknown", "public.item", false},
    Conformance{"", "public.item", false},
    Conformance{"public.item", "", false}));

// Extension to type is many to one, so the way back needs a preferred choice: jpg and jpeg both
// give public.jpeg, whose preferred extension is jpeg.
TEST(Uti, ExtensionsAndMimeTypes)
{
    struct Case { const char* extension; const char* type; };
    // Lookup ignores case. An extension nobody claims and an empty one both give an empty string,
    // not a general type such as public.data.
    const Case byExtension[] = {
        {"jpg", "public.jpeg"}, {"JPG", "public.jpeg"}, {"jpeg", "public.jpeg"}, {"tif", "public.tiff"},
        {"png", "public.png"}, {"heic", "public.heic"}, {"psd", "com.adobe.photoshop-image"},
        {"pdf", "com.adobe.pdf"}, {"xml", "public.xml"}, {"json", "public.json"}, {"txt", "public.plain-text"},
        {"plist", "com.apple.property-list"}, {"qavojob", "com.vantorel.qavo.job"}, {"QavoJob", "com.vantorel.qavo.job"},
        {"mov", "com.apple.quicktime-movie"}, {"mp4", "public.mpeg-4"}, {"icc", "com.apple.colorsync-profile"},
        {"sh", "public.shell-script"}, {"cr2", "com.canon.cr2-raw-image"}, {"ticket", ""}, {"", ""},
    };
    for (const Case& c : byExtension)
        EXPECT_EQ(Uti::typeForExtension(QString::fromLatin1(c.extension)), QLatin1String(c.type)) << c.extension;

    EXPECT_EQ(Uti::preferredExtension(Uti::kJPEG), QStringLiteral("jpeg"));
    EXPECT_EQ(Uti::preferredExtension(Uti::kPNG), QStringLiteral("png"));
    EXPECT_EQ(Uti::preferredExtension(Uti::kPropertyList), QStringLiteral("plist"));
    EXPECT_EQ(Uti::preferredExtension(Uti::kQavoJob), QStringLiteral("qavojob"));
    // A known type without extensions and an unknown type give the same empty answer, so callers
    // can't tell them apart by it.
    EXPECT_EQ(Uti::preferredExtension(Uti::kFolder), QString());
    EXPECT_EQ(Uti::preferredExtension(QStringLiteral("com.example.unknown")), QString());
    // The order matters here: the preferred form comes first, and the list comparison fails if the
    // two are swapped.
    EXPECT_EQ(Uti::extensions(Uti::kTIFF), QStringList({"tiff", "tif"}));
    // Every extension a type lists leads back to a type that conforms to it.
    for (const QString& type : {Uti::kJPEG, Uti::kTIFF, Uti::kPlainText, Uti::kShellScript, Uti::kQuickTimeMovie}) {
        // Asks for conformance and not equality, so an extension listed by a general type may
        // resolve to a narrower one.
        for (const QString& extension : Uti::extensions(type))
            EXPECT_TRUE(Uti::conformsTo(Uti::typeForExtension(extension), type)) << extension.toStdString();
    }

    struct Mime { const char* type; const char* mime; };
    // Several types may share a MIME type: public.text and public.plain-text both give text/plain,
    // and the way back below settles on the plain text type. Folders and unknown types have none.
    const Mime mimes[] = {
        {"public.json", "application/json"}, {"public.xml", "application/xml"}, {"public.text", "text/plain"},
        {"public.plain-text", "text/plain"}, {"public.data", "application/octet-stream"},
        {"public.jpeg", "image/jpeg"}, {"public.html", "text/html"}, {"com.adobe.pdf", "application/pdf"},
        {"public.folder", ""}, {"com.example.unknown", ""},
    };
    for (const Mime& m : mimes)
        EXPECT_EQ(Uti::mimeType(QString::fromLatin1(m.type)), QLatin1String(m.mime)) << m.type;

    // Parameters after the semicolon are ignored, and text/xml and application/xml meet in one
    // type, although the type itself gives back only application/xml.
    EXPECT_EQ(Uti::typeForMimeType(QStringLiteral("text/xml; charset=utf-8")), Uti::kXML);
    EXPECT_EQ(Uti::typeForMimeType(QStringLiteral("application/xml")), Uti::kXML);
    // Surrounding spaces and upper case must not matter, as header values come in both forms.
    EXPECT_EQ(Uti::typeForMimeType(QStringLiteral(" APPLICATION/JSON ")), Uti::kJSON);
    EXPECT_EQ(Uti::typeForMimeType(QStringLiteral("text/plain")), Uti::kPlainText);
    EXPECT_EQ(Uti::typeForMimeType(QStringLiteral("text/html")), Uti::kHTML);
    EXPECT_EQ(Uti::typeForMimeType(QStringLiteral("application/x-unknown")), QString());
}

// Uses real files because the answer depends on more than the name: whether the entry is a
// directory, whether it may be executed and where a link leads.
TEST(Uti, TypesOfFilesAndFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    touch(root.filePath(QStringLiteral("IMG_1.JPG")));
    touch(root.filePath(QStringLiteral("job.xml")));
    touch(root.filePath(QStringLiteral("order.PLIST")));
    touch(root.filePath(QStringLiteral("notes")));
    // Only the last extension counts. Since ticket is unknown, the file is plain data and not a
    // JPEG, despite the jpg in the middle.
    touch(root.filePath(QStringLiteral("x.jpg.ticket")));
    // Has no extension, so the owner's execute bit is the only thing that sets it apart from
    // notes, which comes out as data.
    touch(root.filePath(QStringLiteral("watchdog")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    touch(root.filePath(QStringLiteral("plain.qavojob")));
    ASSERT_TRUE(root.mkdir(QStringLiteral("Order17.qavojob")));
    ASSERT_TRUE(root.mkdir(QStringLiteral("Images")));
    // An image extension on a directory must not make it an image.
    ASSERT_TRUE(root.mkdir(QStringLiteral("folder.jpg")));
    ASSERT_TRUE(root.mkdir(QStringLiteral("page.qavoprintjob")));
    // The link's own name also ends in jpg, and it leads to a JPEG, so it takes that type.
    ASSERT_EQ(::symlink(QFile::encodeName(root.filePath(QStringLiteral("IMG_1.JPG"))).constData(),
                        QFile::encodeName(root.filePath(QStringLiteral("link.jpg"))).constData()), 0);
    // The relative target doesn't exist, so this entry has no type even though its extension is a
    // known one.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(root.filePath(QStringLiteral("dangling.jpg"))).constData()), 0);

    struct Case { const char* name; QString type; };
    // Three kinds of answers are kept apart: an existing file with no known extension is data, a
    // directory that isn't a known bundle is a folder, and a path leading nowhere has an empty
    // type.
    const Case cases[] = {
        {"IMG_1.JPG", Uti::kJPEG},
        {"job.xml", Uti::kXML},
        {"order.PLIST", Uti::kPropertyList},
        {"notes", Uti::kData},
        {"x.jpg.ticket", Uti::kData},
        {"watchdog", Uti::kUnixExecutable},
        {"plain.qavojob", Uti::kData},   // a bundle extension on a plain file names no bundle
        {"Order17.qavojob", Uti::kQavoJob},
        {"Images", Uti::kFolder},
        {"folder.jpg", Uti::kFolder},
        {"page.qavoprintjob", Uti::kFolder},
        {"link.jpg", Uti::kJPEG},
        {"dangling.jpg", QString()},
        {"missing.jpg", QString()},
    };
    // Names the file on failure, since the rows share this one check.
    for (const Case& c : cases)
        EXPECT_EQ(Uti::typeOfFile(root.filePath(QLatin1String(c.name))), c.type) << c.name;

    EXPECT_TRUE(Uti::fileConformsTo(root.filePath(QStringLiteral("IMG_1.JPG")), Uti::kImage));
    EXPECT_TRUE(Uti::fileConformsTo(root.filePath(QStringLiteral("job.xml")), Uti::kText));
    EXPECT_TRUE(Uti::fileConformsTo(root.filePath(QStringLiteral("Order17.qavojob")), Uti::kQavoJob));
    // The job bundle is a directory on disk, yet asking for a folder must fail; code that walks
    // into folders depends on this to treat a bundle as one item.
    EXPECT_FALSE(Uti::fileConformsTo(root.filePath(QStringLiteral("Order17.qavojob")), Uti::kFolder));
    EXPECT_FALSE(Uti::fileConformsTo(root.filePath(QStringLiteral("Order17.qavojob")), Uti::kData));
    EXPECT_TRUE(Uti::fileConformsTo(root.filePath(QStringLiteral("Images")), Uti::kFolder));
    EXPECT_FALSE(Uti::fileConformsTo(root.filePath(QStringLiteral("Images")), Uti::kData));
    // A system program, found by its execute bit; it conforms to the general executable type by
    // way of the Unix one.
    EXPECT_TRUE(Uti::fileConformsTo(QStringLiteral("/bin/bash"), Uti::kExecutable));
    EXPECT_TRUE(Uti::fileConformsTo(QStringLiteral("/"), Uti::kFolder));
    // The root directory is reported as a volume, which conforms to folder, so the check above
    // holds as well.
    EXPECT_EQ(Uti::typeOfFile(QStringLiteral("/")), Uti::kVolume);

    // Nothing there conforms to nothing, not even to public.item.
    EXPECT_FALSE(Uti::fileConformsTo(root.filePath(QStringLiteral("missing.jpg")), Uti::kItem));
    // An empty path is treated like a missing file: no type, and no conformance even to the most
    // general one.
    EXPECT_FALSE(Uti::fileConformsTo(QString(), Uti::kItem));
    EXPECT_EQ(Uti::typeOfFile(QString()), QString());
}
