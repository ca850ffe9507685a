#pragma once

// Internal operations of polyhedron editing, shared with the tests.

#include "fixcoef.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorv_detail {

enum class AreaEdit { JutIn, JutMid, JutOut, DntOut, DntMid, DntIn };

// One area edit; answers how many samples were tried against the polyhedron. Equal colours are
// tried once: a colour already placed on the wanted side stays there under later edits of the same
// direction, so repeating it only costs time.
int areaEdit(AreaEdit edit, pixeli* samples, int width, int height, fixcoef* rec);
// areaEdit over count samples whose colours all differ, with the same record: each sample's side
// test runs on the worker threads against the record as it stands, and only samples whose face has
// moved since are tested again, in list order.
int areaEditOfDistinctColours(AreaEdit edit, pixeli* samples, int count, fixcoef* rec);

// Remembers which colours an edit has seen; reset per edit, no allocation per colour once grown.
class ColourSet {
public:
    // True when the colour (r, g, b) was not in the set; it is then added.
    bool insert(const pixeli& c);
    bool contains(const pixeli& c) const;

private:
    void grow();
    std::vector<uint64_t> m_slots;   // key + 1, 0 marks an empty slot
    size_t m_used = 0;
    uint64_t m_lastKey = ~uint64_t(0);
};

// Edits a record with samples one at a time, each alone (1 x 1) and followed by
// remove_inconsistence(mode), with the same record as that plain sequence gives. A sample the edit
// would leave alone (already inside the polyhedron a grow edit targets, outside the one a dent edit
// targets), or a colour already found there, is skipped once the record is consistent, since the
// plain form changes nothing for it. Records keyed by a tool class take the plain form: their tools
// see every sample.
class EachSampleEdit {
public:
    EachSampleEdit(AreaEdit edit, int mode, fixcoef* rec);
    void edit(const pixeli& sample);
    // Samples handed to edit so far.
    size_t count() const { return m_count; }

private:
    AreaEdit m_edit;
    int m_mode;
    fixcoef* m_rec;
    bool m_plain;
    bool m_consistent = false;
    size_t m_count = 0;
    ColourSet m_settled;
};

} // namespace zorv_detail

// 1 when the colour lies on or beyond the face plane through the distances d, -1 strictly inside.
int face_side_test(const float* d, const int* group, const pixeli* colour, const fixcoef* rec);
// The samples an area edit works on: with flag 0x2000 and at least 3 x 3 samples a new array of
// 3 x 3 medians from gZorvCB (n set to their count), else the samples themselves.
pixeli* median_prefilter(pixeli* samples, int width, int height, const fixcoef* rec, int* n);
void rgb_to_hsv(float r, float g, float b, float* h, float* s, float* v);
void hsv_to_rgb(float h, float s, float v, float* r, float* g, float* b);
