/*
 * Checks the conversion between a keyer record and its dictionary, in memory and through property
 * list files. convertFIXCOEF writes one entry per carried field under a common key prefix, and
 * readCKSettings reads them back and reports malformed entries through its result. The round trips
 * fill the carried fields with random data and compare whole records with memcmp, so records must
 * start as zero bytes: padding and fields outside the dictionary then match on both sides. The
 * other tests cover missing keys, number conversion, name length and wrong kinds.
 */
#include "fixcoef_dictionary.h"

#include "Plist.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

QString dictionaryKey(const char* name)
{
    return kFixcoefKeyPrefix + QLatin1StringView(name);
}

fixcoef zeroRecord()
{
    fixcoef rec;
    // memset also clears the padding between fields, which memcmp would otherwise compare as
    // random leftovers.
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    return rec;
}

// A finite float from random bits: all exponents, signs, sub-normals and zeros occur.
float randomFloat(std::mt19937& random)
{
    for (;;) {
        const uint32_t bits = random();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        // Infinities and NaNs have all exponent bits set, which is one pattern in 256, so a second
        // draw is seldom needed.
        if (std::isfinite(value))
            return value;
    }
}

// Every field that the dictionary carries is random; every other byte is zero.
fixcoef randomRecord(std::mt19937& random)
{
    fixcoef rec = zeroRecord();
    auto f = [&] { return randomFloat(random); };
    auto i = [&] { return int(random()); };
    rec.center_r = f();
    rec.center_g = f();
    rec.center_b = f();
    rec.flag = i();
    rec.FGdefocuslevel = i();
    rec.BGdefocuslevel = i();
    // At most 199 characters, well within the 255 that a name can hold. The zeroed record supplies
    // the terminator.
    const int nameLength = int(random() % 200);
    for (int c = 0; c < nameLength; ++c)
        rec.maskfilename[c] = char('a' + random() % 26);
    // The name holds a two-byte and a three-byte UTF-8 character, so a conversion through a
    // single-byte encoding would not give the same bytes back.
    std::strcpy(rec.transfilename, "Hintergr\xc3\xbcnde/plate \xe2\x80\x94 1.tif");
    rec.trans = {uint16_t(random()), uint16_t(random()), uint16_t(random()), uint16_t(random())};
    for (int v = 0; v < kZorvAxisCount; ++v) {
        rec.l_in[v] = f();
        rec.l_mid[v] = f();
        rec.l_out[v] = f();
    }
    for (int face = 0; face < kZorvFaceCount; ++face) {
        for (float* table : {rec.a_in, rec.a_mid, rec.a_out, rec.b_in, rec.b_mid, rec.b_out})
            table[face] = f();
        // A braced list is evaluated from left to right, so the same seed yields the same plane on
        // every compiler.
        for (plane* table : {rec.pl_in, rec.pl_mid, rec.pl_out})
            table[face] = {f(), f(), f(), f()};
    }
    for (float* field : {&rec.huefg, &rec.lumfg, &rec.satfg, &rec.redpedfg, &rec.grnpedfg, &rec.blupedfg,
                         &rec.redvalfg, &rec.grnvalfg, &rec.bluvalfg, &rec.redgamfg, &rec.grngamfg, &rec.blugamfg,
                         &rec.huebg, &rec.lumbg, &rec.satbg, &rec.redpedbg, &rec.grnpedbg, &rec.blupedbg,
                         &rec.redvalbg, &rec.grnvalbg, &rec.bluvalbg, &rec.redgambg, &rec.grngambg, &rec.blugambg})
        *field = f();
    for (int* field : {&rec.g1xs, &rec.g1ys, &rec.g1xe, &rec.g1ye, &rec.g2xs, &rec.g2ys, &rec.g2xe, &rec.g2ye,
                       &rec.f1xs, &rec.f1ys, &rec.f1xe, &rec.f1ye})
        *field = i();
    return rec;
}

} // namespace

