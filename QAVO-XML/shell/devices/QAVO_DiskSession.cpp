/*
 * Keeps a local copy of the objects udisks2 publishes on D-Bus and derives from it the disks that
 * carry a file system. start() subscribes to changes, loads the current state and announces the
 * disks found; after that the three slots update the copy and emit signals when a disk comes, goes
 * or changes its mount points. Unmounting, mounting and detaching are asynchronous calls whose
 * completions report an Error. The mutex guards the copied objects and is released before a signal
 * is emitted, so receivers can call disk().
 */
#include "QAVO_DiskSession.h"

#include "Logger.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcessEnvironment>
#include <QUuid>

#include <algorithm>

namespace {

// Also serves as the error domain for failed calls.
const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString kLoop = QStringLiteral("org.freedesktop.UDisks2.Loop");
const QString kMountPoints = QStringLiteral("MountPoints");
// Unmounting flushes the card's write cache, which can take a while on slow media.
constexpr int kCallTimeoutMs = 120000;

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

QString g_busAddress;

QString busAddress()
{
    // An address set in the program wins over the environment variable. When both are empty,
    // start() uses the system bus.
    if (!g_busAddress.isEmpty())
        return g_busAddress;
    return QProcessEnvironment::systemEnvironment().value(QAVO_DiskSession::kBusAddressVariable);
}

// udisks2 keeps paths as NUL-terminated byte strings.
QString pathFromBytes(QByteArray bytes)
{
    // Strips the terminator, so the bytes of "/dev/sdb1" followed by NUL become a usable path.
    // Left in place, it would become part of the file name.
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return QFile::decodeName(bytes);
}

// Demarshallers cannot be kept (reading one consumes it): the values the session reads are turned
// into plain types on arrival, and other structured values are dropped.
QVariant plainValue(const QVariant& value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // "aay" is an array of byte strings, the form in which mount points arrive. A single byte
    // string is already a QByteArray and passes through above.
    if (argument.currentSignature() == QLatin1String("aay"))
        return QVariant::fromValue(qdbus_cast<QByteArrayList>(argument));
    return {};
}

QVariantMap plainProperties(const QVariantMap& properties)
{
    QVariantMap plain;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const QVariant value = plainValue(it.value());
        // Values that plainValue dropped come back invalid and are left out, so a later lookup
        // treats them as absent.
        if (value.isValid())
            plain.insert(it.key(), value);
    }
    return plain;
}

QByteArrayList byteArrayList(const QVariant& value)
{
    return value.value<QByteArrayList>();
}

QString objectPath(const QVariant& value)
{
    const QString path = value.value<QDBusObjectPath>().path();
    // D-Bus has no empty object path, so udisks2 uses "/" for "none". It becomes an empty string
    // here, which unmount() tests for.
    return path == QLatin1String("/") ? QString() : path;
}

} // namespace

const QString QAVO_DiskSession::kBusAddressVariable = QStringLiteral("QAVO_UDISKS_BUS_ADDRESS");
const QString QAVO_DiskSession::kVolumePathKey = QStringLiteral("DAVolumePath");

QString QAVO_Disk::description() const
{
    // All values go in through one arg() call, so a volume name containing "%2" is not taken for a
    // placeholder.
    return QStringLiteral("{DAMediaBSDName = \"%1\"; DADevicePath = \"%2\"; DAMediaEjectable = %3; DAVolumePath = \"%4\"; "
                          "DAVolumeName = \"%5\"; DADiskImage = %6; DAObjectPath = \"%7\"}")
        .arg(bsdName, devicePath, mediaEjectable ? QStringLiteral("1") : QStringLiteral("0"), volumePath.toString(),
             volumeName, isDiskImage ? QStringLiteral("1") : QStringLiteral("0"), objectPath);
}

// The session's state: its bus connection and the mirrored objects, stored as object path, then
// interface name, then properties.
struct QAVO_DiskSession::Private
{
    QDBusConnection connection{QString()};
    bool ownConnection = false;   // a private bus's connection, closed with the session
    mutable QMutex mutex;
    QHash<QString, InterfaceMap> objects;   // guarded by mutex

