/*
 * Builds, writes and reads the property list that stores a customer's notes and photo flags, and
 * applies a stored one to the browser. On the way out, write turns entries into a dictionary,
 * serializes it and saves it beside the first photo. On the way in, Reader::run works off the main
 * thread: it reads with retries, compares the customer id and hands the dictionary to apply, which
 * changes the browser on the main queue and then updates the trashed photos' settings files back
 * on the calling thread. Cancel and the readers share an atomic flag that is checked between these
 * steps, so a cancelled reader ends without an error.
 */
#include "CustomerRecord.h"

#include "CustomerInfo.h"
#include "ImageBrowserViewControllerQV.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "NSURL_QAVOXMP.h"
#include "Plist.h"
#include "SharedFolderFile.h"
#include "QAVO_ImageURL.h"
#include "Uti.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

const QString CustomerRecord::kCustomerIdKey = QStringLiteral("customerid");
const QString CustomerRecord::kNotesKey = QStringLiteral("notes");
const QString CustomerRecord::kImageListKey = QStringLiteral("imagelist");
const QString CustomerRecord::kAddOnKey = QStringLiteral("fAddOn");
const QString CustomerRecord::kFavoriteKey = QStringLiteral("fFavorite");
const QString CustomerRecord::kTrashMeKey = QStringLiteral("fTrashMe");
const QString CustomerRecord::kPathKey = QStringLiteral("mPath");
const QString CustomerRecord::kIsTrashKey = QStringLiteral("isTrash");
const QString CustomerRecord::kErrorDomain = QStringLiteral("QAVO_errors");

namespace {

// Gives the log only the id, the number of photos and whether notes exist, so neither the text of
// the notes nor a long photo list ends up there.
QString describeForLog(const QVariantMap& dictionary)
{
    const QVariantList list = dictionary.value(CustomerRecord::kImageListKey).toList();
    return QStringLiteral("{customerid = %1; imagelist = %2 entries; notes = %3}")
        .arg(dictionary.value(CustomerRecord::kCustomerIdKey).toString())
        .arg(list.size())
        .arg(dictionary.contains(CustomerRecord::kNotesKey) ? QStringLiteral("yes") : QStringLiteral("no"));
}

} // namespace

CustomerRecord::Entry CustomerRecord::entryForItem(const QAVO_ImageURL& item)
{
    // The order must match the fields of Entry: addOn, favorite, trashMe, path. The marked state
    // is thus stored as the add-on and the hero as the favorite.
    return {item.marked(), item.isHero(), item.isTrash(), item.URL().toLocalFile()};
}

QString CustomerRecord::fileNameForCustomer(const QString& customerName)
{
    return QStringLiteral("%1_preview.plist").arg(customerName);
}

QVariantMap CustomerRecord::dictionaryFor(const QString& customerName, const QString& notes, const QList<Entry>& entries)
{
    QVariantMap record{{kCustomerIdKey, customerName}};
    if (!notes.isEmpty())
        record.insert(kNotesKey, notes);
    QVariantList list;
    list.reserve(entries.size());
    for (const Entry& entry : entries)
        list.append(QVariantMap{
            {kAddOnKey, entry.addOn}, {kFavoriteKey, entry.favorite}, {kTrashMeKey, entry.trashMe}, {kPathKey, entry.path}});
    record.insert(kImageListKey, list);
    return record;
}

bool CustomerRecord::write(const QString& customerName, const QString& notes, const QList<Entry>& entries, Error* error)
{
    // The target folder is taken from the first entry, so an empty list leaves nowhere to write.
    if (entries.isEmpty())
        return fail(error, kErrorDomain, kCorruptedErrorCode, QStringLiteral("There are no photos to record."));
    const QString fileName = fileNameForCustomer(customerName);
    // Tested apart from the file name, because an empty customer still yields the non-empty name
    // "_preview.plist".
    if (customerName.isEmpty())
        return fail(error, kErrorDomain, kCorruptedErrorCode, QStringLiteral("There is no customer to record."));
    // The customer name becomes part of a file name, so it is checked before it is joined to the
    // folder.
    if (Error refused = MRVKLN_Extras_NSURL::checkPathComponent(fileName); !refused.isNull())
        return fail(error, refused);
    const QString path = QFileInfo(entries.first().path).dir().filePath(fileName);
    Error failure;
    // The sitting folder is shared: a fresh file renamed over the record, never through a link.
    const QByteArray bytes = Plist::toData(dictionaryFor(customerName, notes, entries), Plist::Format::Xml, &failure);
    // Empty bytes mean that serializing failed. The write is then skipped, and an existing record
    // is not replaced by an empty file.
    if (bytes.isEmpty() || !SharedFolderFile::writeFile(path, bytes, &failure)) {
        Logger::error(QStringLiteral("failed to write preview file for customer %1: %2").arg(Logger::escaped(customerName), Logger::escaped(failure.localizedDescription())));
        return fail(error, failure);
    }
    return true;
}

