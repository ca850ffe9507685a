// The processor's road for one job: 20 camera JPEGs of 24 megapixels through one 4x6 print-to-file
// output (JPEG at quality 0.85), processed as a job bundle is (processJob: preflight, record, the
// package's runs on the output queues, delivery into the set's folder). Its floor, measured in the
// same run on the same worker threads: decoding each photo and encoding it at the output's pixel
// size. Target: the job within 2x the floor with all cores; photos per second, peak memory and the
// ratio are printed at the end; the peak memory at most 1 GB and 1.5x the floor's.

#include "jpeg_photo.h"

#include "QAVO.h"
#include "QAVO_JobDocument.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_PrintToFileSet.h"

#include "DispatchGroup.h"
#include "DispatchQueue.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kPhotos = 20;
constexpr int kOutputWidth = 1800;   // 6 x 4 inches at 300 dots per inch
constexpr int kOutputHeight = 1200;

double g_jobSeconds = 0;
double g_floorSeconds = 0;
quint64 g_peakAfterFloor = 0;
quint64 g_peakAfterJob = 0;
bool g_printShowsPhoto = false;

// The process's peak resident memory so far ("VmHWM").
quint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.read(64 * 1024).split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).simplified().split(' ').value(0).toULongLong() * 1024;
    return 0;
}

struct Station
{
    QTemporaryDir work;
    QString bundle;
    QString output;
    QStringList photos;

    Station()
    {
        bundle = work.filePath(QStringLiteral("bench.qavojob"));
        QDir().mkpath(bundle + QStringLiteral("/Images"));
        QDir().mkpath(bundle + QStringLiteral("/Templates"));
        const QString first = QDir(bundle).filePath(QStringLiteral("Images/K4711_0001.jpg"));
        benchphoto::writePhoto(first);
        photos.append(first);
        QByteArray list = "<filepath>K4711_0001.jpg</filepath>";
        for (int i = 2; i <= kPhotos; ++i) {
            const QString name = QStringLiteral("K4711_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            QFile::copy(first, QDir(bundle).filePath(QStringLiteral("Images/") + name));
            photos.append(QDir(bundle).filePath(QStringLiteral("Images/") + name));
            list += "<filepath>" + name.toUtf8() + "</filepath>";
        }
        writeFile(QDir(bundle).filePath(QStringLiteral("Templates/Frame 4x6.xml")),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data type=\"QAVO_Template\" version=\"1.0\">"
                  "<layout size=\"{1800, 1200}\"><layer type=\"image\" key=\"image1\" frame=\"{{0, 0}, {1800, 1200}}\"/>"
                  "</layout></data>\n");
        writeFile(QDir(bundle).filePath(QStringLiteral("job.xml")),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data type=\"qavo_job\" version=\"1.1\"><code>K4711</code>"
                  "<templateInput>Templates/Frame 4x6.xml</templateInput>"
                  "<package type=\"inline\" id=\"Print 4x6\" plucode=\"4x6\"><output size=\"{1800, 1200}\" name=\"4x6\">"
                  "<whattoprint>allimages</whattoprint>"
                  "<template id=\"layout1\"><filepath>Templates/Frame 4x6.xml</filepath></template><layout1 type=\"node\"/>"
                  "<destination type=\"filepath\"><itempath>Path 1</itempath></destination></output></package>"
                  "<allimages>" + list + "</allimages></data>\n");

        output = QDir(QAVO::qavoDirectory().toLocalFile()).filePath(QStringLiteral("Bench/4x6"));
        QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName(QStringLiteral("Path 1"));
        set.setURL(QUrl::fromLocalFile(output));
        set.setNameFormat(QStringLiteral("Image + Template"));
        set.setFileFormat(QStringLiteral("public.jpeg"));
        set.setLossyCompressionQuality(0.85);
        set.setOverwriteExisting(true);
        QDir().mkpath(QAVO::qavoDirectoryDatabase().toLocalFile());
    }

    // A fresh bundle for each run of the job: the processor keeps what it delivered with the job
    // and never delivers it twice, so a run on the same bundle would skip every photo. The photos
    // are hard links, the small files copies.
    QString freshBundle(int run) const
    {
        const QString fresh = work.filePath(QStringLiteral("bench-%1.qavojob").arg(run));
        for (const QString& folder : {QStringLiteral("Images"), QStringLiteral("Templates")}) {
            QDir().mkpath(QDir(fresh).filePath(folder));
            const QDir from(QDir(bundle).filePath(folder));
            for (const QString& name : from.entryList(QDir::Files)) {
                const QString target = QDir(fresh).filePath(folder + u'/' + name);
                if (::link(QFile::encodeName(from.filePath(name)).constData(), QFile::encodeName(target).constData()) != 0)
                    QFile::copy(from.filePath(name), target);
            }
        }
        QFile::copy(QDir(bundle).filePath(QStringLiteral("job.xml")), QDir(fresh).filePath(QStringLiteral("job.xml")));
        return fresh;
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }
};

Station& station()
{
    static Station* made = new Station;
    return *made;
}

void BM_JobThroughput(benchmark::State& state)
{
    Station& s = station();
    double best = 1e9;
    int run = 0;
    for (auto _ : state) {
        QDir(s.output).removeRecursively();
        QDir().mkpath(s.output);
        const auto job = QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(s.freshBundle(run++)));
        const auto start = std::chrono::steady_clock::now();
        Error failure;
        job->processJob([&](const QVariant&, const Error& error) { failure = error; });
        best = std::min(best, benchphoto::seconds(std::chrono::steady_clock::now() - start));
        const qsizetype delivered = QDir(s.output).entryList(QDir::Files).size();
        if (!failure.isNull() || delivered != kPhotos) {
            state.SkipWithError(QStringLiteral("%1 files, %2").arg(delivered).arg(failure.toLogString()).toUtf8().constData());
            return;
        }
    }
    // The photo must be in the print, not an empty frame: the middle row shows the photo's detail.
    const QImage print(QDir(s.output).filePath(QStringLiteral("K4711_0001_Frame 4x6.jpg")));
    QSet<QRgb> colours;
    for (int x = 0; !print.isNull() && x < print.width(); ++x)
        colours.insert(print.pixel(x, print.height() / 2));
    g_printShowsPhoto = colours.size() >= 100;
    g_jobSeconds = best;
    g_peakAfterJob = peakResidentBytes();
    state.SetItemsProcessed(state.iterations() * kPhotos);
}

