// Writers as cameras and capture programs are: photos of every kind written in pieces with pauses,
// closed and opened again between pieces, by this user and by another one. Each photo is taken in
// once and whole, never a piece of it.
#include "HotFolderIntake.h"

#include "IntakePhotos.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

struct Written
{
    QByteArray path;
    QByteArray bytes;
    std::vector<qsizetype> cuts;   // where one piece ends and the next begins
};

void writersSleepMs(int ms)
{
    const timespec pause{ms / 1000, long(ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// The writer, in a forked child (as another user when `uid` is set): system calls only, on bytes
// prepared before the fork. Each piece opens the file, writes, closes it, and waits 100 ms; the
// piece after a cut that ends right after a JPEG's thumbnail waits longer.
[[noreturn]] void writeInPieces(const std::vector<Written>& photos, uid_t uid)
{
    if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0))
        ::_exit(3);
    for (const Written& photo : photos) {
        qsizetype from = 0;
        for (size_t piece = 0; piece <= photo.cuts.size(); ++piece) {
            const qsizetype to = piece < photo.cuts.size() ? photo.cuts[piece] : photo.bytes.size();
            const int fd = ::open(photo.path.constData(), O_WRONLY | O_CREAT | (piece == 0 ? O_TRUNC : O_APPEND), 0644);
            if (fd < 0)
                ::_exit(2);
            for (qsizetype done = from; done < to;) {
                const ssize_t put = ::write(fd, photo.bytes.constData() + done, size_t(to - done));
                if (put <= 0)
                    ::_exit(2);
                done += put;
            }
            ::close(fd);
            from = to;
            writersSleepMs(piece == 0 ? 300 : 100);
        }
    }
    ::_exit(0);
}

QByteArray checksum(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// A JPEG whose EXIF segment carries a thumbnail, a whole little JPEG with its own end marker: a
// writer that pauses right after it leaves a file that ends in FF D9 with no main image yet.
QByteArray jpegWithThumbnail(int seed, qsizetype* thumbnailEnd)
{
    const QByteArray main = IntakeTest::makeJpegBytes(seed, 300000);
    const QString thumbPath = QavoTest::tempPath(QStringLiteral("thumb-%1.jpg").arg(seed));
    QavoTest::makeJpeg(thumbPath, QSize(8, 6));
    const QByteArray thumbnail = QavoTest::fileBytes(thumbPath);
    QFile::remove(thumbPath);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + thumbnail;
    const quint16 length = quint16(payload.size() + 2);
    QByteArray app1;
    app1 += char(0xFF);
    app1 += char(0xE1);
    app1 += char(length >> 8);
    app1 += char(length & 0xFF);
    app1 += payload;
    const QByteArray whole = main.left(2) + app1 + main.mid(2);
    *thumbnailEnd = 2 + app1.size();
    return whole;
}

QByteArray writerBytesOf(const QString& path)
{
    const QByteArray bytes = QavoTest::fileBytes(path);
    QFile::remove(path);
    return bytes;
}

// Cuts a photo into five pieces.
std::vector<qsizetype> fifths(qsizetype size)
{
    return {size / 5, 2 * size / 5, 3 * size / 5, 4 * size / 5};
}

class IntakeWriters : public testing::Test
{
protected:
    void SetUp() override
    {
        // Outside the test's private folder, which no other user may enter.
        ASSERT_TRUE(m_root.isValid());
        ::chmod(QFile::encodeName(m_root.path()).constData(), 0711);
        hot = m_root.filePath(QStringLiteral("hot"));
        sitting = m_root.filePath(QStringLiteral("sitting"));
        QDir().mkpath(hot);
        // Any writer may drop photos here.
        ::chmod(QFile::encodeName(hot).constData(), 0777);
        HotFolderIntake::Hooks hooks;
        hooks.alert = [this](const Error& error) { alerts.append(error); };
        intake = std::make_unique<HotFolderIntake>(DispatchQueue::serial("intake-writers"), hooks);
        HotFolderIntake::Inputs in;
        in.sittingFolder = QUrl::fromLocalFile(sitting);
        in.customerName = QStringLiteral("W1");
        in.settleSeconds = 2;
        intake->setInputs(in);
    }

    // The photos of every kind, `prefix` in their names.
    std::vector<Written> photos(const QString& prefix, int seed)
    {
        std::vector<Written> made;
        qsizetype thumbnailEnd = 0;
        const QByteArray jpeg = jpegWithThumbnail(seed, &thumbnailEnd);
        made.push_back({QFile::encodeName(hot + u'/' + prefix + QStringLiteral("_1.jpg")), jpeg, {thumbnailEnd, jpeg.size() / 2}});
        QavoTest::makePng(QavoTest::tempPath(QStringLiteral("w.png")), QSize(300 + seed, 200));
        const QByteArray png = writerBytesOf(QavoTest::tempPath(QStringLiteral("w.png")));
        made.push_back({QFile::encodeName(hot + u'/' + prefix + QStringLiteral("_2.png")), png, fifths(png.size())});
        QavoTest::makeTiff(QavoTest::tempPath(QStringLiteral("w.tif")), QSize(200 + seed, 150));
        const QByteArray tiff = writerBytesOf(QavoTest::tempPath(QStringLiteral("w.tif")));
        made.push_back({QFile::encodeName(hot + u'/' + prefix + QStringLiteral("_3.tif")), tiff, fifths(tiff.size())});
        QavoTest::makeLinearDng(QavoTest::tempPath(QStringLiteral("w.dng")), QSize(120 + seed, 80));
        const QByteArray raw = writerBytesOf(QavoTest::tempPath(QStringLiteral("w.dng")));
        made.push_back({QFile::encodeName(hot + u'/' + prefix + QStringLiteral("_4.dng")), raw, fifths(raw.size())});
        for (const Written& photo : made)
            EXPECT_GT(photo.bytes.size(), 500) << photo.path.constData();
        return made;
    }

    QTemporaryDir m_root{QStringLiteral("/tmp/qavo-intake-writers-XXXXXX")};
    QString hot, sitting;
    std::unique_ptr<HotFolderIntake> intake;
    QList<Error> alerts;
};

} // namespace

TEST_F(IntakeWriters, PhotosWrittenInPiecesByAnyWriterAreTakenInOnceAndWhole)
{
    std::vector<std::vector<Written>> writers{photos(QStringLiteral("Mine"), 1)};
    // A capture program running as another user: its files are not ours to lease.
    const bool asAnotherUser = ::geteuid() == 0;
    if (asAnotherUser)
        writers.push_back(photos(QStringLiteral("Theirs"), 2));
    QHash<QByteArray, QByteArray> expected;   // checksum -> the name written
    for (const auto& writer : writers)
        for (const Written& photo : writer)
            expected.insert(checksum(photo.bytes), photo.path);

    const auto watcher = intake->start(QUrl::fromLocalFile(hot));
    ASSERT_TRUE(watcher);
    std::vector<pid_t> children;
    for (size_t i = 0; i < writers.size(); ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            writeInPieces(writers[i], i == 0 ? 0 : 65534);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    }
    ASSERT_TRUE(spinUntil([&] { return IntakeTest::visibleFiles(hot).isEmpty(); }, 60000))
        << IntakeTest::visibleFiles(hot).join(u' ').toStdString();
    spinFor(500);

    const QStringList placed = IntakeTest::visibleFiles(sitting);
    EXPECT_EQ(placed.size(), expected.size()) << placed.join(u' ').toStdString();
    QSet<QByteArray> seen;
    for (const QString& name : placed) {
        const QByteArray sum = checksum(QavoTest::fileBytes(sitting + u'/' + name));
        EXPECT_TRUE(expected.contains(sum)) << name.toStdString() << " is a piece of a photo, not a whole one";
        EXPECT_FALSE(seen.contains(sum)) << name.toStdString() << " was taken in twice";
        seen.insert(sum);
    }
    EXPECT_TRUE(alerts.isEmpty());
    if (!asAnotherUser)
        GTEST_SKIP() << "not root: no writer ran as another user";
}
