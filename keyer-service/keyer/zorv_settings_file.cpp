/*
 * Saves keyer records as plain text lines and reads them back. Values are identified by their
 * position alone, so the order in LayerWriter::write and LayerReader::readVersion must change
 * together. Saving prints the layers into a temporary file that takes the final name only after a
 * complete write. Loading opens the file once and lets a single LayerReader walk forward through
 * it, so successive read calls yield successive layers. Both directions hold a CLocaleScope while
 * numbers are converted.
 */
#include "zorv_settings_file.h"

#include "ZorvantaShapeImpl_p.h"
#include "zorv_convert_p.h"
#include "zorv_text_p.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace {

using namespace zorv_detail;

// The reader looks at the first three characters alone, "# 7", to choose the layout.
constexpr char kHeader[] = "# 7.0 zorvanta data";
constexpr char kNotSet[] = "NOT SET";
constexpr char kEndLayer[] = "ENDLAYER";
constexpr char kExtShape[] = "EXTSHAPE";
constexpr char kObeyShape[] = "OBEYSHAPE";
// A settings file holds a few kilobytes, with shapes a few megabytes; reading stops beyond this.
constexpr long long kMaxFileBytes = 64LL << 20;

struct FileCloser {
    // unique_ptr does not call its deleter for a null pointer, so fclose gets an open stream here.
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Only regular files are read: a FIFO or a device would block or never end.
File openForReading(const char* path)
{
    if (!path)
        return nullptr;
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer, so that
    // the check below can turn it down. O_NOCTTY keeps a terminal from becoming the controlling
    // one.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // The check is made on the open descriptor, so it judges the very file that will be read, even
    // if the path is renamed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both; on failure the descriptor
    // is still ours to close.
    FILE* f = ::fdopen(fd, "r");
    if (!f)
        ::close(fd);
    return File(f);
}

// A file written beside its final name and renamed over it only when everything was written, so a
// failed save never leaves a shortened settings file behind.
class ReplacingFile {
public:
    explicit ReplacingFile(const char* path)
    {
        // A constructor that fails at any step leaves m_stream null, which is what callers must
        // test through stream() before writing or calling commit.
        if (!path)
            return;
        m_path = path;
        static std::atomic<unsigned> serial{0};
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            // The temporary file lies in the same directory as the target, so the rename stays
            // within one file system. With path "a.txt", process 41 and serial 0 it is
            // "a.txt.41.0.tmp".
            m_temporary = m_path + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".tmp";
            // O_EXCL refuses a name that already exists, and the loop then tries the next serial,
            // up to 100 times. Any other error would repeat, so it ends the loop.
            m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        if (m_fd < 0)
            return;
        // A file that is replaced keeps its permissions.
        struct stat st;
        if (::stat(path, &st) == 0 && S_ISREG(st.st_mode))
            ::fchmod(m_fd, st.st_mode & 07777);
        m_stream = ::fdopen(m_fd, "w");
        if (!m_stream) {
            ::close(m_fd);
            ::unlink(m_temporary.c_str());
            m_fd = -1;
        }
    }
    ~ReplacingFile()
    {
        // A stream still held here means commit was not called: the temporary file is dropped and
        // the target stays as it was.
        if (m_stream) {
            std::fclose(m_stream);
            ::unlink(m_temporary.c_str());
        }
    }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    FILE* stream() const { return m_stream; }

    // 1 when the file now holds what was written, -2 when a write failed (the old file stays), -1
    // when the new file could not take the name.
    int commit()
    {
        // Needs a non-null stream. Clearing the member first keeps the destructor from closing the
        // stream a second time or unlinking after the rename.
        FILE* f = m_stream;
        m_stream = nullptr;
        // The data is forced to disk before the rename, so the final name does not come to stand
        // for contents that were not yet stored.
        const bool written = std::fflush(f) == 0 && !std::ferror(f) && ::fsync(::fileno(f)) == 0;
        // Closed in a statement of its own, so the stream is released even when an earlier step
        // failed; an error from the close counts as a failed write too.
        const bool closed = std::fclose(f) == 0;
        if (!written || !closed) {
            ::unlink(m_temporary.c_str());
            return kZorvFileShort;
        }
        // rename replaces an existing target in one step, so a reader opening the path finds
        // either the old file or the new one.
        if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
            ::unlink(m_temporary.c_str());
            return kZorvFileCannotOpen;
        }
        return kZorvFileDone;
    }

private:
    std::string m_path;
    std::string m_temporary;
    int m_fd = -1;
    FILE* m_stream = nullptr;
};

