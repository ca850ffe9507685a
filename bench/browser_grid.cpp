// The station's image browser: how fast its lists follow the operator. The photos are made once,
// before any timing, by the shared fixture below (copies of a few pictures, each with its own
// capture date and a settings record, as intake photos have); each figure is one benchmark function
// that records its ratio over a floor measured in the same run, and main() prints the ratios.
#include "ImageBrowserGrid.h"
#include "ImageBrowserGridController.h"
#include "ImageBrowserItemStore.h"
#include "ImageBrowserViewControllerQV.h"
#include "ImageMetadata.h"
#include "NSURL_QAVOXMP.h"
#include "QAVO_ImageURL.h"
// The cell header assigns a QPointer<QUndoStack> inline.
#include <QUndoStack>
#include "QAVO_WorkflowItem.h"
#include "jpeg_photo.h"
#include "targets.h"

#include <QApplication>
#include <QCollator>
#include <QCollatorSortKey>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <malloc.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::map<std::string, std::pair<double, double>>& ratios()   // name -> (ratio, aim: at most)
{
    static std::map<std::string, std::pair<double, double>> table;
    return table;
}

// ---- The shared fixture: a folder of photos -----------------------------------------------------

constexpr int kDistinctPictures = 4;

struct PhotoSet
{
    QTemporaryDir dir;
    QStringList paths;
};

// A picture that compresses like a photo: gradients with some detail.
QImage picture(QSize size, int variant)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int detail = ((x * 7 + y * 13 + variant * 29) % 23) - 11;
            line[x] = qRgb(std::clamp(x * 255 / size.width() + detail, 0, 255), std::clamp(y * 255 / size.height() - detail, 0, 255),
                           std::clamp(64 * variant + detail, 0, 255));
        }
    }
    return image;
}

// `count` photos of `size` named by `nameOf(index)`: copies of a few pictures, each with its own
// capture date (a second apart) and a settings record that says when it first came in.
std::unique_ptr<PhotoSet> makePhotoSet(int count, QSize size, const std::function<QString(int)>& nameOf)
{
    auto set = std::make_unique<PhotoSet>();
    QList<QByteArray> bases;
    for (int variant = 0; variant < kDistinctPictures; ++variant) {
        const QString path = set->dir.filePath(QStringLiteral("base-%1.jpg").arg(variant));
        picture(size, variant).save(path, "JPEG", 90);
        NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(path),
                                  QVariantMap{{QAVO_ImageURL::kDateAddedFirstKey, QDateTime::currentDateTimeUtc()}});
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        bases.append(file.readAll());
        file.close();
        QFile::remove(path);
    }
    const QDateTime first(QDate(2026, 6, 1), QTime(10, 0, 0));
    for (int i = 0; i < count; ++i) {
        ImageMetadata::Changes changes;
        changes.exif.dateTimeDigitized = first.addSecs(i);
        const QByteArray& base = bases.at(i % kDistinctPictures);
        const QByteArrayList pieces = ImageMetadata::rewrite(base, changes);
        const QString path = set->dir.filePath(nameOf(i));
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            continue;
        for (const QByteArray& piece : pieces.isEmpty() ? QByteArrayList{base} : pieces)
            out.write(piece);
        if (out.commit())
            set->paths.append(path);
    }
    return set;
}

QList<QAVO_ImageURLPtr> itemsFor(const PhotoSet& set)
{
    QList<QUrl> urls;
    for (const QString& path : set.paths)
        urls.append(QUrl::fromLocalFile(path));
    return QAVO_ImageURL::initWithURLs(urls);
}

// ---- Re-filtering after a change of the name filter ----------------------------------------------

constexpr int kRefilterPhotos = 10000;
constexpr int kCustomers = 200;

QString customerPhotoName(int index)
{
    return QStringLiteral("K%1_%2.jpg").arg(index % kCustomers, 4, 10, QLatin1Char('0')).arg(index / kCustomers + 1, 4, 10, QLatin1Char('0'));
}

struct RefilterFixture
{
    std::unique_ptr<PhotoSet> photos = makePhotoSet(kRefilterPhotos, QSize(64, 48), customerPhotoName);
    QList<QAVO_ImageURLPtr> items = itemsFor(*photos);
    ImageBrowserItemStore store;
    std::vector<QCollatorSortKey> keys;

