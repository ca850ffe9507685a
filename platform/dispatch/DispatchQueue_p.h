#pragma once

// Shared between the queue and group sources only.

namespace DispatchInternal {

// Marks the calling thread as waiting on other work for as long as it lives, so that the pool
// may start another worker in its place while it waits.
class BlockingScope
{
public:
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

private:
    bool m_counted;
};

} // namespace DispatchInternal
