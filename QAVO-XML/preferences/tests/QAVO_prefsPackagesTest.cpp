// The Packages tab in the preferences window: the two tables over the folder catalogues with their
// search, order and output filters, the context menu's titles, the Trash with undo and redo, and the
// bundle-rules mark.
#include "PackagesTabTestSupport.h"

#include "CanvasEditor.h"
#include "ControlSnapshot.h"
#include "PackageBundleRulesEditor.h"
#include "QAVO_prefsPackageButtonSets.h"

#include "QAVO_Destination.h"
#include "QAVO_PrintToFileSet.h"
#include "QAVO_TemplateFileCommands.h"

#include "Defaults.h"
#include "Paths.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QUndoStack>

#include <gtest/gtest.h>

using namespace pkgtest;

namespace {

// Keeps the order of the list it is given, so a comparison with its result checks the table's
// sorting as well as its filtering.
QStringList pluCodes(const QList<QAVO_PackagePtr>& packages)
{
    QStringList codes;
    for (const QAVO_PackagePtr& package : packages)
        codes.append(package->pluCode());
    return codes;
}

// Sorts the names, so a comparison with its result checks which outputs the table shows and says
// nothing about their order there.
QStringList outputNames(const QList<QAVO_OutputPtr>& outputs)
{
    QStringList names;
    for (const QAVO_OutputPtr& output : outputs)
        names.append(output->name());
    names.sort();
    return names;
}

// Writes an output into the Outputs folder with the destination (none: no destination).
bool writeOutput(const QString& name, const std::shared_ptr<QAVO_Destination>& destination)
{
    const std::shared_ptr<QAVO_OutputDocument> output = QAVO_OutputDocument::make();
    output->setName(name);
    // A null destination adds nothing to the document, which gives the filter test its output
    // without a destination.
    if (destination)
        output->addDestinations({destination});
    const QString folder = QAVO::qavoDirectoryOutputs().toLocalFile();
    QDir().mkpath(folder);
    // Starts as false, so a save whose completion never runs counts as a failure.
    bool written = false;
    // The completion writes to a local variable by reference and the result is read as soon as
    // this call returns, so the helper depends on the completion running before then. Success
    // needs both a non-empty URL and a null error.
    output->saveChangesToURL(QUrl::fromLocalFile(QDir(folder).filePath(name + QStringLiteral(".xml"))),
                             [&](const QUrl& url, const Error& error) { written = !url.isEmpty() && error.isNull(); });
    return written;
}

// Finds a menu item by its "action" property and not by its title, because updateContextMenu
// rewrites the titles for the rows that were clicked. Gives the first match among the menu's
// direct items, or null.
QAction* menuItem(QMenu* menu, const QString& action)
{
    for (QAction* item : menu->actions())
        if (item->property("action").toString() == action)
            return item;
    return nullptr;
}

// Runs the event loop until the question about moving files to the Trash is on screen. It gives
// null when the wait ends without one, so callers assert on the pointer before they answer the
// box.
QMessageBox* confirmation()
{
    QMessageBox* found = nullptr;
    spinUntil([&] {
        const QList<QMessageBox*> alerts = alertsWith(QStringLiteral("Really Move Selected Files to the Trash?"));
        // Set again on each pass, so the result reflects the last look at the open boxes and not
        // an earlier one.
        found = alerts.isEmpty() ? nullptr : alerts.first();
        return found != nullptr;
    });
    return found;
}

// Presses the button whose text matches exactly. When there is none it records a failure that does
// not end the test, so the lines after the call still run with the box left open.
void answer(QMessageBox* alert, const QString& button)
{
    for (QAbstractButton* candidate : alert->buttons())
        if (candidate->text() == button) {
            candidate->click();
            return;
        }
    ADD_FAILURE() << "no button " << button.toStdString();
}

} // namespace

// Builds a new preferences window before each test body and destroys it afterwards. The files a
// test writes therefore appear while the window is already open, which is why the tests wait for
// the tables to pick them up. A test that has to prepare settings or files before the window
// exists cannot use this fixture.
class PrefsPackagesTest : public testing::Test
{
protected:
    PreferencesWindow prefs;
};

