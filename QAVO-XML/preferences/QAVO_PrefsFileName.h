#pragma once
// The file name an editor of the preferences saves a package or an output under, checked before
// anything is written: one path component, and a target whose canonical folder is the catalogue's.
#include <QString>
#include <QUrl>

class Error;

namespace QAVO_PrefsFileName {

// A null error and the target in `target` when `fileName` may be written in `folder`; else a "User
// Error" that says why (the name's own reason, or that it leaves the folder).
Error check(const QUrl& folder, const QString& fileName, QUrl* target = nullptr);

} // namespace QAVO_PrefsFileName
