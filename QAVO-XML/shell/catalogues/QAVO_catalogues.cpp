// The data-folder catalogues of QAVO: live lists of the jobs in the cart, the packages, outputs,
// templates and nodes, and the category folders of the template folders.

#include "QAVO.h"

#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_FileEvent.h"
#include "MRVKLN_NSDateAdditions.h"
#include "QAVOPackageButton.h"
#include "QAVO_Job.h"
#include "QAVO_Output.h"
#include "QAVO_Package.h"
#include "QAVO_XML_object.h"

#include "Defaults.h"
#include "Error.h"
#include "Uti.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

using Object = QAVO_Catalogue::Object;
using Entries = QAVO_Catalogue::Entries;

// Turns folders on disk into lists that follow the files in them. An accessor builds its catalogue
// on first use: start() passes folder, type filter and object factory to QAVO::configureFolder,
// which sets up a watcher. When the watcher reports a change inside the folder, scan() compares
// the files with the container's keys and applies the difference on the main queue, between the
// will-change and did-change signals. Accessors then cast a snapshot back to its real type, sorted
// at reload, at read or not at all. Catalogues are never freed, because the watchers' reload steps
// hold plain pointers to them.
constexpr double kCatalogueLatency = 0.5;
// Milliseconds are part of the key, so two saves of one file within the same second still give
// different entries.
const QString kEntryDatePattern = QStringLiteral("yyyyMMddHHmmss.SSS");

// Gives an empty string for a URL that is not a local file, which configureFolder takes as having
// no folder to watch. Cleaning drops a trailing slash, so "/data/jobs/" and "/data/jobs" give the
// same path and the prefix tests can add their own slash.
QString folderPath(const QUrl& folder)
{
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : QString();
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

bool isWithin(const QString& path, const QString& folder)
{
    const QString standardised = QDir::cleanPath(path);
    // The added slash keeps "/data/jobs2" from counting as inside "/data/jobs". The root needs its
    // own case, since adding a slash to it would give "//".
    return standardised == folder || standardised.startsWith(folder + u'/') || folder == QLatin1String("/");
}

// Every item below the folder (hidden ones too), without following links into other folders.
void walk(const QString& folder, bool skipsSubFolders, QList<QFileInfo>& items)
{
    const QFileInfo self(folder);
    // Listing a folder takes read permission and reaching its items takes execute permission. A
    // folder that fails this adds no items, so the scan drops the entries it had below it.
    if (!self.isReadable() || !self.isExecutable()) {
        const Error error = Error::fromErrno(self.exists() ? EACCES : ENOENT, folder);
        Logger::error(QStringLiteral("%1:%2").arg(Logger::escaped(QUrl::fromLocalFile(folder).toString()), Logger::escaped(error.localizedDescription())));
        return;
    }
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                             QDir::Name);
    for (const QFileInfo& entry : entries) {
        items.append(entry);
        // A link is listed but not entered, so a link that points back to a parent folder cannot
        // make the walk endless.
        if (!skipsSubFolders && entry.isDir() && !entry.isSymLink())
            walk(entry.filePath(), false, items);
    }
}

