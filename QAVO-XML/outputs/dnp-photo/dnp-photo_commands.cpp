// The DNP command vocabulary: command texts, packets in the printer's escape-P framing, status
// texts, model numbers and small readers of printer replies.
#include "dnp-photo.h"

#include "NSLog.h"
#include "TextValue_p.h"

#include <cstring>

namespace {

// Names this unit in the payload log lines, followed there by the source line number.
constexpr const char* kSourceUnit = "dnp-photo";

// Two bytes for escape and P, 22 for the command text and 8 for the length digits add up to these
// 32.
constexpr size_t kHeaderLength = 32;
constexpr size_t kLengthOffset = 24;

// Fixed refuses a payload whose size differs from Command::length, None logs a payload but carries
// on, and Any takes whatever length it is given.
enum class Payload { None, Any, Fixed };

struct Command
{
    const char* text;   // six-character class, then the name
    Payload payload;
    qsizetype length;   // for Payload::Fixed
};

// These three builders keep the table rows consistent: a length is stated with Fixed alone and is
// 0 otherwise, where dnpCommandPacket does not read it.
constexpr Command none(const char* text) { return {text, Payload::None, 0}; }
constexpr Command any(const char* text) { return {text, Payload::Any, 0}; }
constexpr Command fixed(const char* text, qsizetype length) { return {text, Payload::Fixed, length}; }

// Indexed by command code; codes without a text take no payload.
constexpr Command kCommands[] = {
    /* 0 */ none("STATUS"),
    /* 1 */ none("INFO  FVER"),
    /* 2 */ none("INFO  SERIAL_NUMBER"),
    /* 3 */ none("INFO  SENSOR"),
    /* 4 */ none("INFO  MEDIA"),
    /* 5 */ none("INFO  MEDIA_CLASS_RFID"),
    /* 6 */ none(nullptr),
    /* 7 */ none(nullptr),
    /* 8 */ none("INFO  FREE_PBUFFER"),
    /* 9 */ none("INFO  MQTY"),
    /* 10 */ none("INFO  RQTY"),
    /* 11 */ none(nullptr),
    /* 12 */ none(nullptr),
    /* 13 */ none("INFO  MQTY_DEFAULT"),
    /* 14 */ none("INFO  MEDIA_OFFSET"),
    /* 15 */ none("INFO  UNIT_FVER"),
    /* 16 */ none("INFO  UNIT_STATUS"),
    /* 17 */ none("INFO  UNIT_CUT_PAPER"),
    /* 18 */ none("MNT_RDCOUNTER_DUPLEX"),
    /* 19 */ none("CNTRL DUPLEX_CANCEL"),
    /* 20 */ fixed("CNTRL DECURL", 12),
    /* 21 */ none("INFO  PANORAMA_PRINT"),
    /* 22 */ fixed("CNTRL CONT_PANORAMA", 8),
    /* 23 */ fixed("CNTRL QTY", 8),
    /* 24 */ fixed("IMAGE MULTICUT", 8),
    /* 25 */ fixed("CNTRL OVERCOAT", 8),
    /* 26 */ any("IMAGE YPLANE"),
    /* 27 */ any("IMAGE MPLANE"),
    /* 28 */ any("IMAGE CPLANE"),
    /* 29 */ fixed("CNTRL CUTTER", 8),
    /* 30 */ any("CNTRL FULL_CUTTER_SET"),
    /* 31 */ fixed("CNTRL PRINTSPEED", 8),
    /* 32 */ none("CNTRL START"),
    /* 33 */ fixed("CNTRL BUFFCNTRL", 8),
    /* 34 */ none("TBL_CL"),
    /* 35 */ any("TBL_WTCTRLD_UPDATE_CW"),
    /* 36 */ none("TBL_RDVersion"),
    /* 37 */ any("TBL_WTVersion"),
    /* 38 */ none("MNT_RDCTRLD_CHKSUM"),
    /* 39 */ any("TBL_RDCWD300_Version"),
    /* 40 */ any("TBL_RDCWD600_Version"),
    /* 41 */ any("TBL_RDCWD610_Version"),
    /* 42 */ any("TBL_RDCWD620_Version"),
    /* 43 */ any("TBL_RDCWD300_Checksum"),
    /* 44 */ any("TBL_RDCWD600_Checksum"),
    /* 45 */ any("TBL_RDCWD610_Checksum"),
    /* 46 */ any("TBL_RDCWD620_Checksum"),
    /* 47 */ none("MNT_RDCOUNTER_LIFE"),
    /* 48 */ none("MNT_RDCOUNTER_A"),
    /* 49 */ none("MNT_RDCOUNTER_B"),
    /* 50 */ fixed("MNT_WTCOUNTER_CLEAR", 4),
    /* 51 */ none("MNT_RDCOUNTER_P"),
    /* 52 */ fixed("MNT_WTCOUNTERP_SET", 8),
    /* 53 */ none("MNT_RDCOUNTER_MATTE"),
    /* 54 */ none("MNT_RDCOUNTER_M"),
    /* 55 */ none("FW_UPDFLASH_REWRITE"),
    /* 56 */ any("FW_UPDFLASH_PROGRAM"),
    /* 57 */ fixed("MNT_WTUSB_ISERI_SET", 4),
    /* 58 */ none("MNT_RDUSB_ISERI_SET"),
};

// Codes past the end of the table get the same answer as its gaps, such as 6: no text and no
// payload. Callers therefore test the text and need no range check of their own.
Command command(quint64 code)
{
    return code < std::size(kCommands) ? kCommands[code] : none(nullptr);
}

struct Status
{
    qint64 code;
    const char* text;
};

// Searched from the top by dnpStatusText, so a code must appear once; a second row with the same
// code would not be reached.
constexpr Status kStatuses[] = {
    {0, "Idle"},
    {1, "Printing"},
    {500, "Head cool down cycle"},
    {510, "Motor cool down cycle"},
    {900, "Sleeping (standby mode)"},
    {1000, "Cover Open"},
    {1010, "Scrap Box Missing"},
    {1100, "Paper End"},
    {1200, "Ribbon End"},
    {1300, "Paper Jam"},
    {1400, "Ribbon Error"},
    {1500, "Wrong Paper"},
    {1600, "Bad Data"},
    {2000, "Head Voltage Error"},
    {2010, "USB Power Supply Voltage Error"},
    {2100, "Head Position Error"},
    {2200, "Power supply Error"},
    {2300, "Cutter Error"},
    {2400, "Pinch Roller Error"},
    {2500, "Head Temp High Error"},
    {2600, "Media Temp Error"},
    {2610, "Motor Temp Error"},
    {2700, "Ribbon Tension Error"},
    {2800, "RFID Module Error"},
    {3000, "System Fail Error"},
};

} // namespace

