// Hot-folder intake: 30 complete 12 MB photos dropped at once, timed until all are in the sitting
// folder and the hot folder is empty. Floors, measured in the same run: on one file system, a plain rename of each file after one
// settle period (two size reads 50 ms apart); across file systems (/dev/shm to the disk), a plain copy
// and fsync of each file. Targets: at or below the first floor, within 1.3x of the second. The intake
// waits its quiet time before it takes a photo in (a wait of the design) and the first floor its 50 ms
// per file; each figure is also printed without those waits.
#include "HotFolderIntake.h"
#include "targets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr int kPhotos = 30;
constexpr qint64 kPhotoBytes = 12 * 1024 * 1024;

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A JPEG-shaped file of the size: start of image, comment segments, a token scan and the end marker.
QByteArray photoBytes(int seed)
{
    QByteArray bytes("\xFF\xD8", 2);
    const QByteArray fill(65000, char('A' + seed % 26));
    while (bytes.size() + 65004 + 16 < kPhotoBytes) {
        bytes += "\xFF\xFE";
        bytes += char((fill.size() + 2) >> 8);
        bytes += char((fill.size() + 2) & 0xFF);
        bytes += fill;
    }
    bytes += QByteArray("\xFF\xDA\x00\x02", 4) + QByteArray(64, char(seed)) + QByteArray("\xFF\xD9", 2);
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

struct Folders
{
    QString hot, sitting;
};

void drop(const QList<QByteArray>& photos, const QString& hot)
{
    for (int i = 0; i < photos.size(); ++i)
        writeFile(hot + QStringLiteral("/DSC_%1.jpg").arg(i), photos[i]);
    ::sync();
}

void clear(const Folders& folders)
{
    QDir(folders.hot).removeRecursively();
    QDir(folders.sitting).removeRecursively();
    QDir().mkpath(folders.hot);
    QDir().mkpath(folders.sitting);
}

double intakeSeconds(const QList<QByteArray>& photos, const Folders& folders)
{
    clear(folders);
    drop(photos, folders.hot);
    HotFolderIntake intake(DispatchQueue::serial("bench-intake"), {});
    HotFolderIntake::Inputs in;
    in.sittingFolder = QUrl::fromLocalFile(folders.sitting);
    in.customerName = QStringLiteral("C2041");
    intake.setInputs(in);
    const auto start = std::chrono::steady_clock::now();
    const auto watcher = intake.start(QUrl::fromLocalFile(folders.hot));
    // Done when every photo is in the sitting folder and the hot folder holds nothing, claims included.
    while (QDir(folders.sitting).entryList(QDir::Files).size() < photos.size()
           || !QDir(folders.hot).entryList(QDir::Files | QDir::Hidden).isEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return seconds(std::chrono::steady_clock::now() - start);
}

// Two size reads 50 ms apart, then a rename, for each photo.
constexpr int kFloorSettleMs = 50;

double renameFloorSeconds(const QList<QByteArray>& photos, const Folders& folders)
{
    clear(folders);
    drop(photos, folders.hot);
    const auto start = std::chrono::steady_clock::now();
    for (const QString& name : QDir(folders.hot).entryList(QDir::Files, QDir::Name)) {
        const QByteArray path = QFile::encodeName(folders.hot + u'/' + name);
        struct stat first {}, second {};
        ::stat(path.constData(), &first);
        std::this_thread::sleep_for(std::chrono::milliseconds(kFloorSettleMs));
        ::stat(path.constData(), &second);
        ::rename(path.constData(), QFile::encodeName(folders.sitting + u'/' + name).constData());
    }
    return seconds(std::chrono::steady_clock::now() - start);
}

// A plain copy and fsync of each photo, then removal of the source.
double copyFloorSeconds(const QList<QByteArray>& photos, const Folders& folders)
{
    clear(folders);
    drop(photos, folders.hot);
    const auto start = std::chrono::steady_clock::now();
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString& name : QDir(folders.hot).entryList(QDir::Files, QDir::Name)) {
        const QByteArray from = QFile::encodeName(folders.hot + u'/' + name);
        const int in = ::open(from.constData(), O_RDONLY);
        const int out = ::open(QFile::encodeName(folders.sitting + u'/' + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (ssize_t got; (got = ::read(in, buffer.data(), size_t(buffer.size()))) > 0;)
            if (::write(out, buffer.constData(), size_t(got)) != got)
                break;
        ::fsync(out);
        ::close(out);
        ::close(in);
        ::unlink(from.constData());
    }
    return seconds(std::chrono::steady_clock::now() - start);
}

struct Figures
{
    double intake = 1e9, floor = 1e9;
};

Figures g_sameFileSystem, g_acrossFileSystems;
QList<QByteArray> g_photos;
Folders g_same, g_across;
bool g_hasSecondFileSystem = false;

void BM_IntakeSameFileSystem(benchmark::State& state)
{
    for (auto _ : state) {
        g_sameFileSystem.intake = std::min(g_sameFileSystem.intake, intakeSeconds(g_photos, g_same));
        g_sameFileSystem.floor = std::min(g_sameFileSystem.floor, renameFloorSeconds(g_photos, g_same));
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}

void BM_IntakeAcrossFileSystems(benchmark::State& state)
{
    if (!g_hasSecondFileSystem) {
        state.SkipWithError("no second file system (/dev/shm)");
        return;
    }
    for (auto _ : state) {
        g_acrossFileSystems.intake = std::min(g_acrossFileSystems.intake, intakeSeconds(g_photos, g_across));
        g_acrossFileSystems.floor = std::min(g_acrossFileSystems.floor, copyFloorSeconds(g_photos, g_across));
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}

BENCHMARK(BM_IntakeSameFileSystem)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IntakeAcrossFileSystems)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir disk;
    g_same = {disk.filePath(QStringLiteral("hot")), disk.filePath(QStringLiteral("sitting"))};
    const QString shm = QStringLiteral("/dev/shm/qavo-bench-intake-%1").arg(::getpid());
    struct stat shmInfo {}, diskInfo {};
    g_hasSecondFileSystem = ::stat("/dev/shm", &shmInfo) == 0 && ::stat(QFile::encodeName(disk.path()).constData(), &diskInfo) == 0
                            && shmInfo.st_dev != diskInfo.st_dev && ::access("/dev/shm", W_OK) == 0;
    g_across = {shm + QStringLiteral("/hot"), disk.filePath(QStringLiteral("across"))};
    for (int i = 0; i < kPhotos; ++i)
        g_photos.append(photoBytes(i));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(shm).removeRecursively();

    std::printf("\nintake of %d photos of 12 MB (best of the runs)\n", kPhotos);
    // The bench's intake keeps the default settle time.
    const double quiet = double(HotFolderIntake::quietMilliseconds(0)) / 1000;
    // A figure whose benchmark did not run (filtered out, or no second file system) is not printed.
    const auto measured = [](const Figures& figures) { return figures.intake < 1e9 && figures.floor < 1e9; };
    if (measured(g_sameFileSystem))
        benchtargets::printWithAndWithoutWait("same file system, over rename + settle", g_sameFileSystem.intake, quiet,
                                              g_sameFileSystem.floor, kPhotos * kFloorSettleMs / 1000.0, 1.0, 1.0);
    if (g_hasSecondFileSystem && measured(g_acrossFileSystems))
        benchtargets::printWithAndWithoutWait("across file systems, over copy + fsync", g_acrossFileSystems.intake, quiet,
                                              g_acrossFileSystems.floor, 0, 1.3, 1.3);
    return 0;
}
