#include "QAVO_NewImagePackageMarks.h"

#include "DispatchQueue.h"
#include "Logger.h"
#include "NSURL_QAVOXMP.h"

#include <QSet>

const QString QAVO_NewImagePackageMarks::kRecordKey = QStringLiteral("sendOnAddNewImage");
const QString QAVO_NewImagePackageMarks::kPending = QStringLiteral("pending");
const QString QAVO_NewImagePackageMarks::kSent = QStringLiteral("sent");

namespace {

struct NewImagePackageState
{
    QSet<QString> due;       // taken in by this process, not claimed yet
    QSet<QString> claimed;   // claimed by this process: their mark may still be on its way
};

NewImagePackageState& newImagePackageState()
{
    static NewImagePackageState state;
    return state;
}

// The marks are written one after the other, in the order they were asked for.
DispatchQueue newImagePackageMarkQueue()
{
    static const DispatchQueue queue = DispatchQueue::serial(QByteArrayLiteral("com.vantorel.qavo.queue.newImagePackageMarks"));
    return queue;
}

// On the mark queue.
void writeNewImagePackageMark(const QUrl& photo, const QString& mark)
{
    Error error;
    const bool written = NSURL_QAVOXMP::updateQavoXMP(
        photo,
        [&](QVariantMap& record) {
            // A photo the package went for stays sent.
            if (record.value(QAVO_NewImagePackageMarks::kRecordKey).toString() != QAVO_NewImagePackageMarks::kSent)
                record.insert(QAVO_NewImagePackageMarks::kRecordKey, mark);
        },
        true, &error);
    if (!written)
        Logger::error(QStringLiteral("-[QAVO_NewImagePackageMarks mark:] cannot mark %1 %2: %3")
                          .arg(Logger::escaped(photo.toLocalFile()), mark, Logger::escaped(error.localizedDescription())));
}

} // namespace

void QAVO_NewImagePackageMarks::noteTakenIn(const QUrl& photo)
{
    if (!photo.isLocalFile())
        return;
    newImagePackageState().due.insert(photo.toLocalFile());
    newImagePackageMarkQueue().async([photo] { writeNewImagePackageMark(photo, kPending); });
}

bool QAVO_NewImagePackageMarks::claim(const QUrl& photo, std::function<void()> send)
{
    if (!photo.isLocalFile())
        return false;
    NewImagePackageState& state = newImagePackageState();
    const QString path = photo.toLocalFile();
    if (state.claimed.contains(path))
        return false;
    // Taken in by this process (its mark may still be on its way), or before a restart and not sent.
    const bool due = state.due.remove(path)
                     || NSURL_QAVOXMP::qavoXMP(photo).value_or(QVariantMap()).value(kRecordKey).toString() == kPending;
    if (!due)
        return false;
    state.claimed.insert(path);
    newImagePackageMarkQueue().async([photo, send = std::move(send)] {
        // A mark that cannot be written is logged; the package still goes.
        writeNewImagePackageMark(photo, kSent);
        if (send)
            DispatchQueue::main().async(send);
    });
    return true;
}

void QAVO_NewImagePackageMarks::waitForWrites()
{
    newImagePackageMarkQueue().sync([] {});
}
