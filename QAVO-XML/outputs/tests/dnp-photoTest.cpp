/*
 * Checks the lookup tables and text helpers for DNP photo printers: print sizes, media, models,
 * overcoats, qualities, part layouts, command packets and replies. Most tests walk a small table
 * of inputs and expected results, and print the input when a row fails. Several lookups are
 * checked in both directions, so a name added to one table has to be found again through the
 * other. Input that is not known has to give a neutral result such as 0, an empty text or
 * "unknown", and bad packet data has to be logged as well.
 */
#include "dnp-photo.h"

#include "CapturedStderr.h"
#include "GeometryText.h"

#include <gtest/gtest.h>

#include <QRectF>

namespace {

// Writes the expected rectangles with GeometryText, so that they can be compared with the string
// lists that the layout functions return.
QStringList rects(std::initializer_list<QRectF> list)
{
    QStringList texts;
    for (const QRectF& r : list)
        texts.append(GeometryText::stringFromRect(r));
    return texts;
}

// ---------------------------------------------------------------------------------------------
// Print sizes

TEST(dnpPhoto, UndefinedPrintSizesAreNeutral)
{
    // Covers zero, gaps inside the table, the first code after its end and a value that does not
    // fit into a signed 32-bit integer.
    for (quint32 code : {0u, 23u, 36u, 97u, 4000000000u}) {
        EXPECT_EQ(dnpPixelSizeForPrintSize(code), QSizeF(0, 0)) << code;
        EXPECT_EQ(dnpNameForPrintSize(code), QString()) << code;
        // A null QString compares equal to an empty one, so the line above cannot tell them apart;
        // the name must be empty but not null.
        EXPECT_FALSE(dnpNameForPrintSize(code).isNull()) << code;
        EXPECT_EQ(dnpMediaCodeForPrintSize(code), 0) << code;
    }
    // Strips that are parts of other sizes have a size but no name of their own.
    EXPECT_EQ(dnpPixelSizeForPrintSize(64), QSizeF(1844, 609));
    EXPECT_EQ(dnpNameForPrintSize(64), QString());
    // High resolution doubles the height only: 2436 becomes 4872 while the width stays at 1844.
    EXPECT_EQ(dnpHiResPixelSizeForPrintSize(4), QSizeF(1844, 4872));
    EXPECT_EQ(dnpMediaCodeForPrintSize(96), 310);
}

TEST(dnpPhoto, EveryNameMapsBackToItsCode)
{
    // Codes without a name are skipped. For the others the way back must give the same code, so no
    // two codes may share a name.
    for (quint32 code = 1; code <= 96; ++code) {
        const QString name = dnpNameForPrintSize(code);
        if (!name.isEmpty()) {
            EXPECT_EQ(dnpPrintSizeForName(name), code) << name.toStdString();
        }
    }
    struct Case { const char* name; quint32 code; };
    // A leading "dnp" is ignored, but case counts, so "6 X 8" is not found. The word "sheet" may
    // be left out or added where only one size fits, as with 25. Where both forms exist they stay
    // apart: "8 x 4 (x3)" is 20 and the same with "sheet" is 28, so the word cannot simply be cut
    // off first.
    const Case cases[] = {
        {"dnp6 x 8", 4}, {"6 X 8", 0}, {"8 x 10.5 sheet", 25}, {"8 x 10.5", 25}, {"8 x 10.75", 26},
        {"8 x 4 (x3)", 20}, {"8 x 4 (x3) sheet", 28}, {"", 0}, {"dnp", 0}, {"A4", 41}, {"nonsense", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dnpPrintSizeForName(QString::fromUtf8(c.name)), c.code) << c.name;
    // The names follow the codes in ascending order, not the order given: 2, 47, 64. The unnamed
    // 64 keeps its place as an empty text.
    EXPECT_EQ(dnpPrintSizeNamesForCodes({47, 2, 64}), (QStringList{"6 x 4", "4 x 4", ""}));
}

TEST(dnpPhoto, PixelSizeChoosesAColumnThenTheFirstHeightThatFits)
{
    struct Case { double w, h; bool halves; quint32 code; };
    // The width picks the column and its limit is inclusive: 1266 still belongs to the column of
    // 49, 1267 moves on to that of 50. Within a column the height limit is inclusive too, so 2436
    // gives 49 and 2437 gives 0; a wider column is not tried instead. The flag decides between
    // codes for the same pixels, such as 14 and 17. A size of zero lands on the first entry, 47.
    const Case cases[] = {
        {2448, 3102, true, 14}, {2448, 3102, false, 17}, {1844, 2498, true, 5}, {1844, 2498, false, 5},
        {2600, 100, true, 0},   {1266, 2437, false, 0},  {1266, 2436, false, 49}, {1267, 100, false, 50},
        {2448, 3702, true, 15}, {2448, 3702, false, 19}, {2528, 3544, false, 41},  {2528, 3545, false, 0},
        {0, 0, false, 47},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dnpPrintSizeForPixelSize(c.w, c.h, c.halves), c.code) << c.w << " x " << c.h;
}

// ---------------------------------------------------------------------------------------------
// Media and models

TEST(dnpPhoto, MediaNamesAndReplies)
{
    struct Case { const char* name; qint32 media; };
    // The suffix " media" is optional and may even be repeated.
    const Case names[] = {{"6 x 8 media", 310}, {"6 x 8", 310}, {"A4 media", 600}, {"6 x 8 media media", 310},
                          {"7 x 7 media", 0}, {"", 0}};
    for (const Case& c : names)
        EXPECT_EQ(dnpMediaCodeForName(QString::fromUtf8(c.name)), c.media) << c.name;
    // An unknown media gives the word "unknown" here, whereas an unknown print size gives an empty
    // name.
    EXPECT_EQ(dnpNameForMediaCode(0), QStringLiteral("unknown"));
    EXPECT_EQ(dnpNameForMediaCode(161), QStringLiteral("4.5 x 8"));

    EXPECT_EQ(dnpPrintSizesForMedia(310), (DNPIndexSet{2, 4, 12, 27, 30, 66, 68}));
    EXPECT_EQ(dnpPrintSizesForMedia(210), (DNPIndexSet{1, 3, 22, 29}));
    EXPECT_TRUE(dnpPrintSizesForMedia(999).isEmpty());
    EXPECT_EQ(dnpPrintSizeNamesForMedia(150), (QStringList{"4 x 4", "4 x 6"}));

    struct Reply { const char* text; qint32 media; };
    // The number is taken from the end of the reply, so the letters before it do not matter:
    // "XYZ600" gives 600. A reply without digits there gives 0.
    const Reply replies[] = {{"MT310", 310}, {"310", 310}, {"MT5", 5}, {"XYZ600", 600}, {"MT", 0}, {"junk", 0}};
    for (const Reply& r : replies)
        EXPECT_EQ(dnpMediaCodeFromReply(QString::fromUtf8(r.text)), r.media) << r.text;
    // At most the last three characters count, so "MT12345" is cut to "345".
    EXPECT_EQ(dnpMediaCodeTextFromReply(QStringLiteral("MT12345")), QStringLiteral("345"));
    EXPECT_EQ(dnpMediaNameFromReply(QStringLiteral("MT510")), QStringLiteral("8 x 12"));
    EXPECT_EQ(dnpDefaultPrintSizeForMediaReply(QStringLiteral("MT600")), 41u);
    // 123 is read from the reply as a number, but no media has that code, so there is no default
    // size.
    EXPECT_EQ(dnpDefaultPrintSizeForMediaReply(QStringLiteral("MT123")), 0u);
    EXPECT_EQ(dnpPrintSizesForMediaReply(QStringLiteral("150")), (DNPIndexSet{47, 48}));
    // The fit test has its own table: 49 fits media 150 though it is not offered there.
    EXPECT_TRUE(dnpPrintSizeFitsMedia(QStringLiteral("MT150"), 49));
    // The reverse case: 66 is among the sizes offered for media 310 above, yet the fit test turns
    // it down.
    EXPECT_FALSE(dnpPrintSizeFitsMedia(QStringLiteral("MT310"), 66));
    EXPECT_FALSE(dnpPrintSizeFitsMedia(QStringLiteral("MT510"), 28));
    EXPECT_TRUE(dnpPrintSizeFitsMedia(QStringLiteral("MT600"), 8));
    EXPECT_FALSE(dnpPrintSizeFitsMedia(QStringLiteral("MT999"), 8));
}

TEST(dnpPhoto, ModelMenus)
{
    EXPECT_EQ(dnpPrinterModelNames(), (QStringList{"DNP DS40", "DNP DS80", "DNP DP-DS80D", "DNP DS620", "DNP DS820",
                                                   "DNP QW410", "DNP RX1"}));
    EXPECT_EQ(dnpMediaNamesForModel(QStringLiteral("DNP DS620")),
              (QStringList{"5 x 3.5 media", "5 x 7 media", "6 x 4 media", "6 x 8 media", "6 x 9 media"}));
    // Model names must match exactly; one trailing blank is enough to find nothing.
    EXPECT_TRUE(dnpMediaNamesForModel(QStringLiteral("DNP DS620 ")).isEmpty());
    EXPECT_EQ(dnpMediaCodesForModel(QStringLiteral("DNP DS820")), (DNPIndexSet{500, 510, 600}));
    EXPECT_TRUE(dnpMediaCodesForModel(QStringLiteral("Other")).isEmpty());
    // The same media gives names for the DNP DS620 below, so the model takes part in the lookup
    // and not just the media.
    EXPECT_TRUE(dnpPrintSizeNamesForModelMedia(QStringLiteral("DNP DS80"), QStringLiteral("6 x 8 media"), true).isEmpty());

    // Single prints of every media of the model, sorted by their numbers.
    EXPECT_EQ(dnpPrintSizeNamesForModel(QStringLiteral("DNP QW410")), (QStringList{"4 x 4", "4 x 6", "4.5 x 4.5", "4.5 x 6", "4.5 x 8"}));
    // The paper menu of one media puts the largest first; multi-print names only when asked for.
    EXPECT_EQ(dnpPrintSizeNamesForModelMedia(QStringLiteral("DNP DS620"), QStringLiteral("6 x 8 media"), false),
              (QStringList{"6 x 8", "6 x 6", "6 x 4.5", "6 x 4"}));
    // With multi-prints included, a name with a count comes before the same size without one, and
    // the higher count comes first: (x4), then (x2).
    EXPECT_EQ(dnpPrintSizeNamesForModelMedia(QStringLiteral("DNP DS620"), QStringLiteral("6 x 8 media"), true),
              (QStringList{"6 x 8", "6 x 6", "6 x 4.5", "6 x 4 (x2)", "6 x 4", "6 x 2 (x4)", "6 x 2 (x2)"}));
}

// ---------------------------------------------------------------------------------------------
// Quality and overcoat

TEST(dnpPhoto, EveryOvercoatMapsBothWays)
{
    struct Case { qint32 code; const char* name; };
    // The partial overcoats have the code of the full one plus 100: Matte is 1 and Partial Matte
    // 101.
    const Case cases[] = {{0, "Glossy"},        {1, "Matte"},         {15, "Watermark"},
                          {21, "Fine Matte"},   {22, "Luster"},       {31, "Light Matte"},
                          {101, "Partial Matte"}, {121, "Partial Fine Matte"}, {122, "Partial Luster"}};
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(dnpOvercoatName(c.code), name);
        EXPECT_EQ(dnpOvercoatCodeForName(name), c.code) << c.name;
        EXPECT_EQ(dnpOvercoatNamesForCodes({quint32(c.code)}), QStringList{name});
    }
    EXPECT_EQ(dnpOvercoatName(2), QStringLiteral("unknown"));
    // Case counts here, and an unmatched name gives 0. That is also the code of Glossy, so a 0
    // alone does not tell whether the name was known.
    EXPECT_EQ(dnpOvercoatCodeForName(QStringLiteral("glossy")), 0);
    // The names come in ascending order of the codes 0, 3, 31, with an empty text for the unknown
    // 3. The list form leaves such a name empty where dnpOvercoatName says "unknown".
    EXPECT_EQ(dnpOvercoatNamesForCodes({31, 0, 3}), (QStringList{"Glossy", "", "Light Matte"}));
}

TEST(dnpPhoto, QualityNamesAndCodes)
{
    EXPECT_EQ(dnpQualityName(30), QStringLiteral("High Density"));
    EXPECT_EQ(dnpQualityName(5), QStringLiteral("Unknown"));
    EXPECT_EQ(dnpQualityCodeForName(QStringLiteral("Low Speed")), 20);
    EXPECT_EQ(dnpQualityCodeForName(QStringLiteral("High Quality")), 10);
    // As with the overcoats, the result for an unknown name is also a real code: 0 is High Speed.
    EXPECT_EQ(dnpQualityCodeForName(QStringLiteral("Best")), 0);
    EXPECT_EQ(dnpQualityNamesForCodes({0, 5}), (QStringList{"High Speed", ""}));
}

// ---------------------------------------------------------------------------------------------
// Part layouts

TEST(dnpPhoto, PartLayouts)
{
    // Parts are stacked downwards with a gap between them: 1236 + 30 = 1266 is where the second
    // one starts.
    EXPECT_EQ(dnpPartRectsForPrintSize(13, false), rects({{0, 0, 2448, 1236}, {0, 1266, 2448, 1236}}));
    // High resolution doubles the heights and the gap but not the width: 2472 + 60 = 2532.
    EXPECT_EQ(dnpPartRectsForPrintSize(13, true), rects({{0, 0, 2448, 2472}, {0, 2532, 2448, 2472}}));
    // A negative gap overlaps the parts.
    EXPECT_EQ(dnpPartRectsForPrintSize(28, false), rects({{0, 0, 2448, 1236}, {0, 1234, 2448, 1236}, {0, 2468, 2448, 1236}}));
    for (bool hiRes : {false, true})
        EXPECT_EQ(dnpPartRectsForPrintSize(4, hiRes), rects({{0, 0, 1844, hiRes ? 4872.0 : 2436.0}}));
    // The parts need not be equally high; the second starts at 609 + 30 = 639.
    EXPECT_EQ(dnpPartRectsForPrintSize(91, false), rects({{0, 0, 1844, 609}, {0, 639, 1844, 1836}}));
    const QStringList fixed = dnpPartRectsForPrintSize(95, true);
    ASSERT_EQ(fixed.size(), 6);
    // This layout is a fixed one: its first part does not begin at the origin as the stacked ones
    // do.
    EXPECT_EQ(fixed.first(), GeometryText::stringFromRect(QRectF(26, 1846, 1504, 3008)));
    EXPECT_EQ(dnpPartRectsForPrintSize(96, false).size(), 7);
    // Here the caller gives the gap: the second part starts at 1240 + 5 = 1245.
    EXPECT_EQ(dnpStackPartRects({2, 30}, false, 5), rects({{0, 0, 1844, 1240}, {0, 1245, 1844, 1386}}));

    const auto sizes = [](std::initializer_list<QSizeF> list) {
        QStringList texts;
        for (const QSizeF& s : list)
            texts.append(GeometryText::stringFromSize(s));
        return texts;
    };
    // Unlike the rectangles, the sizes list the gap as a strip of its own between the parts: 1240
    // + 18 + 1240 rows.
    EXPECT_EQ(dnpPartSizesForPrintSize(12, false), sizes({{1844, 1240}, {1844, 18}, {1844, 1240}}));
    EXPECT_EQ(dnpPartSizesForPrintSize(12, true), sizes({{1844, 2480}, {1844, 36}, {1844, 2480}}));
    EXPECT_EQ(dnpPartSizesForPrintSize(16, false), sizes({{2448, 1536}, {2448, 30}, {2448, 1236}}));
    // Three parts and the two gaps between them.
    EXPECT_EQ(dnpPartSizesForPrintSize(20, true).size(), 5);
    // A negative gap gives no strip. Each part is shortened by the overlap instead, from 1236 to
    // 1234, which is the step between the rectangles above.
    EXPECT_EQ(dnpPartSizesForPrintSize(28, false), sizes({{2448, 1234}, {2448, 1234}, {2448, 1234}}));
    EXPECT_EQ(dnpPartSizesForPrintSize(43, false), sizes({{2528, 1536}, {2528, 30}, {2528, 1536}}));
    EXPECT_EQ(dnpPartSizesForPrintSize(7, true), sizes({{2448, 7272}}));
}

// ---------------------------------------------------------------------------------------------
// Commands and replies

QByteArray blanks(int count)
{
    return QByteArray(count, ' ');
}

TEST(dnpPhoto, PacketsByteForByte)
{
    // A packet starts with 2 escape bytes, 22 bytes of command text padded with blanks and 8 bytes
    // for the payload length, 32 in all. Without a payload the length stays blank.
    EXPECT_EQ(dnpCommandPacket(0), QByteArray("\x1bPSTATUS") + blanks(24));

    const QByteArray payload("0123456789");
    const std::optional<QByteArray> plane = dnpCommandPacket(26, payload);
    ASSERT_TRUE(plane);
    // The 32 bytes of the header and 10 of payload. The length is written as eight decimal digits
    // with leading zeros.
    EXPECT_EQ(plane->size(), 42);
    EXPECT_EQ(*plane, QByteArray("\x1bPIMAGE YPLANE") + blanks(10) + "00000010" + payload);

    const std::optional<QByteArray> multicut = dnpCommandPacket(24, QByteArray(8, '\x04'));
    ASSERT_TRUE(multicut);
    EXPECT_EQ(multicut->mid(2, 30), QByteArray("IMAGE MULTICUT") + blanks(8) + "00000008");

    // This command takes 12 bytes of payload; the next test shows 8 being refused.
    EXPECT_TRUE(dnpCommandPacket(20, QByteArray(12, '\0')));
    // The longest command text fills bytes 2 to 23 exactly.
    EXPECT_EQ(dnpCommandPacket(5)->mid(2, 22), QByteArray("INFO  MEDIA_CLASS_RFID"));
    EXPECT_EQ(dnpCommandName(34), QStringLiteral("TBL_CL"));
    // A code without a command gives a null text, not just an empty one.
    EXPECT_TRUE(dnpCommandName(6).isNull());
    EXPECT_TRUE(dnpCommandName(59).isNull());
}

TEST(dnpPhoto, BadPayloadsAreLogged)
{
    CapturedStderr captured;
    // A wrong size for a command with a fixed payload gives no packet at all, in contrast to the
    // unexpected payload further down.
    EXPECT_FALSE(dnpCommandPacket(24, QByteArray(7, 'x')));
    EXPECT_FALSE(dnpCommandPacket(20, QByteArray(8, 'x')));
    // A payload on a command that takes none is logged and sent on.
    const std::optional<QByteArray> quantity = dnpCommandPacket(9, QByteArray("abc"));
    // A code without a command text gives escape bytes and blanks.
    const std::optional<QByteArray> unnamed = dnpCommandPacket(6);
    const QStringList lines = captured.lines();
    // One line for each of the four calls, in the order of the calls. The texts are compared only
    // up to the "L" of the source line number, so that edits in the other source do not break the
    // test.
    ASSERT_EQ(lines.size(), 4) << captured.text().toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("ERROR: incorrect payload size for command code:24 (dnp-photo:L")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("ERROR: incorrect payload size for command code:20 (dnp-photo:L")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("ERROR: unrecognized payload size for command code:9 (dnp-photo:L")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("Internal error 3 L")));
    ASSERT_TRUE(quantity);
    EXPECT_EQ(*quantity, QByteArray("\x1bPINFO  MQTY") + blanks(12) + "00000003abc");
    // 32 bytes of header and the 3 bytes of payload.
    EXPECT_EQ(quantity->size(), 35);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(*unnamed, QByteArray("\x1bP") + blanks(30));
}

