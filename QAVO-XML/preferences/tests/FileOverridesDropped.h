#pragma once

// Root writes anywhere: a test that needs a folder to refuse writes drops, on the main thread, the
// capabilities that let it, and takes them back afterwards.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace prefstest {

class FileOverridesDropped
{
public:
    FileOverridesDropped()
    {
        if (::geteuid() != 0) {
            m_dropped = true;
            return;
        }
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[capability / 32].effective &= ~(1u << (capability % 32));
        m_dropped = ::syscall(SYS_capset, &m_header, lowered) == 0;
        m_restore = m_dropped;
    }
    ~FileOverridesDropped() { restore(); }
    void restore()
    {
        if (m_restore)
            ::syscall(SYS_capset, &m_header, m_saved);
        m_restore = false;
    }
    bool dropped() const { return m_dropped; }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
    bool m_restore = false;
};

} // namespace prefstest
