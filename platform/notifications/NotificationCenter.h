#pragma once

#include "DispatchQueue.h"
#include "Notification.h"

#include <functional>
#include <memory>

class QObject;

// Named notifications inside the process, in place of the original platform's default centre.
// Observers are blocks; each is kept until its token is removed or its owner is destroyed.
// May be used from any thread; no block is called while the centre holds its lock.
class NotificationCenter
{
public:
    using Block = std::function<void(const Notification&)>;

    // Names one observer. A null token (never handed out) is ignored when removed.
    class Token
    {
    public:
        Token() = default;
        bool isNull() const { return m_id == 0; }
        bool operator==(const Token& other) const { return m_id == other.m_id; }
        bool operator!=(const Token& other) const { return m_id != other.m_id; }

    private:
        friend class NotificationCenter;
        explicit Token(quint64 id) : m_id(id) {}
        quint64 m_id = 0;
    };

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Observes notifications named `name` (empty: every name) about `object` (invalid: any object;
    // otherwise equal values, or the same QObject). With a null queue the block runs at once on the
    // posting thread, inside post(); otherwise it is submitted to the queue. With an owner, the
    // observer is removed when the owner is destroyed.
    Token addObserver(const QString& name, const QVariant& object, const DispatchQueue& queue, Block block,
                      QObject* owner = nullptr);
    void removeObserver(Token token);
    // Removes every observer that the owner was given for.
    void removeObservers(QObject* owner);

    void post(const Notification& notification);
    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});

private:
    struct Private;
    std::unique_ptr<Private> d;
};
