/*
 * Checks that keyer records survive the trip through the text settings file, and what a load or
 * save answers when they cannot. Records are built filled or blank, written to a folder that
 * belongs to the one test, sometimes edited as lines of text, and read into blank records whose
 * fields are compared. A result of 1 means done, -1 that the path could not be opened and -2 that
 * reading or writing stopped early. Shape lists are lent to a record by pointer and capacity,
 * while ShapeList keeps ownership of what the loader puts there.
 */
#include "zorv_settings_file.h"

#include "KeyerTestRecords.h"
#include "KeyerTestShapes.h"
#include "zorv_driver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <clocale>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A record with a value in every field a layer holds.
std::unique_ptr<fixcoef> filledRecord(float shift = 0)
{
    // The shift moves only the red centre, which is enough to tell layers apart: filledRecord(2)
    // has its centre at 8002.
    auto rec = std::make_unique<fixcoef>(sphereRecord(8000 + shift, 42000, 9000, 6000, 14000, 22000, 0x10010));
    std::strcpy(rec->maskfilename, "mask.png");
    std::strcpy(rec->transfilename, "plate.png");
    rec->FGdefocuslevel = 3;
    rec->BGdefocuslevel = -2;
    // These replace the sphere's distances with a different value for each axis, so a vertex read
    // into the wrong slot shows. Axis 9 holds 1090, 2180 and 3270.
    for (int i = 0; i < kZorvAxisCount; ++i) {
        rec->l_in[i] = 1000 + 10 * float(i);
        rec->l_mid[i] = 2000 + 20 * float(i);
        rec->l_out[i] = 3000 + 30 * float(i);
    }
    rec->trans = {32767, 1, 65535, 77};
    rec->huefg = 0.5f, rec->satbg = 1.25f, rec->redpedfg = 0.125f, rec->blugambg = 2.2f;
    rec->g1xs = 10, rec->g2ye = 999999, rec->f1xe = -1;
    rec->rt_dlen[0] = 0.25f, rec->rt_dlen[2] = 3;
    rec->rtplus_dlen[6][1] = 0.75f;
    return rec;
}

std::unique_ptr<fixcoef> blankRecord()
{
    auto rec = std::make_unique<fixcoef>();
    // Zeroing first gives a known value to whatever initialize_data does not set, which the tests
    // rely on when they check that a field was left alone. The cast to void* keeps the compiler
    // from warning about clearing a class type.
    std::memset(static_cast<void*>(rec.get()), 0, sizeof(fixcoef));
    initialize_data(rec.get());
    return rec;
}

std::string readAll(const std::string& path)
{
    // Binary mode keeps the bytes as they are for exact comparison. A path that cannot be opened
    // gives an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next call reads it.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    // The newlines are dropped, and the one ending the last line adds no empty entry, so the size
    // equals the number of lines written.
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines, size_t count)
{
    std::string text;
    // A count beyond the list stops at its end. Each line gets its newline back, so joining all
    // lines restores a file that ended in one.
    for (size_t i = 0; i < count && i < lines.size(); ++i)
        text += lines[i] + "\n";
    return text;
}

// A shape list of the given room, its shapes freed with it.
struct ShapeList {
    // The vector never grows after this, so the entries.data() pointer given to a record stays
    // valid as long as the list lives.
    explicit ShapeList(int room) : entries(size_t(room), nullptr) {}
    ~ShapeList()
    {
        // The list owns its shapes, including those the loader stored through the record's
        // pointer, so a test must not free them itself. Unused entries are passed on as null.
        for (ZorvantaShapeImpl* shape : entries)
            freeShape(shape);
    }
    int count() const
    {
        int n = 0;
        // Shapes are counted up to the first null, and the size check stops the walk in a list
        // filled to its last entry.
        while (n < int(entries.size()) && entries[size_t(n)])
            ++n;
        return n;
    }
    std::vector<ZorvantaShapeImpl*> entries;
};

