// The station's Edit → Undo as the operator reaches it in the program's wiring: the main menu's Undo
// and Redo name and take back the last step of the active window, whichever of its parts made it (a
// photo cell, the template area, the cart), and reach the template editor's steps while its window
// is active; the preferences' steps are reached through the preferences' own Edit menu.
#include "ProgramStart.h"

#include "ProgramTemplateArea.h"

#include "AppDelegate.h"
#include "ChromaKeyEditor.h"
#include "EditorTemplateViewController.h"
#include "ImageBrowserViewController.h"
#include "PosShoppingCartViewController.h"
#include "QAVO.h"
#include "QAVO_EditMenu.h"
#include "QAVO_ImageURL.h"
#include "QAVO_ImageURLObserver.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorQV.h"
#include "QAVO_WorkflowItem.h"
#include "QAVO_PackageButtonLayout.h"
#include "QAVO_TemplateEditorView2.h"
#include "QAVO_WorkflowPreferences.h"
#include "QAVO_prefsPackageButtonSets.h"
#include "QAVO_prefsPackages.h"
#include "PackageButtonsEditor.h"
#include "ViewControllerQV.h"
#include "WorkflowViewControllerQV.h"

#include "Fixtures.h"
#include "SpinUntil.h"
#include "VisibleDialogs.h"

#include "Defaults.h"
#include "NSURL_QAVOXMP.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QUndoGroup>
#include <QUndoStack>

#include <memory>

namespace {

QMenu* editMenu(const AppDelegate& delegate)
{
    for (QAction* menu : delegate.mainMenu()->actions())
        if (menu->objectName() == QAVO_EditMenu::kIdentifier)
            return menu->menu();
    return nullptr;
}

// Clicks the bar's menu of that title, then its item of that object name, with the mouse as the
// operator does; `title` gets the item's text as the menu showed it.
bool clickMenuItem(QMenuBar* bar, const QString& menuTitle, const QString& itemName, QString* title)
{
    QAction* opener = nullptr;
    for (QAction* action : bar->actions())
        if (action->text().remove(u'&') == menuTitle)
            opener = action;
    if (!opener || !opener->menu())
        return false;
    QMenu* menu = opener->menu();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(opener).center());
    if (!spinUntil([&] { return menu->isVisible(); }))
        return false;
    QAction* item = nullptr;
    for (QAction* action : menu->actions())
        if (action->objectName() == itemName)
            item = action;
    if (!item || !item->isEnabled()) {
        menu->close();
        return false;
    }
    *title = item->text();
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    return spinUntil([&] { return !menu->isVisible(); });
}

QAction* editItem(QMenu* menu, const QString& action)
{
    for (QAction* item : QAVO_EditMenu::items(menu))
        if (item->data().toString() == action)
            return item;
    return nullptr;
}

