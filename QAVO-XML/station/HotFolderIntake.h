#pragma once

#include "DispatchQueue.h"
#include "Error.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct stat;
class MRVKLN_FileEvent;

// Takes every photo that a capture program drops into the hot folder into the current sitting (the
// customer's when the photo was first seen): waits until the file has settled, names it after the
// customer with a per-customer running index,
// notes the group code and the default settings in its record, moves it into the sitting folder
// without ever replacing a file there, keeps a backup copy and tells the browser.
//
// Nothing is lost when the process dies at any moment: before a photo leaves the hot folder a claim
// in the station's own folder (never in the hot folder, which the camera side writes) records where
// it goes and the token that names every temporary file made for it; the photo is linked (never
// renamed over anything) into the sitting folder, backed up, and only then removed from the hot
// folder with its claim. start() first finishes or undoes the claims an earlier run left behind and
// removes their temporaries. Across file systems the photo is copied into a hidden temporary file in
// the sitting folder, synced and moved into place without replacing.
//
// Settling: a photo is looked at again on every pass (passes follow each other while photos wait)
// and is taken once two looks at least the quiet time apart saw the same size, modification time
// and inode, its modification time is that old, no writer holds it open (as far as a lease can
// tell), and a JPEG holds the end of its main image. A photo whose move failed is not tried again
// until it or its sitting folder changes; the operator hears of each photo and cause once.
//
// The engine runs on its own serial queue (shared with the today's-folder listing), so a settle wait
// never holds the process-wide queue of the other watchers. Its inputs come from the browser as a
// snapshot; its results go out through hooks, called on the intake queue.
class HotFolderIntake
{
public:
    // Keys of the photo's settings record written here.
    static inline constexpr QLatin1String kGroupCodeKey{"groupCode"};
    static inline constexpr QLatin1String kCustomerCodeKey{"cCode"};
    static inline constexpr QLatin1String kGroupCodeMembersKey{"groupCodeMembers"};
    static const QStringList kZoomShiftKeys;   // "filters", "crop", "rotation"
    static const QStringList kChromaKeyKeys;   // "CKZorvanta", "CKSettings"

    static inline constexpr qint64 kMinimumResampleSide = 50;
    static inline constexpr qint64 kMaximumResampleSide = 50000;
    static inline constexpr double kDefaultSettleSeconds = 5;
    // How long a photo must stay unchanged before it is taken: half the settle time, at most this.
    static inline constexpr double kMaximumQuietSeconds = 1;
    // While a photo's move has failed, the hot folder is looked at this often for a change to it
    // or to its sitting folder (a mended mode, a freed disk).
    static inline constexpr double kFailureLookSeconds = 5;
    static inline constexpr double kRenameMapSeconds = 60;
    // Error of a missing sitting folder, shown once a second after the last such photo.
    static inline constexpr qint64 kNoSittingFolderCode = -53;
    static const QString kErrorDomain;   // "qavoerrordomain"
    // A name that is no single path component or leads out of the sitting folder.
    static inline constexpr qint64 kUnsafeNameCode = -54;
    // A photo taken in that cannot be removed from the hot folder (it is not taken in again).
    static inline constexpr qint64 kNotRemovedCode = -55;
    // A temporary file of the intake's names that no claim names is removed at start once it has
    // been untouched this long: longer than any copy in progress (another station's included) takes.
    static inline constexpr qint64 kStaleTemporarySeconds = 600;