// Each test gets its own fixture object and with it a new folder, removed when the test ends, so
// files of the same name in different tests never meet.
class SettingsFile : public testing::Test {
protected:
    std::string path(const char* name) const { return QDir(m_dir.path()).filePath(name).toStdString(); }
    QTemporaryDir m_dir;
};

// A process locale whose decimal separator is a comma, built from the system's locale sources when it
// is not installed.
class CommaLocale {
public:
    CommaLocale()
    {
        // The text is copied because setlocale may overwrite the string it returned on its next
        // call, and the destructor still needs the old name.
        m_previous = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8"))
            return;
        // Built once per process, and held by a pointer that is never deleted, so the folder named
        // in LOCPATH outlives this object and serves later ones. LOCPATH must be set before the
        // second setlocale, which searches it.
        static QTemporaryDir* built = [] {
            auto* dir = new QTemporaryDir;
            QProcess::execute("localedef", {"-c", "-i", "de_DE", "-f", "UTF-8", dir->filePath("de_DE.UTF-8")});
            return dir;
        }();
        qputenv("LOCPATH", built->path().toLocal8Bit());
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    ~CommaLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    // Asks the formatting itself rather than setlocale's result, so a localedef that is absent or
    // fails simply gives false and the test can skip.
    bool isActive() const
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", 0.5);
        return std::strcmp(text, "0,5") == 0;
    }

private:
    std::string m_previous;
};

} // namespace

TEST_F(SettingsFile, SavedLayerReadsBack)
{
    auto saved = filledRecord();
    ASSERT_EQ(saveKEYp(path("one.txt").c_str(), saved.get()), 1);
    auto back = blankRecord();
    ASSERT_EQ(loadKEYp(path("one.txt").c_str(), back.get()), 1);

    // The two file names set by filledRecord do not come back from the file.
    EXPECT_STREQ(back->maskfilename, "NOT SET");
    EXPECT_STREQ(back->transfilename, "NOT SET");
    // Coordinates are stored as six-decimal fractions of 65535, so rounding can shift one by about
    // 0.033 (0.0000005 * 65535); 0.05 leaves a little for float error.
    EXPECT_NEAR(back->center_r, saved->center_r, 0.05);
    EXPECT_NEAR(back->center_g, saved->center_g, 0.05);
    EXPECT_EQ(back->flag, saved->flag);
    EXPECT_EQ(back->FGdefocuslevel, 3);
    EXPECT_EQ(back->BGdefocuslevel, -2);
    for (int i = 0; i < kZorvAxisCount; ++i) {
        ASSERT_NEAR(back->l_in[i], saved->l_in[i], 0.05) << i;
        ASSERT_NEAR(back->l_out[i], saved->l_out[i], 0.05) << i;
    }
    // Six decimals of the fraction, multiplied back and truncated.
    EXPECT_EQ(back->trans.r, 32766);
    // 1 / 65535 is written as 0.000015, which gives 0.98 when multiplied back and 0 when
    // truncated. In the same way 32767 becomes 0.499992, then 32766.98, then 32766.
    EXPECT_EQ(back->trans.g, 0);
    EXPECT_EQ(back->trans.b, 65535);
    // 0.5, 1.25 and 0.125 are exact both in six decimals and in binary, so they compare equal; 2.2
    // is not exact in binary and gets a tolerance.
    EXPECT_EQ(back->huefg, 0.5f);
    EXPECT_EQ(back->satbg, 1.25f);
    EXPECT_EQ(back->redpedfg, 0.125f);
    EXPECT_NEAR(back->blugambg, 2.2f, 1e-6);
    EXPECT_EQ(back->g1xs, 10);
    EXPECT_EQ(back->g2ye, 999999);
    EXPECT_EQ(back->f1xe, -1);
    EXPECT_EQ(back->rt_dlen[0], 0.25f);
    EXPECT_EQ(back->rtplus_dlen[6][1], 0.75f);

    int layers = -1;
    EXPECT_EQ(loadGetNumZorvantaLayers(path("one.txt").c_str(), &layers), 1);
    EXPECT_EQ(layers, 1);

    const std::vector<std::string> lines = linesOf(readAll(path("one.txt")));
    ASSERT_EQ(lines.size(), 1u + 1 + 1 + 1 + 2 + 66 + 1 + 8 + 3 + 1 + 7);
    EXPECT_EQ(lines[0], "# 7.0 zorvanta data");
    EXPECT_EQ(lines[72], "0.499992 0.000015 1.000000");
}

