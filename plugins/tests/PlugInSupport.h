#pragma once

#include <QString>

// The resources folder of the build tree, where the plug-ins are staged.
QString stagedResourcesFolder();
// Loads both plug-ins from there (once); answers whether the filter is then available.
bool loadStagedPlugIns(const char* filterName);
