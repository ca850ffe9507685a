// Orders per minute of the processor role on one shared pending folder: the same orders (one
// camera-size photo each, printed to file on a 4x6 page at 300 pixels per inch, so that rendering is
// the larger part of an order) processed by one processor, then by two processors on two machines of
// their own (system root, HOME, XDG folders), as an event with more than one processor runs them.
// "Several processors" means several machines: each processor runs on a CPU set of its own (half of
// the CPUs this bench may use), the two sets disjoint and of the same size as the one processor's,
// so that one against two compares one machine with two. Each processor is the staged program; the
// time runs from the moment the orders are in the pending folder to the moment the last one is filed.
// The runs alternate (one, two, one, two, ...) and the best of each count is taken, so that a burst
// of the machine's other load weighs on neither alone.
//
// Targets: two processors at least 1.7x the orders per minute of one; and the one processor's time
// per order at most 1.5x its processing alone (the floor: this program processing the same orders
// one after another in the same run, on the same CPU set), so that no wait between orders (the
// processor's idle gap) eats the throughput. The processing alone over the processor's whole time
// tells how much of an order is its rendering and delivery.
//
//   qavo_bench_processor_throughput [--orders N] [--rounds N]
#include "targets.h"

#include "StarterDataSet.h"

#include "QAVO.h"
#include "QAVO_ApplicationParts.h"
#include "QAVO_JobDocument.h"
#include "QAVO_JobHandOff.h"
#include "QAVO_PackageDocument.h"

#include "Logger.h"
#include "Plist.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace {

const QString kProcessorIdentifier = QStringLiteral("com.vantorel.QAVO-Processor64");
// A camera's photo (12 megapixels): decoding, scaling and compositing it dominate an order.
constexpr int kPhotoWidth = 4000;
constexpr int kPhotoHeight = 3000;

StarterDataSet::Plan benchPlan(const QString& share)
{
    StarterDataSet::Plan plan;
    plan.templateName = QStringLiteral("Bench 4x6");
    plan.pageWidth = 1200;    // 4 x 6 inches at 300 pixels per inch
    plan.pageHeight = 1800;
    plan.nameFontSize = 120;
    plan.printToFileFolder = QDir(share).filePath(QStringLiteral("Prints"));
    plan.packagePLU = QStringLiteral("BENCH");
    plan.packageName = QStringLiteral("Bench Package");
    return plan;
}

// A machine of its own: root, HOME, XDG folders.
QProcessEnvironment machineEnvironment(const QString& root, const QString& identifier)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* sub : {"home", "config", "data", "cache", "state", "runtime", "tmp", "system"})
        QDir().mkpath(QDir(root).filePath(QString::fromLatin1(sub)));
    QFile::setPermissions(QDir(root).filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), QDir(root).filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(root).filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QDir(root).filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(root).filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), QDir(root).filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(root).filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TMPDIR"), QDir(root).filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("QAVO_SYSTEM_ROOT"), QDir(root).filePath(QStringLiteral("system")));
    env.insert(QStringLiteral("QAVO_BUNDLE_IDENTIFIER"), identifier);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("CUPS_SERVER"));
    return env;
}

QString completedFolder(const QString& root)
{
    return QDir(root).filePath(QStringLiteral("system/srv/Shared/Vantorel/QAVO/Jobs/Completed"));
}

int filedIn(const QString& root)
{
    return int(QDir(completedFolder(root)).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs).size());
}

// ---- what the machines run (this program in their environment) ----

int setUpMachine(const QString& share)
{
    QString why;
    if (!StarterDataSet::writeDataTree(benchPlan(share), nullptr, &why)) {
        std::fprintf(stderr, "setup: %s\n", qPrintable(why));
        return 1;
    }
    const QString pending = QDir::cleanPath(QAVO::qavoDirectoryJobsPending().toLocalFile());
    QDir(pending).removeRecursively();
    return QFile::link(QDir(share).filePath(QStringLiteral("Jobs/Pending")), pending) ? 0 : 1;
}

