#pragma once

// The value transformers of the controls library, registered by their names in the process's one
// registry (MRVKLN_ValueTransformer) beside the foundation's own: "PercentValueTransformer",
// "StatusImageTransformer" and "NetworkStatusImage". The application installs them at start.
namespace MRVKLN_ValueTransformerUi {
void install();
}
