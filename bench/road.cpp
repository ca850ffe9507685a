// The road of one photo, timed across the real processes of the road tests: a 24-megapixel camera
// JPEG from its last byte written into the hot folder to its thumbnail in the browser's list (the
// station driven in this process), and an order of that photo from its submission (the job bundle
// written and handed to the pending folder) to the printer receiving its print (the processor as
// its own process, a private CUPS and a printer that keeps what it receives). Both are printed as
// ratios to the floor of the same photo measured in the same run: a bare decode of the JPEG and an
// encode of the decoded picture. The processor's peak resident memory (VmHWM) is printed too. The
// hot-folder figure holds the intake's quiet time, a wait of the design (a photo is taken in only
// once it has been seen unchanged that long); it is printed with and without it, and the part
// without has the target: at most 1.5x the floor. Each photo is written after a quiet spell longer
// than the hot folder watcher's latency, so that the latency (another wait of the design, which a
// photo written right after the last one's removal would wait out) does not enter the figure.

#include "jpeg_photo.h"
#include "targets.h"

#include "RoadFixture.h"
#include "RoadStation.h"

#include "HotFolderIntake.h"

#include "TestEnvironment.h"

#include "SpinUntil.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kRoadRuns = 3;
constexpr int kTimeoutMs = 120000;
// Longer than the hot folder watcher's latency (0.888 s).
constexpr std::chrono::milliseconds kQuietSpell{1500};

struct Road
{
    QByteArray photo;                                  // the camera JPEG's bytes
    QString hotFolder;
    QString imagesFolder;
    std::unique_ptr<QavoRoad::RoadFixture> processor;
    std::unique_ptr<QavoRoad::RoadStation> station;
    QString failure;
};
Road* g_road = nullptr;

double g_floorSeconds = 0;
std::vector<double> g_thumbnailSeconds;
std::vector<double> g_arrivedSeconds; // the last byte written to the photo in the sitting folder
std::vector<double> g_listedSeconds;  // the last byte written to the photo listed in the browser

// The photos below the images folder (the sitting folders), as the intake leaves them.
int photosTakenIn()
{
    int count = 0;
    QDirIterator it(g_road->imagesFolder, {QStringLiteral("*.jpg"), QStringLiteral("*.JPG")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}
std::vector<double> g_printSeconds;
std::vector<double> g_filedSeconds;   // submission to the job filed as completed: the processor's share

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The peak resident memory of a process ("VmHWM"), in bytes.
quint64 peakResidentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.read(64 * 1024).split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).simplified().split(' ').value(0).toULongLong() * 1024;
    return 0;
}

double decodeEncodeSeconds(const QByteArray& bytes)
{
    const double decode = benchphoto::bareDecodeSeconds(bytes, 1);
    QImage picture = QImage::fromData(bytes, "JPEG");
    const auto start = std::chrono::steady_clock::now();
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    picture.save(&encoded, "JPEG", 90);
    benchmark::DoNotOptimize(encoded.data().data());
    return decode + benchphoto::seconds(std::chrono::steady_clock::now() - start);
}

void BM_DecodeEncodeFloor(benchmark::State& state)
{
    for (auto _ : state) {
        const double seconds = decodeEncodeSeconds(g_road->photo);
        state.SetIterationTime(seconds);
        g_floorSeconds = g_floorSeconds > 0 ? std::min(g_floorSeconds, seconds) : seconds;
    }
}

