#include "HotFolderIntake.h"

#include "CapturedStderr.h"
#include "IntakePhotos.h"
#include "MRVKLN_Extras_NSURL.h"
#include "NSURL_QAVOXMP.h"
#include "RunProcess.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using IntakeTest::allEntries;
using IntakeTest::visibleFiles;

namespace {

ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A hot folder, a sitting folder and a backup folder of the test's own, and an engine over them.
class Intake : public testing::Test
{
protected:
    void SetUp() override
    {
        const QString root = StationTest::freshFolder(QStringLiteral("intake-%1").arg(
            QString::fromUtf8(testing::UnitTest::GetInstance()->current_test_info()->name()).replace(u'/', u'-')));
        hot = root + QStringLiteral("/hot");
        sitting = root + QStringLiteral("/sitting");
        backup = root + QStringLiteral("/backup");
        QDir().mkpath(hot);
        HotFolderIntake::Hooks hooks;
        hooks.imported = [this](const QUrl& photo) { imported.append(photo.toLocalFile()); };
        hooks.alert = [this](const Error& error) { alerts.append(error); };
        hooks.displayError = [this](const Error& error) { alerts.append(error); };
        intake = std::make_unique<HotFolderIntake>(DispatchQueue::serial("intake-test"), hooks);
        in.sittingFolder = QUrl::fromLocalFile(sitting);
        in.customerName = QStringLiteral("C2041");
        in.settleSeconds = 0.5;
        intake->setInputs(in);
    }

    // Starts the engine (claims recovered), runs one pass in order on its queue, and stops it.
    void startedPass()
    {
        intake->setInputs(in);
        intake->start(QUrl::fromLocalFile(hot));
        intake->queue().sync([this] { intake->runOnce(); });
        intake->stop();
        intake->queue().sync([] {});
    }

    // Makes the file or folder immutable (undone when the test ends); the reason when it cannot.
    QString makeImmutable(const QString& path)
    {
        const QavoTest::ProcessResult made = QavoTest::runProcess(QStringLiteral("chattr"), {QStringLiteral("+i"), path});
        if (!made.succeeded())
            return QStringLiteral("chattr +i is refused here: ") + QString::fromLocal8Bit(made.standardError);
        m_immutable.append(path);
        return {};
    }

