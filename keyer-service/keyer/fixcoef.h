#pragma once

// The keyer's settings-and-coefficients record, its pixel types and flag bits. Plain C++ with no Qt:
// the pixel code of the keyer depends on nothing but the standard library.

#include <cstdint>

struct pixeli {          // 16-bit RGBA; a is the matte (0 transparent, 65535 opaque)
    uint16_t r, g, b, a;
};

struct pixelf {          // float RGBA on the same 0..65535 scale as pixeli
    float r, g, b, a;
};

struct pixel_bgr8 {      // three bytes, blue first, no alpha
    uint8_t b, g, r;
};

struct plane {           // k·r + l·g + m·b + n = 0
    float k, l, m, n;
};

struct fixcoef;
struct ZorvantaShapeImpl;
class ZorvantaBase;

// Per-pixel kernels chosen for a record by coefficient preparation.
using zorvkernel16 = void (*)(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count,
                              fixcoef* rec);
using zorvkernel8 = void (*)(pixel_bgr8* fg, pixel_bgr8* fg2, pixel_bgr8* plate, pixel_bgr8* mask,
                             pixel_bgr8* out, unsigned char* alpha, int count, fixcoef* rec);

inline constexpr int kZorvAxisCount = 66;    // vertices of the polyhedron mesh
inline constexpr int kZorvFaceCount = 128;   // triangular faces of the mesh
inline constexpr int kZorvNameSize = 256;

// Bits of fixcoef::flag. Bits not listed here are tested nowhere.
inline constexpr int kZorvFlagFlatPlate = 0x2;           // backing plate is the flat trans colour
inline constexpr int kZorvFlagExtMask = 0x4;             // an external mask accompanies the foreground
inline constexpr int kZorvFlagNoPlate = 0x10;            // no backing plate: output keeps its transparency
inline constexpr int kZorvFlagAllMid = 0x80;             // all three polyhedra built from l_mid
inline constexpr int kZorvFlagInnerMid = 0x100;          // inner from l_in, middle and outer from l_mid
inline constexpr int kZorvFlagRT = 0x800;                // the RT tool class keys this record
inline constexpr int kZorvFlagRTPlus = 0x1000;           // the RT+ tool class keys this record
inline constexpr int kZorvFlagMedianSamples = 0x2000;    // samples median-filtered before edits
inline constexpr int kZorvFlagGrain = 0x4000;            // grain-removal stage
inline constexpr int kZorvFlagLibzorv4 = 0x8000;         // libzorv4 face lookup
inline constexpr int kZorvFlagFloatKernels = 0x10000;    // float kernels with center_tol_f
inline constexpr int kZorvFlagExtShapes = 0x20000;       // render ext_shapes into the mask
inline constexpr int kZorvFlagObeyShapes = 0x40000;      // composite through obey_shapes
inline constexpr int kZorvFlagLighting = 0x80000;        // lighting pre-pass
inline constexpr int kZorvFlagCopyOnly = 0x100000;       // colour copied, alpha full
inline constexpr int kZorvFlagSpill = 0x200000;          // spill-suppression pass

struct fixcoef {
    float center_r, center_g, center_b;
    int flag;
    int FGdefocuslevel;
    int BGdefocuslevel;
    char maskfilename[kZorvNameSize];
    char transfilename[kZorvNameSize];
    pixeli trans;
    float l_in[kZorvAxisCount], l_mid[kZorvAxisCount], l_out[kZorvAxisCount];
    float a_in[kZorvFaceCount], a_mid[kZorvFaceCount], a_out[kZorvFaceCount];
    float b_in[kZorvFaceCount], b_mid[kZorvFaceCount], b_out[kZorvFaceCount];
    plane pl_in[kZorvFaceCount], pl_mid[kZorvFaceCount], pl_out[kZorvFaceCount];
    pixelf center_px;
    float center_tol_f;
    int center_tol;
    float center_tol8_f;
    int center_tol8;
    zorvkernel16 kernel16;
    zorvkernel8 kernel8;
    ZorvantaBase* tool_obj;
    void* spare_ptr;
    float huefg, lumfg, satfg, redpedfg, grnpedfg, blupedfg, redvalfg, grnvalfg, bluvalfg, redgamfg, grngamfg,
        blugamfg;
    float huebg, lumbg, satbg, redpedbg, grnpedbg, blupedbg, redvalbg, grnvalbg, bluvalbg, redgambg, grngambg,
        blugambg;
    int g1xs, g1ys, g1xe, g1ye, g2xs, g2ys, g2xe, g2ye, f1xs, f1ys, f1xe, f1ye;
    float rt_dlen[3];
    float rtplus_dlen[7][3];
    int grain_level;
    float grain_tol;
    ZorvantaShapeImpl** ext_shapes;    // null-terminated, owned by whoever set it
    ZorvantaShapeImpl** obey_shapes;   // null-terminated, owned by whoever set it
    int light_grid;
    int light_inner;
    // Entries each shape list has room for, its closing null included; whoever sets a list sets its
    // room. A settings file never fills a list beyond it (0: nothing is read into the list).
    int ext_shapes_capacity;
    int obey_shapes_capacity;
};

void copyKEYp(fixcoef* destination, const fixcoef* source);
void init_KEYp(fixcoef* rec);
void init_garbwipe(fixcoef* rec);
void init_fg_col(fixcoef* rec);
void init_bg_col(fixcoef* rec);
void initialize_data(fixcoef* rec);