void BM_HotFolderToThumbnail(benchmark::State& state)
{
    if (!g_road->failure.isEmpty()) {
        state.SkipWithError(g_road->failure.toUtf8().constData());
        return;
    }
    int written = int(g_road->station->photos().size());
    for (auto _ : state) {
        // Each photo comes after a quiet spell, as a camera's single shots do: the hot folder's watcher
        // then hands its first event on at once instead of after its latency.
        const auto quietSince = std::chrono::steady_clock::now();
        spinUntil([&] { return std::chrono::steady_clock::now() - quietSince > kQuietSpell; }, kTimeoutMs);
        const QString path = QDir(g_road->hotFolder).filePath(QStringLiteral("IMG_%1.JPG").arg(written + 1, 4, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(g_road->photo) != g_road->photo.size()) {
            state.SkipWithError("the photo could not be written into the hot folder");
            return;
        }
        file.close();   // the last byte
        const int taken = photosTakenIn();
        const auto start = std::chrono::steady_clock::now();
        if (!spinUntil([&] { return photosTakenIn() > taken; }, kTimeoutMs)) {
            state.SkipWithError("the intake did not take the photo in");
            return;
        }
        g_arrivedSeconds.push_back(benchphoto::seconds(std::chrono::steady_clock::now() - start));
        if (!spinUntil([&] { return g_road->station->photos().size() >= written + 1; }, kTimeoutMs)) {
            state.SkipWithError("the photo did not reach the browser");
            return;
        }
        g_listedSeconds.push_back(benchphoto::seconds(std::chrono::steady_clock::now() - start));
        if (!g_road->station->waitForPhotosWithThumbnails(written + 1, kTimeoutMs)) {
            state.SkipWithError("the photo did not reach the browser with its thumbnail");
            return;
        }
        const double seconds = benchphoto::seconds(std::chrono::steady_clock::now() - start);
        ++written;
        state.SetIterationTime(seconds);
        g_thumbnailSeconds.push_back(seconds);
    }
}

void BM_SubmissionToPrinter(benchmark::State& state)
{
    if (!g_road->failure.isEmpty()) {
        state.SkipWithError(g_road->failure.toUtf8().constData());
        return;
    }
    int ordered = 0;
    for (auto _ : state) {
        const QString customer = QStringLiteral("B%1").arg(ordered + 1, 4, 10, QLatin1Char('0'));
        const QList<QUrl> photos = QavoRoad::RoadFixture::makePhotos(customer, 1, {8, 8});
        QFile file(photos.value(0).toLocalFile());
        if (photos.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(g_road->photo) != g_road->photo.size()) {
            state.SkipWithError("the ordered photo could not be written");
            return;
        }
        file.close();
        const auto start = std::chrono::steady_clock::now();
        const QString bundle = QavoRoad::RoadFixture::writeJobBundle(customer, photos);
        if (bundle.isEmpty() || !QavoRoad::RoadFixture::dropIntoPending(bundle)) {
            state.SkipWithError("the order was not written");
            return;
        }
        const QString stem = QFileInfo(bundle).completeBaseName();
        if (!spinUntil([&] { return !QavoRoad::RoadFixture::filedBundles(QavoRoad::RoadFixture::completedFolder(), stem).isEmpty(); },
                       kTimeoutMs)) {
            state.SkipWithError("the processor did not file the order as completed");
            return;
        }
        g_filedSeconds.push_back(benchphoto::seconds(std::chrono::steady_clock::now() - start));
        if (!g_road->processor->cups().waitForDocuments(ordered + 1, kTimeoutMs)) {
            state.SkipWithError("the printer did not receive the print");
            return;
        }
        const double seconds = benchphoto::seconds(std::chrono::steady_clock::now() - start);
        ++ordered;
        state.SetIterationTime(seconds);
        g_printSeconds.push_back(seconds);
    }
}

BENCHMARK(BM_DecodeEncodeFloor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HotFolderToThumbnail)->UseManualTime()->Iterations(kRoadRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubmissionToPrinter)->UseManualTime()->Iterations(kRoadRuns)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Folders, settings, the scheduler's socket and the staged programs of a test run, made before
    // anything reads them.
    QavoTest::TestEnvironment environment;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    Road road;
    g_road = &road;
    const QString photo = QDir(environment.tempDir()).filePath(QStringLiteral("camera.jpg"));
    if (!benchphoto::writePhoto(photo)) {
        std::fprintf(stderr, "the camera photo could not be made\n");
        return 1;
    }
    road.photo = benchphoto::fileBytes(photo);
    road.processor = std::make_unique<QavoRoad::RoadFixture>();
    if (!road.processor->failure().isEmpty() || !road.processor->startProcessor())
        road.failure = road.processor->failure();
    if (road.failure.isEmpty()) {
        QavoRoad::RoadStation::installStationParts();
        const QString hot = road.hotFolder = QDir(environment.tempDir()).filePath(QStringLiteral("hot"));
        const QString images = road.imagesFolder = QDir(environment.tempDir()).filePath(QStringLiteral("images"));
        QDir().mkpath(hot);
        QDir().mkpath(images);
        road.station = std::make_unique<QavoRoad::RoadStation>(
            QavoRoad::RoadStation::Settings{hot, images, QavoRoad::RoadFixture::kPackagePLU, QString(), false});
        if (!road.station->startSitting(QStringLiteral("B0000")))
            road.failure = road.station->failure();
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const quint64 peak = peakResidentBytes(road.processor->processorPid());
    if (!road.failure.isEmpty())
        std::printf("\nThe road did not stand: %s\n", qPrintable(road.failure));
    if (g_floorSeconds > 0 && !g_thumbnailSeconds.empty() && !g_printSeconds.empty()) {
        std::printf("\nFloor: decode + encode of the 24-megapixel photo %.0f ms\n", g_floorSeconds * 1000);
        // The road station keeps the default settle time.
        const double quiet = double(HotFolderIntake::quietMilliseconds(0)) / 1000;
        std::printf("Hot folder to thumbnail in the browser (median of %zu; in the sitting folder after %.0f ms, listed after %.0f ms):\n",
                    g_thumbnailSeconds.size(), median(g_arrivedSeconds) * 1000, median(g_listedSeconds) * 1000);
        benchtargets::printWithAndWithoutWait("hot folder to thumbnail over decode + encode", median(g_thumbnailSeconds), quiet,
                                              g_floorSeconds, 0, 0, 1.5);
        std::printf("Order submission to the printer receiving it: %.0f ms, %.2fx the floor (median of %zu)\n",
                    median(g_printSeconds) * 1000, median(g_printSeconds) / g_floorSeconds, g_printSeconds.size());
        std::printf("  of which submission to the order filed as completed by the processor: %.0f ms, %.2fx the floor; the rest "
                    "is the private CUPS handing the print to the test printer\n",
                    median(g_filedSeconds) * 1000, median(g_filedSeconds) / g_floorSeconds);
        std::printf("Processor peak resident memory: %.0f MB\n", peak / 1048576.0);
    }
    road.station.reset();
    road.processor.reset();
    return 0;
}