    void TearDown() override
    {
        for (const QString& path : std::as_const(m_immutable))
            QavoTest::runProcess(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    }

    // Starts the engine with its watcher, waits for the first alert, then passes over the hot
    // folder three more times.
    std::shared_ptr<MRVKLN_FileEvent> watchedUntilAlerted()
    {
        intake->setInputs(in);
        auto watcher = intake->start(QUrl::fromLocalFile(hot));
        EXPECT_TRUE(watcher);
        EXPECT_TRUE(spinUntil([&] { return !alerts.isEmpty(); }, 20000));
        for (int pass = 0; pass < 3; ++pass) {
            intake->queue().sync([this] { intake->runOnce(); });
            spinFor(700);
        }
        return watcher;
    }

    QString photo(const QString& name, int seed = 1)
    {
        const QString path = hot + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(IntakeTest::makeJpegBytes(seed, 20000));
        return path;
    }

    QString hot, sitting, backup;
    HotFolderIntake::Inputs in;
    std::unique_ptr<HotFolderIntake> intake;
    QStringList imported;
    QList<Error> alerts;
    QStringList m_immutable;
};

} // namespace

TEST(HotFolderIntakeIndex, NamesArePaddedNeverCutAndTrimmed)
{
    HotFolderIntake intake(DispatchQueue::serial("index"), {});
    HotFolderIntake::Inputs in;
    intake.setInputs(in);
    EXPECT_EQ(intake.nextLastPathComponentForCustomer(QStringLiteral("C2041")), QStringLiteral("C2041_0001"));
    EXPECT_EQ(intake.nextLastPathComponentForCustomer(QStringLiteral("C2041")), QStringLiteral("C2041_0002"));
    EXPECT_EQ(intake.nextLastPathComponentForCustomer(QStringLiteral("C2041")), QStringLiteral("C2041_0003"));
    // Each base name counts on its own; an empty one has no underscore; a null one has no name.
    EXPECT_EQ(intake.nextLastPathComponentForCustomer(QStringLiteral("B7")), QStringLiteral("B7_0001"));
    EXPECT_EQ(intake.nextLastPathComponentForCustomer(QStringLiteral("")), QStringLiteral("0001"));
    EXPECT_TRUE(intake.nextLastPathComponentForCustomer(QString()).isNull());
    // White space and underscores at the ends go; those inside stay.
    EXPECT_EQ(intake.nextLastPathComponentForCustomer(QStringLiteral(" _Smith_ ")), QStringLiteral("Smith_ _0001"));
    EXPECT_EQ(intake.nextLastPathComponentForCustomer(QStringLiteral("_")), QStringLiteral("0001"));
    // Wider numbers than the width stay whole.
    QString last;
    for (int i = 0; i < 12345; ++i)
        last = intake.nextLastPathComponentForCustomer(QStringLiteral("W"));
    EXPECT_EQ(last, QStringLiteral("W_12345"));
    in.indexWidth = 2;
    intake.setInputs(in);
    EXPECT_EQ(intake.nextLastPathComponentForCustomer(QStringLiteral("N")), QStringLiteral("N_01"));
    intake.resetIndexSets();
    EXPECT_EQ(intake.nextLastPathComponentForCustomer(QStringLiteral("C2041")), QStringLiteral("C2041_01"));
}

TEST(HotFolderIntakeComplete, JpegsNeedTheirEndMarker)
{
    const QString folder = StationTest::freshFolder(QStringLiteral("intake-complete"));
    struct Case { const char* name; QByteArray bytes; bool complete; };
    const QByteArray jpeg = IntakeTest::makeJpegBytes(3, 1000);
    // An EXIF segment carrying a thumbnail, a whole JPEG with its own end marker.
    const QByteArray thumbnail = IntakeTest::makeJpegBytes(4, 100);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + thumbnail;
    QByteArray app1 = QByteArray("\xFF\xE1", 2);
    app1 += char((payload.size() + 2) >> 8);
    app1 += char((payload.size() + 2) & 0xFF);
    app1 += payload;
    const QByteArray withThumbnail = jpeg.left(2) + app1 + jpeg.mid(2);
    // Long entropy-coded data, read in pieces: stuffed bytes, restarts and fill bytes throughout
    // (some across the pieces' edges), and a marker byte as the last byte of a piece.
    const QByteArray scanStart("\xFF\xD8\xFF\xDA\x00\x02", 6);
    QByteArray longScan = scanStart;
    for (int i = 0; longScan.size() < 700 * 1024; ++i) {
        longScan += QByteArray(4093 + i % 7, char(0x12));
        longScan += i % 3 == 0 ? QByteArray("\xFF\x00", 2) : i % 3 == 1 ? QByteArray("\xFF\xD3", 2) : QByteArray("\xFF\xFF\x00", 3);
    }
    // The reads take 4 KiB for the segment headers, then pieces of 256 KiB from there.
    const QByteArray edge = scanStart + QByteArray(4096 + 256 * 1024 - 1 - scanStart.size(), char(0x12));
    const Case cases[] = {
        {"whole.jpg", jpeg, true},
        {"WHOLE.JPEG", jpeg, true},
        {"cut.jpg", jpeg.chopped(1), false},
        {"one.jpg", QByteArray(1, char(0xD9)), false},
        {"other.png", QByteArray("no end marker"), true},
        {"thumbnail.jpg", withThumbnail, true},
        // Written up to the end of the thumbnail: it ends in FF D9, but the main image is not there.
        {"thumbnail-only.jpg", withThumbnail.left(2 + app1.size()), false},
        {"thumbnail-cut.jpg", withThumbnail.chopped(200), false},
        {"not-laid-out.jpg", QByteArray("plain text \xFF\xD9"), true},   // no JPEG layout: its end marker is all
        {"long-scan.jpg", longScan + QByteArray("\xFF\xD9", 2), true},
        {"long-scan-cut.jpg", longScan, false},
        // A stuffed FF followed by D9 is data, no end.
        {"long-scan-stuffed-end.jpg", longScan + QByteArray("\xFF\x00\xD9", 3), false},
        {"edge-marker.jpg", edge + QByteArray("\xFF\xD9", 2), true},
        {"edge-stuffed.jpg", edge + QByteArray("\xFF\x00\x12\xFF\xD9", 5), true},
        {"edge-stuffed-cut.jpg", edge + QByteArray("\xFF\x00\x12\xFF", 4), false},
    };
    for (const Case& c : cases) {
        const QString path = folder + u'/' + QLatin1String(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        EXPECT_EQ(HotFolderIntake::isCompleteImage(path, quint64(c.bytes.size())), c.complete) << c.name;
    }
}

TEST(HotFolderIntakeSettle, GrowingOrOpenFilesDoNotSettle)
{
    const QString folder = StationTest::freshFolder(QStringLiteral("intake-settle"));
    const QByteArray jpeg = IntakeTest::makeJpegBytes(4, 300000);
    // Held open by its writer: never settled, even when complete.
    const QString held = folder + QStringLiteral("/held.jpg");
    QFile writer(held);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    writer.write(jpeg);
    EXPECT_EQ(HotFolderIntake::waitForCompleteFile(held, 0.3), HotFolderIntake::Settle::StillWriting);
    writer.close();
    EXPECT_EQ(HotFolderIntake::waitForCompleteFile(held, 0.3), HotFolderIntake::Settle::Settled);

    // Growing in short appends that each close the file: still being written.
    const QString growing = folder + QStringLiteral("/growing.jpg");
    std::atomic<bool> stop{false};
    std::thread append([&] {
        for (int i = 0; !stop; ++i) {
            QFile file(growing);
            if (file.open(QIODevice::Append))
                file.write(QByteArray(1000, 'x'));
            file.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_EQ(HotFolderIntake::waitForCompleteFile(growing, 0.4), HotFolderIntake::Settle::StillWriting);
    stop = true;
    append.join();
    // Steady but cut short: given up on, so it is moved anyway.
    EXPECT_EQ(HotFolderIntake::waitForCompleteFile(growing, 0.2), HotFolderIntake::Settle::GaveUp);
}

TEST_F(Intake, ThreePhotosOfACustomerAreNumbered)
{
    photo(QStringLiteral("IMG_2.jpg"), 2);
    photo(QStringLiteral("IMG_10.jpg"), 10);
    photo(QStringLiteral("IMG_1.JPG"), 1);
    const QByteArray first = QavoTest::fileBytes(hot + QStringLiteral("/IMG_1.JPG"));
    startedPass();
    EXPECT_EQ(visibleFiles(sitting), (QStringList{"C2041_0001.JPG", "C2041_0002.jpg", "C2041_0003.jpg"}));
    // Numbers in names compare by value: IMG_1, IMG_2, IMG_10.
    EXPECT_EQ(QavoTest::fileBytes(sitting + QStringLiteral("/C2041_0001.JPG")), first);
    EXPECT_TRUE(allEntries(hot).isEmpty()) << allEntries(hot).join(u' ').toStdString();
    EXPECT_EQ(imported.size(), 3);
}

TEST_F(Intake, AnExistingPhotoIsNeverReplaced)
{
    QDir().mkpath(sitting);
    const QString existing = sitting + QStringLiteral("/C2041_0001.jpg");
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(IntakeTest::makeJpegBytes(9, 5000));
    file.close();
    const QByteArray existingBytes = QavoTest::fileBytes(existing);
    const ino_t existingInode = inodeOf(existing);
    photo(QStringLiteral("a.jpg"), 1);
    photo(QStringLiteral("b.jpg"), 2);
    startedPass();
    EXPECT_EQ(visibleFiles(sitting), (QStringList{"C2041_0001.jpg", "C2041_0002.jpg", "C2041_0003.jpg"}));
    EXPECT_EQ(inodeOf(existing), existingInode);
    EXPECT_EQ(QavoTest::fileBytes(existing), existingBytes);
}

TEST_F(Intake, PairsOfOneShotKeepOneNumberAndBackupsAreWhole)
{
    in.backupFolder = QUrl::fromLocalFile(backup);
    photo(QStringLiteral("DSC_7.jpg"), 1);
    photo(QStringLiteral("DSC_7.jpeg"), 2);
    startedPass();
    EXPECT_EQ(visibleFiles(sitting), (QStringList{"C2041_0001.jpeg", "C2041_0001.jpg"}));
    EXPECT_EQ(allEntries(backup), visibleFiles(sitting));
    for (const QString& name : visibleFiles(sitting))
        EXPECT_EQ(QavoTest::fileBytes(backup + u'/' + name), QavoTest::fileBytes(sitting + u'/' + name)) << name.toStdString();
}

TEST_F(Intake, GroupCodeAndDefaultSettingsAreInTheRecordBeforeTheMove)
{
    in.groupCodeMode = true;
    in.groupCodeCurrent = QStringLiteral("G17");
    in.groupCodeMembers = QStringList{QStringLiteral("A1"), QStringLiteral("B2")};
    in.zoomShiftDefault = QVariantMap{{QStringLiteral("filters"), QStringLiteral("sepia")},
                                      {QStringLiteral("crop"), QVariantMap{{QStringLiteral("x"), 0.1}}}};
    in.chromaKeyDefault = QVariantMap{{QStringLiteral("CKSettings"), QStringLiteral("green")}};
    const QString incoming = photo(QStringLiteral("shot.jpg"));
    // A rotation the default set lacks is taken away.
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(incoming),
                                          QVariantMap{{QStringLiteral("rotation"), 90}, {QStringLiteral("kept"), 1}}));
    const QByteArray scan = IntakeTest::scanData(QavoTest::fileBytes(incoming));
    startedPass();
    const QString placed = sitting + QStringLiteral("/C2041_0001.jpg");
    const std::optional<QVariantMap> record = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(placed));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->value(QStringLiteral("groupCode")).toString(), QStringLiteral("G17"));
    EXPECT_EQ(record->value(QStringLiteral("cCode")).toString(), QStringLiteral("C2041"));
    EXPECT_EQ(record->value(QStringLiteral("groupCodeMembers")).toStringList(), (QStringList{"A1", "B2"}));
    EXPECT_EQ(record->value(QStringLiteral("filters")).toString(), QStringLiteral("sepia"));
    EXPECT_EQ(record->value(QStringLiteral("CKSettings")).toString(), QStringLiteral("green"));
    EXPECT_FALSE(record->contains(QStringLiteral("rotation")));
    EXPECT_FALSE(record->contains(QStringLiteral("CKZorvanta")));
    EXPECT_EQ(record->value(QStringLiteral("kept")).toInt(), 1);
    EXPECT_EQ(IntakeTest::scanData(QavoTest::fileBytes(placed)), scan);

    // The same record as other programs read it: the XMP property holds a property list.
    const QString exiv2 = QStandardPaths::findExecutable(QStringLiteral("exiv2"));
    const QString plistutil = QStandardPaths::findExecutable(QStringLiteral("plistutil"));
    if (exiv2.isEmpty() || plistutil.isEmpty())
        return;
    const QavoTest::ProcessResult xmp = QavoTest::runProcess(exiv2, {QStringLiteral("-pX"), placed});
    ASSERT_TRUE(xmp.succeeded()) << xmp.standardError.toStdString();
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("image_attr=\"([A-Za-z0-9+/=]+)\""))
                                              .match(QString::fromUtf8(xmp.standardOutput));
    ASSERT_TRUE(match.hasMatch()) << xmp.standardOutput.toStdString();
    QTemporaryFile binary;
    ASSERT_TRUE(binary.open());
    binary.write(QByteArray::fromBase64(match.captured(1).toLatin1()));
    binary.flush();
    const QavoTest::ProcessResult list = QavoTest::runProcess(
        plistutil, {QStringLiteral("-i"), binary.fileName(), QStringLiteral("-f"), QStringLiteral("xml")});
    ASSERT_TRUE(list.succeeded()) << list.standardError.toStdString();
    for (const char* key : {"groupCode", "cCode", "groupCodeMembers"})
        EXPECT_TRUE(list.standardOutput.contains(QByteArray("<key>").append(key).append("</key>"))) << key;
}

