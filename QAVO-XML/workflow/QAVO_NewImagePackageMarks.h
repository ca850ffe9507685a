#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Which photos the package for newly added photos is due for. A photo is due when it was newly taken
// in while that package is configured, and only until the package went for it: the mark lives in the
// photo's settings record ("pending", then "sent"), so a photo shown again, or after the station
// restarted, never sends it a second time, and a photo that was already there (or was only looked at)
// never sends it at all. Main thread only; the record is written on a queue of its own.
class QAVO_NewImagePackageMarks
{
public:
    static const QString kRecordKey;   // "sendOnAddNewImage"
    static const QString kPending;     // "pending"
    static const QString kSent;        // "sent"

    // A photo newly taken in: the package is due for it.
    static void noteTakenIn(const QUrl& photo);
    // When the package is due for the photo (once): marks it sent, then runs `send` on the main
    // queue, and answers true. The mark comes first: a station that stops between the two has not
    // sent the package twice.
    static bool claim(const QUrl& photo, std::function<void()> send);
    // Returns once every mark asked for so far is in its photo's record.
    static void waitForWrites();
};