// Prints records to a stream it does not own; opening, closing and replacing the file stay with
// the caller.
class LayerWriter {
public:
    explicit LayerWriter(FILE* f) : m_file(f) {}

    int write(const fixcoef* rec)
    {
        // The flag starts afresh for each record, but the stream's own error state lasts, so after
        // a stream error later layers report failure as well.
        m_failed = false;
        line("%s\n", kHeader);
        fractions(rec->center_r, rec->center_g, rec->center_b);
        line("%d\n", rec->flag);
        line("%d %d\n", rec->FGdefocuslevel, rec->BGdefocuslevel);
        line("%s\n", kNotSet);   // mask and plate file names are not kept
        line("%s\n", kNotSet);
        for (int i = 0; i < kZorvAxisCount; ++i)
            fractions(rec->l_in[i], rec->l_mid[i], rec->l_out[i]);
        fractions(rec->trans.r, rec->trans.g, rec->trans.b);
        triple(rec->huefg, rec->lumfg, rec->satfg);
        triple(rec->redpedfg, rec->grnpedfg, rec->blupedfg);
        triple(rec->redvalfg, rec->grnvalfg, rec->bluvalfg);
        triple(rec->redgamfg, rec->grngamfg, rec->blugamfg);
        triple(rec->huebg, rec->lumbg, rec->satbg);
        triple(rec->redpedbg, rec->grnpedbg, rec->blupedbg);
        triple(rec->redvalbg, rec->grnvalbg, rec->bluvalbg);
        triple(rec->redgambg, rec->grngambg, rec->blugambg);
        line("%d %d %d %d\n", rec->g1xs, rec->g1ys, rec->g1xe, rec->g1ye);
        line("%d %d %d %d\n", rec->g2xs, rec->g2ys, rec->g2xe, rec->g2ye);
        line("%d %d %d %d\n", rec->f1xs, rec->f1ys, rec->f1xe, rec->f1ye);
        triple(rec->rt_dlen[0], rec->rt_dlen[1], rec->rt_dlen[2]);
        for (int j = 0; j < 7; ++j)
            triple(rec->rtplus_dlen[j][0], rec->rtplus_dlen[j][1], rec->rtplus_dlen[j][2]);
        // The flag word was written above, and the reader uses the same bits to decide whether to
        // look for shapes, so flag and shape lines must agree.
        if (rec->flag & kZorvFlagExtShapes)
            shapes(kExtShape, rec->ext_shapes, rec->ext_shapes_capacity);
        if (rec->flag & kZorvFlagObeyShapes)
            shapes(kObeyShape, rec->obey_shapes, rec->obey_shapes_capacity);
        return m_failed || std::ferror(m_file) ? kZorvFileShort : kZorvFileDone;
    }

    void endLayer() { line("%s\n", kEndLayer); }

private:
    void line(const char* format, ...)
    {
        va_list arguments;
        va_start(arguments, format);
        // A negative answer shows an error at once; output that is still buffered may fail later,
        // which is why ferror and commit check again.
        if (std::vfprintf(m_file, format, arguments) < 0)
            m_failed = true;
        va_end(arguments);
    }
    // Six decimals are kept, so a distance stored as a fraction comes back within about 0.03 of
    // its value: 1 is written as 0.000015 and read as about 0.983.
    void triple(float a, float b, float c) { line("%f %f %f\n", double(a), double(b), double(c)); }
    // Colours and distances are kept as fractions of full scale.
    void fractions(float a, float b, float c) { triple(a / 65535.0f, b / 65535.0f, c / 65535.0f); }
    void shapes(const char* label, ZorvantaShapeImpl** list, int capacity)
    {
        if (!list)
            return;
        // A capacity of zero or less sets no limit here, leaving the closing null as the end of
        // the list.
        for (int i = 0; list[i] && (capacity <= 0 || i < capacity); ++i) {
            line("%s\n", label);
            saveShape(list[i], m_file);
        }
    }

    FILE* m_file;
    bool m_failed = false;
};

// Keeps its place in the file between calls to read, so the layers of one file must be read
// through the same object.
class LayerReader {
public:
    explicit LayerReader(FILE* f) : m_lines(f, kMaxFileBytes) {}