TEST_F(PrefsPackagesTest, PackagesAreSearchedFoldedAndOrderedByFileName)
{
    ASSERT_TRUE(prefs.tab);
    // The file names tell a numeric, case-blind order from a plain one. Expected is Album, Prints
    // 2, prints 3, Prints 10, that is PLU 410, 10, 300, 7. A comparison by character codes would
    // put "Prints 10" before "Prints 2" and the lower-case "prints 3" last.
    for (const auto& [plu, name, file] : {std::tuple{"7", "Crème brûlée", "Prints 10.xml"}, {"10", "Keyring", "Prints 2.xml"},
                                           {"300", "Poster", "prints 3.xml"}, {"410", "Album", "Album.xml"}})
        ASSERT_TRUE(writePackage(QLatin1String(plu), QString::fromUtf8(name), {}, QLatin1String(file)));
    ASSERT_TRUE(spinUntil([&] { return prefs.tab->arrangedPackages().size() == 4; }));
    EXPECT_EQ(pluCodes(prefs.tab->arrangedPackages()), QStringList({"410", "10", "300", "7"}));

    // "10" finds PLU 10 and also 410, which contains it, but not PLU 7, whose file is "Prints
    // 10.xml": the file name is not searched. "CREME" finds "Crème brûlée" with case and accents
    // ignored. In "p*r" the star spans several characters of "Poster", and in "?eyring" the
    // question mark stands for one. An empty search brings back the four packages in their order.
    const struct
    {
        const char* typed;
        QStringList found;
    } cases[] = {{"10", {"410", "10"}}, {"CREME", {"7"}}, {"p*r", {"300"}}, {"?eyring", {"10"}}, {"", {"410", "10", "300", "7"}}};
    for (const auto& c : cases) {
        // The arranged list is read right after the text is set, with no wait, so the search has
        // to take effect within this call.
        prefs.tab->searchFieldPackages()->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(pluCodes(prefs.tab->arrangedPackages()), c.found) << c.typed;
    }
}

