// Barcode detection in a 24-megapixel JPEG with a QR code over 5 % of it, as intake looks at every
// new photo. Printed after the run beside a plain full libjpeg-turbo decode of the same file
// measured in the same run (target: the detection within 1.0x of that decode).
#include "jpeg_photo.h"
#include "targets.h"

#include "MRVKLN_2dCodeGenerator.h"
#include "MRVKLN_Image.h"

#include <QGuiApplication>
#include <QTemporaryDir>

namespace {

// Written by BM_Detection and read by main() after the run; the library may call BM_Detection
// several times while sizing the loop, and the last call's value stands.
double g_ratio = 0;

const QString& photoPath()
{
    // Static, so the folder and the photo in it last until the process exits; the lambda below
    // writes the photo on the first call only.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("ticket.jpg"));
        benchphoto::writePhoto(file, [](QPainter& painter) {
            // The square root turns the 5 % area into a side: about 1,095 pixels for 24 million.
            const int side = int(std::sqrt(0.05 * benchphoto::kWidth * benchphoto::kHeight));
            const QImage code = MRVKLN_2dCodeGenerator::QRCodeWithMessage(QStringLiteral("ORDER-2025-0614-0042"));
            // Leaves a white margin of 40 pixels on each side of the code, which QR readers need
            // to find its edges.
            painter.fillRect(QRect(3600 - 40, 1500 - 40, side + 80, side + 80), Qt::white);
            painter.drawImage(QRect(3600, 1500, side, side), code.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        });
        return file;
    }();
    return path;
}

double fullDecodeFloor()
{
    // Read once, so the decode is timed from memory, while detectionSeconds() hands over a path.
    static const QByteArray bytes = benchphoto::fileBytes(photoPath());
    return benchphoto::bestOf(3, [] { return benchphoto::bareDecodeSeconds(bytes, 1); });
}

double detectionSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    const VNBarcodeObservations found = MRVKLN_Image::detectBarcodesInImage(QVariant(photoPath()));
    if (found.isEmpty())
        std::fprintf(stderr, "no barcode found\n");
    benchmark::DoNotOptimize(found.size());
    return benchphoto::seconds(std::chrono::steady_clock::now() - start);
}

void BM_FullDecodeFloor(benchmark::State& state)
{
    for (auto _ : state)
        fullDecodeFloor();
    state.SetItemsProcessed(state.iterations());
}

void BM_Detection(benchmark::State& state)
{
    detectionSeconds();   // warm-up
    const double floor = fullDecodeFloor();
    double best = 1e9;
    for (auto _ : state)
        best = std::min(best, detectionSeconds());
    // The floor is measured before and after the loop, and the lower one divides: with 100 ms
    // detection and floors of 110 and 100 ms, the ratio is 1.0, not 0.91.
    g_ratio = best / std::min(floor, fullDecodeFloor());
    state.counters["x_full_decode"] = g_ratio;
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_FullDecodeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Detection)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv)
{
    // Must precede the application object, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nQR code over 5 %% of a 24-megapixel JPEG:\n");
    benchtargets::printRatio("detection over a full decode", g_ratio, "", 1.0);
    return 0;
}
