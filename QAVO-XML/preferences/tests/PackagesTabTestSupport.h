#pragma once

// What the packages tab's and the package editor's tests share: package files with upgrade rules
// written by the orders library into the Packages folder, the preferences window as the program
// opens it with its Packages tab, and the package editor that tab opens.
#include "PackageEditor.h"
#include "PackageFiles.h"
#include "QAVO_WorkflowPreferences.h"
#include "QAVO_prefsPackages.h"
#include "SpinUntil.h"

#include "QAVO.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_PackageBundleEngine.h"
#include "QAVO_PackageDocument.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace pkgtest {

inline void installMakers()
{
    postest::registerPackageMaker();
    QAVO_PackageBundleEngine::install();
    QAVO_Output::setMaker([](const QUrl& url) -> QAVO_OutputPtr { return QAVO_OutputDocument::instanceWithXMLObject(url); });
}

inline QString packagesFolder()
{
    const QString folder = QAVO::qavoDirectoryPackages().toLocalFile();
    QDir().mkpath(folder);
    return folder;
}

inline QString packagePath(const QString& fileName)
{
    return QDir(packagesFolder()).filePath(fileName);
}

// A rule "id" labelled `label` whose first condition is a cart total of `threshold`.
inline QAVO_PackageBundleRulePtr rule(const QString& identifier, const QString& label, double threshold)
{
    auto made = std::make_shared<QAVO_PackageBundleRule>();
    made->setIdentifier(identifier);
    made->label = label;
    auto condition = std::make_shared<QAVO_BundleCondition>();
    condition->setValue(threshold);
    made->setConditions({condition});
    return made;
}

// This package's upgrade element of the rule: a new price of `amount`.
inline XmlElement upgrade(const QAVO_PackageBundleRulePtr& rule, const QString& plu, double amount, bool enabled = true)
{
    auto assignment = std::make_shared<QAVO_BundleAssignment>();
    assignment->setPluCode(plu);
    assignment->kind = QAVO_BundleAssignment::NewPrice;
    assignment->amount = amount;
    assignment->enabled = enabled;
    return QAVO_PackageBundle::upgradeElementForRule(rule, assignment);
}

// Writes "<plu>_<name>.xml" (or `fileName`) and waits until the catalogue holds it.
inline bool writePackage(const QString& plu, const QString& name, const QList<XmlElement>& upgrades = {},
                         const QString& fileName = {}, const QString& price = QStringLiteral("12.50"))
{
    installMakers();
    QAVO::packagesInQavoDirectory();
    const QAVO_PackageDocumentPtr package = QAVO_PackageDocument::make();
    package->setObject(name, QStringLiteral("name"));
    package->setPluCode(plu);
    package->setPrice(price);
    if (!upgrades.isEmpty())
        package->setUpgradeElements(upgrades);
    // A package is saved only with an output.
    const std::shared_ptr<QAVO_OutputDocument> output = QAVO_OutputDocument::make();
    output->setName(QStringLiteral("4x6 print"));
    package->addOutputs({output});
    const QString path = packagePath(fileName.isEmpty() ? plu + QLatin1Char('_') + name + QStringLiteral(".xml") : fileName);
    bool written = false;
    package->saveChangesToURL(QUrl::fromLocalFile(path), [&](const QUrl& url, const Error& error) { written = !url.isEmpty() && error.isNull(); });
    return written && spinUntil([&] {
        for (const QAVO_PackagePtr& listed : QAVO::packagesInQavoDirectory())
            if (listed->documentURL().toLocalFile() == path && listed->name() == name && listed->pluCode() == plu)
                return true;
        return false;
    });
}

inline QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QStringList packageFiles()
{
    return QDir(packagesFolder()).entryList(QDir::Files, QDir::Name);
}

// The visible alerts whose text or informative text contains `text`.
inline QList<QMessageBox*> alertsWith(const QString& text)
{
    QList<QMessageBox*> found;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top);
            box && box->isVisible() && (box->text().contains(text) || box->informativeText().contains(text)))
            found.append(box);
    return found;
}

inline void closeAlerts()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
            box->reject();
}

// The preferences window as the program makes it, showing its Packages tab.
struct PreferencesWindow
{
    PreferencesWindow()
    {
        installMakers();
        window = std::make_unique<QAVO_WorkflowPreferences>();
        tab = qobject_cast<QAVO_prefsPackages*>(window->tabContent(QStringLiteral("Packages")));
        if (tab)
            window->tabView()->setCurrentWidget(tab);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
    }
    ~PreferencesWindow() { closeAlerts(); }

    // Double-clicks the row of the package whose PLU code is given and waits for the editor.
    PackageEditor* openEditorFor(const QString& plu)
    {
        if (!spinUntil([&] {
                for (const QAVO_PackagePtr& package : tab->arrangedPackages())
                    if (package->pluCode() == plu)
                        return true;
                return false;
            }))
            return nullptr;
        QTableWidget* table = tab->tableViewPackages();
        int row = -1;
        for (int r = 0; r < tab->arrangedPackages().size(); ++r)
            if (tab->arrangedPackages().at(r)->pluCode() == plu)
                row = r;
        table->scrollToItem(table->item(row, 0));
        Q_EMIT table->cellDoubleClicked(row, 0);
        return waitForEditor();
    }
    PackageEditor* waitForEditor()
    {
        spinUntil([&] { return shownEditor() != nullptr; });
        editor = shownEditor();
        return editor;
    }
    static PackageEditor* shownEditor()
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* found = qobject_cast<PackageEditor*>(top);
            if (!found)
                found = top->findChild<PackageEditor*>();
            if (found && found->popover() && found->popover()->isVisible())
                return found;
        }
        return nullptr;
    }
    bool editorClosed() { return spinUntil([&] { return editor.isNull() || !editor->popover(); }); }

    std::unique_ptr<QAVO_WorkflowPreferences> window;
    QAVO_prefsPackages* tab = nullptr;
    QPointer<PackageEditor> editor;
};

} // namespace pkgtest
