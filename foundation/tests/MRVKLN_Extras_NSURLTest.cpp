/*
 * Exercises the file and address helpers on real files: types, parent paths, copies and moves,
 * folder walks, queries, dates, the trash, and opening items in other programs. Most tests build a
 * small tree in a temporary folder, call one helper, and then look at the returned URL or error as
 * well as at what is on disk. The tests that open things put a recording script first on PATH and
 * read back what it was called with, or answer on the session bus themselves. Some helpers keep
 * settings for the whole process, and the tests that change these put them back.
 */
#include "MRVKLN_Extras_NSURL.h"

#include "Paths.h"
#include "SpinUntil.h"
#include "Uti.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/stat.h>

namespace {

using U = MRVKLN_Extras_NSURL;

QUrl fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Makes the folders above the file first, so tests can write a whole tree by naming its files. An
// existing file is emptied before writing, so a second call replaces its content. True means that
// the file could be opened and took all the bytes.
bool writeUrlTestFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that is missing or cannot be opened reads as empty, so a comparison with non-empty bytes
// also proves that the file exists.
QByteArray readUrlTestFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lists hidden entries too, so that a temporary file left by a copy or move shows up in the
// comparisons. The order is by name with capitals before small letters, as in Pending, b.jpg.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Each test gets a new temporary folder, which is deleted with everything in it when the fixture
// is destroyed.
class ExtrasNSURL : public testing::Test
{
protected:
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    QTemporaryDir m_dir;
};

TEST_F(ExtrasNSURL, MissingItemsConformToNothing)
{
    // The name ends in .jpg, yet nothing exists there, so not even the general item type may
    // match.
    const QUrl missing = fileUrl(path(QStringLiteral("missing.jpg")));
    for (const QString& type : {Uti::kItem, Uti::kData, Uti::kImage, Uti::kFolder})
        EXPECT_FALSE(U::conformsToUTType(missing, type)) << type.toStdString();
    EXPECT_TRUE(U::UTI(missing).isNull());
    EXPECT_FALSE(U::conformsToUTType(QUrl(QStringLiteral("https://example.test/a.jpg")), Uti::kItem));

    // The content is the single letter x and no JPEG data, so the type has to come from the file
    // name.
    ASSERT_TRUE(writeUrlTestFile(path(QStringLiteral("a.jpg")), "x"));
    EXPECT_TRUE(U::conformsToUTType(fileUrl(path(QStringLiteral("a.jpg"))), Uti::kImage));
    EXPECT_EQ(U::UTI(fileUrl(path(QStringLiteral("a.jpg")))), Uti::kJPEG);
    EXPECT_TRUE(U::conformsToUTType(fileUrl(m_dir.path()), Uti::kFolder));
    EXPECT_FALSE(U::conformsToUTType(fileUrl(m_dir.path()), Uti::kData));
    EXPECT_EQ(U::URLByAppendingPathExtensionForUTType(fileUrl(QStringLiteral("/x/out")), Uti::kPNG), fileUrl(QStringLiteral("/x/out.png")));
    // The general item type stands for no particular format and so has no extension to add; the
    // URL comes back unchanged.
    EXPECT_EQ(U::URLByAppendingPathExtensionForUTType(fileUrl(QStringLiteral("/x/out")), Uti::kItem), fileUrl(QStringLiteral("/x/out")));
}

TEST(MRVKLN_Extras_NSURL, ParentTestIsPlainPathPrefix)
{
    // The prefix has to end at a path separator: /a/bc is not inside /a/b although the text
    // matches. A trailing slash on the folder makes no difference, a folder is not its own parent,
    // and an empty folder contains nothing.
    struct Case { const char* item; const char* folder; bool isParent; const char* rest; };
    const Case cases[] = {{"/a/b/c", "/a/b", true, "c"},   {"/a/b/c", "/a/b/", true, "c"},
                          {"/a/bc", "/a/b", false, ""},    {"/a/bc", "/a/b/", false, ""},
                          {"/a/b", "/a/b", false, ""},     {"/a/b", "/a/b/", false, ""},
                          {"/a/b/c/d", "/a", true, "b/c/d"}, {"/a/b", "", false, ""}};
    for (const Case& c : cases) {
        QString rest;
        // An empty text becomes an empty URL here, which is the case of having no folder at all.
        const QUrl folder = *c.folder ? fileUrl(QString::fromUtf8(c.folder)) : QUrl();
        EXPECT_EQ(U::hasParentDirectory(fileUrl(QString::fromUtf8(c.item)), folder, &rest), c.isParent) << c.item << " in " << c.folder;
        if (c.isParent) {
            EXPECT_EQ(rest, QString::fromUtf8(c.rest));
        }
    }
    EXPECT_EQ(U::relativePathFromBase(fileUrl(QStringLiteral("/a/b/c")), fileUrl(QStringLiteral("/a"))), QStringLiteral("b/c"));
    // Outside the base there is no relative path, and the whole path is returned.
    EXPECT_EQ(U::relativePathFromBase(fileUrl(QStringLiteral("/x/y")), fileUrl(QStringLiteral("/a"))), QStringLiteral("/x/y"));
}

TEST_F(ExtrasNSURL, CopyIncrementingTakesTheNextFreeNumber)
{
    const QString source = path(QStringLiteral("in/photo.jpg"));
    const QString folder = path(QStringLiteral("out"));
    ASSERT_TRUE(writeUrlTestFile(source, "new photo"));
    ASSERT_TRUE(writeUrlTestFile(folder + QStringLiteral("/photo.jpg"), "first"));
    ASSERT_TRUE(writeUrlTestFile(folder + QStringLiteral("/photo 1.jpg"), "second"));

    Error error;
    // The two flags are overwriting and incrementing. The target is an existing folder, so the
    // source keeps its own name there, and as photo.jpg and photo 1.jpg are taken the copy becomes
    // photo 2.jpg.
    const QUrl copy = U::copyTo(fileUrl(source), fileUrl(folder), false, true, &error);
    EXPECT_EQ(copy, fileUrl(folder + QStringLiteral("/photo 2.jpg"))) << error.toLogString().toStdString();
    EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("photo 1.jpg"), QStringLiteral("photo 2.jpg"), QStringLiteral("photo.jpg")}));
    EXPECT_EQ(readUrlTestFile(folder + QStringLiteral("/photo 2.jpg")), QByteArray("new photo"));
    EXPECT_EQ(readUrlTestFile(folder + QStringLiteral("/photo.jpg")), QByteArray("first"));

    // A number in the name goes on from there.
    ASSERT_TRUE(writeUrlTestFile(folder + QStringLiteral("/IMG 1234.jpg"), "x"));
    // The number at the end of the name is raised from 1234 to 1235; no second number is added
    // after it.
    EXPECT_EQ(U::nextFreeNumberedURL(fileUrl(folder + QStringLiteral("/IMG 1234.jpg"))).fileName(), QStringLiteral("IMG 1235.jpg"));
}