TEST_F(PrefsPackagesTest, OutputsFilterOnTheirFirstDestinationAndEachFilterRemembersItsChoice)
{
    ASSERT_TRUE(prefs.tab);
    // The last argument ties the output to a print-to-file set by its position, counted from 1.
    // With the sets "Lab" and "Web" given below, "1" belongs to "Lab", so choosing "Lab" must
    // leave this output and drop "Set two".
    ASSERT_TRUE(writeOutput(QStringLiteral("Set one"), QAVO_Destination::destinationWithFilepath(QStringLiteral("/tmp/a"), QStringLiteral("1"))));
    ASSERT_TRUE(writeOutput(QStringLiteral("Set two"), QAVO_Destination::destinationWithFilepath(QStringLiteral("/tmp/b"), QStringLiteral("2"))));
    ASSERT_TRUE(writeOutput(QStringLiteral("No destination"), nullptr));
    ASSERT_TRUE(writeOutput(QStringLiteral("DS620 print"),
                            QAVO_Destination::destinationWithPrinterModel(QStringLiteral("DNP DS620"), QStringLiteral("4x6"), QStringLiteral("center"))));
    ASSERT_TRUE(writeOutput(QStringLiteral("RX1 print"),
                            QAVO_Destination::destinationWithPrinterModel(QStringLiteral("DNP RX1"), QStringLiteral("4x6"), QStringLiteral("center"))));
    spinFor(100);   // the print-to-file sets the window reads first
    // Comes after the wait, so that the window's own reading of the sets does not replace these
    // two names.
    prefs.tab->setValuesPopupExtraPTFS({QStringLiteral("Lab"), QStringLiteral("Web")});
    // Index 2 shows outputs of both kinds and has nothing to narrow further, so the second popup
    // is hidden. Waiting for five rows here lets the checks below read the filtered lists without
    // waiting again.
    prefs.tab->setIndexPopupFilterOutputs(2);
    ASSERT_TRUE(spinUntil([&] { return prefs.tab->arrangedOutputs().size() == 5; }));
    EXPECT_TRUE(prefs.tab->popupExtraOutlet()->isHidden());

    prefs.tab->setIndexPopupFilterOutputs(0);
    // "All" and the separator come before the sets, so a set's popup index is its position from 0
    // plus 2: "Lab" is at 2 and "Web" at 3.
    EXPECT_EQ(prefs.tab->valuesPopupExtra(), QStringList({"All", "\u2013", "Lab", "Web"}));
    // With "All" chosen, the output without a destination is listed together with the file
    // outputs, while the two printer outputs are left out.
    EXPECT_EQ(outputNames(prefs.tab->arrangedOutputs()), QStringList({"No destination", "Set one", "Set two"}));
    prefs.tab->setIndexPopupExtraOutputs(2);   // "Lab", the first set
    EXPECT_EQ(outputNames(prefs.tab->arrangedOutputs()), QStringList({"Set one"}));
    // The choice is stored by name, under a key that ends in the index of the filter it belongs
    // to. That keeps the choices of filter 0 and filter 1 apart.
    EXPECT_EQ(Defaults::standard().stringForKey(QStringLiteral("prefsPackagesIndexPopupExtra:0")), QStringLiteral("Lab"));
    EXPECT_TRUE(prefs.tab->popupExtraOutlet()->itemText(1).isEmpty());   // the "–" is a separator

    prefs.tab->setIndexPopupFilterOutputs(1);
    EXPECT_EQ(outputNames(prefs.tab->arrangedOutputs()), QStringList({"DS620 print", "RX1 print"}));
    // The position in supportedPrinterModels() is used as the popup index as it is. No offset is
    // added here, unlike the 2 that precedes the print-to-file sets.
    prefs.tab->setIndexPopupExtraOutputs(quint64(QAVO_prefsPackages::supportedPrinterModels().indexOf(QStringLiteral("DNP DS620"))));
    EXPECT_EQ(outputNames(prefs.tab->arrangedOutputs()), QStringList({"DS620 print"}));
    // Switching back and forth must bring back each filter's own choice, "Lab" for the files and
    // the printer model for the printers, without one overwriting the other.
    prefs.tab->setIndexPopupFilterOutputs(0);
    EXPECT_EQ(prefs.tab->stringValuePopupExtra(), QStringLiteral("Lab"));
    prefs.tab->setIndexPopupFilterOutputs(1);
    EXPECT_EQ(prefs.tab->stringValuePopupExtra(), QStringLiteral("DNP DS620"));
    // The filter itself is stored too, as its index.
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_prefsPackages::kIndexPopupFilterOutputsKey), 1);

    // A set that went away falls back to "All".
    prefs.tab->setIndexPopupFilterOutputs(0);
    // Takes "Lab" away while it is the current choice of filter 0, so the stored name no longer
    // matches an entry and the index has to drop to 0.
    prefs.tab->setValuesPopupExtraPTFS({QStringLiteral("Web")});
    EXPECT_EQ(prefs.tab->indexPopupExtraOutputs(), 0u);
    // "Set two" did not belong to "Lab", so finding it also shows that the old restriction no
    // longer applies. The search field narrows what the popups let through.
    prefs.tab->searchFieldOutputs()->setText(QStringLiteral("two"));
    EXPECT_EQ(outputNames(prefs.tab->arrangedOutputs()), QStringList({"Set two"}));
}