    // What the browser knows at the moment; set whenever one of these changes.
    struct Inputs
    {
        QUrl sittingFolder;
        bool customerOrderMode = true;
        QString customerName;
        QString currentBaseName;
        QString extraTag;   // the rendered extra tag, when prefBasenameExtraTagApply is on
        bool regenerateBasenamePerImage = true;
        // The base-name pattern rendered for one incoming file, with its file-name tokens replaced by
        // the file's name (also in *customerName); sets *perPhoto when the pattern has such a token.
        // Empty: the customer name and currentBaseName as they are.
        std::function<QString(const QString& fileName, QString* customerName, bool* perPhoto)> renderBaseName;
        unsigned indexWidth = 4;   // prefFieldWidthQavoImagesIndex
        double settleSeconds = 0;  // prefHotFolderFileSettleSeconds; 0 means 5
        bool groupCodeMode = false;
        QString groupCodeCurrent;
        QVariant groupCodeMembers;
        double groupCodeResetSeconds = 15;
        bool customerQueueMode = false;
        double dequeueSeconds = 15;
        std::optional<QVariantMap> zoomShiftDefault;   // the "Default" set, when applied and present
        std::optional<QVariantMap> chromaKeyDefault;
        QUrl backupFolder;   // empty unless the backup folder is enabled
        bool resample = false;   // previewer mode and prefResampleIncomingImages
        double resampleWidth = 1500;
        double resampleHeight = 1200;
        // The sitting folder of the working day as it is when a photo moves, asked on the intake queue
        // just before the move: empty while the day is the one `sittingFolder` belongs to, else the
        // new day's folder. The browser learns of a turned day only later, on its own queue.
        std::function<QUrl()> sittingFolderOfWorkingDay;
    };

    // Called on the intake queue; any may be empty.
    struct Hooks
    {
        // The browser's current inputs, asked on the main queue before each pass.
        std::function<Inputs()> inputs;
        std::function<bool(const QString& baseName)> sessionIsFull;
        std::function<void(const QUrl& photo)> discardOverLimitPhoto;
        std::function<void()> resetWorkingDate;
        std::function<void(const Error& error)> alert;          // modal alert of a failure
        std::function<void(const Error& error)> displayError;   // a failed backup
        std::function<void()> resetGroupCode;                   // after the quiet time, on the main queue
        std::function<void(double secondsFromNow)> queueCountdown;
        std::function<void()> dequeueNextCustomer;              // after the quiet time, on the main queue
        // The photo is complete in the sitting folder (record, backup and all).
        std::function<void(const QUrl& photo)> imported;
        // Each step of a photo's placing, for tests that end the process there: "claimed", "copied"
        // (across file systems), "placed", "backupCopied", "backedUp", "released".
        std::function<void(const char* step)> reachedStep;
    };

    // How a settle wait ended.
    enum class Settle { Settled, GaveUp, StillWriting };

    HotFolderIntake(DispatchQueue queue, Hooks hooks);
    ~HotFolderIntake();
    HotFolderIntake(const HotFolderIntake&) = delete;
    HotFolderIntake& operator=(const HotFolderIntake&) = delete;

    void setInputs(const Inputs& inputs);
    Inputs inputs() const;

    // Watches the folder (latency 0.888 s) with a fresh rename map; the first pass finishes the
    // claims of an earlier run and takes in what the folder already holds. The caller owns the
    // watcher: dropping it ends the watch. Null for an URL that is no local folder path.
    std::shared_ptr<MRVKLN_FileEvent> start(const QUrl& hotFolder);
    void stop();
    // Takes in what the watched folder holds now, without waiting for a change in it (the sitting's
    // customer was just named, and photos left in the hot folder were to be imported).
    void takeInWhatIsThere() { requestPass(); }
    QUrl hotFolder() const;
    DispatchQueue queue() const { return m_queue; }

    // One pass over the hot folder on the calling thread (the intake queue, or a test's).
    void runOnce();
    // Finishes or undoes the claims left in the hot folder.
    void recoverClaims();

    // The next name for a base name: base, "_", the index zero-padded to the width (never cut); the
    // index is one above the highest handed out since the last reset. Null for a null base name.
    QString nextLastPathComponentForCustomer(const QString& baseName);
    void resetIndexSets();   // today's folder changed
    // The name without white space, line ends and "_" at either end.
    static QString trimmedName(const QString& name);

