#pragma once

#include "NotificationCenter.h"

#include <QLatin1String>

#include <memory>

// Notifications between programs of the user's session, in place of the original platform's
// distributed centre: one D-Bus signal on the session bus,
//   interface "com.vantorel.qavo.DistributedNotifications", member "Notification",
//   path "/com/vantorel/qavo/DistributedNotifications", signature "ssa{sv}":
//   the name, the object (a string, empty for none) and the user information.
// User information travels as property-list values: strings, numbers, booleans, data, lists and
// nested dictionaries; dates are sent as ISO 8601 text in UTC and URLs as their text, and other
// values are left out (logged). Every program of the session that observes the name receives the
// notification, the posting one included. A received notification names its sender (see
// Notification), and the bus can be asked who that sender is, so that an observer can accept a
// notice only from the program it expects.
class DistributedNotificationCenter
{
public:
    using Block = NotificationCenter::Block;   // the notification's object is a QString
    using Token = NotificationCenter::Token;

    static constexpr QLatin1String kInterface{"com.vantorel.qavo.DistributedNotifications"};
    static constexpr QLatin1String kPath{"/com/vantorel/qavo/DistributedNotifications"};
    static constexpr QLatin1String kMember{"Notification"};

    static DistributedNotificationCenter& defaultCenter();

    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    // Returns once the bus has the notification. Answers false (and logs once) when there is no
    // session bus.
    bool post(const QString& name, const QString& object = {}, const QVariantMap& userInfo = {});

    // Observes `name` (empty: every name) about `object` (empty: any object). The block is submitted
    // to the queue, or to the main queue when the queue is null. Without a session bus the observer
    // is kept but never called; isActive() tells.
    Token addObserver(const QString& name, const QString& object, const DispatchQueue& queue, Block block,
                      QObject* owner = nullptr);
    void removeObserver(Token token);
    void removeObservers(QObject* owner);

    // Whether notifications from the session bus can arrive.
    bool isActive() const;

    // What the bus daemon knows of a sender (a unique name such as ":1.42") or of a well-known name.
    // Each waits for the daemon's answer (at most a few seconds), so ask from a worker queue, never
    // from the main thread. Unknown senders and names, and a missing bus, answer -1, 0 or empty.
    qint64 unixUserOfSender(const QString& sender) const;
    qint64 processIdentifierOfSender(const QString& sender) const;
    QString ownerOfName(const QString& busName) const;

    // The bus the centre uses: the session bus when empty, else the bus at that D-Bus address (a
    // test's own daemon). Observers move to the new bus; notifications already on their way from
    // the old one may still arrive.
    void setBusAddress(const QString& address);

private:
    DistributedNotificationCenter();
    struct Private;
    std::unique_ptr<Private> d;
};