QString dnpCommandName(quint64 code)
{
    const char* text = command(code).text;
    return text ? QString::fromLatin1(text) : QString();
}

// Fills the header with blanks first and then writes the fields over them. Code 25 with an 8-byte
// payload gives 40 bytes: escape and P, "CNTRL OVERCOAT" in bytes 2 to 15, blanks to byte 23,
// "00000008" in bytes 24 to 31, then the payload.
std::optional<QByteArray> dnpCommandPacket(quint64 code, const QByteArray& payload)
{
    const Command rule = command(code);
    // Checked before anything is built, so a refused command leaves no partial packet: code 23
    // with 7 bytes ends here.
    if (rule.payload == Payload::Fixed && payload.size() != rule.length) {
        NSLog(QStringLiteral("ERROR: incorrect payload size for command code:%1 (%2:L%3)")
                  .arg(code).arg(QLatin1String(kSourceUnit)).arg(__LINE__));
        return std::nullopt;
    }
    if (rule.payload == Payload::None && !payload.isEmpty()) {
        NSLog(QStringLiteral("ERROR: unrecognized payload size for command code:%1 (%2:L%3)")
                  .arg(code).arg(QLatin1String(kSourceUnit)).arg(__LINE__));
    }
    QByteArray packet(qsizetype(kHeaderLength) + payload.size(), '\0');
    // Blanks replace the zero bytes of the header, since unused text and length positions must
    // read as blanks.
    std::memset(packet.data(), ' ', kHeaderLength);
    packet[0] = '\x1b';
    packet[1] = 'P';
    // The text has 22 bytes before the length field. "INFO  MEDIA_CLASS_RFID" uses exactly 22, so
    // a longer name would run into the digits.
    if (!rule.text || std::strlen(rule.text) > kLengthOffset - 2)
        NSLog(QStringLiteral("Internal error 3 L%1").arg(__LINE__));
    else
        std::memcpy(packet.data() + 2, rule.text, std::strlen(rule.text));
    if (!payload.isEmpty()) {
        // Zero-padded to eight digits, 8 becoming "00000008", because the field has a fixed width
        // and is copied as text.
        const QByteArray digits = QByteArray::number(payload.size()).rightJustified(8, '0');
        dnpCopyTextIntoBuffer(digits.constData(), packet.data(), size_t(packet.size()), kLengthOffset);
        std::memcpy(packet.data() + kHeaderLength, payload.constData(), size_t(payload.size()));
    }
    return packet;
}

