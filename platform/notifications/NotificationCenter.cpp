/*
 * Matches posted notifications to registered observers and runs their blocks, at once or through a
 * dispatch queue. Posting copies the matching observers out under the mutex and delivers after
 * releasing it, so a block may itself post, add or remove observers. Removal takes two steps:
 * take() unlinks entries under the lock, then retire() switches them off and cuts the tie to their
 * owner outside it. Observers are shared pointers because a queued delivery can outlive the
 * removal; the active flag then turns it into nothing.
 */
#include "NotificationCenter.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcNotifications, "qavo.platform.notifications")

namespace {

struct Observer
{
    quint64 id = 0;
    QString name;
    QVariant object;
    DispatchQueue queue;
    NotificationCenter::Block block;
    QObject* owner = nullptr;   // compared only, never dereferenced
    QMetaObject::Connection ownerConnection;
    std::atomic_bool active{true};   // off once removed: deliveries already queued are skipped
};

bool isQObject(const QVariant& value)
{
    // The flag is set for pointers to QObject subclasses too, not just for QObject* itself.
    return value.metaType().flags().testFlag(QMetaType::PointerToQObject);
}

bool isNumber(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:   // a boolean is a number, as it was on the original platform
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// A wanted int 1 matches a posted double 1.0, but not the text "1": the types differ and text is
// no number, so it fails before the values are compared. A QObject on one side only is no match
// either.
bool objectMatches(const QVariant& wanted, const QVariant& posted)
{
    if (!wanted.isValid())
        return true;
    if (isQObject(wanted) || isQObject(posted))
        return isQObject(wanted) && isQObject(posted) && wanted.value<QObject*>() == posted.value<QObject*>();
    // Values of one type compare as that type does; numbers compare across their types. No
    // conversion between text and numbers.
    if (wanted.metaType() != posted.metaType() && !(isNumber(wanted) && isNumber(posted)))
        return false;
    return wanted == posted;
}

// Catches what a block throws, so that one failing observer neither ends the loop in post() nor
// throws into the dispatch queue. Removal does not wait for a block that is already past the
// active check.
void deliver(const Observer& observer, const Notification& notification)
{
    if (!observer.active.load())
        return;
    try {
        observer.block(notification);
    } catch (const std::exception& e) {
        qCWarning(lcNotifications, "Observer of \"%s\" threw: %s", qUtf8Printable(notification.name), e.what());
    } catch (...) {
        qCWarning(lcNotifications, "Observer of \"%s\" threw an unknown exception",
                  qUtf8Printable(notification.name));
    }
}

} // namespace

struct NotificationCenter::Private
{
    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;
    // Starts at 1 because 0 is the null token.
    quint64 nextId = 1;

    // Unlinks observers (under the lock); the caller deactivates and disconnects them outside it.
    template <typename Predicate>
    std::vector<std::shared_ptr<Observer>> take(Predicate matches)
    {
        std::vector<std::shared_ptr<Observer>> taken;
        std::lock_guard lock(mutex);
        for (auto it = observers.begin(); it != observers.end();) {
            if (matches(**it)) {
                taken.push_back(std::move(*it));
                it = observers.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }

    // Runs while the caller still holds the taken entries, so blocks are released outside the lock
    // too and their captures may call the centre from a destructor.
    static void retire(const std::vector<std::shared_ptr<Observer>>& taken)
    {
        for (const auto& observer : taken) {
            observer->active = false;
            QObject::disconnect(observer->ownerConnection);
        }
    }
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    static auto* center = new NotificationCenter;   // lives until the process ends
    return *center;
}

NotificationCenter::NotificationCenter() : d(std::make_unique<Private>()) {}

NotificationCenter::~NotificationCenter()
{
    // The owner connections capture this centre; left connected, they would call into it after its
    // end.
    Private::retire(d->take([](const Observer&) { return true; }));
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const QVariant& object,
                                                          const DispatchQueue& queue, Block block, QObject* owner)
{
    if (!block)
        return {};
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->object = object;
    observer->queue = queue;
    observer->block = std::move(block);
    observer->owner = owner;
    {
        // The id is drawn ahead of the insertion because the connection to the owner captures the
        // token. Connecting itself happens without the lock.
        std::lock_guard lock(d->mutex);
        observer->id = d->nextId++;
    }
    const Token token(observer->id);
    if (owner) {
        // Direct: runs in the destroying thread, before the owner's memory is gone.
        observer->ownerConnection =
            QObject::connect(owner, &QObject::destroyed, [this, token] { removeObserver(token); });
    }
    {
        std::lock_guard lock(d->mutex);
        d->observers.push_back(observer);
    }
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    if (token.isNull())
        return;
    // Ids are not handed out again, so removing a token twice finds nothing the second time.
    Private::retire(d->take([&](const Observer& observer) { return observer.id == token.m_id; }));
}

void NotificationCenter::removeObservers(QObject* owner)
{
    if (!owner)
        return;
    Private::retire(d->take([&](const Observer& observer) { return observer.owner == owner; }));
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo)
{
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(d->mutex);
        for (const auto& observer : d->observers) {
            if ((observer->name.isEmpty() || observer->name == notification.name)
                && objectMatches(observer->object, notification.object))
                matching.push_back(observer);
        }
    }
    for (const auto& observer : matching) {
        if (observer->queue.isNull())
            deliver(*observer, notification);
        else
            observer->queue.async([observer, notification] { deliver(*observer, notification); });
    }
}
