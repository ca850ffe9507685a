/*
 * Carries property-list dictionaries over a Unix stream socket, one message per call, and holds
 * the peer check and private folder that both ends rely on. A sender lifts large byte arrays out
 * of the dictionary, leaves numbered placeholders, and writes the binary list followed by the raw
 * arrays. A reader takes the steps in reverse: it checks each announced length against the limit
 * and the shared byte budget before it allocates, then moves the arrays back into the parsed tree.
 * One deadline covers a whole message, since the socket loops wait through the same poll helper.
 */
#include "XpcMessage.h"

#include "LargeBuffer.h"
#include "Plist.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <optional>
#include <type_traits>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Same category name as the listener's, so one logging rule governs both.
Q_LOGGING_CATEGORY(lcXpcMessage, "qavo.platform.xpc")

namespace Xpc {

namespace {

// Turns a deadline into a poll time-out. A passed deadline gives 0, never a negative number, which
// poll would take as "wait for ever". The cap of 3,600,000 ms keeps the value within an int; it
// also means that a single wait lasts an hour at most, because waitFor takes an expired poll for
// the deadline.
int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 60 * 60 * 1000));
}

bool timedOut(Error* error)
{
    return fail(error, Error::kPOSIXDomain, ETIMEDOUT, QStringLiteral("The connection timed out."));
}

// Waits until the socket can be read or written; false at the deadline or on a poll error.
bool waitFor(int fd, short events, Clock::time_point deadline, Error* error)
{
    // The remaining time is worked out anew on each round, so signals that interrupt poll do not
    // extend the wait.
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, millisecondsUntil(deadline));
        // Also true when poll reports only a hang-up or an error; the send or recv that follows
        // then returns the actual reason.
        if (n > 0)
            return true;
        if (n == 0)
            return timedOut(error);
        if (errno != EINTR)
            return fail(error, Error::fromErrno(errno));
    }
}