TEST_F(SettingsFile, LayersCountAndLoadInOrder)
{
    auto a = filledRecord(1), b = filledRecord(2), c = filledRecord(3);
    // Lists of records end with a null pointer, which is the only thing that tells the calls how
    // many layers are meant.
    fixcoef* three[] = {a.get(), b.get(), c.get(), nullptr};
    ASSERT_EQ(saveMultipleKEYp(path("three.txt").c_str(), three), 1);
    int layers = 0;
    EXPECT_EQ(loadGetNumZorvantaLayers(path("three.txt").c_str(), &layers), 1);
    EXPECT_EQ(layers, 3);

    auto r0 = blankRecord(), r1 = blankRecord(), r2 = blankRecord(), r3 = blankRecord();
    r3->center_r = 123;
    fixcoef* threeBack[] = {r0.get(), r1.get(), r2.get(), nullptr};
    EXPECT_EQ(loadMultipleKEYp(path("three.txt").c_str(), threeBack), 1);
    EXPECT_NEAR(r0->center_r, 8001, 0.05);
    EXPECT_NEAR(r2->center_r, 8003, 0.05);
    // Asking for four layers from a file of three gives -2, but the three that are there are still
    // loaded.
    fixcoef* four[] = {r0.get(), r1.get(), r2.get(), r3.get(), nullptr};
    EXPECT_EQ(loadMultipleKEYp(path("three.txt").c_str(), four), -2);
    EXPECT_NEAR(r2->center_r, 8003, 0.05);
    EXPECT_EQ(r3->center_r, 123);   // nothing left to read into it

    // Empty lists: an empty file, and nothing to read.
    fixcoef* none[] = {nullptr};
    EXPECT_EQ(saveMultipleKEYp(path("none.txt").c_str(), none), 1);
    EXPECT_EQ(readAll(path("none.txt")), "");
    // Nothing was asked for, so an empty file counts as success here, whereas loadKEYp wants one
    // layer and answers -2 for such a file.
    EXPECT_EQ(loadMultipleKEYp(path("none.txt").c_str(), none), 1);
    EXPECT_EQ(loadGetNumZorvantaLayers(path("none.txt").c_str(), &layers), 1);
    EXPECT_EQ(layers, 0);
}

