/*
 * Listens to the login service on D-Bus and tells registered observers about sleep, wake and
 * idleness. Observers live in one table guarded by a mutex, and the shared object that receives
 * the signals is made when the first of them is added. A signal arrives in a slot, passes through
 * the serial queue and is relayed to copies of the entries on the global queue; the outcome then
 * returns to the object's own thread, where the lock descriptors are changed. A delay lock holds
 * sleep back until the will-sleep blocks have run, and an idle lock is held while an observer
 * objects.
 */
#include "MRVKLN_SystemSleep.h"

#include "DispatchGroup.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_UserIdleTime.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QPointer>

#include <atomic>
#include <vector>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kConnectionName = QStringLiteral("qavo-logind");

struct Entry
{
    // Turns null when the observer is destroyed, which is how liveEntries recognises entries to
    // drop; the raw pointer used as the table key cannot show this.
    QPointer<QObject> observer;
    MRVKLN_SystemSleep::CanSleepBlock canSleep;
    MRVKLN_SystemSleep::Block willSleep;
    MRVKLN_SystemSleep::Block willWake;
    MRVKLN_SystemSleep::Block didWake;
};

// Guards the table below; hold it for every access to table().
QMutex observersMutex;
QHash<const QObject*, Entry>& table()
{
    // Allocated once and not deleted, so the table stays usable while other static objects are
    // torn down at exit.
    static auto* entries = new QHash<const QObject*, Entry>;
    return *entries;
}

// The live entries; those of destroyed observers are dropped on the way.
std::vector<Entry> liveEntries()
{
    // Copies the entries under the lock, so the blocks later run without it and may add or remove
    // observers themselves without a deadlock.
    QMutexLocker lock(&observersMutex);
    std::vector<Entry> live;
    for (auto it = table().begin(); it != table().end();) {
        if (!it->observer) {
            it = table().erase(it);
            continue;
        }
        live.push_back(*it);
        ++it;
    }
    return live;
}

// The environment variable, when set, selects another bus by its address; otherwise the system bus
// is used.
QDBusConnection logindBus()
{
    const QString address = qEnvironmentVariable("QAVO_LOGIND_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(address, kConnectionName);
}

} // namespace

const QString MRVKLN_SystemSleep::kBlockCanSleepKey = QStringLiteral("blockCanSleep");
const QString MRVKLN_SystemSleep::kBlockWillSleepKey = QStringLiteral("blockWillSleep");
const QString MRVKLN_SystemSleep::kBlockWillPowerOnKey = QStringLiteral("blockWillPowerOn");
const QString MRVKLN_SystemSleep::kBlockDidPowerOnKey = QStringLiteral("blockDidPowerOn");

struct MRVKLN_SystemSleep::Private
{
    QDBusConnection bus{QString()};
    bool registered = false;
    QDBusUnixFileDescriptor delayLock;   // held until the will-sleep blocks have run
    QDBusUnixFileDescriptor idleVeto;    // held while a can-sleep block said no

    // Asks for an inhibitor lock, waiting at most 5 seconds for the answer. The lock lasts as long
    // as the returned descriptor stays open, so assigning an empty descriptor over it releases it.
    // A refusal is logged and gives an invalid descriptor.
    QDBusUnixFileDescriptor inhibit(const QString& what, const QString& mode)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
        call << what << QStringLiteral("QAVO") << QStringLiteral("Finishing work before the system sleeps") << mode;
        QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
        if (!reply.isValid()) {
            Logger::error(QStringLiteral("%1 failed to take the %2 lock on %3: %4")
                              .arg(QLatin1String(Q_FUNC_INFO), mode, what, Logger::escaped(reply.error().message())));
            return {};
        }
        return reply.value();
    }
};

MRVKLN_SystemSleep::MRVKLN_SystemSleep() : d(std::make_unique<Private>())
{
    d->bus = logindBus();
    if (!d->bus.isConnected())
        return;
    d->registered = d->bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                                   SLOT(prepareForSleep(bool)));
    d->bus.connect(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                   this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    // Without the sleep signal nothing would release the lock in time, and each sleep would be
    // held up until the service's own limit.
    if (d->registered)
        d->delayLock = d->inhibit(QStringLiteral("sleep"), QStringLiteral("delay"));
}

