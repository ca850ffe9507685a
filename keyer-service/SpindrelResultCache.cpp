/*
 * Keeps objects by key in a list ordered by last use, with one mutex over the list, the limits and
 * the running cost. Operations that drop objects collect them in a local vector under the lock,
 * then release it and let handOver pass them to the removal handler. Lookup walks the list, so its
 * time grows with the number of entries.
 */
#include "SpindrelResultCache.h"

SpindrelResultCache::SpindrelResultCache(const QString& name) : m_name(name) {}

void SpindrelResultCache::setRemovalHandler(std::function<void(QVariantMap)> handler)
{
    std::lock_guard lock(m_mutex);
    m_removalHandler = std::move(handler);
}

void SpindrelResultCache::setCountLimit(quint64 limit)
{
    changeLimits([&] { m_countLimit = limit; });
}

void SpindrelResultCache::setTotalCostLimit(quint64 limit)
{
    changeLimits([&] { m_totalCostLimit = limit; });
}

// A lowered limit takes effect at once: the change and the eviction it calls for happen under the
// same lock.
void SpindrelResultCache::changeLimits(const std::function<void()>& change)
{
    std::vector<QVariantMap> removed;
    {
        std::lock_guard lock(m_mutex);
        change();
        evictLocked(&removed);
    }
    handOver(removed);
}

quint64 SpindrelResultCache::countLimit() const
{
    std::lock_guard lock(m_mutex);
    return m_countLimit;
}

quint64 SpindrelResultCache::totalCostLimit() const
{
    std::lock_guard lock(m_mutex);
    return m_totalCostLimit;
}

std::optional<QVariantMap> SpindrelResultCache::objectForKey(const QString& key)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->key == key) {
            // Splicing relinks the node to the front without copying the entry.
            m_entries.splice(m_entries.begin(), m_entries, it);
            return m_entries.front().object;
        }
    }
    return std::nullopt;
}

void SpindrelResultCache::setObject(const QVariantMap& object, const QString& key, quint64 cost)
{
    std::vector<QVariantMap> removed;
    {
        std::lock_guard lock(m_mutex);
        // The old entry leaves even when the new object is too costly to keep, so a key never goes
        // on answering with a replaced object.
        removeLocked(key, &removed);
        if (m_totalCostLimit == 0 || cost <= m_totalCostLimit) {
            m_entries.push_front({key, object, cost});
            m_totalCost += cost;
            evictLocked(&removed);
        }
    }
    handOver(removed);
}

void SpindrelResultCache::removeObjectForKey(const QString& key)
{
    std::vector<QVariantMap> removed;
    {
        std::lock_guard lock(m_mutex);
        removeLocked(key, &removed);
    }
    handOver(removed);
}

void SpindrelResultCache::removeLocked(const QString& key, std::vector<QVariantMap>* removed)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->key == key) {
            m_totalCost -= it->cost;
            removed->push_back(std::move(it->object));
            m_entries.erase(it);
            return;
        }
    }
}

void SpindrelResultCache::removeAllObjects()
{
    std::vector<QVariantMap> removed;
    {
        std::lock_guard lock(m_mutex);
        for (Entry& entry : m_entries)
            removed.push_back(std::move(entry.object));
        m_entries.clear();
        m_totalCost = 0;
    }
    handOver(removed);
}

int SpindrelResultCache::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

void SpindrelResultCache::evictLocked(std::vector<QVariantMap>* removed)
{
    // Drops from the least recently used end. With a cost limit of 100, adding 40 to entries of 30
    // and 60 gives 130; dropping the 60 at the back leaves 70.
    while (!m_entries.empty()
           && ((m_countLimit != 0 && m_entries.size() > m_countLimit)
               || (m_totalCostLimit != 0 && m_totalCost > m_totalCostLimit))) {
        m_totalCost -= m_entries.back().cost;
        removed->push_back(std::move(m_entries.back().object));
        m_entries.pop_back();
    }
}

void SpindrelResultCache::handOver(std::vector<QVariantMap>& removed)
{
    // The handler is copied under the lock and called without it, so it may call the cache again
    // without blocking on the same mutex.
    std::function<void(QVariantMap)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_removalHandler;
    }
    for (QVariantMap& object : removed)
        if (handler)
            handler(std::move(object));
}