std::optional<QVariantMap> CustomerRecord::readDictionary(const QString& path, Error* error)
{
    const QFileInfo info(path);
    // Gives an oversized file its own message before anything is loaded; exactly 8 MiB still
    // passes. A missing file gets past this test and fails in the read below. The limit is passed
    // again there because the file may grow in between.
    if (info.exists() && info.size() > kMaximumFileBytes) {
        fail(error, Plist::kErrorDomain, Plist::kReadCorruptError,
             QStringLiteral("The file “%1” is too large for a customer record.").arg(info.fileName()));
        return std::nullopt;
    }
    Error failure;
    // Not through a link, not a FIFO: only a regular file of a record's size.
    const QByteArray bytes = SharedFolderFile::readFile(path, kMaximumFileBytes, &failure);
    // Parsing is skipped after a failed read, so failure keeps the reason for the read error.
    const QVariant value = failure.isNull() ? Plist::fromData(bytes, &failure) : QVariant();
    if (!value.isValid()) {
        fail(error, failure);
        return std::nullopt;
    }
    // A property list can be well formed and still have an array or a string at its root.
    if (value.typeId() != QMetaType::QVariantMap) {
        fail(error, Plist::kErrorDomain, Plist::kReadCorruptError,
             QStringLiteral("The file “%1” holds no customer record.").arg(info.fileName()));
        return std::nullopt;
    }
    return value.toMap();
}

// ---- Cancel --------------------------------------------------------------------------------------

std::shared_ptr<const std::atomic_bool> CustomerRecord::Cancel::renew()
{
    // The old flag is set and then replaced, not reset to false: a reader still running holds the
    // old one and must go on seeing true. Shared ownership keeps that flag alive after this object
    // has let go of it.
    cancel();
    m_current = std::make_shared<std::atomic_bool>(false);
    return m_current;
}

void CustomerRecord::Cancel::cancel()
{
    if (m_current)
        m_current->store(true);
}

// ---- Reader --------------------------------------------------------------------------------------

bool CustomerRecord::Reader::waitBeforeRetry() const
{
    // In short steps, so that a new customer or a closing browser ends the wait at once.
    QElapsedTimer waited;
    waited.start();
    const qint64 total = qint64(retrySeconds * 1000);
    while (!isCancelled() && waited.elapsed() < total)
        QThread::msleep(ulong(std::min<qint64>(25, total - waited.elapsed())));
    // False tells run() to leave without another read.
    return !isCancelled();
}

Error CustomerRecord::Reader::run() const
{
    // The waits between attempts would freeze the interface here, and apply hands work to the main
    // queue and blocks until it is done.
    Q_ASSERT(!MRVKLN_Dispatch::isMainQueue());
    const QString path = url.toLocalFile();
    // A URL of another type counts as having no record, which is not an error.
    if (!MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kPropertyList))
        return {};

    std::optional<QVariantMap> dictionary;
    Error readError;
    // Six reads with five waits between them: at the default of 1.0 s, a record that stays
    // unreadable is given up after at least five seconds. Each kind of read failure is retried,
    // including a file that is too large.
    for (int attempt = 0; attempt < kReadAttempts && !isCancelled(); ++attempt) {
        if (attempt > 0) {
            Logger::debug(QStringLiteral("trying again to (%1 time) read preview file for customer %2 ...").arg(attempt - 1).arg(Logger::escaped(customerName)));
            if (!waitBeforeRetry())
                return {};
        }
        // errno is not cleared by calls that succeed. Comparing it with the value from before the
        // read keeps an older failure out of the log message; an unchanged value is logged as 0.
        const int errnoBefore = errno;
        dictionary = readDictionary(path, &readError);
        if (dictionary)
            break;
        const int lastErrno = errno != errnoBefore ? errno : 0;
        Logger::debug(QStringLiteral("failed to read preview file for customer %1 (%2) (underlying errror:%3)")
                          .arg(Logger::escaped(customerName), Logger::escaped(readError.localizedDescription()), QString::fromLocal8Bit(std::strerror(lastErrno))));
    }
    // Cancellation outranks the result: a record already read is dropped, and a failed read raises
    // no alert.
    if (isCancelled())
        return {};
    if (!dictionary) {
        MRVKLN_AlertNotification::displayErrorAlert(readError);
        Logger::error(QStringLiteral("failed to read preview file for customer %1 (%2)").arg(Logger::escaped(customerName), Logger::escaped(readError.localizedDescription())));
        return readError;
    }
    Logger::debug(QStringLiteral("found preview.plist file for customer %1").arg(Logger::escaped(customerName)));

    QString problem;
    const QString storedId = dictionary->value(kCustomerIdKey).toString();
    // Case is ignored, so a stored "smith" fits the customer "SMITH". A record without an id reads
    // as an empty string and does not fit a named customer. Nothing is applied unless the ids
    // match.
    if (storedId.toUpper() == customerName.toUpper())
        problem = apply(*dictionary).localizedRecoverySuggestion();
    else
        problem = QStringLiteral("customerid '%1' ≠ %2").arg(storedId, customerName);
    // A complaint that arrives after cancellation is dropped too, since it concerns a customer no
    // longer shown.
    if (problem.isEmpty() || isCancelled())
        return {};
    const Error corrupted(kErrorDomain, kCorruptedErrorCode,
                          QStringLiteral("The 'preview' file for customer '%1' is corrupted.").arg(customerName), problem);
    MRVKLN_AlertNotification::displayErrorAlert(corrupted);
    Logger::error(Logger::escaped(corrupted.toLogString()));
    Logger::error(QStringLiteral("the corrupted plist is %1").arg(Logger::escaped(describeForLog(*dictionary))));
    return corrupted;
}