TEST_F(ExtrasNSURL, CopyOverwritingOrRefusing)
{
    const QString source = path(QStringLiteral("photo.jpg"));
    const QString target = path(QStringLiteral("out/taken.jpg"));
    ASSERT_TRUE(writeUrlTestFile(source, "new"));
    ASSERT_TRUE(writeUrlTestFile(target, "old"));

    Error error;
    // With neither flag set a taken name is refused with EEXIST, and the old content has to
    // survive.
    EXPECT_TRUE(U::copyTo(fileUrl(source), fileUrl(target), false, false, &error).isEmpty());
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, EEXIST)) << error.toLogString().toStdString();
    EXPECT_EQ(readUrlTestFile(target), QByteArray("old"));
    EXPECT_EQ(entries(path(QStringLiteral("out"))), QStringList{QStringLiteral("taken.jpg")}) << "no temporary left behind";

    // Success is judged by the returned URL and the file's content, as the error object was
    // already filled by the refusal above.
    EXPECT_EQ(U::copyTo(fileUrl(source), fileUrl(target), true, false, &error), fileUrl(target));
    EXPECT_EQ(readUrlTestFile(target), QByteArray("new"));
}

TEST_F(ExtrasNSURL, CopyOfMissingSourceStillMakesTheFolder)
{
    Error error;
    const QString target = path(QStringLiteral("made/here/copy.jpg"));
    // The target's folder is made before the source is opened, so it remains after the copy has
    // failed. ENOENT then speaks of the source.
    EXPECT_TRUE(U::copyTo(fileUrl(path(QStringLiteral("absent.jpg"))), fileUrl(target), true, true, &error).isEmpty());
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, ENOENT)) << error.toLogString().toStdString();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("made/here"))).isDir());
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(ExtrasNSURL, CopyAndMoveIntoFolders)
{
    const QString source = path(QStringLiteral("a.png"));
    ASSERT_TRUE(writeUrlTestFile(source, "png"));
    const QString folder = path(QStringLiteral("dest/sub"));
    // The first copy has to create both dest and sub; the second finds a.png there and replaces
    // it.
    EXPECT_TRUE(U::copyItemToFolder(fileUrl(source), fileUrl(folder)).isNull());
    ASSERT_TRUE(writeUrlTestFile(source, "png 2"));
    EXPECT_TRUE(U::copyItemToFolder(fileUrl(source), fileUrl(folder)).isNull());
    EXPECT_EQ(readUrlTestFile(folder + QStringLiteral("/a.png")), QByteArray("png 2"));

    // A folder that cannot be made is an error, not a copy: nothing lands anywhere.
    ASSERT_TRUE(writeUrlTestFile(path(QStringLiteral("blocked")), "file"));
    // The path leads through a plain file, so the folder sub cannot be created beneath it.
    const Error blocked = U::copyItemToFolder(fileUrl(source), fileUrl(path(QStringLiteral("blocked/sub"))));
    EXPECT_FALSE(blocked.isNull());
    EXPECT_EQ(readUrlTestFile(path(QStringLiteral("blocked"))), QByteArray("file"));

    const QString moveFolder = path(QStringLiteral("moved"));
    EXPECT_TRUE(U::moveItemToDirectory(fileUrl(source), fileUrl(moveFolder)).isNull());
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(readUrlTestFile(moveFolder + QStringLiteral("/a.png")), QByteArray("png 2"));
    // A move never replaces what is there.
    ASSERT_TRUE(writeUrlTestFile(source, "other"));
    // In contrast to the copy above, a taken name makes the move fail and leaves both files with
    // their content.
    EXPECT_FALSE(U::moveItemToDirectory(fileUrl(source), fileUrl(moveFolder)).isNull());
    EXPECT_EQ(readUrlTestFile(source), QByteArray("other"));
    EXPECT_EQ(readUrlTestFile(moveFolder + QStringLiteral("/a.png")), QByteArray("png 2"));
}

