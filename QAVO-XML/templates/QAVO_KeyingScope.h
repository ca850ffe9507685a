#pragma once

#include "Error.h"

#include <functional>
#include <memory>

class QAVO_Job;

// What the keying service's failures do to the renders of one output run. A print with the photo's
// backing left in is a wrong print: while a scope lives on a thread, a keyed photo whose service
// fails makes error() the service's error, which the run answers instead of delivering, and every
// later keyed request of the same job fails at once instead of waiting for the service again.
// Renders outside a scope (previews, editors) still draw such a photo unkeyed.
//
// Every failure, inside a scope or not, reaches the failure notifier once per failure period: from
// the first failure after a keyed photo came back (or after start-up) to the next one that does.
class QAVO_KeyingScope
{
public:
    // The job whose keyed photos share one fate; without one, the scope's own renders alone.
    explicit QAVO_KeyingScope(const std::shared_ptr<QAVO_Job>& job = nullptr);
    ~QAVO_KeyingScope();
    QAVO_KeyingScope(const QAVO_KeyingScope&) = delete;
    QAVO_KeyingScope& operator=(const QAVO_KeyingScope&) = delete;

    // The first keying failure the scope's renders met (their own, or the job's earlier one).
    Error error() const;

    // For the renderer, on the rendering thread. The job's earlier failure when the innermost scope
    // of this thread belongs to a job that failed already (the request is then not sent), else a
    // null error.
    static Error earlierFailure();
    // A request that failed, or that came back keyed.
    static void noteFailure(const Error& error);
    static void noteSuccess();

    // Called once per failure period, on the thread that met the failure; set at start-up.
    using Notifier = std::function<void(const Error& error)>;
    static void setFailureNotifier(Notifier notifier);
    static bool hasFailureNotifier();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
