/*
 * Reads what a photo file tells about itself and keeps it in an item that also counts how long the
 * photo was on screen. Creation runs in two steps: the file's status, record and properties are
 * gathered into plain facts, which may happen on several threads, and an item is then built from
 * them and bound to the user defaults. Appearing and disappearing dates are folded into a running
 * total, whose unsaved part goes to a separate writer after a short delay or when the item is
 * destroyed. The mutex covers the URL, types, properties and some of the other fields; it is
 * released before a change is announced. The remaining values are derived on demand, mostly from
 * the cached properties.
 */
#include "QAVO_ImageURL.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "GeometryText.h"
#include "ImageOrientation.h"
#include "ImageSource.h"
#include "JpegSegments.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_binding.h"
#include "NSURL_QAVOXMP.h"
#include "QAVO_DisplayedTimeWriter.h"
#include "QAVO_XML_object.h"
#include "Uti.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <sys/stat.h>

// These first two name entries in the record stored with the photo, so changing their text would
// lose what existing photos already hold. The crop mark keys further down are user defaults, tied
// to the item in followDefaults.
const QString QAVO_ImageURL::kDisplayedTimeCumulativeKey = QStringLiteral("displayedTimeCumulative");
const QString QAVO_ImageURL::kDateAddedFirstKey = QStringLiteral("dateAddedFirst");
const QString QAVO_ImageURL::kPrefThumbnailCropMarksShowKey = QStringLiteral("prefThumbnailCropMarksShow");
const QString QAVO_ImageURL::kPrefThumbnailCropMarksColorCodeKey = QStringLiteral("prefThumbnailCropMarksColorCode");
const QString QAVO_ImageURL::kPrefThumbnailCropMarksAspectRatioKey = QStringLiteral("prefThumbnailCropMarksAspectRatio");
const QString QAVO_ImageURL::kPrefQavoPreviewerModeKey = QStringLiteral("prefQavoPreviewerMode");
const QString QAVO_ImageURL::kPrefThumbnailViewerAppliesTemplateKey = QStringLiteral("prefThumbnailViewerAppliesTemplate");
const QString QAVO_ImageURL::kPrefURLThumbnailViewerTemplateKey = QStringLiteral("prefURLThumbnailViewerTemplate");