    int read(fixcoef* rec)
    {
        const char* line = m_lines.next();
        // Layouts without a shape section stop before their "ENDLAYER" line, so it is still
        // waiting when the next layer is read. Version 7 has consumed it already.
        if (line && startsWith(line, kEndLayer))
            line = m_lines.next();
        if (!line)
            return kZorvFileShort;
        // A first line with none of these prefixes is taken as the centre colour of the
        // header-less layout, so it is handed on rather than dropped.
        const int version = startsWith(line, "# 5") ? 5 : startsWith(line, "# 6") ? 6 : startsWith(line, "# 7") ? 7 : 0;
        return version == 0 ? readEightBit(line, rec) : readVersion(version, rec);
    }

private:
    // The next line as count numbers of one kind; false at the end of the file or when a number does
    // not parse, with out unchanged.
    template <typename T>
    bool numbers(const char* line, T* out, int count)
    {
        if (!line)
            return false;
        LineFields fields(line);
        // Parsed into a local array first, so a line that breaks off halfway changes nothing in
        // the record. The array limits count to 9; anything after the last wanted number is
        // ignored.
        T values[9];
        for (int i = 0; i < count; ++i) {
            bool read;
            if constexpr (std::is_same_v<T, float>)
                read = fields.readFloat(&values[i]);
            else
                read = fields.readDecimal(&values[i]);
            if (!read)
                return false;
        }
        std::memcpy(out, values, sizeof(T) * size_t(count));
        return true;
    }
    template <typename T>
    bool next(T* out, int count)
    {
        return numbers(m_lines.next(), out, count);
    }

    bool name(char* out)
    {
        const char* line = m_lines.next();
        if (!line)
            return false;
        // Strips the line ending, including a carriage return from a file with CRLF lines. The
        // target needs room for the text and its closing zero, 256 bytes at the longest.
        size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            --n;
        std::memcpy(out, line, n);   // a line holds at most 255 characters
        out[n] = '\0';
        return true;
    }

    bool correction(float* a, float* b, float* c)
    {
        float v[3];
        if (!next(v, 3))
            return false;
        *a = v[0], *b = v[1], *c = v[2];
        return true;
    }

    // Fields are stored as soon as their line parses, so a failure further down leaves a record
    // that is partly new.
    int readVersion(int version, fixcoef* rec)
    {
        float v[3];
        int n[4];
        if (!next(v, 3))
            return kZorvFileShort;
        // Stored fractions return to the 16-bit scale: 0.5 becomes 32767.5.
        rec->center_r = v[0] * 65535.0f, rec->center_g = v[1] * 65535.0f, rec->center_b = v[2] * 65535.0f;
        // The flag must be in the record before the end of the layer, where it decides whether
        // shapes are read.
        if (!next(&rec->flag, 1) || !next(n, 2))
            return kZorvFileShort;
        rec->FGdefocuslevel = n[0], rec->BGdefocuslevel = n[1];
        // For files written here both names become the text "NOT SET", not an empty string.
        if (!name(rec->maskfilename) || !name(rec->transfilename))
            return kZorvFileShort;
        for (int i = 0; i < kZorvAxisCount; ++i) {
            if (!next(v, 3))
                return kZorvFileShort;
            rec->l_in[i] = v[0] * 65535.0f, rec->l_mid[i] = v[1] * 65535.0f, rec->l_out[i] = v[2] * 65535.0f;
        }
        if (!next(v, 3))
            return kZorvFileShort;
        rec->trans.r = clampTrunc16(v[0] * 65535.0f);
        rec->trans.g = clampTrunc16(v[1] * 65535.0f);
        rec->trans.b = clampTrunc16(v[2] * 65535.0f);
        if (!correction(&rec->huefg, &rec->lumfg, &rec->satfg) ||
            !correction(&rec->redpedfg, &rec->grnpedfg, &rec->blupedfg) ||
            !correction(&rec->redvalfg, &rec->grnvalfg, &rec->bluvalfg) ||
            !correction(&rec->redgamfg, &rec->grngamfg, &rec->blugamfg) ||
            !correction(&rec->huebg, &rec->lumbg, &rec->satbg) ||
            !correction(&rec->redpedbg, &rec->grnpedbg, &rec->blupedbg) ||
            !correction(&rec->redvalbg, &rec->grnvalbg, &rec->bluvalbg) ||
            !correction(&rec->redgambg, &rec->grngambg, &rec->blugambg))
            return kZorvFileShort;
        // Field addresses in the order the writer prints them; the four numbers are parsed
        // together before any is stored.
        int* rectangles[3][4] = {{&rec->g1xs, &rec->g1ys, &rec->g1xe, &rec->g1ye},
                                 {&rec->g2xs, &rec->g2ys, &rec->g2xe, &rec->g2ye},
                                 {&rec->f1xs, &rec->f1ys, &rec->f1xe, &rec->f1ye}};
        for (auto& rectangle : rectangles) {
            if (!next(n, 4))
                return kZorvFileShort;
            for (int k = 0; k < 4; ++k)
                *rectangle[k] = n[k];
        }
        // Version 5 ends before these distances, so the record keeps the values it had.
        if (version >= 6) {
            if (!next(rec->rt_dlen, 3))
                return kZorvFileShort;
            for (int j = 0; j < 7; ++j)
                if (!next(rec->rtplus_dlen[j], 3))
                    return kZorvFileShort;
        }
        if (version == 7) {
            const char* line = m_lines.next();
            // Either flag is enough to read both kinds of shape, since the label on each one picks
            // its list. With neither flag set, both lists are left untouched.
            if (line && (rec->flag & (kZorvFlagExtShapes | kZorvFlagObeyShapes)))
                readShapes(line, rec);
            // Otherwise the line is passed over: in a file of layers it is the "ENDLAYER" line.
        }
        return kZorvFileDone;
    }