// Sends everything or fails. After a failure part of the message may already be out, so the stream
// cannot be used for another message.
bool writeAll(int fd, const char* bytes, size_t length, Clock::time_point deadline, Error* error)
{
    while (length > 0) {
        if (!waitFor(fd, POLLOUT, deadline, error))
            return false;
        // MSG_NOSIGNAL turns a vanished reader into EPIPE instead of a SIGPIPE that would end the
        // process. MSG_DONTWAIT sends only what fits now, even on a blocking descriptor, so that
        // all waiting happens in waitFor under the deadline.
        const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            // Readiness can be gone again by the time of the call; that is no failure, the loop
            // just waits once more.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            if (errno == EPIPE || errno == ECONNRESET)
                return fail(error, Error::kCocoaDomain, kConnectionInterrupted,
                            QStringLiteral("The connection was interrupted."));
            return fail(error, Error::fromErrno(errno));
        }
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

// Reads exactly `length` bytes; *gotNone tells an end before the first byte from a torn message.
bool readAll(int fd, char* bytes, size_t length, Clock::time_point deadline, Error* error)
{
    while (length > 0) {
        if (!waitFor(fd, POLLIN, deadline, error))
            return false;
        const ssize_t n = ::recv(fd, bytes, length, MSG_DONTWAIT);
        // Zero bytes from recv means the peer closed its end; since bytes are still owed here, it
        // counts as an interruption, just like ECONNRESET below.
        if (n == 0)
            return fail(error, Error::kCocoaDomain, kConnectionInterrupted,
                        QStringLiteral("The connection was interrupted."));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            if (errno == ECONNRESET)
                return fail(error, Error::kCocoaDomain, kConnectionInterrupted,
                            QStringLiteral("The connection was interrupted."));
            return fail(error, Error::fromErrno(errno));
        }
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

// Refuses at once rather than waiting for other messages to release their bytes. ENOBUFS lets a
// caller tell a full budget from a malformed message, which gets kReplyInvalid.
bool overBudget(Error* error, quint64 bytes)
{
    qCWarning(lcXpcMessage) << "Xpc::readMessage: no room for a message of" << bytes << "bytes";
    return fail(error, Error::kPOSIXDomain, ENOBUFS,
                QStringLiteral("The service holds too many messages to read one of %1 bytes.").arg(bytes));
}

// For content that arrived but breaks the format or the length limit, as opposed to a socket
// error. Each refusal is logged with its reason.
bool replyInvalid(Error* error, const QString& reason)
{
    qCWarning(lcXpcMessage) << "Xpc::readMessage: refused message:" << reason;
    return fail(error, Error::kCocoaDomain, kReplyInvalid,
                QStringLiteral("The message is not valid: %1.").arg(reason));
}

// Set in the first length when attachments follow the list; no list of ours comes near 2 GiB.
constexpr quint32 kAttachmentsFlag = 0x80000000u;
// As deep as the property-list layer goes; deeper values are refused by its encoder anyway.
constexpr int kMaxDepth = 512;

// Fills from the last byte backwards: 300 in 4 bytes becomes 00 00 01 2C.
void putBigEndian(char* at, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        at[i] = char(value & 0xff);
}

quint64 bigEndian(const char* at, int size)
{
    // The cast to quint8 matters where char is signed: a byte of 0x80 or more would otherwise be
    // sign-extended and overwrite the higher bytes already gathered.
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(at[i]);
    return value;
}

std::optional<QVariant> withPlaceholders(const QVariant& value, QList<QByteArray>* attachments, bool* reserved,
                                         int depth);

// A copy of the container with its large arrays replaced; nothing when it holds none, so that small
// messages are encoded from the caller's own map.
template <typename Container>
std::optional<QVariant> containerWithPlaceholders(const Container& items, QList<QByteArray>* attachments,
                                                  bool* reserved, int depth)
{
    constexpr bool isList = std::is_same_v<Container, QVariantList>;
    // Only dictionaries have keys. A caller's own use of the placeholder key is merely noted here,
    // because whether it is a problem depends on attachments that may turn up later in the walk.
    if constexpr (!isList) {
        if (items.contains(kAttachmentKey))
            *reserved = true;
    }
    std::optional<Container> copy;
    qsizetype index = 0;
    // Iterates over the untouched original while replacements go into the copy, so the iterators
    // stay valid when the copy detaches.
    for (auto it = items.constBegin(); it != items.constEnd(); ++it, ++index) {
        std::optional<QVariant> replaced = withPlaceholders(*it, attachments, reserved, depth + 1);
        if (!replaced)
            continue;
        if (!copy)
            copy = items;   // shares the other values; arrays are not copied
        if constexpr (isList)
            (*copy)[index] = std::move(*replaced);
        else
            (*copy)[it.key()] = std::move(*replaced);
    }
    if (!copy)
        return std::nullopt;
    return QVariant::fromValue(*copy);
}

// Walks the value depth first and numbers the large arrays in the order it meets them. With large
// arrays x and y, {"a": x, "b": [y]} becomes {"a": {key: 0}, "b": [{key: 1}]} and the attachments
// are x, y. Nothing returned means "use the value as it is".
std::optional<QVariant> withPlaceholders(const QVariant& value, QList<QByteArray>* attachments, bool* reserved,
                                         int depth)
{
    if (depth > kMaxDepth)
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        if (bytes.size() < kAttachmentThreshold)
            return std::nullopt;
        // Shares the caller's bytes instead of copying them. The index is taken after the append,
        // hence the minus one.
        attachments->append(bytes);
        return QVariant(QVariantMap{{kAttachmentKey, qlonglong(attachments->size() - 1)}});
    }
    case QMetaType::QVariantList:
        return containerWithPlaceholders(value.toList(), attachments, reserved, depth);
    case QMetaType::QVariantMap:
        return containerWithPlaceholders(value.toMap(), attachments, reserved, depth);
    case QMetaType::QVariantHash:
        return containerWithPlaceholders(value.toHash(), attachments, reserved, depth);
    default:
        return std::nullopt;
    }
}

// The attachment a placeholder names, or -1 with *reason when the dictionary is a malformed one.
qint64 placeholderIndex(const QVariantMap& map, quint32 count, QString* reason)
{
    const QVariant index = map.value(kAttachmentKey);
    // The index has to be the sole entry and a 64-bit integer, which is how withPlaceholders
    // writes it; anything else is refused rather than converted.
    if (map.size() != 1 || index.typeId() != QMetaType::LongLong) {
        *reason = QStringLiteral("a malformed attachment placeholder");
        return -1;
    }
    const qint64 n = index.toLongLong();
    if (n < 0 || n >= qint64(count)) {
        *reason = QStringLiteral("a placeholder for attachment %1 of %2").arg(n).arg(count);
        return -1;
    }
    return n;
}