namespace {

// A display interval shorter than this is not worth a rewrite of the photo.
constexpr double kMinimumDisplayedTime = 0.1;
// Display changes within this many seconds of each other are written as one.
constexpr double kDisplayedTimeHandOverDelay = 2.0;
// Paths whose record could not be written (a locked card): logged once each.
constexpr qsizetype kMaxRememberedUnwritable = 4096;

// A file URL gives its local path, another URL only its path part, without scheme, host or query.
// Equality and hash rest on this text, so two URLs that differ only in those parts count as the
// same photo.
QString imageUrlPathOf(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}


// Signed, to the millisecond: negative when `to` lies before `from`, and 0 when either date is
// invalid.
double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

// EXIF's "yyyy:MM:dd HH:mm:ss" in local time, read by hand: a browser sorts thousands of photos by
// it, and the general date parser costs more than reading the photo's head.
QDateTime exifDateTime(const QString& text)
{
    // The length is tested first, which keeps each at() below in range. "2024:03:09 14:05:30" has
    // its colons at 4, 7, 13 and 16 and its blank at 10.
    if (text.size() != 19 || text.at(4) != u':' || text.at(7) != u':' || text.at(10) != u' ' || text.at(13) != u':'
        || text.at(16) != u':')
        return {};
    const auto number = [&text](qsizetype from, qsizetype length) {
        // Gives -1 for a field with a non-digit, since a real field cannot be negative. "03" goes
        // 0, then 0 * 10 + 3 = 3; with at most four digits the value cannot overflow.
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i) {
            const char16_t c = text.at(i).unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return {};
    // Digits alone do not make a date: "0000:00:00 00:00:00" passes the test above and is turned
    // away here, as are a month of 13 or an hour of 24.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

} // namespace

// Device and inode together name the file itself, so the pair stays the same after a rename within
// one volume. Symbolic links are followed. An empty path or a failed stat gives a default
// identity.
QAVO_ImageURL::FileIdentity QAVO_ImageURL::fileIdentity(const QString& path)
{
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

// Logs a failed record write once per file, so a read-only card does not flood the log.
void QAVO_ImageURL::logRecordWriteFailure(const QString& path, const Error& error)
{
    // Never destroyed: record writes on worker threads may still fail while the process exits.
    static auto* mutex = new QMutex;
    // Guarded by the mutex. Once it holds kMaxRememberedUnwritable paths no more are added, so its
    // memory stays bounded and a file beyond that is logged at each failure.
    static auto* reported = new QSet<QString>;
    {
        QMutexLocker lock(mutex);
        if (reported->contains(path))
            return;
        if (reported->size() < kMaxRememberedUnwritable)
            reported->insert(path);
    }
    Logger::error(QStringLiteral("QAVO_ImageURL cannot write the settings record of %1 (further failures of this file are not logged): %2")
                      .arg(Logger::escaped(path), Logger::escaped(error.localizedDescription())));
}

// ---- Creation -----------------------------------------------------------------------------------

QAVO_ImageURL::FileFacts QAVO_ImageURL::readFileFacts(const QUrl& url)
{
    // Works only on the URL and local values and touches no item, which is what lets initWithURLs
    // run it on several threads at once.
    FileFacts facts;
    // Taken before the file is read; the same moment becomes the first date below when the photo's
    // record has none.
    facts.dateAdded = QDateTime::currentDateTimeUtc();
    const QString path = imageUrlPathOf(url);
    // One status of the file for both its identity and its type.
    struct stat status;
    if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0) {
        facts.identity = {quint64(status.st_dev), quint64(status.st_ino)};
        facts.uttypeActual = Uti::typeOfFile(path, status);
    }
    // A JPEG's record and properties both lie in its head (up to its first scan): it is read once
    // for both. A head that cannot be walked leaves both to the readers of the whole file.
    const QByteArray head = facts.uttypeActual == Uti::kJPEG ? JpegSegments::readHead(path) : QByteArray();
    if (head.isEmpty()) {
        facts.record = NSURL_QAVOXMP::qavoXMP(url);
    } else {
        facts.record = NSURL_QAVOXMP::qavoXMPInData(head, url);
        // If the head does not open as an image the properties stay unset, as they do for other
        // file types, and properties() reads them when first asked.
        if (const ImageSource source = ImageSource::openData(head); source.isValid())
            facts.properties = source.properties(0);
    }

    const QVariant storedFirst = facts.record ? facts.record->value(kDateAddedFirstKey) : QVariant();
    // A photo that already carries its date leaves here, so a folder of dated photos is read
    // without rewriting any of them.
    if (storedFirst.isValid()) {
        facts.dateAddedFirst = storedFirst.toDateTime();
        return facts;
    }
    // This value stands for whatever gets no record below: files that could not be examined, files
    // that are not images, and photos whose write fails.
    facts.dateAddedFirst = facts.dateAdded;
    if (!facts.identity.isValid() || !Uti::conformsTo(facts.uttypeActual, Uti::kImage))
        return facts;
    // Only a missing date is written: a date that another writer stored meanwhile stands.
    QDateTime written = facts.dateAdded;
    Error error;
    const bool ok = NSURL_QAVOXMP::updateQavoXMP(
        url,
        [&](QVariantMap& current) {
            // The record may have changed since it was read above. If another writer has stored
            // 10:00 by now and this item was added at 10:05, 10:00 stays in the file and becomes
            // the item's first date too.
            if (current.contains(kDateAddedFirstKey))
                written = current.value(kDateAddedFirstKey).toDateTime();
            else
                current.insert(kDateAddedFirstKey, facts.dateAdded);
        },
        true, &error);
    // The date counts as stored only after a successful write. After a failure the item keeps its
    // own adding time in memory, and a later reading of the same photo starts with a newer one.
    if (ok)
        facts.dateAddedFirst = written;
    else
        logRecordWriteFailure(path, error);
    return facts;
}

// Leaves the object incomplete: makeItem still has to give it its weak self reference and its
// bindings. uttype() will answer the one general raw type for a raw photo, while uttypeActual()
// keeps the exact format.
QAVO_ImageURL::QAVO_ImageURL(const QUrl& url, FileFacts facts)
    : m_url(url),
      m_uttypeActual(facts.uttypeActual),
      m_properties(std::move(facts.properties)),
      m_dateAdded(facts.dateAdded),
      m_dateAddedFirst(facts.dateAddedFirst),
      m_fileReference(url),
      m_identity(facts.identity)
{
    if (facts.record && facts.record->contains(kDisplayedTimeCumulativeKey))
        m_displayedTime = facts.record->value(kDisplayedTimeCumulativeKey).toDouble();
    // All three totals start at the stored seconds, so those are not handed over again. With 12.0
    // in the record and 3.0 shown since, the total is 15.0 and only 3.0 goes to the writer.
    m_displayedTimeAtStart = m_displayedTime;
    m_displayedTimeHandedOver = m_displayedTime;
    // The number forms the key under which hand-overs are merged. An address would not do, as a
    // new item can get the address of a destroyed one; the atomic counter never gives two items
    // the same number.
    static std::atomic<quint64> serials{0};
    m_serial = ++serials;
    // The file's identity is its device and inode; nothing needs to be set on the file for that.
    m_uttype = Uti::conformsTo(m_uttypeActual, Uti::kRawImage) ? Uti::kRawImage : m_uttypeActual;
}

// m_self can be set only once a shared pointer owns the object. The delayed blocks lock it to
// reach the item, so without it they would find nothing and do nothing. It is weak, so the item
// does not keep itself alive.
QAVO_ImageURLPtr QAVO_ImageURL::makeItem(const QUrl& url, FileFacts facts)
{
    QAVO_ImageURLPtr item(new QAVO_ImageURL(url, std::move(facts)));
    item->m_self = item;
    item->followDefaults();
    return item;
}

// Only an empty URL gives null. A file that does not exist still yields an item, with an invalid
// identity and the present moment as its dates. The file is read on the calling thread.
QAVO_ImageURLPtr QAVO_ImageURL::initWithURL(const QUrl& url)
{
    if (url.isEmpty())
        return nullptr;
    return makeItem(url, readFileFacts(url));
}

// Readers on the global queue take the next file in order; the calling thread makes the items in
// order as their facts come in, and while the next facts are not in yet it reads a file no one
// took. Fewer files are not worth handing to other threads; more threads than kMaxReaders only
// wait for the disk and for each other.
QList<QAVO_ImageURLPtr> QAVO_ImageURL::initWithURLs(const QList<QUrl>& urls)
{
    constexpr qsizetype kReadInPlaceBelow = 32;
    constexpr int kMaxReaders = 8;
    const qsizetype count = urls.size();
    // The calling thread reads too and is therefore taken off: with 10 cores min(10, 8) - 1 leaves
    // 7 readers on the queue, with one core none, and the files are then read in place.
    const int readers = std::min(QThread::idealThreadCount(), kMaxReaders) - 1;
    QList<QAVO_ImageURLPtr> items;
    items.reserve(count);
    if (count < kReadInPlaceBelow || readers < 1) {
        // An empty URL leaves a null entry instead of being skipped, so items and URLs keep the
        // same indexes. The batch path below does likewise.
        for (const QUrl& url : urls)
            items.append(url.isEmpty() ? nullptr : makeItem(url, readFileFacts(url)));
        return items;
    }

    // Shared by the calling thread and the reader blocks. It owns a copy of the URLs and lives
    // behind a shared pointer because a block may start or end after initWithURLs has returned.
    // Slot i of the facts is written only by the thread that drew i from `next`, and is taken over
    // only after ready[i] is set.
    struct Batch
    {
        QList<QUrl> urls;
        std::vector<std::optional<FileFacts>> facts;
        // A plain array, because atomics can be neither copied nor moved and a vector could not be
        // resized with them.
        std::unique_ptr<std::atomic<bool>[]> ready;
        // Each increment hands one index to one thread. It runs on past the count when all files
        // are taken, so whoever draws an index must compare it with the count first.
        std::atomic<qsizetype> next{0};
        std::mutex mutex;
        std::condition_variable arrived;

        void read(qsizetype i)
        {
            try {
                if (!urls.at(i).isEmpty())
                    facts[size_t(i)] = readFileFacts(urls.at(i));
            } catch (const std::exception& e) {
                // Left unread: the calling thread reads it when it makes the item.
                Logger::error(QStringLiteral("QAVO_ImageURL could not read %1 ahead: %2").arg(Logger::escaped(urls.at(i).toString()), QString::fromLocal8Bit(e.what())));
            }
            {
                // The flag is set after a failed read as well, or the calling thread would wait
                // for it forever. It is set under the mutex although it is atomic: otherwise it
                // could change between the waiter's test and its going to sleep, and the
                // notification would be missed.
                std::lock_guard lock(mutex);
                ready[size_t(i)] = true;
            }
            arrived.notify_all();
        }
    };
    auto batch = std::make_shared<Batch>();
    batch->urls = urls;
    batch->facts.resize(size_t(count));
    // make_unique value-initialises the array, so all flags start as false.
    batch->ready = std::make_unique<std::atomic<bool>[]>(size_t(count));
    const DispatchQueue queue = DispatchQueue::global(DispatchQueue::kQOSUserInitiated);
    for (int reader = 0; reader < readers; ++reader) {
        // A block that gets its turn late draws an index past the end and finishes at once; nobody
        // waits for the blocks themselves.
        queue.async([batch] {
            for (qsizetype i = batch->next++; i < batch->urls.size(); i = batch->next++)
                batch->read(i);
        });
    }
    for (qsizetype i = 0; i < count; ++i) {
        while (!batch->ready[size_t(i)]) {
            // Instead of sleeping, the calling thread helps. If item 5 of 100 is not ready and 20
            // is the next free index, it reads 20 and then looks at 5 again. It sleeps only when
            // it draws 100 or more.
            if (const qsizetype unread = batch->next++; unread < count) {
                batch->read(unread);
                continue;
            }
            // All indexes have been drawn by now and the calling thread has finished its own, so i
            // is in the hands of a reader that is already running. The wait therefore does not
            // depend on blocks still queued.
            std::unique_lock lock(batch->mutex);
            batch->arrived.wait(lock, [&] { return batch->ready[size_t(i)].load(); });
        }
        const QUrl& url = urls.at(i);
        std::optional<FileFacts>& facts = batch->facts[size_t(i)];
        // Missing facts mean that the read ahead threw. The file is then read once more here,
        // where an exception reaches the caller.
        if (url.isEmpty())
            items.append(nullptr);
        else
            items.append(makeItem(url, facts ? std::move(*facts) : readFileFacts(url)));
        // A moved-from optional still counts as filled; resetting it frees the slot now, as late
        // blocks can keep the batch alive for a while.
        facts.reset();
    }
    return items;
}

// The placeholder options supply white, an aspect ratio of 1.5 and shown marks when a default has
// no value. The names bound here must be the ones the destructor unbinds.
void QAVO_ImageURL::followDefaults()
{
    MRVKLN_binding::bind(this, "prefShowCropMarks", kPrefThumbnailCropMarksShowKey,
                         {{MRVKLN_binding::kNullPlaceholderOption, true}});
    MRVKLN_binding::bind(this, "colorCodeCropMarks", kPrefThumbnailCropMarksColorCodeKey,
                         {{MRVKLN_binding::kNullPlaceholderOption, QStringLiteral("FFFFFF")}});
    MRVKLN_binding::bind(this, "prefCropMarksValue", kPrefThumbnailCropMarksAspectRatioKey,
                         {{MRVKLN_binding::kNullPlaceholderOption, 1.5}});
}

// Reads the file anew under its new URL, so the file must have been moved already. The first date
// and the shown seconds come from the record in the file; what lives only in memory is carried
// over from the old item.
QAVO_ImageURLPtr QAVO_ImageURL::initWithURLForRenamed(const QUrl& url, const QAVO_ImageURL& renamed)
{
    QAVO_ImageURLPtr item = initWithURL(url);
    if (!item)
        return nullptr;
    {
        // The new item has not been returned to a caller yet, so no caller can be taking these two
        // locks in the opposite order.
        QMutexLocker lock(&item->m_mutex);
        QMutexLocker other(&renamed.m_mutex);
        item->m_dateAdded = renamed.m_dateAdded;
        item->m_dateDisappeared = renamed.m_dateDisappeared;
        item->m_didDisplayForDuration = renamed.m_didDisplayForDuration;
    }
    // Assigned directly, not through the setters, which would announce changes; setDateAppeared
    // would also count time and start the wait for the duration callback.
    item->m_marked = renamed.m_marked;
    item->m_isHero = renamed.m_isHero;
    item->m_isTrash = renamed.m_isTrash;
    item->m_dateAppeared = renamed.m_dateAppeared;
    item->m_displayDuration = renamed.m_displayDuration;
    return item;
}

// The copy is made from the file again and then given this item's state. It gets its own adding
// date, takes its shown seconds from the record, and carries over neither the image nor the
// selection.
QAVO_ImageURLPtr QAVO_ImageURL::copy() const
{
    QAVO_ImageURLPtr item = initWithURL(URL());
    if (!item)
        return nullptr;
    {
        QMutexLocker lock(&item->m_mutex);
        QMutexLocker other(&m_mutex);
        item->m_properties = m_properties;
        item->m_dateDisappeared = m_dateDisappeared;
        item->m_didDisplayForDuration = m_didDisplayForDuration;
        item->m_autoRotate = m_autoRotate;
    }
    item->m_template = m_template;
    item->m_marked = m_marked;
    item->m_isHero = m_isHero;
    item->m_isCompareItem = m_isCompareItem;
    item->m_isTrash = m_isTrash;
    item->m_cropRect = m_cropRect;
    item->m_dateAppeared = m_dateAppeared;
    item->m_displayDuration = m_displayDuration;
    return item;
}

QAVO_ImageURL::~QAVO_ImageURL()
{
    // Handed over directly, because a merged hand-over still waiting finds the weak reference
    // expired and does nothing. Without this call the seconds shown since the last hand-over would
    // be lost.
    handOverDisplayedTime();
    m_didDealloc = true;
    MRVKLN_binding::unbind(this, "prefShowCropMarks");
    MRVKLN_binding::unbind(this, "colorCodeCropMarks");
    MRVKLN_binding::unbind(this, "prefCropMarksValue");
}

void QAVO_ImageURL::displayedTimeDidChange()
{
    // The serial in the key keeps one item's changes from replacing another's pending hand-over.
    // The block holds the item weakly, so waiting does not keep a discarded photo in memory.
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("QAVO_ImageURL.displayedTime.%1").arg(m_serial), DispatchQueue::main(),
                                               kDisplayedTimeHandOverDelay, [self = m_self] {
                                                   if (const QAVO_ImageURLPtr item = self.lock())
                                                       item->handOverDisplayedTime();
                                               });
}

// Only what this item has shown since its last hand-over goes, and only when the photo's total is
// worth a record; the record is rewritten on the writer's queue, never here.
void QAVO_ImageURL::handOverDisplayedTime()
{
    // Asking for the total may close an interval and so schedule one more hand-over; that one then
    // finds a share of 0 and returns.
    const double total = displayedTime();
    const double share = total - m_displayedTimeHandedOver;
    // The mark stays put when the total is too small, so short showings add up: after 0.05 s
    // nothing goes, and after another 0.08 s the total is 0.13 and the whole 0.13 is sent. A share
    // below 0 arises when setDisplayedTime lowers the total.
    if (share <= 0 || total <= kMinimumDisplayedTime)
        return;
    m_displayedTimeHandedOver = total;
    QAVO_DisplayedTimeWriter::add({URL(), m_identity, dateAddedFirst(), share});
}

bool QAVO_ImageURL::isEqual(const QAVO_ImageURL* other) const
{
    // Null is equal to nothing. Each URL is copied out under its own item's lock, one after the
    // other, so the two locks are not held together.
    return other == this || (other && imageUrlPathOf(other->URL()) == imageUrlPathOf(URL()));
}

size_t QAVO_ImageURL::hash() const
{
    // Must use the same text as isEqual, so that equal items have equal hashes. It changes with
    // setURL: an item kept in a hashed container has to be taken out before its URL is replaced.
    return qHash(imageUrlPathOf(URL()));
}

QString QAVO_ImageURL::description() const
{
    return QStringLiteral("<%1:%2>-%3")
        .arg(QLatin1String(metaObject()->className()), QStringLiteral("0x%1").arg(quintptr(this), 0, 16), imageUrlPathOf(URL()));
}

// ---- Fields -------------------------------------------------------------------------------------

QUrl QAVO_ImageURL::URL() const
{
    QMutexLocker lock(&m_mutex);
    return m_url;
}

void QAVO_ImageURL::setURL(const QUrl& url)
{
    {
        // The lock ends before the changes are announced, so an observer that reads URL() at once
        // does not block on it. The title is derived from the URL and is announced with it.
        QMutexLocker lock(&m_mutex);
        m_url = url;
    }
    changed(QStringLiteral("URL"));
    changed(QStringLiteral("title"));
}

QString QAVO_ImageURL::uttype() const
{
    QMutexLocker lock(&m_mutex);
    return m_uttype;
}

QString QAVO_ImageURL::uttypeActual() const
{
    QMutexLocker lock(&m_mutex);
    return m_uttypeActual;
}

QVariantMap QAVO_ImageURL::properties() const
{
    // URL and type are copied together under one lock, so the read below works on a matching pair
    // even if setURL runs meanwhile.
    QUrl url;
    QString type;
    {
        QMutexLocker lock(&m_mutex);
        if (m_properties)
            return *m_properties;
        url = m_url;
        type = m_uttypeActual;
    }
    // Read outside the lock: other threads may ask meanwhile and read the file once more. A JPEG's
    // properties all lie in its head (up to its first scan), so only that much of it is read; a
    // JPEG whose head cannot be walked is opened whole, as any other file.
    const QString path = imageUrlPathOf(url);
    const QByteArray head = type == Uti::kJPEG ? JpegSegments::readHead(path) : QByteArray();
    const ImageSource source = head.isEmpty() ? ImageSource::openFile(path) : ImageSource::openData(head);
    if (!source.isValid())
        return {};   // tried again on the next call
    const QVariantMap properties = source.properties(0);
    // The first result stored wins, be it from another reader or from setProperties during the
    // read. A slower read cannot replace it, and this call returns the stored map, not its own.
    QMutexLocker lock(&m_mutex);
    if (!m_properties)
        m_properties = properties;
    return *m_properties;
}

void QAVO_ImageURL::setProperties(const QVariantMap& properties)
{
    {
        QMutexLocker lock(&m_mutex);
        m_properties = properties;
    }
    changed(QStringLiteral("properties"));
}

std::shared_ptr<QAVO_XML_object> QAVO_ImageURL::documentTemplate() const
{
    return m_template;
}

void QAVO_ImageURL::setTemplate(const std::shared_ptr<QAVO_XML_object>& documentTemplate)
{
    m_template = documentTemplate;
    changed(QStringLiteral("template"));
}

void QAVO_ImageURL::setImage(const QImage& image)
{
    m_image = image;
    changed(QStringLiteral("image"));
}

QDateTime QAVO_ImageURL::dateAdded() const
{
    QMutexLocker lock(&m_mutex);
    return m_dateAdded;
}

QDateTime QAVO_ImageURL::dateAddedFirst() const
{
    QMutexLocker lock(&m_mutex);
    return m_dateAddedFirst;
}

QDateTime QAVO_ImageURL::dateDisappeared() const
{
    QMutexLocker lock(&m_mutex);
    return m_dateDisappeared;
}

void QAVO_ImageURL::setDateDisappeared(const QDateTime& date)
{
    {
        QMutexLocker lock(&m_mutex);
        m_dateDisappeared = date;
    }
    changed(QStringLiteral("dateDisappeared"));
}

void QAVO_ImageURL::setDateAppeared(const QDateTime& date)
{
    // Closes the previous showing before a new one starts. Only an interval with both ends is
    // added: appeared at 10:00:00 and disappeared at 10:00:04 adds 4.0 seconds.
    const QDateTime disappeared = dateDisappeared();
    if (disappeared.isValid()) {
        if (m_dateAppeared.isValid()) {
            m_displayedTime += secondsBetween(m_dateAppeared, disappeared);
            displayedTimeDidChange();
        }
        // Cleared once it is counted; displayedTime() would otherwise add an interval for it
        // again.
        setDateDisappeared(QDateTime());
    }
    m_dateAppeared = date;
    changed(QStringLiteral("dateAppeared"));

    const DisplayCallback callback = didDisplayForDuration();
    if (!callback)
        return;
    // The extra 0.1 makes the block run just after the duration is reached, not just before. With
    // a duration of 5 and 2 seconds shown it waits 3.1 s; with 5.2 already shown the result is
    // -0.1 and no call is scheduled.
    const double remaining = m_displayDuration - displayedTime() + 0.1;
    if (remaining <= 0)
        return;
    // The block is not withdrawn when the photo disappears or the callback is replaced. It passes
    // the seconds really shown by then, from which the callback can tell whether the duration was
    // reached.
    DispatchQueue::main().after(remaining, [self = m_self, callback] {
        if (QAVO_ImageURLPtr item = self.lock())
            callback(item->displayedTime());
    });
}

// Reading can change the item: a finished interval is added to the total and both its dates are
// cleared. An interval still open is counted up to now but not stored, so asking repeatedly does
// not add it twice.
double QAVO_ImageURL::displayedTime()
{
    QDateTime disappeared = dateDisappeared();
    if (disappeared.isValid()) {
        if (m_dateAppeared.isValid()) {
            m_displayedTime += secondsBetween(m_dateAppeared, disappeared);
            displayedTimeDidChange();
        }
        // Cleared before setDateDisappeared announces its change. An observer asking for the
        // displayed time at that point would otherwise see an open interval and count the seconds
        // just added once more.
        m_dateAppeared = QDateTime();
        setDateDisappeared(QDateTime());
        return m_displayedTime;
    }
    if (m_dateAppeared.isValid())
        return m_displayedTime + secondsBetween(m_dateAppeared, QDateTime::currentDateTimeUtc());
    return m_displayedTime;
}

void QAVO_ImageURL::setDisplayedTime(double seconds)
{
    // Replaces the stored total and leaves the hand-over mark alone, so the difference is what
    // gets written: with 12 handed over and 20 set here, the share is 8. An interval still open is
    // added on top.
    m_displayedTime = seconds;
    changed(QStringLiteral("displayedTime"));
    displayedTimeDidChange();
}

void QAVO_ImageURL::setDisplayDuration(double seconds)
{
    m_displayDuration = seconds;
    changed(QStringLiteral("displayDuration"));
}

QAVO_ImageURL::DisplayCallback QAVO_ImageURL::didDisplayForDuration() const
{
    QMutexLocker lock(&m_mutex);
    return m_didDisplayForDuration;
}

void QAVO_ImageURL::setDidDisplayForDuration(const DisplayCallback& callback)
{
    {
        QMutexLocker lock(&m_mutex);
        m_didDisplayForDuration = callback;
    }
    changed(QStringLiteral("didDisplayForDuration"));
}

// These flags are written without the mutex, unlike autoRotate, so they should be used from one
// thread. The change is announced even if the value stays the same.
#define QAVO_IMAGEURL_FLAG_SETTER(setter, member, key) \
    void QAVO_ImageURL::setter(bool value)             \
    {                                                  \
        member = value;                                \
        changed(QStringLiteral(key));                  \
    }
QAVO_IMAGEURL_FLAG_SETTER(setMarked, m_marked, "marked")
QAVO_IMAGEURL_FLAG_SETTER(setIsHero, m_isHero, "isHero")
QAVO_IMAGEURL_FLAG_SETTER(setIsCompareItem, m_isCompareItem, "isCompareItem")
QAVO_IMAGEURL_FLAG_SETTER(setIsTrash, m_isTrash, "isTrash")
QAVO_IMAGEURL_FLAG_SETTER(setSelected, m_selected, "selected")
QAVO_IMAGEURL_FLAG_SETTER(setShowCropMarks, m_showCropMarks, "showCropMarks")
QAVO_IMAGEURL_FLAG_SETTER(setApplyTemplate, m_applyTemplate, "applyTemplate")
#undef QAVO_IMAGEURL_FLAG_SETTER

bool QAVO_ImageURL::autoRotate() const
{
    QMutexLocker lock(&m_mutex);
    return m_autoRotate;
}

void QAVO_ImageURL::setAutoRotate(bool value)
{
    {
        QMutexLocker lock(&m_mutex);
        m_autoRotate = value;
    }
    changed(QStringLiteral("autoRotate"));
}

QVariant QAVO_ImageURL::cameraCardImportGroup() const
{
    QMutexLocker lock(&m_mutex);
    return m_cameraCardImportGroup;
}

void QAVO_ImageURL::setCameraCardImportGroup(const QVariant& group)
{
    {
        QMutexLocker lock(&m_mutex);
        m_cameraCardImportGroup = group;
    }
    changed(QStringLiteral("cameraCardImportGroup"));
}

QRectF QAVO_ImageURL::cropRect()
{
    // An empty rectangle stands for the whole photo and is filled in on first use: a 6000 x 4000
    // photo with orientation 6 gives 4000 x 6000 at the origin. While the size cannot be read the
    // rectangle stays empty, and the next call tries again.
    if (m_cropRect.width() <= 0 || m_cropRect.height() <= 0)
        m_cropRect = QRectF(QPointF(0, 0), sizeOriented());
    return m_cropRect;
}

void QAVO_ImageURL::setCropRect(const QRectF& rect)
{
    m_cropRect = rect;
    changed(QStringLiteral("cropRect"));
}

QVariant QAVO_ImageURL::prefShowCropMarks() const
{
    // The stored preference is only one of three conditions, so this can answer false right after
    // true was set. The previewer mode is looked up at each call.
    return m_showCropMarks && m_prefShowCropMarks.toBool()
           && Defaults::standard().boolForKey(kPrefQavoPreviewerModeKey);
}

void QAVO_ImageURL::setPrefShowCropMarks(const QVariant& value)
{
    m_prefShowCropMarks = value;
    changed(QStringLiteral("prefShowCropMarks"));
    renderThumbnailAgain(false);
}

void QAVO_ImageURL::setColorCodeCropMarks(const QString& code)
{
    m_colorCodeCropMarks = code;
    changed(QStringLiteral("colorCodeCropMarks"));
    renderThumbnailAgain(false);
}

void QAVO_ImageURL::setPrefCropMarksValue(const QVariant& value)
{
    m_prefCropMarksValue = value;
    changed(QStringLiteral("prefCropMarksValue"));
    renderThumbnailAgain(false);
}

// ---- Derived values -----------------------------------------------------------------------------

QString QAVO_ImageURL::title() const
{
    return QFileInfo(imageUrlPathOf(URL())).completeBaseName();
}

QString QAVO_ImageURL::imageNumber() const
{
    const QString name = title();
    // "IMG_0042" gives "0042". "IMG_0042-edit" does not end in digits and falls to the text after
    // the last underscore, "0042-edit". "DSC0042" and "IMG_", with nothing after an underscore,
    // come back whole.
    static const QRegularExpression trailingNumber(QStringLiteral("_([0-9]+)$"));
    const QRegularExpressionMatch match = trailingNumber.match(name);
    if (match.hasMatch())
        return match.captured(1);
    const qsizetype underscore = name.lastIndexOf(QLatin1Char('_'));
    if (underscore >= 0 && underscore < name.size() - 1)
        return name.mid(underscore + 1);
    return name;
}

QDateTime QAVO_ImageURL::dateCaptured() const
{
    const QString digitized =
        properties().value(ImageSource::kExifDictionaryKey).toMap().value(QStringLiteral("DateTimeDigitized")).toString();
    QDateTime date = exifDateTime(digitized);
    if (date.isValid())
        return date;
    // Photos without a readable EXIF date use the file's creation date, and failing that the
    // present moment. The answer is thus a valid date, but in the last case it differs from call
    // to call.
    date = dateCreated();
    return date.isValid() ? date : QDateTime::currentDateTimeUtc();
}

QDateTime QAVO_ImageURL::dateCreated() const
{
    return MRVKLN_Extras_NSURL::dateCreated(URL());
}

QDateTime QAVO_ImageURL::dateModified() const
{
    return MRVKLN_Extras_NSURL::dateModified(URL());
}

QString QAVO_ImageURL::cameraSerialNumber() const
{
    return properties().value(ImageSource::kExifAuxDictionaryKey).toMap().value(QStringLiteral("SerialNumber")).toString();
}

QString QAVO_ImageURL::cameraLensModel() const
{
    return properties().value(ImageSource::kExifDictionaryKey).toMap().value(QStringLiteral("LensModel")).toString();
}

QString QAVO_ImageURL::cameraModel() const
{
    return properties().value(ImageSource::kTIFFDictionaryKey).toMap().value(QStringLiteral("Model")).toString();
}

QSizeF QAVO_ImageURL::sizeNative() const
{
    // Fetched once, so that both sides come from the same map. Without readable properties the
    // size is 0 x 0.
    const QVariantMap values = properties();
    return QSizeF(values.value(ImageSource::kPixelWidthKey).toLongLong(),
                  values.value(ImageSource::kPixelHeightKey).toLongLong());
}

QVariant QAVO_ImageURL::orientation() const
{
    return properties().value(ImageSource::kOrientationKey);
}

// Every orientation that exchanges the sides (5 to 8, mirrors included) swaps, as everywhere else
// in the programs; only 6 and 8 would leave mirrored photos measured sideways.
QSizeF QAVO_ImageURL::sizeOriented() const
{
    const QSizeF size = sizeNative();
    return ImageOrientation::swapsSides(orientation().toInt()) ? size.transposed() : size;
}

double QAVO_ImageURL::aspectRatio() const
{
    const QSizeF size = sizeOriented();
    // 6000 x 4000 gives 1.5. A photo of unknown size has height 0 and counts as square, which
    // avoids a division by zero.
    return size.height() > 0 ? size.width() / size.height() : 1.0;
}

QString QAVO_ImageURL::orientationString() const
{
    // A missing orientation converts to 0 and so ends at "None".
    switch (orientation().toInt()) {
    case 3: return QStringLiteral("180°");
    case 6: return QStringLiteral("Rotated 90° CCW");
    case 8: return QStringLiteral("Rotated 90° CW");
    default: return QStringLiteral("None");
    }
}

QString QAVO_ImageURL::sizeNativeString() const
{
    const QSizeF size = sizeNative();
    return QStringLiteral("%1 x %2").arg(size.width(), 0, 'f', 0).arg(size.height(), 0, 'f', 0);
}

QString QAVO_ImageURL::cropRectString()
{
    return GeometryText::stringFromRect(cropRect());
}

// ---- Folders ------------------------------------------------------------------------------------

bool QAVO_ImageURL::makeDirectory(const QUrl& url, const ErrorBlock& errorBlock)
{
    if (url.isEmpty()) {
        // With no path to act on, this failure is reported through the block alone; unlike the one
        // below it is not logged when there is no block.
        const Error error(Error::kCocoaDomain, 4, QStringLiteral("passed null URL when non-null is required"));
        if (errorBlock)
            errorBlock(error);
        return false;
    }
    const QString path = imageUrlPathOf(url);
    // mkpath also creates missing parents and succeeds when the folder already exists; the second
    // test makes sure that a folder really is there.
    if (QDir().mkpath(path) && QFileInfo(path).isDir())
        return true;
    // errno can be 0 when no system call failed; EIO then takes its place, so that the error does
    // not carry a code meaning success.
    const Error error = Error::fromErrno(errno ? errno : EIO, path);
    if (errorBlock)
        errorBlock(error);
    else
        Logger::error(Logger::escaped(error.localizedDescription()));
    return false;
}
