#pragma once

// A Samba share of the test's own, reached the way the machines of an event reach one: a private
// smbd (a configuration, port, state folders and one share "qavo" on a folder of the test, nothing
// of the machine's own Samba), run as a child of the test in a process group of its own, and one
// FUSE mount of that share per machine through smbnetfs, each its own SMB client.
//
// smbnetfs shows the share at "<mount point>/127.0.0.1:<port>/qavo". Nothing here is announced or
// reachable from outside the machine: the server listens on 127.0.0.1 only.
//
//   QavoTest::SambaShare samba(folder);
//   if (const QString why = QavoTest::SambaShare::unavailable(); !why.isEmpty()) GTEST_SKIP() << why;
//   ASSERT_TRUE(samba.start()) << samba.failure();
//   const QString share = samba.mount(QStringLiteral("station0"));   // a path on the mount
#include <QString>

#include <memory>

namespace QavoTest {

class SambaShare
{
public:
    // The server's state and the share's folder lie in `folder`.
    explicit SambaShare(const QString& folder);
    ~SambaShare();   // unmounts every mount and ends the server
    SambaShare(const SambaShare&) = delete;
    SambaShare& operator=(const SambaShare&) = delete;

    // Why no share can be had on this machine (smbd or smbnetfs not installed, no FUSE device);
    // empty when it can.
    static QString unavailable();

    bool start();
    QString failure() const;
    // True when the last failure was the machine refusing a FUSE mount (a sandbox): a reason to
    // skip, not a fault.
    bool mountRefused() const;

    // The share's folder as the server holds it.
    QString shareFolder() const;
    // A mount of the share of its own for `machine`: the share's folder through it; empty on failure.
    QString mount(const QString& machine);
    // What the station's writers need of a shared folder and the mounted share `share` lacks: a file
    // renamed while its writer still holds it open (the writers keep their copy open, and locked,
    // until it has its name), or a name taken without replacing (a no-replace rename or a hard
    // link). Empty when it has both.
    static QString missingFileSemantics(const QString& share);

    // The server goes away at once (killed with every connection it served) and comes back on the
    // same port and share.
    void stopServer();
    bool restartServer();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace QavoTest
