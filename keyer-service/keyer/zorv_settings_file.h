#pragma once

// Keyer settings text files: records stored one per layer as plain text, written as layout version 7
// (with the record's shape lists) and read back from versions 5 to 7 and from the header-less layout
// whose colours are on an 8-bit scale. Numbers are written and read in the C locale whatever the
// process locale. Shapes are read into the record's lists only as far as each list's capacity
// (ext_shapes_capacity, obey_shapes_capacity) allows; shapes beyond it are freed.

#include "fixcoef.h"

inline constexpr int kZorvFileDone = 1;
inline constexpr int kZorvFileCannotOpen = -1;   // missing, not a regular file, or cannot be created
inline constexpr int kZorvFileShort = -2;        // ends early or holds a line that does not parse; a write failed
inline constexpr int kZorvFileNoRecord = -3;     // no record given to write

// Writes one layer (no "ENDLAYER"). The file is replaced only when the whole layer was written; a
// null record is refused (-3) and the file is left as it was.
int saveKEYp(const char* path, fixcoef* rec);
// Reads the first layer into rec. Fields read before the file ended or a line failed keep their new
// values; a line that does not parse leaves its own fields as they were.
int loadKEYp(const char* path, fixcoef* rec);
// Writes each record of the null-ended array as a layer followed by "ENDLAYER". -2, with the file
// left as it was, when any layer failed; an empty array writes an empty file.
int saveMultipleKEYp(const char* path, fixcoef** records);
// Counts the layers that read whole, into a scratch record; shapes found are freed.
int loadGetNumZorvantaLayers(const char* path, int* count);
// Reads layer i into records[i] for the null-ended array, stopping after the first read that fails;
// answers that read's result (1 for an empty array).
int loadMultipleKEYp(const char* path, fixcoef** records);
