// Writing job bundles: what goes where, the job document read back, and a write that fails or is
// killed leaving nothing under the bundle's name.
#include "QAVO_JobDocument.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_Template.h"

#include "CapturedStderr.h"
#include "Logger.h"
#include "Paths.h"
#include "QAVO.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

// The killing test hands its child process the bundle path and the photo folder through these.
// Without the first one the child test skips itself, as it does in an ordinary run.
const char* const kChildTargetVariable = "QAVO_TEST_JOB_BUNDLE_TARGET";
const char* const kChildPhotosVariable = "QAVO_TEST_JOB_BUNDLE_PHOTOS";

// Makes the parent folders and replaces an existing file. A file that won't open fails the test,
// but the assertion returns from this helper only, so the caller carries on.
void writeBytes(const QString& path, qint64 size, char fill = 'x')
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // One buffer of at most 1 MiB is written over and over, so a 24 MiB photo takes 24 writes
    // without being held whole. The last write is cut to what is left, and size 0 gives an empty
    // file.
    const QByteArray chunk(qMin<qint64>(size, 1024 * 1024), fill);
    for (qint64 written = 0; written < size; written += chunk.size())
        file.write(chunk.constData(), qMin<qint64>(chunk.size(), size - written));
}

// Paths are relative to the folder and sorted as text, so capitals come before "job.xml" and
// K4711_10 before K4711_2. Expected lists must be in that order. Hidden files count, but an empty
// folder doesn't show.
QStringList filesIn(const QString& folder)
{
    QStringList found;
    QDirIterator walk(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext())
        found.append(QDir(folder).relativeFilePath(walk.next()));
    found.sort();
    return found;
}

// The count tells a single reply from none or a repeated one, which ok and error alone can't show.
struct WriteResult
{
    bool ok = false;
    Error error;
    int calls = 0;
};

// The callback refers to the local result, so this works only because the job replies before
// writeToURL returns. A reply that came later would write to a dead object.
WriteResult write(QAVO_JobDocument& job, const QString& path)
{
    WriteResult result;
    job.writeToURL(QUrl::fromLocalFile(path), [&](bool ok, const Error& error) {
        result.ok = ok;
        result.error = error;
        ++result.calls;
    });
    return result;
}

