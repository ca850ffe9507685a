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
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// The variable is set only in the environment of a started child. In an ordinary run it is empty,
// and the child test skips itself.
constexpr const char* kHotVariable = "QAVO_INTAKE_CRASH_ROOT";
// The test program's own state folder: a started copy of the program makes a fresh one, but the
// intake it runs must keep its claims where the next run (and the test) looks for them.
constexpr const char* kStateVariable = "QAVO_INTAKE_CRASH_STATE_HOME";

// Has to run before the intake is created, so that the intake finds the shared folder from the
// start. Where the variable is not set, the environment stays as it is.
void useTheTestsStateFolder()
{
    const QByteArray state = qgetenv(kStateVariable);
    if (!state.isEmpty())
        qputenv("XDG_STATE_HOME", state);
}

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The current state folder travels under a second name, because the child program replaces
    // XDG_STATE_HOME with a fresh folder of its own when it starts.
    environment.insert(QString::fromLatin1(kStateVariable), qEnvironmentVariable("XDG_STATE_HOME"));
    return environment;
}
// Fourteen photos are enough for the writer to use each of its chunk counts, 3 to 10, and both
// ways of holding the file open.
constexpr int kPhotos = 14;
constexpr int kRounds = 30;

void sleepMs(int ms)
{
    // Seconds and nanoseconds are split because the nanosecond part must stay below one second:
    // 1250 ms becomes 1 s and 250000000 ns.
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
        // The + 1 rounds up, so the chunks always cover the whole photo and the last one is
        // shorter: 2000000 bytes in 3 chunks give two writes of 666667 and one of 666666.
        const qsizetype chunk = bytes.size() / chunks + 1;
        // Some writers keep the file open between chunks, some open it anew for each.
        const bool keepOpen = i % 2 == 0;
        int fd = -1;
        for (int c = 0; c < chunks; ++c) {
            // Only the first chunk truncates. Reopening for a later chunk has to append, or the
            // bytes written so far would be lost.
            if (fd < 0)
                fd = ::open(path.constData(), O_WRONLY | O_CREAT | (c == 0 ? O_TRUNC : O_APPEND), 0644);
            const qsizetype from = c * chunk;
            const qsizetype length = std::min(chunk, bytes.size() - from);
            // write() may take fewer bytes than it was offered, so the loop goes on from where the
            // last call stopped.
            for (qsizetype done = 0; done < length;) {
                const ssize_t put = ::write(fd, bytes.constData() + from + done, size_t(length - done));
                // A failed write ends the child with code 2, which the test sees when it collects
                // the writer. _exit is used because a forked copy must not run the parent's exit
                // handlers or flush its buffered output a second time.
                if (put <= 0)
                    ::_exit(2);
                done += put;
            }
            if (!keepOpen) {
                ::close(fd);
                fd = -1;
            }
            // The pause varies from 20 to 109 ms but is the same in every run: photo 2, chunk 3
            // gives 107 % 90 = 17, so 37 ms. It stays well below the settle time of one second, so
            // a photo still being written should not pass for finished.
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
    useTheTestsStateFolder();
    HotFolderIntake intake(DispatchQueue::serial("intake"), {});
    HotFolderIntake::Inputs in;
    in.sittingFolder = QUrl::fromLocalFile(root + QStringLiteral("/sitting"));
    in.backupFolder = QUrl::fromLocalFile(root + QStringLiteral("/backup"));
    in.customerName = QStringLiteral("K7");
    in.settleSeconds = 1;
    // The group code gives every photo a record to be written on its way, so a kill can fall into
    // that step too. The test looks for G1 in each placed photo.
    in.groupCodeMode = true;
    in.groupCodeCurrent = QStringLiteral("G1");
    in.groupCodeMembers = QStringList{QStringLiteral("K7")};
    intake.setInputs(in);
    const auto watcher = intake.start(QUrl::fromLocalFile(root + QStringLiteral("/hot")));
    ASSERT_TRUE(watcher);
    // The loop has no way out: the process ends only by being killed, so no destructor of the
    // intake ever gets to tidy up. Spinning keeps its events running meanwhile.
    for (;;)
        spinFor(1000);
}

TEST(HotFolderIntakeCrash, KilledAtAnyMomentLosesNothing)
{
    const QString root = StationTest::freshFolder(QStringLiteral("intake-crash"));
    const QString hot = root + QStringLiteral("/hot");
    const QString sitting = root + QStringLiteral("/sitting");
    const QString backup = root + QStringLiteral("/backup");
    // Only the hot folder is made here, and before the fork, since the writer's open() creates
    // files but no folders.
    QDir().mkpath(hot);

    std::vector<std::pair<QByteArray, QByteArray>> photos;
    // Photos are recognised by their scan data because the intake writes a record into them, which
    // changes the file's bytes, and gives them a new name.
    QHash<QByteArray, QString> scans;   // scan data -> name written
    for (int i = 0; i < kPhotos; ++i) {
        const QString name = QStringLiteral("DSC_%1.jpg").arg(100 + i);
        const QByteArray bytes = IntakeTest::makeJpegBytes(i, 2'000'000 + i * 150'000);
        scans.insert(IntakeTest::scanData(bytes), name);
        photos.emplace_back(QFile::encodeName(hot + u'/' + name), bytes);
    }
    // If two photos had the same scan data, one would hide the other in the table and a loss could
    // go unseen.
    ASSERT_EQ(scans.size(), kPhotos);

    // The fork comes after all bytes are prepared and before the first intake is started, so the
    // child needs nothing but its own copy of the list.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
        writePhotos(photos);

    auto startIntake = [&] {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = childEnvironment();
        // The root is put into the child's environment only. Set in this process, it would also
        // reach the test program itself.
        environment.insert(QString::fromLatin1(kHotVariable), root);
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        // The child is this same test program, narrowed by the filter to the tests that act as the
        // intake's process.
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=HotFolderIntakeCrashChild.*"), QStringLiteral("-platform"),
                        QStringLiteral("offscreen")});
        EXPECT_TRUE(process->waitForStarted(scaledTimeoutMs(10000)));
        return process;
    };
    // SIGKILL cannot be caught, so the intake gets no chance to finish anything. Waiting for the
    // end makes sure that two intakes never work on the same folders at once.
    auto kill = [](QProcess& process) {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(scaledTimeoutMs(10000));
    };

    // A fixed schedule, spread so that the kills fall into settle waits, record writes, moves and backups.
    for (int round = 0; round < kRounds; ++round) {
        auto process = startIntake();
        // The multiplier scatters the delays between 250 and 899 ms without chance: rounds 0, 1
        // and 5 wait 250, 387 and 285 ms.
        sleepMs(250 + (round * 137) % 650);
        kill(*process);
    }
    int status = 0;
    // This waits until the last photo is written, so the final run has everything before it. A
    // writer that failed stops the test here, since its missing photos would otherwise look like
    // losses of the intake.
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A last run, left alone until the hot folder is empty.
    auto process = startIntake();
    const bool emptied = spinUntil([&] { return IntakeTest::allEntries(hot).isEmpty(); }, 60000);
    // The hot folder can be empty before the intake has finished its last work, so it gets a
    // little longer before it is killed.
    spinFor(300);
    kill(*process);
    EXPECT_TRUE(emptied) << IntakeTest::allEntries(hot).join(u' ').toStdString();

    const QStringList placed = IntakeTest::allEntries(sitting);
    EXPECT_EQ(placed.size(), kPhotos) << placed.join(u' ').toStdString();
    // Three checks together prove that each photo arrived exactly once: the count is 14, each file
    // leads back to a photo that was written, and no photo turns up twice.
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
        // The backup is compared with the placed file, not with the bytes that were dropped, so it
        // must contain the record too.
        EXPECT_EQ(QavoTest::fileBytes(backup + u'/' + name), bytes) << "backup of " << name.toStdString();
    }
    EXPECT_EQ(IntakeTest::allEntries(backup), placed);
}

