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
// The absolute path with its existing part's links resolved; empty when no part of it exists.
QString canonicalised(const QString& path);
// Whether the canonical path is the folder or lies below it.
bool liesUnder(const QString& canonicalPath, const QString& folder);
// The user-default "qavoFolderFallbackOutputPath", else ~/Desktop/PrintToFileOutputs/Unknown.
QString fallbackOutputFolder();
// Whether the folder (no ".." step) lies under a print-to-file set's folder, the data folder or the
// fallback output folder; otherwise the error (QAVO_ERROR_Domain, 46), logged.
bool isAllowedDestinationFolder(const QString& folder, Error* error);

} // namespace OutputPaths