Error CustomerRecord::Reader::apply(const QVariantMap& dictionary) const
{
    // Missing notes are no notes: a placeholder word would be written back into the next record.
    const QString notes = dictionary.value(kNotesKey).toString();
    const QVariantList list = dictionary.value(kImageListKey).toList();
    // Refused before anything is changed: 50,000 entries pass, 50,001 do not.
    if (list.size() > kMaximumEntries)
        return Error(kErrorDomain, kCorruptedErrorCode, QString(),
                     QStringLiteral("the record lists more than %1 photos").arg(kMaximumEntries));

    struct Change
    {
        QString path;
        bool addOn, favorite, trashMe;
    };
    // The entries are decoded here so that the main queue has only the lookups and updates left to
    // do.
    QList<Change> changes;
    QString problem;
    const QDir folder = QFileInfo(url.toLocalFile()).dir();
    for (const QVariant& value : list) {
        const QVariantMap entry = value.toMap();
        const QVariant storedPath = entry.value(kPathKey);
        // Only the last part of the stored path counts, and it is looked up beside the record. A
        // folder that was moved therefore still works: "/old/a.jpg" in a record under "/new"
        // becomes "/new/a.jpg". A value that is not a string gives an empty name.
        const QString fileName = storedPath.typeId() == QMetaType::QString ? QFileInfo(storedPath.toString()).fileName() : QString();
        // A path ending in a slash has no file name, and ".." would lead to the parent folder.
        // Such an entry is skipped while the others are still applied; problem keeps only the
        // latest message.
        if (fileName.isEmpty() || fileName == QLatin1String("..")) {
            problem = QStringLiteral("encountered an item with no path");
            continue;
        }
        changes.append({folder.filePath(fileName), entry.value(kAddOnKey).toBool(), entry.value(kFavoriteKey).toBool(),
                        entry.value(kTrashMeKey).toBool()});
    }

    QList<QUrl> trashedPhotos;
    // The call is synchronous, so the block may capture locals by reference, and trashedPhotos is
    // complete once it returns.
    MRVKLN_Dispatch::performSyncOnMainQueue([&] {
        ImageBrowserViewControllerQV* target = browser.data();
        // Checked again on the main queue, because the browser may have gone or the customer
        // changed since the record was read.
        if (!target || isCancelled())
            return;
        Logger::debug(QStringLiteral("adding 'notes' to existing customerInfo %1").arg(Logger::escaped(customerName)));
        target->updateCustomerNotes(notes);
        const bool previewer = target->qavoPreviewerMode();
        QSet<const QAVO_ImageURL*> hidden = blacklist;
        for (const Change& change : std::as_const(changes)) {
            const QAVO_ImageURLPtr item = target->itemStore()->itemForPath(change.path);
            if (!item) {
                // A photo recorded as trashed may well be gone, so only the absence of one that
                // was not trashed is reported.
                if (!change.trashMe)
                    problem = QStringLiteral("no current image at %1").arg(change.path);
                continue;
            }
            item->setIsTrash(change.trashMe);
            // In previewer mode the item still gets its trash flag, but it is neither hidden nor
            // noted in its settings file.
            if (change.trashMe && !previewer) {
                hidden.insert(item.get());
                trashedPhotos.append(item->URL());
            }
            item->setMarked(change.addOn);
            item->setIsHero(change.favorite);
            if (change.favorite) {
                if (!previewer)
                    target->setItemFavorite(item);
                // Comes after the stored mark was applied, so a favorite ends up marked even if
                // its fAddOn is false.
                item->setMarked(true);
            }
        }
        // The union with the store's present blacklist keeps photos hidden that were already
        // hidden there.
        if (!hidden.isEmpty())
            target->setImagesBlacklist(target->itemStore()->imagesBlacklist() | hidden);
    });

    // The settings records are files: written here, off the main thread.
    for (const QUrl& photo : std::as_const(trashedPhotos)) {
        Error error;
        // A failure here is only logged. It says nothing about the record itself, so it does not
        // make the record count as corrupted.
        if (!NSURL_QAVOXMP::updateQavoXMP(photo, [](QVariantMap& record) { record.insert(kIsTrashKey, true); }, true, &error))
            Logger::debug(QStringLiteral("could not note the trash in %1: %2").arg(Logger::escaped(photo.toLocalFile()), Logger::escaped(error.localizedDescription())));
    }
    return problem.isEmpty() ? Error() : Error(kErrorDomain, kCorruptedErrorCode, QString(), problem);
}
