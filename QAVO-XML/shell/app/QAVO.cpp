/*
 * Holds two objects shared by the whole process: the sender of class-level change signals and the
 * registry of folder watchers. The registry guards its table with a mutex and lets go of watchers
 * only after unlocking.
 */
#include "QAVO.h"

#include "MRVKLN_FileEvent.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>

QAVO* QAVO::classObject()
{
    static QAVO* object = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        object = new QAVO;   // lives for the process, like the class it stands for
        // The first caller may be on another thread, so the object is moved to the application's.
        // With no application yet it stays where it was made, as this runs once.
        if (QCoreApplication* app = QCoreApplication::instance(); app && object->thread() != app->thread())
            object->moveToThread(app->thread());
    });
    return object;
}

QAVO_FileEventRegistry& QAVO::fileEvents()
{
    static QAVO_FileEventRegistry* registry = new QAVO_FileEventRegistry;   // outlives every static user
    return *registry;
}

void QAVO::prepareForTermination()
{
    fileEvents().removeAllObjects();
}

std::shared_ptr<MRVKLN_FileEvent> QAVO_FileEventRegistry::objectForKey(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    // Null for an unknown key. The caller shares ownership, so a watcher removed meanwhile lives
    // on while this pointer is held.
    return m_watchers.value(key);
}

void QAVO_FileEventRegistry::setObject(std::shared_ptr<MRVKLN_FileEvent> watcher, const QString& key)
{
    std::shared_ptr<MRVKLN_FileEvent> previous;   // released after the lock: releasing stops it
    QMutexLocker lock(&m_mutex);
    previous = m_watchers.take(key);
    if (watcher)
        m_watchers.insert(key, std::move(watcher));
    lock.unlock();
}

void QAVO_FileEventRegistry::removeObjectForKey(const QString& key)
{
    setObject(nullptr, key);
}

void QAVO_FileEventRegistry::removeAllObjects()
{
    // Declared outside the locked block, so the watchers are released once the mutex is free.
    QHash<QString, std::shared_ptr<MRVKLN_FileEvent>> previous;
    {
        QMutexLocker lock(&m_mutex);
        previous.swap(m_watchers);
    }
}

qsizetype QAVO_FileEventRegistry::count() const
{
    QMutexLocker lock(&m_mutex);
    return m_watchers.size();
}