    RefilterFixture()
    {
        // Preview-images mode, default sort (date captured): every photo passes but the name filter.
        store.setCustomerOrderMode(false);
        store.setUseFirstUnderscoreSorting(true);
        store.setSelectedTagViewableImageType(0);
        store.setSortOrderImages(ImageBrowserItemStore::SortByDateCaptured);
        store.insertItems(items);
        store.arranged();
        QCollator collator{QLocale(QLocale::English, QLocale::UnitedStates)};
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        for (const QString& path : photos->paths)
            keys.push_back(collator.sortKey(QFileInfo(path).fileName()));
    }
};

RefilterFixture& refilterFixture()
{
    static RefilterFixture fixture;
    return fixture;
}

double g_sortFloor = 0;

// Floor: std::sort of 10,000 precomputed collation keys (the copy to sort is made untimed).
void BM_SortPrecomputedKeysFloor(benchmark::State& state)
{
    RefilterFixture& fixture = refilterFixture();
    double best = 1e9;
    for (auto _ : state) {
        std::vector<QCollatorSortKey> keys = fixture.keys;
        const Clock::time_point start = Clock::now();
        std::sort(keys.begin(), keys.end(), [](const QCollatorSortKey& a, const QCollatorSortKey& b) { return a.compare(b) < 0; });
        const double elapsed = secondsSince(start);
        benchmark::DoNotOptimize(keys.data());
        state.SetIterationTime(elapsed);
        best = std::min(best, elapsed);
    }
    g_sortFloor = best;
    state.SetItemsProcessed(state.iterations() * kRefilterPhotos);
}

// Third figure: the arranged list anew after the name filter changed, 10,000 photos.
void BM_RefilterAfterNameFilterChange(benchmark::State& state)
{
    RefilterFixture& fixture = refilterFixture();
    const QString filters[] = {QStringLiteral("k0042"), QStringLiteral("_0007")};
    double best = 1e9;
    int turn = 0;
    size_t shown = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        fixture.store.setFilterImages(filters[turn++ % 2]);
        shown = fixture.store.arranged().size();
        const double elapsed = secondsSince(start);
        state.SetIterationTime(elapsed);
        best = std::min(best, elapsed);
    }
    state.counters["shown"] = double(shown);
    state.SetItemsProcessed(state.iterations() * kRefilterPhotos);
    if (g_sortFloor > 0) {
        state.counters["x_sort_floor"] = best / g_sortFloor;
        ratios()["re-filter 10,000 photos / std::sort of 10,000 keys"] = {best / g_sortFloor, 3.0};
    }
}

char g_firstScreenSplit[512] = {};

// ---- The first screen after setting the shown folder, and memory per photo -----------------------

constexpr int kFolderPhotos = 2000;
constexpr int kFewPhotos = 200;
constexpr QSize kFolderPhotoSize(1600, 1200);
// The workflow window gives the browser a strip 170 high; a wide station screen.
constexpr QSize kBrowserSize(1920, 170);
// Where a photo's EXIF capture date lies.
constexpr qint64 kHeadBytes = 64 * 1024;

QString cameraPhotoName(int index)
{
    return QStringLiteral("IMG_%1.jpg").arg(index + 1, 4, 10, QLatin1Char('0'));
}

PhotoSet& folderPhotos()
{
    static std::unique_ptr<PhotoSet> set = makePhotoSet(kFolderPhotos, kFolderPhotoSize, cameraPhotoName);
    return *set;
}

PhotoSet& fewPhotos()
{
    static std::unique_ptr<PhotoSet> set = makePhotoSet(kFewPhotos, kFolderPhotoSize, cameraPhotoName);
    return *set;
}