// Root writes anywhere; this thread gives up the capabilities that let it, so that a folder
// without write permission refuses it too.
bool dropFileOverridesInThisThread()
{
    // Process id 0 means the calling thread. Version 3 of the call spreads its 64 capability bits
    // over two 32-bit words, hence the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // The word is the capability divided by 32 and the bit is the remainder: CAP_DAC_OVERRIDE is
    // 1, so bit 1 of word 0 is cleared. Only the effective set changes, and the kernel checks file
    // access against that one.
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[capability / 32].effective &= ~(1u << (capability % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The field is given with its colon. For "VmHWM:   123456 kB" the name is cut off, the blanks are
// trimmed and the first word gives 123456. An unreadable file or an absent field gives -1.
qint64 statusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Writes no file: the template merely carries the path as its document URL, and its name inside a
// bundle follows from that.
QAVO_TemplatePtr templateAt(const QString& path)
{
    const QAVO_TemplatePtr made = QAVO_Template::make();
    made->setDocumentURL(QUrl::fromLocalFile(path));
    return made;
}

} // namespace

TEST(QAVO_JobDocumentBundle, AJobMadeInMemoryIsWrittenAndReadBack)
{
    QTemporaryDir out;
    const QString shoot = QDir(Paths::sharedFolder()).filePath(QStringLiteral("Shoot/Day1/K4711"));
    // Deliberately out of order. The job document must list them by number (0001, 2, 10), whereas
    // filesIn gives them in text order (0001, 10, 2).
    const QStringList photos{QDir(shoot).filePath(QStringLiteral("K4711_10.jpg")), QDir(shoot).filePath(QStringLiteral("K4711_0001.jpg")),
                             QDir(shoot).filePath(QStringLiteral("K4711_2.jpg"))};
    for (const QString& photo : photos)
        writeBytes(photo, 4096);
    // Never added to the job. It must reach the bundle just because it shares a photo's base name.
    writeBytes(QDir(shoot).filePath(QStringLiteral("K4711_0001.ticket")), 100);
    const QString frameFile = QDir(QAVO::qavoDirectoryTemplates().toLocalFile()).filePath(QStringLiteral("Frames/frame.xml"));
    const QAVO_TemplatePtr frame = templateAt(frameFile);

    auto job = QAVO_JobDocument::make();
    job->setUrlImagesBase(QUrl::fromLocalFile(shoot + QLatin1Char('/')));
    job->addImages({photos.at(0), photos.at(1), photos.at(2)});
    job->addMarkedImages({photos.at(2)});
    auto small = QAVO_PackageDocument::make();
    small->setPluCode(QStringLiteral("4x6"));
    small->setPrice(QStringLiteral("5"));
    auto large = QAVO_PackageDocument::make();
    large->setPluCode(QStringLiteral("8x10"));
    job->addPackages({small, large});
    // Three kinds of value: plain text, a template by itself, and a photo paired with its own
    // template. Each is read back differently below.
    job->addReplacements({{QStringLiteral("text_1"), QStringLiteral("Hello")},
                          {QStringLiteral("border"), QVariant::fromValue(frame)},
                          {QStringLiteral("image1"), QVariantMap{{QStringLiteral("filepath"), photos.at(1)},
                                                                 {QStringLiteral("template"), QVariant::fromValue(frame)}}}});
    job->setCustomerCode(QStringLiteral("K4711"));
    job->setGroupCode(QStringLiteral("G7"));
    job->setGroupCodeMembers({QStringLiteral("A"), QStringLiteral("B")});

    const QString bundle = QDir(out.path()).filePath(QStringLiteral("2024-05-01_10-15-00.000.qavojob"));
    const WriteResult written = write(*job, bundle);
    ASSERT_TRUE(written.ok) << written.error.toLogString().toStdString();
    EXPECT_EQ(written.calls, 1);
    EXPECT_EQ(job->urlJobContainer(), QUrl::fromLocalFile(bundle));
    EXPECT_EQ(filesIn(bundle), (QStringList{QStringLiteral("Images/Day1/K4711/K4711_0001.jpg"), QStringLiteral("Images/Day1/K4711/K4711_0001.ticket"),
                                            QStringLiteral("Images/Day1/K4711/K4711_10.jpg"), QStringLiteral("Images/Day1/K4711/K4711_2.jpg"),
                                            QStringLiteral("Templates/Frames/frame.xml"), QStringLiteral("job.xml")}));
    // The bundle's own name starts with 2024, so ".2024" can match only a hidden folder named
    // after it with a leading dot.
    EXPECT_TRUE(filesIn(out.path()).filter(QStringLiteral(".2024")).isEmpty());   // no staging folder is left

    // Another program reads the lists in their written order.
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "for name in ('markedimages', 'allimages'):\n"
        "    print(name + '=' + ','.join(e.text for e in root.find(name)))\n"), QDir(bundle).filePath(QStringLiteral("job.xml"))});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
              QStringLiteral("markedimages=Day1/K4711/K4711_2.jpg\n"
                             "allimages=Day1/K4711/K4711_0001.jpg,Day1/K4711/K4711_2.jpg,Day1/K4711/K4711_10.jpg"));

    const auto read = QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(bundle));
    ASSERT_TRUE(read);
    // Only the last suffix is dropped, so the milliseconds ".000" stay in the name.
    EXPECT_EQ(read->name(), QStringLiteral("2024-05-01_10-15-00.000"));
    EXPECT_EQ(read->customerCode(), job->customerCode());
    EXPECT_EQ(read->groupCode(), job->groupCode());
    EXPECT_EQ(read->groupCodeMembers(), job->groupCodeMembers());
    EXPECT_EQ(read->replacementForKey(QStringLiteral("text_1")).toString(), QStringLiteral("Hello"));
    EXPECT_EQ(read->replacementForKey(QStringLiteral("border")).toString(), QStringLiteral("Frames/frame.xml"));
    // The replacement's photo keeps the path it was given, outside the bundle, while its template
    // comes back relative to the templates folder.
    EXPECT_EQ(read->replacementForKey(QStringLiteral("image1")).toString(), photos.at(1));
    EXPECT_EQ(read->templateForKey(QStringLiteral("image1"), {}).toString(), QStringLiteral("Frames/frame.xml"));
    QStringList stored;
    // The document holds these paths relative to Images, but reading turns them into full paths
    // inside the bundle. Each must lead to a real file.
    for (const QString& path : read->valuesDict().value(QStringLiteral("allimages")).toStringList()) {
        EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
        stored.append(QDir(bundle).relativeFilePath(path));
    }
    EXPECT_EQ(stored, (QStringList{QStringLiteral("Images/Day1/K4711/K4711_0001.jpg"), QStringLiteral("Images/Day1/K4711/K4711_2.jpg"),
                                   QStringLiteral("Images/Day1/K4711/K4711_10.jpg")}));
    QStringList codes;
    for (const QVariant& entry : read->jobPackages())
        codes.append(entry.toMap().value(QStringLiteral("plucode")).toString());
    EXPECT_EQ(codes, (QStringList{QStringLiteral("4x6"), QStringLiteral("8x10")}));

    // Rewriting the job that was read back keeps its photo lists (its members are empty).
    EXPECT_TRUE(read->images().isEmpty());
    // An empty images() must not be taken for a job without photos, or this rewrite would wipe
    // both lists from the document.
    ASSERT_TRUE(read->updateForOutputs({}));
    const auto again = QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(bundle));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->valuesDict().value(QStringLiteral("allimages")), read->valuesDict().value(QStringLiteral("allimages")));
    EXPECT_EQ(again->valuesDict().value(QStringLiteral("markedimages")), read->valuesDict().value(QStringLiteral("markedimages")));

    // A new bundle from the job read back carries its photos too.
    const QString copy = QDir(out.path()).filePath(QStringLiteral("copy.qavojob"));
    ASSERT_TRUE(write(*read, copy).ok);
    EXPECT_TRUE(filesIn(copy).contains(QStringLiteral("Images/Day1/K4711/K4711_10.jpg")));
    // The shoot lies in the shared folder, which outlives the test, so QTemporaryDir does not
    // clear it away.
    QDir(QFileInfo(shoot).path()).removeRecursively();
}

