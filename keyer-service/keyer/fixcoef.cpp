/*
 * Copies settings records and resets them to their starting values. initialize_data runs the four
 * resets in turn, each covering its own group of fields; none of them assigns the file names or
 * the face tables itself.
 */
#include "fixcoef.h"

#include "ZorvantaBase.h"

#include <cstring>

void copyKEYp(fixcoef* destination, const fixcoef* source)
{
    // The copy is bytewise, so both records then point to the same shape lists and tool object.
    // memcpy must not be given overlapping memory, hence the test for the same record.
    if (destination != source)
        std::memcpy(static_cast<void*>(destination), source, sizeof(fixcoef));
}

void init_KEYp(fixcoef* rec)
{
    rec->center_b = rec->center_g = rec->center_r = 0;
    rec->flag = 0;
    rec->BGdefocuslevel = 5;
    rec->FGdefocuslevel = 0;
    rec->trans.b = rec->trans.g = rec->trans.r = 0;   // alpha is left as it was
    for (int i = 0; i < kZorvAxisCount; ++i)
        rec->l_in[i] = rec->l_mid[i] = rec->l_out[i] = 0;

    // The tool-class singletons take their backing from the freshly reset centre colour.
    if (ZorvantaBase* plus = zorvantaRTPlusSingleton())
        plus->initialize(rec);
    if (ZorvantaBase* rt = zorvantaRTSingleton())
        rt->initialize(rec);

    // The lists are dropped, not freed, since they belong to whoever set them. Room 0 goes with
    // the null lists, so a settings file reads nothing into them.
    rec->ext_shapes = nullptr;
    rec->obey_shapes = nullptr;
    rec->ext_shapes_capacity = 0;
    rec->obey_shapes_capacity = 0;
    rec->tool_obj = nullptr;
    rec->grain_level = 0;
    rec->grain_tol = 0;
    rec->light_grid = 12;
    rec->light_inner = 2550;
}

void init_garbwipe(fixcoef* rec)
{
    rec->g1xs = rec->g1ys = rec->g1xe = rec->g1ye = -1;
    rec->g2xs = rec->g2ys = -1;
    rec->g2xe = rec->g2ye = 999999;
    rec->f1xs = rec->f1ys = rec->f1xe = rec->f1ye = -1;
}

void init_fg_col(fixcoef* rec)
{
    rec->huefg = 0;
    rec->lumfg = rec->satfg = 1;
    rec->redpedfg = rec->grnpedfg = rec->blupedfg = 0;
    rec->redvalfg = rec->grnvalfg = rec->bluvalfg = 1;
    rec->redgamfg = rec->grngamfg = rec->blugamfg = 1;
}

void init_bg_col(fixcoef* rec)
{
    rec->huebg = 0;
    rec->lumbg = rec->satbg = 1;
    rec->redpedbg = rec->grnpedbg = rec->blupedbg = 0;
    rec->redvalbg = rec->grnvalbg = rec->bluvalbg = 1;
    rec->redgambg = rec->grngambg = rec->blugambg = 1;
}

void initialize_data(fixcoef* rec)
{
    init_KEYp(rec);
    init_garbwipe(rec);
    init_fg_col(rec);
    init_bg_col(rec);
}