class ProgramUndo : public testing::Test
{
protected:
    void SetUp() override
    {
        startTheProgram();
        delegate = std::make_unique<AppDelegate>();
        delegate->instantiateWorkflowWindowController();
        delegate->showWorkflowWindow(nullptr);
        window = delegate->windowControllerWorkflow();
        ASSERT_TRUE(window);
        QAVO_EditMenu::windowDidBecomeActive(window);
        menu = editMenu(*delegate);
        ASSERT_TRUE(menu);
    }
    void TearDown() override
    {
        delegate.reset();
        spinFor(100);
    }
    // Validated as opening the menu does.
    QAction* undoItem()
    {
        QAVO_EditMenu::validate(menu);
        return editItem(menu, QAVO_EditMenu::kUndoAction);
    }
    QAction* redoItem()
    {
        QAVO_EditMenu::validate(menu);
        return editItem(menu, QAVO_EditMenu::kRedoAction);
    }
    // A photo with a saved record in a photo cell of the workflow window, owned by its image browser.
    QAVO_WorkflowItem* photoCell(const QString& name, QUrl* url)
    {
        ViewControllerQV* workflow = delegate->vcqv();
        if (!workflow || !workflow->imageBrowserViewController())
            return nullptr;
        const QString path = QavoTest::tempPath(name);
        *url = QUrl::fromLocalFile(path);
        if (!QavoTest::makeJpeg(path, {120, 80}) || !NSURL_QAVOXMP::setQavoXMP(*url, kRecord))
            return nullptr;
        auto* cell = new QAVO_WorkflowItem(workflow);
        cell->setWorkflow(dynamic_cast<QAVO_ImageURLObserver*>(workflow->imageBrowserViewController()));
        cell->setImageItem(QAVO_ImageURL::initWithURL(*url));
        spinFor(100);
        return cell;
    }
    // The cell's "Remove All Saved Settings…", answered "OK".
    static bool removeSavedSettings(QAVO_WorkflowItem* cell, const QUrl& url)
    {
        cell->removeQavoXMP(nullptr);
        return QavoTest::answerAlert(QStringLiteral("Really Remove All Saved Settings from %1?").arg(url.fileName()), QStringLiteral("OK"))
               && spinUntil([&] { return NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap()).isEmpty(); });
    }

    const QVariantMap kRecord{{QStringLiteral("image1"), QVariantMap{{QStringLiteral("rotation"), 0.5}}}};

    std::unique_ptr<AppDelegate> delegate;
    QMainWindow* window = nullptr;
    QMenu* menu = nullptr;
};

} // namespace

TEST_F(ProgramUndo, RemovingAPhotosSavedSettingsIsTakenBackByEditUndo)
{
    QUrl url;
    std::unique_ptr<QAVO_WorkflowItem> cell(photoCell(QStringLiteral("C7_0001.jpg"), &url));
    ASSERT_TRUE(cell);
    const std::optional<QVariantMap> before = NSURL_QAVOXMP::qavoXMP(url);
    ASSERT_TRUE(before && before->contains(QStringLiteral("image1")));
    ASSERT_TRUE(removeSavedSettings(cell.get(), url));

    QAction* undo = undoItem();
    ASSERT_TRUE(undo);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Remove All Custom Settings"));
    undo->trigger();
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(url), before);
    // Redo removes it again, by its name too.
    QAction* redo = redoItem();
    EXPECT_EQ(redo->text(), QStringLiteral("Redo Remove All Custom Settings"));
    redo->trigger();
    EXPECT_TRUE(NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap()).isEmpty());
}

// The template area names its template's stack for the window; a photo's step made after a template
// edit is still the one Undo names first, then the template's, and Redo goes the other way.
TEST_F(ProgramUndo, ThePhotoStepAndTheTemplateStepsOfTheWindowAreOneHistory)
{
    auto* area = window->findChild<EditorTemplateViewController*>();
    ASSERT_TRUE(area) << "the workflow window shows the template area";
    const QAVO_TemplatePtr shown = QAVO_Template::make();
    shown->setWidth(400);
    shown->setHeight(300);
    area->setOperationMode(QAVO_WorkflowCanvasOwner::kModeArrange);
    area->loadTemplate(shown);
    QUndoStack* templateStack = area->undo();
    ASSERT_TRUE(templateStack);
    ASSERT_EQ(QAVO_EditMenu::windowUndoStack(window), templateStack);
    area->addTextLayer();
    ASSERT_TRUE(spinUntil([&] { return templateStack->count() == 2; }));   // the layer, then its selection
    const QString templateStep = templateStack->undoText();

    QUrl url;
    std::unique_ptr<QAVO_WorkflowItem> cell(photoCell(QStringLiteral("C7_0002.jpg"), &url));
    ASSERT_TRUE(cell);
    const std::optional<QVariantMap> before = NSURL_QAVOXMP::qavoXMP(url);
    ASSERT_TRUE(before && before->contains(QStringLiteral("image1")));
    ASSERT_TRUE(removeSavedSettings(cell.get(), url));

    EXPECT_EQ(undoItem()->text(), QStringLiteral("Undo Remove All Custom Settings"));
    undoItem()->trigger();
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(url), before);
    EXPECT_EQ(templateStack->index(), 2) << "the template's steps stay done";
    EXPECT_EQ(undoItem()->text(), QStringLiteral("Undo ") + templateStep);
    undoItem()->trigger();
    EXPECT_EQ(templateStack->index(), 1);

    EXPECT_EQ(redoItem()->text(), QStringLiteral("Redo ") + templateStep);
    redoItem()->trigger();
    EXPECT_EQ(templateStack->index(), 2);
    EXPECT_EQ(redoItem()->text(), QStringLiteral("Redo Remove All Custom Settings"));
    redoItem()->trigger();
    EXPECT_TRUE(NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap()).isEmpty());
    EXPECT_FALSE(redoItem()->isEnabled());

    // A new step anywhere in the window ends what could be redone, as on one stack.
    undoItem()->trigger();
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(url), before);
    area->addTextLayer();
    ASSERT_TRUE(spinUntil([&] { return templateStack->count() == 4; }));
    EXPECT_FALSE(redoItem()->isEnabled());
    area->loadTemplate(nullptr);
}