// Checks that the placeholders name each attachment exactly once, before any attachment is read.
bool checkPlaceholders(const QVariant& value, quint32 count, QList<bool>* used, QString* reason)
{
    if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : value.toList())
            if (!checkPlaceholders(item, count, used, reason))
                return false;
    } else if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        if (map.contains(kAttachmentKey)) {
            const qint64 index = placeholderIndex(map, count, reason);
            if (index < 0)
                return false;
            // putAttachments moves each array out of the list, so a second mention would find it
            // empty.
            if ((*used)[index]) {
                *reason = QStringLiteral("attachment %1 named twice").arg(index);
                return false;
            }
            (*used)[index] = true;
            // A valid placeholder has no other entries, so there is nothing below it to visit.
            return true;
        }
        for (const QVariant& item : map)
            if (!checkPlaceholders(item, count, used, reason))
                return false;
    }
    return true;
}

// Puts the attachments in place of their (checked) placeholders; each array moves, none is copied.
void putAttachments(QVariant& value, QList<QByteArray>& attachments)
{
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        value = QVariant();   // the list is then the only owner and is changed in place
        for (QVariant& item : list)
            putAttachments(item, attachments);
        value = QVariant::fromValue(list);
    } else if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        value = QVariant();
        if (map.contains(kAttachmentKey)) {
            QByteArray& bytes = attachments[map.value(kAttachmentKey).toLongLong()];
            value = QVariant(bytes);
            bytes = QByteArray();
            return;
        }
        for (auto it = map.begin(); it != map.end(); ++it)
            putAttachments(it.value(), attachments);
        value = QVariant::fromValue(map);
    }
}

// The attachments after the list, for a message of `listLength` bytes under `maxLength` in all.
bool readAttachments(int fd, const QVariantMap& message, quint32 listLength, quint32 maxLength,
                     Clock::time_point deadline, QList<QByteArray>* attachments, ByteBudget::Claim* claim,
                     Error* error)
{
    // The top level has to stay a dictionary; a placeholder there would turn the whole message
    // into a byte array.
    if (message.contains(kAttachmentKey))
        return replyInvalid(error, QStringLiteral("a placeholder in place of the message"));
    // Cannot wrap: readMessage has already refused a list longer than maxLength. The count, the
    // table and the arrays all draw on what is left. With a limit of 1000, a list of 200 and 2
    // attachments, 800 − 4 − 16 leaves 780 bytes for the arrays.
    quint64 budget = quint64(maxLength) - listLength;
    char countBytes[4];
    if (!readAll(fd, countBytes, sizeof countBytes, deadline, error))
        return false;
    const quint32 count = quint32(bigEndian(countBytes, 4));
    if (count == 0)
        return replyInvalid(error, QStringLiteral("no attachments after a list that announced them"));
    // Computed in 64 bits, since eight times a 32-bit count can exceed 32 bits. This comes before
    // the table is allocated, so a huge count costs no memory.
    if (sizeof countBytes + 8ull * count > budget)
        return replyInvalid(error, QStringLiteral("%1 attachments over the limit of %2").arg(count).arg(maxLength));
    budget -= sizeof countBytes + 8ull * count;
    if (claim && !claim->take(8ull * count))
        return overBudget(error, 8ull * count);
    QByteArray table(qsizetype(8) * count, Qt::Uninitialized);
    if (!readAll(fd, table.data(), size_t(table.size()), deadline, error))
        return false;
    QList<qsizetype> lengths;
    lengths.reserve(count);
    quint64 total = 0;
    for (quint32 i = 0; i < count; ++i) {
        const quint64 length = bigEndian(table.constData() + 8 * i, 8);
        // Comparing with the remainder before subtracting keeps the sum from overflowing, whatever
        // the lengths say. The total therefore stays below maxLength, and the narrowing to
        // qsizetype loses nothing.
        if (length > budget)
            return replyInvalid(error, QStringLiteral("attachments over the limit of %1").arg(maxLength));
        budget -= length;
        total += length;
        lengths.append(qsizetype(length));
    }
    QList<bool> used(count, false);
    QString reason;
    if (!checkPlaceholders(QVariant(message), count, &used, &reason))
        return replyInvalid(error, reason);
    // Together with the check for double use, this makes placeholders and attachments match one to
    // one, so no array is read only to be thrown away.
    if (used.contains(false))
        return replyInvalid(error, QStringLiteral("attachment %1 not named in the message").arg(used.indexOf(false)));
    // Claimed in one go before the first array is allocated: the message fails here as a whole,
    // not halfway through its arrays.
    if (claim && !claim->take(total))
        return overBudget(error, total);
    attachments->reserve(count);
    for (const qsizetype length : lengths) {
        QByteArray bytes = LargeBuffer::uninitialized(length);
        if (!readAll(fd, bytes.data(), size_t(length), deadline, error))
            return false;
        attachments->append(std::move(bytes));
    }
    return true;
}

} // namespace

