#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

// A map table of weak references to objects: an object that is destroyed leaves its key reading
// null. Storing null removes the key.
template<typename Key>
class MRVKLN_subscripting
{
public:
    QObject* objectForKeyedSubscript(const Key& key) const { return m_table.value(key).data(); }
    void setObject(QObject* object, const Key& key)
    {
        if (object)
            m_table.insert(key, object);
        else
            m_table.remove(key);
    }
    bool contains(const Key& key) const { return m_table.contains(key); }
    qsizetype count() const { return m_table.size(); }

private:
    QHash<Key, QPointer<QObject>> m_table;
};
