/*
 * Checks how Xpc messages are framed, byte by byte and over a real service. Arrays of at least
 * Xpc::kAttachmentThreshold bytes leave the property list and follow it as attachments, with a
 * placeholder in their place. wireBytes() catches what writeMessage sends and readBack() feeds
 * bytes to readMessage, each over a socket pair with a writer thread, so the two directions can be
 * tested apart. framedWithAttachments() builds frames by hand, including ones that readMessage has
 * to refuse. The last test sends attachments through XpcListener and XpcConnection in both
 * directions.
 */
#include "XpcMessage.h"

#include "Plist.h"
#include "XpcConnection.h"
#include "XpcListener.h"

#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The smallest size that travels as an attachment; an array of kLarge - 1 bytes stays in the list.
constexpr qsizetype kLarge = Xpc::kAttachmentThreshold;

// The deadline is a point in time, so it is worked out anew for each call rather than shared.
Xpc::Clock::time_point soon() { return Xpc::Clock::now() + std::chrono::seconds(20); }

// A large array whose bytes tell their position apart, so a swapped or shifted attachment shows.
QByteArray pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The term i * 7 alone repeats every 256 bytes, so a shift by 256 would go unseen; i / 4099
    // changes the sequence as it goes on. Different seeds tell the arrays themselves apart.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + i / 4099);
    return bytes;
}

// The bytes writeMessage puts on the wire; the writer runs beside the reader, as a socket holds
// less than a large message.
QByteArray wireBytes(const QVariantMap& message, bool* written = nullptr)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    bool ok = false;
    // The writer closes its end whether or not the write succeeded; without that the read loop
    // below would wait forever for the end of the stream.
    std::thread writer([&] {
        ok = Xpc::writeMessage(pair[0], message, soon());
        ::close(pair[0]);
    });
    QByteArray bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pair[1], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    // The thread writes `ok`, so it may be read only after the join.
    writer.join();
    ::close(pair[1]);
    if (written)
        *written = ok;
    return bytes;
}

// What readMessage makes of the bytes, the writing end closed after them.
QVariantMap readBack(const QByteArray& bytes, quint32 maxLength, Error* error)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    std::thread writer([&] {
        qsizetype at = 0;
        // A send may take only part of the bytes, so `at` moves on by what was taken. MSG_NOSIGNAL
        // turns writing to a reader that has closed into an error that ends the loop, where
        // SIGPIPE would end the test process.
        for (ssize_t n; at < bytes.size()
             && (n = ::send(pair[0], bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL)) > 0;)
            at += n;
        ::close(pair[0]);
    });
    const QVariantMap message = Xpc::readMessage(pair[1], maxLength, soon(), error);
    ::close(pair[1]);   // a reader that gave up early ends the writer's wait
    writer.join();
    return message;
}

// Fills the array from its last byte: bigEndian(1000, 4) gives 00 00 03 E8. Bits that do not fit
// in `size` bytes are dropped.
QByteArray bigEndian(quint64 value, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        bytes[i] = char(value & 0xff);
    return bytes;
}

// A message with attachments as a peer could frame it: the list, then the table and bytes given.
QByteArray framedWithAttachments(const QVariantMap& list, quint32 count, const QList<quint64>& lengths,
                                 const QByteArray& payload)
{
    const QByteArray body = Plist::toData(list, Plist::Format::Binary);
    // The top bit of the first word announces attachments, the other 31 hold the length of the
    // list. The count is passed apart from the lengths, so that a frame can claim more attachments
    // than its table has.
    QByteArray bytes = bigEndian(0x80000000u | quint32(body.size()), 4) + body + bigEndian(count, 4);
    for (quint64 length : lengths)
        bytes += bigEndian(length, 8);
    return bytes + payload;
}

QVariantMap placeholder(qlonglong index) { return {{Xpc::kAttachmentKey, index}}; }

// Large arrays at several depths beside small values of every kind.
QVariantMap mixedMessage()
{
    // Five arrays here reach the threshold: top, image, mask and two in the list, one of them a
    // level deeper. Each has its own seed and size, so an array put back in the wrong place breaks
    // the comparison.
    return {
        {QStringLiteral("operation"), QStringLiteral("importCKImageOverClear:result:")},
        {QStringLiteral("count"), 42},
        {QStringLiteral("when"), QDateTime(QDate(2026, 12, 16), QTime(7, 30), Qt::UTC)},
        {QStringLiteral("small"), QByteArray("tiny")},
        {QStringLiteral("justUnder"), pattern(kLarge - 1, 1)},
        {QStringLiteral("top"), pattern(kLarge, 2)},
        {QStringLiteral("result"),
         QVariantMap{{QStringLiteral("image"), pattern(3 * kLarge + 5, 3)},
                     {QStringLiteral("mask"), pattern(kLarge + 1, 4)},
                     {QStringLiteral("name"), QStringLiteral("mask")}}},
        {QStringLiteral("list"),
         QVariantList{1.5, pattern(2 * kLarge, 5), QVariantList{QByteArray(), pattern(kLarge + 17, 6), true}}},
    };
}

} // namespace

