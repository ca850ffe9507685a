/*
 * Finds the staged resources and loads the plug-ins from them for the tests. QAVO_STAGE_DIR takes
 * precedence, and an empty value counts as unset.
 */
#include "PlugInSupport.h"

#include "CIFilter.h"
#include "CIPlugIn.h"

#include <QDir>

QString stagedResourcesFolder()
{
    QString stage = qEnvironmentVariable("QAVO_STAGE_DIR");
    if (stage.isEmpty())
        stage = QStringLiteral(QAVO_STAGE_DIR_FALLBACK);
    return QDir(stage).filePath(QStringLiteral("share/qavo"));
}

bool loadStagedPlugIns(const char* filterName)
{
    CIPlugIn::loadPlugInsFromFolder(stagedResourcesFolder(), CIPlugIn::standardPlugInNames());
    return CIFilter::isFilterAvailable(QString::fromLatin1(filterName));
}