TEST_F(SettingsFile, EightBitLayoutWithoutHeader)
{
    // Without a header the numbers are taken as 0 to 255 and scaled by 65535 / 255 = 257, so 128
    // becomes 32896. The flag follows the 66 vertex lines here instead of coming before them.
    std::string text = "0 255 128\n";
    for (int i = 0; i < kZorvAxisCount; ++i)
        text += "10 20 30\n";
    text += "16\n255 0 128\n0 255 0 255 128 255 1.0 2.2 0.5\n51 0 0 255 255 255 1 1 1\n";
    writeAll(path("eight.txt"), text);
    auto rec = blankRecord();
    rec->rt_dlen[1] = 9;
    ASSERT_EQ(loadKEYp(path("eight.txt").c_str(), rec.get()), 1);
    EXPECT_EQ(rec->center_r, 0);
    EXPECT_EQ(rec->center_g, 65535);
    EXPECT_EQ(rec->center_b, 32896);
    EXPECT_FLOAT_EQ(rec->l_mid[65], 20 * 65535.0f / 255.0f);
    EXPECT_EQ(rec->flag, 16);
    EXPECT_EQ(rec->trans.r, 65535);
    EXPECT_EQ(rec->trans.b, 32896);
    // The colour line holds pedestal, value and gamma triples in red, green, blue order. The first
    // six numbers are divided by 255, so 128 gives 0.502, while the gammas 1.0, 2.2 and 0.5 are
    // taken as written.
    EXPECT_EQ(rec->grnpedfg, 1.0f);
    EXPECT_NEAR(rec->grnvalfg, 128 / 255.0f, 1e-6);
    EXPECT_EQ(rec->bluvalfg, 1.0f);
    EXPECT_NEAR(rec->grngamfg, 2.2f, 1e-6);
    // The text holds no hue or luminance, so these keep their neutral 0 and 1.
    EXPECT_EQ(rec->huefg, 0);
    EXPECT_EQ(rec->lumfg, 1);
    EXPECT_NEAR(rec->redpedbg, 0.2f, 1e-6);
    EXPECT_EQ(rec->rt_dlen[1], 9);   // not in this layout

    // "# 8" is no header: its line is the centre line, which holds no numbers.
    auto other = blankRecord();
    // The first line is exactly ten characters with its newline, so substr(10) puts the header
    // text in place of the centre line.
    writeAll(path("eight-header.txt"), "# 8.0 zorvanta data\n" + text.substr(10));
    EXPECT_EQ(loadKEYp(path("eight-header.txt").c_str(), other.get()), -2);
    EXPECT_EQ(other->center_g, 0);
}

TEST_F(SettingsFile, OlderVersionsLeaveWhatTheyDoNotHold)
{
    auto saved = filledRecord();
    ASSERT_EQ(saveKEYp(path("seven.txt").c_str(), saved.get()), 1);
    std::vector<std::string> lines = linesOf(readAll(path("seven.txt")));

    // A 6.0 file has the same lines as 7.0, so changing the header alone makes a valid one.
    lines[0] = "# 6.0 zorvanta data";
    writeAll(path("six.txt"), joined(lines, lines.size()));
    auto six = blankRecord();
    ASSERT_EQ(loadKEYp(path("six.txt").c_str(), six.get()), 1);
    EXPECT_EQ(six->rtplus_dlen[6][1], 0.75f);

    lines[0] = "# 5.0 zorvanta data";
    // The last eight lines are the rt_dlen line and the seven rtplus_dlen lines, which a 5.0 layer
    // does not have. The second copy brings its own header along.
    writeAll(path("five.txt"), joined(lines, lines.size() - 8) + "ENDLAYER\n" + joined(lines, lines.size() - 8));
    auto five = blankRecord(), second = blankRecord();
    ShapeList list(4);
    list.entries[0] = allocateShape();
    five->ext_shapes = list.entries.data();
    five->ext_shapes_capacity = 4;
    // Values no file here contains, so finding them after the load proves that the fields were not
    // written.
    five->rt_dlen[0] = 5;
    five->rtplus_dlen[6][1] = 6;
    fixcoef* both[] = {five.get(), second.get(), nullptr};
    ASSERT_EQ(loadMultipleKEYp(path("five.txt").c_str(), both), 1);
    EXPECT_EQ(five->rt_dlen[0], 5);
    EXPECT_EQ(five->rtplus_dlen[6][1], 6);
    EXPECT_EQ(list.count(), 1);
    EXPECT_NEAR(second->center_r, 8000, 0.05);   // the "ENDLAYER" between is skipped
}