    // Waits until the photo settled (Settled), was unchanged for the settle time but is still no
    // whole JPEG (GaveUp: it is moved anyway), or still changes or is held open after the settle
    // time and the quiet time (StillWriting).
    static Settle waitForCompleteFile(const QString& path, double settleSeconds);
    static qint64 quietMilliseconds(double settleSeconds);
    // A JPEG is complete when the end of its main image is there (an embedded thumbnail's end does
    // not count), or, for a file of another make, when it ends with FF D9; every other type is.
    static bool isCompleteImage(const QString& path, quint64 size);

    // The station's own folder of the claims of a hot folder (under the user's state folder, one per
    // machine and hot folder), and the claim of one of its photos.
    static QString claimFolder(const QString& hotFolder);
    static QString claimPath(const QString& hotFolder, const QString& photoName);

private:
    enum class Outcome { Imported, Stays, StillWriting, Failed };
    struct Claim;
    // One look at a file: what must stay the same for it to have settled.
    struct Look
    {
        bool exists = false;
        quint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;            // also moves when its owner, mode or links change
        quint64 inode = 0;
        quint64 device = 0;
        bool operator==(const Look& other) const = default;
        static Look at(const QString& path);
    };
    static Settle judge(const QString& path, const Look& look, qint64 unchangedMs, double settleSeconds);
    // A photo of the hot folder the intake has seen and not taken yet.
    struct Watched
    {
        Look look;
        qint64 sinceMs = 0;              // when the look became what it is
        std::optional<Inputs> inputs;    // the customer and sitting folder it was first seen for
    };
    // A photo whose move failed: not tried again until it or its destination folder changes.
    struct Failure
    {
        Look photo;
        Look folder;
        QString cause;
    };
    bool failedBefore(const QString& path, const QString& sittingFolder);
    void noteFailure(const QString& path, const QString& sittingFolder, const Error& error);
    // The photo was placed before (its claim says so) but could not leave the hot folder: its
    // claim is finished now, and it is never placed again.
    bool finishPlacedClaim(const QString& path);
    // Whether the name is taken in the folder as the browser tells names apart (case folded).
    bool nameTaken(const QString& folder, const QString& name);
    void forgetTakenNames();

    void requestPass(double afterSeconds = 0);
    void scheduleRun();
    // A settled photo: named, noted, placed and backed up.
    Outcome takeIn(const QString& path, const Inputs& in, bool resampleNow);
    QString baseNameFor(const QString& fileName, const Inputs& in) const;
    bool writeRecordKeys(const QString& path, const QString& baseName, const Inputs& in);
    Outcome place(const QString& source, const struct stat& checked, const QString& baseName, QString newName, const QString& extension,
                  const Inputs& in, QString* placedPath);
    bool finishClaim(const Claim& claim);
    bool backUp(const Claim& claim, Error* error);
    void removeStaleTemporaries(const QStringList& folders);
    void reached(const char* step);
    void alertOnce(const QString& key, const Error& error);
    void unsafeName(const QString& photo, const QString& name);
    void resample(QString& path, const Inputs& in);

    DispatchQueue m_queue;
    Hooks m_hooks;
    mutable QMutex m_mutex;   // guards the inputs, the hot folder and the index sets
    Inputs m_inputs;
    QUrl m_hotFolder;
    QHash<QString, QSet<quint64>> m_indexSets;   // keyed by the case-folded base name
    // Intake queue only.
    QElapsedTimer m_clock;
    QHash<QString, Watched> m_watched;
    QHash<QString, Failure> m_failures;
    QString m_takenFolder;           // the folder m_takenNames lists
    QSet<QString> m_takenNames;      // its names, case folded
    QString m_lastRemoveError;       // why the last photo could not leave the hot folder
    // Rename map of the current watcher; emptied 60 s after the last import.
    QHash<QString, QString> m_renameMap;
    qint64 m_lastImportMs = 0;
    std::shared_ptr<std::atomic<bool>> m_alive;
    std::shared_ptr<std::atomic<bool>> m_pending;
};