// A line of the cart removed with its Remove button comes back through Edit → Undo.
TEST_F(ProgramUndo, TheCartsRemovalIsTakenBackByEditUndo)
{
    auto* cart = window->findChild<PosShoppingCartViewController*>();
    ASSERT_TRUE(cart) << "the workflow window shows the cart";
    const QString bundle = QDir(QAVO::qavoDirectoryJobsCart().toLocalFile()).filePath(QStringLiteral("undo.qavojob"));
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Images")));
    {
        QFile job(bundle + QStringLiteral("/job.xml"));
        ASSERT_TRUE(job.open(QIODevice::WriteOnly));
        job.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data type=\"qavo_job\" version=\"1.1\">\n"
                  "  <package name=\"Print 4x6\" plucode=\"4x6\"><price>5.00</price><quantity>1</quantity></package>\n"
                  "  <image1>K1_0001.jpg</image1>\n</data>\n");
    }
    QAbstractItemModel* lines = cart->tableView()->model();
    ASSERT_TRUE(spinUntil([&] { return lines->rowCount() == 1; }, 10000)) << "the cart lists the job";

    cart->tableView()->selectRow(0);
    QPushButton* remove = nullptr;
    for (QPushButton* button : cart->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Remove"))
            remove = button;
    ASSERT_TRUE(remove && remove->isEnabled());
    remove->click();
    ASSERT_TRUE(spinUntil([&] { return !QFileInfo::exists(bundle) && lines->rowCount() == 0; }, 10000));

    QAction* undo = undoItem();
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Remove item"));
    undo->trigger();
    EXPECT_TRUE(QFileInfo::exists(bundle + QStringLiteral("/job.xml")));
    EXPECT_TRUE(spinUntil([&] { return lines->rowCount() == 1; }, 10000)) << "the line is back";
    EXPECT_EQ(redoItem()->text(), QStringLiteral("Redo Remove item"));
    QDir(bundle).removeRecursively();
}