QAVO_JobDocumentPtr benchJob(const QString& sitting, int n)
{
    const QString customer = QStringLiteral("B-%1").arg(n, 3, 10, QLatin1Char('0'));
    const QString photo = QDir(sitting).filePath(customer + QStringLiteral("_0001.jpg"));
    // Smooth gradients with a fine texture, about as costly to decode as a photo of a person.
    QImage image(kPhotoWidth, kPhotoHeight, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb((x * 255) / image.width(), (y * 255) / image.height(), ((x / 8) ^ (y / 8) ^ n) & 0x3f);
    }
    image.save(photo, "JPEG", 90);
    const auto package = QAVO_PackageDocument::make();
    package->initWithObject(QUrl::fromLocalFile(StarterDataSet::packageFile(benchPlan(QString()))));
    package->parseXMLWithReply([](const QVariantMap&, const Error&, bool&) {});
    auto job = QAVO_JobDocument::make();
    job->setCustomerCode(customer);
    job->setUrlImagesBase(QUrl::fromLocalFile(sitting + QLatin1Char('/')));
    job->addPackages({package});
    job->addImages({QVariant(QUrl::fromLocalFile(photo))});
    job->addMarkedImages({QVariant(QUrl::fromLocalFile(photo))});
    return job;
}

// Writes the orders as the station does, into `staging` on the share.
int writeOrders(int count, const QString& staging)
{
    const QString sitting = QDir(QAVO::qavoDirectory().toLocalFile()).filePath(QStringLiteral("Sittings/B"));
    QDir().mkpath(sitting);
    QDir().mkpath(staging);
    int written = 0;
    for (int n = 1; n <= count; ++n)
        QAVO_JobHandOff::writeOnly(benchJob(sitting, n), QUrl::fromLocalFile(staging + QLatin1Char('/')),
                                   [&written](const QUrl& bundle) { written += bundle.isEmpty() ? 0 : 1; });
    QDeadlineTimer deadline(600000);
    while (written < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return written == count ? 0 : 1;
}

// The floor: the same orders rendered and written one after another in this process, through the
// processor's own processing of a job (preflight, record, output runs, delivery into the folder).
int renderFloor(const QString& staging, double* seconds)
{
    QStringList bundles = QDir(staging).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs, QDir::Name);
    QDir().mkpath(QAVO::qavoDirectoryDatabase().toLocalFile());
    QElapsedTimer timer;
    timer.start();
    for (const QString& name : bundles) {
        const auto job = QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(QDir(staging).filePath(name)));
        if (!job)
            return 1;
        job->processJob([](const QVariant&, const Error&) {});
    }
    *seconds = timer.elapsed() / 1000.0;
    return 0;
}

// ---- the bench ----

// The CPUs of one machine.
using BenchCpuSet = std::vector<int>;

// Two disjoint CPU sets of one size, half of the CPUs this bench may use each (one CPU each at least;
// with a single CPU both are that one and two processors cannot be faster).
std::pair<BenchCpuSet, BenchCpuSet> benchMachineCpuSets()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    BenchCpuSet cpus;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                cpus.push_back(cpu);
    }
    if (cpus.empty())
        cpus.push_back(0);
    const std::size_t half = std::max<std::size_t>(1, cpus.size() / 2);
    if (cpus.size() < 2)
        return {cpus, cpus};
    return {BenchCpuSet(cpus.begin(), cpus.begin() + std::ptrdiff_t(half)), BenchCpuSet(cpus.begin() + std::ptrdiff_t(half), cpus.begin() + std::ptrdiff_t(2 * half))};
}

QString describeCpuSet(const BenchCpuSet& cpus)
{
    QStringList names;
    for (const int cpu : cpus)
        names.append(QString::number(cpu));
    return names.join(u',');
}

// The process runs on `cpus` only, and so does everything it starts (the watchdog, a relaunch).
void runOnCpus(QProcess& process, const BenchCpuSet& cpus)
{
    if (cpus.empty())
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus)
        CPU_SET(cpu, &set);
    process.setChildProcessModifier([set] { ::sched_setaffinity(0, sizeof set, &set); });
}

// Ends what the machines under `base` still run (a watchdog, a processor it relaunched), by their
// process ids: the processes whose system root lies there.
void endMachinesUnder(const QString& base)
{
    const QByteArray marker = "QAVO_SYSTEM_ROOT=" + QFile::encodeName(base);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
        if (!number || !environ.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = comm.readAll().trimmed();
        if ((name == "qavo-vantorel" || name == "qavo-watchdog") && environ.readAll().contains(marker))
            ::kill(pid, SIGKILL);
    }
}

struct Run
{
    int orders = 0;
    double seconds = 0;
    bool complete = false;
};