TEST_F(Intake, UnsafeNamesAndAMissingSittingFolderLeaveThePhotoWithOneAlert)
{
    struct Case { QString customer; bool sittingSet; qint64 code; };
    const Case cases[] = {
        {QStringLiteral("../escape"), true, HotFolderIntake::kUnsafeNameCode},
        {QStringLiteral("a/b"), true, HotFolderIntake::kUnsafeNameCode},
        {QStringLiteral(".hidden"), true, HotFolderIntake::kUnsafeNameCode},
        {QStringLiteral("C2041"), false, HotFolderIntake::kNoSittingFolderCode},
    };
    for (const Case& c : cases) {
        alerts.clear();
        in.customerName = c.customer;
        in.sittingFolder = c.sittingSet ? QUrl::fromLocalFile(sitting) : QUrl();
        const QByteArray bytes = QavoTest::fileBytes(photo(QStringLiteral("one.jpg"), 1));
        photo(QStringLiteral("two.jpg"), 2);
        in.groupCodeMode = true;
        in.groupCodeCurrent = QStringLiteral("G4");
        startedPass();
        EXPECT_EQ(visibleFiles(hot), (QStringList{"one.jpg", "two.jpg"})) << c.customer.toStdString();
        // Left as it came: not even its record changed.
        EXPECT_EQ(QavoTest::fileBytes(hot + QStringLiteral("/one.jpg")), bytes);
        EXPECT_TRUE(allEntries(sitting).isEmpty()) << c.customer.toStdString();
        EXPECT_TRUE(allEntries(QFileInfo(sitting).path()).size() <= 3);
        ASSERT_TRUE(spinUntil([&] { return !alerts.isEmpty(); }, 5000)) << c.customer.toStdString();
        spinFor(200);
        ASSERT_EQ(alerts.size(), 1) << c.customer.toStdString();
        EXPECT_EQ(alerts.first().code(), c.code);
    }
}

TEST_F(Intake, LinksInTheHotFolderAreLeftAlone)
{
    const QString outside = QFileInfo(hot).path() + QStringLiteral("/outside.jpg");
    ASSERT_TRUE(QavoTest::makeJpeg(outside, QSize(16, 12)));
    const QByteArray before = QavoTest::fileBytes(outside);
    ASSERT_TRUE(QFile::link(outside, hot + QStringLiteral("/link.jpg")));
    in.groupCodeMode = true;
    in.groupCodeCurrent = QStringLiteral("G3");
    startedPass();
    EXPECT_EQ(QavoTest::fileBytes(outside), before);
    EXPECT_TRUE(QFileInfo(hot + QStringLiteral("/link.jpg")).isSymLink());
    EXPECT_TRUE(allEntries(sitting).isEmpty());
}