// The preferences, a sheet that blocks the station's menus, have an Edit menu of their own: its
// Undo and Redo, clicked as the operator clicks them, name and take back the preferences' steps
// (Move Files to Trash, Delete Button Set).
TEST_F(ProgramUndo, ThePreferencesStepsAreTakenBackByTheirOwnEditMenu)
{
    const QString folder = QAVO::qavoDirectoryPackages().toLocalFile();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("UNDO_Undo package.xml"));
    const QAVO_PackageDocumentPtr package = QAVO_PackageDocument::make();
    package->setObject(QStringLiteral("Undo package"), QStringLiteral("name"));
    package->setPluCode(QStringLiteral("UNDO"));
    package->setPrice(QStringLiteral("3.00"));
    const std::shared_ptr<QAVO_OutputDocument> output = QAVO_OutputDocument::make();
    output->setName(QStringLiteral("4x6 print"));
    package->addOutputs({output});
    bool written = false;
    package->saveChangesToURL(QUrl::fromLocalFile(path), [&](const QUrl& saved, const Error&) { written = !saved.isEmpty(); });
    ASSERT_TRUE(written);
    const QVariantMap counter{{QStringLiteral("0"), QStringLiteral("Desk")}, {QStringLiteral("0.0.0"), QStringLiteral("UNDO")}};
    Defaults::standard().setObject(QAVO_PackageButtonLayout::kButtonSetsKey,
                                   QVariantList{QVariantMap{{QStringLiteral("Main"), counter}}, QVariantMap{{QStringLiteral("Counter"), counter}}});
    Defaults::standard().setString(QAVO_PackageButtonLayout::kButtonSetsCurrentKey, QStringLiteral("Counter"));

    delegate->showPreferencesWindow(nullptr);
    auto* preferences = qobject_cast<QAVO_WorkflowPreferences*>(delegate->panelPreferences());
    ASSERT_TRUE(preferences && preferences->isVisible());
    preferences->tabView()->setCurrentWidget(preferences->tabContent(QStringLiteral("Packages")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preferences));
    QMenuBar* bar = preferences->menuBar();
    ASSERT_TRUE(bar && bar->isVisible()) << "the preferences show their own menu bar";

    // Move Files to Trash from the packages tab.
    auto* packages = preferences->findChild<QAVO_prefsPackages*>();
    ASSERT_TRUE(packages);
    ASSERT_TRUE(spinUntil([&] { return packages->arrangedPackages().size() == 1; }, 10000));
    packages->tableViewPackages()->selectRow(0);
    auto* trash = packages->findChild<QPushButton*>(QStringLiteral("buttonDeletePackages"));
    ASSERT_TRUE(trash && trash->isEnabled());
    QMetaObject::invokeMethod(trash, &QPushButton::click, Qt::QueuedConnection);
    ASSERT_TRUE(QavoTest::answerAlert(QStringLiteral("Really Move Selected Files to the Trash?"), QStringLiteral("Move to Trash")));
    ASSERT_TRUE(spinUntil([&] { return !QFileInfo::exists(path); }));

    QString clicked;
    ASSERT_TRUE(clickMenuItem(bar, QStringLiteral("Edit"), QStringLiteral("undo:"), &clicked));
    EXPECT_EQ(clicked, QStringLiteral("Undo Move Files to Trash"));
    EXPECT_TRUE(spinUntil([&] { return QFileInfo::exists(path); }));

    // Delete Button Set, then Undo and Redo from the same menu.
    auto* sets = preferences->findChild<QAVO_prefsPackageButtonSets*>();
    ASSERT_TRUE(sets);
    ASSERT_EQ(sets->selectedTitle(), QStringLiteral("Counter"));
    QMetaObject::invokeMethod(sets, &QAVO_prefsPackageButtonSets::deleteButtonSet, Qt::QueuedConnection);
    const QString question = QStringLiteral("Are you sure you want to delete the 'Counter' button set?");
    ASSERT_TRUE(QavoTest::answerAlert(question, QStringLiteral("Delete")));
    const auto titles = [] {
        QStringList stored;
        for (const QVariant& entry : Defaults::standard().arrayForKey(QAVO_PackageButtonLayout::kButtonSetsKey))
            stored.append(entry.toMap().firstKey());
        return stored;
    };
    ASSERT_TRUE(spinUntil([&] { return titles() == QStringList{QStringLiteral("Main")}; }));
    ASSERT_TRUE(clickMenuItem(bar, QStringLiteral("Edit"), QStringLiteral("undo:"), &clicked));
    EXPECT_EQ(clicked, QStringLiteral("Undo Delete Button Set"));
    EXPECT_TRUE(spinUntil([&] { return titles() == QStringList({QStringLiteral("Main"), QStringLiteral("Counter")}); }));

    // Redo asks again.
    ASSERT_TRUE(clickMenuItem(bar, QStringLiteral("Edit"), QStringLiteral("redo:"), &clicked));
    EXPECT_EQ(clicked, QStringLiteral("Redo Delete Button Set"));
    ASSERT_TRUE(QavoTest::answerAlert(question, QStringLiteral("Cancel")));
    EXPECT_EQ(titles(), QStringList({QStringLiteral("Main"), QStringLiteral("Counter")}));

    delegate->closePreferencesWindow(nullptr);
    QFile::remove(path);
}