    // The caller must hold the mutex. Builds the disk from the block object and the drive it
    // points to, and returns an empty one when the object is unknown or has no file system.
    QAVO_Disk diskLocked(const QString& path) const
    {
        QAVO_Disk disk;
        const auto found = objects.constFind(path);
        if (found == objects.cend() || !found->contains(kFilesystem))
            return disk;
        const QVariantMap block = found->value(kBlock);
        const QVariantMap filesystem = found->value(kFilesystem);
        disk.objectPath = path;
        disk.devicePath = pathFromBytes(block.value(QStringLiteral("PreferredDevice")).toByteArray());
        if (disk.devicePath.isEmpty())
            disk.devicePath = pathFromBytes(block.value(QStringLiteral("Device")).toByteArray());
        // Taken from Device even when PreferredDevice supplied the path, since the preferred one
        // may be an alias. "/dev/sdb1" gives "sdb1", the key under which the import remembers a
        // card.
        disk.bsdName = QFileInfo(pathFromBytes(block.value(QStringLiteral("Device")).toByteArray())).fileName();
        disk.isDiskImage = found->contains(kLoop);
        disk.drivePath = objectPath(block.value(QStringLiteral("Drive")));
        // A missing drive yields an empty map, and each flag read from it is then false.
        const QVariantMap drive = objects.value(disk.drivePath).value(kDrive);
        // A loop device counts as ejectable by itself; other disks need one of the three drive
        // flags.
        disk.mediaEjectable = disk.isDiskImage || drive.value(QStringLiteral("Removable")).toBool()
                              || drive.value(QStringLiteral("MediaRemovable")).toBool()
                              || drive.value(QStringLiteral("Ejectable")).toBool();
        disk.canPowerOff = drive.value(QStringLiteral("CanPowerOff")).toBool();
        const QByteArrayList mountPoints = byteArrayList(filesystem.value(kMountPoints));
        // Only the first mount point is used when the volume is mounted in several places. With
        // none, the volume path stays empty.
        const QString mountPoint = mountPoints.isEmpty() ? QString() : pathFromBytes(mountPoints.first());
        // The trailing slash marks the URL as a directory: "/media/CARD" becomes "/media/CARD/".
        if (!mountPoint.isEmpty())
            disk.volumePath = QUrl::fromLocalFile(mountPoint.endsWith(u'/') ? mountPoint : mountPoint + u'/');
        disk.volumeName = block.value(QStringLiteral("IdLabel")).toString();
        // The name falls back from the label to the last part of the mount point, then to the
        // device name. cleanPath is needed because fileName() is empty for a path ending in a
        // slash.
        if (disk.volumeName.isEmpty() && !mountPoint.isEmpty())
            disk.volumeName = QFileInfo(QDir::cleanPath(mountPoint)).fileName();
        if (disk.volumeName.isEmpty())
            disk.volumeName = disk.bsdName;
        return disk;
    }
};

void QAVO_DiskSession::setBusAddress(const QString& address)
{
    // Read by start(), so it has to be set before that to have an effect.
    g_busAddress = address;
}

QAVO_DiskSession::QAVO_DiskSession(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    qRegisterMetaType<QAVO_Disk>();
    // QtDBus can convert the nested maps in the replies and signals only after their types are
    // registered, so this precedes start().
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
    qDBusRegisterMetaType<QByteArrayList>();
}

QAVO_DiskSession::~QAVO_DiskSession()
{
    // The system bus connection is shared by the whole process and must stay open; only a private
    // one is closed.
    if (d->ownConnection)
        QDBusConnection::disconnectFromBus(d->connection.name());
}

