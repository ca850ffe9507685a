#pragma once

// The RT+ tool class (flag 0x1000): keys in a colour frame fixed to the backing like the RT class,
// but with seven (base, key, col) distance triples in the record's rtplus_dlen, one per vertex of a
// hexagon in the chroma plane, interpolated over the hexagon's six sectors.

#include "ZorvantaBase.h"

class ZorvantaRTPlus : public ZorvantaBase {
public:
    ZorvantaRTPlus() = default;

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
    // Copies rtplus_dlen into reg_base, reg_key, reg_col: the origin of the modify operations.
    virtual void regist_offset_shape(fixcoef* rec);   // 28
    // The sector of a colour as a painted pixel (diagnostics).
    virtual void pixelstat(float r, float g, float b, float& o0, float& o1, float& o2, float& o3);   // 29

    float dlen(int vertex, int set, const fixcoef* rec) const { return rec->rtplus_dlen[vertex][set]; }
    void dlen(int vertex, int set, float value, fixcoef* rec) const { rec->rtplus_dlen[vertex][set] = value; }
    int modifyCol(float value, int vertex, fixcoef* rec);
    int modifyKey(float value, int vertex, fixcoef* rec);
    int modifyBase(float value, int vertex, fixcoef* rec);

    // Keys count pixels with the coefficients of the record translated last; mask may be null.
    void pixelproc(const pixeli* fg, const pixeli* ref, const pixeli* plate, const pixeli* mask, pixeli* out,
                   const fixcoef* rec, int count) const;
    // Contribution of each hexagon vertex to the samples' mean colour.
    void get_contribute(const pixeli* samples, int count);
    void ljutproc(float r, float g, float b, float& out);

    float sect_tab[4][6] = {};
    float sect_coef[16][6] = {};
    float xform_w[9] = {};
    float sect_tab_w[4][6] = {};
    float sect_coef_w[16][6] = {};
    float contrib[7] = {};
    float reg_base[7] = {};
    float reg_key[7] = {};
    float reg_col[7] = {};

private:
    struct Frame {
        float a, b, z;
        int sector;
        float r, t;
    };
    Frame frameOf(float R, float G, float B, bool chromaticRule) const;
    // Matte and correction ratio of a colour, each 0..65535.
    void ratios(const Frame& f, double* alpha, double* sigma) const;
    template <typename Pixel>
    bool keyRatios(const Pixel* fg, const Pixel* ref, const fixcoef* rec, double* alpha, double* sigma) const;
    void fitSurface(pixeli* samples, int count, int set, bool include, fixcoef* rec);
    int step(pixeli* samples, int count, int set, double sign, fixcoef* rec);
    void modify(float value, int set, const float* registered, fixcoef* rec);
};

ZorvantaBase* zorvantaCreateRTPlus();
void zorvantaRunRTPlus(const ZorvantaBase* tool, const pixeli* fg, const pixeli* ref, const pixeli* plate,
                       const pixeli* mask, pixeli* out, const fixcoef* rec, int count);