// A set deleted, then a new layout saved under the same title ("Main", the name a layout saved with
// no set left takes): Edit > Undo puts the deleted set back under a free title beside the new one,
// and Redo deletes exactly that set again.
TEST_F(ProgramUndo, UndoingADeletedButtonSetRestoresItBesideANewSetOfTheSameTitle)
{
    using Layout = QAVO_PackageButtonLayout;
    const QVariantMap deletedLayout{{QStringLiteral("0"), QStringLiteral("Desk")}, {QStringLiteral("0.0.0"), QStringLiteral("GONE")}};
    Defaults::standard().setObject(Layout::kButtonSetsKey, QVariantList{QVariantMap{{QStringLiteral("Main"), deletedLayout}}});
    Defaults::standard().setString(Layout::kButtonSetsCurrentKey, QStringLiteral("Main"));
    const auto stored = [] {
        QList<std::pair<QString, QVariantMap>> sets;
        for (const QVariant& entry : Defaults::standard().arrayForKey(Layout::kButtonSetsKey)) {
            const QVariantMap set = entry.toMap();
            if (!set.isEmpty())
                sets.append({set.firstKey(), set.first().toMap()});
        }
        return sets;
    };
    const auto titles = [&] {
        QStringList names;
        for (const auto& set : stored())
            names.append(set.first);
        return names;
    };

    delegate->showPreferencesWindow(nullptr);
    auto* preferences = qobject_cast<QAVO_WorkflowPreferences*>(delegate->panelPreferences());
    ASSERT_TRUE(preferences && preferences->isVisible());
    preferences->tabView()->setCurrentWidget(preferences->tabContent(QStringLiteral("Packages")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preferences));
    QMenuBar* bar = preferences->menuBar();
    ASSERT_TRUE(bar);
    auto* sets = preferences->findChild<QAVO_prefsPackageButtonSets*>();
    ASSERT_TRUE(sets);
    ASSERT_EQ(sets->selectedTitle(), QStringLiteral("Main"));

    QMetaObject::invokeMethod(sets, &QAVO_prefsPackageButtonSets::deleteButtonSet, Qt::QueuedConnection);
    ASSERT_TRUE(QavoTest::answerAlert(QStringLiteral("Are you sure you want to delete the 'Main' button set?"), QStringLiteral("Delete")));
    ASSERT_TRUE(spinUntil([&] { return titles().isEmpty(); }));

    // A new layout saved in the group editor while no set is left becomes "Main".
    sets->showPackageButtonsEditor();
    PackageButtonsEditor* editor = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (PackageButtonsEditor* shown : top->findChildren<PackageButtonsEditor*>())
                if (shown->popover() && shown->popover()->isVisible())
                    editor = shown;
        return editor != nullptr;
    }));
    editor->addRowForGroup(0);
    const QVariantMap newLayout = editor->currentLayout();
    editor->savePackagesButtons();
    ASSERT_TRUE(spinUntil([&] { return titles() == QStringList{QStringLiteral("Main")}; }));
    ASSERT_EQ(stored().first().second, newLayout);

    QString clicked;
    ASSERT_TRUE(clickMenuItem(bar, QStringLiteral("Edit"), QStringLiteral("undo:"), &clicked));
    EXPECT_EQ(clicked, QStringLiteral("Undo Delete Button Set"));
    ASSERT_TRUE(spinUntil([&] { return titles().size() == 2; })) << qPrintable(titles().join(u','));
    const QList<std::pair<QString, QVariantMap>> restored = stored();
    EXPECT_EQ(restored.value(0).first, QStringLiteral("Main 1"));
    EXPECT_EQ(restored.value(0).second, deletedLayout);
    EXPECT_EQ(restored.value(1).first, QStringLiteral("Main"));
    EXPECT_EQ(restored.value(1).second, newLayout);
    EXPECT_EQ(sets->selectedTitle(), QStringLiteral("Main 1"));

    // Redo asks about the restored set and deletes it, the new "Main" kept; Undo brings it back again.
    ASSERT_TRUE(clickMenuItem(bar, QStringLiteral("Edit"), QStringLiteral("redo:"), &clicked));
    EXPECT_EQ(clicked, QStringLiteral("Redo Delete Button Set"));
    ASSERT_TRUE(QavoTest::answerAlert(QStringLiteral("Are you sure you want to delete the 'Main 1' button set?"), QStringLiteral("Delete")));
    ASSERT_TRUE(spinUntil([&] { return titles() == QStringList{QStringLiteral("Main")}; })) << qPrintable(titles().join(u','));
    EXPECT_EQ(stored().first().second, newLayout);
    ASSERT_TRUE(clickMenuItem(bar, QStringLiteral("Edit"), QStringLiteral("undo:"), &clicked));
    EXPECT_EQ(clicked, QStringLiteral("Undo Delete Button Set"));
    EXPECT_TRUE(spinUntil([&] { return titles() == QStringList({QStringLiteral("Main 1"), QStringLiteral("Main")}); }));

    delegate->closePreferencesWindow(nullptr);
}

