// Converting a 3 MB binary property list, a one-million-item array whose items refer to one integer,
// into QVariant values, beside a floor measured in the same run: a plain copy of the same bytes and
// the same list built directly. Target: the conversion within 3x of the floor. Also printed: the
// hostile lists every reader is tried with (shared references, deep nesting), each refused or
// converted, with its time and the growth of the process's peak memory (target: within a second and
// 100 MB each).
#include "HostilePlists.h"
#include "Plist.h"

#include <QFile>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kItems = 1000000;

const QByteArray& wideList()
{
    static const QByteArray bytes = QavoTest::hostilePlist(QavoTest::HostileShape::WideArray, kItems);
    return bytes;
}

double gConvert = 0, gCopy = 0, gBuild = 0;

void record(double* best, Clock::time_point start)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (*best == 0 || seconds < *best)
        *best = seconds;
}

void BM_Convert(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        const QVariant value = Plist::fromData(wideList());
        record(&gConvert, start);
        if (value.toList().size() != kItems) {
            state.SkipWithError("the list did not convert");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * wideList().size());
}

// The floor, part one: every byte read once and written once.
void BM_FloorCopy(benchmark::State& state)
{
    QByteArray copy(wideList().size(), Qt::Uninitialized);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::memcpy(copy.data(), wideList().constData(), size_t(copy.size()));
        benchmark::ClobberMemory();
        record(&gCopy, start);
    }
    state.SetBytesProcessed(state.iterations() * wideList().size());
}

// The floor, part two: the same list of values, built directly.
void BM_FloorBuild(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        QVariantList list;
        list.reserve(kItems);
        for (int i = 0; i < kItems; ++i)
            list.append(qlonglong(7));
        const QVariant value(std::move(list));
        benchmark::DoNotOptimize(value.constData());
        record(&gBuild, start);
    }
}

long peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // The hostile table first, while the peak memory is still low.
    std::printf("hostile binary lists (each refused or converted):\n");
    for (const QavoTest::HostilePlist& c : QavoTest::hostilePlists()) {
        const QByteArray bytes = QavoTest::hostilePlist(c.shape, c.size);
        const long before = peakKilobytes();
        const auto start = Clock::now();
        Error error;
        const QVariant value = Plist::fromData(bytes, &error);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long after = peakKilobytes();
        std::printf("  %-36s %8.1f KB  %-9s %7.3f s  peak +%.1f MB (targets 1 s, 100 MB): %s\n",
                    qPrintable(c.name), double(bytes.size()) / 1024, value.isValid() ? "converted" : "refused",
                    seconds, double(after - before) / 1024,
                    seconds < 1 && after - before < 100 * 1024 && value.isValid() == c.convertible ? "met" : "NOT met");
    }
    std::printf("\n");

    benchmark::RegisterBenchmark("Plist/Convert3MB", BM_Convert)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("Plist/FloorCopy", BM_FloorCopy)->Unit(benchmark::kMillisecond)->MinTime(0.5);
    benchmark::RegisterBenchmark("Plist/FloorBuild", BM_FloorBuild)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double floor = gCopy + gBuild;
    const double ratio = floor > 0 ? gConvert / floor : 0;
    std::printf("\n%.1f MB binary list of %d items converted:\n", double(wideList().size()) / 1e6, kItems);
    std::printf("  conversion        %8.1f ms best\n", gConvert * 1e3);
    std::printf("  floor             %8.1f ms: copy of the bytes %.1f + the list built directly %.1f\n", floor * 1e3,
                gCopy * 1e3, gBuild * 1e3);
    std::printf("  conversion / floor %7.2fx (target 3x): %s\n", ratio, ratio > 0 && ratio <= 3 ? "met" : "NOT met");
    return 0;
}
