#pragma once

#include "DispatchQueue.h"

#include <QString>

#include <functional>

// Run once per key: a burst of calls with the same key (from anywhere in the process) runs the
// block at the start of the burst, after it, or both. Each call holds the burst open for `seconds`.
// A null queue means the main queue.
class MRVKLN_Coalesce
{
public:
    using Block = std::function<void()>;

    enum When : qint64 { AtStart = 1, AfterBurst = 2, BeforeAndAfter = 3 };

    static void runOnceForKey(const QString& key, const DispatchQueue& queue, double seconds, qint64 when, Block block);
    static void runOnceForKeyCollectingFor(const QString& key, const DispatchQueue& queue, double seconds, Block block);
    static void runOnceForKeyAfterWaiting(const QString& key, const DispatchQueue& queue, double seconds, Block block);
    static void runOnceForKeyBeforeAndAfter(const QString& key, const DispatchQueue& queue, double seconds, Block block);
};