TEST(dnpPhoto, CopyTextIntoBufferChecksTheRoom)
{
    char buffer[8];
    // The dots make a stray write visible.
    std::memset(buffer, '.', sizeof buffer);
    CapturedStderr captured;
    // Fills bytes 5 to 7, up to the very end of the buffer.
    dnpCopyTextIntoBuffer("abc", buffer, sizeof buffer, 5);
    dnpCopyTextIntoBuffer("abcd", buffer, sizeof buffer, 5);   // one byte too many
    dnpCopyTextIntoBuffer(nullptr, buffer, sizeof buffer, 0);
    dnpCopyTextIntoBuffer("a", buffer, sizeof buffer, 99);
    const QString log = captured.text();
    // The three refused calls must not have written anything, not even the part that would have
    // fitted.
    EXPECT_EQ(QByteArray(buffer, 8), QByteArray(".....abc"));
    EXPECT_EQ(log.count(QStringLiteral("Internal error 1 L")), 2);
    EXPECT_EQ(log.count(QStringLiteral("Internal error 2 L")), 1);
}

TEST(dnpPhoto, StatusTextsAndReplies)
{
    struct Case { const char* status; const char* text; };
    // Unknown numbers are repeated in the text as they came, even one too large for a 64-bit
    // integer. Text that is no number counts as Idle, except for the "FU" status, which has its
    // own meaning.
    const Case cases[] = {{"1300", "Paper Jam"},           {"42", "Unknown Status: 42"},
                          {"not a number", "Idle"},         {"FU00001", "Firmware Update Mode"},
                          {"0900", "Sleeping (standby mode)"}, {"99999999999999999999", "Unknown Status: 99999999999999999999"}};
    for (const Case& c : cases)
        EXPECT_EQ(dnpStatusText(QString::fromUtf8(c.status)), QString::fromUtf8(c.text)) << c.status;
    EXPECT_EQ(dnpStatusTextsIdlePrintingStandby(), (QStringList{"Idle", "Printing", "Sleeping (standby mode)"}));
    EXPECT_EQ(dnpStatusTextsIdlePrinting(), (QStringList{"Idle", "Printing"}));

    // The prefix MQTY is optional, leading zeros are skipped, and a reply without a number counts
    // as 0.
    EXPECT_EQ(dnpMediaQuantityFromReply(QStringLiteral("MQTY00150")), 150);
    EXPECT_EQ(dnpMediaQuantityFromReply(QStringLiteral("00150")), 150);
    EXPECT_EQ(dnpMediaQuantityFromReply(QStringLiteral("MQTYnone")), 0);
    // 36865 is 0x9001. These names lack the "DNP" that the names in the model menu start with.
    EXPECT_EQ(dnpModelNameForModelNumber(36865), QStringLiteral("DS820"));
    EXPECT_EQ(dnpModelNameForModelNumber(0x8B01), QStringLiteral("DS620"));
    EXPECT_EQ(dnpModelNameForModelNumber(6), QStringLiteral("unknown model"));
    EXPECT_EQ(dnpMediaClassName(QStringLiteral("2")), QStringLiteral("PD"));
    EXPECT_EQ(dnpMediaClassName(QStringLiteral("9")), QStringLiteral("unknown"));
}

} // namespace
