// The template editor window as the running station reaches it: "Edit Templates" asks the delegate,
// whose maker is the one the start-up wiring registers.
#include "QAVO_ApplicationParts.h"

#include "AppDelegate.h"
#include "QAVO.h"
#include "QAVO_DocumentListModel.h"
#include "QAVO_LayerViewController.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateCategories.h"
#include "QAVO_TemplateEditorQV.h"
#include "QAVO_TemplateEditorView.h"
#include "QAVO_TemplateFileCommands.h"
#include "QAVO_TemplateSaveCheck.h"

#include "ControlSnapshot.h"
#include "SpinUntil.h"
#include "VisibleDialogs.h"

#include "Defaults.h"
#include "Error.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QUndoGroup>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

QString previewFolder()
{
    return QDir::cleanPath(QAVO::qavoDirectoryTemplatesPreviewTemplates().toLocalFile());
}

// A template of that size in the preview category's folder, written as the editor would.
QString writeTemplate(const QString& folder, const QString& name, QSizeF size = {301, 201})
{
    QDir().mkpath(folder);
    const QAVO_TemplatePtr made = QAVO_Template::make();
    made->setWidth(size.width());
    made->setHeight(size.height());
    const QString path = folder + u'/' + name + QStringLiteral(".xml");
    QUrl written;
    made->saveChangesToURL(QUrl::fromLocalFile(path), [&](const QUrl& saved, const Error&) { written = saved; });
    EXPECT_FALSE(written.isEmpty()) << qPrintable(path);
    return path;
}

QStringList listedNames(QAVO_TemplateEditorQV* editor)
{
    QStringList names;
    for (const QAVO_XML_objectPtr& object : editor->controllerTemplates()->arrangedObjects())
        names.append(QFileInfo(object->documentURL().toLocalFile()).completeBaseName());
    names.sort();
    return names;
}

} // namespace

class TemplateEditorWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        QAVO_ApplicationParts::install();
        delegate = std::make_unique<AppDelegate>();
        Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerAsk);
    }
    void TearDown() override
    {
        if (editor())
            editor()->loadTemplate(nullptr);
        delegate->closeTemplateEditor();
        delegate.reset();
        spinFor(50);
    }
    QAVO_TemplateEditorQV* open()
    {
        delegate->editTemplates(nullptr);
        return editor();
    }
    QAVO_TemplateEditorQV* editor() const
    {
        return delegate ? dynamic_cast<QAVO_TemplateEditorQV*>(delegate->templateEditorIfMade()) : nullptr;
    }
    // Shows the folder of the preview category and waits until it lists `count` templates.
    bool showFolder(QAVO_TemplateEditorQV* window, const QString& folder, int count)
    {
        window->categories()->setIndexPopupTemplateCategory(QAVO_TemplateCategories::CategoryPreview);
        if (!spinUntil([&] { return window->categories()->chooseSubfolder(QUrl::fromLocalFile(folder)); }))
            return false;
        return spinUntil([&] { return window->controllerTemplates()->rowCount() == count; });
    }
    QAVO_TemplatePtr loadNew(QAVO_TemplateEditorQV* window, const QString& folder, const QString& name)
    {
        const QString path = writeTemplate(folder, name);
        window->categories()->setIndexPopupTemplateCategory(QAVO_TemplateCategories::CategoryPreview);
        if (!spinUntil([&] { return window->categories()->chooseSubfolder(QUrl::fromLocalFile(folder)); }))
            return nullptr;
        qsizetype row = -1;
        spinUntil([&] {
            for (qsizetype i = 0; i < window->controllerTemplates()->rowCount(); ++i)
                if (window->controllerTemplates()->arrangedObject(i)->documentURL().toLocalFile() == path)
                    row = i;
            return row >= 0;
        });
        if (row < 0) {
            ADD_FAILURE() << "not listed: " << qPrintable(path) << " rows " << window->controllerTemplates()->rowCount() << " folder "
                          << qPrintable(window->categories()->templateFolderCurrent().toLocalFile());
            return nullptr;
        }
        window->selectTemplateAtIndex(row);
        return window->loadedTemplate();
    }
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(TemplateEditorWindow, EditTemplatesOpensTheWindowAndClosingReleasesIt)
{
    QAVO_TemplateEditorQV* first = open();
    ASSERT_TRUE(first) << "the start-up wiring registers the window";
    QMainWindow* window = first->mainWindow();
    EXPECT_TRUE(window->isVisible());
    QStringList menus;
    for (QAction* menu : window->menuBar()->actions())
        menus.append(menu->text().remove(u'&'));
    EXPECT_EQ(menus, (QStringList{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Layer")}));
    EXPECT_EQ(window->windowTitle().remove(QStringLiteral("[*]")), QStringLiteral("QAVO Template Editor - No Current Template"));
    // No template: nothing to save, nothing to paste into.
    EXPECT_FALSE(first->action(QStringLiteral("saveDocument:"))->isEnabled());
    EXPECT_FALSE(first->action(QStringLiteral("addTextLayer:"))->isEnabled());

    // The window's close button goes the close path: the delegate lets the controller go.
    QPointer<QObject> gone(first);
    window->close();
    ASSERT_TRUE(spinUntil([&] { return gone.isNull(); }));
    EXPECT_EQ(delegate->templateEditorIfMade(), nullptr);
    QAVO_TemplateEditorQV* second = open();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->mainWindow()->isVisible());
}

TEST_F(TemplateEditorWindow, ListsKeepADefaultCategoryAndSearchRegardlessOfCaseAndAccents)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    // An empty Preview Templates folder gets "Default".
    ASSERT_TRUE(spinUntil([] { return QFileInfo(previewFolder() + QStringLiteral("/Default")).isDir(); }));

    const QString folder = previewFolder() + QStringLiteral("/Search");
    for (const QString& name : {QStringLiteral("Portrait 4x6"), QStringLiteral("passport"), QStringLiteral("Pássport photo"),
                                QStringLiteral("Landscape")})
        writeTemplate(folder, name);
    ASSERT_TRUE(showFolder(window, folder, 4));
    struct Case
    {
        QString typed;
        QStringList listed;
    };
    const QList<Case> cases{
        {QStringLiteral("port"), {QStringLiteral("Portrait 4x6"), QStringLiteral("passport"), QStringLiteral("Pássport photo")}},
        {QStringLiteral("PASSPORT"), {QStringLiteral("passport"), QStringLiteral("Pássport photo")}},
        {QStringLiteral("landsc"), {QStringLiteral("Landscape")}},
        {QStringLiteral("nothing"), {}},
        {QString(), {QStringLiteral("Landscape"), QStringLiteral("Portrait 4x6"), QStringLiteral("passport"), QStringLiteral("Pássport photo")}},
    };
    for (const Case& c : cases) {
        window->searchFieldTemplates()->setText(c.typed);
        QStringList expected = c.listed;
        expected.sort();
        EXPECT_EQ(listedNames(window), expected) << qPrintable(c.typed);
    }
}

TEST_F(TemplateEditorWindow, AddCategoryRefusesNamesOutsideThePreviewFolderAndSelectsANewOne)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    window->categories()->setIndexPopupTemplateCategory(QAVO_TemplateCategories::CategoryPreview);
    window->addCategoryButtonClicked();
    QDialog* panel = window->panelNewCategory();
    ASSERT_TRUE(panel && panel->isVisible());
    EXPECT_EQ(panel->parentWidget() ? panel->parentWidget()->window() : nullptr, window->mainWindow()) << "a sheet of the window";
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fieldCategoryName"));
    auto* message = panel->findChild<QLabel*>(QStringLiteral("labelCategoryMessage"));
    ASSERT_TRUE(field && message);
    const QStringList before = QDir(previewFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& refused : {QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral(".x"), QStringLiteral("tab\there")}) {
        field->setText(refused);
        window->addPreviewTemplatesSubfolder(1);
        EXPECT_EQ(window->panelNewCategory(), panel) << qPrintable(refused) << " keeps the panel up";
        EXPECT_FALSE(message->isHidden()) << qPrintable(refused);
        EXPECT_FALSE(message->text().isEmpty());
    }
    EXPECT_EQ(QDir(previewFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    EXPECT_FALSE(QFileInfo::exists(QDir(previewFolder()).filePath(QStringLiteral("../x"))));

    field->setText(QStringLiteral("Weddings"));
    window->addPreviewTemplatesSubfolder(1);
    EXPECT_EQ(window->panelNewCategory(), nullptr);
    EXPECT_TRUE(QFileInfo(previewFolder() + QStringLiteral("/Weddings")).isDir());
    // Selected once the catalogue lists it.
    EXPECT_TRUE(spinUntil([&] { return window->popupTemplateSubfolder()->currentText() == QStringLiteral("Weddings"); }));
}

TEST_F(TemplateEditorWindow, EachTemplateFileKeepsItsUndoHistoryUntilItIsReadAnew)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QString folder = previewFolder() + QStringLiteral("/Undo");
    const QAVO_TemplatePtr first = loadNew(window, folder, QStringLiteral("first"));
    ASSERT_TRUE(first);
    EXPECT_FALSE(window->action(QStringLiteral("saveDocument:"))->isEnabled()) << "nothing to save yet";
    EXPECT_TRUE(window->mainWindow()->windowTitle().contains(QStringLiteral("editing \"PreviewTemplates/Undo/first.xml\""))
                || window->mainWindow()->windowTitle().contains(QStringLiteral("Undo/first.xml")));

    window->action(QStringLiteral("addTextLayer:"))->trigger();
    ASSERT_EQ(window->countTemplateLayers(), 1);
    QUndoStack* firstStack = window->undo();
    ASSERT_TRUE(firstStack);
    EXPECT_EQ(firstStack->count(), 1);
    EXPECT_TRUE(window->templateUnsavedChanges());
    EXPECT_TRUE(window->action(QStringLiteral("saveDocument:"))->isEnabled());
    EXPECT_TRUE(window->mainWindow()->isWindowModified());
    // Undo in the Edit menu names the step.
    QAction* undoItem = nullptr;
    for (QAction* item : window->mainWindow()->findChildren<QAction*>())
        if (item->text().startsWith(QStringLiteral("Undo")))
            undoItem = item;
    ASSERT_TRUE(undoItem);
    EXPECT_NE(undoItem->text(), QStringLiteral("Undo"));
    EXPECT_TRUE(undoItem->isEnabled());

    // The changes are dropped when the operator says so; the other template gets its own stack.
    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerDiscard);
    const QAVO_TemplatePtr second = loadNew(window, folder, QStringLiteral("second"));
    ASSERT_TRUE(second);
    ASSERT_EQ(window->loadedTemplate(), second);
    EXPECT_NE(window->undo(), firstStack);
    EXPECT_EQ(window->undoGroup()->activeStack(), window->undo());

    // Back to the same object: its history is still there.
    window->loadTemplate(first);
    EXPECT_EQ(window->undo(), firstStack);
    EXPECT_EQ(firstStack->count(), 1);
    // Another object read from the same file starts afresh.
    window->loadTemplate(second);
    const QAVO_TemplatePtr reread = QAVO_Template::fromObject(QAVO_XML_object::templateWithXMLObject(first->documentURL()));
    ASSERT_TRUE(reread);
    window->loadTemplate(reread);
    ASSERT_TRUE(window->undo());
    EXPECT_NE(window->undo(), firstStack);
    EXPECT_EQ(window->undo()->count(), 0);
}

