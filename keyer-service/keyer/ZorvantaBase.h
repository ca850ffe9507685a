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

    // Sets the backing from the record's centre colour, then translates the record in.
    void initialize(fixcoef* rec);

    int bw = 0;
    float xform[9] = {};
    float aux_mtx[60] = {};

    static int aux_mtxmode;
    static int spill_sponge_step_int;
};

enum class ZorvantaTool { RT, RTPlus };

// One entry per tool class. The kernels reach a class only through its entry: `create` makes a
// default-constructed instance and `pixelprocRun` keys a run of 16-bit pixels on one (mask may be
// null). A class that is not built yet has null functions; its records then key to nothing.
struct ZorvantaToolClass {
    const char* name;
    int flagBit;
    ZorvantaBase* (*create)();
    void (*pixelprocRun)(const ZorvantaBase* tool, const pixeli* fg, const pixeli* ref, const pixeli* plate,
                         const pixeli* mask, pixeli* out, const fixcoef* rec, int count);
};

const ZorvantaToolClass& zorvantaToolClass(ZorvantaTool tool);

// Process-wide singletons, created once on first use; null while the class is not built.
ZorvantaBase* zorvantaRTSingleton();
ZorvantaBase* zorvantaRTPlusSingleton();
// A new instance for a record's own tool_obj; null while the class is not built.
ZorvantaBase* zorvantaNewTool(ZorvantaTool tool);