TEST_F(Intake, NoNameYetLeavesThePhoto)
{
    in.customerName = QString();
    photo(QStringLiteral("early.jpg"));
    startedPass();
    EXPECT_EQ(visibleFiles(hot), QStringList{"early.jpg"});
    in.customerName = QStringLiteral("Late");
    startedPass();
    EXPECT_EQ(visibleFiles(sitting), QStringList{"Late_0001.jpg"});
}

TEST_F(Intake, AJpegWrittenInChunksMovesOnlyWhole)
{
    const QByteArray jpeg = IntakeTest::makeJpegBytes(5, 600000);
    const QString path = hot + QStringLiteral("/chunked.jpg");
    std::thread writer([&] {
        const qsizetype chunk = jpeg.size() / 3 + 1;
        for (int i = 0; i < 3; ++i) {
            QFile file(path);
            file.open(i == 0 ? QIODevice::WriteOnly : QIODevice::Append);
            file.write(jpeg.mid(i * chunk, chunk));
            file.close();
            if (i < 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    // Passes run while it is written; none may move a part of it.
    in.settleSeconds = 2;
    for (int pass = 0; pass < 6 && visibleFiles(sitting).isEmpty(); ++pass) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        startedPass();
    }
    writer.join();
    startedPass();
    ASSERT_EQ(visibleFiles(sitting), QStringList{"C2041_0001.jpg"});
    EXPECT_EQ(QavoTest::fileBytes(sitting + QStringLiteral("/C2041_0001.jpg")), jpeg);
}

TEST_F(Intake, AKeepsGrowingPhotoStays)
{
    const QString path = hot + QStringLiteral("/growing.jpg");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            QFile file(path);
            file.open(QIODevice::Append);
            file.write(QByteArray(4000, 'g'));
            file.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    in.settleSeconds = 0.4;
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(path); }, 5000));
    startedPass();
    stop = true;
    writer.join();
    EXPECT_EQ(visibleFiles(hot), QStringList{"growing.jpg"});
    EXPECT_TRUE(allEntries(sitting).isEmpty());
}

TEST_F(Intake, LeftoverClaimsAreFinishedOrUndone)
{
    in.backupFolder = QUrl::fromLocalFile(backup);
    QDir().mkpath(sitting);
    QDir().mkpath(backup);
    QDir().mkpath(HotFolderIntake::claimFolder(hot));
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    auto claimText = [&](const QString& source, const QString& destination, const QString& backupFolder) {
        return QStringLiteral(R"({"source":"%1","destination":"%2","token":"%3","backupFolder":"%4"})")
            .arg(source, destination, token, backupFolder);
    };
    auto claim = [&](const QString& photoName, const QString& text) {
        QFile file(HotFolderIntake::claimPath(hot, photoName));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        return file.fileName();
    };
    // The copies a killed intake was writing, named by the claim's token; one of another token stays.
    const QString copyLeft = StationTest::makeFile(sitting, QStringLiteral(".qavo-intake.%1.Ab12Cd34Ef56.part").arg(token));
    const QString backupLeft = StationTest::makeFile(backup, QStringLiteral(".qavo-intake.%1.Zz98Yy76Xx54.part").arg(token));
    const QString otherToken = StationTest::makeFile(sitting, QStringLiteral(".qavo-intake.fedcba9876543210fedcba9876543210.Ab12Cd34Ef56.part"));
    // Linked, not yet backed up: finished.
    const QString linked = photo(QStringLiteral("linked.jpg"), 1);
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(), QFile::encodeName(sitting + QStringLiteral("/K_0001.jpg")).constData()), 0);
    claim(QStringLiteral("linked.jpg"), claimText(linked, sitting + QStringLiteral("/K_0001.jpg"), backup));
    // Removed from the hot folder already: only the claim goes (the backup is made).
    const QString gone = photo(QStringLiteral("gone.jpg"), 2);
    ASSERT_TRUE(QFile::rename(gone, sitting + QStringLiteral("/K_0002.jpg")));
    claim(QStringLiteral("gone.jpg"), claimText(gone, sitting + QStringLiteral("/K_0002.jpg"), backup));
    // Claimed, never placed, and its destination taken by another photo: undone, taken in anew.
    const QString claimed = photo(QStringLiteral("claimed.jpg"), 3);
    const QString other = sitting + QStringLiteral("/K_0003.jpg");
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(IntakeTest::makeJpegBytes(30, 4000));
    }
    const QByteArray otherBytes = QavoTest::fileBytes(other);
    claim(QStringLiteral("claimed.jpg"), claimText(claimed, other, backup));
    // Broken claims: another photo's, broken JSON, oversized, a token that is none, the hot folder as
    // the backup folder, another user's file. Dropped; nothing they name is touched.
    const QString victim = StationTest::makeFile(QFileInfo(hot).path(), QStringLiteral("victim.txt"));
    QStringList broken{claim(QStringLiteral("x.jpg"), claimText(hot + QStringLiteral("/y.jpg"), victim, backup)),
                       claim(QStringLiteral("y.jpg"), QStringLiteral("{\"source\": [[[[[[[[")),
                       claim(QStringLiteral("z.jpg"), QString(200000, u'{')),
                       claim(QStringLiteral("t.jpg"), claimText(hot + QStringLiteral("/t.jpg"), victim, backup).replace(token, QStringLiteral("*"))),
                       claim(QStringLiteral("u.jpg"), claimText(hot + QStringLiteral("/u.jpg"), victim, hot)),
                       claim(QStringLiteral("v.jpg"), claimText(hot + QStringLiteral("/v.jpg"), victim, backup))};
    ASSERT_EQ(::chown(QFile::encodeName(broken.constLast()).constData(), 65534, 65534), 0);
    in.customerName = QStringLiteral("K");
    CapturedStderr captured;
    startedPass();
    const QString log = captured.text();
    EXPECT_TRUE(allEntries(hot).isEmpty()) << allEntries(hot).join(u' ').toStdString();
    EXPECT_EQ(allEntries(sitting), (QStringList{QFileInfo(otherToken).fileName(), "K_0001.jpg", "K_0002.jpg", "K_0003.jpg", "K_0004.jpg"}));
    EXPECT_EQ(QavoTest::fileBytes(other), otherBytes);
    EXPECT_TRUE(QFileInfo::exists(victim));
    EXPECT_FALSE(QFileInfo::exists(copyLeft));
    EXPECT_FALSE(QFileInfo::exists(backupLeft));
    // Backups of the photos the intake placed (the stranger K_0003 is none of its business).
    EXPECT_EQ(allEntries(backup), (QStringList{"K_0001.jpg", "K_0002.jpg", "K_0004.jpg"}));
    EXPECT_TRUE(allEntries(HotFolderIntake::claimFolder(hot)).isEmpty()) << allEntries(HotFolderIntake::claimFolder(hot)).join(u' ').toStdString();
    for (const QString& path : std::as_const(broken))
        EXPECT_TRUE(log.contains(QStringLiteral("drops the claim %1").arg(path))) << path.toStdString();
}