// Never chosen, the outputs filter shows every output: the starter's printer output is not hidden
// behind "Print to File".
TEST(PrefsPackagesFirstOpen, TheOutputsTableOpensOnAllOutputs)
{
    // The key has to be gone before the window is built, because other tests store a filter choice
    // under it. For the same reason this test makes its own window instead of using the fixture.
    Defaults::standard().removeObjectForKey(QAVO_prefsPackages::kIndexPopupFilterOutputsKey);
    ASSERT_TRUE(writeOutput(QStringLiteral("Lab file"), QAVO_Destination::destinationWithFilepath(QStringLiteral("/tmp/a"), QStringLiteral("1"))));
    ASSERT_TRUE(writeOutput(QStringLiteral("Starter print"),
                            QAVO_Destination::destinationWithPrinterModel(QStringLiteral("DNP DS620"), QStringLiteral("4x6"), QStringLiteral("center"))));
    PreferencesWindow prefs;
    ASSERT_TRUE(prefs.tab);
    // Read before any wait, so this is the entry the popup has straight after the window is built.
    EXPECT_EQ(prefs.tab->findChild<QComboBox*>(QStringLiteral("popupFilterOutputs"))->currentText(), QStringLiteral("All Outputs"));
    // Asks whether the two names are contained and not for an exact list, so further outputs in
    // the same folder do not disturb the check.
    EXPECT_TRUE(spinUntil([&] {
        const QStringList names = outputNames(prefs.tab->arrangedOutputs());
        return names.contains(QStringLiteral("Lab file")) && names.contains(QStringLiteral("Starter print"));
    }));
}

TEST_F(PrefsPackagesTest, TheContextMenuNamesTheFilesOfTheRightClickedRows)
{
    ASSERT_TRUE(prefs.tab);
    // Without a file name of its own, a package is saved under its PLU and name, such as "4_Pack".
    // The four files therefore sort as 1 to 4, and PLU 4 lands in row 3.
    for (const char* plu : {"1", "2", "3", "4"})
        ASSERT_TRUE(writePackage(QLatin1String(plu), QStringLiteral("Pack")));
    ASSERT_TRUE(spinUntil([&] { return prefs.tab->arrangedPackages().size() == 4; }));
    QTableWidget* table = prefs.tab->tableViewPackages();
    QMenu* menu = prefs.tab->contextMenu();
    // visualItemRect gives viewport coordinates, so the points passed to updateContextMenu are
    // relative to the table's viewport.
    const auto pointOf = [&](int row) { return table->visualItemRect(table->item(row, 0)).center(); };
    // The actions are looked up once and reused, because updateContextMenu changes the text and
    // data of the same items and does not build new ones.
    QAction* reveal = menuItem(menu, QAVO_TemplateFileCommands::kRevealAction);
    QAction* trash = menuItem(menu, QAVO_TemplateFileCommands::kMoveToTrashAction);
    QAction* edit = menuItem(menu, QAVO_prefsPackages::kEditAction);

    prefs.tab->updateContextMenu(table, pointOf(3), menu);
    EXPECT_EQ(reveal->text(), QStringLiteral("Reveal \"4_Pack\" in Finder \u2026"));
    EXPECT_EQ(trash->text(), QStringLiteral("Move \"4_Pack\" to the Trash \u2026"));
    // The Trash item carries a list of the files it would move, while the edit item carries a
    // single package.
    EXPECT_EQ(trash->data().toList().size(), 1);
    EXPECT_TRUE(edit->data().value<QAVO_XML_objectPtr>());

    // In this mode selectRow adds to the selection. Otherwise the loop would end with just the
    // last row selected.
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    for (int row : {0, 1, 2})
        table->selectRow(row);
    // Row 1 is part of the selection, so the menu acts on the three selected rows and not on the
    // clicked one alone. Editing needs a single package, so its item carries none.
    prefs.tab->updateContextMenu(table, pointOf(1), menu);
    EXPECT_EQ(reveal->text(), QStringLiteral("Reveal \"selected items\" in Finder \u2026"));
    EXPECT_EQ(trash->data().toList().size(), 3);
    EXPECT_FALSE(edit->data().value<QAVO_XML_objectPtr>());

    // A point near the bottom edge of the viewport, below the four rows, hits no row. The title
    // still speaks of selected items, but the data is cleared, and that is what keeps moveToTrash
    // from acting on the rows of the previous call.
    prefs.tab->updateContextMenu(table, QPoint(5, table->viewport()->height() - 2), menu);
    EXPECT_EQ(reveal->text(), QStringLiteral("Reveal \"selected items\" in Finder \u2026"));
    EXPECT_FALSE(trash->data().isValid());
    prefs.tab->moveToTrash(trash);   // only beeps
    // Gives a question that should not appear the time to do so before the test looks for it.
    spinFor(50);
    EXPECT_TRUE(alertsWith(QStringLiteral("Really Move")).isEmpty());
    EXPECT_EQ(packageFiles().size(), 4);
}

