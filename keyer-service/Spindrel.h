#pragma once

#include "Error.h"

#include <QByteArray>
#include <QImage>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class SpindrelResultCache;

// The importer: one per accepted connection, with no state of its own. It answers the four
// operations of the keying protocol; the pixel work is the bitmaps', the keyer request's (below)
// and the mask areas'.
//
// Photos are taken only from regular local files: a path that is a symlink, a FIFO, a device or a
// folder is refused before anything reads it.
class Spindrel
{
public:
    using DataReply = std::function<void(const QByteArray& tiffData)>;            // empty: nil
    using ImageAndMaskReply = std::function<void(const QVariantMap& imageAndMask)>; // empty: nil

    static constexpr quint64 kResultCacheCountLimit = 16;
    static constexpr quint64 kResultCacheTotalCostLimit = 0x10000000;
    static constexpr double kResultCacheExpiry = 120.0;

    // Keys of the stored settings and of the cache's entries.
    static const QString kRecordSettingsKey;  // "CKZorvanta" in the photo's settings record
    static const QString kSidecarSettingsKey; // "CKSettings" in the sidecar property list
    static const QString kDataFinalKey;       // "dataFinal"
    static const QString kURLKey;             // "url1": where the keyer writes its records back
    static const QString kFileIdentityKey;    // the cache entry's file, beside its data and settings

    // The protocol's operations.
    void importImage(const QUrl& foreground, const QUrl& background, const DataReply& result);
    void importCKImageOverClear(const QUrl& url, const DataReply& result);
    void importCKImageOverClearResultWithImageAndMask(const QUrl& url, const ImageAndMaskReply& result);
    void adjustCKSettings(const QVariant& object, const std::function<void(const QVariant&)>& result);

    void importCKImageOverClearSettings(const QUrl& url, const std::optional<QVariantMap>& settings,
                                        const DataReply& result);
    std::optional<QVariantMap> ckSettingsForURL(const QUrl& url);

    static SpindrelResultCache& cache();
    static void setResultCacheCountLimit(quint64 countLimit, quint64 totalCostLimit);

    // The keyer request: the matte of a photo bitmap under the settings merged into its properties,
    // as a 16-bit grey image (null for a zero size). With "url1" set, the edited keyer records are
    // written back into that photo's settings record.
    QImage maskImageFromForeground(const QByteArray& foreground, const QVariantMap& properties);
    // The keyed foreground over the background (opaque black without one); empty for a zero size.
    QByteArray bitmapDataCompositingForeground(const QByteArray& foreground, const QByteArray& background,
                                               const QVariantMap& properties);

    // Which file a path named when it was read: a photo replaced under the same name is another one.
    struct FileIdentity
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modified = 0;   // nanoseconds
        bool operator==(const FileIdentity&) const = default;
        QString toString() const;
    };

    // The bytes of a regular local file, opened without following a symlink and without blocking on
    // a FIFO. Empty with *error for anything else or beyond maxBytes; with maxBytes 0 only the check
    // is made (an empty, non-null array when it passes). *identity is the file's as it was read.
    static QByteArray readRegularFile(const QUrl& url, qint64 maxBytes, Error* error = nullptr,
                                      FileIdentity* identity = nullptr);
    static bool isRegularLocalFile(const QUrl& url, Error* error = nullptr, FileIdentity* identity = nullptr);

    // Requests that hold full-size bitmaps at once; more wait for a free slot.
    static constexpr int kMaxConcurrentRequests = 2;
};
