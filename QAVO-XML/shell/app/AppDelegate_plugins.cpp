// Loading of the filter plug-ins at class initialisation.
#include "AppDelegate.h"

#include "Error.h"

// Filled by the filter plug-in loader of the image layer (CIPlugIn::loadPlugIn).
bool AppDelegate::loadPlugIn(const QString& path, bool allowExecutableCode, Error* error)
{
    Q_UNUSED(path);
    Q_UNUSED(allowExecutableCode);
    Q_UNUSED(error);
    return false;
}
