/*
 * Carries named notifications between processes as one D-Bus signal and leaves local delivery to
 * an ordinary NotificationCenter held in Private. Posting turns the user information into types
 * the bus accepts, sends the signal and waits for a round trip to the bus. On the way in, a
 * Receiver on its own thread checks the signature, unpacks the values, blanks the sender of this
 * process's own posts and hands the result to that inner centre, which picks the observers.
 * Listening begins at the first addObserver() or isActive() call, not at construction. busMutex
 * guards the bus address and the listening state.
 */
#include "DistributedNotificationCenter.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDateTime>
#include <QLoggingCategory>
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcNotifications)

namespace {

// post() has to write its three arguments in just this shape, because Receiver drops a signal with
// another signature.
const QString kSignature = QStringLiteral("ssa{sv}");
constexpr int kFlushTimeoutMs = 5000;

// Values as the bus can carry them; anything else is left out.
QVariant toWire(const QVariant& value, const QString& where)
{
    // An invalid result means "left out", and a container drops just that entry: a map with a = 1
    // and b = a QPoint goes out with a alone, and the warning names b.
    switch (value.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return value;
    // Narrow and platform-sized integers widen to 64 bits, so a short of -5 is sent as a LongLong
    // of -5.
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::SChar:
        return value.toLongLong();
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return value.toULongLong();
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QDateTime:
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    case QMetaType::QUrl:
        return value.toUrl().toString();
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it) {
            const QVariant wire = toWire(it.value(), it.key());
            if (wire.isValid())
                out.insert(it.key(), wire);
        }
        return out;
    }
    case QMetaType::QVariantList: {
        QVariantList out;
        // List items have no key of their own, so a warning names the key the list stands under.
        for (const QVariant& item : value.toList()) {
            const QVariant wire = toWire(item, where);
            if (wire.isValid())
                out.append(wire);
        }
        return out;
    }
    default:
        qCWarning(lcNotifications, "Distributed notification value under \"%s\" of type %s left out",
                  qUtf8Printable(where), value.metaType().name() ? value.metaType().name() : "invalid");
        return {};
    }
}

// Plain Qt values from what the bus delivered (nested containers arrive still marshalled).
QVariant fromWire(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return fromWire(value.value<QDBusVariant>().variant());
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return value;
    // Reading a QDBusArgument moves a cursor through it: each begin needs its matching end, and in
    // a map entry the key has to be read before the value.
    const QDBusArgument argument = value.value<QDBusArgument>();
    switch (argument.currentType()) {
    case QDBusArgument::MapType: {
        QVariantMap map;
        argument.beginMap();
        while (!argument.atEnd()) {
            argument.beginMapEntry();
            const QVariant key = fromWire(argument.asVariant());
            const QVariant item = fromWire(argument.asVariant());
            argument.endMapEntry();
            // Keys become text whatever their bus type, so an integer key 7 is found under "7".
            map.insert(key.toString(), item);
        }
        argument.endMap();
        return map;
    }
    case QDBusArgument::ArrayType: {
        QVariantList list;
        argument.beginArray();
        while (!argument.atEnd())
            list.append(fromWire(argument.asVariant()));
        argument.endArray();
        return list;
    }
    // A structure carries no field names, so it becomes a list in field order.
    case QDBusArgument::StructureType: {
        QVariantList list;
        argument.beginStructure();
        while (!argument.atEnd())
            list.append(fromWire(argument.asVariant()));
        argument.endStructure();
        return list;
    }
    default:
        // Basic values and variants end up here. asVariant() may yield another wrapper, so its
        // result goes through fromWire() again until a plain value remains.
        return fromWire(argument.asVariant());
    }
}

// Lives on the receiving thread, so notifications arrive even while the main thread is busy or
// waits for one of them.
class Receiver : public QObject
{
    Q_OBJECT

public:
    explicit Receiver(NotificationCenter* observers) : m_observers(observers) {}

