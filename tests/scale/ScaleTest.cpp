// An event that outgrows one station: three stations and two processors on one shared job folder,
// tried the way it runs. Every machine has its own system root, HOME, XDG folders and bus; each
// processor prints to a scheduler and printer of its own and writes files into a print folder on
// the share; the stations hand 40 orders each off at once through the station's own hand-off (the
// driver program beside this one). Then the same with one processor killed in the middle (its
// watchdog too, so that only the other one is left to take over its claims), and with the share gone
// for 20 seconds while orders are handed off and processed.
//
// Every order must be printed exactly once: the documents the printers received are counted per
// order (the printer names each after its job, and the processors name a job after the order's
// bundle), and so are the jobs the schedulers took. No order may be left waiting in a station,
// nothing may be left in the pending folder (nor in its claims or staging folders), and each order
// is filed once in a processor's Completed.
//
// The share comes two ways. ScaleTest: a folder on /dev/shm (another file system than the machines'
// roots, so that the hand-off copies across file systems as it does to a real share), reached by
// every machine through a link where its pending folder would be; the tests run as root, so a share
// cannot be made unreadable by its mode: it is taken away by renaming its Jobs folder, and brought
// back the same way. ScaleOverSambaTest: a Samba server of the test's own, each machine with a FUSE
// mount of its own (smbnetfs), as machines at an event reach a file share; it goes away by the
// server being killed, and comes back by its start. It runs only with QAVO_TEST_SAMBA=1, and skips
// naming what the machine lacks (smbd, smbnetfs, a FUSE mount, or file semantics of the mount).
#include "OrphanReaper.h"
#include "SambaShare.h"
#include "StationProcess.h"

#include "PrivateCups.h"
#include "RunProcess.h"
#include "SpinUntil.h"
#include "TimeScale.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cups/cups.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>

namespace {

constexpr int kStations = 3;
constexpr int kOrdersPerStation = 40;
constexpr int kOrders = kStations * kOrdersPerStation;
const QString kQueue = QStringLiteral("ScalePrinter");
const QString kStationIdentifier = QStringLiteral("com.vantorel.QAVO-Vantorel");
const QString kProcessorIdentifier = QStringLiteral("com.vantorel.QAVO-Processor64");

std::string text(const QString& value)
{
    return value.toStdString();
}

QString driverPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/scale-station-driver");
}

// One machine: its own root, HOME, XDG folders and temporary folder.
struct Machine
{
    QString name;
    QString root;
    QMap<QString, QString> environment;