TEST_F(TemplateEditorWindow, TheSaveCheckFollowsTheSettingAndCancelKeepsTheTemplate)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QString folder = previewFolder() + QStringLiteral("/Check");
    const QAVO_TemplatePtr first = loadNew(window, folder, QStringLiteral("one"));
    ASSERT_TRUE(first);
    const QString secondPath = writeTemplate(folder, QStringLiteral("two"));
    ASSERT_TRUE(showFolder(window, folder, 2));
    const qsizetype firstRow = window->controllerTemplates()->rowOfObject(first);
    const qsizetype secondRow = firstRow == 0 ? 1 : 0;
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    ASSERT_TRUE(first->hasUnsavedChanges());

    // Asked (0): Cancel leaves the template, its row and the setting as they were.
    QDialog* shown = nullptr;
    QObject::connect(window->saveCheck(), &QAVO_TemplateSaveCheck::panelShown, window, [&](QDialog* panel) { shown = panel; });
    window->selectTemplateAtIndex(secondRow);
    ASSERT_TRUE(spinUntil([&] { return shown && shown->isVisible(); }));
    EXPECT_EQ(shown->parentWidget() ? shown->parentWidget()->window() : nullptr, window->mainWindow());
    QPushButton* cancel = nullptr;
    for (QPushButton* button : shown->findChildren<QPushButton*>())
        if (button->property("tag").toInt() == -1)
            cancel = button;
    ASSERT_TRUE(cancel);
    cancel->click();
    ASSERT_TRUE(spinUntil([&] { return !shown->isVisible(); }));
    EXPECT_EQ(window->loadedTemplate(), first);
    EXPECT_EQ(window->tableViewTemplates()->currentIndex().row(), int(firstRow));
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey), QAVO_TemplateSaveCheck::kAnswerAsk);

    // Saves without asking (1): the file holds the layer and the next template loads.
    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerSave);
    window->selectTemplateAtIndex(secondRow);
    ASSERT_TRUE(window->loadedTemplate());
    EXPECT_EQ(window->loadedTemplate()->documentURL().toLocalFile(), secondPath);
    EXPECT_FALSE(first->hasUnsavedChanges());
    const QAVO_TemplatePtr stored = QAVO_Template::fromObject(QAVO_XML_object::templateWithXMLObject(first->documentURL()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->layers().size(), 1);
}

