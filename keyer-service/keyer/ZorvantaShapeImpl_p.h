#pragma once

// The shape text reader over a line source of the settings files.

#include "ZorvantaShapeImpl.h"
#include "zorv_text_p.h"

namespace zorv_detail {

// loadShape over lines already being read, so a settings file's size limit holds for its shapes.
ZorvantaShapeImpl* readShape(LineReader& lines);

} // namespace zorv_detail