// One scan of a catalogue's folder, on the watchers' queue.
void scan(const QString& folder, bool skipsSubFolders, const QAVO_CataloguePtr& container, const QString& keyPath,
          const QString& utType, const QAVO::CatalogueObjectInit& objectInit, const QAVO_Catalogue::Reload& reload)
{
    QList<QFileInfo> items;
    walk(folder, skipsSubFolders, items);

    // Entries of other folders sharing the container are not this scan's to remove.
    const QString prefix = folder == QLatin1String("/") ? folder : folder + u'/';
    // Compares against a snapshot, so the container is not locked while files are examined and
    // objects are made.
    const Entries current = container->entries();
    // Starts as every entry below the folder; each file found again strikes its key out, and what
    // remains has gone or changed.
    Entries removals;
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (it.key().startsWith(prefix))
            removals.insert(it.key(), it.value());
    }
    Entries additions;
    for (const QFileInfo& item : std::as_const(items)) {
        if (!Uti::conformsTo(Uti::typeOfFile(item.filePath()), utType))
            continue;
        // The key holds the modification date, so an edited file counts as new: its old key stays
        // in removals, its new key goes to additions, and its object is made afresh.
        const QString key = QAVO::catalogueEntryKey(item.filePath(), item.lastModified());
        // An unchanged file keeps its present object, and objectInit is not called for it again.
        if (current.contains(key)) {
            removals.remove(key);
            continue;
        }
        // A file whose object comes back null is left out. Its key never enters the container, so
        // the next scan tries it again.
        if (Object object = objectInit(QUrl::fromLocalFile(item.filePath())))
            additions.insert(key, std::move(object));
    }
    // Leaving here keeps observers from being told about a scan that found nothing different.
    if (removals.isEmpty() && additions.isEmpty())
        return;

    // The lambda uses this function's locals by reference, so it has to finish before the call
    // returns.
    MRVKLN_Dispatch::performSyncOnMainQueue([&] {
        QAVO* notifier = QAVO::classObject();
        Q_EMIT notifier->willChangeValueForKey(keyPath);
        // No key is in both sets, since a key found again is struck from removals and not added.
        // The reload step runs before the did-change signal, so observers that read the list on
        // that signal get the newly sorted copy.
        container->addAndRemove(additions, removals.keys());
        if (reload)
            reload(removals, additions);
        Q_EMIT notifier->didChangeValueForKey(keyPath);
    });
}

// Case-insensitive order; keys equal but for case keep a fixed order between them.
bool caseInsensitiveLess(const QString& a, const QString& b)
{
    const int order = a.compare(b, Qt::CaseInsensitive);
    // Without the second comparison, "/a/B.xml" and "/a/b.xml" would count as equal and std::sort
    // could put them in either order.
    return order != 0 ? order < 0 : a < b;
}

QList<Object> valuesInKeyOrder(const Entries& entries)
{
    // The map orders its keys by case, with "Zoo" before "apple"; sorting again puts "apple"
    // first. Keys begin with the path, so this is in effect path order.
    QList<QString> keys = entries.keys();
    std::sort(keys.begin(), keys.end(), caseInsensitiveLess);
    QList<Object> values;
    values.reserve(keys.size());
    for (const QString& key : std::as_const(keys))
        values.append(entries.value(key));
    return values;
}

// Names compared as people read them: case aside, and runs of digits by their numeric value.
int compareNumerically(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype endA = i, endB = j;
            while (endA < a.size() && a.at(endA).isDigit())
                ++endA;
            while (endB < b.size() && b.at(endB).isDigit())
                ++endB;
            QStringView runA = QStringView(a).mid(i, endA - i);
            QStringView runB = QStringView(b).mid(j, endB - j);
            // Leading zeros carry no value, but one digit is kept, so "000" becomes "0" and not an
            // empty run.
            while (runA.size() > 1 && runA.front() == u'0')
                runA = runA.mid(1);
            while (runB.size() > 1 && runB.front() == u'0')
                runB = runB.mid(1);
            // Without leading zeros the longer run is the larger number: in "img10" and "img9" the
            // runs "10" and "9" have sizes 2 and 1, so "img9" comes first. Nothing is converted to
            // an integer, so a long run cannot overflow.
            if (runA.size() != runB.size())
                return runA.size() < runB.size() ? -1 : 1;
            // For runs of equal length, text order is also numeric order.
            if (const int order = runA.compare(runB); order != 0)
                return order < 0 ? -1 : 1;
            // Equal numbers are skipped as whole runs, even when their lengths differ: after "007"
            // and "7" both sides go on at the next character.
            i = endA;
            j = endB;
            continue;
        }
        // Also reached when only one side is at a digit; the two characters are then compared as
        // they are.
        const QChar ca = a.at(i).toCaseFolded();
        const QChar cb = b.at(j).toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // One name is the beginning of the other, and the shorter one goes first.
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Zero does not mean identical text: "A07" and "a7" end here too, so a caller that needs a
    // fixed order must break the tie itself.
    return 0;
}

QString lastPathComponent(const QUrl& url)
{
    // The folder URLs kept here end in a slash, for which fileName() would be empty; cleaning the
    // path removes it.
    return QFileInfo(QDir::cleanPath(url.toLocalFile())).fileName();
}