TEST(QAVO_JobDocumentBundle, PhotosAreNamedByTheirPlaceAndStoredOnceWithTheirCompanions)
{
    QTemporaryDir folder;
    // One photo lies under the images base and is named from the shoot's folders. The other lies
    // elsewhere and keeps its whole path below Images.
    const QString inside = folder.filePath(QStringLiteral("Shoot/Day1/K4711/x.jpg"));
    const QString outside = folder.filePath(QStringLiteral("Card/DSC_1.jpg"));
    writeBytes(inside, 100);
    writeBytes(folder.filePath(QStringLiteral("Shoot/Day1/K4711/x.ticket")), 10);
    // Companions come in two forms: the photo's suffix replaced (x.ticket) or a further one added
    // (x.jpg.plist).
    writeBytes(folder.filePath(QStringLiteral("Shoot/Day1/K4711/x.jpg.plist")), 10);
    writeBytes(outside, 100);

    auto job = QAVO_JobDocument::make();
    job->setUrlImagesBase(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Shoot/Day1/K4711/"))));
    job->addImages({inside, outside});
    // The same photo is now in both lists, yet the bundle must hold it once.
    job->addMarkedImages({inside});
    // The skipped files are only logged, so the level is raised and the capture begun before the
    // write. The level is put back to 0 afterwards for the tests that follow.
    Logger::setLogLevel(1);
    CapturedStderr captured;
    const QString bundle = folder.filePath(QStringLiteral("out/a.qavojob"));
    QDir().mkpath(QFileInfo(bundle).path());
    ASSERT_TRUE(write(*job, bundle).ok);
    const QString log = captured.text();
    Logger::setLogLevel(0);
    // The cleaned path starts with a slash, so it joins directly: /tmp/a/Card/DSC_1.jpg becomes
    // Images/tmp/a/Card/DSC_1.jpg.
    const QString outsideName = QStringLiteral("Images") + QDir::cleanPath(outside);
    QStringList expected{outsideName, QStringLiteral("Images/Day1/K4711/x.jpg"), QStringLiteral("Images/Day1/K4711/x.jpg.plist"),
                         QStringLiteral("Images/Day1/K4711/x.ticket"), QStringLiteral("job.xml")};
    // Where the outside photo sorts depends on the temporary folder's path, so the order can't be
    // written down beforehand.
    expected.sort();
    EXPECT_EQ(filesIn(bundle).join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
    // A companion that doesn't exist is passed over with a log line and does not fail the write.
    EXPECT_TRUE(log.contains(QStringLiteral("NOT wrapping Day1/K4711/x.jpg.jpg (no data)"))) << log.toStdString();

    // Nothing but the document for an empty job; an existing bundle is never replaced.
    auto empty = QAVO_JobDocument::make();
    const QString bare = folder.filePath(QStringLiteral("out/bare.qavojob"));
    ASSERT_TRUE(write(*empty, bare).ok);
    EXPECT_EQ(filesIn(bare), QStringList{QStringLiteral("job.xml")});
    // The second writer is the job with photos, so that anything it added to the bare bundle would
    // show in the file list. The refusal also leaves its container at the bundle it wrote before.
    const WriteResult twice = write(*job, bare);
    EXPECT_FALSE(twice.ok);
    EXPECT_EQ(twice.error.code(), EEXIST);
    EXPECT_EQ(filesIn(bare), QStringList{QStringLiteral("job.xml")});
    EXPECT_EQ(job->urlJobContainer(), QUrl::fromLocalFile(bundle));
}

TEST(QAVO_JobDocumentBundle, GraphicsAreLookedForAndNamesLeavingTheBundleAreNotPlaced)
{
    QTemporaryDir folder;
    const QString graphics = QAVO::qavoDirectoryGraphics().toLocalFile();
    writeBytes(QDir(graphics).filePath(QStringLiteral("frame.png")), 100);
    // This file really exists beside the graphics folder, so it stays out because of its name and
    // not because it can't be found.
    writeBytes(QDir(graphics).filePath(QStringLiteral("../outside.png")), 100);
    const QAVO_TemplatePtr layout = templateAt(QDir(QAVO::temporaryDirectory().toLocalFile()).filePath(QStringLiteral("unsaved/t.xml")));
    const QAVO_TemplatePtr framed = layout->addLayerOfType(QAVO_Template::LayerTypeGraphic);
    framed->setGraphicPath(QStringLiteral("frame.png"));
    const QAVO_TemplatePtr escaping = layout->addLayerOfType(QAVO_Template::LayerTypeGraphic);
    escaping->setGraphicPath(QStringLiteral("../outside.png"));

    auto job = QAVO_JobDocument::make();
    job->addTemplates({layout});
    Logger::setLogLevel(1);
    CapturedStderr captured;
    const QString bundle = folder.filePath(QStringLiteral("g.qavojob"));
    // A graphic that is not placed leaves the write successful; just the log tells of it.
    ASSERT_TRUE(write(*job, bundle).ok);
    const QString log = captured.text();
    Logger::setLogLevel(0);
    // An unsaved template is named by its place in the temporary folder.
    EXPECT_EQ(filesIn(bundle), (QStringList{QStringLiteral("Graphics/frame.png"), QStringLiteral("Templates/unsaved/t.xml"), QStringLiteral("job.xml")}));
    EXPECT_TRUE(log.contains(QStringLiteral("NOT wrapping ../outside.png (it leaves the bundle)"))) << log.toStdString();
    // Both files were put in the program's own graphics folder and its parent, outside the
    // temporary folder, so they are removed by hand.
    QFile::remove(QDir(graphics).filePath(QStringLiteral("frame.png")));
    QFile::remove(QDir(graphics).filePath(QStringLiteral("../outside.png")));
}

TEST(QAVO_JobDocumentBundle, AFolderWithoutWritePermissionLeavesTheJobAsItWas)
{
    QTemporaryDir folder;
    const QString photo = folder.filePath(QStringLiteral("K_1.jpg"));
    writeBytes(photo, 100);
    const QString locked = folder.filePath(QStringLiteral("locked"));
    QDir().mkpath(locked);
    // Reading and entering stay allowed, so the write fails at creating its entry and not at
    // finding the folder.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    auto job = QAVO_JobDocument::make();
    job->addImages({photo});
    // No such bundle is made. The URL only has to be still there after the failed write.
    const QUrl earlier = QUrl::fromLocalFile(folder.filePath(QStringLiteral("earlier.qavojob")));
    job->setUrlJobContainer(earlier);
    WriteResult result;
    bool dropped = false;
    // Linux keeps capabilities for each thread, so what is given up here ends with this thread and
    // later tests keep theirs. Any user but root is refused already and skips the step.
    std::thread writer([&] {
        dropped = ::geteuid() != 0 || dropFileOverridesInThisThread();
        if (dropped)
            result = write(*job, QDir(locked).filePath(QStringLiteral("a.qavojob")));
    });
    // The thread fills result and dropped by reference, so they may be read only after the join.
    writer.join();
    // Write permission comes back so that the temporary folder can be deleted at the end.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.error.is(Error::kPOSIXDomain, EACCES)) << result.error.toLogString().toStdString();
    EXPECT_EQ(job->urlJobContainer(), earlier);
    // Hidden entries are listed too, so a leftover staging folder would be noticed.
    EXPECT_TRUE(QDir(locked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST(QAVO_JobDocumentBundle, PhotosAreCopiedInPiecesNotHeldInMemory)
{
    QTemporaryDir folder;
    constexpr qint64 kPhotoSize = 24 * 1024 * 1024;
    QVariantList photos;
    for (int index = 0; index < 4; ++index) {
        const QString photo = folder.filePath(QStringLiteral("shoot/K_%1.jpg").arg(index));
        writeBytes(photo, kPhotoSize, char('a' + index));
        photos.append(photo);
    }
    auto job = QAVO_JobDocument::make();
    job->addImages(photos);
    // Peak memory is counted afresh from here.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(clearRefs.open(QIODevice::WriteOnly));
    // Writing 5 sets the process's peak back to its present resident size. QFile buffers the
    // write, so the close must come before the first reading.
    clearRefs.write("5");
    clearRefs.close();
    const qint64 before = statusKilobytes("VmHWM:");
    ASSERT_GT(before, 0);
    ASSERT_TRUE(write(*job, folder.filePath(QStringLiteral("big.qavojob"))).ok);
    const qint64 grown = (statusKilobytes("VmHWM:") - before) * 1024;
    // The four photos make 96 MiB and the limit is 48 MiB, so holding them all would fail while
    // buffers and one whole photo would still pass.
    EXPECT_LT(grown, 2 * kPhotoSize) << "peak memory grew by " << grown << " bytes";
    // The job has no images base, so the copy lies under its whole original path.
    const QString copied = folder.filePath(QStringLiteral("big.qavojob/Images")) + QDir::cleanPath(photos.last().toString());
    EXPECT_EQ(QFileInfo(copied).size(), 0 + kPhotoSize);
}

// Run by the next test in a child process of this program: writes a bundle of many photos.
TEST(QAVO_JobDocumentBundleChild, WritesALargeBundle)
{
    const QByteArray target = qgetenv(kChildTargetVariable);
    if (target.isEmpty())
        GTEST_SKIP() << "run by KilledWriterLeavesNothingUnderTheName";
    auto job = QAVO_JobDocument::make();
    QVariantList photos;
    QDirIterator walk(QString::fromLocal8Bit(qgetenv(kChildPhotosVariable)), QDir::Files);
    while (walk.hasNext())
        photos.append(walk.next());
    job->addImages(photos);
    ASSERT_TRUE(write(*job, QString::fromLocal8Bit(target)).ok);
}

TEST(QAVO_JobDocumentBundle, AKilledWriterLeavesNothingUnderTheName)
{
    QTemporaryDir folder;
    const QString photos = folder.filePath(QStringLiteral("photos"));
    // 200 files of 512 KiB make 100 MiB, enough copying for the parent to catch the child in the
    // middle.
    for (int index = 0; index < 200; ++index)
        writeBytes(QDir(photos).filePath(QStringLiteral("K_%1.jpg").arg(index, 4, 10, QLatin1Char('0'))), 512 * 1024);
    const QString target = folder.filePath(QStringLiteral("out/killed.qavojob"));
    QDir().mkpath(QFileInfo(target).path());

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildTargetVariable), target);
    environment.insert(QString::fromLatin1(kChildPhotosVariable), photos);
    child.setProcessEnvironment(environment);
    // Starts this same test program again, with a filter that leaves just the child test to run.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=QAVO_JobDocumentBundleChild.*")});
    ASSERT_TRUE(child.waitForStarted());
    // Killed once it has copied some photos into its hidden folder.
    bool staged = false;
    QElapsedTimer waited;
    waited.start();
    while (!staged && waited.elapsed() < 30000 && child.state() == QProcess::Running) {
        // The staging folder stands beside the target, named with a leading dot and a further
        // suffix, so it is found only when hidden entries are asked for.
        for (const QString& hidden : QDir(QFileInfo(target).path()).entryList({QStringLiteral(".killed.qavojob.*")}, QDir::Dirs | QDir::Hidden)) {
            const QString images = QDir(QFileInfo(target).path()).filePath(hidden + QStringLiteral("/Images/") + QDir::cleanPath(photos));
            // 20 of 200 photos shows that copying is under way but far from done.
            staged = QDir(images).entryList(QDir::Files).size() >= 20;
        }
        if (!staged)
            QThread::usleep(200);
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    // Waits until the process is really gone, so that nothing can still appear under the name when
    // it is checked.
    child.waitForFinished();
    // Without this the last check would also pass for a child that never began to write.
    ASSERT_TRUE(staged) << "the child never staged its photos: " << child.readAllStandardError().toStdString();
    // Only the final name must be free. SIGKILL gives the child no chance to clean up, so its
    // hidden folder may remain until the temporary folder goes.
    EXPECT_FALSE(QFileInfo::exists(target));
}