TEST_F(TemplateEditorWindow, LayerCommandsGoThroughTheCanvasUndo)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/Layers"), QStringLiteral("layers"));
    ASSERT_TRUE(loaded);
    for (int i = 0; i < 3; ++i)
        window->action(QStringLiteral("addTextLayer:"))->trigger();
    ASSERT_EQ(window->countTemplateLayers(), 3);
    // The table shows the last layer first.
    EXPECT_EQ(window->templateLayerForRow(0), loaded->layers().last());
    EXPECT_EQ(window->tableViewTemplateLayers()->model()->rowCount(), 3);

    // Centring 100 in 301 gives 101.
    const QAVO_TemplatePtr layer = loaded->layers().first();
    window->moveTemplateLayer(layer, QRectF(0, 0, 100, 50));
    window->centerTemplateLayer(layer, 1);
    EXPECT_DOUBLE_EQ(layer->frame().x(), 101);
    EXPECT_DOUBLE_EQ(layer->frame().y(), 0);
    window->fillTemplateWithLayer(layer);
    EXPECT_EQ(layer->frame(), QRectF(0, 0, 301, 201));

    // A row drag to the top makes the bottom layer the top one, with z levels in list order.
    const QList<QAVO_TemplatePtr> before = loaded->layers();
    ASSERT_TRUE(window->moveRows({2}, 0));
    EXPECT_EQ(loaded->layers().last(), before.first());
    EXPECT_EQ(window->templateLayerForRow(0), before.first());

    // Every step undoes: back to the empty template.
    QUndoStack* stack = window->undo();
    while (stack->canUndo())
        stack->undo();
    EXPECT_EQ(window->countTemplateLayers(), 0);
    EXPECT_FALSE(loaded->hasUnsavedChanges());
}

TEST_F(TemplateEditorWindow, TrashAsksMovesToTheTrashAndUndoPutsBack)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QString folder = previewFolder() + QStringLiteral("/Trash");
    const QAVO_TemplatePtr loaded = loadNew(window, folder, QStringLiteral("doomed"));
    ASSERT_TRUE(loaded);
    const QString doomed = loaded->documentURL().toLocalFile();
    const QString trashed = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Trash/files/doomed.xml"));
    QAction* trash = window->action(QStringLiteral("moveToTrash:"));
    ASSERT_TRUE(trash && trash->isEnabled());

    // Cancel leaves the file.
    // A loaded machine may take a while to bring the question up.
    const auto asked = [] { return spinUntil([] { return QavoTest::visibleAlert(QAVO_TemplateFileCommands::kConfirmMessage); }, 60000); };
    QMetaObject::invokeMethod(trash, &QAction::trigger, Qt::QueuedConnection);
    ASSERT_TRUE(asked());
    ASSERT_TRUE(QavoTest::answerAlert(QAVO_TemplateFileCommands::kConfirmMessage, QStringLiteral("Cancel")));
    spinFor(50);
    EXPECT_TRUE(QFileInfo::exists(doomed));
    EXPECT_EQ(window->undo()->count(), 0);

    // Confirmed: the file lands in the desktop trash, and undo puts it back.
    QMetaObject::invokeMethod(trash, &QAction::trigger, Qt::QueuedConnection);
    ASSERT_TRUE(asked());
    ASSERT_TRUE(QavoTest::answerAlert(QAVO_TemplateFileCommands::kConfirmMessage, QAVO_TemplateFileCommands::kConfirmButton));
    ASSERT_TRUE(spinUntil([&] { return !QFileInfo::exists(doomed); }));
    EXPECT_TRUE(QFileInfo::exists(trashed));
    ASSERT_EQ(window->undo()->count(), 1);
    window->undo()->undo();
    EXPECT_TRUE(QFileInfo::exists(doomed));
    EXPECT_FALSE(QFileInfo::exists(trashed));
}

