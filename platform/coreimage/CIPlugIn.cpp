/*
 * Opens filter libraries with dlopen, finds the registration function each one exports and calls
 * it with the registry kept for the plug-in's name. The folder loader turns names into paths and
 * sends each through the single loader, so one bad library does not stop the next. Both rely on
 * one process-wide set of loaded names, guarded by a mutex.
 */
#include "CIPlugIn.h"

#include "CIFilter.h"
#include "CIFilterRegistry.h"
#include "CIFilter_p.h"
#include "FilterRegistration.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <dlfcn.h>

namespace {

QMutex s_loadMutex; // guards s_loaded; plug-ins are loaded one at a time
QSet<QString> s_loaded;

} // namespace

bool CIPlugIn::loadPlugIn(const QString& path, bool allowExecutableCode, Error* error)
{
    if (!allowExecutableCode)
        return fail(error, kCIFilterErrorDomain, kCIFilterPlugInUnloadable,
                    QStringLiteral("The plug-in %1 is code and executable code is not allowed.").arg(path));
    const QFileInfo info(path);
    if (!info.isFile())
        return fail(error, kCIFilterErrorDomain, kCIFilterPlugInUnloadable,
                    QStringLiteral("There is no plug-in at %1.").arg(path));
    // The file is opened by its resolved path, but the name comes from the path as given, so a
    // symbolic link counts under its own name.
    const QString canonical = info.canonicalFilePath();
    // A plug-in is known by its name: a second copy of one already loaded is not loaded again.
    const QString plugInName = info.completeBaseName();
    // Held until return, registration included, so two threads cannot both find a name absent and
    // register its filters twice. The mutex is not recursive, so a registration function must not
    // load another plug-in.
    QMutexLocker lock(&s_loadMutex);
    if (s_loaded.contains(plugInName))
        return true;

    // Loaded libraries are never closed: the registry keeps pointers into their tables.
    void* library = dlopen(QFile::encodeName(canonical).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return fail(error, kCIFilterErrorDomain, kCIFilterPlugInUnloadable,
                    QStringLiteral("The plug-in %1 could not be loaded: %2").arg(path, QString::fromLocal8Bit(dlerror())));
    auto registration = reinterpret_cast<FilterRegistrationFunction>(dlsym(library, kFilterRegistrationSymbol));
    if (!registration) {
        // Closing is possible here because nothing has been registered yet, so no pointer leads
        // into the library.
        dlclose(library);
        return fail(error, kCIFilterErrorDomain, kCIFilterPlugInUnloadable,
                    QStringLiteral("The plug-in %1 has no registration function %2.")
                        .arg(path, QString::fromLatin1(kFilterRegistrationSymbol)));
    }
    s_loaded.insert(plugInName);
    const auto registry = CIFilterRegistry::shared().registryFor(plugInName);
    const int added = registration(registry.get());
    qCDebug(lcCoreImage) << "plug-in" << info.fileName() << "registered" << added << "filters";
    if (added <= 0)
        return fail(error, kCIFilterErrorDomain, kCIFilterPlugInUnloadable,
                    QStringLiteral("The plug-in %1 registered no filter.").arg(path));
    return true;
}

int CIPlugIn::loadPlugInsFromFolder(const QString& resourcesFolder, const QStringList& names)
{
    int loaded = 0;
    for (const QString& name : names) {
        const QString path = QDir(resourcesFolder).filePath(name + QStringLiteral(".plugin"));
        if (!QFileInfo(path).isFile()) {
            qCDebug(lcCoreImage).noquote() << QStringLiteral("plug-in %1 is not in %2; skipped").arg(name, resourcesFolder);
            continue;
        }
        Error error;
        // A plug-in loaded earlier counts too, as loadPlugIn answers true for it.
        if (loadPlugIn(path, true, &error))
            ++loaded;
        else
            qCWarning(lcCoreImage).noquote() << QStringLiteral("plug-in %1 skipped: %2").arg(name, error.localizedDescription());
    }
    return loaded;
}