// Temporaries no claim names (an older station's, a lost claim's) go at start once they are older
// than any write in progress; fresh ones, another user's and links stay.
TEST_F(Intake, StaleTemporariesOfTheStationAreRemovedAtStart)
{
    in.backupFolder = QUrl::fromLocalFile(backup);
    QDir().mkpath(sitting);
    QDir().mkpath(backup);
    const auto aged = [](const QString& path, qint64 seconds) {
        const timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
        return path;
    };
    const qint64 stale = HotFolderIntake::kStaleTemporarySeconds + 60;
    const QStringList removed{aged(StationTest::makeFile(sitting, QStringLiteral(".qavo-intake.IMG_4.jpg.Qw12Er34Ty56.part")), stale),
                              aged(StationTest::makeFile(backup, QStringLiteral(".qavo-intake.C_0001.jpg.Qw12Er34Ty56.part")), stale),
                              aged(StationTest::makeFile(hot, QStringLiteral(".qavo-intake.part.IMG_5.jpg")), stale),
                              aged(StationTest::makeFile(hot, QStringLiteral("..qavo-intake.IMG_6.jpg.claim.Qw12Er34Ty56.tmp")), stale)};
    const QString fresh = StationTest::makeFile(sitting, QStringLiteral(".qavo-intake.IMG_7.jpg.As12Df34Gh56.part"));
    const QString foreign = aged(StationTest::makeFile(hot, QStringLiteral(".qavo-intake.part.IMG_8.jpg")), stale);
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    const QString camera = aged(StationTest::makeFile(hot, QStringLiteral(".qavo-intake.notes.txt")), stale);
    const QString target = StationTest::makeFile(QFileInfo(hot).path(), QStringLiteral("target.txt"));
    const QString link = sitting + QStringLiteral("/.qavo-intake.IMG_9.jpg.Zx12Cv34Bn56.part");
    ASSERT_TRUE(QFile::link(target, link));
    aged(link, stale);
    startedPass();
    for (const QString& path : removed)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString& path : {fresh, foreign, camera, target})
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST_F(Intake, AcrossFileSystemsThePhotoIsCopiedWhole)
{
    struct stat shm {}, disk {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(QFileInfo(hot).path()).constData(), &disk) != 0
        || shm.st_dev == disk.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system";
    hot = QStringLiteral("/dev/shm/qavo-intake-test-%1").arg(::getpid());
    QDir(hot).removeRecursively();
    QDir().mkpath(hot);
    QDir().mkpath(sitting);
    {
        QFile file(sitting + QStringLiteral("/C2041_0001.jpg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(IntakeTest::makeJpegBytes(8, 3000));
    }
    photo(QStringLiteral("a.jpg"), 1);
    const QByteArray bytes = QavoTest::fileBytes(hot + QStringLiteral("/a.jpg"));
    startedPass();
    EXPECT_EQ(allEntries(sitting), (QStringList{"C2041_0001.jpg", "C2041_0002.jpg"}));
    EXPECT_EQ(QavoTest::fileBytes(sitting + QStringLiteral("/C2041_0002.jpg")), bytes);
    EXPECT_TRUE(allEntries(hot).isEmpty());
    QDir(hot).removeRecursively();
}

TEST_F(Intake, ResamplingKeepsTheRecordAndRefusesOddSizes)
{
    struct Case { double width, height; QSize expected; };
    const Case cases[] = {
        {60, 50, QSize(60, 50)},
        {49, 50, QSize(160, 120)},      // too small: taken in as it came
        {50001, 50, QSize(160, 120)},   // too large
    };
    int n = 0;
    for (const Case& c : cases) {
        in.resample = true;
        in.resampleWidth = c.width;
        in.resampleHeight = c.height;
        const QString path = hot + QStringLiteral("/r%1.jpg").arg(n);
        ASSERT_TRUE(QavoTest::makeJpeg(path, QSize(160, 120)));
        ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(path), QVariantMap{{QStringLiteral("mark"), n}}));
        startedPass();
        ++n;
        const QString placed = sitting + QStringLiteral("/C2041_%1.jpg").arg(n, 4, 10, QLatin1Char('0'));
        EXPECT_EQ(QImage(placed).size(), c.expected) << c.width;
        const std::optional<QVariantMap> record = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(placed));
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->value(QStringLiteral("mark")).toInt(), n - 1);
    }
    EXPECT_TRUE(allEntries(hot).isEmpty());
}

TEST_F(Intake, GroupCodeResetAndQueueCallWaitForTheLastPhoto)
{
    int resets = 0, dequeues = 0;
    QList<double> countdowns;
    HotFolderIntake::Hooks hooks;
    hooks.resetGroupCode = [&] { ++resets; };
    hooks.dequeueNextCustomer = [&] { ++dequeues; };
    hooks.queueCountdown = [&](double seconds) { countdowns.append(seconds); };
    intake = std::make_unique<HotFolderIntake>(DispatchQueue::serial("intake-test"), hooks);
    in.groupCodeMode = true;
    in.groupCodeCurrent = QStringLiteral("G2");
    in.groupCodeResetSeconds = 3;
    in.customerQueueMode = true;
    in.dequeueSeconds = 3;
    photo(QStringLiteral("a.jpg"), 1);
    startedPass();
    spinFor(200);
    photo(QStringLiteral("b.jpg"), 2);
    startedPass();
    // Each photo restarts the wait: nothing a second after the second photo.
    spinFor(1000);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(dequeues, 0);
    EXPECT_TRUE(spinUntil([&] { return resets == 1 && dequeues == 1; }, 8000));
    spinFor(500);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(dequeues, 1);
    EXPECT_EQ(countdowns, (QList<double>{3, 3}));
}