// Makes folders with all their missing parents and accepts one that already exists without
// touching its content. Failures are passed to the presenter, which here collects them in a list
// in place of showing them.
TEST_F(ExtrasNSURL, MakeAsFolder)
{
    QList<Error> shown;
    U::setErrorPresenter([&](const Error& error) { shown.append(error); });
    const QString existing = path(QStringLiteral("there"));
    ASSERT_TRUE(QDir().mkpath(existing));
    ASSERT_TRUE(writeUrlTestFile(existing + QStringLiteral("/keep"), "k"));
    EXPECT_TRUE(U::makeAsFolder(fileUrl(existing)));
    EXPECT_EQ(entries(existing), QStringList{QStringLiteral("keep")});
    EXPECT_TRUE(U::makeAsFolder(fileUrl(path(QStringLiteral("x/y/z")))));
    EXPECT_TRUE(shown.isEmpty());

    ASSERT_TRUE(writeUrlTestFile(path(QStringLiteral("occupied")), "file"));
    // A plain file holds the name, so the call fails with exactly one error shown, and the file is
    // not replaced.
    EXPECT_FALSE(U::makeAsFolder(fileUrl(path(QStringLiteral("occupied")))));
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(readUrlTestFile(path(QStringLiteral("occupied"))), QByteArray("file"));
    // The presenter refers to the local list, so it must be removed before the list goes out of
    // scope.
    U::setErrorPresenter({});
}