    // Appends shapes to a list within its room; the list's closing null always fits.
    struct ListFiller {
        ZorvantaShapeImpl** list;
        int capacity;
        int count = 0;

        bool isPresent() const { return list && capacity >= 1; }
        void add(ZorvantaShapeImpl* shape)
        {
            // One slot is held back for the closing null: a capacity of 4 takes three shapes, and
            // a capacity of 1 takes none. A stored shape passes to the list; any other is freed
            // here.
            if (isPresent() && count < capacity - 1)
                list[count++] = shape;
            else
                freeShape(shape);   // no list, or no room left in it
        }
        void close()
        {
            // Done even when no shape was added, so the list then reads as empty instead of
            // showing its earlier entries.
            if (isPresent())
                list[count] = nullptr;
        }
    };

    void readShapes(const char* line, fixcoef* rec)
    {
        ListFiller ext{rec->ext_shapes, rec->ext_shapes_capacity};
        ListFiller obey{rec->obey_shapes, rec->obey_shapes_capacity};
        // Stops at "ENDLAYER" or the end of the file. readShape takes its lines from the same
        // reader, so the loop goes on with the line after the shape.
        for (; line && !startsWith(line, kEndLayer); line = m_lines.next()) {
            ListFiller* list = startsWith(line, kExtShape) ? &ext : startsWith(line, kObeyShape) ? &obey : nullptr;
            if (!list)
                continue;   // any other line is passed over
            if (ZorvantaShapeImpl* shape = readShape(m_lines))
                list->add(shape);
        }
        ext.close();
        obey.close();
    }

    // The layout without a header, colours on the 0..255 scale; its first line is the centre.
    int readEightBit(const char* first, fixcoef* rec)
    {
        // 255 maps to 65535 and 128 to 32896; values outside 0..255 are scaled without clamping.
        auto scaled = [](int v) { return float(v) * 65535.0f / 255.0f; };
        int n[3];
        if (!numbers(first, n, 3))
            return kZorvFileShort;
        rec->center_r = scaled(n[0]), rec->center_g = scaled(n[1]), rec->center_b = scaled(n[2]);
        // In this layout the axis distances come before the flag word, the reverse of the
        // versioned one. Defocus levels, rectangles and tool distances are not in it and keep
        // their values in the record.
        for (int i = 0; i < kZorvAxisCount; ++i) {
            if (!next(n, 3))
                return kZorvFileShort;
            rec->l_in[i] = scaled(n[0]), rec->l_mid[i] = scaled(n[1]), rec->l_out[i] = scaled(n[2]);
        }
        if (!next(&rec->flag, 1) || !next(n, 3))
            return kZorvFileShort;
        // The product is formed in 64 bits because a large int times 65535 would overflow.
        // Clamping keeps the result from wrapping in 16 bits: 300 would give 77100 and is stored
        // as 65535.
        auto plate = [](int v) { return uint16_t(std::clamp<long long>((long long)v * 65535 / 255, 0, 65535)); };
        rec->trans.r = plate(n[0]), rec->trans.g = plate(n[1]), rec->trans.b = plate(n[2]);
        if (!eightBitCorrection(&rec->huefg, &rec->lumfg, &rec->satfg, &rec->redpedfg, &rec->grnpedfg,
                                &rec->blupedfg, &rec->redvalfg, &rec->grnvalfg, &rec->bluvalfg, &rec->redgamfg,
                                &rec->grngamfg, &rec->blugamfg) ||
            !eightBitCorrection(&rec->huebg, &rec->lumbg, &rec->satbg, &rec->redpedbg, &rec->grnpedbg,
                                &rec->blupedbg, &rec->redvalbg, &rec->grnvalbg, &rec->bluvalbg, &rec->redgambg,
                                &rec->grngambg, &rec->blugambg))
            return kZorvFileShort;
        return kZorvFileDone;
    }

