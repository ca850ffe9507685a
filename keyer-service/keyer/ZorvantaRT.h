#pragma once

// The RT tool class (flag 0x800): keys every pixel on one coordinate, its distance from the backing
// along the chroma direction towards the grey axis, with three distances in the record's rt_dlen:
// base (alpha 0 below it), key (opaque from it on) and col (no backing colour replaced from it on).

#include "ZorvantaBase.h"

class ZorvantaRT : public ZorvantaBase {
public:
    ZorvantaRT() = default;

    void set_center_backing(float r, float g, float b, fixcoef* rec) override;
    void csm_dent_key(pixeli* samples, int count, fixcoef* rec) override;
    void csm_dent_base(pixeli* samples, int count, fixcoef* rec) override;
    void csm_dent_col(pixeli* samples, int count, fixcoef* rec) override;
    void csm_jut_out(pixeli* samples, int count, fixcoef* rec) override;
    void csm_ljut_out(pixeli* samples, int count, fixcoef* rec) override;
    void csm_jut_base(pixeli* samples, int count, fixcoef* rec) override;
    void csm_jut_in_out(pixeli* samples, int count, fixcoef* rec) override;
    void csm_remove_inconsistency(fixcoef* rec) override;
    void csm_remove_inconsistency_obey_base(fixcoef* rec) override;
    void csm_remove_inconsistency_obey_key(fixcoef* rec) override;
    void csm_remove_inconsistency_obey_col(fixcoef* rec) override;
    void translate(fixcoef* rec) override;
    void pixelproc(const pixelf* fg, const pixelf* ref, const pixelf* plate, pixelf* out,
                   fixcoef* rec) const override;
    void pixelproc(const pixeli* fg, const pixeli* ref, const pixeli* plate, pixeli* out,
                   fixcoef* rec) const override;
    void super_pixelproc(const pixelf* fg, const pixelf* ref, const pixelf* plate, pixelf* out,
                         fixcoef* rec) const override;
    void weightave(fixcoef* out, const fixcoef* a, const fixcoef* b, float t) override;
    int spillMinus(pixeli* samples, int count, fixcoef* rec) override;
    int spillPlus(pixeli* samples, int count, fixcoef* rec) override;
    int matteMinus(pixeli* samples, int count, fixcoef* rec) override;
    int mattePlus(pixeli* samples, int count, fixcoef* rec) override;
    int detailMinus(pixeli* samples, int count, fixcoef* rec) override;
    int detailPlus(pixeli* samples, int count, fixcoef* rec) override;
    int registerTuneColor(pixeli colour, fixcoef* rec) override;
    void modify_col(float value, fixcoef* rec) override;
    void modify_key(float value, fixcoef* rec) override;
    void modify_base(float value, fixcoef* rec) override;
    // Snapshot of rt_dlen, the origin of the three modify operations.
    virtual void regist_offset_shape(fixcoef* rec);   // 28

    float dlen(int i, const fixcoef* rec) const { return rec->rt_dlen[i]; }
    void dlen(int i, float value, fixcoef* rec) const { rec->rt_dlen[i] = value; }

    // Keys count pixels with the coefficients of the record translated last. ref may be fg.
    void pixelproc(const pixeli* fg, const pixeli* ref, const pixeli* plate, pixeli* out, const fixcoef* rec,
                   int count) const;
    // The same with the mask's green channel taking opacity away.
    void pixelproc_mask(const pixeli* fg, const pixeli* ref, const pixeli* plate, const pixeli* mask, pixeli* out,
                        const fixcoef* rec, int count) const;

    float proj[4] = {};
    float spill_ramp[2] = {};
    float alpha_ramp[2] = {};
    float offset_shape[3] = {};

private:
    // One pixel: its alpha (clamped when clampAlpha) and the share of backing colour to replace.
    // Answers false when the pixel is backing and keys to nothing.
    template <typename Pixel>
    bool keyRatios(const Pixel* fg, const Pixel* ref, const fixcoef* rec, bool clampAlpha, float* alpha,
                   float* share) const;
    // The keying coordinate z of each sample reduced to its minimum (dent) or maximum (grow), at least 0.
    float reducedCoordinate(const pixeli* samples, int count, bool minimum, fixcoef* rec);
};

ZorvantaBase* zorvantaCreateRT();
void zorvantaRunRT(const ZorvantaBase* tool, const pixeli* fg, const pixeli* ref, const pixeli* plate,
                   const pixeli* mask, pixeli* out, const fixcoef* rec, int count);