QList<Object> foldersInNameOrder(const Entries& entries)
{
    QList<Object> values = entries.values();
    // The casts are unchecked, so this sorter is only for catalogues whose objects are QUrl.
    std::stable_sort(values.begin(), values.end(), [](const Object& a, const Object& b) {
        const QString nameA = lastPathComponent(*std::static_pointer_cast<QUrl>(a));
        const QString nameB = lastPathComponent(*std::static_pointer_cast<QUrl>(b));
        const int order = compareNumerically(nameA, nameB);
        // Names that compare as equal fall back to plain text order. Folders with the very same
        // name under different parents keep their key order, thanks to the stable sort.
        return order != 0 ? order < 0 : nameA < nameB;
    });
    return values;
}

// Nothing checks this cast from void, so T must be the type that the catalogue's objectInit
// stored.
template<class T>
QList<std::shared_ptr<T>> cast(const QList<Object>& objects)
{
    QList<std::shared_ptr<T>> result;
    result.reserve(objects.size());
    for (const Object& object : objects)
        result.append(std::static_pointer_cast<T>(object));
    return result;
}

QList<QUrl> urls(const QList<Object>& objects)
{
    QList<QUrl> result;
    result.reserve(objects.size());
    // Can be dereferenced without a null test because scan() does not add null objects.
    for (const Object& object : objects)
        result.append(*std::static_pointer_cast<QUrl>(object));
    return result;
}

// A catalogue of the process: its container, and the sorted answer of the catalogues that keep one.
struct Catalogue
{
    // Shared with the watcher's event block, which fills it.
    QAVO_CataloguePtr container = std::make_shared<QAVO_Catalogue>();
    QMutex sortedMutex;
    // Guarded by sortedMutex, not by the container's own lock.
    QList<Object> sorted;

    void setSorted(QList<Object> values)
    {
        QMutexLocker lock(&sortedMutex);
        sorted = std::move(values);
    }
    QList<Object> lastSorted()
    {
        QMutexLocker lock(&sortedMutex);
        return sorted;
    }
    // The kept copy while it counts as many entries as the container, else sorted again.
    QList<Object> sortedValues(QList<Object> (*sorter)(const Entries&))
    {
        // The snapshot is taken before sortedMutex is locked, so the two locks are not held at
        // once.
        const Entries entries = container->entries();
        QMutexLocker lock(&sortedMutex);
        // Equal counts do not reveal one file replaced by another. The catalogues read this way
        // therefore use ByKeyInReload, whose reload step renews the copy after each change.
        if (sorted.size() != entries.size())
            sorted = sorter(entries);
        return sorted;
    }
    QList<Object> values() const { return container->entries().values(); }
};

// Only the two InReload values make start() build a reload step. None and ByKey act alike there,
// and sorting is then left to the accessor.
enum class Order { None, ByKey, ByKeyInReload, FolderNamesInReload };

// Starts a catalogue's watch and keeps the watcher in the registry.
void start(Catalogue* catalogue, const QUrl& folder, bool skipsSubFolders, const QString& keyPath,
           const QString& utType, const QAVO::CatalogueObjectInit& objectInit, Order order, const QString& registryKey)
{
    // Stays empty for the other orders, and scan() skips an empty reload step.
    QAVO_Catalogue::Reload reload;
    if (order == Order::ByKeyInReload) {
        reload = [catalogue, keyPath](const Entries&, const Entries&) {
            // Sorts the whole container again instead of merging the changes, so the copy matches
            // the container whatever it held before.
            catalogue->setSorted(valuesInKeyOrder(catalogue->container->entries()));
            Logger::debug(QStringLiteral("+[QAVO %1]_block_invoke ... should reload now!").arg(keyPath));
        };
    } else if (order == Order::FolderNamesInReload) {
        reload = [catalogue](const Entries&, const Entries&) {
            catalogue->setSorted(foldersInNameOrder(catalogue->container->entries()));
        };
    }
    // A null watcher means the folder could not be watched; nothing is registered and the
    // catalogue stays without a watch.
    if (auto watcher = QAVO::configureFolder(folder, skipsSubFolders, catalogue->container, keyPath, utType, objectInit, reload))
        QAVO::fileEvents().setObject(std::move(watcher), registryKey);
}