TEST_F(PrefsPackagesTest, TrashedPackagesComeBackWithOneUndoAndRedoAsksAgain)
{
    ASSERT_TRUE(prefs.tab);
    ASSERT_TRUE(writePackage(QStringLiteral("1"), QStringLiteral("One")));
    ASSERT_TRUE(writePackage(QStringLiteral("2"), QStringLiteral("Two")));
    ASSERT_TRUE(writePackage(QStringLiteral("3"), QStringLiteral("Three")));
    ASSERT_TRUE(spinUntil([&] { return prefs.tab->arrangedPackages().size() == 3; }));
    saveControlSnapshot(prefs.window.get(), QStringLiteral("PrefsPackagesTab"));
    QTableWidget* table = prefs.tab->tableViewPackages();
    // Lets rows 0 and 1 be selected together, so packages 1 and 2 are moved and "3_Three.xml" is
    // the file left over.
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    table->selectRow(0);
    table->selectRow(1);
    QPushButton* remove = prefs.tab->findChild<QPushButton*>(QStringLiteral("buttonDeletePackages"));
    ASSERT_TRUE(remove && remove->isEnabled());
    // The click has to return while the question is still open, because the test goes on to find
    // the box and answer it.
    QTest::mouseClick(remove, Qt::LeftButton);

    // Cancel leaves everything and files no step.
    QMessageBox* alert = confirmation();
    ASSERT_TRUE(alert);
    answer(alert, QStringLiteral("Cancel"));
    // Leaves time for a move that should not happen, so that the counts below would show it.
    spinFor(50);
    EXPECT_EQ(packageFiles().size(), 3);
    EXPECT_EQ(prefs.window->undoStack()->count(), 0);

    QTest::mouseClick(remove, Qt::LeftButton);
    alert = confirmation();
    ASSERT_TRUE(alert);
    answer(alert, QStringLiteral("Move to Trash"));
    ASSERT_TRUE(spinUntil([] { return packageFiles() == QStringList{QStringLiteral("3_Three.xml")}; }));
    // The freedesktop trash keeps one record per trashed item in its "info" folder, so two
    // packages leave two records there.
    const QString trashInfo = QDir(Paths::trash()).filePath(QStringLiteral("info"));
    EXPECT_EQ(QDir(trashInfo).entryList(QDir::Files).size(), 2);
    // Both files share one undo step, which is what lets a single Undo bring them back together.
    ASSERT_EQ(prefs.window->undoStack()->count(), 1);
    EXPECT_EQ(prefs.window->undoStack()->undoText(), QStringLiteral("Move Files to Trash"));

    // One Undo (the window's Ctrl+Z action) puts both back, their trash records gone.
    EXPECT_EQ(prefs.window->undoAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    prefs.window->undoAction()->trigger();
    ASSERT_TRUE(spinUntil([] { return packageFiles().size() == 3; }));
    EXPECT_EQ(QDir(trashInfo).entryList(QDir::Files).size(), 0);
    // The table follows the folder with a delay, so the test waits for its three rows as well
    // before it goes on to Redo.
    ASSERT_TRUE(spinUntil([&] { return prefs.tab->arrangedPackages().size() == 3; }));

    // Redo asks again before anything moves.
    prefs.window->undoStack()->redo();
    alert = confirmation();
    ASSERT_TRUE(alert);
    // With the question open and unanswered, the files must still be in place.
    EXPECT_EQ(packageFiles().size(), 3);
    answer(alert, QStringLiteral("Move to Trash"));
    ASSERT_TRUE(spinUntil([] { return packageFiles().size() == 1; }));
    // The step must work again after a Redo, with the two files that were trashed the second time.
    prefs.window->undoStack()->undo();
    ASSERT_TRUE(spinUntil([] { return packageFiles().size() == 3; }));
}

TEST_F(PrefsPackagesTest, TheBundleRulesButtonIsMarkedWhilePackagesDisagree)
{
    ASSERT_TRUE(prefs.tab);
    installMakers();
    // Taken while no package has been written, so this is the title without the mark.
    const QString title = prefs.tab->bundleRulesButton()->text();
    // Both rules have the same identifier and name and differ in one number, 20 against 40. That
    // difference is the disagreement the button has to show.
    auto lowTotal = rule(QStringLiteral("R1"), QStringLiteral("Bundle"), 20);
    auto highTotal = rule(QStringLiteral("R1"), QStringLiteral("Bundle"), 40);
    ASSERT_TRUE(writePackage(QStringLiteral("1"), QStringLiteral("One"), {upgrade(lowTotal, QStringLiteral("1"), 5)}));
    ASSERT_TRUE(writePackage(QStringLiteral("2"), QStringLiteral("Two"), {upgrade(highTotal, QStringLiteral("2"), 5)}));
    ASSERT_TRUE(spinUntil([&] { return prefs.tab->bundleRulesButton()->text() == QAVO_prefsPackages::kDriftMark + title; }));
    // Refreshing a title that is already marked must not put a second mark in front of it.
    prefs.tab->refreshBundleRulesBadge();
    EXPECT_EQ(prefs.tab->bundleRulesButton()->text(), QAVO_prefsPackages::kDriftMark + title);

    // The same PLU and name give the same file name, so this replaces package 2. Both packages
    // then carry the 20 rule, and the mark has to go.
    ASSERT_TRUE(writePackage(QStringLiteral("2"), QStringLiteral("Two"), {upgrade(lowTotal, QStringLiteral("2"), 5)}));
    ASSERT_TRUE(spinUntil([&] { return prefs.tab->bundleRulesButton()->text() == title; }));
}

namespace {

// The shown popover content of the class, if any.
template <typename Editor>
Editor* shownPackagesPopover()
{
    // The editor may be a top-level widget itself or sit inside one, so both are tried. An editor
    // whose popover is missing or hidden is passed over, which lets callers also wait for a
    // popover to close.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* found = qobject_cast<Editor*>(top);
        if (!found)
            found = top->findChild<Editor*>();
        if (found && found->popover() && found->popover()->isVisible())
            return found;
    }
    return nullptr;
}

} // namespace

