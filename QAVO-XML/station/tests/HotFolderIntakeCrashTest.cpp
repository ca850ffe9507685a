// The intake killed at any moment loses nothing: a writer process drops photos in chunks while the
// intake's process is killed and started again on a fixed schedule.
#include "HotFolderIntake.h"

#include "IntakePhotos.h"
#include "NSURL_QAVOXMP.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr const char* kHotVariable = "QAVO_INTAKE_CRASH_ROOT";
constexpr int kPhotos = 14;
constexpr int kRounds = 30;

void sleepMs(int ms)
{
    const timespec pause{ms / 1000, long(ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// The writer, in a forked child: system calls only, on bytes prepared before the fork.
[[noreturn]] void writePhotos(const std::vector<std::pair<QByteArray, QByteArray>>& photos)
{
    for (size_t i = 0; i < photos.size(); ++i) {
        const QByteArray& path = photos[i].first;
        const QByteArray& bytes = photos[i].second;
        const int chunks = 3 + int(i % 8);
        const qsizetype chunk = bytes.size() / chunks + 1;
        // Some writers keep the file open between chunks, some open it anew for each.
        const bool keepOpen = i % 2 == 0;
        int fd = -1;
        for (int c = 0; c < chunks; ++c) {
            if (fd < 0)
                fd = ::open(path.constData(), O_WRONLY | O_CREAT | (c == 0 ? O_TRUNC : O_APPEND), 0644);
            const qsizetype from = c * chunk;
            const qsizetype length = std::min(chunk, bytes.size() - from);
            for (qsizetype done = 0; done < length;) {
                const ssize_t put = ::write(fd, bytes.constData() + from + done, size_t(length - done));
                if (put <= 0)
                    ::_exit(2);
                done += put;
            }
            if (!keepOpen) {
                ::close(fd);
                fd = -1;
            }
            sleepMs(20 + int((i * 37 + c * 11) % 90));
        }
        if (fd >= 0)
            ::close(fd);
        sleepMs(150);
    }
    ::_exit(0);
}

QString rootFolder()
{
    return qEnvironmentVariable(kHotVariable);
}

} // namespace

// The intake's process: started by the test below, never alone.
TEST(HotFolderIntakeCrashChild, RunsUntilKilled)
{
    const QString root = rootFolder();
    if (root.isEmpty())
        GTEST_SKIP() << "run by HotFolderIntakeCrash";
    HotFolderIntake intake(DispatchQueue::serial("intake"), {});
    HotFolderIntake::Inputs in;
    in.sittingFolder = QUrl::fromLocalFile(root + QStringLiteral("/sitting"));
    in.backupFolder = QUrl::fromLocalFile(root + QStringLiteral("/backup"));
    in.customerName = QStringLiteral("K7");
    in.settleSeconds = 1;
    in.groupCodeMode = true;
    in.groupCodeCurrent = QStringLiteral("G1");
    in.groupCodeMembers = QStringList{QStringLiteral("K7")};
    intake.setInputs(in);
    const auto watcher = intake.start(QUrl::fromLocalFile(root + QStringLiteral("/hot")));
    ASSERT_TRUE(watcher);
    for (;;)
        spinFor(1000);
}

TEST(HotFolderIntakeCrash, KilledAtAnyMomentLosesNothing)
{
    const QString root = StationTest::freshFolder(QStringLiteral("intake-crash"));
    const QString hot = root + QStringLiteral("/hot");
    const QString sitting = root + QStringLiteral("/sitting");
    const QString backup = root + QStringLiteral("/backup");
    QDir().mkpath(hot);

    std::vector<std::pair<QByteArray, QByteArray>> photos;
    QHash<QByteArray, QString> scans;   // scan data -> name written
    for (int i = 0; i < kPhotos; ++i) {
        const QString name = QStringLiteral("DSC_%1.jpg").arg(100 + i);
        const QByteArray bytes = IntakeTest::makeJpegBytes(i, 2'000'000 + i * 150'000);
        scans.insert(IntakeTest::scanData(bytes), name);
        photos.emplace_back(QFile::encodeName(hot + u'/' + name), bytes);
    }
    ASSERT_EQ(scans.size(), kPhotos);

    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
        writePhotos(photos);

    auto startIntake = [&] {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kHotVariable), root);
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=HotFolderIntakeCrashChild.*"), QStringLiteral("-platform"),
                        QStringLiteral("offscreen")});
        EXPECT_TRUE(process->waitForStarted(scaledTimeoutMs(10000)));
        return process;
    };
    auto kill = [](QProcess& process) {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(scaledTimeoutMs(10000));
    };

    // A fixed schedule, spread so that the kills fall into settle waits, record writes, moves and backups.
    for (int round = 0; round < kRounds; ++round) {
        auto process = startIntake();
        sleepMs(250 + (round * 137) % 650);
        kill(*process);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A last run, left alone until the hot folder is empty.
    auto process = startIntake();
    const bool emptied = spinUntil([&] { return IntakeTest::allEntries(hot).isEmpty(); }, 60000);
    spinFor(300);
    kill(*process);
    EXPECT_TRUE(emptied) << IntakeTest::allEntries(hot).join(u' ').toStdString();

    const QStringList placed = IntakeTest::allEntries(sitting);
    EXPECT_EQ(placed.size(), kPhotos) << placed.join(u' ').toStdString();
    QSet<QString> seen;
    for (const QString& name : placed) {
        const QString path = sitting + u'/' + name;
        const QByteArray bytes = QavoTest::fileBytes(path);
        const QString written = scans.value(IntakeTest::scanData(bytes));
        EXPECT_FALSE(written.isEmpty()) << name.toStdString() << " is no photo that was written (or a temporary file)";
        EXPECT_FALSE(seen.contains(written)) << written.toStdString() << " is in the sitting folder twice";
        seen.insert(written);
        const std::optional<QVariantMap> record = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(path));
        EXPECT_TRUE(record && record->value(QStringLiteral("groupCode")) == QStringLiteral("G1")) << name.toStdString();
        EXPECT_EQ(QavoTest::fileBytes(backup + u'/' + name), bytes) << "backup of " << name.toStdString();
    }
    EXPECT_EQ(IntakeTest::allEntries(backup), placed);
}
