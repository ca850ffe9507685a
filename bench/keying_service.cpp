// 24-megapixel green-screen JPEGs keyed end to end through the staged Spindrel service (decode, key,
// mask, TIFF reply over the socket), as the main application asks for them. Printed: the first request
// of a fresh service, uncached requests of another photo, the cached repeat, and a floor measured in
// this process in the same run, a floor run after each uncached request: decode + key on all workers
// + TIFF encode of the same photo, each stage at its best. Targets: the uncached request within 1.5x of the floor, the service's peak memory
// below 1.2 GB, the cached repeat at least 10x faster than the uncached request.
#include "NSURL_QAVOXMP.h"
#include "Spindrel.h"
#include "SpindrelBitmaps.h"
#include "SpindrelProtocol.h"
#include "ZorvThread.h"
#include "fixcoef.h"
#include "zorv_coef.h"
#include "zorv_driver.h"
#include "zorv_geometry.h"
#include "zorv_select.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kUncachedRepeats = 5;

struct Reply
{
    QByteArray data;
    Error error;
    double seconds = 0;
};

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A photo as a studio takes it: an unevenly lit green backing with sensor noise, a person-sized
// subject. Seeded, so every run keys the same bytes; `variant` moves the subject and the noise.
bool makeGreenScreenJpeg(const QString& path, int variant)
{
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    std::mt19937 noise(20261216 + variant);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        const int light = 20 * y / kHeight;
        for (int x = 0; x < kWidth; ++x) {
            const int n = int(noise() % 9) - 4;
            row[x] = qRgb(25 + light + n, 190 + light / 2 + n, 50 + n);
        }
    }
    const int shift = 400 * variant;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(225, 172, 140));
    painter.drawEllipse(QRectF(2550 + shift, 500, 900, 1100));
    painter.setBrush(QColor(40, 60, 170));
    painter.drawRoundedRect(QRectF(2000 + shift, 1600, 2000, 2400), 300, 300);
    painter.setBrush(QColor(45, 32, 28));
    painter.drawEllipse(QRectF(2500 + shift, 380, 1000, 500));
    painter.end();
    return picture.save(path, "JPEG", 92);
}

const QVariantMap& keyerSettings()
{
    static const QVariantMap settings{{QStringLiteral("colorMatchPoint"), QStringLiteral("{0.05, 0.05}")}};
    return settings;
}