TEST_F(ExtrasNSURL, WalksSkipHiddenFilesAndPackages)
{
    // The tree has a file that is no image, a hidden image, images at two depths, and an image
    // inside a job bundle, which counts as a package. Only a.jpg, sub/c.png and sub/deeper/d.tif
    // should be listed as photos.
    for (const char* name : {"a.jpg", "b.txt", ".hidden.jpg", "sub/c.png", "sub/deeper/d.tif", "order.qavojob/Images/e.jpg"})
        ASSERT_TRUE(writeUrlTestFile(path(QString::fromUtf8(name)), "x"));
    QStringList images;
    U::enumerateContentImageItems(fileUrl(m_dir.path()), [&](const QUrl& item) { images.append(QDir(m_dir.path()).relativeFilePath(item.toLocalFile())); });
    EXPECT_EQ(images, (QStringList{QStringLiteral("a.jpg"), QStringLiteral("sub/c.png"), QStringLiteral("sub/deeper/d.tif")}));

    QStringList all;
    // With no type and no options nothing is filtered: hidden files, the content of packages and
    // the folders themselves are all passed on.
    U::enumerateContentItemsOfType(fileUrl(m_dir.path()), {}, 0, [&](const QUrl& item) { all.append(QDir(m_dir.path()).relativeFilePath(item.toLocalFile())); });
    EXPECT_TRUE(all.contains(QStringLiteral(".hidden.jpg")));
    EXPECT_TRUE(all.contains(QStringLiteral("order.qavojob/Images/e.jpg")));
    EXPECT_TRUE(all.contains(QStringLiteral("sub/deeper")));

    // Listing the photos removes the copies that interrupted writes left beside them, at any depth.
    for (const char* name : {".a.jpg.Xy12Z9", "sub/deeper/.d.tif.0aB3cD"})
        ASSERT_TRUE(writeUrlTestFile(path(QString::fromUtf8(name)), "half a photo"));
    images.clear();
    U::enumerateContentImageItems(fileUrl(m_dir.path()), [&](const QUrl& item) { images.append(item.fileName()); });
    // Still the same three photos: the leftovers are removed without being listed. Their names are
    // a dot, the photo's name, a dot and six letters or digits; .hidden.jpg does not have this
    // shape and must stay.
    EXPECT_EQ(images.size(), 3);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral(".a.jpg.Xy12Z9"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("sub/deeper/.d.tif.0aB3cD"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral(".hidden.jpg"))));

    int calls = 0;
    // Walking a plain file or a path that does not exist ends without a call to the block.
    U::enumerateContentItemsOfType(fileUrl(path(QStringLiteral("a.jpg"))), {}, 0, [&](const QUrl&) { ++calls; });
    U::enumerateContentItemsOfType(fileUrl(path(QStringLiteral("nothing"))), {}, 0, [&](const QUrl&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(MRVKLN_Extras_NSURL, QueriesAndEscaping)
{
    // When a key is repeated the later value wins, so a is 3 and not 1.
    const QVariantMap query = U::queryItemsAsDictionary(QUrl(QStringLiteral("http://h/p?a=1&b=2&a=3")));
    EXPECT_EQ(query, (QVariantMap{{QStringLiteral("a"), QStringLiteral("3")}, {QStringLiteral("b"), QStringLiteral("2")}}));
    // The second a has no value, and this drops the earlier a=1 from the result. Percent escapes
    // are decoded, while a plus sign stays a plus and does not become a space.
    EXPECT_EQ(U::queryItemsAsDictionary(QUrl(QStringLiteral("http://h/p?a=1&a&c=%20x+y"))),
              (QVariantMap{{QStringLiteral("c"), QStringLiteral(" x+y")}}));

    QUrl url(QStringLiteral("http://h/p?old=1"));
    // The new items replace the query as a whole, so old is gone afterwards. The & and = inside
    // the value have to be escaped, or reading back would find another item; the number 5 comes
    // back as text.
    U::setQueryItemsFromDictionary(url, {{QStringLiteral("k"), QStringLiteral("a&b=c")}, {QStringLiteral("n"), 5}});
    EXPECT_EQ(U::queryItemsAsDictionary(url), (QVariantMap{{QStringLiteral("k"), QStringLiteral("a&b=c")}, {QStringLiteral("n"), QStringLiteral("5")}}));

    // Escapes already present are kept and only the raw spaces are escaped: a%20b stays as it is
    // and does not turn into a%2520b.
    EXPECT_EQ(U::percentEscapedURL(QUrl(QStringLiteral("http://h/a%20b/c d?q=x y#f g"))).toString(QUrl::FullyEncoded),
              QStringLiteral("http://h/a%20b/c%20d?q=x%20y#f%20g"));
    EXPECT_EQ(U::percentEscapedURL(QUrl(QStringLiteral("smb://user@server:445/share/a%20b"))).toString(QUrl::FullyEncoded),
              QStringLiteral("smb://user@server:445/share/a%20b"));
}

TEST_F(ExtrasNSURL, DatesSizesAndVolumes)
{
    const QString file = path(QStringLiteral("f.dat"));
    ASSERT_TRUE(writeUrlTestFile(file, "12345"));
    EXPECT_EQ(U::fileSize(fileUrl(file)), 5);
    // A missing file gives -1, which keeps it apart from an empty one.
    EXPECT_EQ(U::fileSize(fileUrl(path(QStringLiteral("none")))), -1);
    EXPECT_EQ(U::contentsAsData(fileUrl(file)), QByteArray("12345"));
    EXPECT_TRUE(U::contentsAsData(fileUrl(path(QStringLiteral("none")))).isNull());

    // The half second checks that the date is stored and read with more precision than whole
    // seconds.
    const QDateTime when(QDate(2020, 5, 6), QTime(7, 8, 9, 500), Qt::UTC);
    EXPECT_TRUE(U::setDateModified(fileUrl(file), when));
    EXPECT_EQ(U::dateModified(fileUrl(file)), when);
    EXPECT_FALSE(U::setDateModified(fileUrl(path(QStringLiteral("none"))), when));
    EXPECT_TRUE(U::touch(fileUrl(file)));
    EXPECT_GT(U::dateModified(fileUrl(file)), when);
    // The creation date cannot be set, and the call says so by returning false.
    EXPECT_FALSE(U::setDateCreated(fileUrl(file), when));

    const QByteArray generation = U::generationID(fileUrl(file));
    // The new file is written while the old one still exists, so the two cannot have the same
    // inode number. Putting it under the old name must then give a different identifier.
    ASSERT_TRUE(writeUrlTestFile(file + QStringLiteral(".new"), "other"));
    ASSERT_TRUE(QFile::remove(file) && QFile::rename(file + QStringLiteral(".new"), file));
    EXPECT_NE(U::generationID(fileUrl(file)), generation);

    EXPECT_FALSE(U::volumeIdentifier(fileUrl(file)).isEmpty());
    EXPECT_TRUE(U::hasParentDirectory(fileUrl(file), U::volumeURL(fileUrl(file))) || U::volumeURL(fileUrl(file)) == U::localVolumeURL());
    // The temporary folder is expected on a local volume, where there is no share to describe and
    // nothing to mount again.
    EXPECT_TRUE(U::mountInfoSMB(fileUrl(file)).isEmpty());
    EXPECT_TRUE(U::volumeURLForRemounting(fileUrl(file)).isEmpty());
    EXPECT_EQ(U::localVolumeURL(), fileUrl(QStringLiteral("/")));
    EXPECT_TRUE(U::currentWorkingDirectory().isLocalFile());

    const qint64 limit = U::getFileDescriptorTableSize();
    EXPECT_GE(limit, 1024);
    // Asking a second time must give the same limit, so the call may not raise it further each
    // time.
    EXPECT_EQ(U::getFileDescriptorTableSize(), limit);
}

// A photo rewritten in place (a new file renamed over it, its modification date kept) keeps the
// age its modification date gives it; a file the file system dates by birth stays so dated.
TEST_F(ExtrasNSURL, ACreationDateIsNeverLaterThanTheModificationDate)
{
    const QString file = path(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(writeUrlTestFile(file, "first"));
    const QDateTime born = U::dateCreated(fileUrl(file));
    if (!born.isValid())
        GTEST_SKIP() << "this file system keeps no birth times";
    // A minute of tolerance is enough to tell a real birth time from an unset or wrong one, even
    // on a slow machine.
    EXPECT_LE(qAbs(born.secsTo(QDateTime::currentDateTimeUtc())), 60);

    const QDateTime taken(QDate(2020, 5, 6), QTime(7, 8, 9, 500), Qt::UTC);
    ASSERT_TRUE(U::setDateModified(fileUrl(file), taken));
    const QString replacement = file + QStringLiteral(".new");
    ASSERT_TRUE(writeUrlTestFile(replacement, "rewritten"));
    // The date is set before the rename because renaming keeps a file's modification time. The
    // file then has a birth time of today and a modification date in 2020.
    ASSERT_TRUE(U::setDateModified(fileUrl(replacement), taken));
    // The system call is used because it replaces an existing target in one step, whereas
    // QFile::rename refuses to.
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(file).constData()), 0);
    // The earlier of the two dates is the answer, so the photo does not look new after being
    // rewritten.
    EXPECT_EQ(U::dateCreated(fileUrl(file)), taken);
    EXPECT_FALSE(U::dateCreated(fileUrl(path(QStringLiteral("none")))).isValid());
}

// Sends two files from the same path to the trash and checks the stored files and the record
// written for the first. The exact path expected for that file requires that the trash holds
// nothing of this name when the test starts.
TEST_F(ExtrasNSURL, TrashKeepsARecordAndNeverReplaces)
{
    // The space and the percent sign both need escaping in the record, giving odd%20name%25.jpg,
    // while the file in the trash keeps its plain name.
    const QString first = path(QStringLiteral("work/odd name%.jpg"));
    ASSERT_TRUE(writeUrlTestFile(first, "one"));
    Error error;
    const QUrl trashed = U::moveItemToTrash(fileUrl(first), &error);
    ASSERT_FALSE(trashed.isEmpty()) << error.toLogString().toStdString();
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(trashed.toLocalFile(), Paths::trash() + QStringLiteral("/files/odd name%.jpg"));
    const QByteArray info = readUrlTestFile(Paths::trash() + QStringLiteral("/info/odd name%.jpg.trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.constData();
    EXPECT_TRUE(info.contains("odd%20name%25.jpg\nDeletionDate=")) << info.constData();

    ASSERT_TRUE(writeUrlTestFile(first, "two"));
    const QUrl second = U::moveItemToTrash(fileUrl(first), &error);
    ASSERT_FALSE(second.isEmpty());
    // The name is already taken in the trash, so the second file gets another one and both
    // contents stay readable.
    EXPECT_NE(second, trashed);
    EXPECT_EQ(readUrlTestFile(trashed.toLocalFile()), QByteArray("one"));
    EXPECT_EQ(readUrlTestFile(second.toLocalFile()), QByteArray("two"));

    EXPECT_TRUE(U::moveItemToTrash(fileUrl(path(QStringLiteral("absent"))), &error).isEmpty());
}

TEST(MRVKLN_Extras_NSURL, BundleIdentifiersAreDesktopEntries)
{
    const QString entry = Paths::userApplicationSupport() + QStringLiteral("/applications/com.vantorel.Test.desktop");
    ASSERT_TRUE(writeUrlTestFile(entry, "[Desktop Entry]\nType=Application\nExec=true\n"));
    EXPECT_EQ(U::allURLsForBundleIdentifier(QStringLiteral("com.vantorel.Test")), QList<QUrl>{fileUrl(entry)});
    EXPECT_TRUE(U::allURLsForBundleIdentifier(QStringLiteral("com.vantorel.Absent")).isEmpty());
    // An identifier that is really a path finds nothing, so a lookup cannot lead out of the
    // applications folders.
    EXPECT_TRUE(U::allURLsForBundleIdentifier(QStringLiteral("../x")).isEmpty());
}

// The desktop's opener replaced by a recorder placed first on PATH: each call writes its
// arguments, one a line, into a numbered file.
class OpeningFiles : public testing::Test
{
protected:
    // Installs the recorder under the name gio and puts its folder at the front of PATH. The rest
    // of PATH has to remain, since the script itself calls mv.
    void SetUp() override
    {
        m_savedPath = qgetenv("PATH");
        const QString bin = m_dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        const QString gio = bin + QStringLiteral("/gio");
        // The file is named after the script's process id, so calls do not overwrite each other.
        // It is written as .tmp and then renamed to .rec, which means that a waiting test finds
        // complete records only.
        ASSERT_TRUE(writeUrlTestFile(gio, "#!/bin/sh\n"
                                   "out=\"$QAVO_TEST_RECORDS/$$\"\n"
                                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\" && mv \"$out.tmp\" \"$out.rec\"\n"));
        QFile::setPermissions(gio, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_records = m_dir.filePath(QStringLiteral("records"));
        QDir().mkpath(m_records);
        // The script is started by the code under test and not by the fixture, so it learns the
        // folder through the inherited environment.
        qputenv("QAVO_TEST_RECORDS", QFile::encodeName(m_records));
        qputenv("PATH", QFile::encodeName(bin) + ':' + m_savedPath);
    }
    void TearDown() override
    {
        qputenv("PATH", m_savedPath);
        qunsetenv("QAVO_TEST_RECORDS");
    }
    // Waits until at least the expected number of calls is recorded, because the opener runs as a
    // separate process, and returns one argument list for each. It can return fewer if the time
    // runs out and more if there were extra calls, so tests check the size themselves. With 0 it
    // does not wait.
    QList<QStringList> records(int expected)
    {
        QDir folder(m_records);
        spinUntil([&] { return folder.entryList({QStringLiteral("*.rec")}, QDir::Files).size() >= expected; }, 15000);
        QList<QStringList> all;
        for (const QString& name : folder.entryList({QStringLiteral("*.rec")}, QDir::Files)) {
            QString text = QString::fromUtf8(readUrlTestFile(folder.filePath(name)));
            // Removes the newline after the last argument, which would otherwise add an empty
            // entry. A call without arguments leaves an empty file, and splitting this gives a
            // list with one empty string.
            text.chop(1);
            all.append(text.split(u'\n'));
        }
        return all;
    }

    QTemporaryDir m_dir;
    QString m_records;
    QByteArray m_savedPath;
};

TEST_F(OpeningFiles, NamesReachTheOpenerAsOneArgument)
{
    // The name holds a semicolon, spaces, quotes and a command substitution. If it passed through
    // a shell it would be split up, and the touch would leave a file called pwned in the working
    // directory.
    const QString hostile = m_dir.filePath(QStringLiteral("a;b $(touch pwned) 'q'.jpg"));
    ASSERT_TRUE(writeUrlTestFile(hostile, "x"));
    EXPECT_TRUE(U::openInDefaultApp(QUrl::fromLocalFile(hostile)));
    const QList<QStringList> calls = records(1);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first(), (QStringList{QStringLiteral("open"), hostile}));
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
}

TEST_F(OpeningFiles, RevealIgnoresWebURLsAndOpensFolders)
{
    U::revealInFinder(QUrl(QStringLiteral("https://example.test/")));
    U::revealInFinder(QUrl::fromLocalFile(m_records));
    const QList<QStringList> calls = records(1);
    spinFor(300);   // a call for the web URL would have arrived by now too
    // Counts again after the pause, since the list above was taken as soon as the first call had
    // arrived.
    ASSERT_EQ(records(1).size(), 1);
    EXPECT_EQ(calls.first(), (QStringList{QStringLiteral("open"), m_records}));
}

TEST_F(OpeningFiles, AppsAreStartedWithTheDocument)
{
    const QString app = m_dir.filePath(QStringLiteral("bin/gio"));   // any executable serves as the app
    // The app gets the address as its single argument, without the word open that the desktop's
    // opener is given.
    EXPECT_TRUE(U::openInAppAtURL(QUrl(QStringLiteral("https://example.test/x?y=1")), QUrl::fromLocalFile(app)));
    // A program that does not exist makes the call return false, and it adds no record.
    EXPECT_FALSE(U::openInAppAtURL(QUrl::fromLocalFile(m_records), QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("absent")))));
    EXPECT_TRUE(U::launchAppWithLaunchFlags(QUrl::fromLocalFile(app), U::kLaunchDefaultFlags));
    QList<QStringList> calls = records(2);
    // Records are listed by process id, which need not follow the order of the calls. Sorting by
    // content puts the empty call first.
    std::sort(calls.begin(), calls.end(), [](const QStringList& a, const QStringList& b) { return a.join(u'|') < b.join(u'|'); });
    ASSERT_EQ(calls.size(), 2);
    // The launch without a document: no arguments reach the script, which records() shows as one
    // empty string.
    EXPECT_EQ(calls.at(0), QStringList{QString()});
    EXPECT_EQ(calls.at(1), QStringList{QStringLiteral("https://example.test/x?y=1")});
}

} // namespace