bool QAVO_DiskSession::start()
{
    const QString address = busAddress();
    // Qt finds connections by name and would hand back an existing one for a repeated name. The
    // UUID gives each session its own, which its destructor can close without affecting another.
    d->connection = address.isEmpty()
                        ? QDBusConnection::systemBus()
                        : QDBusConnection::connectToBus(address, QStringLiteral("qavo-disks-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    d->ownConnection = !address.isEmpty();
    if (!d->connection.isConnected()) {
        Logger::error(QStringLiteral("-[AppDelegate diskArbStuff] no bus for disks: %1").arg(Logger::escaped(d->connection.lastError().message())));
        return false;
    }
    // Subscribing comes before loading the objects, so that nothing added in between is missed. An
    // object seen both ways is not announced twice, because interfacesAdded finds its file system
    // already stored.
    d->connection.connect(kService, kManagerPath, kObjectManager, QStringLiteral("InterfacesAdded"), this,
                          SLOT(interfacesAdded(QDBusMessage)));
    d->connection.connect(kService, kManagerPath, kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                          SLOT(interfacesRemoved(QDBusMessage)));
    // Mount points change on the block objects, whose paths are not known in advance.
    d->connection.connect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
                          SLOT(propertiesChanged(QDBusMessage)));

    // This call blocks the calling thread until udisks2 answers or the call times out.
    const QDBusMessage reply = d->connection.call(
        QDBusMessage::createMethodCall(kService, kManagerPath, kObjectManager, QStringLiteral("GetManagedObjects")));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        Logger::error(QStringLiteral("-[AppDelegate diskArbStuff] udisks2 is not reachable: %1").arg(Logger::escaped(reply.errorMessage())));
        return false;
    }
    const ManagedObjects managed = qdbus_cast<ManagedObjects>(reply.arguments().value(0));
    QStringList withFilesystem;
    {
        QMutexLocker lock(&d->mutex);
        for (auto it = managed.cbegin(); it != managed.cend(); ++it) {
            InterfaceMap& interfaces = d->objects[it.key().path()];
            for (auto iface = it->cbegin(); iface != it->cend(); ++iface)
                interfaces.insert(iface.key(), plainProperties(iface.value()));
            if (interfaces.contains(kFilesystem))
                withFilesystem.append(it.key().path());
        }
    }
    // Disks are announced only after all objects are stored. Paths under "block_devices" sort
    // before those under "drives", so announcing inside the loop above would build disks whose
    // drive flags are still missing.
    for (const QString& path : std::as_const(withFilesystem)) {
        const QAVO_Disk found = disk(path);
        if (!found.isNull())
            Q_EMIT diskAppeared(found);
    }
    return true;
}

QAVO_Disk QAVO_DiskSession::disk(const QString& objectPath) const
{
    // Takes the mutex itself, so it must not be called while the lock is held.
    QMutexLocker lock(&d->mutex);
    return d->diskLocked(objectPath);
}

void QAVO_DiskSession::interfacesAdded(const QDBusMessage& message)
{
    const QString path = message.arguments().value(0).value<QDBusObjectPath>().path();
    const InterfaceMap added = qdbus_cast<InterfaceMap>(message.arguments().value(1));
    bool appeared = false;
    {
        QMutexLocker lock(&d->mutex);
        // Creates the entry for a new path, or extends a known one: an existing block object can
        // gain its file system interface later.
        InterfaceMap& interfaces = d->objects[path];
        const bool hadFilesystem = interfaces.contains(kFilesystem);
        for (auto it = added.cbegin(); it != added.cend(); ++it)
            interfaces.insert(it.key(), plainProperties(it.value()));
        // Only the step from no file system to having one counts as appearing; other added
        // interfaces just update the copy.
        appeared = !hadFilesystem && interfaces.contains(kFilesystem);
    }
    if (appeared) {
        const QAVO_Disk found = disk(path);
        if (!found.isNull())
            Q_EMIT diskAppeared(found);
    }
}

void QAVO_DiskSession::interfacesRemoved(const QDBusMessage& message)
{
    const QString path = message.arguments().value(0).value<QDBusObjectPath>().path();
    const QStringList removed = qdbus_cast<QStringList>(message.arguments().value(1));
    QAVO_Disk gone;
    {
        QMutexLocker lock(&d->mutex);
        auto found = d->objects.find(path);
        if (found == d->objects.end())
            return;
        // The snapshot must come before the removal below, because diskLocked returns an empty
        // disk once the file system interface is gone.
        if (removed.contains(kFilesystem) || removed.contains(kBlock))
            gone = d->diskLocked(path);
        for (const QString& name : removed)
            found->remove(name);
        // Objects without interfaces are dropped. The iterator is invalid after the erase and is
        // not used again.
        if (found->isEmpty())
            d->objects.erase(found);
    }
    if (!gone.isNull())
        Q_EMIT diskDisappeared(gone);
}

