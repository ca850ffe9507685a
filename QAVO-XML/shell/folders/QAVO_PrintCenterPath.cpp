/*
 * Keeps a list of folder sets for print centers, normally two, and answers where their pending
 * jobs go. The single class object holds the list, and its applyListRules() fills in missing sets
 * with the folder from urlLocalPrintCenter(). The accessors for the first and second print center
 * rely on list order, not on names. Each set's Data adds one flag to the folder-set state and
 * shares its mutex.
 */
#include "QAVO_PrintCenterPath.h"
#include "QAVO_FolderSet_p.h"

#include "Defaults.h"
#include "MRVKLN_Extras_NSURL.h"
#include "Paths.h"

#include <QDir>

const QString QAVO_PrintCenterPath::kClassName = QStringLiteral("QAVO_PrintCenterPath");
const QString QAVO_PrintCenterPath::kFirstSetName = QStringLiteral("QAVO-PrintCenter 1");
const QString QAVO_PrintCenterPath::kSecondSetName = QStringLiteral("QAVO-PrintCenter 2");
const QString QAVO_PrintCenterPath::kPrintCenterDomain = QStringLiteral("com.vantorel.QavoPrintCenter64");
const QString QAVO_PrintCenterPath::kPrintCenterFolderKey = QStringLiteral("prefUrlQavoPrintCenterFolder");
const QString QAVO_PrintCenterPath::kPendingFolderName = QStringLiteral("Jobs To Be Printed---NEW");

struct QAVO_PrintCenterPath::Data : QAVO_FolderSet::Data
{
    bool automatic = false;   // guarded by mutex
};

namespace {

const QString kOldPrintCenterFolderPath = QStringLiteral("/Applications/QAVO OS X Share Folder/Qavo-PrintCenter Folder");

class PrintCenterPathClass : public QAVO_FolderSetClassOf<QAVO_PrintCenterPath>
{
public:
    using QAVO_FolderSetClassOf<QAVO_PrintCenterPath>::QAVO_FolderSetClassOf;

    // A list that was stored empty stays empty, since only a missing one is filled with both sets.
    // Lists of two or more pass unchanged.
    void applyListRules(QList<QAVO_FolderSet>& sets, bool nothingStored) override
    {
        const QUrl local = QAVO_PrintCenterPath::urlLocalPrintCenter();
        if (nothingStored && sets.isEmpty()) {
            sets.append(QAVO_PrintCenterPath(QAVO_PrintCenterPath::kFirstSetName, local));
            sets.append(QAVO_PrintCenterPath(QAVO_PrintCenterPath::kSecondSetName, local));
            return;
        }
        // A list from the days of one print-center program gets its second set.
        if (sets.size() == 1) {
            // The old set is renamed and stays in front, where qavoPrintCenter1() looks for it;
            // the new one goes last, where qavoPrintCenter2() looks.
            sets.first().setNameWithoutValidating(QAVO_PrintCenterPath::kFirstSetName);
            sets.append(QAVO_PrintCenterPath(QAVO_PrintCenterPath::kSecondSetName, local));
        }
    }
};

} // namespace

QAVO_FolderSetClass* QAVO_PrintCenterPath::classObject()
{
    // Built on the first call and shared by all later ones; C++ makes this initialisation
    // thread-safe.
    static QAVO_FolderSetClass* const object = new PrintCenterPathClass(
        classChain(), kClassName, {QStringLiteral("NSArray"), kClassName});
    return object;
}

// The other public constructors pass through here, so the class object is set before a name or URL
// is assigned.
QAVO_PrintCenterPath::QAVO_PrintCenterPath() : QAVO_PrintCenterPath(std::make_shared<Data>())
{
    data()->setClass = classObject();
}

QAVO_PrintCenterPath::QAVO_PrintCenterPath(const QString& name, const QUrl& url) : QAVO_PrintCenterPath()
{
    setNameWithoutValidating(name);
    setURL(url);
}

QAVO_PrintCenterPath::QAVO_PrintCenterPath(const QString& name) : QAVO_PrintCenterPath(name, desktopURL()) {}

// The cast is valid only while `d` points to this class's own Data, as the default constructor
// arranges.
QAVO_PrintCenterPath::Data* QAVO_PrintCenterPath::printCenterData() const
{
    return static_cast<Data*>(d.get());
}

// Prefers the folder recorded in the print-center program's own defaults domain; an invalid or
// empty entry leads to the fixed path, mapped by Paths.
QUrl QAVO_PrintCenterPath::urlLocalPrintCenter()
{
    const Defaults printCenter(kPrintCenterDomain);
    const QUrl stored = printCenter.urlForKey(kPrintCenterFolderKey);
    if (stored.isValid() && !stored.isEmpty())
        return stored;
    return QUrl::fromLocalFile(QDir::cleanPath(Paths::mapMacPath(kOldPrintCenterFolderPath)));
}

QAVO_PrintCenterPath QAVO_PrintCenterPath::defaultFolder()
{
    return qavoPrintCenter1();
}

QAVO_PrintCenterPath QAVO_PrintCenterPath::qavoPrintCenter1()
{
    const QList<QAVO_FolderSet> sets = classObject()->folderSets();
    // An empty list gives an object built on a null pointer. automatic() uses `d` unchecked, so
    // callers must rule this case out first.
    return sets.isEmpty() ? QAVO_PrintCenterPath(std::shared_ptr<QAVO_FolderSet::Data>()) : cast(sets.first());
}

QAVO_PrintCenterPath QAVO_PrintCenterPath::qavoPrintCenter2()
{
    const QList<QAVO_FolderSet> sets = classObject()->folderSets();
    // Takes the last set, not the one at index 1: with a single set it equals qavoPrintCenter1(),
    // with three it is the third.
    return sets.isEmpty() ? QAVO_PrintCenterPath(std::shared_ptr<QAVO_FolderSet::Data>()) : cast(sets.last());
}

QUrl QAVO_PrintCenterPath::urlForJobsPending() const
{
    const QUrl url = QUrl::fromLocalFile(QDir(URL().toLocalFile()).filePath(kPendingFolderName));
    // The folder is requested only at a writeable destination, but the URL is returned either way,
    // so it may name a folder that does not exist.
    if (isWriteableDestination())
        MRVKLN_Extras_NSURL::makeAsFolder(url);
    return url;
}

void QAVO_PrintCenterPath::resetToDefault()
{
    setURL(urlLocalPrintCenter());
}

bool QAVO_PrintCenterPath::automatic() const
{
    QMutexLocker lock(&d->mutex);
    return printCenterData()->automatic;
}

void QAVO_PrintCenterPath::setAutomatic(bool automatic)
{
    QMutexLocker lock(&d->mutex);
    printCenterData()->automatic = automatic;
}