TEST(MRVKLN_Extras_NSURL, PathComponentCheck)
{
    // Two dots inside a name and a leading underscore are allowed, as are accented letters. The
    // last name is exactly 255 bytes long, the longest one accepted.
    const QStringList accepted = {QStringLiteral("A1_0001.jpg"), QStringLiteral("_A1.jpg"), QStringLiteral("a..b"),
                                  QStringLiteral("Müller été.jpg"), QString(255, u'n')};
    for (const QString& name : accepted)
        EXPECT_TRUE(U::checkPathComponent(name).isNull()) << name.left(20).toStdString();
    // 128 two-byte letters are 256 bytes: the limit is in bytes, not characters.
    const QStringList refused = {QString(),           QStringLiteral("."),   QStringLiteral(".."),        QStringLiteral(".x"),
                                 QStringLiteral("a/b"), QString(300, u'n'), QString(128, QChar(0xE9)), QStringLiteral("a\tb"),
                                 QStringLiteral("a\nb"), QString(QStringLiteral("a%1b")).arg(QChar(0)), QString(QStringLiteral("a%1b")).arg(QChar(0x7F)),
                                 // Invisible format characters and line separators: a name that shows as another.
                                 QStringLiteral("IMG\u202Egpj.exe"), QStringLiteral("C20\u200B41.jpg"), QStringLiteral("a\u2028b")};
    for (const QString& name : refused) {
        const Error error = U::checkPathComponent(name);
        // A refusal is meant to be shown to the user, so it carries the user error domain and
        // advice on what to do.
        EXPECT_EQ(error.domain(), QStringLiteral("User Error")) << name.left(20).toStdString();
        EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty());
    }
}

