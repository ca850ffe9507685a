#pragma once

#include "DispatchQueue.h"

#include <memory>

// Counts work in flight: enter() before handing work off, leave() when it is done; notify() blocks
// run once the count is back at zero, and wait() blocks the caller until then. A cheap handle like
// DispatchQueue; copies count together.
class DispatchGroup
{
public:
    using Block = DispatchQueue::Block;

    DispatchGroup();
    ~DispatchGroup();
    DispatchGroup(const DispatchGroup&);
    DispatchGroup& operator=(const DispatchGroup&);

    void enter() const;
    // A leave() without a matching enter() is logged and ignored.
    void leave() const;
    // enter(), the block on the queue, then leave() (also when the block throws).
    void async(const DispatchQueue& queue, Block block) const;
    // Submits the block to the queue once the group is empty (at once when it is empty now).
    void notify(const DispatchQueue& queue, Block block) const;
    // Waits until the group is empty; a negative timeout waits for ever. Answers false on timeout.
    bool wait(double timeoutSeconds = -1) const;

    bool operator==(const DispatchGroup& other) const { return d == other.d; }

private:
    struct Private;
    std::shared_ptr<Private> d;
};