namespace {

// These names differ from the one used above, so each started child wakes only the test meant for
// it and the other one skips.
constexpr const char* kStepRootVariable = "QAVO_INTAKE_STEP_ROOT";
// The hot folder is passed on its own because it may lie on another file system than the root.
constexpr const char* kStepHotVariable = "QAVO_INTAKE_STEP_HOT";
constexpr const char* kStepVariable = "QAVO_INTAKE_STEP";

// Every hidden file of the intake left in a folder.
QStringList intakeLeftovers(const QString& folder)
{
    QStringList found;
    for (const QString& name : IntakeTest::allEntries(folder)) {
        // Either sign is enough: the intake's own prefix or a .tmp ending, whatever the rest of
        // the name.
        if (name.startsWith(QStringLiteral(".qavo-intake.")) || name.endsWith(QStringLiteral(".tmp")))
            found.append(name);
    }
    return found;
}

} // namespace

// The intake's process for one photo, killed by itself at the step it is given: started by the test
// below, never alone.
TEST(HotFolderIntakeCrashChild, DiesAtItsStep)
{
    const QString root = qEnvironmentVariable(kStepRootVariable);
    if (root.isEmpty())
        GTEST_SKIP() << "run by HotFolderIntakeCrash";
    useTheTestsStateFolder();
    const QByteArray step = qgetenv(kStepVariable);
    HotFolderIntake::Hooks hooks;
    // The step is compared by content, since a QByteArray is on one side. The kill strikes inside
    // the hook, so nothing after that step is carried out.
    hooks.reachedStep = [step](const char* reached) {
        if (step == reached)
            ::kill(::getpid(), SIGKILL);
    };
    HotFolderIntake intake(DispatchQueue::serial("intake"), hooks);
    HotFolderIntake::Inputs in;
    in.sittingFolder = QUrl::fromLocalFile(root + QStringLiteral("/sitting"));
    in.backupFolder = QUrl::fromLocalFile(root + QStringLiteral("/backup"));
    in.customerName = QStringLiteral("K8");
    in.settleSeconds = 0.4;
    intake.setInputs(in);
    intake.start(QUrl::fromLocalFile(qEnvironmentVariable(kStepHotVariable)));
    // sync returns only after the whole pass has run. If the step was never reached, the test ends
    // normally, and the parent can tell that from a crash.
    intake.queue().sync([&] { intake.runOnce(); });
}