MRVKLN_SystemSleep::~MRVKLN_SystemSleep()
{
    if (d->bus.isConnected())
        d->bus.disconnect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

bool MRVKLN_SystemSleep::isRegistered() const
{
    return d->registered;
}

MRVKLN_SystemSleep* MRVKLN_SystemSleep::sleepObject()
{
    // Made once, on whichever thread asks first, then moved to the application's thread so that
    // its slots run in that event loop.
    static MRVKLN_SystemSleep* object = [] {
        auto* made = new MRVKLN_SystemSleep;
        if (QCoreApplication* app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return object;
}

DispatchQueue MRVKLN_SystemSleep::sharedSerialQueue()
{
    static const DispatchQueue& queue = *new DispatchQueue(MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("MRVKLN_SystemSleep")));
    return queue;
}

double MRVKLN_SystemSleep::hidIdleTime()
{
    return MRVKLN_UserIdleTime::secondsSinceLastInput();
}

void MRVKLN_SystemSleep::addObserver(QObject* observer, CanSleepBlock canSleep, Block willSleep, Block willWake, Block didWake)
{
    if (!observer)
        return;
    // Makes sure the signals are connected before the first entry is stored.
    sleepObject();
    QMutexLocker lock(&observersMutex);
    // Passing four empty blocks is another way to unregister.
    if (!canSleep && !willSleep && !willWake && !didWake) {
        table().remove(observer);
        return;
    }
    // There is one entry per observer: adding it again replaces all four blocks, including those
    // now left empty.
    table().insert(observer, Entry{observer, std::move(canSleep), std::move(willSleep), std::move(willWake), std::move(didWake)});
}

// A relay that has already copied the entries can still run the blocks of an observer removed in
// the meantime.
void MRVKLN_SystemSleep::removeObserver(QObject* observer)
{
    QMutexLocker lock(&observersMutex);
    table().remove(observer);
}

QHash<const QObject*, QStringList> MRVKLN_SystemSleep::observers()
{
    QHash<const QObject*, QStringList> keys;
    for (const Entry& entry : liveEntries()) {
        QStringList& list = keys[entry.observer.data()];
        if (entry.canSleep) list << kBlockCanSleepKey;
        if (entry.willSleep) list << kBlockWillSleepKey;
        if (entry.willWake) list << kBlockWillPowerOnKey;
        if (entry.didWake) list << kBlockDidPowerOnKey;
    }
    return keys;
}

namespace {

// Runs the chosen block of every observer concurrently, then `done` with the number of vetoes.
void relay(const std::function<std::function<bool()>(const Entry&)>& pick, std::function<void(int vetoes)> done)
{
    // The jobs and the final callback share ownership of the counter, so it outlives this
    // function; it is atomic because the jobs run at the same time.
    auto vetoes = std::make_shared<std::atomic<int>>(0);
    DispatchGroup group;
    const DispatchQueue global = MRVKLN_Dispatch::dispatchQueueGlobal();
    // An empty function from pick means the observer has no block for this event, and it is passed
    // over without counting as a veto.
    for (const Entry& entry : liveEntries())
        if (auto block = pick(entry))
            group.async(global, [block, vetoes] {
                if (!block())
                    vetoes->fetch_add(1);
            });
    group.notify(global, [vetoes, done = std::move(done)] { done(vetoes->load()); });
}

} // namespace

void MRVKLN_SystemSleep::prepareForSleep(bool start)
{
    // The object may be gone by the time the queued work runs, so a guarded pointer is carried
    // along and tested at each stage.
    QPointer self(this);
    sharedSerialQueue().async([self, start] {
        if (start) {
            // The wrapper returns true because will-sleep blocks have no say in whether the system
            // sleeps.
            relay([](const Entry& e) -> std::function<bool()> {
                if (!e.willSleep) return nullptr;
                return [b = e.willSleep] { b(); return true; };
            }, [self](int) {
                // Always allowed: closing the delay lock lets the sleep go on.
                if (self)
                    QMetaObject::invokeMethod(self.data(), [self] { if (self) self->d->delayLock = {}; });
            });
            return;
        }
        relay([](const Entry& e) -> std::function<bool()> {
            if (!e.willWake) return nullptr;
            return [b = e.willWake] { b(); return true; };
        }, [self](int) {
            // Started from the completion of the first relay, so no did-wake block runs before all
            // will-wake blocks have returned.
            relay([](const Entry& e) -> std::function<bool()> {
                if (!e.didWake) return nullptr;
                return [b = e.didWake] { b(); return true; };
            }, [self](int) {
                if (!self)
                    return;
                // Takes a new delay lock for the next sleep, since the old one was closed to let
                // this one happen. The validity test avoids asking for a second lock while one is
                // still held.
                QMetaObject::invokeMethod(self.data(), [self] {
                    if (self && self->d->registered && !self->d->delayLock.isValid())
                        self->d->delayLock = self->d->inhibit(QStringLiteral("sleep"), QStringLiteral("delay"));
                });
            });
        });
    });
}

void MRVKLN_SystemSleep::propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
{
    if (interface != kManager || !changed.contains(QStringLiteral("IdleHint")))
        return;
    // The user is active again, so an objection to idle sleep has served its purpose and the lock
    // is released.
    if (!changed.value(QStringLiteral("IdleHint")).toBool()) {
        d->idleVeto = {};
        return;
    }
    QPointer self(this);
    sharedSerialQueue().async([self] {
        // Observers without a can-sleep block are not asked; a block that returns false counts as
        // a veto.
        relay([](const Entry& e) { return e.canSleep; }, [self](int vetoes) {
            if (!self)
                return;
            QMetaObject::invokeMethod(self.data(), [self, vetoes] {
                if (!self)
                    return;
                // A single veto is enough: the answers yes, no, no give 2 vetoes and one idle
                // lock. A lock already held is kept, and a later round without vetoes releases it.
                if (vetoes < 1)
                    self->d->idleVeto = {};
                else if (!self->d->idleVeto.isValid())
                    self->d->idleVeto = self->d->inhibit(QStringLiteral("idle"), QStringLiteral("block"));
            });
        });
    });
}