TEST_F(TemplateEditorWindow, SnapshotOfTheWindowWithATemplate)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/Snapshot"), QStringLiteral("snapshot"));
    ASSERT_TRUE(loaded);
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    window->action(QStringLiteral("addImageLayer:"))->trigger();
    spinFor(100);
    EXPECT_FALSE(saveControlSnapshot(window->mainWindow(), QStringLiteral("template-editor-window")).isEmpty());
}

TEST_F(TemplateEditorWindow, InspectorEditsGoThroughTheCanvasUndoAndComeBackFromTheLayer)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/Inspector"), QStringLiteral("inspector"));
    ASSERT_TRUE(loaded);
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    ASSERT_EQ(window->countTemplateLayers(), 1);
    const QAVO_TemplatePtr layer = loaded->layers().first();
    QAVO_LayerViewController* inspector = window->viewControllerLayer();
    ASSERT_TRUE(spinUntil([&] { return inspector->layer() == layer; })) << "the added layer is selected and inspected";
    EXPECT_EQ(inspector->panels().value(0), QStringLiteral("textbox"));

    // A canvas change comes back into the controls' mirror.
    window->moveTemplateLayer(layer, QRectF(200, 100, 100, 50));
    EXPECT_DOUBLE_EQ(inspector->frameWidth(), 100);

    // Width 100 to 120 at 90° keeps the centre where it shows: x − 10, y + 10.
    inspector->setFrameRotation(90);
    ASSERT_TRUE(spinUntil([&] { return std::abs(layer->rotation().toDouble() - M_PI / 2) < 1e-9; }));
    inspector->setFrameWidth(120);
    EXPECT_NEAR(layer->frame().x(), 190, 1e-9);
    EXPECT_NEAR(layer->frame().y(), 110, 1e-9);
    EXPECT_DOUBLE_EQ(layer->frame().width(), 120);

    // A font size of 0 becomes 1, in the control and in the layer.
    inspector->setFontSize(0);
    EXPECT_EQ(inspector->fontSize(), 1);
    EXPECT_EQ(layer->fontSize(), QStringLiteral("1"));

    // A shadow switched off shrinks its row to the strip.
    const int shadowRow = int(inspector->panels().indexOf(QStringLiteral("shadow")));
    ASSERT_GE(shadowRow, 0);
    inspector->setShadowEnabled(true);
    EXPECT_GT(inspector->heightOfRow(shadowRow), QAVO_LayerViewController::kSwitchedOffRowHeight);
    inspector->setShadowEnabled(false);
    EXPECT_DOUBLE_EQ(inspector->heightOfRow(shadowRow), QAVO_LayerViewController::kSwitchedOffRowHeight);

    // Undo walks the edits back and the mirror follows the layer.
    QUndoStack* stack = window->undo();
    ASSERT_TRUE(stack);
    while (stack->canUndo() && window->countTemplateLayers() > 0 && layer->frame().width() != 100)
        stack->undo();
    EXPECT_DOUBLE_EQ(inspector->frameWidth(), 100);
    while (stack->canUndo())
        stack->undo();
    EXPECT_EQ(window->countTemplateLayers(), 0);
    EXPECT_FALSE(loaded->hasUnsavedChanges());
}