Object makeFolderURL(const QUrl& url)
{
    // The path is cleaned before the slash is added, so "/a/b" and "/a/b/" both give "/a/b/".
    return std::make_shared<QUrl>(QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile()) + u'/'));
}

Object makeTemplate(const QUrl& url)
{
    return QAVO_XML_object::templateWithXMLObject(url);
}

QAVO_PackagePtr firstPackageWithPLU(const QList<QAVO_PackagePtr>& packages, const QString& pluCode)
{
    // Without this test an empty code would match the first package that has no code of its own.
    if (pluCode.isEmpty())
        return nullptr;
    for (const QAVO_PackagePtr& package : packages) {
        if (package && package->pluCode() == pluCode)
            return package;
    }
    return nullptr;
}

} // namespace

QString QAVO::catalogueEntryKey(const QString& path, const QDateTime& modificationDate)
{
    // For "/data/a.xml" changed on 5 March 2024 at 14:23:01.250 the key is
    // "/data/a.xml-20240305142301.250".
    return QStringLiteral("%1-%2").arg(path, MRVKLN_NSDateAdditions::stringWithUTSFormat(modificationDate, kEntryDatePattern));
}

std::shared_ptr<MRVKLN_FileEvent> QAVO::configureFolder(const QUrl& folder, bool skipsSubFolders,
                                                        const QAVO_CataloguePtr& container, bool removeAllObjects,
                                                        const QString& keyPath, const QString& utType,
                                                        const CatalogueObjectInit& objectInit,
                                                        const QAVO_Catalogue::Reload& reload)
{
    const QString path = folderPath(folder);
    if (path.isEmpty() || !container || keyPath.isEmpty() || !objectInit)
        return nullptr;

    // An already empty container is left alone, so observers get no signals for a change that did
    // not happen.
    if (removeAllObjects && container->count() > 0) {
        MRVKLN_Dispatch::performSyncOnMainQueue([&] {
            Q_EMIT classObject()->willChangeValueForKey(keyPath);
            container->removeAllObjects();
            Q_EMIT classObject()->didChangeValueForKey(keyPath);
        });
    }

    std::shared_ptr<MRVKLN_FileEvent> watcher = MRVKLN_FileEvent::initWithObservedPaths({path}, kCatalogueLatency);
    if (!watcher)
        return nullptr;
    // The block outlives this call and so captures by value; its copy of the container pointer
    // keeps the container alive.
    watcher->setEventBlock([path, skipsSubFolders, container, keyPath, utType, objectInit, reload](
                               const QStringList& paths, const QList<quint32>&) {
        // One reported path inside the folder is enough to scan all of it, as the scan works out
        // the differences itself. An empty list of paths does nothing.
        if (std::none_of(paths.cbegin(), paths.cend(), [&](const QString& changed) { return isWithin(changed, path); }))
            return;
        scan(path, skipsSubFolders, container, keyPath, utType, objectInit, reload);
    });
    // Runs only once the event block is in place, so no event can arrive without a handler.
    watcher->setRun(true);
    return watcher;
}

std::shared_ptr<MRVKLN_FileEvent> QAVO::configureFolder(const QUrl& folder, bool skipsSubFolders,
                                                        const QAVO_CataloguePtr& container, const QString& keyPath,
                                                        const QString& utType, const CatalogueObjectInit& objectInit,
                                                        const QAVO_Catalogue::Reload& reload)
{
    return configureFolder(folder, skipsSubFolders, container, true, keyPath, utType, objectInit, reload);
}

