// The station's image browser: how fast its lists follow the operator. The photos are made once,
// before any timing, by the shared fixture below (copies of a few pictures, each with its own
// capture date and a settings record, as intake photos have); each figure is one benchmark function
// that records its ratio over a floor measured in the same run, and main() prints the ratios.
#include "ImageBrowserItemStore.h"
#include "ImageMetadata.h"
#include "NSURL_QAVOXMP.h"
#include "QAVO_ImageURL.h"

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

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
    QList<QAVO_ImageURLPtr> items;
    for (const QString& path : set.paths)
        items.append(QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path)));
    return items;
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

} // namespace

BENCHMARK(BM_SortPrecomputedKeysFloor)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_RefilterAfterNameFilterChange)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);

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
        std::printf("  %-55s %6.3fx (aim at most %.1fx): %s\n", name.c_str(), entry.first, entry.second,
                    entry.first <= entry.second ? "met" : "NOT met");
    return 0;
}
