// Loading of the filter plug-ins at class initialisation.
#include "AppDelegate.h"

#include "CIPlugIn.h"
#include "Error.h"

// The filter layer's loader: the plug-in registers its filters by name.
bool AppDelegate::loadPlugIn(const QString& path, bool allowExecutableCode, Error* error)
{
    return CIPlugIn::loadPlugIn(path, allowExecutableCode, error);
}