TEST(fixcoef_dictionary, ResetRecordHoldsEveryKeyWithItsResetValue)
{
    fixcoef rec = zeroRecord();
    initialize_data(&rec);
    const QVariantMap dict = convertFIXCOEF(&rec);

    const QStringList keys = fixcoefDictionaryKeys();
    ASSERT_EQ(keys.size(), 69);
    QStringList sortedKeys = keys;
    // QVariantMap returns its keys in sorted order, so the key list has to be sorted before the
    // two can be compared.
    sortedKeys.sort();
    EXPECT_EQ(dict.keys(), sortedKeys);

    EXPECT_EQ(dict.value(dictionaryKey("BGdefocuslevel")).toInt(), 5);
    EXPECT_EQ(dict.value(dictionaryKey("g2xe")).toInt(), 999999);
    EXPECT_EQ(dict.value(dictionaryKey("lumfg")).toDouble(), 1.0);
    EXPECT_EQ(dict.value(dictionaryKey("l_mid")).toList().size(), 66);
    EXPECT_EQ(dict.value(dictionaryKey("pl_out.n")).toList().size(), 128);
    // A missing key would read as an empty string too, but the comparison of the key lists has
    // already shown that the entry exists.
    EXPECT_EQ(dict.value(dictionaryKey("maskfilename")).toString(), QString());
}

TEST(fixcoef_dictionary, RandomRecordsRoundTripBitExact)
{
    // The fixed seed makes a failing round repeatable. The same holds for the file test below,
    // which uses its own seed.
    std::mt19937 random(20261216);
    for (int round = 0; round < 50; ++round) {
        const fixcoef source = randomRecord(random);
        fixcoef readBack = zeroRecord();
        ASSERT_TRUE(readCKSettings(&readBack, convertFIXCOEF(&source)));
        ASSERT_EQ(std::memcmp(&readBack, &source, sizeof source), 0) << "round " << round;
    }
}

TEST(fixcoef_dictionary, MissingKeysReadAsZeroAndReaderTouchesNothingElse)
{
    fixcoef rec = zeroRecord();
    // The reset values 5, 1 and 999999 are in place before reading, so the zeros expected below
    // must have been written by the reader.
    initialize_data(&rec);
    rec.grain_level = 3;
    rec.light_grid = 7;
    // 40000.5 can be held exactly by a float, so narrowing from double does not disturb the
    // comparison.
    const QVariantMap dict{{dictionaryKey("center_g"), 40000.5}};
    EXPECT_TRUE(readCKSettings(&rec, dict));
    EXPECT_EQ(rec.center_g, 40000.5f);
    EXPECT_EQ(rec.center_r, 0);
    EXPECT_EQ(rec.BGdefocuslevel, 0);
    EXPECT_EQ(rec.lumfg, 0);     // gains read as 0, not 1
    EXPECT_EQ(rec.g2xe, 0);      // rectangles read as 0, not -1
    EXPECT_EQ(rec.l_out[65], 0);
    EXPECT_STREQ(rec.maskfilename, "");
    EXPECT_EQ(rec.grain_level, 3);   // not carried by the dictionary
    EXPECT_EQ(rec.light_grid, 7);
}

TEST(fixcoef_dictionary, NumbersConvertAsTheirKindsRead)
{
    fixcoef rec = zeroRecord();
    const QVariantMap dict{
        {dictionaryKey("trans.r"), 70000},            // low 16 bits
        {dictionaryKey("trans.g"), -1},
        {dictionaryKey("flag"), 3.9},                 // float numbers truncate toward zero
        {dictionaryKey("FGdefocuslevel"), -2.7},
        {dictionaryKey("BGdefocuslevel"), QStringLiteral("12")},
        {dictionaryKey("center_b"), QStringLiteral("1.5")},
        {dictionaryKey("g1xs"), true},
    };
    EXPECT_TRUE(readCKSettings(&rec, dict));
    // 70000 - 65536 = 4464 is what remains in 16 bits, and -1 becomes 65535 in the same way.
    EXPECT_EQ(rec.trans.r, 4464);
    EXPECT_EQ(rec.trans.g, 65535);
    EXPECT_EQ(rec.flag, 3);
    EXPECT_EQ(rec.FGdefocuslevel, -2);
    EXPECT_EQ(rec.BGdefocuslevel, 12);
    EXPECT_EQ(rec.center_b, 1.5f);
    EXPECT_EQ(rec.g1xs, 1);
}

TEST(fixcoef_dictionary, NamesAreUtf8OfAtMost255Bytes)
{
    fixcoef rec = zeroRecord();
    // 255 characters and the terminator fill the field up to index 255. The second name has one
    // character more.
    const QString longest(255, QLatin1Char('x'));
    const QVariantMap names{{dictionaryKey("maskfilename"), longest}, {dictionaryKey("transfilename"), QString(longest + 'y')}};
    // A name that is too long is not reported as malformed: the call still returns true and stores
    // an empty name, so a caller cannot learn of it from the result.
    ASSERT_TRUE(readCKSettings(&rec, names));
    EXPECT_EQ(std::strlen(rec.maskfilename), 255u);
    EXPECT_EQ(rec.maskfilename[255], 0);
    EXPECT_STREQ(rec.transfilename, "");   // would not fit: the empty name
    EXPECT_EQ(convertFIXCOEF(&rec).value(dictionaryKey("maskfilename")).toString(), longest);

    // The bytes 0xFF and 0xFE do not occur in valid UTF-8. The writer leaves such a name out
    // instead of storing altered text, so 68 of the 69 keys remain.
    std::strcpy(rec.maskfilename, "bad \xff\xfe name");
    const QVariantMap dict = convertFIXCOEF(&rec);
    EXPECT_FALSE(dict.contains(dictionaryKey("maskfilename")));
    EXPECT_EQ(dict.size(), 68);
}