// A photo that cannot leave the hot folder (here immutable: no link, no removal) is taken in once,
// as a copy, and the operator hears of it once; the passes that follow, the watcher's included, do
// not place it again.
TEST_F(Intake, APhotoThatCannotBeRemovedIsPlacedOnceAndAlertedOnce)
{
    const QString stuck = photo(QStringLiteral("stuck.jpg"), 1);
    const QByteArray bytes = QavoTest::fileBytes(stuck);
    if (const QString refused = makeImmutable(stuck); !refused.isEmpty())
        GTEST_SKIP() << refused.toStdString();
    const auto watcher = watchedUntilAlerted();
    EXPECT_EQ(visibleFiles(sitting), QStringList{"C2041_0001.jpg"});
    EXPECT_EQ(QavoTest::fileBytes(sitting + QStringLiteral("/C2041_0001.jpg")), bytes);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().code(), HotFolderIntake::kNotRemovedCode);
    EXPECT_EQ(imported.size(), 1);

    // Once it can be removed (and it changed), it leaves the hot folder without a second copy.
    QavoTest::runProcess(QStringLiteral("chattr"), {QStringLiteral("-i"), stuck});
    ::utimensat(AT_FDCWD, QFile::encodeName(stuck).constData(), nullptr, 0);
    intake->queue().sync([this] { intake->runOnce(); });
    intake->stop();
    intake->queue().sync([] {});
    EXPECT_TRUE(visibleFiles(hot).isEmpty());
    EXPECT_EQ(visibleFiles(sitting), QStringList{"C2041_0001.jpg"});
    EXPECT_TRUE(allEntries(hot).isEmpty()) << allEntries(hot).join(u' ').toStdString();
}

// A photo whose placing fails (here its sitting folder is immutable) is tried once and the operator
// hears of it once, however often the hot folder is passed over; once the folder is mended (its
// mode changed, nothing else) the photo is taken in without another event in the hot folder.
TEST_F(Intake, AFailedPlacingIsAlertedOnceAndTriedAgainWhenTheFolderIsMended)
{
    QDir().mkpath(sitting);
    const QByteArray bytes = QavoTest::fileBytes(photo(QStringLiteral("a.jpg"), 1));
    if (const QString refused = makeImmutable(sitting); !refused.isEmpty())
        GTEST_SKIP() << refused.toStdString();
    CapturedStderr captured;
    const auto watcher = watchedUntilAlerted();
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_EQ(captured.text().count(QStringLiteral("cannot take")), 1) << "tried again unchanged";
    EXPECT_EQ(allEntries(hot), QStringList{"a.jpg"});
    EXPECT_TRUE(allEntries(sitting).isEmpty());

    QavoTest::runProcess(QStringLiteral("chattr"), {QStringLiteral("-i"), sitting});
    // The failed try used up its number: the photo comes in under the next one.
    EXPECT_TRUE(spinUntil([&] { return visibleFiles(sitting).size() == 1; }, 20000));
    intake->stop();
    intake->queue().sync([] {});
    EXPECT_EQ(visibleFiles(sitting), QStringList{"C2041_0002.jpg"});
    EXPECT_EQ(QavoTest::fileBytes(sitting + QStringLiteral("/C2041_0002.jpg")), bytes);
    EXPECT_TRUE(allEntries(hot).isEmpty()) << allEntries(hot).join(u' ').toStdString();
    EXPECT_EQ(alerts.size(), 1);
}

// Where the no-replace rename is refused (NFS answers EINVAL), photos still move and backups are
// still made, and neither ever replaces a file.
TEST_F(Intake, PhotosMoveWhereTheNoReplaceRenameIsRefused)
{
    MRVKLN_Extras_NSURL::setNoReplaceRenameRefusedForTesting(true);
    const auto restore = qScopeGuard([] { MRVKLN_Extras_NSURL::setNoReplaceRenameRefusedForTesting(false); });
    in.backupFolder = QUrl::fromLocalFile(backup);
    photo(QStringLiteral("a.jpg"), 1);
    photo(QStringLiteral("b.jpg"), 2);
    startedPass();
    EXPECT_EQ(visibleFiles(sitting), (QStringList{"C2041_0001.jpg", "C2041_0002.jpg"}));
    EXPECT_EQ(allEntries(backup), (QStringList{"C2041_0001.jpg", "C2041_0002.jpg"}));
    EXPECT_TRUE(allEntries(hot).isEmpty());
}

// Numbers start again each working day, so the backup folder meets the same names again: every
// backup is kept, under the next free name; an intake finished again adds none.
TEST_F(Intake, TwoWorkingDaysWithTheSameNamesKeepTwoBackups)
{
    in.backupFolder = QUrl::fromLocalFile(backup);
    const QByteArray first = QavoTest::fileBytes(photo(QStringLiteral("IMG_1.jpg"), 1));
    startedPass();
    // The next day: today's folder, and with it the numbering, start again.
    sitting = QFileInfo(sitting).path() + QStringLiteral("/next-day");
    in.sittingFolder = QUrl::fromLocalFile(sitting);
    intake->resetIndexSets();
    const QByteArray second = QavoTest::fileBytes(photo(QStringLiteral("IMG_1.jpg"), 2));
    startedPass();
    EXPECT_EQ(visibleFiles(sitting), QStringList{"C2041_0001.jpg"});
    EXPECT_EQ(allEntries(backup), (QStringList{"C2041_0001-2.jpg", "C2041_0001.jpg"}));
    EXPECT_EQ(QavoTest::fileBytes(backup + QStringLiteral("/C2041_0001.jpg")), first);
    EXPECT_EQ(QavoTest::fileBytes(backup + QStringLiteral("/C2041_0001-2.jpg")), second);
}

