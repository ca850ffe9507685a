// The DNP tables: print sizes, media, models, quality and overcoat, and the part layouts of cut
// sheets.
#include "dnp-photo.h"

#include "GeometryText.h"
#include "MRVKLN_NSString.h"
#include "TextValue_p.h"

#include <QRectF>

#include <algorithm>
#include <initializer_list>
#include <limits>

namespace {

// One sheet size in pixels at normal resolution. A "(" in the name marks a sheet of several
// prints, and the name lists filter on it, so a new name has to keep to that.
struct PrintSize
{
    quint32 code;
    const char* name;
    double width, height;
    // What dnpMediaCodeForPrintSize() answers, one code per size even where several media take it;
    // 0 for the strips.
    qint32 media;
};

// Codes 25, 26 and 28 are shown with " sheet" after their base name.
constexpr PrintSize kPrintSizes[] = {
    {1, "5 x 3.5", 1548, 1088, 200},
    {2, "6 x 4", 1844, 1240, 301},
    {3, "5 x 7", 1548, 2138, 210},
    {4, "6 x 8", 1844, 2436, 310},
    {5, "6 x 9", 1844, 2740, 400},
    {6, "8 x 10", 2448, 3036, 500},
    {7, "8 x 12", 2448, 3636, 510},
    {8, "8 x 4", 2448, 1236, 500},
    {9, "8 x 5", 2448, 1536, 500},
    {10, "8 x 6", 2448, 1836, 500},
    {11, "8 x 8", 2448, 2436, 500},
    {12, "6 x 4 (x2)", 1844, 2498, 310},
    {13, "8 x 4 (x2)", 2448, 2502, 500},
    {14, "8 x 5 (x2)", 2448, 3102, 500},
    {15, "8 x 6 (x2)", 2448, 3702, 510},
    {16, "(8 x 5) + (8 x 4)", 2448, 2802, 500},
    {17, "(8 x 6) + (8 x 4)", 2448, 3102, 500},
    {18, "(8 x 6) + (8 x 5)", 2448, 3402, 510},
    {19, "(8 x 8) + (8 x 4)", 2448, 3702, 510},
    {20, "8 x 4 (x3)", 2448, 3768, 510},
    {21, "8 x A4Length", 2448, 3544, 510},
    {22, "5 x 3.5 (x2)", 1548, 2176, 210},
    {25, "8 x 10.5 sheet", 2448, 3186, 510},
    {26, "8 x 10.75 sheet", 2448, 3186, 510},
    {27, "6 x 6", 1844, 1836, 310},
    {28, "8 x 4 (x3) sheet", 2448, 3702, 510},
    {29, "5 x 5", 1548, 1540, 210},
    {30, "6 x 4.5", 1844, 1386, 400},
    {31, "6 x 4.5 (x2)", 1844, 2802, 400},
    {32, "8 x 7", 2448, 2136, 500},
    {33, "8 x 9", 2448, 2736, 500},
    {34, "A5", 2528, 1784, 600},
    {35, "A5 x 2", 2528, 3102, 600},
    {37, "A4 x 5", 2528, 1536, 600},
    {38, "A4 x 6", 2528, 1836, 600},
    {39, "A4 x 8", 2528, 2436, 600},
    {40, "A4 x 10", 2528, 3036, 600},
    {41, "A4", 2528, 3544, 600},
    {43, "A4 x 5 (x2)", 2528, 3102, 600},
    {47, "4 x 4", 1266, 1236, 150},
    {48, "4 x 6", 1266, 1836, 150},
    {49, "4 x 8", 1266, 2436, 150},
    {50, "4.5 x 4.5", 1408, 1386, 161},
    {51, "4.5 x 6", 1408, 1836, 163},
    {52, "4.5 x 8", 1408, 2436, 161},
    // Parts of other sizes (a 6 x 2 and a 5 x 2 strip), never offered by themselves.
    {64, "", 1844, 609, 0},
    {65, "", 1548, 598, 0},
    {66, "6 x 2 (x2)", 1844, 1240, 301},
    {68, "6 x 2 (x4)", 1844, 2436, 310},
    {91, "(6 x 6) + (6 x 2)", 1844, 2436, 310},
    {93, "(5 x 5) + (5 x 2)", 1548, 2138, 210},
    {95, "(5 x 5) + (3 x 3)x2 + (5 x 1)", 1844, 2436, 310},
    {96, "(3 x 2.5) x 5 + (extras)", 1844, 2436, 310},
};

// Codes have gaps (23, 24 and 36, for instance), so the table is searched and not indexed. Callers
// must handle null.
const PrintSize* printSize(quint32 code)
{
    for (const PrintSize& size : kPrintSizes) {
        if (size.code == code)
            return &size;
    }
    return nullptr;
}

// `offered` feeds the menus, `fits` the check of a chosen size. They differ on purpose of use: A4
// media takes size 6 but does not offer it. The lists stay valid because the struct is a plain
// aggregate; a constructor taking them could leave them pointing at arrays already gone.
struct Media
{
    qint32 code;
    const char* name;
    std::initializer_list<quint32> offered;   // before the special layouts (above 90) are taken out
    // The size that dnpDefaultPrintSizeForMediaReply() preselects; it is also one of `offered` in
    // each entry.
    quint32 fullSheet;
    std::initializer_list<quint32> fits;
};

const Media kMedia[] = {
    {150, "4 x 6", {47, 48}, 48, {47, 48, 49}},
    {161, "4.5 x 8", {50, 51, 52}, 52, {50, 51, 52}},
    {163, "4.5 x 6", {50, 51}, 51, {50, 51}},
    {200, "5 x 3.5", {1}, 1, {1}},
    {210, "5 x 7", {1, 3, 22, 29, 93}, 3, {1, 3, 22, 29, 93}},
    {301, "6 x 4", {2, 66}, 2, {2, 66}},
    {310, "6 x 8", {2, 4, 12, 27, 30, 66, 68, 91, 95, 96}, 4, {2, 4, 12, 27, 30, 68, 91, 95, 96}},
    {400, "6 x 9", {2, 4, 5, 12, 27, 30, 31, 91}, 5, {2, 4, 5, 12, 27, 30, 31}},
    {500, "8 x 10", {6, 8, 9, 10, 11, 13, 14, 16, 17, 32, 33}, 6, {6, 8, 9, 10, 11, 13, 14, 16, 17, 32, 33}},
    {510, "8 x 12", {6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 25, 26, 28, 32, 33}, 7,
     {6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 25, 26, 32, 33}},
    {600, "A4", {34, 35, 37, 38, 39, 40, 41, 43}, 41,
     {6, 8, 13, 16, 17, 18, 19, 21, 32, 33, 37, 38, 39, 40, 41, 43}},
};

const Media* media(qint32 code)
{
    for (const Media& entry : kMedia) {
        if (entry.code == code)
            return &entry;
    }
    return nullptr;
}

// The media codes here must exist in kMedia, or the model would list "unknown media".
struct Model
{
    const char* name;
    std::initializer_list<qint32> media;
};

// In the order of the model list.
const Model kModels[] = {
    {"DNP DS40", {200, 210, 301, 310, 400}},
    {"DNP DS80", {500, 510}},
    {"DNP DP-DS80D", {500, 510}},
    {"DNP DS620", {200, 210, 301, 310, 400}},
    {"DNP DS820", {500, 510, 600}},
    {"DNP QW410", {150, 161}},
    {"DNP RX1", {200, 210, 301, 310}},
};

// A code and its display name, the row type of the quality and overcoat tables.
struct Named
{
    qint32 code;
    const char* name;
};

constexpr Named kQualities[] = {{0, "High Speed"}, {10, "High Quality"}, {20, "Low Speed"}, {30, "High Density"}};
// Every overcoat both ways: a name missing here would silently print as Glossy.
constexpr Named kOvercoats[] = {{0, "Glossy"},        {1, "Matte"},
                                {15, "Watermark"},    {21, "Fine Matte"},
                                {22, "Luster"},       {31, "Light Matte"},
                                {101, "Partial Matte"}, {121, "Partial Fine Matte"},
                                {122, "Partial Luster"}};

// Null for an unknown code leaves the fallback text to the caller: the single-name functions show
// a word, the list functions an empty string.
template <size_t N>
const char* nameOf(const Named (&table)[N], qint32 code)
{
    for (const Named& entry : table) {
        if (entry.code == code)
            return entry.name;
    }
    return nullptr;
}

// Names are matched exactly, case included. An unknown name gives 0, which is also the code of the
// first row of both tables, so the result does not tell the two apart.
template <size_t N>
qint32 codeOf(const Named (&table)[N], const QString& name)
{
    for (const Named& entry : table) {
        if (name == QLatin1String(entry.name))
            return entry.code;
    }
    return 0;
}

// How a sheet is stacked from other print sizes. Size 16 is 8 then 9 with a gap of 30: the parts
// start at 0 and 1236 + 30 = 1266, and end at 2802, the sheet's height. The gap is in
// normal-resolution pixels.
struct Layout
{
    quint32 code;
    std::initializer_list<quint32> parts;   // bottom to top
    double gap;
};

// The gap of -2 for size 28 makes the parts overlap: they start at 0, 1234 and 2468, each step a
// third of the sheet's 3702.
const Layout kLayouts[] = {
    {12, {2, 2}, 18},       {13, {8, 8}, 30},         {14, {9, 9}, 30},  {15, {10, 10}, 30},
    {16, {8, 9}, 30},       {17, {8, 10}, 30},        {18, {9, 10}, 30}, {19, {8, 11}, 30},
    {20, {8, 8, 8}, 30},    {22, {1, 1}, 0},          {28, {8, 8, 8}, -2}, {31, {30, 30}, 30},
    {35, {34, 34}, 30},     {43, {37, 37}, 30},       {66, {64, 64}, 18}, {68, {64, 64, 64, 64}, 0},
    {91, {64, 27}, 30},     {93, {65, 29}, 30},
};

// Sizes 95 and 96 are cut into fixed pieces; y and height are doubled in high resolution.
constexpr QRectF kLayout95[] = {{26, 923, 1504, 1504}, {26, 22, 900, 900},   {927, 22, 900, 900},
                                {1531, 923, 296, 501}, {1531, 1424, 296, 501}, {1531, 1925, 296, 502}};
constexpr QRectF kLayout96[] = {{26, 22, 750, 1050},   {26, 1073, 750, 1050}, {26, 2124, 750, 300},
                                {777, 22, 1050, 750},  {777, 773, 1050, 750}, {777, 1524, 1050, 750},
                                {777, 2275, 1050, 152}};

// Taken by value, so the caller's list keeps its order. Sorting has to come first because
// std::unique drops only neighbouring duplicates: {4, 2, 4} becomes {2, 4}.
DNPIndexSet sortedUnique(DNPIndexSet codes)
{
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

// Strictly less, as std::sort demands: for two equal names it is false both ways round.
bool lessNumerically(const QString& a, const QString& b)
{
    return MRVKLN_NSString::compareCaseInsensitiveNumerical(a, b) < 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Print sizes

QSizeF dnpPixelSizeForPrintSize(quint32 code)
{
    const PrintSize* size = printSize(code);
    // An unknown code gives 0 x 0, which the functions built on this one pass along as an empty
    // size.
    return size ? QSizeF(size->width, size->height) : QSizeF(0, 0);
}

QSizeF dnpHiResPixelSizeForPrintSize(quint32 code)
{
    const QSizeF size = dnpPixelSizeForPrintSize(code);
    // High resolution doubles only the height: size 2 goes from 1844 x 1240 to 1844 x 2480.
    return QSizeF(size.width(), size.height() * 2);
}

QString dnpNameForPrintSize(quint32 code)
{
    const PrintSize* size = printSize(code);
    // Unknown codes and the strips 64 and 65 alike give an empty name.
    return size ? QString::fromLatin1(size->name) : QString(QLatin1String(""));
}

quint32 dnpPrintSizeForName(const QString& name)
{
    if (name.isEmpty())
        return 0;
    const QString text = name.startsWith(QLatin1String("dnp")) ? name.mid(3) : name;
    // A bare "dnp" ends here; without this test the empty rest would match the empty name of strip
    // 64.
    if (text.isEmpty())
        return 0;
    // The whole name must match, so "8 x 4 (x3)" gives 20 and only "8 x 4 (x3) sheet" gives 28.
    for (const PrintSize& size : kPrintSizes) {
        if (text == QLatin1String(size.name))
            return size.code;
    }
    // The table holds 25 and 26 with " sheet" at the end; these two tests accept the base names as
    // well.
    if (text == QLatin1String("8 x 10.5"))
        return 25;
    if (text == QLatin1String("8 x 10.75"))
        return 26;
    return 0;
}

qint32 dnpMediaCodeForPrintSize(quint32 code)
{
    const PrintSize* size = printSize(code);
    // The strips 64 and 65 are in the table with media 0, so they answer the same as an unknown
    // code.
    return size && code >= 1 && code <= 96 ? size->media : 0;
}

quint32 dnpPrintSizeForPixelSize(double width, double height, bool equalHalves)
{
    struct Candidate
    {
        quint32 code;
        double height;
    };
    struct Column
    {
        double maxWidth;
        std::initializer_list<Candidate> candidates;
    };
    // Sizes 14 and 17 share the height 3102, and 15 and 19 the height 3702. Pixels alone cannot
    // tell them apart, so the caller says whether the sheet is cut into equal halves.
    const quint32 at3102 = equalHalves ? 14 : 17;
    const quint32 at3702 = equalHalves ? 15 : 19;
    // Columns go from narrow to wide and heights from low to high; the search takes the first that
    // is large enough, so a new entry must keep both orders.
    const Column columns[] = {
        {1266, {{47, 1236}, {48, 1836}, {49, 2436}}},
        {1408, {{50, 1386}, {51, 1836}, {52, 2436}}},
        {1548, {{1, 1088}, {29, 1540}, {3, 2138}, {22, 2176}}},
        {1844, {{2, 1240}, {30, 1386}, {27, 1836}, {4, 2436}, {5, 2740}, {31, 2802}}},
        {2448, {{8, 1236}, {9, 1536}, {10, 1836}, {32, 2136}, {11, 2436}, {13, 2502}, {33, 2736}, {16, 2802},
                {6, 3036}, {at3102, 3102}, {25, 3186}, {18, 3402}, {21, 3544}, {7, 3636}, {at3702, 3702},
                {20, 3768}}},
        {2528, {{37, 1536}, {34, 1784}, {38, 1836}, {39, 2436}, {40, 3036}, {41, 3544}}},
    };
    for (const Column& column : columns) {
        // Written as a negation so that a NaN width skips every column and ends in 0.
        if (!(width <= column.maxWidth))
            continue;
        // The smallest sheet that holds the height wins: 1844 x 1240 gives 2, while 1844 x 1300
        // goes on to 1386 and gives 30.
        for (const Candidate& candidate : column.candidates) {
            if (candidate.height >= height)
                return candidate.code;
        }
        // Only the narrowest column that holds the width is tried; a height too large for it does
        // not move on to wider paper.
        return 0;
    }
    return 0;
}

QStringList dnpPrintSizeNamesForCodes(const DNPIndexSet& codes)
{
    QStringList names;
    // Names come in order of code, one for each distinct code; an unknown code keeps its place
    // with an empty name.
    for (quint32 code : sortedUnique(codes))
        names.append(dnpNameForPrintSize(code));
    return names;
}

// ---------------------------------------------------------------------------------------------
// Media

qint32 dnpMediaCodeForName(const QString& name)
{
    // Undoes the suffix that dnpMediaNamesForModel() adds: "6 x 8 media" becomes "6 x 8" and gives
    // 310. A name without the suffix works too.
    const qsizetype cut = name.indexOf(QLatin1String(" media"));
    const QString text = cut >= 0 ? name.left(cut) : name;
    for (const Media& entry : kMedia) {
        if (text == QLatin1String(entry.name))
            return entry.code;
    }
    return 0;
}

QString dnpNameForMediaCode(qint32 code)
{
    const Media* entry = media(code);
    return QString::fromLatin1(entry ? entry->name : "unknown");
}

DNPIndexSet dnpPrintSizesForMedia(qint32 code)
{
    const Media* entry = media(code);
    if (!entry)
        return {};
    // Media 310 lists ten sizes; without 91, 95 and 96 it offers {2, 4, 12, 27, 30, 66, 68}.
    DNPIndexSet sizes;
    for (quint32 size : entry->offered) {
        // The special layouts are never offered.
        if (size <= 90)
            sizes.append(size);
    }
    return sortedUnique(sizes);
}

QStringList dnpPrintSizeNamesForMedia(qint32 code)
{
    return dnpPrintSizeNamesForCodes(dnpPrintSizesForMedia(code));
}

QString dnpMediaCodeTextFromReply(const QString& reply)
{
    QString text = reply.startsWith(QLatin1String("MT")) ? reply.mid(2) : reply;
    // Only the last three characters count: "MT00310" loses "MT" and then gives "310". Shorter
    // texts are kept whole.
    if (text.size() > 2)
        text = text.right(3);
    return text;
}

qint32 dnpMediaCodeFromReply(const QString& reply)
{
    // A reply without a leading number gives 0 and a negative one is raised to 0. No media has
    // code 0, so the functions built on this answer "unknown", an empty list, 0 or false.
    return qint32(std::clamp<qint64>(TextValue::integerValue(dnpMediaCodeTextFromReply(reply)), 0, 999));
}

QString dnpMediaNameFromReply(const QString& reply)
{
    return dnpNameForMediaCode(dnpMediaCodeFromReply(reply));
}

DNPIndexSet dnpPrintSizesForMediaReply(const QString& reply)
{
    return dnpPrintSizesForMedia(dnpMediaCodeFromReply(reply));
}

quint32 dnpDefaultPrintSizeForMediaReply(const QString& reply)
{
    const Media* entry = media(dnpMediaCodeFromReply(reply));
    return entry ? entry->fullSheet : 0;
}

bool dnpPrintSizeFitsMedia(const QString& reply, quint32 code)
{
    const Media* entry = media(dnpMediaCodeFromReply(reply));
    // Asks `fits` and not `offered`, so a special layout such as 93 on media 210 is accepted
    // although no list offers it.
    return entry && std::find(entry->fits.begin(), entry->fits.end(), code) != entry->fits.end();
}

// ---------------------------------------------------------------------------------------------
// Models

QStringList dnpPrinterModelNames()
{
    QStringList names;
    for (const Model& model : kModels)
        names.append(QString::fromLatin1(model.name));
    return names;
}

DNPIndexSet dnpMediaCodesForModel(const QString& name)
{
    // The model name must match exactly; an unknown model has no media, which leaves all the lists
    // derived from it empty.
    for (const Model& model : kModels) {
        if (name == QLatin1String(model.name)) {
            DNPIndexSet codes;
            for (qint32 code : model.media)
                codes.append(quint32(code));
            return sortedUnique(codes);
        }
    }
    return {};
}

QStringList dnpMediaNamesForModel(const QString& model)
{
    QStringList entries;
    // The suffix is part of the entry the user picks, and dnpMediaCodeForName() cuts it off again.
    for (quint32 code : dnpMediaCodesForModel(model))
        entries.append(dnpNameForMediaCode(qint32(code)) + QLatin1String(" media"));
    std::sort(entries.begin(), entries.end(), lessNumerically);
    return entries;
}

QStringList dnpPrintSizeNamesForModel(const QString& model)
{
    QStringList names;
    for (quint32 code : dnpMediaCodesForModel(model)) {
        for (const QString& name : dnpPrintSizeNamesForMedia(qint32(code))) {
            // Sheets of several prints are left out. Media of one model share sizes ("6 x 4" is
            // offered by 301, 310 and 400), so a name already taken is skipped.
            if (!name.contains(u'(') && !names.contains(name))
                names.append(name);
        }
    }
    std::sort(names.begin(), names.end(), lessNumerically);
    return names;
}

QStringList dnpPrintSizeNamesForModelMedia(const QString& model, const QString& mediaEntry, bool allowMultiPrintNames)
{
    const qint32 code = dnpMediaCodeForName(mediaEntry);
    // An unknown media entry has code 0, which no model lists, so it ends here together with media
    // the model does not take.
    if (!dnpMediaCodesForModel(model).contains(quint32(code)))
        return {};
    QStringList names;
    for (const QString& name : dnpPrintSizeNamesForMedia(code)) {
        if (allowMultiPrintNames || !name.contains(u'('))
            names.append(name);
    }
    // The swapped arguments sort in descending order, the reverse of dnpPrintSizeNamesForModel().
    // No duplicate check is needed, as the names come from a single media.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return lessNumerically(b, a); });
    return names;
}

// ---------------------------------------------------------------------------------------------
// Quality and overcoat

QString dnpQualityName(qint32 code)
{
    const char* name = nameOf(kQualities, code);
    // "Unknown" is capitalised here, while the overcoat and media functions say "unknown".
    return QString::fromLatin1(name ? name : "Unknown");
}

qint32 dnpQualityCodeForName(const QString& name)
{
    return codeOf(kQualities, name);
}

QStringList dnpQualityNamesForCodes(const DNPIndexSet& codes)
{
    QStringList names;
    for (quint32 code : sortedUnique(codes)) {
        // A code beyond the range of qint32 would turn negative in the cast, so it is treated as
        // unknown. Unknown codes keep their place with an empty text.
        const char* name = code <= quint32(std::numeric_limits<qint32>::max()) ? nameOf(kQualities, qint32(code)) : nullptr;
        names.append(QString::fromLatin1(name ? name : ""));
    }
    return names;
}

QString dnpOvercoatName(qint32 code)
{
    const char* name = nameOf(kOvercoats, code);
    return QString::fromLatin1(name ? name : "unknown");
}

qint32 dnpOvercoatCodeForName(const QString& name)
{
    return codeOf(kOvercoats, name);
}

QStringList dnpOvercoatNamesForCodes(const DNPIndexSet& codes)
{
    QStringList names;
    for (quint32 code : sortedUnique(codes)) {
        // Same rule as for the qualities: an empty text here, where dnpOvercoatName() would give
        // "unknown".
        const char* name = code <= quint32(std::numeric_limits<qint32>::max()) ? nameOf(kOvercoats, qint32(code)) : nullptr;
        names.append(QString::fromLatin1(name ? name : ""));
    }
    return names;
}

// ---------------------------------------------------------------------------------------------
// Part layouts

QStringList dnpStackPartRects(const QList<quint32>& codes, bool hiRes, double gap)
{
    QStringList rects;
    // One rectangle is moved along the stack: each part takes its own size, and y carries on from
    // the part before.
    QRectF rect(0, 0, 0, 0);
    // Gaps are vertical, so they double along with the heights.
    if (hiRes)
        gap *= 2;
    for (quint32 code : codes) {
        rect.setSize(hiRes ? dnpHiResPixelSizeForPrintSize(code) : dnpPixelSizeForPrintSize(code));
        rects.append(GeometryText::stringFromRect(rect));
        // Size 12 puts its second part at 1240 + 18 = 1258, in high resolution at 2480 + 36 =
        // 2516. An unknown code has height 0 and moves on by the gap alone.
        rect.moveTop(rect.y() + rect.height() + gap);
    }
    return rects;
}

QStringList dnpPartRectsForPrintSize(quint32 code, bool hiRes)
{
    const double a = hiRes ? 2 : 1;
    // In high resolution the piece {26, 1073, 750, 1050} of size 96 becomes {26, 2146, 750, 2100};
    // x and width stay.
    auto fixed = [a](const auto& table) {
        QStringList rects;
        for (const QRectF& r : table)
            rects.append(GeometryText::stringFromRect(QRectF(r.x(), r.y() * a, r.width(), r.height() * a)));
        return rects;
    };
    if (code == 95)
        return fixed(kLayout95);
    if (code == 96)
        return fixed(kLayout96);
    for (const Layout& layout : kLayouts) {
        if (layout.code == code)
            return dnpStackPartRects(QList<quint32>(layout.parts.begin(), layout.parts.end()), hiRes, layout.gap);
    }
    // A size without a layout is a single part at the origin covering the whole sheet; an unknown
    // code gives an empty rectangle.
    return dnpStackPartRects({code}, hiRes, 0);
}

QStringList dnpPartSizesForPrintSize(quint32 code, bool hiRes)
{
    const double a = hiRes ? 2 : 1;
    // Sizes only, without positions. Gaps are entries of their own, and the order is the reverse
    // of kLayouts: size 16 lists 9, the 30-pixel strip, then 8.
    auto part = [hiRes](quint32 size) {
        return GeometryText::stringFromSize(hiRes ? dnpHiResPixelSizeForPrintSize(size) : dnpPixelSizeForPrintSize(size));
    };
    // Takes the strip's height at normal resolution and doubles it when needed, so 30 becomes 60.
    auto strip = [a](double width, double height) { return GeometryText::stringFromSize(QSizeF(width, height * a)); };
    switch (code) {
    case 12:
        return {part(2), strip(1844, 18), part(2)};
    case 31:
        return {part(30), strip(1844, 30), part(30)};
    case 13:
        return {part(8), strip(2448, 30), part(8)};
    case 14:
        return {part(9), strip(2448, 30), part(9)};
    case 15:
        return {part(10), strip(2448, 30), part(10)};
    case 16:
        return {part(9), strip(2448, 30), part(8)};
    case 17:
        return {part(10), strip(2448, 30), part(8)};
    case 18:
        return {part(10), strip(2448, 30), part(9)};
    case 19:
        return {part(11), strip(2448, 30), part(8)};
    case 20:
        return {part(8), strip(2448, 30), part(8), strip(2448, 30), part(8)};
    case 22:
        return {part(1), part(1)};
    case 28: {
        // Split evenly and not built from size 8: 3702 / 3 = 1234 for each part, or 2468 in high
        // resolution, with no strips between.
        const QSizeF sheet = hiRes ? dnpHiResPixelSizeForPrintSize(28) : dnpPixelSizeForPrintSize(28);
        const QString third = GeometryText::stringFromSize(QSizeF(sheet.width(), sheet.height() / 3));
        return {third, third, third};
    }
    case 35:
        return {part(34), strip(2528, 30), part(34)};
    case 43:
        return {part(37), strip(2528, 30), part(37)};
    default:
        // Also taken by 66, 68, 91, 93, 95 and 96, which are given here as one whole sheet
        // although dnpPartRectsForPrintSize() divides them.
        return {part(code)};
    }
}