TEST(XpcMessageTest, LargeArraysTravelBesideTheListAndComeBackInPlace)
{
    const QVariantMap message = mixedMessage();
    bool written = false;
    const QByteArray wire = wireBytes(message, &written);
    ASSERT_TRUE(written);
    // The arrays of 1 MiB or more are out of the list: it and its framing stay small.
    ASSERT_GE(wire.size(), 4);
    EXPECT_TRUE(quint8(wire.at(0)) & 0x80);
    // Reads the low 24 bits only, which is enough for a list of little more than 1 MiB.
    const quint32 listLength = quint32(quint8(wire.at(1))) << 16 | quint32(quint8(wire.at(2))) << 8 | quint8(wire.at(3));
    // The array just under the threshold stays inside, the others leave only placeholders.
    EXPECT_GT(listLength, quint32(kLarge - 1));
    // The 4096 bytes leave room for the small values and placeholders. Had even one large array
    // stayed inside, the list would hold at least 2 * kLarge - 1 bytes.
    EXPECT_LT(listLength, quint32(kLarge + 4096));

    Error error;
    const QVariantMap back = readBack(wire, Xpc::kMaxReplyLength, &error);
    ASSERT_FALSE(error) << error.toLogString().toStdString();
    EXPECT_EQ(back, message);

    // The exact total is accepted as the limit; one byte less is not.
    const quint32 total = quint32(wire.size() - 4);
    EXPECT_EQ(readBack(wire, total, &error), message);
    EXPECT_FALSE(error) << error.toLogString().toStdString();
    EXPECT_TRUE(readBack(wire, total - 1, &error).isEmpty());
    EXPECT_TRUE(error.is(Error::kCocoaDomain, Xpc::kReplyInvalid)) << error.toLogString().toStdString();
}

TEST(XpcMessageTest, MessagesWithoutLargeArraysKeepThePlainFraming)
{
    const QVariantMap cases[] = {
        {{QStringLiteral("op"), QStringLiteral("x")}},
        {{QStringLiteral("data"), QByteArray(kLarge - 1, 'x')}, {QStringLiteral("n"), 7}},
        {{QStringLiteral("nested"), QVariantList{QVariantMap{{QStringLiteral("bytes"), QByteArray(1000, 'y')}}}}},
        // The reserved key means nothing in a message without attachments.
        {{QStringLiteral("inner"), placeholder(0)}},
    };
    for (const QVariantMap& message : cases) {
        const QByteArray body = Plist::toData(message, Plist::Format::Binary);
        ASSERT_FALSE(body.isEmpty());
        // The whole frame is compared: a length without the top bit, then the list and nothing
        // after it.
        EXPECT_EQ(wireBytes(message), bigEndian(quint32(body.size()), 4) + body) << message.firstKey().toStdString();
        Error error;
        EXPECT_EQ(readBack(wireBytes(message), Xpc::kMaxRequestLength, &error), message);
        EXPECT_FALSE(error) << error.toLogString().toStdString();
    }
}

