#pragma once

#include "Error.h"

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <sys/types.h>

// Messages between our processes: a dictionary sent as a binary property list behind a 4-byte
// big-endian length. One request and at most one reply travel over a connection.
//
// Byte arrays of kAttachmentThreshold or more (photo data) travel beside the property list, so
// they are never copied through its encoder: in the list each stands as the placeholder
// {kAttachmentKey: n}, the high bit of the length says attachments follow the list, and after the
// list come their count (4 bytes), their lengths (8 bytes each) and their raw bytes, all big-endian.
// A message without such arrays keeps the plain form, which older peers read.
namespace Xpc {

using Clock = std::chrono::steady_clock;

// Errors of the connection layer, in the platform's Cocoa domain with its XPC codes.
inline constexpr qint64 kConnectionInterrupted = 4097; // the peer went away before it answered
inline constexpr qint64 kConnectionInvalid = 4099;     // no peer, or the connection was closed here
inline constexpr qint64 kReplyInvalid = 4101;          // a reply that is not a well-formed message
// A request or reply that did not complete in time is NSPOSIXErrorDomain / ETIMEDOUT.

// Caps on one message: a request only names files; a reply carries TIFF data of whole photos.
inline constexpr quint32 kMaxRequestLength = 64u * 1024 * 1024;
inline constexpr quint32 kMaxReplyLength = 1024u * 1024 * 1024;

inline constexpr qsizetype kAttachmentThreshold = 1024 * 1024;
// Reserved in messages that carry attachments: a dictionary holding this key is a placeholder.
inline const QString kAttachmentKey = QStringLiteral("$xpcAttachment");

// The bytes that the messages being read on the connections of one service may hold together: a
// hostile client cannot make the service buffer more by opening many connections.
class ByteBudget
{
public:
    explicit ByteBudget(quint64 limit) : m_limit(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    quint64 limit() const { return m_limit; }
    quint64 used() const;

    // The part one connection holds; given back when the connection ends.
    class Claim
    {
    public:
        explicit Claim(ByteBudget* budget) : m_budget(budget) {}
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        // False, taking nothing, when the budget has not that much left.
        bool take(quint64 bytes);

    private:
        ByteBudget* m_budget;
        quint64 m_taken = 0;
    };

private:
    mutable std::mutex m_mutex;
    const quint64 m_limit;
    quint64 m_used = 0;
};

// Writes one framed message before the deadline.
bool writeMessage(int fd, const QVariantMap& message, Clock::time_point deadline, Error* error = nullptr);
// Reads one framed message before the deadline. maxLength caps everything after the first length
// (list, attachment table and attachments together). A length over maxLength, a body that is not a
// dictionary, a placeholder without its attachment, an early end or the deadline gives an empty
// map and *error. With a claim, the list and its attachments are taken from its budget before they
// are read, and a message the budget cannot hold gives ENOBUFS.
QVariantMap readMessage(int fd, quint32 maxLength, Clock::time_point deadline, Error* error = nullptr,
                        ByteBudget::Claim* claim = nullptr);

// The peer of a connected Unix socket, from the kernel (SO_PEERCRED).
struct PeerCredentials
{
    pid_t pid = 0;
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
};
bool peerCredentials(int fd, PeerCredentials* peer, Error* error = nullptr);
// Only processes of the same user may talk to our services.
bool isPeerAccepted(const PeerCredentials& peer, uid_t expectedUid);

// The private folder of the user's sockets: $XDG_RUNTIME_DIR/<name>, created with mode 0700 and
// refused when it is a symlink, belongs to another user or is open to others. Without
// XDG_RUNTIME_DIR, /tmp/<name>-<uid> under the same checks.
QString runtimeFolder(const QString& name, Error* error = nullptr);

} // namespace Xpc