// Runs the main queue until the condition holds (false after a minute).
bool runUntil(const std::function<bool()>& condition)
{
    QTimer tick;
    tick.start(1);
    const Clock::time_point start = Clock::now();
    while (!condition()) {
        if (secondsSince(start) > 60)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A browser in preview-images mode, as the station shows a folder, with the time of each step.
struct ShownFolder
{
    QWidget window;
    ImageBrowserViewControllerQV* browser = nullptr;
    double switching = 0;   // from setting the folder until its listing starts (switch, watch)
    double listing = 0;     // from then until it is listed and its items are in the store
    double sort = 0, thumbnails = 0;
    int firstScreen = 0;
    qsizetype thumbnailBytes = 0;

    double total() const { return switching + listing + sort + thumbnails; }
};

bool firstScreenShowsThumbnails(ImageBrowserGrid* grid, qsizetype count)
{
    if (grid->numberOfItemsInSection(0) != count)
        return false;
    const QList<QWidget*> cells = grid->visibleItems();
    if (cells.isEmpty())
        return false;
    for (QWidget* cell : cells) {
        const auto* item = qobject_cast<QAVO_WorkflowItem*>(cell);
        if (!item || item->thumbnail().isNull())
            return false;
    }
    return true;
}

// Sets the shown folder on the browser and waits until every cell of the first screen shows its
// thumbnail, timing the listing (with the items), the sort (date captured) and the thumbnails.
std::unique_ptr<ShownFolder> showFolder(const QString& folder)
{
    auto shown = std::make_unique<ShownFolder>();
    shown->window.resize(kBrowserSize);
    shown->browser = new ImageBrowserViewControllerQV(&shown->window);
    ImageBrowserViewControllerQV* browser = shown->browser;
    browser->setGeometry(QRect(QPoint(0, 0), kBrowserSize));
    shown->window.show();
    browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    browser->setPreviewImagesMode(true);
    browser->setSelectedTagViewableImageType(0);
    browser->setSortOrderImages(ImageBrowserItemStore::SortByDateCaptured);
    // Let the empty browser's own reload pass, so that the folder's reload waits its full 0.1 s.
    const Clock::time_point settle = Clock::now();
    runUntil([&] { return secondsSince(settle) > 0.3; });

    // The real path: the browser switches to the folder, watches it, lists it on the intake queue
    // and makes the items; then the grid arranges them and asks for the thumbnails on screen.
    int listed = 0;
    QObject::connect(browser, &ImageBrowserViewControllerQV::todaysFolderListed, &shown->window, [&listed] { ++listed; });
    const qsizetype expected = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size();
    Clock::time_point start = Clock::now();
    browser->setUrlFolderImages(QUrl::fromLocalFile(folder));
    runUntil([&] { return listed > 0 || browser->isReenumeratingFolderWorkflow(); });
    shown->switching = secondsSince(start);
    start = Clock::now();
    runUntil([&] { return listed > 0; });
    shown->listing = secondsSince(start);

    start = Clock::now();
    browser->itemStore()->arranged();
    shown->sort = secondsSince(start);

    start = Clock::now();
    ImageBrowserGrid* grid = browser->collectionView();
    runUntil([&] { return firstScreenShowsThumbnails(grid, expected); });
    shown->thumbnails = secondsSince(start);
    const QList<QWidget*> cells = grid->visibleItems();
    shown->firstScreen = int(cells.size());
    if (const auto* cell = cells.isEmpty() ? nullptr : qobject_cast<QAVO_WorkflowItem*>(cells.first()))
        shown->thumbnailBytes = cell->thumbnail().sizeInBytes();
    return shown;
}

void closeFolder(std::unique_ptr<ShownFolder> shown)
{
    shown.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

int g_firstScreen = 0;
double g_firstScreenFloor = 0, g_floorReading = 0, g_floorDecoding = 0;

// What the first screen cannot do without: readdir, stat and the first 64 KB of each file, then a
// libjpeg-turbo decode at 1/8 (the largest DCT reduction that still covers the thumbnail) of the
// photos the first screen shows.
void BM_FirstScreenFloor(benchmark::State& state)
{
    const PhotoSet& photos = folderPhotos();
    if (g_firstScreen == 0)
        closeFolder([&] {
            auto shown = showFolder(photos.dir.path());
            g_firstScreen = shown->firstScreen;
            return shown;
        }());
    const QByteArray folder = QFile::encodeName(photos.dir.path());
    std::vector<char> head(kHeadBytes);
    double best = 1e9;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.constData())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string path = folder.toStdString() + '/' + entry->d_name;
                struct stat info;
                if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                    continue;
                if (const int fd = ::open(path.c_str(), O_RDONLY); fd >= 0) {
                    benchmark::DoNotOptimize(::read(fd, head.data(), head.size()));
                    ::close(fd);
                }
                names.push_back(path);
            }
            ::closedir(dir);
        }
        const double reading = secondsSince(start);
        std::sort(names.begin(), names.end());
        const Clock::time_point decodeStart = Clock::now();
        for (int i = 0; i < g_firstScreen && i < int(names.size()); ++i)
            benchphoto::bareDecodeSeconds(benchphoto::fileBytes(QString::fromStdString(names[size_t(i)])), 8);
        const double decoding = secondsSince(decodeStart);
        state.SetIterationTime(reading + decoding);
        if (reading + decoding < best) {
            best = reading + decoding;
            g_floorReading = reading;
            g_floorDecoding = decoding;
        }
    }
    g_firstScreenFloor = best;
    state.counters["first_screen"] = g_firstScreen;
}

