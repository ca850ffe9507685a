#pragma once

// Common base of the two tool classes (RT, flag 0x800; RT+, flag 0x1000), their process-wide
// singletons and the registry through which the keyer reaches classes it does not know by type.

#include "fixcoef.h"

class ZorvantaBase {
public:
    virtual ~ZorvantaBase() = default;

    // Operations in their fixed slot order.
    virtual void set_center_backing(float r, float g, float b, fixcoef* rec) = 0;          // 0
    virtual void csm_dent_key(pixeli* samples, int count, fixcoef* rec) = 0;               // 1
    virtual void csm_dent_base(pixeli* samples, int count, fixcoef* rec) = 0;              // 2
    virtual void csm_dent_col(pixeli* samples, int count, fixcoef* rec) = 0;               // 3
    virtual void csm_jut_out(pixeli* samples, int count, fixcoef* rec) = 0;                // 4
    virtual void csm_ljut_out(pixeli* samples, int count, fixcoef* rec) = 0;               // 5
    virtual void csm_jut_base(pixeli* samples, int count, fixcoef* rec) = 0;               // 6
    virtual void csm_jut_in_out(pixeli* samples, int count, fixcoef* rec) = 0;             // 7
    virtual void csm_remove_inconsistency(fixcoef* rec) = 0;                               // 8
    virtual void csm_remove_inconsistency_obey_base(fixcoef* rec) = 0;                     // 9
    virtual void csm_remove_inconsistency_obey_key(fixcoef* rec) = 0;                      // 10
    virtual void csm_remove_inconsistency_obey_col(fixcoef* rec) = 0;                      // 11
    virtual void translate(fixcoef* rec) = 0;                                              // 12
    // Per-pixel operations only read the object: workers call them on one instance at once.
    virtual void status_pixelproc(const pixelf* fg, const pixelf* ref, const pixelf* plate, pixelf* out,
                                  fixcoef* rec) const;                                     // 13
    virtual void pixelproc(const pixelf* fg, const pixelf* ref, const pixelf* plate, pixelf* out,
                           fixcoef* rec) const = 0;                                        // 14
    virtual void pixelproc(const pixeli* fg, const pixeli* ref, const pixeli* plate, pixeli* out,
                           fixcoef* rec) const = 0;                                        // 15
    virtual void super_pixelproc(const pixelf* fg, const pixelf* ref, const pixelf* plate, pixelf* out,
                                 fixcoef* rec) const = 0;                                  // 16
    virtual void weightave(fixcoef* out, const fixcoef* a, const fixcoef* b, float t) = 0;  // 17
    virtual int spillMinus(pixeli* samples, int count, fixcoef* rec) = 0;                  // 18
    virtual int spillPlus(pixeli* samples, int count, fixcoef* rec) = 0;                   // 19
    virtual int matteMinus(pixeli* samples, int count, fixcoef* rec) = 0;                  // 20
    virtual int mattePlus(pixeli* samples, int count, fixcoef* rec) = 0;                   // 21
    virtual int detailMinus(pixeli* samples, int count, fixcoef* rec) = 0;                 // 22
    virtual int detailPlus(pixeli* samples, int count, fixcoef* rec) = 0;                  // 23
    virtual int registerTuneColor(pixeli colour, fixcoef* rec) = 0;                        // 24
    virtual void modify_col(float value, fixcoef* rec) = 0;                                // 25
    virtual void modify_key(float value, fixcoef* rec) = 0;                                // 26
    virtual void modify_base(float value, fixcoef* rec) = 0;                               // 27

    // Tool operations of the polyhedron edits and backing selection. Each answers -1 and does
    // nothing when count <= 0, else 1.
    int cleanBGColor(pixeli* samples, int count, fixcoef* rec);
    int cleanFGColor(pixeli* samples, int count, fixcoef* rec);
    int selectBGColor(pixeli* samples, int count, fixcoef* rec);
    int matteSponge(pixeli* samples, int count, fixcoef* rec);
    int restoreDetail(pixeli* samples, int count, fixcoef* rec);
    int makeFGTrans(pixeli* samples, int count, fixcoef* rec);
    int popDecolor(pixeli* samples, int count, fixcoef* rec);
    int spillSponge(pixeli* samples, int count, fixcoef* rec);

    // Sets the backing from the record's centre colour, then translates the record in.
    void initialize(fixcoef* rec);
    // New centre colour for the record, and the kind of backing it is.
    void backing(float r, float g, float b, fixcoef* rec);
    // bw from the record's centre: 0 chromatic, 1 dark achromatic, 2 light achromatic.
    void regist_bw(const fixcoef* rec);
    int check_bw() const { return bw; }
    // The colour frame of the backing; r, g, b on 0..1. o2 is the keying coordinate of the edits.
    void transfer(float r, float g, float b, float& o0, float& o1, float& o2) const;
    // With fixed set, x in a 16.16 form limited to +-4096, so that a vanishing ramp width gives a
    // steep step instead of an infinity.
    static void float_to_fix(float& out, float x, bool fixed);
    static int get_spillsponge_step();

    int bw = 0;
    float xform[9] = {};
    float aux_mtx[60] = {};

    static int aux_mtxmode;
    static int spill_sponge_step_int;
};

enum class ZorvantaTool { RT, RTPlus };

// One entry per tool class. The kernels reach a class only through its entry: `create` makes a
// default-constructed instance and `pixelprocRun` keys a run of 16-bit pixels on one (mask may be
// null). Both classes are in the table (ZorvantaTools.cpp); an entry without functions would key its
// records to nothing.
struct ZorvantaToolClass {
    const char* name;
    int flagBit;
    ZorvantaBase* (*create)();
    void (*pixelprocRun)(const ZorvantaBase* tool, const pixeli* fg, const pixeli* ref, const pixeli* plate,
                         const pixeli* mask, pixeli* out, const fixcoef* rec, int count);
};

const ZorvantaToolClass& zorvantaToolClass(ZorvantaTool tool);

// Process-wide singletons, created once on first use; null only for an entry without functions.
ZorvantaBase* zorvantaRTSingleton();
ZorvantaBase* zorvantaRTPlusSingleton();
// A new instance for a record's own tool_obj; null only for an entry without functions.
ZorvantaBase* zorvantaNewTool(ZorvantaTool tool);
