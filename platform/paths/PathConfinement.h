#pragma once

#include "Error.h"

#include <QString>
#include <QStringList>

// Paths named by outside data (job files, orders, templates, outputs, replies of other programs)
// are taken only below the folders allowed for their reader. The test is made on the file system,
// not on the text: ".." steps and links (the last component's too) are resolved first, so neither
// an absolute path, nor a climb, nor a planted link leads anywhere else.
namespace PathConfinement {

struct Roots
{
    // The path must lie at or below one of these...
    QStringList allowed;
    // ...and below none of these, unless the allowed folder it lies in is itself inside the
    // excluded one (a job's own bundle inside the jobs folder).
    QStringList excluded;
};

// Refusals are this error: NSPOSIXErrorDomain, EACCES, a description naming the key and the path.
inline constexpr int kRefusedCode = 13;   // EACCES

// The real path of an absolute path: its deepest existing part with every link resolved, and the
// rest appended as written. Empty for a relative path, a rest with a ".." step, or when nothing of
// it exists.
QString resolved(const QString& path);

// Whether a resolved path is the resolved folder or lies below it.
bool liesUnder(const QString& resolvedPath, const QString& resolvedFolder);

// The resolved path when it lies in the roots; otherwise empty, with the error naming `key` (the
// element, field or setting the path came from) and the path as given.
QString confine(const QString& path, const Roots& roots, const QString& key, Error* error = nullptr);

// The same for a path relative to a folder (a bundle's "Images"): it must stay in that folder.
QString confineBelow(const QString& folder, const QString& relative, const QString& key, Error* error = nullptr);

} // namespace PathConfinement