    Machine(const QString& base, const QString& machineName, const QString& identifier)
        : name(machineName)
        , root(QDir(base).filePath(machineName))
    {
        for (const char* sub : {"home", "config", "data", "cache", "state", "runtime", "tmp", "system"})
            QDir().mkpath(QDir(root).filePath(QString::fromLatin1(sub)));
        QFile::setPermissions(QDir(root).filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment = {{QStringLiteral("HOME"), QDir(root).filePath(QStringLiteral("home"))},
                       {QStringLiteral("XDG_CONFIG_HOME"), QDir(root).filePath(QStringLiteral("config"))},
                       {QStringLiteral("XDG_DATA_HOME"), QDir(root).filePath(QStringLiteral("data"))},
                       {QStringLiteral("XDG_CACHE_HOME"), QDir(root).filePath(QStringLiteral("cache"))},
                       {QStringLiteral("XDG_STATE_HOME"), QDir(root).filePath(QStringLiteral("state"))},
                       {QStringLiteral("XDG_RUNTIME_DIR"), QDir(root).filePath(QStringLiteral("runtime"))},
                       {QStringLiteral("TMPDIR"), QDir(root).filePath(QStringLiteral("tmp"))},
                       {QStringLiteral("QAVO_SYSTEM_ROOT"), QDir(root).filePath(QStringLiteral("system"))},
                       {QStringLiteral("QAVO_BUNDLE_IDENTIFIER"), identifier},
                       {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}};
    }

    QProcessEnvironment processEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }
    QString dataFolder() const { return QDir(root).filePath(QStringLiteral("system/srv/Shared/Vantorel/QAVO")); }
    QString completed() const { return QDir(dataFolder()).filePath(QStringLiteral("Jobs/Completed")); }
    QString failed() const { return QDir(dataFolder()).filePath(QStringLiteral("Jobs/Failed")); }
    QString outgoing() const { return QDir(dataFolder()).filePath(QStringLiteral("Jobs/Outgoing")); }
    QString log(const QString& role) const { return QDir(root).filePath(QStringLiteral("state/logs/Qavo/%1.log").arg(role)); }
    QString readLog(const QString& role) const
    {
        QFile file(log(role));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

QStringList bundlesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// A scheduler and printer of a processor's own, on a socket of its own.
std::unique_ptr<QavoTest::PrivateCups> startScheduler(const QString& socket)
{
    const QByteArray previous = qgetenv("CUPS_SERVER");
    qputenv("CUPS_SERVER", socket.toUtf8());
    QByteArray description = QavoTest::PrivateCups::kPassThroughDescription;
    description.replace("application/pdf 0 -", "image/jpeg 0 -");
    auto cups = std::make_unique<QavoTest::PrivateCups>(
        QList<QavoTest::PrivateCups::Queue>{{kQueue, QStringLiteral("Scale Printer"), QStringLiteral("Maker DS620"), description, true}});
    qputenv("CUPS_SERVER", previous);
    cupsSetServer(nullptr);
    return cups;
}

// The names of the jobs a scheduler holds (any state), as the processors named them.
QStringList jobNames(const QString& socket)
{
    const QByteArray previous = qgetenv("CUPS_SERVER");
    qputenv("CUPS_SERVER", socket.toUtf8());
    cupsSetServer(nullptr);
    QStringList names;
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i)
        names.append(QString::fromUtf8(jobs[i].title));
    cupsFreeJobs(count, jobs);
    qputenv("CUPS_SERVER", previous);
    cupsSetServer(nullptr);
    return names;
}

// The printer keeps a document under "<job id>-<job name>.<type>", the job name in lower case with
// each run of characters other than letters, digits and '-' made one '_'.
QString asPrinterNamesIt(const QString& jobName)
{
    QString name;
    bool inRun = false;
    for (const QChar c : jobName) {
        const bool kept = (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-';
        if (kept)
            name.append(c.toLower());
        else if (!inRun)
            name.append(u'_');
        inRun = !kept;
    }
    return name;
}

// A received document's job name as the printer wrote it.
QString printedJobName(const QString& documentPath)
{
    static const QRegularExpression kJobIdentifier(QStringLiteral("^[0-9]+-"));
    return QFileInfo(documentPath).completeBaseName().remove(kJobIdentifier);
}

class ScaleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        reaper = std::make_unique<QavoTest::OrphanReaper>(QList<QByteArray>{"qavo-vantorel", "qavo-watchdog", "scale-station-d"});
        ASSERT_TRUE(base.isValid());
        if (overSamba) {
            // Out of the suite: on this kind of machine the FUSE SMB client lacks what the writers
            // need (below), so it would only skip, after starting a server and a mount.
            if (qEnvironmentVariableIsEmpty("QAVO_TEST_SAMBA"))
                GTEST_SKIP() << "the run over a Samba share is tried only with QAVO_TEST_SAMBA=1";
            if (const QString why = QavoTest::SambaShare::unavailable(); !why.isEmpty())
                GTEST_SKIP() << "no Samba share here: " << text(why);
            samba = std::make_unique<QavoTest::SambaShare>(QDir(base.path()).filePath(QStringLiteral("samba")));
            ASSERT_TRUE(samba->start()) << text(samba->failure());
            // A sandbox may refuse FUSE mounts although the device is there.
            const QString probe = samba->mount(QStringLiteral("probe"));
            if (probe.isEmpty()) {
                if (samba->mountRefused())
                    GTEST_SKIP() << "no FUSE mount of the Samba share here: " << text(samba->failure());
                FAIL() << text(samba->failure());
            }
            // The SMB client through FUSE may lack what the writers rely on (the kernel's SMB
            // client has it): then this machine cannot try the share.
            if (const QString lacks = QavoTest::SambaShare::missingFileSemantics(probe); !lacks.isEmpty())
                GTEST_SKIP() << "the FUSE SMB client (smbnetfs) lacks what the station's writers need on a shared folder: "
                             << text(lacks);
            share = samba->shareFolder();
        } else {
            // Another file system than the machines' roots, as a share is.
            shareRoot = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/qavo-scale-XXXXXX"));
            if (!shareRoot->isValid())
                shareRoot = std::make_unique<QTemporaryDir>();
            share = shareRoot->path();
        }
        ASSERT_TRUE(QDir().mkpath(pending()));
        ASSERT_TRUE(QDir().mkpath(QDir(share).filePath(QStringLiteral("Prints"))));
        for (int i = 0; i < 2; ++i) {
            sockets.append(QDir(base.path()).filePath(QStringLiteral("cups%1.sock").arg(i)));
            schedulers.push_back(startScheduler(sockets.last()));
            ASSERT_TRUE(schedulers.back()->isRunning()) << text(schedulers.back()->failure());
        }
    }

