// The hot, sitting and backup folders are written by other users too: a link planted at any name the
// intake makes there is replaced or stepped over, never written through, and a photo swapped for a
// link or a FIFO while it settles is neither written to nor taken in.
#include "HotFolderIntake.h"

#include "IntakePhotos.h"
#include "StationPhotos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using IntakeTest::allEntries;
using IntakeTest::visibleFiles;

namespace {

class IntakeLinks : public testing::Test
{
protected:
    void SetUp() override
    {
        const QString root = StationTest::freshFolderForCurrentTest();
        hot = root + QStringLiteral("/hot");
        sitting = root + QStringLiteral("/sitting");
        backup = root + QStringLiteral("/backup");
        outside = root + QStringLiteral("/outside");
        for (const QString& folder : {hot, sitting, backup, outside})
            QDir().mkpath(folder);
        HotFolderIntake::Hooks hooks;
        hooks.imported = [this](const QUrl& photo) { imported.append(photo.toLocalFile()); };
        hooks.alert = [](const Error&) {};
        hooks.displayError = [](const Error&) {};
        intake = std::make_unique<HotFolderIntake>(DispatchQueue::serial("intake-links-test"), hooks);
        in.sittingFolder = QUrl::fromLocalFile(sitting);
        in.backupFolder = QUrl::fromLocalFile(backup);
        in.customerName = QStringLiteral("C2041");
        in.settleSeconds = 0.5;
    }

    // A file of the station user's that a planted link points at, and the link.
    QString plant(const QString& at)
    {
        const QString target = outside + u'/' + QString::number(++m_targets) + QStringLiteral(".txt");
        QFile file(target);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the station user's own file");
        file.close();
        EXPECT_TRUE(QFile::link(target, at)) << at.toStdString();
        m_planted.append(target);
        return target;
    }

    void expectTargetsUnchanged()
    {
        for (const QString& target : std::as_const(m_planted))
            EXPECT_EQ(QavoTest::fileBytes(target), QByteArray("the station user's own file")) << target.toStdString();
    }

    void pass()
    {
        intake->setInputs(in);
        intake->start(QUrl::fromLocalFile(hot));
        intake->queue().sync([this] { intake->runOnce(); });
        intake->stop();
        intake->queue().sync([] {});
    }

    QString photo(const QString& name, int seed = 1)
    {
        const QString path = hot + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(IntakeTest::makeJpegBytes(seed, 20000));
        return path;
    }

    static bool isPlainFile(const QString& path)
    {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
    }

    QString hot, sitting, backup, outside;
    HotFolderIntake::Inputs in;
    std::unique_ptr<HotFolderIntake> intake;
    QStringList imported;

private:
    int m_targets = 0;
    QStringList m_planted;
};

} // namespace

TEST_F(IntakeLinks, LinksAtEveryNameInTheThreeFoldersAreNeverWrittenThrough)
{
    const QByteArray bytes = IntakeTest::makeJpegBytes(4, 20000);
    photo(QStringLiteral("IMG_1.jpg"), 4);
    // Hot folder: the claim. Sitting folder: the photo's first name, the copy's former name.
    // Backup folder: the backup's name (the second name, which the photo gets) and its copy's former name.
    plant(hot + u'/' + HotFolderIntake::claimName(QStringLiteral("IMG_1.jpg")));
    plant(sitting + QStringLiteral("/C2041_0001.jpg"));
    plant(sitting + QStringLiteral("/.qavo-intake.IMG_1.jpg.part"));
    plant(backup + QStringLiteral("/C2041_0002.jpg"));
    plant(backup + QStringLiteral("/.qavo-intake.C2041_0002.jpg.part"));
    pass();

    expectTargetsUnchanged();
    ASSERT_EQ(imported, QStringList{sitting + QStringLiteral("/C2041_0002.jpg")});
    EXPECT_TRUE(isPlainFile(sitting + QStringLiteral("/C2041_0002.jpg")));
    EXPECT_EQ(QavoTest::fileBytes(sitting + QStringLiteral("/C2041_0002.jpg")), bytes);
    // The backup replaced the link at its name with the photo itself.
    EXPECT_TRUE(isPlainFile(backup + QStringLiteral("/C2041_0002.jpg")));
    EXPECT_EQ(QavoTest::fileBytes(backup + QStringLiteral("/C2041_0002.jpg")), bytes);
    // The claim replaced the link at its name and went when the photo was in; no copy is left over.
    EXPECT_TRUE(allEntries(hot).isEmpty()) << allEntries(hot).join(u' ').toStdString();
    EXPECT_EQ(allEntries(sitting), (QStringList{".qavo-intake.IMG_1.jpg.part", "C2041_0001.jpg", "C2041_0002.jpg"}));
    EXPECT_EQ(allEntries(backup), (QStringList{".qavo-intake.C2041_0002.jpg.part", "C2041_0002.jpg"}));
}

TEST_F(IntakeLinks, AcrossFileSystemsTheCopiesAreFreshFiles)
{
    struct stat shm {}, disk {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(sitting).constData(), &disk) != 0 || shm.st_dev == disk.st_dev
        || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system";
    hot = QStringLiteral("/dev/shm/qavo-intake-links-%1").arg(::getpid());
    QDir(hot).removeRecursively();
    QDir().mkpath(hot);
    const QByteArray bytes = IntakeTest::makeJpegBytes(6, 20000);
    photo(QStringLiteral("IMG_2.jpg"), 6);
    plant(hot + u'/' + HotFolderIntake::claimName(QStringLiteral("IMG_2.jpg")));
    plant(sitting + QStringLiteral("/.qavo-intake.IMG_2.jpg.part"));
    plant(sitting + QStringLiteral("/C2041_0001.jpg"));
    plant(backup + QStringLiteral("/C2041_0002.jpg"));
    pass();
    expectTargetsUnchanged();
    EXPECT_TRUE(isPlainFile(sitting + QStringLiteral("/C2041_0002.jpg")));
    EXPECT_EQ(QavoTest::fileBytes(sitting + QStringLiteral("/C2041_0002.jpg")), bytes);
    EXPECT_EQ(QavoTest::fileBytes(backup + QStringLiteral("/C2041_0002.jpg")), bytes);
    QDir(hot).removeRecursively();
}

// The photo is replaced while it settles (a JPEG without its end marker waits the whole settle
// time). Whether the swap lands before the first look or during the wait, the result is the same.
TEST_F(IntakeLinks, APhotoSwappedWhileItSettlesIsNotTaken)
{
    in.settleSeconds = 2;
    in.groupCodeMode = true;
    in.groupCodeCurrent = QStringLiteral("G3");
    const QString outsidePhoto = outside + QStringLiteral("/private.jpg");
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
        pass();
        swapper.join();
        EXPECT_EQ(QavoTest::fileBytes(outsidePhoto), outsideBytes) << fifo;
        EXPECT_TRUE(visibleFiles(sitting).isEmpty()) << fifo << visibleFiles(sitting).join(u' ').toStdString();
        EXPECT_TRUE(imported.isEmpty()) << fifo;
        QFile::remove(path);
    }
}