TEST_F(SettingsFile, EarlyEndsAndUnreadableLinesStopTheLayer)
{
    auto saved = filledRecord();
    ASSERT_EQ(saveKEYp(path("full.txt").c_str(), saved.get()), 1);
    const std::vector<std::string> lines = linesOf(readAll(path("full.txt")));

    // Ends after vertex 9: what came before is read, the rest stays.
    writeAll(path("short.txt"), joined(lines, 6 + 10));
    auto rec = blankRecord();
    EXPECT_EQ(loadKEYp(path("short.txt").c_str(), rec.get()), -2);
    // The flag is among the six lines before the vertices, so even this short file delivers it.
    EXPECT_EQ(rec->flag, saved->flag);
    EXPECT_NEAR(rec->l_in[9], saved->l_in[9], 0.05);
    EXPECT_EQ(rec->l_in[10], 0);

    // Vertex 10 does not parse: the layer ends there, vertex 10 keeps its value.
    std::vector<std::string> broken = lines;
    // The first number is readable, yet l_in[10] must stay 7: a vertex line is applied whole or
    // not at all.
    broken[6 + 10] = "0.1 zero 0.3";
    writeAll(path("broken.txt"), joined(broken, broken.size()));
    rec = blankRecord();
    rec->l_in[10] = 7;
    EXPECT_EQ(loadKEYp(path("broken.txt").c_str(), rec.get()), -2);
    EXPECT_NEAR(rec->l_in[9], saved->l_in[9], 0.05);
    EXPECT_EQ(rec->l_in[10], 7);
    int layers = -1;
    // Counting succeeds although loading fails; a layer that cannot be read to its end is just not
    // counted.
    EXPECT_EQ(loadGetNumZorvantaLayers(path("broken.txt").c_str(), &layers), 1);
    EXPECT_EQ(layers, 0);

    writeAll(path("empty.txt"), "");
    EXPECT_EQ(loadKEYp(path("empty.txt").c_str(), rec.get()), -2);
}

TEST_F(SettingsFile, WhatCannotBeOpenedIsRefused)
{
    auto rec = blankRecord();
    EXPECT_EQ(loadKEYp(path("missing.txt").c_str(), rec.get()), -1);
    EXPECT_EQ(loadKEYp(m_dir.path().toStdString().c_str(), rec.get()), -1);   // a folder
    // Opening a FIFO for reading normally blocks until a writer appears, so without the refusal
    // this test would hang.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(loadKEYp(path("fifo").c_str(), rec.get()), -1);   // refused, not waited on
    // This device never ends and never yields a newline, so reading a line from it would not
    // finish.
    EXPECT_EQ(loadKEYp("/dev/zero", rec.get()), -1);
    int layers = 9;
    EXPECT_EQ(loadGetNumZorvantaLayers(path("missing.txt").c_str(), &layers), -1);
    // The count is set to 0 on failure too, replacing the 9.
    EXPECT_EQ(layers, 0);
    EXPECT_EQ(saveKEYp(path("no/such/folder.txt").c_str(), rec.get()), -1);
    EXPECT_EQ(saveKEYp(m_dir.path().toStdString().c_str(), rec.get()), -1);
    // The FIFO is still in the folder, but QDir::Files alone does not list it, so 0 is right.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 0);   // no temporary file left
}