TEST_F(ExtrasNSURL, MoveWithoutReplacingKeepsBothFilesOnATakenName)
{
    ASSERT_TRUE(writeUrlTestFile(path("a.jpg"), "first"));
    ASSERT_TRUE(writeUrlTestFile(path("b.jpg"), "second"));
    const Error error = U::moveItemWithoutReplacing(fileUrl(path("a.jpg")), fileUrl(path("b.jpg")));
    // The move reports EEXIST, and both files must keep both name and content.
    EXPECT_EQ(error.code(), EEXIST);
    EXPECT_EQ(readUrlTestFile(path("a.jpg")), "first");
    EXPECT_EQ(readUrlTestFile(path("b.jpg")), "second");

    // With a free target the same source can still be moved, which shows that the refusal left it
    // in place.
    EXPECT_TRUE(U::moveItemWithoutReplacing(fileUrl(path("a.jpg")), fileUrl(path("c.jpg"))).isNull());
    EXPECT_EQ(entries(m_dir.path()), QStringList({"b.jpg", "c.jpg"}));
    EXPECT_FALSE(U::moveItemWithoutReplacing(fileUrl(path("missing.jpg")), fileUrl(path("d.jpg"))).isNull());
}

// File systems without the no-replace rename (NFS answers EINVAL): moves still never replace.
TEST_F(ExtrasNSURL, MovesNeverReplaceWhereTheNoReplaceRenameIsRefused)
{
    // Makes the helpers act as if the rename had been refused, so that their other way of moving
    // is tested on any file system. The switch applies to the whole process.
    U::setNoReplaceRenameRefusedForTesting(true);
    // Resets the switch on every way out, including an ASSERT that returns early; otherwise later
    // tests would run with it on.
    const auto restore = qScopeGuard([] { U::setNoReplaceRenameRefusedForTesting(false); });
    ASSERT_TRUE(writeUrlTestFile(path("a.jpg"), "first"));
    ASSERT_TRUE(writeUrlTestFile(path("b.jpg"), "second"));
    EXPECT_EQ(U::moveItemWithoutReplacing(fileUrl(path("a.jpg")), fileUrl(path("b.jpg"))).code(), EEXIST);
    EXPECT_EQ(readUrlTestFile(path("a.jpg")), "first");
    EXPECT_EQ(readUrlTestFile(path("b.jpg")), "second");
    EXPECT_TRUE(U::moveItemWithoutReplacing(fileUrl(path("a.jpg")), fileUrl(path("c.jpg"))).isNull());
    EXPECT_EQ(readUrlTestFile(path("c.jpg")), "first");

    // Folders (job bundles) the same way.
    ASSERT_TRUE(writeUrlTestFile(path("one.qavojob/job.xml"), "one"));
    ASSERT_TRUE(writeUrlTestFile(path("two.qavojob/job.xml"), "two"));
    EXPECT_EQ(U::moveItemWithoutReplacing(fileUrl(path("one.qavojob")), fileUrl(path("two.qavojob"))).code(), EEXIST);
    EXPECT_EQ(readUrlTestFile(path("two.qavojob/job.xml")), "two");
    // The folder Pending does not exist yet and is made by the move.
    EXPECT_TRUE(U::moveItemToDirectory(fileUrl(path("one.qavojob")), fileUrl(path("Pending"))).isNull());
    EXPECT_EQ(readUrlTestFile(path("Pending/one.qavojob/job.xml")), "one");
    // The complete listing shows that neither the sources nor any hidden intermediate name remain.
    EXPECT_EQ(entries(m_dir.path()), QStringList({"Pending", "b.jpg", "c.jpg", "two.qavojob"}));
}

