#include "QAVO_DisplayedTimeWriter.h"

#include "DispatchQueue.h"
#include "Logger.h"
#include "NSURL_QAVOXMP.h"

#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct Pending
{
    std::mutex mutex;
    std::condition_variable drained;
    int count = 0;
    bool dropping = false;   // the process is ending: what is still queued is not written
};

// Reached by queued blocks while the process exits: made once, never destroyed.
Pending& pending()
{
    static Pending* const state = new Pending;
    return *state;
}

// Record writes replace the file (a new inode): after one, the photo is known by the first-added
// date its record carries.
bool isSamePhoto(const QVariantMap& record, const QDateTime& dateAddedFirst)
{
    const QDateTime stored = record.value(QAVO_ImageURL::kDateAddedFirstKey).toDateTime();
    return stored.isValid() && dateAddedFirst.isValid() && qAbs(stored.msecsTo(dateAddedFirst)) <= 1;
}

// Only into the photo the item was made for: an old item left over after a rename never writes
// into another photo that took the old name, and a photo moved away (to the Trash) is let be.
void write(const QAVO_DisplayedTimeWriter::Share& share)
{
    const QString path = share.url.isLocalFile() ? share.url.toLocalFile() : share.url.path();
    if (!QFileInfo::exists(path)) {
        Logger::debug(QStringLiteral("display time of %1 not written: the photo is no longer there").arg(Logger::escaped(path)));
        return;
    }
    const bool sameInode = share.identity.isValid() && QAVO_ImageURL::fileIdentity(path) == share.identity;
    if (!sameInode && !isSamePhoto(NSURL_QAVOXMP::qavoXMP(share.url).value_or(QVariantMap()), share.dateAddedFirst))
        return;
    Error error;
    const bool ok = NSURL_QAVOXMP::updateQavoXMP(
        share.url,
        [&](QVariantMap& record) {
            if (sameInode || isSamePhoto(record, share.dateAddedFirst))
                record.insert(QAVO_ImageURL::kDisplayedTimeCumulativeKey,
                              record.value(QAVO_ImageURL::kDisplayedTimeCumulativeKey).toDouble() + share.seconds);
        },
        true, &error);
    if (!ok)
        QAVO_ImageURL::logRecordWriteFailure(path, error);
}

} // namespace

DispatchQueue QAVO_DisplayedTimeWriter::queue()
{
    static const DispatchQueue writer = DispatchQueue::serial("com.vantorel.qavo.queue.displayedTime");
    return writer;
}

void QAVO_DisplayedTimeWriter::add(const Share& share)
{
    {
        std::lock_guard lock(pending().mutex);
        ++pending().count;
    }
    queue().async([share] {
        bool drop = false;
        {
            std::lock_guard lock(pending().mutex);
            drop = pending().dropping;
        }
        if (drop)
            Logger::debug(QStringLiteral("display time of %1 not written: the station is quitting").arg(Logger::escaped(share.url.toLocalFile())));
        else
            write(share);
        std::lock_guard lock(pending().mutex);
        if (--pending().count == 0)
            pending().drained.notify_all();
    });
}

bool QAVO_DisplayedTimeWriter::finish(int timeoutMs)
{
    Pending& state = pending();
    std::unique_lock lock(state.mutex);
    const bool written = state.drained.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state.count == 0; });
    if (!written) {
        Logger::debug(QStringLiteral("%1 display times are not written: the station does not wait for them").arg(state.count));
        state.dropping = true;
        // The write under way finishes (it leaves no half-written photo); the rest are dropped.
        state.drained.wait(lock, [&] { return state.count == 0; });
    }
    return written;
}

void QAVO_DisplayedTimeWriter::waitUntilWritten()
{
    Pending& state = pending();
    std::unique_lock lock(state.mutex);
    state.drained.wait(lock, [&] { return state.count == 0; });
}
