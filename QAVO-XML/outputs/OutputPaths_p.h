#pragma once

#include "Error.h"

#include <QString>

// What the deliveries check before a name or a folder from a job, a photo or a customer goes into
// a path: a name part is one plain file name, and a folder named by a destination lies where the
// station writes files.
namespace OutputPaths {

// Not empty is not asked: no "/", no NUL, not "." or "..".
bool isPlainNamePart(const QString& part);
// The same, with the error (QAVO_ERROR_Domain, 45) logged and handed back; `what` names the part.
bool checkNamePart(const QString& part, const QString& what, Error* error);
// The user-default "qavoFolderFallbackOutputPath", else ~/Desktop/PrintToFileOutputs/Unknown.
QString fallbackOutputFolder();
// Whether the folder (no ".." step, links resolved) lies under a print-to-file set's folder, a
// print-center folder, the fallback output folder or the data folder, but not in the data folder's
// own folders (packages, outputs, templates, nodes, graphics, settings, jobs, the record store);
// otherwise the error (QAVO_ERROR_Domain, 46), logged.
bool isAllowedDestinationFolder(const QString& folder, Error* error);

} // namespace OutputPaths