TEST(fixcoef_dictionary, MalformedEntriesAreReportedAndNeverReadPastAnArray)
{
    fixcoef rec = zeroRecord();
    const QVariantMap shortArray{{dictionaryKey("l_in"), QVariantList{1.0, 2.0, 3.0}}};
    // The result is false, yet the three numbers present are stored and the rest of the array is
    // 0. A false result therefore does not mean that the record is unchanged.
    EXPECT_FALSE(readCKSettings(&rec, shortArray));
    EXPECT_EQ(rec.l_in[2], 3.0f);
    EXPECT_EQ(rec.l_in[3], 0);

    // The first entry is a list where a single number belongs. The second has the right length of
    // 128, but its elements are empty variants and not numbers.
    const QVariantMap wrongKinds{{dictionaryKey("center_r"), QVariantList{1.0}},
                                 {dictionaryKey("a_mid"), QVariantList(128, QVariant())}};
    EXPECT_FALSE(readCKSettings(&rec, wrongKinds));
    EXPECT_EQ(rec.center_r, 0);
    EXPECT_EQ(rec.a_mid[0], 0);
}

TEST(fixcoef_dictionary, PlistFilesRoundTripBitExactAndPlistutilReadsThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::mt19937 random(10106);
    // The XML form writes numbers as decimal text, so an exact round trip also shows that enough
    // digits are written.
    for (Plist::Format format : {Plist::Format::Binary, Plist::Format::Xml}) {
        for (int round = 0; round < 5; ++round) {
            const fixcoef source = randomRecord(random);
            const QString path = dir.filePath(QStringLiteral("fixcoef-%1-%2.plist").arg(int(format)).arg(round));
            Error error;
            ASSERT_TRUE(Plist::writeFile(path, convertFIXCOEF(&source), format, &error)) << qPrintable(error.localizedDescription());
            const QVariant read = Plist::readFile(path, &error);
            // The kind is checked before toMap, which turns any other value into an empty map. The
            // reader would accept that as a record whose keys are all missing.
            ASSERT_EQ(read.metaType().id(), QMetaType::QVariantMap) << qPrintable(error.localizedDescription());
            fixcoef readBack = zeroRecord();
            ASSERT_TRUE(readCKSettings(&readBack, read.toMap()));
            ASSERT_EQ(std::memcmp(&readBack, &source, sizeof source), 0) << "format " << int(format) << " round " << round;
        }
    }

    // The platform's own tool reads what we wrote, every key included.
    fixcoef reset = zeroRecord();
    initialize_data(&reset);
    const QString path = dir.filePath(QStringLiteral("reset.plist"));
    ASSERT_TRUE(Plist::writeFile(path, convertFIXCOEF(&reset), Plist::Format::Binary));
    QProcess plistutil;
    plistutil.start(QStringLiteral("plistutil"), {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml")});
    // Returns false when the tool could not be started or needs more than 30 seconds, so plistutil
    // must be installed for this test to pass. The exit code means something only after the
    // process has ended.
    ASSERT_TRUE(plistutil.waitForFinished(30000));
    ASSERT_EQ(plistutil.exitCode(), 0) << plistutil.readAllStandardError().constData();
    const QString xml = QString::fromUtf8(plistutil.readAllStandardOutput());
    // The key is taken by value because replace changes it in place. A '>' in a key appears as an
    // entity in XML, so the search text needs the same form.
    for (QString dictionaryKey : fixcoefDictionaryKeys())
        EXPECT_TRUE(xml.contains(QStringLiteral("<key>") + dictionaryKey.replace(QLatin1Char('>'), QStringLiteral("&gt;")) +
                                 QStringLiteral("</key>")))
            << qPrintable(dictionaryKey);
    // This is the reset value of g2xe, and it must be written as an integer and not as a real
    // number.
    EXPECT_TRUE(xml.contains(QStringLiteral("<integer>999999</integer>")));
}