TEST(XpcMessageTest, BrokenAttachmentsAreRefused)
{
    const QByteArray payload = pattern(64, 9);
    const QVariantMap one{{QStringLiteral("a"), placeholder(0)}};
    // The cases vary this frame: one attachment of 64 bytes, named once by placeholder 0.
    const QByteArray good = framedWithAttachments(one, 1, {64}, payload);
    struct Case { const char* name; QByteArray bytes; qint64 code; };
    // A stream that ends too soon is an interrupted connection, any other fault an invalid reply.
    // Cutting 64 + 3 bytes leaves 5 of the 8 bytes of the table entry. With the limit of 1000 used
    // below, 600 fits by itself but 600 + 600 does not, and ~0 would wrap to a small sum if simply
    // added. Each attachment must be named by exactly one placeholder, which has no other key and
    // is not the message itself.
    const Case cases[] = {
        {"truncated attachment", good.left(good.size() - 10), Xpc::kConnectionInterrupted},
        {"truncated table", good.left(good.size() - 64 - 3), Xpc::kConnectionInterrupted},
        {"attachment length over the limit", framedWithAttachments(one, 1, {5000}, payload), Xpc::kReplyInvalid},
        {"attachment length wraps around", framedWithAttachments(one, 1, {~0ull}, payload), Xpc::kReplyInvalid},
        {"lengths summing over the limit",
         framedWithAttachments({{QStringLiteral("a"), placeholder(0)}, {QStringLiteral("b"), placeholder(1)}}, 2,
                               {600, 600}, payload),
         Xpc::kReplyInvalid},
        {"count over the limit", framedWithAttachments(one, 0xFFFFFFFFu, {64}, payload), Xpc::kReplyInvalid},
        {"no attachments", framedWithAttachments(one, 0, {}, {}), Xpc::kReplyInvalid},
        {"placeholder pointing nowhere", framedWithAttachments({{QStringLiteral("a"), placeholder(1)}}, 1, {64}, payload),
         Xpc::kReplyInvalid},
        {"negative placeholder", framedWithAttachments({{QStringLiteral("a"), placeholder(-1)}}, 1, {64}, payload),
         Xpc::kReplyInvalid},
        {"attachment named twice",
         framedWithAttachments({{QStringLiteral("a"), placeholder(0)}, {QStringLiteral("b"), QVariantList{placeholder(0)}}},
                               1, {64}, payload),
         Xpc::kReplyInvalid},
        {"attachment named by nobody", framedWithAttachments(one, 2, {32, 32}, payload), Xpc::kReplyInvalid},
        {"malformed placeholder",
         framedWithAttachments({{QStringLiteral("a"), QVariantMap{{Xpc::kAttachmentKey, QStringLiteral("0")}}}}, 1, {64},
                               payload),
         Xpc::kReplyInvalid},
        {"placeholder with company",
         framedWithAttachments(
             {{QStringLiteral("a"), QVariantMap{{Xpc::kAttachmentKey, 0}, {QStringLiteral("b"), 1}}}}, 1, {64}, payload),
         Xpc::kReplyInvalid},
        {"placeholder for the whole message", framedWithAttachments(placeholder(0), 1, {64}, payload),
         Xpc::kReplyInvalid},
    };
    for (const Case& c : cases) {
        Error error;
        EXPECT_TRUE(readBack(c.bytes, 1000, &error).isEmpty()) << c.name;
        EXPECT_TRUE(error.is(Error::kCocoaDomain, c.code)) << c.name << ": " << error.toLogString().toStdString();
    }
    // The framing the cases are made from is itself sound.
    Error error;
    EXPECT_EQ(readBack(good, 1000, &error), (QVariantMap{{QStringLiteral("a"), payload}}));
    EXPECT_FALSE(error) << error.toLogString().toStdString();
}

TEST(XpcMessageTest, TheReservedKeyIsRefusedBesideAttachments)
{
    // The large array gives the message attachments, so the reader would take the inner dictionary
    // for a placeholder. It is a QVariantHash here, so the check has to cover that kind of
    // dictionary as well as QVariantMap.
    const QVariantMap message{{QStringLiteral("data"), QByteArray(kLarge, 'z')},
                              {QStringLiteral("inner"), QVariantHash{{Xpc::kAttachmentKey, 0}}}};
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Error error;
    // No reader runs beside this call, as the message has to be refused before its first byte is
    // sent.
    EXPECT_FALSE(Xpc::writeMessage(pair[0], message, soon(), &error));
    EXPECT_TRUE(error.is(Plist::kErrorDomain, Plist::kWriteInvalidError)) << error.toLogString().toStdString();
    char byte;
    // With both ends still open, -1 means that no data is waiting; a closed peer would give 0.
    EXPECT_EQ(::recv(pair[1], &byte, 1, MSG_DONTWAIT), -1);   // nothing was sent
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(XpcMessageTest, AServiceAnswersWithLargeDataBothWays)
{
    Error error;
    const QString folder = Xpc::runtimeFolder(QStringLiteral("qavo-xpc-message-test"), &error);
    ASSERT_FALSE(folder.isEmpty()) << error.toLogString().toStdString();
    XpcListener listener(QDir(folder).filePath(QStringLiteral("large.sock")));
    // The reply carries the request back beside its own array, so 2 * kLarge bytes of attachments
    // go out and 7 * kLarge come back.
    listener.setRequestHandler([](const QVariantMap& request, const Xpc::PeerCredentials&) {
        return std::optional<QVariantMap>(
            QVariantMap{{QStringLiteral("echo"), request}, {QStringLiteral("result"), pattern(5 * kLarge, 8)}});
    });
    ASSERT_TRUE(listener.resume(&error)) << error.toLogString().toStdString();
    XpcConnection connection(listener.socketPath());
    const QVariantMap request{{QStringLiteral("op"), QStringLiteral("key")}, {QStringLiteral("photo"), pattern(2 * kLarge, 7)}};
    const QVariantMap reply = connection.sendMessageSync(request, &error);
    ASSERT_FALSE(error) << error.toLogString().toStdString();
    EXPECT_EQ(reply.value(QStringLiteral("echo")).toMap(), request);
    EXPECT_EQ(reply.value(QStringLiteral("result")).toByteArray(), pattern(5 * kLarge, 8));
}