// The least the job must do: every photo decoded and encoded at the output's size, on the output
// queues the job's runs use.
void BM_DecodeEncodeFloor(benchmark::State& state)
{
    Station& s = station();
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        DispatchGroup group;
        for (const QString& path : std::as_const(s.photos)) {
            group.async(QAVO_PackageDocument::outputQueue(), [path] {
                // Decoded straight at the output's size (the decoder's own scaling), as a renderer
                // that knows its size at best does.
                QImageReader reader(path);
                reader.setScaledSize(QSize(kOutputWidth, kOutputHeight));
                const QImage sized = reader.read();
                QBuffer encoded;
                encoded.open(QIODevice::WriteOnly);
                sized.save(&encoded, "JPEG", 85);
                benchmark::DoNotOptimize(encoded.data().size());
            });
        }
        group.wait();
        best = std::min(best, benchphoto::seconds(std::chrono::steady_clock::now() - start));
    }
    g_floorSeconds = best;
    g_peakAfterFloor = peakResidentBytes();
    state.SetItemsProcessed(state.iterations() * kPhotos);
}

} // namespace

BENCHMARK(BM_DecodeEncodeFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_JobThroughput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    // A station of its own: data folder, settings and job records in a temporary root.
    QTemporaryDir root;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, QDir(root.path()).filePath(QString::fromLatin1(name)).toUtf8());
    qputenv("QAVO_SYSTEM_ROOT", QDir(root.path()).filePath(QStringLiteral("system")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    station();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_jobSeconds > 0 && g_floorSeconds > 0) {
        const double ratio = g_jobSeconds / g_floorSeconds;
        std::printf("\n%d photos of 24 megapixels through a 4x6 print-to-file output: %.2f photos/s, "
                    "floor %.2f photos/s; %.2fx the floor (target 2x): %s\n",
                    kPhotos, kPhotos / g_jobSeconds, kPhotos / g_floorSeconds, ratio, !g_printShowsPhoto ? "not comparable" : ratio <= 2 ? "met" : "NOT met");
        // The process's peak so far: the job runs after the floor, so its figure holds both.
        const double peakRatio = g_peakAfterFloor > 0 ? double(g_peakAfterJob) / double(g_peakAfterFloor) : 0;
        const bool memoryMet = g_peakAfterJob <= (quint64(1) << 30) && peakRatio <= 1.5;
        std::printf("Peak resident memory: %.0f MB after the floor, %.0f MB after the job, %.2fx the floor's "
                    "(target at most 1 GB and 1.5x): %s\n",
                    g_peakAfterFloor / 1048576.0, g_peakAfterJob / 1048576.0, peakRatio, memoryMet ? "met" : "NOT met");
        if (!g_printShowsPhoto)
            std::printf("WARNING: the delivered print does not show the photo, so the job's figure leaves out "
                        "decoding the photos and is no fair comparison with the floor\n");
    }
    return 0;
}