    void TearDown() override
    {
        // The machines' logs and the share of a failed run stay for whoever looks into it.
        if (HasFailure()) {
            base.setAutoRemove(false);
            if (shareRoot)
                shareRoot->setAutoRemove(false);
            std::cerr << "Kept the machines in " << base.path().toStdString() << " and the share in " << share.toStdString() << '\n';
        }
        for (auto& driver : drivers)
            if (driver->state() != QProcess::NotRunning) {
                driver->kill();
                driver->waitForFinished(10000);
            }
        processors.clear();
        buses.clear();
        reaper.reset();
        samba.reset();
        schedulers.clear();
    }

    // The share as the test sees it (for Samba, the server's folder).
    QString pending() const { return QDir(share).filePath(QStringLiteral("Jobs/Pending")); }

    // The share as a machine reaches it: the same folder, or a mount of its own.
    bool shareFor(const Machine& machine, QString* reached)
    {
        if (!samba) {
            *reached = share;
            return true;
        }
        *reached = samba->mount(machine.name);
        if (reached->isEmpty())
            ADD_FAILURE() << text(samba->failure());
        return !reached->isEmpty();
    }

    // Lays a machine down with the driver, in its own environment.
    bool setUpMachine(Machine& machine, double claimTimeout)
    {
        QString reached;
        if (!shareFor(machine, &reached))
            return false;
        QProcess setup;
        setup.setProcessEnvironment(machine.processEnvironment());
        setup.start(driverPath(), {QStringLiteral("--setup"), reached, QStringLiteral("--claim-timeout"), QString::number(claimTimeout)});
        const bool done = setup.waitForFinished(scaledTimeoutMs(60000)) && setup.exitCode() == 0;
        if (!done)
            ADD_FAILURE() << machine.name.toStdString() << ": " << setup.readAllStandardError().toStdString();
        return done;
    }

    bool startProcessors(double claimTimeout)
    {
        for (int i = 0; i < 2; ++i) {
            processorMachines.push_back(std::make_unique<Machine>(base.path(), QStringLiteral("processor%1").arg(i), kProcessorIdentifier));
            Machine& machine = *processorMachines.back();
            machine.environment.insert(QStringLiteral("CUPS_SERVER"), sockets.at(i));
            if (!setUpMachine(machine, claimTimeout))
                return false;
            buses.push_back(std::make_unique<QavoStation::PrivateBus>());
            processors.push_back(std::make_unique<QavoStation::Station>(buses.back()->address(), QStringList(), machine.environment));
        }
        for (int i = 0; i < 2; ++i) {
            const Machine& machine = *processorMachines.at(i);
            if (!spinUntil([&] { return machine.readLog(QStringLiteral("QAVO-Processor64")).contains(QavoStation::kFullyUp); },
                           QavoStation::kStartTimeoutMs)) {
                ADD_FAILURE() << machine.name.toStdString() << " did not come up: " << processors.at(i)->standardError().right(3000).toStdString();
                return false;
            }
        }
        return true;
    }