// The design's waits on the way to the first screen: a burst of folder switches is applied once,
// 0.1 s after the last; the grid reloads 0.1 s after the items came.
constexpr double kFolderSwitchWait = 0.1;
constexpr double kFirstScreenWaits = kFolderSwitchWait + ImageBrowserGridController::kReloadWait;
double g_firstScreenSeconds = 0;

// First figure: from setting the shown folder until the first screen's cells show thumbnails.
void BM_FirstScreenAfterSettingTheFolder(benchmark::State& state)
{
    const PhotoSet& photos = folderPhotos();
    double best = 1e9;
    double switching = 0, listing = 0, sort = 0, thumbnails = 0;
    for (auto _ : state) {
        std::unique_ptr<ShownFolder> shown = showFolder(photos.dir.path());
        state.SetIterationTime(shown->total());
        if (shown->total() < best) {
            best = shown->total();
            switching = shown->switching, listing = shown->listing, sort = shown->sort, thumbnails = shown->thumbnails;
        }
        state.PauseTiming();
        closeFolder(std::move(shown));
        state.ResumeTiming();
    }
    state.counters["switch_ms"] = switching * 1000;
    state.counters["listing_ms"] = listing * 1000;
    state.counters["sort_ms"] = sort * 1000;
    state.counters["thumbnails_ms"] = thumbnails * 1000;
    state.SetItemsProcessed(state.iterations() * kFolderPhotos);
    if (g_firstScreenFloor > 0) {
        state.counters["x_floor"] = best / g_firstScreenFloor;
        g_firstScreenSeconds = best;
        std::snprintf(g_firstScreenSplit, sizeof g_firstScreenSplit,
                      "first screen %d cells, %.0f ms: switch %.1f, listing with the items %.1f, sort %.1f, thumbnails %.1f ms; "
                      "floor %.1f ms: reading %.1f, decoding %.1f ms",
                      g_firstScreen, best * 1000, switching * 1000, listing * 1000, sort * 1000, thumbnails * 1000,
                      g_firstScreenFloor * 1000, g_floorReading * 1000, g_floorDecoding * 1000);
    }
}

// Resident bytes once the allocator has handed back what is free, so that memory freed by earlier
// figures and reused here does not hide growth.
qint64 residentBytes()
{
    ::malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

// Second figure: resident growth per photo beyond the first screen, over one decoded strip thumbnail.
void BM_MemoryPerPhoto(benchmark::State& state)
{
    const PhotoSet& few = fewPhotos();
    const PhotoSet& all = folderPhotos();
    // Once, untimed: whatever the first browser of the process sets up for good.
    closeFolder(showFolder(few.dir.path()));
    double perPhoto = 0;
    qsizetype thumbnailBytes = 0;
    for (auto _ : state) {
        // Both stay shown, so that nothing the first frees is reused by the second.
        const qint64 before = residentBytes();
        std::unique_ptr<ShownFolder> first = showFolder(few.dir.path());
        const qint64 withFew = residentBytes();
        std::unique_ptr<ShownFolder> second = showFolder(all.dir.path());
        const qint64 withAll = residentBytes();
        perPhoto = double((withAll - withFew) - (withFew - before)) / (kFolderPhotos - kFewPhotos);
        thumbnailBytes = second->thumbnailBytes;
        state.SetIterationTime(1);
        state.PauseTiming();
        closeFolder(std::move(second));
        closeFolder(std::move(first));
        state.ResumeTiming();
    }
    state.counters["bytes_per_photo"] = perPhoto;
    state.counters["thumbnail_bytes"] = double(thumbnailBytes);
    if (thumbnailBytes > 0)
        ratios()["memory per extra photo / one decoded strip thumbnail"] = {perPhoto / double(thumbnailBytes), 0.1};
}


} // namespace

BENCHMARK(BM_SortPrecomputedKeysFloor)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_RefilterAfterNameFilterChange)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_FirstScreenFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FirstScreenAfterSettingTheFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MemoryPerPhoto)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    // Nothing the benchmark writes (settings, caches) may reach the user's own folders.
    QTemporaryDir home;
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qputenv(variable, home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nImage browser, ratios over floors measured in this run:\n");
    for (const auto& [name, entry] : ratios())
        benchtargets::printRatio(name.c_str(), entry.first, "", entry.second);
    if (g_firstScreenSeconds > 0)
        benchtargets::printWithAndWithoutWait("first screen of 2,000 photos over reading and decoding them", g_firstScreenSeconds,
                                              kFirstScreenWaits, g_firstScreenFloor, 0, 2.0, 2.0);
    if (g_firstScreenSplit[0])
        std::printf("  %s\n", g_firstScreenSplit);
    return 0;
}