// Layout: a 4-byte length, the binary list and, only if the length carries the flag, a 4-byte
// count, one 8-byte length per attachment and then the arrays in index order. Numbers are
// big-endian. The deadline spans all the writes.
bool writeMessage(int fd, const QVariantMap& message, Clock::time_point deadline, Error* error)
{
    QList<QByteArray> attachments;
    bool reserved = false;
    const std::optional<QVariant> stripped = withPlaceholders(QVariant(message), &attachments, &reserved, 0);
    // Without attachments the flag stays clear and the reader never looks for placeholders, so a
    // dictionary using that key passes unchanged. With them, it could not be told from a real
    // placeholder.
    if (!attachments.isEmpty() && reserved)
        return fail(error, Plist::kErrorDomain, Plist::kWriteInvalidError,
                    QStringLiteral("Property list invalid for format: the key %1 is reserved.").arg(kAttachmentKey));
    Error plistError;
    const QByteArray body = Plist::toData(stripped ? *stripped : QVariant(message), Plist::Format::Binary, &plistError);
    if (body.isEmpty())
        return fail(error, plistError);
    // The top bit of the length is the flag, so the list itself has to fit in 31 bits.
    if (quint64(body.size()) >= kAttachmentsFlag)
        return fail(error, Error::kCocoaDomain, kReplyInvalid, QStringLiteral("The message is too long."));
    // A list of 300 bytes is announced as 0x0000012C alone and as 0x8000012C with attachments.
    const quint32 length = quint32(body.size()) | (attachments.isEmpty() ? 0 : kAttachmentsFlag);
    char header[4];
    putBigEndian(header, length, 4);
    if (attachments.isEmpty())
        return writeAll(fd, header, sizeof header, deadline, error)
            && writeAll(fd, body.constData(), size_t(body.size()), deadline, error);

    // Photo data crosses in as few hand-overs as the system allows: with the default socket buffer a
    // 100 MB reply takes hundreds of wake-ups of the reader, each costly on a loaded machine. The
    // kernel caps the size at its maximum.
    const int sendBuffer = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // The list and the attachment table go out in one piece, then each array from its own bytes.
    QByteArray head(sizeof header + body.size() + 4 + 8 * attachments.size(), Qt::Uninitialized);
    // Fills the block in wire order, and the steps have to add up to the size reserved above: a
    // 300-byte list with 2 attachments takes 4 + 300 + 4 + 16 = 324 bytes.
    char* at = head.data();
    std::memcpy(at, header, sizeof header);
    at += sizeof header;
    std::memcpy(at, body.constData(), size_t(body.size()));
    at += body.size();
    putBigEndian(at, quint64(attachments.size()), 4);
    at += 4;
    for (const QByteArray& bytes : attachments) {
        putBigEndian(at, quint64(bytes.size()), 8);
        at += 8;
    }
    if (!writeAll(fd, head.constData(), size_t(head.size()), deadline, error))
        return false;
    for (const QByteArray& bytes : attachments)
        if (!writeAll(fd, bytes.constData(), size_t(bytes.size()), deadline, error))
            return false;
    return true;
}

quint64 ByteBudget::used() const
{
    std::lock_guard lock(m_mutex);
    return m_used;
}

// Gives back the sum of all successful takes at once. The budget has to outlive its claims.
ByteBudget::Claim::~Claim()
{
    if (m_taken == 0)
        return;
    std::lock_guard lock(m_budget->m_mutex);
    m_budget->m_used -= m_taken;
}

