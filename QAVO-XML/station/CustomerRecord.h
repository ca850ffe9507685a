#pragma once

#include "Error.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class ImageBrowserViewControllerQV;
class QAVO_ImageURL;

// The customer record "<name>_preview.plist" beside a customer's photos: the customer id, the
// notes, and for each photo whether it was marked, the hero or trashed. The browser writes it when a
// session ends or notes are saved and reads it back when the customer is set again; the order
// submission and the output engine read it too, so its keys and types are fixed.
class CustomerRecord
{
public:
    static const QString kCustomerIdKey;   // "customerid"
    static const QString kNotesKey;        // "notes", absent when there are none
    static const QString kImageListKey;    // "imagelist"
    static const QString kAddOnKey;        // "fAddOn"
    static const QString kFavoriteKey;     // "fFavorite"
    static const QString kTrashMeKey;      // "fTrashMe"
    static const QString kPathKey;         // "mPath"
    // The photo's settings-record key set for a photo the customer trashed.
    static const QString kIsTrashKey;      // "isTrash"
    // A record that does not fit its customer.
    static const QString kErrorDomain;     // "QAVO_errors"
    static constexpr qint64 kCorruptedErrorCode = 62;

    // One read and up to five more, this far apart, before an unreadable record is given up.
    static constexpr int kReadAttempts = 6;
    static constexpr double kReadRetrySeconds = 1.0;
    // A record holds a few hundred photos at most; anything far beyond is not a record.
    static constexpr qint64 kMaximumFileBytes = 8 * 1024 * 1024;
    static constexpr qsizetype kMaximumEntries = 50'000;

    struct Entry
    {
        bool addOn = false;
        bool favorite = false;
        bool trashMe = false;
        QString path;
    };
    static Entry entryForItem(const QAVO_ImageURL& item);

    // "<name>_preview.plist".
    static QString fileNameForCustomer(const QString& customerName);
    // The record as written: exactly the keys above, "notes" only when not empty.
    static QVariantMap dictionaryFor(const QString& customerName, const QString& notes, const QList<Entry>& entries);
    // Writes the whole record into the folder of the first entry, replacing an earlier one only once
    // the new one is complete. False (with the reason) for no entries, no customer or a failed write.
    static bool write(const QString& customerName, const QString& notes, const QList<Entry>& entries, Error* error);
    // The record's dictionary, within the size and count limits above; none with the reason.
    static std::optional<QVariantMap> readDictionary(const QString& path, Error* error);

    // Cancels readers: a new customer or the browser's end stops the reader of the one before.
    class Cancel
    {
    public:
        Cancel() = default;
        Cancel(const Cancel&) = delete;
        Cancel& operator=(const Cancel&) = delete;
        ~Cancel() { cancel(); }
        // Cancels the readers handed out so far and answers the flag of the next one.
        std::shared_ptr<const std::atomic_bool> renew();
        void cancel();

    private:
        std::shared_ptr<std::atomic_bool> m_current;
    };

    // The reader prepared by setting a customer. run() reads the record (retrying an unreadable
    // one) on the thread that calls it, which must not be the main thread, and applies it to the
    // browser on the main queue: notes, marks, hero and trash. Its error, if any, was shown.
    struct Reader
    {
        QUrl url;
        QString customerName;
        QPointer<ImageBrowserViewControllerQV> browser;
        QSet<const QAVO_ImageURL*> blacklist;
        std::shared_ptr<const std::atomic_bool> cancelled;
        double retrySeconds = kReadRetrySeconds;

        Error run() const;

    private:
        bool isCancelled() const { return cancelled && cancelled->load(); }
        bool waitBeforeRetry() const;
        Error apply(const QVariantMap& dictionary) const;
    };
};
