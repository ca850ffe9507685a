// Watches a folder, lets its application object go, then removes a file of that folder, as a test
// program's exit removes its temporary tree. Prints "delivered" for each batch the watcher's block
// gets and "gone" once the application object is destroyed; the test reads the order.
#include "MRVKLN_FileEvent.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const QString folder = QFile::decodeName(argv[1]);
    const QString file = QFile::decodeName(argv[2]);
    std::atomic<int> batches{0};
    std::shared_ptr<MRVKLN_FileEvent> watcher;
    {
        QCoreApplication app(argc, argv);
        watcher = MRVKLN_FileEvent::initWithObservedPaths({folder}, 0.05);
        if (!watcher)
            return 3;
        watcher->setEventBlock([&batches](const QStringList&, const QList<quint32>&) {
            std::printf("delivered\n");
            std::fflush(stdout);
            ++batches;
        });
        watcher->setRun(true);
        // The first batch is the rescan at the start: the watch is in place once it came.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (batches.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (batches.load() == 0)
            return 4;
    }
    std::printf("gone\n");
    std::fflush(stdout);
    QFile::remove(file);
    // Long past the watcher's latency: a batch after this point would have come by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::_Exit(0);   // the watcher lives on, as the process's catalogue watchers do
}
