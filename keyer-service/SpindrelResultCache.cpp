#include "SpindrelResultCache.h"

SpindrelResultCache::SpindrelResultCache(const QString& name) : m_name(name) {}

void SpindrelResultCache::setCountLimit(quint64 limit)
{
    std::lock_guard lock(m_mutex);
    m_countLimit = limit;
    evictLocked();
}

void SpindrelResultCache::setTotalCostLimit(quint64 limit)
{
    std::lock_guard lock(m_mutex);
    m_totalCostLimit = limit;
    evictLocked();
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
            m_entries.splice(m_entries.begin(), m_entries, it);
            return m_entries.front().object;
        }
    }
    return std::nullopt;
}

void SpindrelResultCache::setObject(const QVariantMap& object, const QString& key, quint64 cost)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->key == key) {
            m_totalCost -= it->cost;
            m_entries.erase(it);
            break;
        }
    }
    if (m_totalCostLimit != 0 && cost > m_totalCostLimit)
        return;
    m_entries.push_front({key, object, cost});
    m_totalCost += cost;
    evictLocked();
}

void SpindrelResultCache::removeObjectForKey(const QString& key)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->key == key) {
            m_totalCost -= it->cost;
            m_entries.erase(it);
            return;
        }
    }
}

void SpindrelResultCache::removeAllObjects()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_totalCost = 0;
}

int SpindrelResultCache::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

void SpindrelResultCache::evictLocked()
{
    while (!m_entries.empty()
           && ((m_countLimit != 0 && m_entries.size() > m_countLimit)
               || (m_totalCostLimit != 0 && m_totalCost > m_totalCostLimit))) {
        m_totalCost -= m_entries.back().cost;
        m_entries.pop_back();
    }
}
