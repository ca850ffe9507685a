/*
 * Ties this kind of folder set to its own class object, which is made on first use.
 */
#include "QAVO_CustomName.h"
#include "QAVO_FolderSet_p.h"

const QString QAVO_CustomName::kClassName = QStringLiteral("QAVO_CustomName");

QAVO_CustomName::QAVO_CustomName()
{
    // The base constructor has already put QAVO_FolderSet's class object here; without this line,
    // changes would save that class's list instead.
    data()->setClass = classObject();
}

QAVO_CustomName::QAVO_CustomName(const QString& name, const QUrl& url) : QAVO_CustomName()
{
    setNameWithoutValidating(name);
    setURL(url);
}

QAVO_CustomName::QAVO_CustomName(const QString& name) : QAVO_CustomName()
{
    setNameWithoutValidating(name);
    setURL(desktopURL());
}

QAVO_FolderSetClass* QAVO_CustomName::classObject()
{
    static QAVO_FolderSetClass* const object = new QAVO_FolderSetClassOf<QAVO_CustomName>(
        classChain(), kClassName, {QStringLiteral("NSArray"), QStringLiteral("NSDictionary"), QStringLiteral("NSURL"), kClassName});
    return object;
}
