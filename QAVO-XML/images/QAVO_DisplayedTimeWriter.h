#pragma once

#include "QAVO_ImageURL.h"

#include <QDateTime>
#include <QUrl>

class DispatchQueue;

// Writes the display time that image items add to their photos' settings records, one photo after
// another on a serial queue of its own, so that neither the main thread nor Quit ever waits on
// rewriting photos (a rewrite copies the whole file). A share is added to what the record holds
// when it is written, so two items of one photo both count.
class QAVO_DisplayedTimeWriter
{
public:
    struct Share
    {
        QUrl url;
        QAVO_ImageURL::FileIdentity identity;   // the photo the item was made for
        QDateTime dateAddedFirst;               // recognises it after a record write replaced the file
        double seconds = 0;
    };

    // Queues the share (any thread).
    static void add(const Share& share);

    // At the end of the process: waits up to `timeoutMs` for the queued shares; the ones still
    // queued then are dropped with a log line, and the one being written is finished. True when
    // every share was written or dropped for a reason of its own.
    static bool finish(int timeoutMs);
    // Waits until the queue is empty (tests).
    static void waitUntilWritten();

    // The queue the writes run on.
    static DispatchQueue queue();
};
