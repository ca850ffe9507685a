// Writing the per-image settings record into a 10 MB JPEG (a whole-file rewrite under the file's
// lock, pixels copied as they stand, synced before it takes the file's name) beside the least that
// work can cost: a copy of the same bytes into a fresh file, synced and renamed into place, measured
// in the same run. Target: the record write takes at most 1.5x that floor; a plain copy without the
// sync is printed beside it for reference.

#include "NSURL_QAVOXMP.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// A 10 MB photo: fine deterministic noise over a gradient keeps the JPEG large, as camera files are.
struct Photo
{
    Photo()
    {
        QImage image(4000, 3000, QImage::Format_RGB32);
        quint32 noise = 12345;
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int n = int(noise >> 26);
                line[x] = qRgb((x * 255 / 4000 + n) & 255, (y * 255 / 3000 + 2 * n) & 255, (128 + 3 * n) & 255);
            }
        }
        path = dir.filePath(QStringLiteral("photo.jpg"));
        copyPath = dir.filePath(QStringLiteral("copy.jpg"));
        image.save(path, "JPG", 93);
        size = QFileInfo(path).size();
    }

    QTemporaryDir dir;
    QString path;
    QString copyPath;
    qint64 size = 0;
};

Photo& photo()
{
    static Photo instance;
    return instance;
}

// A record as an image item and the chroma-key editor leave it.
QVariantMap record(int round)
{
    return {{QStringLiteral("displayedTimeCumulative"), 12.5 + round},
            {QStringLiteral("dateAddedFirst"), QDateTime(QDate(2024, 5, 7), QTime(10, 11, 12), Qt::UTC)},
            {QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("mode"), 2}, {QStringLiteral("tolerance"), 0.25}}},
            {QStringLiteral("filters"), QVariantList{QStringLiteral("CISepiaTone,inputIntensity=0.8")}}};
}

// What cp does: read the file, write a new one; `synced` adds what a safe rewrite adds: the copy is
// synced and renamed over the target.
bool plainCopy(const QString& from, const QString& to, bool synced = false)
{
    const QByteArray target = QFile::encodeName(to);
    const QByteArray written = synced ? target + ".tmp" : target;
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(written.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    static char buffer[1 << 17];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buffer, size_t(n)) == n;
    }
    if (ok && synced)
        ok = ::fsync(out) == 0;
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    if (ok && synced)
        ok = ::rename(written.constData(), target.constData()) == 0;
    return ok;
}

void BM_PlainCopy(benchmark::State& state)
{
    Photo& p = photo();
    for (auto _ : state) {
        if (!plainCopy(p.path, p.copyPath))
            state.SkipWithError("copy failed");
    }
    state.SetBytesProcessed(state.iterations() * p.size);
    state.SetItemsProcessed(state.iterations());
}

void BM_SyncedCopy(benchmark::State& state)
{
    Photo& p = photo();
    for (auto _ : state) {
        if (!plainCopy(p.path, p.copyPath, true))
            state.SkipWithError("copy failed");
    }
    state.SetBytesProcessed(state.iterations() * p.size);
    state.SetItemsProcessed(state.iterations());
}

void BM_RecordWrite(benchmark::State& state)
{
    Photo& p = photo();
    const QUrl url = QUrl::fromLocalFile(p.path);
    int round = 0;
    for (auto _ : state) {
        if (!NSURL_QAVOXMP::setQavoXMP(url, record(++round)))
            state.SkipWithError("record write failed");
    }
    state.SetBytesProcessed(state.iterations() * p.size);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SyncedCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RecordWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each run's real time per iteration so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("photo: %.1f MB\n", double(photo().size) / 1e6);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double copy = 0, synced = 0, write = 0;
    for (const auto& [name, time] : reporter.times) {
        if (name.rfind("BM_PlainCopy", 0) == 0)
            copy = time;
        else if (name.rfind("BM_SyncedCopy", 0) == 0)
            synced = time;
        else if (name.rfind("BM_RecordWrite", 0) == 0)
            write = time;
    }
    if (synced > 0 && write > 0)
        std::printf("record write / synced copy: %.2fx (target: at most 1.5x): %s\n", write / synced,
                    write / synced <= 1.5 ? "met" : "NOT met");
    if (copy > 0 && write > 0)
        std::printf("record write / plain copy without sync: %.2fx (for reference)\n", write / copy);
    benchmark::Shutdown();
    return 0;
}
