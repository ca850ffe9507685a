#include "zorv_grain.h"

// The driver's grain stage calls this with a copy of the foreground; the box blur arrives with the
// grain-removal work, and until then the copy stays as it came, so keying is unchanged.
void remove_grain(pixeli*, int, int, fixcoef*, int*)
{
}
