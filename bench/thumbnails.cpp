// Thumbnails of image items from a 24-megapixel JPEG. Printed after the run, each beside a floor
// measured in the same run:
// - a cold 192-pixel displayed image (decode, fit, centre, and the cache entry written) over a bare
//   libjpeg-turbo 1/8 DCT decode of the same file (target: at most 1.5x);
// - the browser's thumbnail (the photo reduced to 192) over the same floor (for reference);
// - a warm one, read back from the disk cache, over the cold one (target: at most 0.1x);
// - 50 photos through the item's pool of queues against one thread: the speed-up over the
//   logical processors (target: at least 0.7), beside the same work on plain threads, which shows
//   what the machine gives while other programs load it (target: at least 0.9x their speed-up).
#include "jpeg_photo.h"

#include "DispatchGroup.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "QAVO_ImageURL.h"
#include "targets.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPoolPhotos = 50;
const QSizeF kThumbnail(192, 192);

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

const QString& photoPath()
{
    static const QString path = [] {
        const QString file = folder().filePath(QStringLiteral("photo.jpg"));
        benchphoto::writePhoto(file);
        return file;
    }();
    return path;
}

const QByteArray& photoBytes()
{
    static const QByteArray bytes = benchphoto::fileBytes(photoPath());
    return bytes;
}

double eighthFloor()
{
    return benchphoto::bestOf(5, [] { return benchphoto::bareDecodeSeconds(photoBytes(), 8); });
}

std::map<std::string, std::pair<double, double>>& ratios()   // name -> (ratio, target: at most)
{
    static std::map<std::string, std::pair<double, double>> table;
    return table;
}

double coldDisplayedImageSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    const QImage raster = QAVO_ImageURL::rasterOf(QAVO_ImageURL::imagePreProcess(QUrl::fromLocalFile(photoPath()), kThumbnail));
    QAVO_ImageURL::cacheImage(raster, QAVO_ImageURL::cacheKeyForFile(photoPath(), kThumbnail));
    benchmark::DoNotOptimize(raster.constBits());
    return benchphoto::seconds(std::chrono::steady_clock::now() - start);
}

double preProcessSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    const QImage raster = QAVO_ImageURL::rasterOf(QAVO_ImageURL::imagePreProcess(QUrl::fromLocalFile(photoPath()), kThumbnail));
    benchmark::DoNotOptimize(raster.constBits());
    return benchphoto::seconds(std::chrono::steady_clock::now() - start);
}

double warmDisplayedImageSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    const QImage cached = QAVO_ImageURL::cachedImageForKey(QAVO_ImageURL::cacheKeyForFile(photoPath(), kThumbnail));
    benchmark::DoNotOptimize(cached.constBits());
    return benchphoto::seconds(std::chrono::steady_clock::now() - start);
}

double thumbnailSeconds(const QString& path)
{
    const auto start = std::chrono::steady_clock::now();
    const QImage thumbnail = MRVKLN_Extras_NSURL_Image::thumbnailImageWithMaxSize(QUrl::fromLocalFile(path), kThumbnail);
    benchmark::DoNotOptimize(thumbnail.constBits());
    return benchphoto::seconds(std::chrono::steady_clock::now() - start);
}

void BM_EighthDecodeFloor(benchmark::State& state)
{
    photoBytes();   // the photo is made outside the timing
    for (auto _ : state)
        benchphoto::bareDecodeSeconds(photoBytes(), 8);
    state.SetItemsProcessed(state.iterations());
}

void BM_ColdDisplayedImage(benchmark::State& state)
{
    coldDisplayedImageSeconds();   // warm-up: filters registered, cache folder made
    const double floor = eighthFloor();
    double best = 1e9;
    for (auto _ : state)
        best = std::min(best, coldDisplayedImageSeconds());
    const double ratio = best / std::min(floor, eighthFloor());
    state.counters["x_eighth_decode"] = ratio;
    state.SetItemsProcessed(state.iterations());
    ratios()["cold 192 displayed image / 1/8 decode"] = {ratio, 1.5};
}