// The template editor window keeps its own group and Edit menu; the station's Edit menu follows the
// group's active stack while that window is active, and leaves the stack in its group.
TEST_F(ProgramUndo, TheTemplateEditorsStepsAreReachedByTheStationsEditMenu)
{
    const QString folder = QAVO::qavoDirectoryTemplatesPreviewTemplates().toLocalFile() + QStringLiteral("/EditUndo");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/edited.xml");
    const QAVO_TemplatePtr made = QAVO_Template::make();
    made->setWidth(300);
    made->setHeight(200);
    bool written = false;
    made->saveChangesToURL(QUrl::fromLocalFile(path), [&](const QUrl& saved, const Error&) { written = !saved.isEmpty(); });
    ASSERT_TRUE(written);

    delegate->editTemplates(nullptr);
    auto* editor = dynamic_cast<QAVO_TemplateEditorQV*>(delegate->templateEditorIfMade());
    ASSERT_TRUE(editor);
    const QAVO_TemplatePtr edited = QAVO_Template::fromObject(QAVO_XML_object::templateWithXMLObject(QUrl::fromLocalFile(path)));
    ASSERT_TRUE(edited);
    editor->loadTemplate(edited);
    ASSERT_TRUE(editor->undo());
    editor->action(QStringLiteral("addTextLayer:"))->trigger();
    ASSERT_EQ(editor->countTemplateLayers(), 1);

    QAVO_EditMenu::windowDidBecomeActive(editor->mainWindow());
    QAction* undo = undoItem();
    EXPECT_EQ(undo->text(), QStringLiteral("Undo ") + editor->undo()->undoText());
    undo->trigger();
    EXPECT_EQ(editor->countTemplateLayers(), 0);
    EXPECT_EQ(redoItem()->text(), QStringLiteral("Redo ") + editor->undo()->redoText());
    EXPECT_TRUE(editor->undoGroup()->stacks().contains(editor->undo())) << "the stack stays in the window's group";
    EXPECT_EQ(editor->undoGroup()->activeStack(), editor->undo());

    editor->loadTemplate(nullptr);
    delegate->closeTemplateEditor();
    QAVO_EditMenu::windowDidBecomeActive(window);
}

