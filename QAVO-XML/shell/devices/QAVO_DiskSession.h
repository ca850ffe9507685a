#pragma once

#include "Error.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QDBusMessage;

// What the disk watch knows of one mountable volume: a block device with a file system, as udisks2
// describes it.
struct QAVO_Disk
{
    QString objectPath;   // the udisks2 block object
    QString bsdName;      // the device's name ("sdb1"); empty when it has none
    QString devicePath;   // "/dev/sdb1"
    QString drivePath;    // the udisks2 drive object, empty when there is none
    bool mediaEjectable = false;   // removable media or a hot-pluggable drive
    bool canPowerOff = false;
    bool isDiskImage = false;      // a loop device: detached rather than ejected
    QUrl volumePath;      // the first mount point (a folder URL), empty while unmounted
    QString volumeName;   // the file system's label, else the mount point's name

    bool isNull() const { return objectPath.isEmpty(); }
    // One line for the log.
    QString description() const;
};

// The machine's disks through udisks2 (org.freedesktop.UDisks2 on the system bus, or on the bus
// given by setBusAddress() / QAVO_UDISKS_BUS_ADDRESS): file systems that appear and disappear,
// mount points that change, and unmounting, ejecting and mounting on request. The object lives on
// the thread that made it; its signals are emitted there. Disks present when start() runs are
// reported as appeared.
class QAVO_DiskSession : public QObject
{
    Q_OBJECT
public:
    static const QString kBusAddressVariable;   // "QAVO_UDISKS_BUS_ADDRESS"
    static const QString kVolumePathKey;        // "DAVolumePath", the changed key of a mount or unmount

    // The bus of sessions made from now on; empty means the environment variable, else the system bus.
    static void setBusAddress(const QString& address);

    explicit QAVO_DiskSession(QObject* parent = nullptr);
    ~QAVO_DiskSession() override;

    // Connects to the bus and reads the disks already there. False when udisks2 cannot be reached
    // (logged); the signals still follow a udisks2 that starts later.
    bool start();

    // The current description of a known disk (a null disk when it is gone). Any thread.
    QAVO_Disk disk(const QString& objectPath) const;

    using Completion = std::function<void(const Error& dissenter)>;
    // Unmounts the disk's file system; with `powerOff` the drive is then powered off where it can
    // be (so the card may be pulled). The completion runs on the main thread with a null Error on
    // success. Any thread may call.
    void unmount(const QAVO_Disk& disk, bool powerOff, Completion completion);
    void mount(const QAVO_Disk& disk, Completion completion);
    // Detaches a disk image (a loop device).
    void detachDiskImage(const QAVO_Disk& disk, Completion completion);

Q_SIGNALS:
    void diskAppeared(const QAVO_Disk& disk);
    void diskDisappeared(const QAVO_Disk& disk);
    void descriptionChanged(const QAVO_Disk& disk, const QStringList& keys);

private Q_SLOTS:
    void interfacesAdded(const QDBusMessage& message);
    void interfacesRemoved(const QDBusMessage& message);
    void propertiesChanged(const QDBusMessage& message);

private:
    struct Private;
    std::unique_ptr<Private> d;

    void call(const QString& path, const QString& interface, const QString& method, Completion completion);
};

Q_DECLARE_METATYPE(QAVO_Disk)