namespace {

Catalogue& cartCatalogue()
{
    static Catalogue* catalogue = [] {
        auto* made = new Catalogue;   // lives for the process, with its watch
        const QUrl folder = QAVO::qavoDirectoryJobsCart();
        // Sub-folders are skipped, so only jobs lying directly in the cart folder are listed.
        start(made, folder, true, QStringLiteral("jobsInQavoShoppingCart"), Uti::kQavoJob,
              [](const QUrl& url) -> Object { return QAVO_Job::instanceWithXMLObject(url); }, Order::ByKeyInReload,
              folderPath(folder));
        return made;
    }();
    return *catalogue;
}

Catalogue& packageCatalogue()
{
    static Catalogue* catalogue = [] {
        auto* made = new Catalogue;
        const QUrl folder = QAVO::qavoDirectoryPackages();
        start(made, folder, true, QStringLiteral("packagesInQavoDirectory"), Uti::kXML,
              [](const QUrl& url) -> Object {
                  QAVO_PackagePtr package = QAVO_Package::instanceWithXMLObject(url);
                  // A package is parsed as it is made, so an unchanged file is not parsed again by
                  // later scans.
                  if (package)
                      package->parseXML({});
                  return package;
              },
              Order::None, folderPath(folder));
        return made;
    }();
    return *catalogue;
}

Catalogue& outputCatalogue()
{
    static Catalogue* catalogue = [] {
        auto* made = new Catalogue;
        const QString name = QStringLiteral("outputsInQavoDirectory");
        start(made, QAVO::qavoDirectoryOutputs(), true, name, Uti::kXML,
              [](const QUrl& url) -> Object { return QAVO_Output::instanceWithXMLObject(url); }, Order::ByKeyInReload, name);
        return made;
    }();
    return *catalogue;
}

// Makes another catalogue and watch at each call, so callers keep the result in a static
// reference. Sub-folders are walked, which brings in nested folders of every depth.
Catalogue& folderCatalogue(const QString& name, const QUrl& folder, Order order)
{
    auto* made = new Catalogue;
    start(made, folder, false, name, Uti::kFolder, makeFolderURL, order, name);
    return *made;
}

Catalogue& allTemplatesCatalogue()
{
    static Catalogue* catalogue = [] {
        auto* made = new Catalogue;
        const QString name = QStringLiteral("allTemplatesInQavoDirectory");
        start(made, QAVO::qavoDirectoryTemplates(), false, name, Uti::kXML, makeTemplate, Order::None, name);
        // The nodes share the container; each watch removes only entries of its own folder.
        const QUrl nodes = QAVO::qavoDirectoryNodes();
        // Registered under the folder path, since the name already keys the templates watch.
        start(made, nodes, false, name, Uti::kXML, makeTemplate, Order::None, folderPath(nodes));
        return made;
    }();
    return *catalogue;
}

} // namespace

QList<QAVO_JobPtr> QAVO::jobsInQavoShoppingCart()
{
    return cast<QAVO_Job>(cartCatalogue().sortedValues(valuesInKeyOrder));
}

QList<QAVO_PackagePtr> QAVO::packagesInQavoDirectory()
{
    // The values come in the map's own key order, by path and with case counting, because this
    // catalogue keeps no sorted copy.
    return cast<QAVO_Package>(packageCatalogue().values());
}

QList<QAVO_OutputPtr> QAVO::outputsInQavoDirectory()
{
    return cast<QAVO_Output>(outputCatalogue().sortedValues(valuesInKeyOrder));
}

QList<QUrl> QAVO::subfoldersInTemplatesPreview()
{
    static Catalogue& catalogue = folderCatalogue(QStringLiteral("subfoldersInTemplatesPreview"),
                                                  qavoDirectoryTemplatesPreviewTemplates(), Order::FolderNamesInReload);
    // Sorted only when a scan changed something: empty until the first change arrives.
    return urls(catalogue.lastSorted());
}

QList<QUrl> QAVO::subfoldersInTemplatesOutput()
{
    static Catalogue& catalogue = folderCatalogue(QStringLiteral("subfoldersInTemplatesOutput"),
                                                  qavoDirectoryTemplatesPrintTemplates(), Order::None);
    return urls(catalogue.values());
}

QList<QUrl> QAVO::subfoldersInNodes()
{
    static Catalogue& catalogue = folderCatalogue(QStringLiteral("subfoldersInNodes"), qavoDirectoryNodes(), Order::None);
    return urls(catalogue.values());
}

QList<QAVO_XML_objectPtr> QAVO::previewTemplatesInQavoDirectory()
{
    static Catalogue* catalogue = [] {
        auto* made = new Catalogue;
        const QString name = QStringLiteral("previewTemplatesInQavoDirectory");
        start(made, qavoDirectoryTemplatesPreviewTemplates(), false, name, Uti::kXML, makeTemplate, Order::None, name);
        return made;
    }();
    return cast<QAVO_XML_object>(catalogue->values());
}