bool ByteBudget::Claim::take(quint64 bytes)
{
    std::lock_guard lock(m_budget->m_mutex);
    // Written as a subtraction because used plus bytes could wrap; used never exceeds the limit,
    // so the difference cannot. With a limit of 100 and 70 used, 30 is granted, while 31 is
    // refused and changes nothing.
    if (bytes > m_budget->m_limit - m_budget->m_used)
        return false;
    m_budget->m_used += bytes;
    m_taken += bytes;
    return true;
}

// An empty map always means failure, as an empty dictionary is refused too. What was claimed stays
// claimed until the caller's Claim ends, even when reading fails, so the caller decides how long
// the message counts against the budget.
QVariantMap readMessage(int fd, quint32 maxLength, Clock::time_point deadline, Error* error, ByteBudget::Claim* claim)
{
    char header[4];
    if (!readAll(fd, header, sizeof header, deadline, error))
        return {};
    const quint32 raw = quint32(bigEndian(header, 4));
    const bool hasAttachments = (raw & kAttachmentsFlag) != 0;
    const quint32 length = raw & ~kAttachmentsFlag;
    // Comes before the claim and the allocation, so a length over the limit reserves nothing.
    if (length == 0 || length > maxLength) {
        replyInvalid(error, QStringLiteral("length %1 outside 1..%2").arg(length).arg(maxLength));
        return {};
    }
    if (claim && !claim->take(length)) {
        overBudget(error, length);
        return {};
    }
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    if (!readAll(fd, body.data(), length, deadline, error))
        return {};
    Error plistError;
    QVariant value = Plist::fromData(body, &plistError);
    if (value.typeId() != QMetaType::QVariantMap) {
        replyInvalid(error, plistError ? plistError.localizedDescription() : QStringLiteral("not a dictionary"));
        return {};
    }
    QVariantMap message = value.toMap();
    if (message.isEmpty()) {
        replyInvalid(error, QStringLiteral("an empty dictionary"));
        return message;
    }
    if (!hasAttachments)
        return message;
    QList<QByteArray> attachments;
    if (!readAttachments(fd, message, length, maxLength, deadline, &attachments, claim, error))
        return {};
    message.clear();   // the parsed tree then has one owner and is changed in place
    putAttachments(value, attachments);
    // Still a dictionary: readAttachments refused a placeholder at the top level.
    return value.toMap();
}

// Leaves *peer untouched on failure. The kernel supplies the values, recorded when the connection
// was made, so they do not depend on anything the peer sends.
bool peerCredentials(int fd, PeerCredentials* peer, Error* error)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return fail(error, Error::fromErrno(errno));
    peer->pid = credentials.pid;
    peer->uid = credentials.uid;
    peer->gid = credentials.gid;
    return true;
}

bool isPeerAccepted(const PeerCredentials& peer, uid_t expectedUid)
{
    // uid_t(-1) stands for "no user" and is refused even if the expected uid has that value as
    // well.
    return peer.uid == expectedUid && peer.uid != uid_t(-1);
}

// Returns an empty string on failure. For the name "demo" and uid 1000, the fallback is
// /tmp/demo-1000; the uid keeps users apart in the shared folder.
QString runtimeFolder(const QString& name, Error* error)
{
    const uid_t uid = ::getuid();
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    if (!base.isEmpty() && QDir::isAbsolutePath(base))
        folder = QDir(base).filePath(name);
    else
        folder = QStringLiteral("/tmp/%1-%2").arg(name).arg(uid);
    const QByteArray path = QFile::encodeName(folder);
    // An existing folder is fine at this point; the checks below apply equally to one just made
    // and one found. Only the last path component is created.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        fail(error, Error::fromErrno(errno, folder));
        return {};
    }
    struct stat info{};
    // lstat rather than stat: a symbolic link is then seen as a link and fails the directory test,
    // instead of being followed to wherever it points.
    if (::lstat(path.constData(), &info) != 0) {
        fail(error, Error::fromErrno(errno, folder));
        return {};
    }
    // Another user could have made the folder first in a shared /tmp: then it is not ours to use.
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 0077) != 0) {
        qCWarning(lcXpcMessage) << "Xpc::runtimeFolder: refusing" << folder
                                << "(not a private folder of this user)";
        fail(error, Error::kPOSIXDomain, EACCES,
             QStringLiteral("The folder “%1” is not a private folder of this user.").arg(folder));
        return {};
    }
    return folder;
}

} // namespace Xpc