    // Pedestals and values as 0..255 levels, gammas as they stand; no hue, luminance or saturation.
    bool eightBitCorrection(float* hue, float* lum, float* sat, float* pr, float* pg, float* pb, float* vr, float* vg,
                            float* vb, float* gr, float* gg, float* gb)
    {
        const char* line = m_lines.next();
        if (!line)
            return false;
        // All nine numbers share one line, six integers and then three floats, and are checked
        // before the first field is assigned. A level of 255 becomes 1.0.
        LineFields fields(line);
        int levels[6];
        float gammas[3];
        for (int& level : levels)
            if (!fields.readDecimal(&level))
                return false;
        for (float& gamma : gammas)
            if (!fields.readFloat(&gamma))
                return false;
        *hue = 0, *lum = 1, *sat = 1;
        *pr = float(levels[0]) / 255.0f, *pg = float(levels[1]) / 255.0f, *pb = float(levels[2]) / 255.0f;
        *vr = float(levels[3]) / 255.0f, *vg = float(levels[4]) / 255.0f, *vb = float(levels[5]) / 255.0f;
        *gr = gammas[0], *gg = gammas[1], *gb = gammas[2];
        return true;
    }

    LineReader m_lines;
};

int saveLayers(const char* path, fixcoef* const* records, int count, bool endLayers)
{
    CLocaleScope cLocale;
    ReplacingFile file(path);
    // Nothing has been touched at this point, so the existing file remains.
    if (!file.stream())
        return kZorvFileCannotOpen;
    LayerWriter writer(file.stream());
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        // Every layer is written even after one failed; the file is then not replaced.
        if (writer.write(records[i]) != kZorvFileDone)
            failed = true;
        if (endLayers)
            writer.endLayer();
    }
    // Returning without commit lets the ReplacingFile destructor delete the temporary file.
    if (failed || std::ferror(file.stream()))
        return kZorvFileShort;
    return file.commit();
}

int countRecords(fixcoef** records)
{
    // A null array counts as empty, so saving it still writes a file, one with no layers.
    int n = 0;
    while (records && records[n])
        ++n;
    return n;
}

} // namespace

int saveKEYp(const char* path, fixcoef* rec)
{
    // No record is nothing to save: writing would empty the settings file that is there.
    if (!rec)
        return kZorvFileNoRecord;
    return saveLayers(path, &rec, 1, false);
}

int loadKEYp(const char* path, fixcoef* rec)
{
    File file = openForReading(path);
    if (!file)
        return kZorvFileCannotOpen;
    // Tested after the open, so a null record still tells the caller whether the file can be
    // opened for reading.
    if (!rec)
        return kZorvFileDone;
    CLocaleScope cLocale;
    return LayerReader(file.get()).read(rec);
}

int saveMultipleKEYp(const char* path, fixcoef** records)
{
    return saveLayers(path, records, countRecords(records), true);
}

int loadGetNumZorvantaLayers(const char* path, int* count)
{
    // Set before the open, so the caller has a defined count even when the file cannot be read.
    if (count)
        *count = 0;
    File file = openForReading(path);
    if (!file)
        return kZorvFileCannotOpen;
    auto scratch = std::make_unique<fixcoef>();
    // Zeroed before init_KEYp, not after, so its defaults survive and whatever it leaves alone is
    // zero.
    std::memset(static_cast<void*>(scratch.get()), 0, sizeof(fixcoef));
    init_KEYp(scratch.get());   // no shape lists: shapes in the file are read and freed
    CLocaleScope cLocale;
    LayerReader reader(file.get());
    int layers = 0;
    // One scratch record serves all layers because only the result matters. Counting stops at the
    // first layer that does not read whole, so layers behind a damaged one are not counted and the
    // answer is still 1.
    while (reader.read(scratch.get()) == kZorvFileDone)
        ++layers;
    if (count)
        *count = layers;
    return kZorvFileDone;
}

int loadMultipleKEYp(const char* path, fixcoef** records)
{
    File file = openForReading(path);
    if (!file)
        return kZorvFileCannotOpen;
    CLocaleScope cLocale;
    LayerReader reader(file.get());
    int result = kZorvFileDone;
    // A file with fewer layers than records ends with -2. Records before the failing one are
    // complete, that one may be partly filled, and those after it are untouched.
    for (int i = 0; records && records[i]; ++i)
        if ((result = reader.read(records[i])) != kZorvFileDone)
            break;
    return result;
}