    // The three stations hand their orders off at once.
    bool startStations()
    {
        for (int i = 0; i < kStations; ++i) {
            stationMachines.push_back(std::make_unique<Machine>(base.path(), QStringLiteral("station%1").arg(i), kStationIdentifier));
            if (!setUpMachine(*stationMachines.back(), 0))
                return false;
        }
        for (int i = 0; i < kStations; ++i) {
            auto driver = std::make_unique<QProcess>();
            driver->setProcessEnvironment(stationMachines.at(i)->processEnvironment());
            driver->start(driverPath(), {QStringLiteral("--orders"), QString::number(kOrdersPerStation), QStringLiteral("--customer"),
                                         QStringLiteral("S%1").arg(i), QStringLiteral("--wait-seconds"),
                                         QString::number(scaledTimeoutMs(240000) / 1000)});
            if (!driver->waitForStarted())
                return false;
            drivers.push_back(std::move(driver));
        }
        return true;
    }

    int filedCompleted() const
    {
        int filed = 0;
        for (const auto& machine : processorMachines)
            filed += int(bundlesIn(machine->completed()).size());
        return filed;
    }

    bool waitForEveryOrderFiled(int timeoutMs = scaledTimeoutMs(300000))
    {
        return spinUntil([&] { return filedCompleted() >= kOrders; }, timeoutMs);
    }