void dnpCopyTextIntoBuffer(const char* text, char* buffer, size_t bufferSize, size_t offset)
{
    if (!text || !buffer || bufferSize == 0) {
        NSLog(QStringLiteral("Internal error 2 L%1").arg(__LINE__));
        return;
    }
    const size_t length = std::strlen(text);
    // The offset is tested first so that the unsigned subtraction cannot wrap around. With a
    // buffer of 40 and offset 24, up to 16 characters fit.
    if (offset > bufferSize || length > bufferSize - offset) {
        NSLog(QStringLiteral("Internal error 1 L%1").arg(__LINE__));
        return;
    }
    std::memcpy(buffer + offset, text, length);
}

QString dnpStatusText(const QString& status)
{
    // This reply is not a number, so it is matched as text before the numeric lookup.
    if (status == QLatin1String("FU00001"))
        return QStringLiteral("Firmware Update Mode");
    const qint64 code = TextValue::integerValue(status);
    for (const Status& entry : kStatuses) {
        if (entry.code == code)
            return QString::fromLatin1(entry.text);
    }
    // The reply is appended as received, so a code outside the table can still be read in the
    // message.
    return QStringLiteral("Unknown Status: ") + status;
}

QStringList dnpStatusTextsIdlePrintingStandby()
{
    // Built through dnpStatusText so that the entries equal, character for character, what it
    // returns for these codes.
    return {dnpStatusText(QStringLiteral("0")), dnpStatusText(QStringLiteral("1")), dnpStatusText(QStringLiteral("900"))};
}

QStringList dnpStatusTextsIdlePrinting()
{
    return {dnpStatusText(QStringLiteral("0")), dnpStatusText(QStringLiteral("1"))};
}

// The names come without the "DNP " that starts a full model name, so they do not match where
// models are compared exactly.
QString dnpModelNameForModelNumber(quint32 number)
{
    switch (number) {
    case 3:
        return QStringLiteral("DS-40");
    case 4:
        return QStringLiteral("DS-80");
    case 5:
        return QStringLiteral("DS-RX1");
    case 8:
        return QStringLiteral("DS-80DX");
    case 0x8B01:
        return QStringLiteral("DS620");
    case 0x9001:
        return QStringLiteral("DS820");
    case 0x9201:
        return QStringLiteral("QW410");
    default:
        return QStringLiteral("unknown model");
    }
}

qint64 dnpMediaQuantityFromReply(const QString& reply)
{
    // Drops the four letters of an "MQTY" prefix if there is one. Both branches are views into the
    // reply, which avoids a copy and gives the conditional one type.
    return TextValue::integerValue(reply.startsWith(QLatin1String("MQTY")) ? QStringView(reply).mid(4) : QStringView(reply));
}

QString dnpMediaClassName(const QString& text)
{
    // Values other than 1 to 3 share the neutral answer "unknown".
    switch (TextValue::integerValue(text)) {
    case 1:
        return QStringLiteral("SD");
    case 2:
        return QStringLiteral("PD");
    case 3:
        return QStringLiteral("PP");
    default:
        return QStringLiteral("unknown");
    }
}
