#pragma once

#include <QMutex>
#include <QMutexLocker>

// One registered hook, set from above at start-up and read from any thread. Readers take a copy,
// so a hook replaced meanwhile never runs half-replaced.
template<class Hook>
class QAVO_MakerSlot
{
public:
    void set(Hook hook)
    {
        QMutexLocker lock(&m_mutex);
        m_hook = std::move(hook);
    }
    Hook get() const
    {
        QMutexLocker lock(&m_mutex);
        return m_hook;
    }

private:
    mutable QMutex m_mutex;
    Hook m_hook;
};