void BM_PreProcess(benchmark::State& state)
{
    const double floor = eighthFloor();
    double best = 1e9;
    for (auto _ : state)
        best = std::min(best, preProcessSeconds());
    const double ratio = best / std::min(floor, eighthFloor());
    state.counters["x_eighth_decode"] = ratio;
    state.SetItemsProcessed(state.iterations());
    ratios()["192 pre-processing alone / 1/8 decode"] = {ratio, 1.5};
}

void BM_Thumbnail(benchmark::State& state)
{
    const double floor = eighthFloor();
    double best = 1e9;
    for (auto _ : state)
        best = std::min(best, thumbnailSeconds(photoPath()));
    const double ratio = best / std::min(floor, eighthFloor());
    state.counters["x_eighth_decode"] = ratio;
    state.SetItemsProcessed(state.iterations());
    ratios()["192 thumbnail / 1/8 decode"] = {ratio, 1.5};
}

void BM_WarmDisplayedImage(benchmark::State& state)
{
    const double cold = benchphoto::bestOf(3, coldDisplayedImageSeconds);
    double best = 1e9;
    for (auto _ : state)
        best = std::min(best, warmDisplayedImageSeconds());
    const double ratio = best / cold;
    state.counters["x_cold"] = ratio;
    state.SetItemsProcessed(state.iterations());
    ratios()["warm (cache hit) / cold"] = {ratio, 0.1};
}

// The same photo under 50 names (hard links), as a card's worth of new photos.
const QStringList& poolPhotos()
{
    static const QStringList paths = [] {
        QStringList list;
        for (int i = 0; i < kPoolPhotos; ++i) {
            const QString path = folder().filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            if (!QFile::link(photoPath(), path) && !QFile::copy(photoPath(), path))
                continue;
            list.append(path);
        }
        return list;
    }();
    return paths;
}

double oneThreadSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    for (const QString& path : poolPhotos())
        thumbnailSeconds(path);
    return benchphoto::seconds(std::chrono::steady_clock::now() - start);
}

double poolSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    DispatchGroup group;
    for (const QString& path : poolPhotos())
        group.async(QAVO_ImageURL::renderingQueue(), [path] { thumbnailSeconds(path); });
    group.wait();
    return benchphoto::seconds(std::chrono::steady_clock::now() - start);
}

// The same work on one plain thread per logical processor: what the machine gives at this moment,
// so a shortfall of the pool can be told from other programs' load.
double plainThreadsSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    std::atomic<qsizetype> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < QThread::idealThreadCount(); ++t)
        threads.emplace_back([&next] {
            for (qsizetype i = next++; i < poolPhotos().size(); i = next++)
                thumbnailSeconds(poolPhotos()[i]);
        });
    for (std::thread& thread : threads)
        thread.join();
    return benchphoto::seconds(std::chrono::steady_clock::now() - start);
}

double g_poolOne = 0, g_pool = 0, g_poolPlainThreads = 0;

void BM_PoolOf50(benchmark::State& state)
{
    const double single = benchphoto::bestOf(2, oneThreadSeconds);
    const double plain = benchphoto::bestOf(2, plainThreadsSeconds);
    double best = 1e9;
    for (auto _ : state)
        best = std::min(best, poolSeconds());
    state.counters["speedup_per_core"] = single / best / QThread::idealThreadCount();
    state.SetItemsProcessed(state.iterations() * kPoolPhotos);
    g_poolOne = single, g_pool = best, g_poolPlainThreads = plain;
}

} // namespace

BENCHMARK(BM_EighthDecodeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdDisplayedImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PreProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WarmDisplayedImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PoolOf50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The cache lives in the benchmark's own folder, never the user's.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder().filePath(QStringLiteral("cache"))));
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n24-megapixel JPEG (%lld bytes), %d logical processors, %d pool queues:\n",
                static_cast<long long>(photoBytes().size()), QThread::idealThreadCount(), QAVO_ImageURL::renderingQueueCount());
    for (const auto& [name, entry] : ratios())
        benchtargets::printRatio(name.c_str(), entry.first, "", entry.second);
    if (g_pool > 0)
        benchtargets::printSpeedUp("50 thumbnails on the pool, over one thread", QThread::idealThreadCount(), g_poolOne, g_pool,
                                   g_poolOne, g_poolPlainThreads, 0.7 * QThread::idealThreadCount());
    return 0;
}
