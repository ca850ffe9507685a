#include "zorv_spill.h"

// The driver's last stage; the per-pixel rule arrives with the spill-suppression work and until then
// the keyed image is left as the kernel wrote it.
void force_supression(pixeli*, int, fixcoef*)
{
}