TEST_F(SettingsFile, ShapesGoIntoTheListsWithinTheirRoom)
{
    auto saved = filledRecord();
    saved->flag |= kZorvFlagExtShapes | kZorvFlagObeyShapes;
    ShapePtr a = makeRectangle(0.1f, 0.1f, 0.5f, 0.5f, 0.5f, 0.02f, true, 1);
    ShapePtr b = makeShape({{0.2f, 0.3f, 1}, {0.4f, 0.5f, 2}, {0.6f, 0.1f, 3}});
    ShapePtr c = makeRectangle(0.0f, 0.0f, 1.0f, 1.0f);
    // These arrays only borrow the shapes, which a, b and c own and must keep alive until the save
    // is done.
    ZorvantaShapeImpl* ext[] = {a.get(), b.get(), nullptr};
    ZorvantaShapeImpl* obey[] = {c.get(), nullptr};
    saved->ext_shapes = ext;
    saved->obey_shapes = obey;
    fixcoef* two[] = {saved.get(), saved.get(), nullptr};
    ASSERT_EQ(saveMultipleKEYp(path("shapes.txt").c_str(), two), 1);

    int layers = 0;
    EXPECT_EQ(loadGetNumZorvantaLayers(path("shapes.txt").c_str(), &layers), 1);
    EXPECT_EQ(layers, 2);

    // Room for everything, in both layers.
    ShapeList ext0(8), obey0(8), ext1(8), obey1(8);
    auto r0 = blankRecord(), r1 = blankRecord();
    r0->ext_shapes = ext0.entries.data(), r0->ext_shapes_capacity = 8;
    r0->obey_shapes = obey0.entries.data(), r0->obey_shapes_capacity = 8;
    r1->ext_shapes = ext1.entries.data(), r1->ext_shapes_capacity = 8;
    r1->obey_shapes = obey1.entries.data(), r1->obey_shapes_capacity = 8;
    fixcoef* back[] = {r0.get(), r1.get(), nullptr};
    ASSERT_EQ(loadMultipleKEYp(path("shapes.txt").c_str(), back), 1);
    for (ShapeList* list : {&ext0, &ext1}) {
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->entries[0]->px, a->px);
        EXPECT_TRUE(list->entries[0]->inverted);
        EXPECT_EQ(list->entries[1]->pointKind, b->pointKind);
    }
    EXPECT_EQ(obey0.count(), 1);
    EXPECT_EQ(obey1.count(), 1);

    // Room for one shape and the null; no room at all; no list: the rest is freed, nothing overrun.
    ShapeList small(2), none(1);
    none.entries[0] = allocateShape();   // a list without room keeps what it held
    auto r = blankRecord();
    r->ext_shapes = small.entries.data(), r->ext_shapes_capacity = 2;
    r->obey_shapes = none.entries.data(), r->obey_shapes_capacity = 0;
    ASSERT_EQ(loadKEYp(path("shapes.txt").c_str(), r.get()), 1);
    EXPECT_EQ(small.count(), 1);
    EXPECT_EQ(small.entries[0]->px, a->px);
    EXPECT_NE(none.entries[0], nullptr);
    auto unlisted = blankRecord();
    ASSERT_EQ(loadKEYp(path("shapes.txt").c_str(), unlisted.get()), 1);
    EXPECT_EQ(unlisted->ext_shapes, nullptr);
}

TEST_F(SettingsFile, HostileShapeSectionsAreReadSafely)
{
    auto saved = filledRecord();
    saved->flag |= kZorvFlagExtShapes;
    ASSERT_EQ(saveKEYp(path("base.txt").c_str(), saved.get()), 1);
    std::string text = readAll(path("base.txt"));
    // The third number of a section is the blur radius and the fifth the number of points, each
    // point being x, y and multiplicity. No points follow this count, and the section leaves no
    // shape behind.
    text += "EXTSHAPE\n0\n1\n-1\n0\n1000000000\n";                        // a count of 1e9
    text += "EXTSHAPE\n0\n1\n0\n0\n3\n0 0 -5\n1 0 -5\n1 1 -5\n";          // multiplicity -5
    text += "EXTSHAPE\n0\n1\n-1\n0\n3\n0.1 0.1 3\n0.9 0.1 3\n0.9 0.9 3\n"; // blur -1
    text += std::string(1000, 'x') + "\n";                                  // a line over 255
    text += "EXTSHAPE\n0\n1\n0\n0\n3\n0 0 1\n" + std::string(400, '7') + "\n1 1 1\n";
    for (int i = 0; i < 50; ++i)
        text += "EXTSHAPE\n0\n1\n0\n0\n3\n0 0 1\n1 0 1\n1 1 1\n";         // more than the room
    writeAll(path("hostile.txt"), text);

    ShapeList list(5);
    auto rec = blankRecord();
    rec->ext_shapes = list.entries.data();
    rec->ext_shapes_capacity = 5;
    ASSERT_EQ(loadKEYp(path("hostile.txt").c_str(), rec.get()), 1);
    ASSERT_EQ(list.count(), 4);
    // Entry 0 comes from the second section, which shows that the first was dropped. The loader
    // keeps -5 and -1 as written, so limiting them is left to the renderer.
    EXPECT_EQ(list.entries[0]->pointKind, (std::vector<int32_t>{-5, -5, -5}));
    EXPECT_EQ(list.entries[1]->blurRadius, -1.0f);
    EXPECT_EQ(list.entries[4], nullptr);

    // The shapes render as limited values.
    std::vector<pixeli> mask(64 * 64);
    renderMaskShape(mask.data(), 64, 64, list.entries.data(), list.count(), true, nullptr);
    EXPECT_GT(mask[32 * 64 + 32].g, 0);
}

