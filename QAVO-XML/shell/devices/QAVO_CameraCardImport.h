#pragma once

#include "QAVO_DiskSession.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QMessageBox;
class QWidget;

// Camera-card import: watches the disks, recognises a camera card (ejectable media whose volume
// holds a "DCIM" folder), offers to import its images when it is mounted, copies them into the
// sitting's hot folder for the image browser's intake, then offers to erase them from the card and
// eject it. Lives for the process once the application delegate starts it (diskArbStuff).
class QAVO_CameraCardImport : public QObject
{
    Q_OBJECT
public:
    // Called once, off the main thread, with the sitting's hot folder, or with a URL that is not a
    // folder when no customer was set.
    using CopyBlock = std::function<void(const QUrl& destination)>;

    // What the import needs of the workflow window and the image browser, set from above.
    struct Hooks
    {
        // beginWorkflowWithBlock: that puts the image browser in sitting mode (2) and calls its
        // startSitting:beginCopy: with no sender and the copy block.
        std::function<void(CopyBlock copy)> beginSittingWithCopy;
        // Ends a sheet on the simple-start panel when the panel is visible and has one; true when
        // a sheet was ended (the import then runs without asking).
        std::function<bool()> endSimpleStartSheet;
        // The window of the import offer: the workflow window when visible, else the simple-start
        // panel when it exists; null for the application's main window.
        std::function<QWidget*()> offerWindow;
    };
    static void setHooks(Hooks hooks);

    static constexpr qint64 kResponseImport = 1;
    static constexpr qint64 kResponseIgnore = 0;
    static constexpr qint64 kResponseEject = -1001;
    static constexpr qint64 kResponseReturnToMain = -1000;

    explicit QAVO_CameraCardImport(QObject* parent = nullptr);
    ~QAVO_CameraCardImport() override;

    // The import made last (the application delegate's), or null.
    static QAVO_CameraCardImport* shared();

    // Starts the disk watch. False when the disks cannot be watched (logged).
    bool diskArbStuff();

    // Start Sitting in camera-card mode: re-mounts the known card whose device name sorts first,
    // which raises the import again, or asks for a card.
    void startSitting();

    // Device name -> disk, for each camera card currently known. Any thread.
    QMap<QString, QAVO_Disk> mountedCameraCardDiskNames() const;

    // A disk that is ejectable media with a "DCIM" folder on its volume.
    static bool isCameraCard(const QAVO_Disk& disk);
    // The images below the card's DCIM folder (hidden files and package contents skipped), in
    // case-insensitive numerical order of their names.
    static QList<QUrl> cameraCardImages(const QAVO_Disk& disk);
    // Copies one image into the folder without ever showing a partial file under its final name and
    // without replacing a file there. Null Error on success.
    static Error importImage(const QUrl& image, const QUrl& destinationFolder, const QUrl& temporaryFolder);

    QAVO_DiskSession* session() const { return m_session; }

private:
    void diskAppeared(const QAVO_Disk& disk);
    void diskDisappeared(const QAVO_Disk& disk);
    void descriptionChanged(const QAVO_Disk& disk, const QStringList& keys);
    void rememberCard(const QAVO_Disk& disk);
    void offerImport(const QAVO_Disk& disk, const QList<QUrl>& images);
    void importImages(const QAVO_Disk& disk, const QList<QUrl>& images);
    static void copyImages(const QAVO_Disk& disk, const QList<QUrl>& images, const QUrl& destination, const QUrl& temporary,
                           QList<QUrl>* copied, qsizetype* failed);
    void offerErase(const QAVO_Disk& disk, const QList<QUrl>& copied, qsizetype failed);
    void unmountDisk(const QAVO_Disk& disk);
    void trackPrompt(const QString& objectPath, QMessageBox* prompt);

    QAVO_DiskSession* m_session = nullptr;
    mutable QMutex m_mutex;
    QMap<QString, QAVO_Disk> m_mountedCameraCardDiskNames;   // guarded by m_mutex
    // Open prompts per disk (main thread), ended when their card goes away.
    QHash<QString, QList<QPointer<QMessageBox>>> m_prompts;
};