bool runChild(const QProcessEnvironment& env, const QStringList& arguments, QByteArray* out = nullptr, const BenchCpuSet& cpus = {})
{
    QProcess child;
    child.setProcessEnvironment(env);
    runOnCpus(child, cpus);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    const bool done = child.waitForFinished(900000) && child.exitCode() == 0;
    if (out)
        *out = child.readAllStandardOutput();
    if (!done)
        std::fprintf(stderr, "%s: %s\n", qPrintable(arguments.join(u' ')), child.readAllStandardError().constData());
    return done;
}

Run runProcessors(int processorCount, int orders, const QString& base, const std::vector<BenchCpuSet>& machines, int round,
                  double* floorSeconds)
{
    Run run;
    run.orders = orders;
    const QString share = QDir(base).filePath(QStringLiteral("share%1-%2").arg(processorCount).arg(round));
    QDir().mkpath(QDir(share).filePath(QStringLiteral("Jobs/Pending")));
    const QString staging = QDir(share).filePath(QStringLiteral("Jobs/Staging"));
    // The orders, written once by a station of its own.
    const QProcessEnvironment station = machineEnvironment(QDir(base).filePath(QStringLiteral("station%1-%2").arg(processorCount).arg(round)),
                                                           QStringLiteral("com.vantorel.QAVO-Vantorel"));
    if (!runChild(station, {QStringLiteral("--setup"), share}) || !runChild(station, {QStringLiteral("--write"), QString::number(orders), staging}))
        return run;
    if (floorSeconds) {
        // The floor renders copies of the same orders in the station's own process.
        // On the first machine's CPUs, as the one processor runs.
        const QString floorStaging = QDir(base).filePath(QStringLiteral("floor%1").arg(round));
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), staging, floorStaging});
        QByteArray out;
        if (runChild(station, {QStringLiteral("--floor"), floorStaging}, &out, machines.front()))
            *floorSeconds = out.trimmed().toDouble();
        QDir(floorStaging).removeRecursively();
    }
    std::vector<std::unique_ptr<QProcess>> processors;
    QStringList roots;
    for (int i = 0; i < processorCount; ++i) {
        const QString root = QDir(base).filePath(QStringLiteral("processor%1-%2-%3").arg(processorCount).arg(round).arg(i));
        const QProcessEnvironment env = machineEnvironment(root, kProcessorIdentifier);
        if (!runChild(env, {QStringLiteral("--setup"), share}))
            return run;
        auto processor = std::make_unique<QProcess>();
        processor->setProcessEnvironment(env);
        runOnCpus(*processor, machines.at(std::size_t(i) % machines.size()));
        processor->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        processor->start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../stage/bin/qavo-vantorel")));
        if (!processor->waitForStarted())
            return run;
        processors.push_back(std::move(processor));
        roots.append(root);
    }
    // Fully up: the processors' logs say so.
    QDeadlineTimer up(120000);
    for (const QString& root : std::as_const(roots)) {
        while (!up.hasExpired()) {
            QFile log(QDir(root).filePath(QStringLiteral("state/logs/Qavo/QAVO-Processor64.log")));
            if (log.open(QIODevice::ReadOnly) && log.readAll().contains("fully up"))
                break;
            QThread::msleep(50);
        }
    }
    QThread::msleep(1000);
    // All orders at once into the pending folder, then the clock runs until the last is filed.
    QElapsedTimer timer;
    timer.start();
    for (const QString& name : QDir(staging).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs, QDir::Name))
        QDir().rename(QDir(staging).filePath(name), QDir(share).filePath(QStringLiteral("Jobs/Pending/") + name));
    QDeadlineTimer deadline(900000);
    int filed = 0;
    while (!deadline.hasExpired()) {
        filed = 0;
        for (const QString& root : std::as_const(roots))
            filed += filedIn(root);
        if (filed >= orders)
            break;
        QThread::msleep(20);
    }
    run.seconds = timer.elapsed() / 1000.0;
    run.complete = filed >= orders;
    for (auto& processor : processors) {
        processor->terminate();
        if (!processor->waitForFinished(10000))
            processor->kill();
    }
    endMachinesUnder(base);
    // The share and the machines of this run go, so that the rounds do not fill the disk.
    QDir(share).removeRecursively();
    QDir(QDir(base).filePath(QStringLiteral("station%1-%2").arg(processorCount).arg(round))).removeRecursively();
    for (const QString& root : std::as_const(roots))
        QDir(root).removeRecursively();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() >= 3 && arguments.at(1) == QLatin1String("--setup")) {
        QAVO_ApplicationParts::install();
        return setUpMachine(arguments.at(2));
    }
    if (arguments.size() >= 4 && arguments.at(1) == QLatin1String("--write")) {
        QAVO_ApplicationParts::install();
        return writeOrders(arguments.at(2).toInt(), arguments.at(3));
    }
    if (arguments.size() >= 3 && arguments.at(1) == QLatin1String("--floor")) {
        QAVO_ApplicationParts::install();
        double seconds = 0;
        const int status = renderFloor(arguments.at(2), &seconds);
        std::printf("%.3f\n", seconds);
        return status;
    }
    int orders = 48;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--orders")); at >= 0 && at + 1 < arguments.size())
        orders = std::max(2, arguments.at(at + 1).toInt());
    int rounds = 2;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--rounds")); at >= 0 && at + 1 < arguments.size())
        rounds = std::clamp(arguments.at(at + 1).toInt(), 1, 10);

    const auto [firstMachine, secondMachine] = benchMachineCpuSets();
    QTemporaryDir base(QStringLiteral("/tmp/qavo-bench-processors-XXXXXX"));
    double floorSeconds = 0;
    Run one;
    Run two;
    bool complete = true;
    for (int round = 0; round < rounds && complete; ++round) {
        double floor = 0;
        const Run oneNow = runProcessors(1, orders, base.path(), {firstMachine}, round, &floor);
        const Run twoNow = runProcessors(2, orders, base.path(), {firstMachine, secondMachine}, round, nullptr);
        complete = oneNow.complete && twoNow.complete;
        if (!complete) {
            one = oneNow;
            two = twoNow;
            break;
        }
        if (one.seconds == 0 || oneNow.seconds < one.seconds)
            one = oneNow;
        if (two.seconds == 0 || twoNow.seconds < two.seconds)
            two = twoNow;
        if (floor > 0 && (floorSeconds == 0 || floor < floorSeconds))
            floorSeconds = floor;
        std::printf("  round %d: one processor %.2f s, two processors %.2f s, processing alone %.2f s\n", round + 1, oneNow.seconds,
                    twoNow.seconds, floor);
    }
    double load[3] = {0, 0, 0};
    const int loads = ::getloadavg(load, 3);
    std::printf("\nProcessor throughput, %d orders of one %dx%d photo (%.0f megapixels) each, printed to file on a 4x6 page at 300 ppi;\n"
                "  one processor on CPUs %s, two on CPUs %s and %s (of %ld online); best of %d rounds; load average %.1f on %ld CPUs\n",
                orders, kPhotoWidth, kPhotoHeight, kPhotoWidth * kPhotoHeight / 1e6, qPrintable(describeCpuSet(firstMachine)),
                qPrintable(describeCpuSet(firstMachine)), qPrintable(describeCpuSet(secondMachine)), ::sysconf(_SC_NPROCESSORS_ONLN),
                rounds, loads > 0 ? load[0] : 0.0, ::sysconf(_SC_NPROCESSORS_ONLN));
    if (!one.complete || !two.complete) {
        std::printf("  NOT met: the orders were not all filed (one processor: %s, two: %s)\n", one.complete ? "yes" : "no",
                    two.complete ? "yes" : "no");
        return 0;
    }
    const double perMinuteOne = orders * 60.0 / one.seconds;
    const double perMinuteTwo = orders * 60.0 / two.seconds;
    std::printf("  one processor   %7.1f orders per minute (%.2f s)\n", perMinuteOne, one.seconds);
    std::printf("  two processors  %7.1f orders per minute (%.2f s)\n", perMinuteTwo, two.seconds);
    if (floorSeconds > 0)
        std::printf("  processing alone (rendering and writing the print) is %.0f%% of one processor's time per order (%.0f of %.0f ms)\n",
                    100.0 * floorSeconds / one.seconds, 1000.0 * floorSeconds / orders, 1000.0 * one.seconds / orders);
    const double speedUp = perMinuteTwo / perMinuteOne;
    if (firstMachine == secondMachine)
        std::printf("  two over one: %.2fx: NOT measurable with a single CPU (the two processors share it)\n", speedUp);
    else
        std::printf("  two over one: %.2fx (target at least 1.70x): %s\n", speedUp, benchtargets::verdict(speedUp >= 1.7));
    if (floorSeconds > 0)
        benchtargets::printOverFloor("one processor over its processing alone (no idle gap)", one.seconds, floorSeconds, 1.5);
    Logger::flush();
    return 0;
}
