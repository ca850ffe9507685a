#pragma once

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <QVariant>

#include <memory>

// Deletes old photos, property lists and movies from the main images folder, and the sitting folders
// they leave empty, once at start-up and then once per chosen age, on a global queue. The folder of
// the current sitting and everything in it is left alone. The settings are bound to the user
// defaults; switching the clean-up on or off takes effect at the next start.
class QAVO_OldImageCleanUp : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl urlMainImages READ urlMainImages WRITE setUrlMainImages NOTIFY urlMainImagesChanged)
    Q_PROPERTY(bool deleteImagesCompleted READ deleteImagesCompleted WRITE setDeleteImagesCompleted
                   NOTIFY deleteImagesCompletedChanged)
    Q_PROPERTY(qint64 deleteImagesCompletedAfterValue READ deleteImagesCompletedAfterValue
                   WRITE setDeleteImagesCompletedAfterValue NOTIFY deleteImagesCompletedAfterValueChanged)
    Q_PROPERTY(qint64 deleteImagesCompletedAfterUnit READ deleteImagesCompletedAfterUnit
                   WRITE setDeleteImagesCompletedAfterUnit NOTIFY deleteImagesCompletedAfterUnitChanged)
    Q_PROPERTY(QString deleteImagesCompletedAfterUnitName READ deleteImagesCompletedAfterUnitName
                   NOTIFY deleteImagesCompletedAfterUnitChanged)
    Q_PROPERTY(double oldestImage READ oldestImage WRITE setOldestImage)

public:
    static const QString kURLFolderMainImagesKey;              // "prefURLFolderMainImages"
    static const QString kDeleteImagesCompletedKey;            // "prefDeleteImagesCompleted"
    static const QString kDeleteImagesCompletedAfterValueKey;  // "prefDeleteImagesCompletedAfterValue"
    static const QString kDeleteImagesCompletedAfterUnitKey;   // "prefDeleteImagesCompletedAfterUnit"
    static const QString kSavedFolderMainImagesKey;            // "prefSavedFolderMainImages"
    static const QString kCurrentSittingFolderKey;             // "urlCurrentSittingFolder"

    static constexpr qint64 kUnitDays = 2;
    static constexpr qint64 kUnitWeeks = 3;

    explicit QAVO_OldImageCleanUp(QObject* parent = nullptr);
    ~QAVO_OldImageCleanUp() override;

    // Binds the settings to their user-defaults keys, then starts the cycle when the clean-up is on.
    void deleteItemsAfter();

    // Starts a new cycle (ending any earlier one) when the clean-up is on; answers its token (the
    // time it started, in seconds since 2001-01-01), or an invalid value when it is off.
    QVariant deleteImagesIfNecessary();
    // Replaces the token; the cycle of the previous token ends.
    void setDeleteImagesIfNecessary(const QVariant& token);

    // The age after which files go: value days or weeks (3 days for an unknown unit), at least a day.
    static double ageInSeconds(qint64 value, qint64 unit);
    // One clean-up of `root` at `now`: deletes the old files, then the emptied folders, never
    // inside `currentSittingFolder`.
    static void cleanUp(const QUrl& root, double ageSeconds, const QUrl& currentSittingFolder, const QDateTime& now);
    // One run with the current settings; answers the seconds until the next one.
    double runOnce() const;

    QUrl urlMainImages() const;
    void setUrlMainImages(const QUrl& url);
    bool deleteImagesCompleted() const;
    void setDeleteImagesCompleted(bool on);
    qint64 deleteImagesCompletedAfterValue() const;
    void setDeleteImagesCompletedAfterValue(qint64 value);
    qint64 deleteImagesCompletedAfterUnit() const;
    void setDeleteImagesCompletedAfterUnit(qint64 unit);
    QString deleteImagesCompletedAfterUnitName() const;
    double oldestImage() const;
    void setOldestImage(double oldest);

Q_SIGNALS:
    void urlMainImagesChanged();
    void deleteImagesCompletedChanged();
    void deleteImagesCompletedAfterValueChanged();
    void deleteImagesCompletedAfterUnitChanged();

private:
    // Read by the runs on the global queue, written on the main thread by the bindings; shared with
    // the cycle so that a run never reaches into a destroyed object.
    struct Settings;
    std::shared_ptr<Settings> m_settings;
    static double runOnce(const Settings& settings);

    QVariant m_token;
    std::unique_ptr<QObject> m_cycle;   // the cycle runs while this lives
};