    // This process's unique name on the bus listened to: its own posts carry no sender.
    void setOwnName(const QString& name)
    {
        // Written by the thread that starts listening and read on the receiver's thread, hence the
        // lock.
        std::lock_guard lock(m_mutex);
        m_ownName = name;
    }

public Q_SLOTS:
    void onNotification(const QDBusMessage& message)
    {
        const QVariantList arguments = message.arguments();
        // The subscription filters by interface and member, not by signature, so the shape is
        // checked before at(0) to at(2), which require valid indexes.
        if (message.signature() != kSignature || arguments.size() != 3) {
            qCWarning(lcNotifications, "Distributed notification from %s with signature \"%s\" ignored",
                      qUtf8Printable(message.service()), qUtf8Printable(message.signature()));
            return;
        }
        const QString object = arguments.at(1).toString();
        QString sender = message.service();
        {
            std::lock_guard lock(m_mutex);
            // With the own name ":1.7", a signal from ":1.7" is passed on with an empty sender,
            // while one from ":1.42" keeps its name.
            if (sender == m_ownName)
                sender.clear();
        }
        // An empty object turns into an invalid variant, the local centre's form for "none", so
        // only observers of any object match it.
        m_observers->post(Notification{arguments.at(0).toString(), object.isEmpty() ? QVariant() : QVariant(object),
                                       fromWire(arguments.at(2)).toMap(), sender});
    }

private:
    // Not owned: this is the observers member of Private.
    NotificationCenter* m_observers;
    std::mutex m_mutex;
    QString m_ownName;
};

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
// QtDBus keeps connections by name, and connectToBus() with a name already in use returns that
// connection. So connectionLocked() can be called repeatedly, but the name has to be released
// before another address can take effect.
const QString kOwnConnectionName = QStringLiteral("qavo-distributed-notifications");
constexpr int kAskTimeoutMs = 5000;

} // namespace

struct DistributedNotificationCenter::Private
{
    NotificationCenter observers;   // delivery to each observer's queue is the local centre's
    // Atomic because isActive() reads it after ensureListening() has let go of busMutex.
    std::atomic_bool active{false};
    std::atomic_bool warnedNoBus{false};
    QThread* thread = nullptr;      // both live as long as the centre, which lives for the process
    Receiver* receiver = nullptr;

    mutable std::mutex busMutex;    // guards the two below and the listening state
    QString busAddress;             // empty: the session bus
    bool listening = false;         // the receiver is connected to the current bus

    QDBusConnection connection() const
    {
        std::lock_guard lock(busMutex);
        return connectionLocked();
    }

    QDBusConnection connectionLocked() const
    {
        // The caller holds busMutex. That mutex is not recursive, so code already inside the lock
        // has to come here and not to connection().
        if (busAddress.isEmpty())
            return QDBusConnection::sessionBus();
        return QDBusConnection::connectToBus(busAddress, kOwnConnectionName);
    }

    void warnNoBusOnce()
    {
        if (!warnedNoBus.exchange(true))
            qCWarning(lcNotifications, "No D-Bus session bus: distributed notifications are off");
    }

    void ensureListening()
    {
        // One attempt per bus: listening is set before anything can fail and stays set after a
        // failure, so later calls return at once. Only setBusAddress() with a different address
        // leads to another try. Whether the attempt worked is told by active.
        std::lock_guard lock(busMutex);
        if (listening)
            return;
        listening = true;   // tried once per bus
        QDBusConnection bus = connectionLocked();
        if (!bus.isConnected())
            return warnNoBusOnce();
        // Thread and receiver are made once and kept when the bus changes. Until a bus has been
        // reached neither exists, which is why stopListeningLocked() checks receiver.
        if (!thread) {
            thread = new QThread;
            thread->setObjectName(QStringLiteral("DistributedNotifications"));
            receiver = new Receiver(&observers);
            receiver->moveToThread(thread);
            thread->start();
        }
        // Has to come before the subscription, or an own post that arrives early would be reported
        // with a sender.
        receiver->setOwnName(bus.baseService());
        // An empty service and path match whatever sender and path a signal has; interface and
        // member do the filtering.
        const bool connected = bus.connect(QString(), QString(), kInterface, kMember, receiver,
                                           SLOT(onNotification(QDBusMessage)));
        if (!connected) {
            qCWarning(lcNotifications, "Could not listen for distributed notifications: %s",
                      qUtf8Printable(bus.lastError().message()));
            return;
        }
        active = true;
    }

    void stopListeningLocked()
    {
        // Needs busMutex held and the old busAddress still in place, because connectionLocked()
        // finds the bus to disconnect from through that address.
        if (listening && receiver) {
            QDBusConnection bus = connectionLocked();
            if (bus.isConnected())
                bus.disconnect(QString(), QString(), kInterface, kMember, receiver, SLOT(onNotification(QDBusMessage)));
        }
        listening = false;
        active = false;
    }