// Killed at every step of a photo's placing, on one file system and across two, and started again:
// the photo is in the sitting folder once, backed up once, and no file of the intake is left over.
TEST(HotFolderIntakeCrash, KilledAtEachStepLeavesNothingBehind)
{
    struct stat shm {}, disk {};
    // Different device numbers mean different file systems. That matters because a rename cannot
    // cross them, so the photo has to be copied, a path that one file system never takes.
    const bool secondFileSystem = ::stat("/dev/shm", &shm) == 0 && ::access("/dev/shm", W_OK) == 0
                                  && ::stat(QFile::encodeName(QavoTest::tempPath(QString())).constData(), &disk) == 0
                                  && shm.st_dev != disk.st_dev;
    const char* steps[] = {"claimed", "copied", "placed", "backupCopied", "backedUp", "released"};
    for (const bool across : {false, true}) {
        if (across && !secondFileSystem) {
            // This is a failure and not a skip, so a machine without a second file system cannot
            // pass while half of the cases were left out.
            ADD_FAILURE() << "no second file system for the copy across file systems (/dev/shm)";
            continue;
        }
        for (const char* step : steps) {
            // "copied" is reached only across file systems, which makes five runs on one file
            // system and six across two.
            const bool reachable = across || qstrcmp(step, "copied") != 0;
            if (!reachable)
                continue;
            SCOPED_TRACE(std::string(step) + (across ? " across file systems" : " on one file system"));
            const QString root = StationTest::freshFolder(QStringLiteral("intake-step-%1-%2").arg(QLatin1String(step)).arg(across));
            // Across file systems the folder lies outside the fresh root and has the same name for
            // each step. It is therefore emptied before every run and removed after it.
            const QString hot = across ? QStringLiteral("/dev/shm/qavo-intake-step-%1").arg(::getpid()) : root + QStringLiteral("/hot");
            const QString sitting = root + QStringLiteral("/sitting");
            const QString backup = root + QStringLiteral("/backup");
            QDir(hot).removeRecursively();
            QDir().mkpath(hot);
            const QByteArray bytes = IntakeTest::makeJpegBytes(3, 300'000);
            {
                QFile file(hot + QStringLiteral("/DSC_7.jpg"));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(bytes);
            }

            QProcess child;
            QProcessEnvironment environment = childEnvironment();
            environment.insert(QString::fromLatin1(kStepRootVariable), root);
            environment.insert(QString::fromLatin1(kStepHotVariable), hot);
            environment.insert(QString::fromLatin1(kStepVariable), QString::fromLatin1(step));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.setStandardOutputFile(QProcess::nullDevice());
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=HotFolderIntakeCrashChild.DiesAtItsStep"), QStringLiteral("-platform"),
                         QStringLiteral("offscreen")});
            ASSERT_TRUE(child.waitForFinished(scaledTimeoutMs(30000)));
            // Death by a signal counts as a crash exit. A normal exit would mean that the kill
            // never happened and the rest would prove nothing.
            ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the intake never reached the step";

            // Started again, in this process.
            QStringList imported;
            HotFolderIntake::Hooks hooks;
            // The hook writes into a local list by reference. The list is declared before the
            // intake and so outlives it.
            hooks.imported = [&imported](const QUrl& photo) { imported.append(photo.fileName()); };
            HotFolderIntake intake(DispatchQueue::serial("intake-again"), hooks);
            HotFolderIntake::Inputs in;
            in.sittingFolder = QUrl::fromLocalFile(sitting);
            in.backupFolder = QUrl::fromLocalFile(backup);
            in.customerName = QStringLiteral("K8");
            in.settleSeconds = 0.4;
            intake.setInputs(in);
            intake.start(QUrl::fromLocalFile(hot));
            intake.queue().sync([&] { intake.runOnce(); });
            intake.stop();
            // The empty block waits its turn on the serial queue, so anything queued before it has
            // finished by the time the folders are checked and the intake is destroyed.
            intake.queue().sync([] {});

            EXPECT_TRUE(IntakeTest::allEntries(hot).isEmpty()) << IntakeTest::allEntries(hot).join(u' ').toStdString();
            // The number must still be 0001. A K8_0002 would mean that the restarted intake had
            // placed the photo again and not picked up the claim of the killed one.
            EXPECT_EQ(IntakeTest::allEntries(sitting), QStringList{"K8_0001.jpg"});
            // No group code is set in this test, and the photo must arrive with exactly the bytes
            // that were dropped.
            EXPECT_EQ(QavoTest::fileBytes(sitting + QStringLiteral("/K8_0001.jpg")), bytes);
            EXPECT_EQ(IntakeTest::allEntries(backup), QStringList{"K8_0001.jpg"});
            EXPECT_EQ(QavoTest::fileBytes(backup + QStringLiteral("/K8_0001.jpg")), bytes);
            // The restarted run must report the photo once, whichever step the kill came at, even
            // after it had been placed or released.
            EXPECT_EQ(imported, QStringList{"K8_0001.jpg"});
            EXPECT_TRUE(intakeLeftovers(sitting).isEmpty()) << intakeLeftovers(sitting).join(u' ').toStdString();
            EXPECT_TRUE(intakeLeftovers(backup).isEmpty()) << intakeLeftovers(backup).join(u' ').toStdString();
            if (across)
                QDir(hot).removeRecursively();
        }
    }
}