// The chroma-key editor's steps are the station window's: Edit → Undo takes them back, and the
// editor shows the record it put back, whether the editor was opened from the photo adjustments in
// the window or from their popover (custom layout 1 and cart mode), with the station window or the
// editor's own window active.
TEST_F(ProgramUndo, TheChromaKeyEditorsStepsAreTakenBackByEditUndoInBothLayouts)
{
    auto* workflow = dynamic_cast<WorkflowViewControllerQV*>(delegate->vcqv());
    ASSERT_TRUE(workflow);
    auto* area = window->findChild<EditorTemplateViewController*>();
    ASSERT_TRUE(area) << "the workflow window shows the template area";
    QAVO_TemplateEditorView2* canvas = area->viewTemplateEditor();
    ASSERT_TRUE(canvas);
    for (const bool inPopover : {false, true}) {
        SCOPED_TRACE(inPopover ? "cart mode: the adjustments in their popover" : "the adjustments in the window");
        workflow->setShoppingCartMode(inPopover);
        ASSERT_EQ(workflow->wantsZoomShiftInPopover(), inPopover);
        const QString path = QavoTest::tempPath(inPopover ? QStringLiteral("CK_popover.jpg") : QStringLiteral("CK_window.jpg"));
        ASSERT_TRUE(QavoTest::makeJpeg(path, {300, 200}));
        const QUrl photo = QUrl::fromLocalFile(path);

        QAVO_TemplatePtr well;
        ASSERT_TRUE(programtest::focusPhotoInOneWell(*area, photo, &well));
        if (inPopover) {
            ASSERT_TRUE(spinUntil([&] { return workflow->popoverZSR() && workflow->popoverZSR()->isVisible(); }));
        }
        QPointer<ChromaKeyEditor> editor =
            programtest::openChromaKeyEditor(inPopover ? workflow->popoverZSR() : static_cast<QWidget*>(window), photo);
        ASSERT_TRUE(editor) << "the photo adjustments open the editor on the photo";

        // The mode of a photo without settings (the fast key, or the cut-out where segmentation runs).
        const QString opened = editor->identifierCKMode();
        ASSERT_FALSE(opened.isEmpty());
        const QString chosen = opened == ChromaKeyEditor::kModeScene ? ChromaKeyEditor::kModeFastCK : ChromaKeyEditor::kModeScene;
        editor->setIdentifierCKMode(chosen);
        ASSERT_TRUE(NSURL_QAVOXMP::qavoXMP(photo).value_or(QVariantMap()).contains(ChromaKeyEditor::kCKSettingsKey));

        // The station window active: its Edit menu names the step and takes it back.
        QAVO_EditMenu::windowDidBecomeActive(window);
        QAction* undo = undoItem();
        EXPECT_TRUE(undo->isEnabled());
        EXPECT_EQ(undo->text(), QStringLiteral("Undo ") + ChromaKeyEditor::kChangeActionName);
        undo->trigger();
        EXPECT_FALSE(NSURL_QAVOXMP::qavoXMP(photo).value_or(QVariantMap()).contains(ChromaKeyEditor::kCKSettingsKey));
        EXPECT_EQ(editor->identifierCKMode(), opened) << "the editor shows the record put back";

        // The editor's own window active: the same history.
        ASSERT_TRUE(editor->popover());
        QAVO_EditMenu::windowDidBecomeActive(editor->popover());
        QAction* redo = redoItem();
        EXPECT_EQ(redo->text(), QStringLiteral("Redo ") + ChromaKeyEditor::kChangeActionName);
        redo->trigger();
        EXPECT_EQ(editor->identifierCKMode(), chosen);
        EXPECT_TRUE(NSURL_QAVOXMP::qavoXMP(photo).value_or(QVariantMap()).contains(ChromaKeyEditor::kCKSettingsKey));
        undoItem()->trigger();
        EXPECT_EQ(editor->identifierCKMode(), opened);

        // The editor and the adjustments' popover gone, the other windows were active meanwhile: the
        // station window's Edit menu still holds the step.
        editor->closeEditor();
        spinFor(50);
        workflow->hidePopoverZSR();
        QWidget other;
        QAVO_EditMenu::windowDidBecomeActive(&other);
        QAVO_EditMenu::windowDidBecomeActive(window);
        EXPECT_EQ(redoItem()->text(), QStringLiteral("Redo ") + ChromaKeyEditor::kChangeActionName);
        redoItem()->trigger();
        EXPECT_TRUE(NSURL_QAVOXMP::qavoXMP(photo).value_or(QVariantMap()).contains(ChromaKeyEditor::kCKSettingsKey));

        canvas->clearTemplateEditFocus();
        area->loadTemplate(nullptr);
    }
    workflow->setShoppingCartMode(false);
}