QList<QAVO_XML_objectPtr> QAVO::printTemplatesInQavoDirectory1()
{
    static Catalogue* catalogue = [] {
        auto* made = new Catalogue;
        const QString name = QStringLiteral("printTemplatesInQavoDirectory1");
        start(made, qavoDirectoryTemplatesPrintTemplates(), false, name, Uti::kXML, makeTemplate, Order::ByKey, name);
        return made;
    }();
    // Sorted afresh at each call, as ByKey has no reload step to keep a sorted copy.
    return cast<QAVO_XML_object>(valuesInKeyOrder(catalogue->container->entries()));
}

QList<QAVO_XML_objectPtr> QAVO::allTemplatesInQavoDirectory()
{
    return cast<QAVO_XML_object>(valuesInKeyOrder(allTemplatesCatalogue().container->entries()));
}

// Filters the all-templates catalogue and so starts no watch of its own.
QList<QAVO_XML_objectPtr> QAVO::printTemplatesInQavoDirectory()
{
    const QString printFolder = folderPath(qavoDirectoryTemplatesPrintTemplates());
    QList<QAVO_XML_objectPtr> found;
    for (const QAVO_XML_objectPtr& candidate : allTemplatesInQavoDirectory()) {
        const QUrl document = candidate ? candidate->documentURL() : QUrl();
        // The parent folder must be the print folder itself, so templates in its sub-folders are
        // left out. A null candidate has an empty URL and drops out at the first test.
        if (document.isLocalFile() && QFileInfo(QDir::cleanPath(document.toLocalFile())).absolutePath() == printFolder)
            found.append(candidate);
    }
    return found;
}

QAVO_PackagePtr QAVO::packageForPLU(const QString& pluCode)
{
    if (pluCode.isEmpty())
        return nullptr;
    // If two packages share a code, the one whose key comes first in the map wins.
    return firstPackageWithPLU(packagesInQavoDirectory(), pluCode);
}

QAVO_PackagePtr QAVO::packageForSavedKey(const QString& defaultsKey)
{
    // Looked up anew at each call and not kept here; an empty saved code gives null.
    return packageForPLU(Defaults::standard().stringForKey(defaultsKey));
}

QAVO_PackagePtr QAVO::packageForSendOnReturnToMain()
{
    return packageForSavedKey(QStringLiteral("packagePLUCodeForSendOnReturnToMain"));
}

QAVO_PackagePtr QAVO::packageForSendOnSetNewCustomer()
{
    return packageForSavedKey(QStringLiteral("packagePLUCodeForSendOnSetNewCustomer"));
}

QAVO_PackagePtr QAVO::packageForSendOnAddNewImage()
{
    return packageForSavedKey(QStringLiteral("packagePLUCodeForSendOnAddNewImage"));
}

QAVO_PackagePtr QAVO::packageForSendOnEveryImportedImage()
{
    return packageForSavedKey(QStringLiteral("packagePLUCodeForSendOnEveryImportedImage"));
}

QAVO_PackagePtr QAVO::packageForSendOnUploadVideo()
{
    return packageForSavedKey(QStringLiteral("packagePLUCodeForSendOnUploadVideo"));
}

QAVO_PackagePtr QAVO::packageForSendOnStartSittingCopyItems1()
{
    return packageForSavedKey(QStringLiteral("packagePLUCodeForSendOnStartSittingCopyItems1"));
}

QAVO_PackagePtr QAVO::packageForSendOnStartSittingCopyItems2()
{
    return packageForSavedKey(QStringLiteral("packagePLUCodeForSendOnStartSittingCopyItems2"));
}

void QAVO::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qavoDirectory();
        // The result is ignored: the call is made to start the template watches before a caller
        // first asks for the list.
        allTemplatesInQavoDirectory();
        // Hands the button class its lookup as a callback, so package buttons search the same
        // catalogue as packageForPLU.
        QAVOPackageButton::setPackageForPLU([](const QString& pluCode) -> QAVOPackageButton::PackagePointer {
            return packageForPLU(pluCode);
        });
    });
}