bool socketAnswers()
{
    const QByteArray encoded = QFile::encodeName(SpindrelProtocol::socketPath());
    sockaddr_un address{};
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

bool eventually(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

Reply keyedPhoto(const QString& path)
{
    std::promise<Reply> promise;
    const auto start = Clock::now();
    SpindrelProtocol::importCKImageOverClear(QUrl::fromLocalFile(path), [&](const QByteArray& data, const Error& error) {
        promise.set_value({data, error, since(start)});
    });
    return promise.get_future().get();   // the client's time-out bounds the wait
}

// A new modification time: the service sees another photo under the same name and keys it again.
void touch(const QString& path, int step)
{
    const timespec times[2] = {{1700000000 + step, 0}, {1700000000 + step, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// A "Vm..." line of /proc/<pid>/status, in kB; -1 when unreadable.
long statusKilobytes(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The service's timing lines from its log.
void printServiceTimings(const QString& logPath)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : log.readAll().split('\n'))
        if (line.contains("completed in") || line.contains("transferred in"))
            std::printf("    service: %s\n", line.trimmed().constData());
}

// The floor: the three stages of a request that no service can do without, in this process, on all
// cores, each at its best of a few runs.
struct Floor
{
    double decode = 0, key = 0, tiff = 0;
    double total() const { return decode + key + tiff; }
};

// One run of the floor on the photo's bytes; all zero when it cannot be made.
Floor floorRun(const QByteArray& encoded)
{
    Floor times;
    setZorvantaRenderThreads(std::max(1, QThread::idealThreadCount()));
    gen_axtable();
    auto start = Clock::now();
    QVariantMap properties;
    QByteArray bitmap = SpindrelBitmaps::rgbaBitmapDataWithObject(encoded, &properties);
    times.decode = since(start);
    if (bitmap.isEmpty())
        return {};

    // The record the request makes from the settings: reset, backing chosen at the point.
    auto* pixels = reinterpret_cast<pixeli*>(bitmap.data());
    fixcoef rec{};
    initialize_data(&rec);
    rec.trans = {0x7FFF, 0x7FFF, 0x7FFF, rec.trans.a};
    rec.flag = 0x10010;
    pixeli sample = pixels[size_t(kHeight / 20) * kWidth + kWidth / 20];
    zorvanta_select_bg(&sample, &rec);
    rec.flag = (rec.flag & ~(kZorvFlagExtMask | kZorvFlagNoPlate)) | kZorvFlagNoPlate;
    static std::vector<pixeli> out(size_t(kWidth) * kHeight);   // touched once, outside the timing
    int margins[4] = {0, 0, 0, 0};
    start = Clock::now();
    zorvcoef_begin(&rec);
    doZorvProc(pixels, out.data(), nullptr, nullptr, kWidth, kHeight, &rec, margins);
    zorvcoef_finish(&rec);
    times.key = since(start);

    // A reply-sized image of the keyed photo, made outside the timing.
    static QImage keyed(kWidth, kHeight, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < kHeight; ++y) {
        uchar* o = keyed.scanLine(y);
        const pixeli* p = out.data() + size_t(y) * kWidth;
        for (int x = 0; x < kWidth; ++x, o += 4)
            o[0] = uint8_t(p[x].r >> 8), o[1] = uint8_t(p[x].g >> 8), o[2] = uint8_t(p[x].b >> 8), o[3] = uint8_t(p[x].a >> 8);
    }
    start = Clock::now();
    const QByteArray tiff = tiffDataFromImage(keyed);
    times.tiff = since(start);
    benchmark::DoNotOptimize(tiff.constData());
    SpindrelBitmaps::recycleBitmap(std::move(bitmap));
    setZorvantaRenderThreads(1);
    return times;
}

struct Run
{
    QString photo;
    std::vector<double> repeats;
};

Run& run()
{
    static Run value;
    return value;
}

void BM_CachedRepeat(benchmark::State& state)
{
    for (auto _ : state) {
        const Reply reply = keyedPhoto(run().photo);
        if (reply.error || reply.data.isEmpty()) {
            state.SkipWithError("the cached request failed");
            return;
        }
        run().repeats.push_back(reply.seconds);
        benchmark::DoNotOptimize(reply.data.constData());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // A private home and runtime folder, so that the benchmark starts its own service and its
    // first request meets an empty cache.
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    const auto folder = [&](const char* variable, const QString& name) {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        qputenv(variable, QFile::encodeName(path));
    };
    folder("HOME", QStringLiteral("home"));
    folder("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    folder("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
    folder("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
    folder("XDG_STATE_HOME", QStringLiteral("home/.local/state"));
    folder("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("QAVO_LIBEXEC_DIR", QAVO_STAGE_LIBEXEC);
    qputenv("QAVO_RESOURCES_DIR", QAVO_STAGE_RESOURCES);
    QCoreApplication app(argc, argv);

    const QString first = root.filePath(QStringLiteral("green-24mp-a.jpg"));
    const QString other = root.filePath(QStringLiteral("green-24mp-b.jpg"));
    const auto made = Clock::now();
    for (const auto& [path, variant] : {std::pair{first, 0}, std::pair{other, 1}}) {
        Error error;
        if (!makeGreenScreenJpeg(path, variant)
            || !NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(path),
                                          QVariantMap{{QStringLiteral("CKZorvanta"), keyerSettings()}}, &error)) {
            std::fprintf(stderr, "cannot write the photo %s: %s\n", qPrintable(path), qPrintable(error.toLogString()));
            return 1;
        }
    }
    std::printf("photos: two %d x %d JPEGs, %.1f MB each, made in %.2f s (not timed)\n", kWidth, kHeight,
                double(QFileInfo(first).size()) / 1e6, since(made));
    run().photo = other;

    const QString spindrel = QDir(QStringLiteral(QAVO_STAGE_LIBEXEC)).filePath(SpindrelProtocol::kExecutableName);
    const QString logPath = root.filePath(QStringLiteral("spindrel.log"));
    QProcess service;
    service.setStandardErrorFile(logPath);
    service.setStandardOutputFile(QProcess::nullDevice());
    service.start(spindrel, {QStringLiteral("--idle-exit"), QStringLiteral("300")});
    if (!service.waitForStarted(10000) || !eventually(socketAnswers, 20000)) {
        std::fprintf(stderr, "the service %s does not listen\n", qPrintable(spindrel));
        return 1;
    }
    const qint64 pid = service.processId();
    const long startKb = statusKilobytes(pid, "VmHWM");

    // The first request of a fresh service, then uncached requests of another photo: its first one,
    // then the same photo given a new modification time, which the service keys again. A run of the
    // floor follows each, so that both meet the same load of a shared machine.
    const Reply cold = keyedPhoto(first);
    if (cold.error || cold.data.isEmpty()) {
        std::fprintf(stderr, "the first request failed: %s\n", qPrintable(cold.error.toLogString()));
        return 1;
    }
    QFile otherFile(other);
    if (!otherFile.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray otherBytes = otherFile.readAll();
    floorRun(otherBytes);   // the floor's own buffers, touched once
    std::vector<double> uncached;
    std::vector<Floor> floors;
    QByteArray otherReply;
    for (int i = 0; i < kUncachedRepeats; ++i) {
        if (i > 0)
            touch(other, i);
        const Reply reply = keyedPhoto(other);
        if (reply.error || reply.data.isEmpty() || (i > 0 && reply.data != otherReply)) {
            std::fprintf(stderr, "an uncached request failed or differs\n");
            return 1;
        }
        otherReply = reply.data;
        uncached.push_back(reply.seconds);
        floors.push_back(floorRun(otherBytes));
        if (floors.back().total() <= 0) {
            std::fprintf(stderr, "the floor could not be measured\n");
            return 1;
        }
    }
    const long uncachedKb = statusKilobytes(pid, "VmHWM");

    benchmark::RegisterBenchmark("KeyingService/CachedRepeat", BM_CachedRepeat)
        ->Iterations(5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const long peakKb = statusKilobytes(pid, "VmHWM");
    ::kill(pid_t(pid), SIGTERM);
    if (!service.waitForFinished(10000)) {
        ::kill(pid_t(pid), SIGKILL);
        service.waitForFinished(10000);
    }

    const long clientKb = statusKilobytes(::getpid(), "VmHWM");

    // The floor: each stage at its best; its median: the middle of the runs' sums.
    Floor floor{1e9, 1e9, 1e9};
    std::vector<double> floorSums;
    for (const Floor& f : floors) {
        floor.decode = std::min(floor.decode, f.decode);
        floor.key = std::min(floor.key, f.key);
        floor.tiff = std::min(floor.tiff, f.tiff);
        floorSums.push_back(f.total());
    }
    std::sort(floorSums.begin(), floorSums.end());
    const double medianFloor = floorSums[floorSums.size() / 2];
    std::vector<double> sorted = uncached;
    std::sort(sorted.begin(), sorted.end());
    const double bestUncached = sorted.front();
    const double medianUncached = sorted[sorted.size() / 2];
    double bestRepeat = 1e9;
    for (double s : run().repeats)
        bestRepeat = std::min(bestRepeat, s);
    const double ratio = bestUncached / floor.total();
    const double peakGB = double(peakKb) * 1024 / 1e9;
    std::printf("\n24-megapixel JPEGs keyed through Spindrel, reply %.1f MB of TIFF, %d workers:\n",
                double(otherReply.size()) / 1e6, std::max(1, QThread::idealThreadCount()));
    std::printf("  first request (fresh service) %7.3f s wall\n", cold.seconds);
    std::printf("  uncached, another photo       %7.3f s best, %.3f s median of %d\n", bestUncached, medianUncached,
                int(uncached.size()));
    std::printf("  floor in this process         %7.3f s: decode %.3f + key %.3f + TIFF %.3f (best of %d each; median sum %.3f s)\n",
                floor.total(), floor.decode, floor.key, floor.tiff, int(floors.size()), medianFloor);
    std::printf("  uncached / floor              %7.2fx best to best, %.2fx median to median (target 1.5x): %s\n",
                ratio, medianUncached / medianFloor, ratio <= 1.5 ? "met" : "NOT met");
    std::printf("  cached repeat                 %7.3f s best (uncached / cached %.0fx, target 10x): %s\n", bestRepeat,
                bestUncached / bestRepeat, bestUncached / bestRepeat >= 10 ? "met" : "NOT met");
    std::printf("  service peak memory           %7.3f GB VmHWM (target below 1.2 GB): %s\n", peakGB,
                peakKb > 0 && peakGB < 1.2 ? "met" : "NOT met");
    std::printf("    service VmHWM: %ld kB at start, %ld kB after the uncached requests, %ld kB at the end\n", startKb,
                uncachedKb, peakKb);
    std::printf("    client VmHWM:  %ld kB\n", clientKb);
    printServiceTimings(logPath);
    return 0;
}