// Across file systems an item is copied: it leaves its folder first (under a hidden name), so no
// listing ever finds it in both folders, and a copy that cannot be made puts it back.
TEST_F(ExtrasNSURL, AMoveAcrossFileSystemsIsNeverInBothFolders)
{
    struct stat here {}, there {};
    // Different device numbers mean different file systems, between which a rename fails and the
    // item has to be copied. Without a second one the test would check nothing new.
    if (::stat("/dev/shm", &there) != 0 || ::stat(QFile::encodeName(m_dir.path()).constData(), &here) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    QTemporaryDir other(QStringLiteral("/dev/shm/qavo-move-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    ASSERT_TRUE(writeUrlTestFile(path("Cart/a.qavojob/job.xml"), "paid"));
    ASSERT_TRUE(writeUrlTestFile(path("Cart/a.qavojob/Images/p.jpg"), "photo"));
    EXPECT_TRUE(U::moveItemToDirectory(fileUrl(path("Cart/a.qavojob")), fileUrl(other.filePath("Pending"))).isNull());
    EXPECT_EQ(readUrlTestFile(other.filePath("Pending/a.qavojob/Images/p.jpg")), "photo");
    // Hidden entries are included, so the temporary name used during the copy must be gone as
    // well.
    EXPECT_TRUE(QDir(path("Cart")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    // The name is taken over there: the item stays where it was, whole.
    ASSERT_TRUE(writeUrlTestFile(path("Cart/a.qavojob/job.xml"), "second"));
    // The target already holds a bundle of this name. The item has left its folder under a hidden
    // name at most for a while and must be back under its own name, with its content, when the
    // call returns.
    EXPECT_FALSE(U::moveItemToDirectory(fileUrl(path("Cart/a.qavojob")), fileUrl(other.filePath("Pending"))).isNull());
    EXPECT_EQ(readUrlTestFile(path("Cart/a.qavojob/job.xml")), "second");
    EXPECT_EQ(QDir(path("Cart")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"a.qavojob"});
    // The bundle that was moved first is neither replaced nor mixed with the second.
    EXPECT_EQ(readUrlTestFile(other.filePath("Pending/a.qavojob/job.xml")), "paid");
}

namespace {

// A program that takes the addresses it opens over the session bus (org.freedesktop.Application).
class BusActivatedHandler : public QDBusVirtualObject
{
public:
    QStringList opened;

    // Takes the Open call and refuses others by returning false. The first argument is the list of
    // addresses; a message without arguments adds nothing. The reply is needed because the caller
    // may be waiting for it.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.Application") || message.member() != QLatin1String("Open"))
            return false;
        opened += message.arguments().value(0).toStringList();
        connection.send(message.createReply());
        return true;
    }
    // The empty description does not hinder calls, which go to handleMessage directly.
    QString introspect(const QString&) const override { return {}; }
};

} // namespace

// An order address carries a secret: it is opened from this process, so no opener program (which
// would be recorded here) holds it on its command line, and a bus-activatable handler gets it over
// the bus without being started from its command line either.
TEST_F(OpeningFiles, APrivateAddressReachesItsHandlerOverTheBus)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    const QString id = QStringLiteral("com.vantorel.QavoOpenerTest");
    // The entry's Exec line would create this file, so its presence later would mean that the
    // handler was started from its command line.
    const QString spawned = m_dir.filePath(QStringLiteral("spawned"));
    ASSERT_TRUE(writeUrlTestFile(Paths::userApplicationSupport() + QStringLiteral("/applications/") + id + QStringLiteral(".desktop"),
                          "[Desktop Entry]\nType=Application\nName=Opener Test\nDBusActivatable=true\n"
                          "MimeType=x-scheme-handler/qavo-opener-test;\nExec=/bin/sh -c 'touch \"$0\"' "
                              + QFile::encodeName(spawned) + " %u\n"));
    // Makes the entry above the default for the test's own scheme, so the lookup does not depend
    // on what is installed.
    ASSERT_TRUE(writeUrlTestFile(Paths::userPreferences() + QStringLiteral("/mimeapps.list"),
                          "[Default Applications]\nx-scheme-handler/qavo-opener-test=" + id.toUtf8() + ".desktop\n"));
    BusActivatedHandler handler;
    // The object path is the identifier with slashes for dots. It is registered before the service
    // name, so a call that finds the name also finds the object.
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/com/vantorel/QavoOpenerTest"), &handler));
    ASSERT_TRUE(bus.registerService(id));

    const QString address = QStringLiteral("qavo-opener-test://neworder?photocode=K1&nonce=0123456789abcdef0123456789abcdef");
    Error error;
    EXPECT_TRUE(U::openPrivateAddressInDefaultApp(address, &error)) << error.toLogString().toStdString();
    EXPECT_TRUE(spinUntil([&] { return !handler.opened.isEmpty(); }, 15000));
    EXPECT_EQ(handler.opened, QStringList{address});
    // Gives a process started by mistake time to leave its trace before the next two checks.
    spinFor(300);
    EXPECT_FALSE(QFile::exists(spawned));
    EXPECT_TRUE(records(0).isEmpty());

    // A scheme that no program opens fails, and the error does not hold the address.
    EXPECT_FALSE(U::openPrivateAddressInDefaultApp(QStringLiteral("qavo-none://x?nonce=feedface"), &error));
    EXPECT_FALSE(error.localizedDescription().contains(QStringLiteral("feedface")));
    // The handler is a local object, so the bus connection must stop using it before the test
    // ends.
    bus.unregisterService(id);
    bus.unregisterObject(QStringLiteral("/com/vantorel/QavoOpenerTest"));
}

// The nonce is replaced by sha256: and the first 12 hex digits of its digest. Equal nonces still
// give equal text, so log lines can be matched without showing the secret. Everything else,
// including the comma and semicolon in items, is left as it was.
TEST(MRVKLN_Extras_NSURL, LoggableAddressesShowADigestOfTheNonce)
{
    const QUrl url(QStringLiteral("qavo-transact://neworder?photocode=K1&items=a,b;c&nonce=0123456789abcdef0123456789abcdef"));
    const QString shown = U::loggableAddress(url);
    EXPECT_FALSE(shown.contains(QStringLiteral("0123456789abcdef0123456789abcdef")));
    EXPECT_EQ(shown, QStringLiteral("qavo-transact://neworder?photocode=K1&items=a,b;c&nonce=sha256:")
                         + QString::fromLatin1(QCryptographicHash::hash("0123456789abcdef0123456789abcdef", QCryptographicHash::Sha256).toHex().left(12)));
    // An address without a nonce is shown unchanged.
    EXPECT_EQ(U::loggableAddress(QUrl(QStringLiteral("qavovantorel://browse?photocode=K1"))), QStringLiteral("qavovantorel://browse?photocode=K1"));
}

// Network volumes are told by their file-system type: the kernel's network file systems by their
// magic number, FUSE volumes by the sub-type the mount table names (sshfs, smbnetfs and gvfs reach
// another machine; ntfs-3g and the like keep their data here).
TEST(MRVKLN_Extras_NSURL, NetworkFileSystemsAreToldByTheirType)
{
    struct Case { unsigned long magic; const char* type; const char* source; bool network; };
    // The FUSE rows share one magic number, so it cannot decide between them: fuse.sshfs is a
    // network volume while fuseblk and fuse.bindfs are local. Only the type text tells them apart.
    const Case cases[] = {
        {0xEF53, "ext4", "/dev/sda1", false},       {0x01021994, "tmpfs", "tmpfs", false},
        {0x6969, "nfs4", "server:/export", true},    {0xFF534D42, "cifs", "//server/share", true},
        {0xFE534D42, "smb3", "//server/share", true}, {0x517B, "smbfs", "//server/share", true},
        {0x01021997, "9p", "host", true},            {0x00C36400, "ceph", "mon:/", true},
        {0x65735546, "fuse.sshfs", "me@host:/srv", true}, {0x65735546, "fuse.smbnetfs", "smbnetfs", true},
        {0x65735546, "fuse.gvfsd-fuse", "gvfsd-fuse", true}, {0x65735546, "fuse.rclone", "remote:", true},
        {0x65735546, "fuseblk", "/dev/sdb1", false},  {0x65735546, "fuse.ntfs-3g", "/dev/sdb1", false},
        {0x65735546, "fuse.bindfs", "/srv", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MRVKLN_Extras_NSURL::isNetworkFileSystem(c.magic, QString::fromLatin1(c.type), QString::fromLatin1(c.source)), c.network)
            << c.type;
    // The folder this test runs in is on a local volume.
    EXPECT_FALSE(MRVKLN_Extras_NSURL::isOnNetworkVolume(QUrl::fromLocalFile(QDir::tempPath())));
}

// Works out the address to mount again from an entry of the mount table and a path below it. The
// result names the share as a whole, so folders inside it such as Jobs/Pending are left out.
TEST(MRVKLN_Extras_NSURL, FuseSharesHaveTheAddressTheyAreMountedFrom)
{
    struct Case { const char* type; const char* source; const char* mountPoint; const char* path; const char* url; };
    // Where the server is found depends on the type. For sshfs and nfs4 it is in the source,
    // before the colon. For smbnetfs the source says nothing, and the first two folders below the
    // mount point are server and share, here booth2/Event. For gvfs both are in the folder name,
    // after server= and share=.
    const Case cases[] = {
        {"fuse.sshfs", "qavo@booth2:/srv/qavo", "/mnt/booth2", "/mnt/booth2/Jobs/Pending", "sftp://qavo@booth2/srv/qavo"},
        {"fuse.smbnetfs", "smbnetfs", "/home/qavo/smb", "/home/qavo/smb/booth2/Event/Jobs/Pending", "smb://booth2/Event"},
        {"fuse.gvfsd-fuse", "gvfsd-fuse", "/run/user/1000/gvfs", "/run/user/1000/gvfs/smb-share:server=booth2,share=event/Jobs",
         "smb://booth2/event"},
        {"nfs4", "booth2:/export/event", "/mnt/event", "/mnt/event/Jobs", "nfs://booth2/export/event"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MRVKLN_Extras_NSURL::remountURLForMount(QString::fromLatin1(c.type), QString::fromLatin1(c.source),
                                                         QString::fromLatin1(c.mountPoint), QString::fromLatin1(c.path)),
                  QUrl(QString::fromLatin1(c.url)))
            << c.type;
}
