// A 24-megapixel green-screen JPEG keyed end to end through the staged Spindrel service (decode,
// key, TIFF reply), as the main application asks for it. Prints the first request, the cached
// repeat and their ratio (target: the repeat at least 10x faster), and the service's peak memory
// (target: below 1.2 GB for one request), with the service's own timings for the breakdown.
#include "NSURL_QAVOXMP.h"
#include "SpindrelProtocol.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Reply
{
    QByteArray data;
    Error error;
    double seconds = 0;
};

// A photo as a studio takes it: an unevenly lit green backing with sensor noise, a person-sized
// subject in the middle. Seeded, so every run keys the same bytes.
bool makeGreenScreenJpeg(const QString& path)
{
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    std::mt19937 noise(20261216);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        const int light = 20 * y / kHeight;
        for (int x = 0; x < kWidth; ++x) {
            const int n = int(noise() % 9) - 4;
            row[x] = qRgb(25 + light + n, 190 + light / 2 + n, 50 + n);
        }
    }
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(225, 172, 140));
    painter.drawEllipse(QRectF(2550, 500, 900, 1100));
    painter.setBrush(QColor(40, 60, 170));
    painter.drawRoundedRect(QRectF(2000, 1600, 2000, 2400), 300, 300);
    painter.setBrush(QColor(45, 32, 28));
    painter.drawEllipse(QRectF(2500, 380, 1000, 500));
    painter.end();
    return picture.save(path, "JPEG", 92);
}

QString socketPath() { return SpindrelProtocol::socketPath(); }

bool socketAnswers()
{
    const QByteArray encoded = QFile::encodeName(socketPath());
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
        promise.set_value({data, error, std::chrono::duration<double>(Clock::now() - start).count()});
    });
    return promise.get_future().get();   // the client's time-out bounds the wait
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

    run().photo = root.filePath(QStringLiteral("green-24mp.jpg"));
    const auto made = Clock::now();
    if (!makeGreenScreenJpeg(run().photo)) {
        std::fprintf(stderr, "cannot write the photo\n");
        return 1;
    }
    Error error;
    const QVariantMap settings{{QStringLiteral("colorMatchPoint"), QStringLiteral("{0.05, 0.05}")}};
    if (!NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(run().photo), QVariantMap{{QStringLiteral("CKZorvanta"), settings}},
                                   &error)) {
        std::fprintf(stderr, "cannot write the record: %s\n", qPrintable(error.toLogString()));
        return 1;
    }
    std::printf("photo: %d x %d JPEG, %.1f MB, made in %.2f s (not timed)\n", kWidth, kHeight,
                double(QFileInfo(run().photo).size()) / 1e6,
                std::chrono::duration<double>(Clock::now() - made).count());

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

    const Reply first = keyedPhoto(run().photo);
    if (first.error || first.data.isEmpty()) {
        std::fprintf(stderr, "the first request failed: %s\n", qPrintable(first.error.toLogString()));
        return 1;
    }
    const long firstKb = statusKilobytes(pid, "VmHWM");
    const Reply second = keyedPhoto(run().photo);
    if (second.error || second.data != first.data) {
        std::fprintf(stderr, "the repeated request failed or differs\n");
        return 1;
    }

    benchmark::RegisterBenchmark("KeyingService/CachedRepeat", BM_CachedRepeat)
        ->Iterations(5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const long peakKb = statusKilobytes(pid, "VmHWM");
    const long clientKb = statusKilobytes(::getpid(), "VmHWM");
    ::kill(pid_t(pid), SIGTERM);
    if (!service.waitForFinished(10000)) {
        ::kill(pid_t(pid), SIGKILL);
        service.waitForFinished(10000);
    }

    double bestRepeat = second.seconds;
    for (double s : run().repeats)
        bestRepeat = std::min(bestRepeat, s);
    const double ratio = first.seconds / second.seconds;
    const double peakGB = double(peakKb) * 1024 / 1e9;
    std::printf("\n24-megapixel JPEG keyed through Spindrel, reply %.1f MB of TIFF:\n", double(first.data.size()) / 1e6);
    std::printf("  first request        %8.3f s wall\n", first.seconds);
    std::printf("  cached second        %8.3f s wall (best repeat %.3f s)\n", second.seconds, bestRepeat);
    std::printf("  first / cached       %8.1fx (target 10x): %s\n", ratio, ratio >= 10 ? "met" : "NOT met");
    std::printf("  service peak memory  %8.3f GB VmHWM (target below 1.2 GB): %s\n", peakGB,
                peakKb > 0 && peakGB < 1.2 ? "met" : "NOT met");
    std::printf("    service VmHWM: %ld kB at start, %ld kB after the first request, %ld kB at the end\n", startKb,
                firstKb, peakKb);
    std::printf("    client VmHWM:  %ld kB\n", clientKb);
    printServiceTimings(logPath);
    return 0;
}
