#pragma once

#include "Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class DispatchQueue;

// A folder remembered across launches. A folder on a network mount keeps "bookmark" data: a small
// property list with the folder's path, its volume and the mount source (smb://host/share,
// nfs://host/export from /proc/self/mountinfo), so that its host can be probed and shown while the
// share is gone. Any other folder counts as always writeable.
//
// The class is a handle: copies share one object (a list of sets hands out the sets themselves);
// copy() makes a new object with the stored values and no reachability state.
class QAVO_SavedFolderPath
{
public:
    static const QString kClassName;                // "QAVO_SavedFolderPath"
    static const QString kPropertiesKey;            // "self.properties"
    static const QString kURLKey;                   // "self.URL"
    static const QString kEnabledKey;               // "self.enabled"
    static const QString kBookmarkKey;              // "self.bookmark"
    static const QString kDestinationTypeKey;       // "destinationType"

    QAVO_SavedFolderPath();
    explicit QAVO_SavedFolderPath(const QUrl& url);
    static QAVO_SavedFolderPath withURL(const QUrl& url) { return QAVO_SavedFolderPath(url); }
    virtual ~QAVO_SavedFolderPath();

    QAVO_SavedFolderPath(const QAVO_SavedFolderPath&) = default;
    QAVO_SavedFolderPath& operator=(const QAVO_SavedFolderPath&) = default;

    // Answers the stored URL at once; for a remote folder also starts a probe on the resolver queue.
    QUrl URL() const;
    QUrl URLWithoutResolving() const;
    virtual void setURL(const QUrl& url);

    QVariantMap properties() const;
    void setProperties(const QVariantMap& properties);   // strings and numbers only
    QVariant propertyValue(const QString& key) const;
    void setPropertyValue(const QString& key, const QVariant& value);

    QByteArray bookmark() const;
    void setBookmark(const QByteArray& bookmark);

    virtual bool enabled() const;
    virtual void setEnabled(bool enabled);

    bool isCurrentlyReachable() const;
    void setIsCurrentlyReachable(bool reachable);
    bool isResolvingURL() const;
    QDateTime dateSinceUnreachable() const;
    QDateTime dateFirstReachable() const;
    QDateTime dateLastReachable() const;

    bool isRemoteVolume() const;
    // A remote folder is probed by writing a small file on a thread of its own; a folder that does
    // not answer within kWriteProbeDeadline counts as unreachable (a hung network mount must not
    // hold the caller, often the main thread). One probe per folder runs at a time.
    bool isWriteableDestination() const;
    bool isWriteableDestinationWithoutResolving() const;
    static constexpr double kWriteProbeDeadline = 2.0;
    // The write the probe makes (true when the folder took it); an empty function restores the
    // real one. Tests put a stalled write in place.
    using WriteProbe = std::function<bool(const QString& folder)>;
    static void setWriteProbe(WriteProbe probe);
    QUrl volumeURLForRemounting() const;
    QString volumeURLForRemountingHostName() const;
    QString remoteHostName() const;
    QString reachableStatus() const;
    // Watches the host of a remote folder (its remount URL) while the watch lasts: each change of
    // its reachability sets the state and dates here on the main queue, is logged, and calls
    // `reported` there. A local folder, or one without a host, has nothing to watch: false.
    // A new watch replaces the one before; endReacher() ends it.
    bool beginReacher(std::function<void()> reported = {}) const;
    void endReacher() const;
    bool hasReacher() const;
    QString destinationType() const;
    virtual QString name() const;

    // New bookmark data for the stored URL; empty (and logged) when the folder is not on a network
    // mount or its mount cannot be read.
    QByteArray bookmarkData() const;
    // Probes the folder on the resolver queue; the flag isResolvingURL is set meanwhile.
    void resolveBookmark() const;

    bool saveToUserDefaultsWithKey(const QString& key, Error* error = nullptr) const;
    // Decodes only through the typed archive table; anything it refuses answers a null object.
    static QAVO_SavedFolderPath restoreFromData(const QByteArray& data, Error* error = nullptr);
    static QAVO_SavedFolderPath restoreFromUserDefaultsWithKey(const QString& key, Error* error = nullptr);

    QAVO_SavedFolderPath copy() const;
    static DispatchQueue resolverQueue();

    bool isNull() const { return !d; }
    // The same object (handles compare by identity; folder sets compare by name).
    bool isSameObject(const QAVO_SavedFolderPath& other) const { return d == other.d; }

    // Registers the archive classes of this file once; called by every operation that archives.
    static void registerArchiveClass();

    struct Data;

protected:
    explicit QAVO_SavedFolderPath(std::shared_ptr<Data> data);
    std::shared_ptr<Data> d;

    void copyStoredValuesInto(QAVO_SavedFolderPath& target) const;
    void updateReachability(bool reachable, const QDateTime& noted) const;

    friend class QAVO_SavedFolderPathArchive;
};

Q_DECLARE_METATYPE(QAVO_SavedFolderPath)