    // The checks of every run: each order printed once, none waiting, nothing left behind.
    void expectEveryOrderPrintedOnce()
    {
        // The stations: every order handed on, none kept.
        for (std::size_t i = 0; i < drivers.size(); ++i) {
            QProcess& driver = *drivers.at(i);
            if (driver.state() != QProcess::NotRunning)
                ASSERT_TRUE(driver.waitForFinished(scaledTimeoutMs(240000))) << "station " << i << " still waits";
            EXPECT_EQ(driver.exitCode(), 0) << driver.readAllStandardOutput().toStdString() << driver.readAllStandardError().toStdString()
                                            << text(stationMachines.at(i)->readLog(QStringLiteral("QAVO-Vantorel")).right(3000));
            EXPECT_TRUE(bundlesIn(stationMachines.at(i)->outgoing()).isEmpty());
        }
        // The schedulers: each order's print taken once, by the names of the jobs (the order's bundle
        // and its delivery).
        ASSERT_TRUE(spinUntil([&] { return jobNames(sockets[0]).size() + jobNames(sockets[1]).size() >= kOrders; }, scaledTimeoutMs(60000)))
            << jobNames(sockets[0]).size() << " + " << jobNames(sockets[1]).size() << " jobs\n" << text(processorLogs());
        QHash<QString, int> printsPerOrder;
        for (const QString& socket : sockets)
            for (const QString& name : jobNames(socket))
                ++printsPerOrder[name.section(u' ', 0, 0)];
        EXPECT_EQ(printsPerOrder.size(), kOrders);
        for (auto it = printsPerOrder.cbegin(); it != printsPerOrder.cend(); ++it)
            EXPECT_EQ(it.value(), 1) << text(it.key());
        // The printers: each order's document received once.
        const auto received = [&] {
            QStringList documents;
            for (const auto& scheduler : schedulers)
                documents += scheduler->receivedDocuments();
            return documents;
        };
        ASSERT_TRUE(spinUntil([&] { return received().size() >= kOrders; }, scaledTimeoutMs(240000)))
            << received().size() << " documents at the printers";
        spinFor(1500);   // a print sent twice would arrive meanwhile
        QStringList documents;
        for (const QString& path : received())
            documents.append(printedJobName(path));
        EXPECT_EQ(documents.size(), kOrders);
        for (auto it = printsPerOrder.cbegin(); it != printsPerOrder.cend(); ++it) {
            const QString order = asPrinterNamesIt(it.key() + u' ');
            EXPECT_EQ(std::count_if(documents.cbegin(), documents.cend(), [&](const QString& name) { return name.startsWith(order); }), 1)
                << "documents of " << text(it.key());
        }
        // The processors: each order filed once as completed, none failed.
        QStringList filed;
        for (const auto& machine : processorMachines) {
            for (const QString& name : bundlesIn(machine->completed()))
                filed.append(name.section(u'.', 0, -3));   // without the stamp and the extension
            EXPECT_TRUE(bundlesIn(machine->failed()).isEmpty()) << text(bundlesIn(machine->failed()).join(u' '));
        }
        EXPECT_EQ(filed.size(), kOrders);
        EXPECT_EQ(QSet<QString>(filed.cbegin(), filed.cend()).size(), kOrders);
        for (auto it = printsPerOrder.cbegin(); it != printsPerOrder.cend(); ++it)
            EXPECT_TRUE(filed.contains(it.key().section(u'.', 0, -2))) << text(it.key());
        // The share: nothing pending, claimed or staged.
        EXPECT_TRUE(bundlesIn(pending()).isEmpty()) << text(bundlesIn(pending()).join(u' '));
        QDirIterator left(pending(), {QStringLiteral("*.qavojob")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QStringList leftovers;
        while (left.hasNext())
            leftovers.append(left.next());
        EXPECT_TRUE(leftovers.isEmpty()) << text(leftovers.join(u' '));
    }

    QString processorLogs() const
    {
        QString logs;
        for (const auto& machine : processorMachines)
            logs += machine->name + QStringLiteral(":\n") + machine->readLog(QStringLiteral("QAVO-Processor64")).right(4000);
        return logs;
    }

    // The process id of a machine's processor and its watchdog, from the process table.
    static QList<pid_t> processesOf(const Machine& machine)
    {
        QList<pid_t> found;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
            if (!number || !environ.open(QIODevice::ReadOnly))
                continue;
            const QByteArray env = environ.readAll();
            const QByteArray marker = QByteArray("QAVO_SYSTEM_ROOT=") + machine.environment.value(QStringLiteral("QAVO_SYSTEM_ROOT")).toUtf8() + '\0';
            if (env.contains(marker)) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
                if (comm.open(QIODevice::ReadOnly)) {
                    const QByteArray name = comm.readAll().trimmed();
                    if (name == "qavo-vantorel" || name == "qavo-watchdog")
                        found.append(pid);
                }
            }
        }
        return found;
    }

    // The three runs, the same over either share.
    void runEveryOrderOnce()
    {
        ASSERT_TRUE(startProcessors(300));
        ASSERT_TRUE(startStations());
        ASSERT_TRUE(waitForEveryOrderFiled()) << filedCompleted() << " filed\n" << text(processorLogs());
        expectEveryOrderPrintedOnce();
        // Both processors took their share of the work.
        for (const auto& machine : processorMachines)
            EXPECT_FALSE(bundlesIn(machine->completed()).isEmpty()) << text(machine->name);
    }

    void runWithAProcessorKilled()
    {
        ASSERT_TRUE(startProcessors(8));
        ASSERT_TRUE(startStations());
        const Machine& victim = *processorMachines.at(1);
        ASSERT_TRUE(spinUntil([&] { return bundlesIn(victim.completed()).size() >= 10; }, scaledTimeoutMs(180000))) << text(processorLogs());
        for (const pid_t pid : processesOf(victim))   // the watchdog first would race its relaunch
            ::kill(pid, SIGSTOP);
        for (const pid_t pid : processesOf(victim))
            ::kill(pid, SIGKILL);
        ASSERT_TRUE(spinUntil([&] { return processesOf(victim).isEmpty(); }, 10000));
        ASSERT_TRUE(waitForEveryOrderFiled()) << filedCompleted() << " filed\n" << text(processorLogs());
        expectEveryOrderPrintedOnce();
    }

