#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

// The service's store of recent replies, in the manner of the platform's auto-purging cache: a count
// limit and a total cost limit, over which the least recently used entries are evicted. Safe for
// use from every connection's thread.
class SpindrelResultCache
{
public:
    explicit SpindrelResultCache(const QString& name);

    QString name() const { return m_name; }
    // Called, outside the cache's lock, with each object that leaves the cache (replaced, removed or
    // evicted): the service gives the buffers of its replies back for the next request.
    void setRemovalHandler(std::function<void(QVariantMap)> handler);
    void setCountLimit(quint64 limit);
    void setTotalCostLimit(quint64 limit);
    quint64 countLimit() const;
    quint64 totalCostLimit() const;

    std::optional<QVariantMap> objectForKey(const QString& key);
    // An entry costlier than the whole limit is not kept.
    void setObject(const QVariantMap& object, const QString& key, quint64 cost);
    void removeObjectForKey(const QString& key);
    void removeAllObjects();
    int count() const;

private:
    struct Entry
    {
        QString key;
        QVariantMap object;
        quint64 cost = 0;
    };
    // Takes entries over the limits out; they go to the removal handler once the lock is released.
    void evictLocked(std::vector<QVariantMap>* removed);
    void handOver(std::vector<QVariantMap>& removed);
    void changeLimits(const std::function<void()>& change);
    void removeLocked(const QString& key, std::vector<QVariantMap>* removed);

    const QString m_name;
    mutable std::mutex m_mutex;
    std::list<Entry> m_entries;   // most recently used first
    quint64 m_countLimit = 0;     // 0: no limit, as the platform's cache has it
    quint64 m_totalCostLimit = 0;
    quint64 m_totalCost = 0;
    std::function<void(QVariantMap)> m_removalHandler;
};