// Names are told apart as the browser tells them: "C2041_0001.JPG" beside "C2041_0001.jpg" would be
// one photo to it, so the next number is taken; and "c2041" counts on from "C2041".
TEST_F(Intake, NamesDifferingOnlyInCaseAreTaken)
{
    QDir().mkpath(sitting);
    {
        QFile file(sitting + QStringLiteral("/C2041_0001.jpg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(IntakeTest::makeJpegBytes(9, 3000));
    }
    photo(QStringLiteral("IMG.JPG"), 1);
    startedPass();
    EXPECT_EQ(visibleFiles(sitting), (QStringList{"C2041_0001.jpg", "C2041_0002.JPG"}));
    in.customerName = QStringLiteral("c2041");
    photo(QStringLiteral("IMG2.jpg"), 2);
    startedPass();
    EXPECT_EQ(visibleFiles(sitting), (QStringList{"C2041_0001.jpg", "C2041_0002.JPG", "c2041_0003.jpg"}));
}

// A photo still being written when the next sitting begins belongs to the customer it was first
// seen for.
TEST_F(Intake, APhotoBelongsToTheCustomerItWasFirstSeenFor)
{
    const QByteArray jpeg = IntakeTest::makeJpegBytes(6, 400000);
    const QString path = hot + QStringLiteral("/slow.jpg");
    // Half written, its writer still holding it open: a pass sees it and leaves it.
    QFile writer(path);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    ASSERT_EQ(writer.write(jpeg.left(jpeg.size() / 2)), jpeg.size() / 2);
    in.settleSeconds = 0.4;
    intake->setInputs(in);
    intake->start(QUrl::fromLocalFile(hot));
    intake->queue().sync([this] { intake->runOnce(); });   // seen while it is written
    EXPECT_TRUE(allEntries(sitting).isEmpty());
    // The next customer's sitting begins; then the photo is finished.
    const QString nextSitting = QFileInfo(sitting).path() + QStringLiteral("/next");
    in.customerName = QStringLiteral("NEXT");
    in.sittingFolder = QUrl::fromLocalFile(nextSitting);
    intake->setInputs(in);
    ASSERT_EQ(writer.write(jpeg.mid(jpeg.size() / 2)), jpeg.size() - jpeg.size() / 2);
    writer.close();
    intake->queue().sync([this] { intake->runOnce(); });
    intake->stop();
    intake->queue().sync([] {});
    EXPECT_EQ(visibleFiles(sitting), QStringList{"C2041_0001.jpg"});
    EXPECT_EQ(QavoTest::fileBytes(sitting + QStringLiteral("/C2041_0001.jpg")), jpeg);
    EXPECT_TRUE(allEntries(nextSitting).isEmpty());
}

// The hot, sitting and backup folders are written by other users too: a link planted at any name the
// intake makes there is replaced or stepped over, never written through, and a photo swapped for a
// link or a FIFO while it settles is neither written to nor taken in.
namespace {

// A file of the station user's, and a link to it planted at `at`.
QString plantLink(const QString& at)
{
    static int made = 0;
    const QString target = QFileInfo(QFileInfo(at).path()).path() + QStringLiteral("/own-%1.txt").arg(++made);
    QFile file(target);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the station user's own file");
    file.close();
    EXPECT_TRUE(QFile::link(target, at)) << at.toStdString();
    return target;
}

void expectUnchanged(const QStringList& targets)
{
    for (const QString& target : targets)
        EXPECT_EQ(QavoTest::fileBytes(target), QByteArray("the station user's own file")) << target.toStdString();
}

bool isPlainFile(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

TEST_F(Intake, LinksAtEveryNameInTheThreeFoldersAreNeverWrittenThrough)
{
    in.backupFolder = QUrl::fromLocalFile(backup);
    QDir().mkpath(sitting);
    QDir().mkpath(backup);
    const QByteArray bytes = IntakeTest::makeJpegBytes(4, 20000);
    // The station's own folder: the claim. Sitting folder: the photo's first name, the copy's former name.
    // Backup folder: the backup's name (the second name, which the photo gets) and its copy's former name.
    QStringList targets{plantLink(sitting + QStringLiteral("/C2041_0001.jpg")),
                        plantLink(sitting + QStringLiteral("/.qavo-intake.IMG_1.jpg.part")),
                        plantLink(backup + QStringLiteral("/C2041_0002.jpg")),
                        plantLink(backup + QStringLiteral("/.qavo-intake.C2041_0002.jpg.part"))};
    // The claim's link is planted once the start's recovery is over (it drops what is no claim),
    // and then the photo arrives.
    intake->setInputs(in);
    intake->start(QUrl::fromLocalFile(hot));
    intake->queue().sync([] {});
    QDir().mkpath(HotFolderIntake::claimFolder(hot));
    targets.append(plantLink(HotFolderIntake::claimPath(hot, QStringLiteral("IMG_1.jpg"))));
    photo(QStringLiteral("IMG_1.jpg"), 4);
    intake->queue().sync([this] { intake->runOnce(); });
    intake->stop();
    intake->queue().sync([] {});
    expectUnchanged(targets);
    ASSERT_EQ(imported, QStringList{sitting + QStringLiteral("/C2041_0002.jpg")});
    EXPECT_TRUE(isPlainFile(sitting + QStringLiteral("/C2041_0002.jpg")));
    EXPECT_EQ(QavoTest::fileBytes(sitting + QStringLiteral("/C2041_0002.jpg")), bytes);
    // The backup, which never replaces, stepped over the link at its name to the next free one; the
    // claim replaced the link at its name and went once the photo was in; no copy is left over.
    EXPECT_TRUE(isPlainFile(backup + QStringLiteral("/C2041_0002-2.jpg")));
    EXPECT_EQ(QavoTest::fileBytes(backup + QStringLiteral("/C2041_0002-2.jpg")), bytes);
    EXPECT_TRUE(allEntries(hot).isEmpty()) << allEntries(hot).join(u' ').toStdString();
    EXPECT_EQ(allEntries(sitting), (QStringList{".qavo-intake.IMG_1.jpg.part", "C2041_0001.jpg", "C2041_0002.jpg"}));
    EXPECT_EQ(allEntries(backup), (QStringList{".qavo-intake.C2041_0002.jpg.part", "C2041_0002-2.jpg", "C2041_0002.jpg"}));
}

TEST_F(Intake, AcrossFileSystemsTheCopiesAreFreshFiles)
{
    struct stat shm {}, disk {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(QFileInfo(hot).path()).constData(), &disk) != 0
        || shm.st_dev == disk.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system";
    hot = QStringLiteral("/dev/shm/qavo-intake-links-%1").arg(::getpid());
    QDir(hot).removeRecursively();
    QDir().mkpath(hot);
    QDir().mkpath(sitting);
    QDir().mkpath(backup);
    in.backupFolder = QUrl::fromLocalFile(backup);
    const QByteArray bytes = QavoTest::fileBytes(photo(QStringLiteral("IMG_2.jpg"), 6));
    const QStringList targets{plantLink(sitting + QStringLiteral("/.qavo-intake.IMG_2.jpg.part")),
                              plantLink(sitting + QStringLiteral("/C2041_0001.jpg")),
                              plantLink(backup + QStringLiteral("/C2041_0002.jpg"))};
    startedPass();
    expectUnchanged(targets);
    EXPECT_TRUE(isPlainFile(sitting + QStringLiteral("/C2041_0002.jpg")));
    EXPECT_EQ(QavoTest::fileBytes(sitting + QStringLiteral("/C2041_0002.jpg")), bytes);
    EXPECT_EQ(QavoTest::fileBytes(backup + QStringLiteral("/C2041_0002-2.jpg")), bytes);
    QDir(hot).removeRecursively();
}

// The photo is replaced while it settles (a JPEG without its end marker waits the whole settle
// time). Whether the swap lands before the first look or during the wait, the result is the same.
TEST_F(Intake, APhotoSwappedWhileItSettlesIsNotTaken)
{
    in.settleSeconds = 2;
    in.groupCodeMode = true;
    in.groupCodeCurrent = QStringLiteral("G3");
    const QString outsidePhoto = QFileInfo(hot).path() + QStringLiteral("/private.jpg");
    ASSERT_TRUE(QavoTest::makeJpeg(outsidePhoto, QSize(16, 12)));
    const QByteArray outsideBytes = QavoTest::fileBytes(outsidePhoto);
    for (const bool fifo : {false, true}) {
        const QString path = hot + QStringLiteral("/SWAP.jpg");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(IntakeTest::makeJpegBytes(9, 20000).chopped(2));   // no end marker
        }
        std::thread swapper([&] {
            ::usleep(300 * 1000);
            const QString swapped = path + QStringLiteral(".new");
            if (fifo)
                ::mkfifo(QFile::encodeName(swapped).constData(), 0600);
            else
                QFile::link(outsidePhoto, swapped);
            ::rename(QFile::encodeName(swapped).constData(), QFile::encodeName(path).constData());
        });
        startedPass();
        swapper.join();
        EXPECT_EQ(QavoTest::fileBytes(outsidePhoto), outsideBytes) << fifo;
        EXPECT_TRUE(visibleFiles(sitting).isEmpty()) << fifo << visibleFiles(sitting).join(u' ').toStdString();
        EXPECT_TRUE(imported.isEmpty()) << fifo;
        QFile::remove(path);
    }
}

// The camera side writes into the hot folder: claims planted there name a private file of the
// station's user as a photo's place (with the hot folder as backup folder, so the backup would copy
// it out) and as a temporary file to remove. The next start copies and removes nothing and says why.
TEST_F(Intake, ClaimsPlantedInTheHotFolderAreIgnored)
{
    in.backupFolder = QUrl::fromLocalFile(backup);
    const QString secrets = QFileInfo(hot).path() + QStringLiteral("/private");
    QDir().mkpath(secrets);
    ::chmod(QFile::encodeName(secrets).constData(), 0700);
    const QString key = secrets + QStringLiteral("/id_station");
    const QString temporary = secrets + QStringLiteral("/.qavo-intake.keys.part");
    for (const QString& path : {key, temporary}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PRIVATE KEY");
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    auto plant = [&](const QString& photoName, const QString& json) {
        QFile file(hot + QStringLiteral("/.qavo-intake.") + photoName + QStringLiteral(".claim"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json.toUtf8());
    };
    plant(QStringLiteral("x.jpg"), QStringLiteral(R"({"source":"%1","destination":"%2","temporary":"","backupFolder":"%3"})")
                                       .arg(hot + QStringLiteral("/x.jpg"), key, hot));
    plant(QStringLiteral("y.jpg"), QStringLiteral(R"({"source":"%1","destination":"%2","temporary":"%3","backupFolder":""})")
                                       .arg(hot + QStringLiteral("/y.jpg"), sitting + QStringLiteral("/K_0009.jpg"), temporary));
    const QStringList planted = allEntries(hot);

    CapturedStderr captured;
    startedPass();
    const QString log = captured.text();
    EXPECT_EQ(allEntries(hot), planted);   // nothing copied in, and the planted files left as they are
    EXPECT_EQ(QavoTest::fileBytes(key), QByteArray("PRIVATE KEY"));
    EXPECT_EQ(QavoTest::fileBytes(temporary), QByteArray("PRIVATE KEY"));
    EXPECT_TRUE(allEntries(backup).isEmpty());
    EXPECT_TRUE(imported.isEmpty());
    for (const QString& name : planted)
        EXPECT_TRUE(log.contains(QStringLiteral("ignores %1 in the hot folder").arg(name))) << log.toStdString();
}

// A camera's file name carried into the photo's name by a file-name token, holding a line feed and
// an escape sequence: the refusal is one log line, escaped.
TEST_F(Intake, AHostileFileNameIsLoggedOnOneEscapedLine)
{
    in.customerOrderMode = false;
    in.regenerateBasenamePerImage = true;
    in.renderBaseName = [](const QString& fileName, QString*, bool* perPhoto) {
        *perPhoto = true;
        return fileName.left(fileName.lastIndexOf(u'.'));
    };
    const QString name = QStringLiteral("IMG\nFAKE LINE\x1b[31m.jpg");
    photo(name, 2);

    CapturedStderr captured;
    startedPass();
    const QStringList lines = captured.lines();
    EXPECT_EQ(visibleFiles(hot), QStringList{name});
    QStringList refusals;
    for (const QString& line : lines) {
        if (line.contains(QStringLiteral("cannot be named")))
            refusals.append(line);
        EXPECT_FALSE(line.startsWith(QStringLiteral("FAKE LINE"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QChar(0x1b))) << line.toStdString();
    }
    ASSERT_EQ(refusals.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(refusals.constFirst().contains(QStringLiteral("IMG\\nFAKE LINE\\x1b[31m"))) << refusals.constFirst().toStdString();
}