    void runWithTheShareGone()
    {
        ASSERT_TRUE(startProcessors(300));
        ASSERT_TRUE(startStations());
        ASSERT_TRUE(spinUntil([&] { return filedCompleted() >= 15; }, scaledTimeoutMs(180000))) << text(processorLogs());
        if (samba) {
            samba->stopServer();
            spinFor(20000);
            ASSERT_TRUE(samba->restartServer()) << text(samba->failure());
        } else {
            const QString jobs = QDir(share).filePath(QStringLiteral("Jobs"));
            const QString away = QDir(share).filePath(QStringLiteral("Jobs.away"));
            ASSERT_TRUE(QDir().rename(jobs, away));
            spinFor(20000);
            EXPECT_FALSE(QFileInfo::exists(jobs)) << "a machine made the missing share's folder";
            ASSERT_TRUE(QDir().rename(away, jobs));
        }
        ASSERT_TRUE(waitForEveryOrderFiled()) << filedCompleted() << " filed\n" << text(processorLogs());
        expectEveryOrderPrintedOnce();
    }

    QTemporaryDir base{QStringLiteral("/tmp/qavo-scale-machines-XXXXXX")};
    bool overSamba = false;
    std::unique_ptr<QavoTest::SambaShare> samba;
    std::unique_ptr<QTemporaryDir> shareRoot;
    QString share;
    QStringList sockets;
    std::vector<std::unique_ptr<QavoTest::PrivateCups>> schedulers;
    std::unique_ptr<QavoTest::OrphanReaper> reaper;
    std::vector<std::unique_ptr<Machine>> processorMachines;
    std::vector<std::unique_ptr<Machine>> stationMachines;
    std::vector<std::unique_ptr<QavoStation::PrivateBus>> buses;
    std::vector<std::unique_ptr<QavoStation::Station>> processors;
    std::vector<std::unique_ptr<QProcess>> drivers;
};

// Over a Samba server, each machine with a mount of its own.
class ScaleOverSambaTest : public ScaleTest
{
protected:
    ScaleOverSambaTest() { overSamba = true; }
};

} // namespace

TEST_F(ScaleTest, ThreeStationsAndTwoProcessorsPrintEveryOrderOnce)
{
    runEveryOrderOnce();
}

TEST_F(ScaleOverSambaTest, ThreeStationsAndTwoProcessorsPrintEveryOrderOnce)
{
    runEveryOrderOnce();
}

// One processor is killed with its watchdog in the middle of the run (the jobs it claimed stay in
// its claim folder): the other one finishes the run and, once the dead one's heartbeat has stood
// still for the claim timeout, takes over what it held. Nothing is printed twice (what the dead
// one printed is in its ledger or at its scheduler by name... and its scheduler is not the other's:
// a claim is returned only after its processor is surely gone).
TEST_F(ScaleTest, AProcessorKilledInTheMiddleLeavesItsClaimsToTheOther)
{
    runWithAProcessorKilled();
}

TEST_F(ScaleOverSambaTest, AProcessorKilledInTheMiddleLeavesItsClaimsToTheOther)
{
    runWithAProcessorKilled();
}

// The share goes away for 20 s while the stations hand off and the processors work: orders that
// could not be handed on are kept and go on by themselves when the share is back, jobs that were
// taken when it went are taken up again, and every order is printed once. On the local share its
// Jobs folder goes; over Samba the server itself.
TEST_F(ScaleTest, AShareGoneForTwentySecondsLosesAndRepeatsNothing)
{
    runWithTheShareGone();
}

TEST_F(ScaleOverSambaTest, AShareGoneForTwentySecondsLosesAndRepeatsNothing)
{
    runWithTheShareGone();
}