TEST_F(SettingsFile, CommaDecimalLocaleWritesAndReadsTheSameBytes)
{
    auto saved = filledRecord();
    saved->flag |= kZorvFlagExtShapes;
    ShapePtr shape = makeRectangle(0.125f, 0.25f, 0.5f, 0.75f, 0.5f, 0.02f);
    ZorvantaShapeImpl* ext[] = {shape.get(), nullptr};
    saved->ext_shapes = ext;
    // Written before the locale changes, so this file is the point-decimal reference for both the
    // load and the byte comparison.
    ASSERT_EQ(saveKEYp(path("c.txt").c_str(), saved.get()), 1);
    {
        CommaLocale comma;
        if (!comma.isActive())
            GTEST_SKIP() << "no comma-decimal locale could be made";
        ASSERT_EQ(saveKEYp(path("de.txt").c_str(), saved.get()), 1);
        ShapeList list(4);
        auto back = blankRecord();
        back->ext_shapes = list.entries.data();
        back->ext_shapes_capacity = 4;
        ASSERT_EQ(loadKEYp(path("c.txt").c_str(), back.get()), 1);
        // Parsing that followed the locale would stop at the point in "0.500000" and give 0.
        EXPECT_EQ(back->huefg, 0.5f);
        EXPECT_EQ(back->redpedfg, 0.125f);
        ASSERT_EQ(list.count(), 1);
        EXPECT_EQ(list.entries[0]->alpha, 0.5f);
        EXPECT_EQ(list.entries[0]->px, shape->px);
    }
    EXPECT_EQ(readAll(path("de.txt")), readAll(path("c.txt")));
}

namespace {

// Saves three layers over an existing file with a file size limit that stops the writes.
void saveOverTheLimit(const std::string& target)
{
    // By default this signal ends the process. Ignored, it lets the write past the limit fail with
    // an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // One layer has 92 lines and so needs more than 100 bytes, which means both saves hit the
    // limit.
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto rec = filledRecord();
    fixcoef* three[] = {rec.get(), rec.get(), rec.get(), nullptr};
    const int multiple = saveMultipleKEYp(target.c_str(), three);
    const int single = saveKEYp(target.c_str(), rec.get());
    // The exit code carries both results to the parent, and _Exit leaves without running
    // destructors or exit handlers in the child.
    std::_Exit(multiple == -2 && single == -2 ? 0 : 1);
}

} // namespace

TEST_F(SettingsFile, FailedWritesLeaveTheFileAsItWas)
{
    const std::string target = path("kept.txt");
    writeAll(target, "earlier settings\n");
    // EXPECT_EXIT runs the call in a child process, so the file size limit and the ignored signal
    // never reach the other tests.
    EXPECT_EXIT(saveOverTheLimit(target), testing::ExitedWithCode(0), "");
    EXPECT_EQ(readAll(target), "earlier settings\n");
    // The target must be the only file left, so a partly written temporary one has to be gone as
    // well.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"kept.txt"});
}

TEST_F(SettingsFile, SavingNoRecordLeavesTheFileAsItWas)
{
    const std::string target = path("kept.txt");
    writeAll(target, "earlier settings\n");
    // The missing record is noticed before the target is touched: the old text stays, and new.txt
    // is not even created.
    EXPECT_EQ(saveKEYp(target.c_str(), nullptr), kZorvFileNoRecord);
    EXPECT_EQ(readAll(target), "earlier settings\n");
    EXPECT_EQ(saveKEYp(path("new.txt").c_str(), nullptr), kZorvFileNoRecord);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"kept.txt"});
}
