#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

// The container of a data-folder catalogue: entry key ("<path>-<yyyyMMddHHmmss.SSS>") to the object
// made from that file. Catalogues are read from any thread while the folder watch changes them, so
// readers always get a snapshot (a copy of the map, cheap because maps share their data) and
// never walk a map that is being changed. Changes are made on the main queue only.
class QAVO_Catalogue
{
public:
    // Objects of one catalogue share one type (a job, a package, a folder URL ...); the catalogue's
    // operation casts them back.
    using Object = std::shared_ptr<void>;
    using Entries = QMap<QString, Object>;
    // The reload step of a catalogue: what went away and what came, after the container changed.
    using Reload = std::function<void(const Entries& removed, const Entries& added)>;

    Entries entries() const
    {
        QMutexLocker lock(&m_mutex);
        return m_entries;
    }
    qsizetype count() const
    {
        QMutexLocker lock(&m_mutex);
        return m_entries.size();
    }
    void removeAllObjects()
    {
        Entries previous;   // the objects go after the lock is released
        QMutexLocker lock(&m_mutex);
        previous.swap(m_entries);
    }
    void addAndRemove(const Entries& added, const QList<QString>& removedKeys)
    {
        QList<Object> released;   // objects whose last owner this was go after the lock is released
        QMutexLocker lock(&m_mutex);
        for (auto it = added.cbegin(); it != added.cend(); ++it)
            m_entries.insert(it.key(), it.value());
        for (const QString& key : removedKeys)
            released.append(m_entries.take(key));
        lock.unlock();
    }

private:
    mutable QMutex m_mutex;
    Entries m_entries;
};

using QAVO_CataloguePtr = std::shared_ptr<QAVO_Catalogue>;