TEST_F(PrefsPackagesTest, ItsControlsOpenTheOutputAndRulesEditorsAndItHoldsTheButtonSets)
{
    ASSERT_TRUE(prefs.tab);
    EXPECT_NE(prefs.tab->buttonSetsArea()->findChild<QAVO_prefsPackageButtonSets*>(), nullptr);

    ASSERT_TRUE(writeOutput(QStringLiteral("Wallet"), nullptr));
    ASSERT_TRUE(spinUntil([&] { return outputNames(prefs.tab->arrangedOutputs()).contains(QStringLiteral("Wallet")); }));
    QTableWidget* outputs = prefs.tab->tableViewOutputs();
    // The row is looked up by name, since the test does not fix where "Wallet" sorts or what else
    // is listed. Positions in arrangedOutputs() serve as table rows, and -1 means not found.
    int row = -1;
    for (int r = 0; r < prefs.tab->arrangedOutputs().size(); ++r)
        if (prefs.tab->arrangedOutputs().at(r)->name() == QStringLiteral("Wallet"))
            row = r;
    ASSERT_GE(row, 0);
    // Emits the table's signal directly, which opens the editor without depending on where the row
    // is on screen.
    Q_EMIT outputs->cellDoubleClicked(row, 0);
    CanvasEditor* editor = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (editor = shownPackagesPopover<CanvasEditor>()) != nullptr; }));
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Wallet"));
    editor->popover()->close();
    // Waits until the first popover is gone before the second one is opened from the other button.
    ASSERT_TRUE(spinUntil([&] { return shownPackagesPopover<CanvasEditor>() == nullptr; }));

    prefs.tab->bundleRulesButton()->click();
    ASSERT_TRUE(spinUntil([&] { return shownPackagesPopover<PackageBundleRulesEditor>() != nullptr; }));
    shownPackagesPopover<PackageBundleRulesEditor>()->popover()->close();
}