    // One question to the bus daemon; an invalid answer when it has none.
    QVariant askBus(const QString& member, const QString& argument) const
    {
        // This only warns; the blocking question is asked on the main thread all the same.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            qCWarning(lcNotifications, "%s asked on the main thread", qUtf8Printable(member));
        QDBusConnection bus = connection();
        // Own posts carry an empty sender, so a question about one ends here without a call:
        // unixUserOfSender() then gives -1, not this process's user.
        if (!bus.isConnected() || argument.isEmpty())
            return {};
        QDBusMessage question = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, member);
        question << argument;
        const QDBusMessage answer = bus.call(question, QDBus::Block, kAskTimeoutMs);
        // A timeout or an unknown name comes back as an error message and is answered here as
        // well.
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 1)
            return {};
        return answer.arguments().constFirst();
    }
};

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter()
{
    static auto* center = new DistributedNotificationCenter;   // its thread runs until the process ends
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter() : d(std::make_unique<Private>()) {}
DistributedNotificationCenter::~DistributedNotificationCenter() = default;

bool DistributedNotificationCenter::post(const QString& name, const QString& object, const QVariantMap& userInfo)
{
    QDBusConnection bus = d->connection();
    if (!bus.isConnected()) {
        d->warnNoBusOnce();
        return false;
    }
    QDBusMessage message = QDBusMessage::createSignal(kPath, kInterface, kMember);
    // Empty user information still gives a valid, empty map, so the third argument is present and
    // the signature holds.
    message << name << object << toWire(QVariant(userInfo), name);
    if (!bus.send(message)) {
        qCWarning(lcNotifications, "Could not post distributed notification \"%s\": %s", qUtf8Printable(name),
                  qUtf8Printable(bus.lastError().message()));
        return false;
    }
    // send() only queues the signal. A call to the bus on the same connection is answered after
    // the signal has gone out, so a program that posts and then quits does not lose it.
    const QDBusMessage flushed = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")), QDBus::Block, kFlushTimeoutMs);
    // Also reached when the reply takes longer than kFlushTimeoutMs. The signal may have gone out
    // by then, so posting again after false can deliver it twice.
    if (flushed.type() == QDBusMessage::ErrorMessage) {
        qCWarning(lcNotifications, "Distributed notification \"%s\" may not have been sent: %s",
                  qUtf8Printable(name), qUtf8Printable(flushed.errorMessage()));
        return false;
    }
    return true;
}

DistributedNotificationCenter::Token DistributedNotificationCenter::addObserver(const QString& name,
                                                                                const QString& object,
                                                                                const DispatchQueue& queue,
                                                                                Block block, QObject* owner)
{
    d->ensureListening();
    // The inner centre would run a block with a null queue inside post(), here on the receiver's
    // thread, so the main queue takes its place.
    return d->observers.addObserver(name, object.isEmpty() ? QVariant() : QVariant(object),
                                    queue.isNull() ? DispatchQueue::main() : queue, std::move(block), owner);
}

void DistributedNotificationCenter::removeObserver(Token token)
{
    // The bus subscription stays, even when the last observer is gone.
    d->observers.removeObserver(token);
}

void DistributedNotificationCenter::removeObservers(QObject* owner)
{
    d->observers.removeObservers(owner);
}

bool DistributedNotificationCenter::isActive() const
{
    // More than a query: the first call connects to the bus and may start the receiver's thread.
    d->ensureListening();
    return d->active;
}

qint64 DistributedNotificationCenter::unixUserOfSender(const QString& sender) const
{
    const QVariant uid = d->askBus(QStringLiteral("GetConnectionUnixUser"), sender);
    // Read as unsigned before widening, so a large id such as 4294967294 stays positive and cannot
    // be taken for -1. User 0 is a real user, which is why 0 does not stand for unknown.
    return uid.isValid() ? qint64(uid.toUInt()) : -1;
}

qint64 DistributedNotificationCenter::processIdentifierOfSender(const QString& sender) const
{
    const QVariant pid = d->askBus(QStringLiteral("GetConnectionUnixProcessID"), sender);
    return pid.isValid() ? qint64(pid.toUInt()) : 0;
}

QString DistributedNotificationCenter::ownerOfName(const QString& busName) const
{
    return d->askBus(QStringLiteral("GetNameOwner"), busName).toString();
}

void DistributedNotificationCenter::setBusAddress(const QString& address)
{
    bool wasListening = false;
    {
        std::lock_guard lock(d->busMutex);
        if (address == d->busAddress)
            return;
        // Also true after a failed attempt, so a centre that found no bus before tries the new
        // address.
        wasListening = d->listening;
        d->stopListeningLocked();
        // Only the privately named connection is closed; the session bus connection is shared
        // through QtDBus and stays open.
        if (!d->busAddress.isEmpty())
            QDBusConnection::disconnectFromBus(kOwnConnectionName);
        d->busAddress = address;
    }
    // Outside the block above, since ensureListening() takes busMutex itself. If nothing has asked
    // to listen yet, this is left to the first addObserver() or isActive().
    if (wasListening)
        d->ensureListening();
}

#include "DistributedNotificationCenter.moc"
