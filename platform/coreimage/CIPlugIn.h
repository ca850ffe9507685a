#pragma once

#include "Error.h"

#include <QString>
#include <QStringList>

// Loads filter plug-ins: shared libraries that export one registration function and add their
// filters to the registry. Loaded libraries stay loaded for the life of the process.
class CIPlugIn
{
public:
    // Loads the library at `path` and lets it register its filters. Without allowExecutableCode
    // nothing is loaded (a plug-in here is always code). A plug-in of a name already loaded answers
    // true without loading the file again.
    static bool loadPlugIn(const QString& path, bool allowExecutableCode, Error* error = nullptr);

    // Loads "<name>.plugin" from the resources folder for each name, in order; a missing file is
    // skipped with a log line, a library that fails to load is logged and skipped.
    static int loadPlugInsFromFolder(const QString& resourcesFolder, const QStringList& names);

    // The plug-ins the application loads at start-up, in that order.
    static QStringList standardPlugInNames() { return {QStringLiteral("Verdalume"), QStringLiteral("QAVOOldTimeSepia")}; }
};