void QAVO_DiskSession::propertiesChanged(const QDBusMessage& message)
{
    // The subscription covers every path of the service, so the message itself has to say which
    // object changed.
    const QString path = message.path();
    const QString interface = message.arguments().value(0).toString();
    const QVariantMap changed = plainProperties(qdbus_cast<QVariantMap>(message.arguments().value(1)));
    bool volumeChanged = false;
    {
        QMutexLocker lock(&d->mutex);
        auto object = d->objects.find(path);
        // Changes to objects or interfaces that are not in the copy are ignored rather than
        // creating partial entries.
        if (object == d->objects.end() || !object->contains(interface))
            return;
        QVariantMap& properties = (*object)[interface];
        // Old and new lists must be compared before the loop below overwrites the old one. A
        // repeated, identical list gives no signal; mounting and unmounting both do.
        if (interface == kFilesystem && changed.contains(kMountPoints))
            volumeChanged = byteArrayList(properties.value(kMountPoints)) != byteArrayList(changed.value(kMountPoints));
        for (auto it = changed.cbegin(); it != changed.cend(); ++it)
            properties.insert(it.key(), it.value());
    }
    if (volumeChanged) {
        const QAVO_Disk found = disk(path);
        if (!found.isNull())
            Q_EMIT descriptionChanged(found, {kVolumePathKey});
    }
}

void QAVO_DiskSession::call(const QString& path, const QString& interface, const QString& method, Completion completion)
{
    // Runs at once on the session's own thread and is queued from another one, such as the
    // background erase. The watcher is thus created, and the completion called, on the session's
    // thread.
    QMetaObject::invokeMethod(this, [this, path, interface, method, completion = std::move(completion)] {
        QDBusMessage request = QDBusMessage::createMethodCall(kService, path, interface, method);
        // The udisks2 methods used here take a dictionary of options as their argument; it is sent
        // even when empty.
        request << QVariantMap();
        // The timeout is 120,000 ms, or two minutes. The watcher belongs to the session, so
        // destroying the session drops the pending completion without calling it.
        auto* watcher = new QDBusPendingCallWatcher(d->connection.asyncCall(request, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [completion](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            Error dissenter;
            if (finished->isError()) {
                const QDBusError error = finished->error();
                // A default Error means success. On failure the bus error's name stands in when it
                // carries no message.
                dissenter = Error(kService, 1, error.message().isEmpty() ? error.name() : error.message());
            }
            if (completion)
                completion(dissenter);
        });
    });
}

void QAVO_DiskSession::unmount(const QAVO_Disk& disk, bool powerOff, Completion completion)
{
    call(disk.objectPath, kFilesystem, QStringLiteral("Unmount"),
         [this, disk, powerOff, completion = std::move(completion)](const Error& dissenter) {
             // The completion runs right away if the unmount failed, or if there is nothing to
             // power off: not requested, a disk image, or a drive that is unknown or lacks the
             // ability.
             if (dissenter || !powerOff || disk.isDiskImage || !disk.canPowerOff || disk.drivePath.isEmpty()) {
                 if (completion)
                     completion(dissenter);
                 return;
             }
             // The volume is already safe; a drive that will not power off is only noted.
             call(disk.drivePath, kDrive, QStringLiteral("PowerOff"), [disk, completion](const Error& error) {
                 if (error)
                     Logger::error(QStringLiteral("Disk '%1' could not be powered off %2").arg(Logger::escaped(disk.volumeName), Logger::escaped(error.localizedDescription())));
                 // Reports success even when powering off failed, as the unmount itself went
                 // through.
                 if (completion)
                     completion(Error());
             });
         });
}

void QAVO_DiskSession::mount(const QAVO_Disk& disk, Completion completion)
{
    // The new mount point is not passed to the completion; it arrives through propertiesChanged,
    // which emits descriptionChanged.
    call(disk.objectPath, kFilesystem, QStringLiteral("Mount"), std::move(completion));
}

void QAVO_DiskSession::detachDiskImage(const QAVO_Disk& disk, Completion completion)
{
    // Works only on an object with the loop interface, the same condition that sets isDiskImage.
    call(disk.objectPath, kLoop, QStringLiteral("Delete"), std::move(completion));
}
