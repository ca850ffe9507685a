#include "QAVO_KeyingScope.h"

#include "QAVO_Job.h"

#include <QHash>
#include <QMutex>

#include <atomic>

namespace {

// What the keyed photos of one job met: its first keying failure.
struct JobKeying
{
    QMutex mutex;
    Error failure;
};

// The jobs that rendered keyed photos, by identity; entries of jobs that are gone are dropped.
struct Registry
{
    QMutex mutex;
    QHash<const QAVO_Job*, std::pair<std::weak_ptr<QAVO_Job>, std::shared_ptr<JobKeying>>> jobs;
};

Registry& registry()
{
    static Registry* made = new Registry;   // reached from rendering threads until the process ends
    return *made;
}

std::shared_ptr<JobKeying> keyingOfJob(const std::shared_ptr<QAVO_Job>& job)
{
    if (!job)
        return std::make_shared<JobKeying>();
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    for (auto it = r.jobs.begin(); it != r.jobs.end();) {
        if (it->first.expired())
            it = r.jobs.erase(it);
        else
            ++it;
    }
    auto& entry = r.jobs[job.get()];
    if (!entry.second || entry.first.lock() != job)
        entry = {job, std::make_shared<JobKeying>()};
    return entry.second;
}

struct NotifierSlot
{
    QMutex mutex;
    QAVO_KeyingScope::Notifier notifier;
};

NotifierSlot& notifierSlot()
{
    static NotifierSlot* made = new NotifierSlot;
    return *made;
}

// Whether the last keying request of the process failed: a failure period lasts until one succeeds.
std::atomic<bool> s_failing{false};

} // namespace

struct QAVO_KeyingScope::Private
{
    std::shared_ptr<JobKeying> job;
    Error first;
    Private* outer = nullptr;

    void keep(const Error& error)
    {
        if (first.isNull())
            first = error;
    }
};

namespace {
// The innermost scope of this thread (a QAVO_KeyingScope::Private), or null.
thread_local void* t_innermost = nullptr;
} // namespace

QAVO_KeyingScope::QAVO_KeyingScope(const std::shared_ptr<QAVO_Job>& job) : d(std::make_unique<Private>())
{
    d->job = keyingOfJob(job);
    d->outer = static_cast<Private*>(t_innermost);
    t_innermost = d.get();
}

QAVO_KeyingScope::~QAVO_KeyingScope()
{
    t_innermost = d->outer;
}

Error QAVO_KeyingScope::error() const
{
    return d->first;
}

Error QAVO_KeyingScope::earlierFailure()
{
    Private* scope = static_cast<Private*>(t_innermost);
    if (!scope)
        return {};
    Error earlier;
    {
        QMutexLocker lock(&scope->job->mutex);
        earlier = scope->job->failure;
    }
    if (!earlier.isNull())
        scope->keep(earlier);
    return earlier;
}

void QAVO_KeyingScope::noteFailure(const Error& error)
{
    if (Private* scope = static_cast<Private*>(t_innermost)) {
        scope->keep(error);
        QMutexLocker lock(&scope->job->mutex);
        if (scope->job->failure.isNull())
            scope->job->failure = error;
    }
    if (s_failing.exchange(true))
        return;
    Notifier notifier;
    {
        QMutexLocker lock(&notifierSlot().mutex);
        notifier = notifierSlot().notifier;
    }
    if (notifier)
        notifier(error);
}

void QAVO_KeyingScope::noteSuccess()
{
    s_failing = false;
}

void QAVO_KeyingScope::setFailureNotifier(Notifier notifier)
{
    QMutexLocker lock(&notifierSlot().mutex);
    notifierSlot().notifier = std::move(notifier);
}

bool QAVO_KeyingScope::hasFailureNotifier()
{
    QMutexLocker lock(&notifierSlot().mutex);
    return static_cast<bool>(notifierSlot().notifier);
}
