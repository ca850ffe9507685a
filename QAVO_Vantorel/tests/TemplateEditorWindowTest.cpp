// The template editor window as the running station reaches it: "Edit Templates" asks the delegate,
// whose maker is the one the start-up wiring registers.
#include "QAVO_ApplicationParts.h"

#include "AppDelegate.h"
#include "QAVO.h"
#include "QAVO_DocumentListModel.h"
#include "QAVO_LayerViewController.h"
#include "QAVO_Template.h"
#include "QAVO_TemplatePasteboard.h"
#include "QAVO_TemplateCategories.h"
#include "QAVO_TemplateEditorQV.h"
#include "QAVO_TemplateEditorView.h"
#include "QAVO_TemplateFileCommands.h"
#include "QAVO_TemplateSaveCheck.h"
#include "TemplatesList.h"

#include "ControlSnapshot.h"
#include "SpinUntil.h"
#include "VisibleDialogs.h"

#include "Defaults.h"
#include "Error.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QPointer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTest>
#include <QUndoGroup>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Runs the template editor window from end to end: templates, packages and pictures are written as
// files, the window made by the delegate lists and edits them, and the outcome is read from
// layers, undo stacks, settings and files. The fixture makes a new delegate for each test; open()
// brings up the window, and loadNew() writes, lists and selects one template. Lists and panels can
// arrive late, so the tests spin until the state they need is there. Actions that open a blocking
// panel are queued, which leaves the test free to answer it.
QString previewFolder()
{
    // The cleaned path has no trailing slash, so a folder made by appending "/Name" compares
    // equal, as plain text, to the local path of a listed template's URL.
    return QDir::cleanPath(QAVO::qavoDirectoryTemplatesPreviewTemplates().toLocalFile());
}

// A template of that size in the preview category's folder, written as the editor would.
QString writeTemplate(const QString& folder, const QString& name, QSizeF size = {301, 201})
{
    // mkpath() also succeeds when the folder exists, so several templates can be written into one
    // folder by calling this repeatedly.
    QDir().mkpath(folder);
    const QAVO_TemplatePtr made = QAVO_Template::make();
    made->setWidth(size.width());
    made->setHeight(size.height());
    const QString path = folder + u'/' + name + QStringLiteral(".xml");
    // The callback fills this variable and it is checked straight after the call, so the save has
    // to call back before it returns. A URL left empty counts as a failed save; the path is
    // returned even then, because EXPECT records the failure without leaving the function.
    QUrl written;
    made->saveChangesToURL(QUrl::fromLocalFile(path), [&](const QUrl& saved, const Error&) { written = saved; });
    EXPECT_FALSE(written.isEmpty()) << qPrintable(path);
    return path;
}

// A template holding a text box, a stamp and an image layer, none with a font of its own.
QString writeLayeredTemplate(const QString& folder, const QString& name)
{
    // The layers get no font here. The test that only looks at layers relies on that: a font found
    // in the file later could only have been put there by the editor.
    QDir().mkpath(folder);
    const QAVO_TemplatePtr made = QAVO_Template::make();
    made->setWidth(400);
    made->setHeight(300);
    for (const quint32 type : {quint32(QAVO_Template::LayerTypeTextbox), quint32(QAVO_Template::LayerTypeStamp),
                               quint32(QAVO_Template::LayerTypeImage)})
        made->addLayerOfType(type);
    const QString path = folder + u'/' + name + QStringLiteral(".xml");
    QUrl written;
    // As in writeTemplate(), the callback must have run by the next line, and an empty URL marks
    // the failed save.
    made->saveChangesToURL(QUrl::fromLocalFile(path), [&](const QUrl& saved, const Error&) { written = saved; });
    EXPECT_FALSE(written.isEmpty()) << qPrintable(path);
    return path;
}

// Reads a whole file for a byte comparison. A file that cannot be opened gives an empty array,
// just as an empty file does, so the comparison with earlier template bytes fails instead of
// stopping the test.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Chooses the files in the visible open panel, as a selection the operator made.
bool answerOpenPanel(const QStringList& paths)
{
    // The folder and the name below are taken from paths.first(), which needs at least one entry.
    if (paths.isEmpty())
        return false;
    // Several names go into the panel's name field, each in quotes and parted by spaces: a.png and
    // b.png become "a.png" "b.png". A single name goes in bare. Only the first path supplies the
    // folder, so the files must lie in the same one.
    QStringList quoted;
    for (const QString& path : paths)
        quoted.append(u'"' + QFileInfo(path).fileName() + u'"');
    return QavoTest::answerFilePanel(paths.size() == 1 ? QFileInfo(paths.first()).fileName() : quoted.join(u' '),
                                     QFileInfo(paths.first()).absolutePath());
}

// Writes a file in one piece and tells whether that worked. QSaveFile writes to a temporary file
// and puts it in place at commit(), so the window watching the folder meets either the old
// contents or the complete new ones. A short write skips commit(), and the target stays as it was.
bool writeText(const QString& path, const QByteArray& text)
{
    // QSaveFile does not create folders, so the parent is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

// Writes a picture of one colour; QImage::save() takes the format from the suffix of the path. The
// path comes back even when saving fails, so that the call can stand inside a list, with the
// failure recorded for the test.
QString writePicture(const QString& path, QSize size, Qt::GlobalColor colour)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    EXPECT_TRUE(picture.save(path)) << qPrintable(path);
    return path;
}

// Gives the focus to a widget of the window, as a click in it does.
bool focusIn(QWidget* widget)
{
    // QApplication::focusWidget() reports a widget of the active window, so the window is shown
    // and activated before the widget asks for the focus. Activation may take a few turns of the
    // event loop, hence the wait. The commands tested here, such as Cut, act according to this
    // focus.
    QWidget* window = widget->window();
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    widget->setFocus(Qt::MouseFocusReason);
    return spinUntil([&] { return QApplication::focusWidget() == widget; });
}

// Gives the names of the listed templates without folder and last suffix. The sort makes the
// result independent of the list's own order. It compares character codes, so "Portrait 4x6" comes
// before "passport", and an expected list must be sorted the same way.
QStringList listedNames(QAVO_TemplateEditorQV* editor)
{
    QStringList names;
    for (const QAVO_XML_objectPtr& object : editor->controllerTemplates()->arrangedObjects())
        names.append(QFileInfo(object->documentURL().toLocalFile()).completeBaseName());
    names.sort();
    return names;
}

} // namespace

// Gives each test its own delegate and, through it, its own editor window. The templates on disk,
// the defaults and the clipboard outlive a test, so the tests use folders of their own and set the
// save answer they need.
class TemplateEditorWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        // Runs again before each test in the same process, so installing the parts has to bear
        // repetition.
        QAVO_ApplicationParts::install();
        delegate = std::make_unique<AppDelegate>();
        // Several tests leave the stored answer at save or discard. Starting from "ask" keeps the
        // outcome of a test independent of the one before.
        Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerAsk);
    }
    void TearDown() override
    {
        // Unloading comes before closing, so that the close meets no template with unsaved changes
        // and has nothing to ask. A test that closed the window itself leaves no editor here,
        // hence the check.
        if (editor())
            editor()->loadTemplate(nullptr);
        delegate->closeTemplateEditor();
        delegate.reset();
        // Gives the event loop a moment for work the closed window left behind, before the next
        // SetUp makes a new delegate.
        spinFor(50);
    }
    // Goes the way of the "Edit Templates" command. The result is null when the delegate made no
    // editor, or one of another class, so callers assert it before use.
    QAVO_TemplateEditorQV* open()
    {
        delegate->editTemplates(nullptr);
        return editor();
    }
    // Asks for the existing editor and never makes one, which lets TearDown call it after the
    // window has closed. The delegate hands out a base type; the cast gives null for any other
    // class.
    QAVO_TemplateEditorQV* editor() const
    {
        return delegate ? dynamic_cast<QAVO_TemplateEditorQV*>(delegate->templateEditorIfMade()) : nullptr;
    }
    // Chooses the folder within the preview category, once the category lists it.
    static bool choosePreviewFolder(QAVO_TemplateEditorQV* window, const QString& folder)
    {
        // The category is switched first because the subfolders belong to it. chooseSubfolder() is
        // itself the condition of the wait: it is tried again until the folder is in the list, and
        // the first success ends the loop.
        window->categories()->setIndexPopupTemplateCategory(QAVO_TemplateCategories::CategoryPreview);
        return spinUntil([&] { return window->categories()->chooseSubfolder(QUrl::fromLocalFile(folder)); });
    }
    // Shows the folder of the preview category and waits until it lists `count` templates.
    bool showFolder(QAVO_TemplateEditorQV* window, const QString& folder, int count)
    {
        if (!choosePreviewFolder(window, folder))
            return false;
        // The count must match exactly, so it has to include templates written into the folder
        // earlier in the test: one from loadNew() and one from writeTemplate() make 2.
        return spinUntil([&] { return window->controllerTemplates()->rowCount() == count; });
    }
    // Writes a template, finds it in the list and selects it as the operator would. Selecting runs
    // the save check for the template loaded before, so a caller with unsaved changes sets an
    // answer other than "ask" first. The result is whatever is loaded afterwards, or null if the
    // file was never listed.
    QAVO_TemplatePtr loadNew(QAVO_TemplateEditorQV* window, const QString& folder, const QString& name)
    {
        const QString path = writeTemplate(folder, name);
        if (!choosePreviewFolder(window, folder))
            return nullptr;
        // The whole list is searched on each turn because rows can shift while the folder is being
        // read. The path is unique, so the last match is the match. The event loop does not run
        // between the end of the wait and the selection, so the row still fits.
        qsizetype row = -1;
        spinUntil([&] {
            for (qsizetype i = 0; i < window->controllerTemplates()->rowCount(); ++i)
                if (window->controllerTemplates()->arrangedObject(i)->documentURL().toLocalFile() == path)
                    row = i;
            return row >= 0;
        });
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns a template. ADD_FAILURE records the failure with the folder and row count, and
        // the caller's own assertion on null ends the test.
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

// Follows one window from opening to release and then opens another. It pins the menus, the title
// without a template, the disabled actions, and that closing leaves the delegate without an
// editor.
TEST_F(TemplateEditorWindow, EditTemplatesOpensTheWindowAndClosingReleasesIt)
{
    QAVO_TemplateEditorQV* first = open();
    ASSERT_TRUE(first) << "the start-up wiring registers the window";
    QMainWindow* window = first->mainWindow();
    EXPECT_TRUE(window->isVisible());
    QStringList menus;
    // The texts carry "&" before the mnemonic letter; it is removed so that the comparison holds
    // whichever letter is marked.
    for (QAction* menu : window->menuBar()->actions())
        menus.append(menu->text().remove(u'&'));
    EXPECT_EQ(menus, (QStringList{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Layer")}));
    // windowTitle() returns the text with its "[*]" placeholder, the spot where Qt shows the
    // edited mark, so it is taken out before comparing.
    EXPECT_EQ(window->windowTitle().remove(QStringLiteral("[*]")), QStringLiteral("QAVO Template Editor - No Current Template"));
    // No template: nothing to save, nothing to paste into.
    EXPECT_FALSE(first->action(QStringLiteral("saveDocument:"))->isEnabled());
    EXPECT_FALSE(first->action(QStringLiteral("addTextLayer:"))->isEnabled());

    // The window's close button goes the close path: the delegate lets the controller go.
    QPointer<QObject> gone(first);
    window->close();
    // The guarded pointer turns null when the controller is destroyed, which may happen a few
    // event-loop turns after close(). From here on neither first nor window may be used.
    ASSERT_TRUE(spinUntil([&] { return gone.isNull(); }));
    EXPECT_EQ(delegate->templateEditorIfMade(), nullptr);
    // The delegate has just reported no editor, so this call has to make a new one rather than
    // raise the old.
    QAVO_TemplateEditorQV* second = open();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->mainWindow()->isVisible());
}

// Checks two duties of the list: the preview folder gets a default category, and the search
// matches anywhere in a name while ignoring case and accents.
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
    // Waiting for the four rows first means that a short result below comes from the search and
    // not from a folder still being read.
    ASSERT_TRUE(showFolder(window, folder, 4));
    struct Case
    {
        QString typed;
        QStringList listed;
    };
    // "port" finds "Portrait 4x6" at its start and "passport" in its middle, and "Pássport photo"
    // needs no accent folding for it. "PASSPORT" needs both: the lower-case name differs in case,
    // the accented one in "á" as well. The empty text at the end must bring back the four names.
    const QList<Case> cases{
        {QStringLiteral("port"), {QStringLiteral("Portrait 4x6"), QStringLiteral("passport"), QStringLiteral("Pássport photo")}},
        {QStringLiteral("PASSPORT"), {QStringLiteral("passport"), QStringLiteral("Pássport photo")}},
        {QStringLiteral("landsc"), {QStringLiteral("Landscape")}},
        {QStringLiteral("nothing"), {}},
        {QString(), {QStringLiteral("Landscape"), QStringLiteral("Portrait 4x6"), QStringLiteral("passport"), QStringLiteral("Pássport photo")}},
    };
    for (const Case& c : cases) {
        // The list is read straight after the text is set, so the search has to apply within
        // setText(), with no wait for the event loop.
        window->searchFieldTemplates()->setText(c.typed);
        QStringList expected = c.listed;
        // Sorted by the same rule as listedNames(), since the cases are written in reading order,
        // not in code order.
        expected.sort();
        EXPECT_EQ(listedNames(window), expected) << qPrintable(c.typed);
    }
}

// Tries the new-category panel with names that must be refused, then with a good one. A refusal
// keeps the panel up with a message and leaves the disk alone; success closes the panel, makes the
// folder and selects it.
TEST_F(TemplateEditorWindow, AddCategoryRefusesNamesOutsideThePreviewFolderAndSelectsANewOne)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    // Shown: a category whose name sorts after the new one, so that the new folder takes its place
    // in the list of folders.
    const QString zeta = previewFolder() + QStringLiteral("/Zeta");
    writeTemplate(zeta, QStringLiteral("zeta"));
    ASSERT_TRUE(showFolder(window, zeta, 1));
    window->addCategoryButtonClicked();
    QDialog* panel = window->panelNewCategory();
    ASSERT_TRUE(panel && panel->isVisible());
    // The conditional turns a panel without a parent into a failed comparison instead of a crash.
    EXPECT_EQ(panel->parentWidget() ? panel->parentWidget()->window() : nullptr, window->mainWindow()) << "a sheet of the window";
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fieldCategoryName"));
    auto* message = panel->findChild<QLabel*>(QStringLiteral("labelCategoryMessage"));
    ASSERT_TRUE(field && message);
    // Hidden entries are included because ".x" would make a hidden folder, which an ordinary
    // listing would leave out of the comparison below.
    const QStringList before = QDir(previewFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // The names cover different dangers: "a/b" would make a nested folder, ".." points outside the
    // preview folder, ".x" would be hidden, and the last one holds a control character.
    for (const QString& refused : {QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral(".x"), QStringLiteral("tab\there")}) {
        field->setText(refused);
        window->addPreviewTemplatesSubfolder(1);
        EXPECT_EQ(window->panelNewCategory(), panel) << qPrintable(refused) << " keeps the panel up";
        // isHidden() looks at the label's own state, so the check holds whatever the state of the
        // widgets around it.
        EXPECT_FALSE(message->isHidden()) << qPrintable(refused);
        EXPECT_FALSE(message->text().isEmpty());
    }
    EXPECT_EQ(QDir(previewFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    EXPECT_FALSE(QFileInfo::exists(QDir(previewFolder()).filePath(QStringLiteral("../x"))));

    field->setText(QStringLiteral("Weddings"));
    window->addPreviewTemplatesSubfolder(1);
    // The accepted name lets the panel go, so panel, field and message are not used past this
    // point.
    EXPECT_EQ(window->panelNewCategory(), nullptr);
    EXPECT_TRUE(QFileInfo(previewFolder() + QStringLiteral("/Weddings")).isDir());
    // Selected once the catalogue lists it.
    EXPECT_TRUE(spinUntil([&] { return window->popupTemplateSubfolder()->currentText() == QStringLiteral("Weddings"); }));
}

// The undo history belongs to the template object, not to its path: coming back to the same object
// finds its steps, while a second object read from the same file begins with an empty stack.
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

    // One added layer makes one step, and four signs of an edit must agree from here on: the
    // stack's count, the unsaved flag, the Save action and the window's edited mark.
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
    // Looks for the menu item by its visible text, since the point is what the operator reads
    // there. The text has to be longer than the bare "Undo", because it carries the name of the
    // step.
    for (QAction* item : window->mainWindow()->findChildren<QAction*>())
        if (item->text().startsWith(QStringLiteral("Undo")))
            undoItem = item;
    ASSERT_TRUE(undoItem);
    EXPECT_NE(undoItem->text(), QStringLiteral("Undo"));
    EXPECT_TRUE(undoItem->isEnabled());

    // The changes are saved on the switch (dropped ones take their steps with them); the other
    // template gets its own stack.
    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerSave);
    // loadNew() selects the second template, which runs the save check on the first. With the
    // answer set to save it stores the layer and switches without a panel, so the new template is
    // loaded when the call returns.
    const QAVO_TemplatePtr second = loadNew(window, folder, QStringLiteral("second"));
    ASSERT_TRUE(second);
    ASSERT_EQ(window->loadedTemplate(), second);
    EXPECT_NE(window->undo(), firstStack);
    // The Edit menu works through the group, so the active stack has to change with the template;
    // otherwise Undo would act on a template that is no longer shown.
    EXPECT_EQ(window->undoGroup()->activeStack(), window->undo());

    // Back to the same object: its history is still there.
    window->loadTemplate(first);
    // loadTemplate() is called directly here, without a selection in the list. The stack is the
    // same one and still counts one step: saving marked a clean point and did not clear the
    // history.
    EXPECT_EQ(window->undo(), firstStack);
    EXPECT_EQ(firstStack->count(), 1);
    // Another object read from the same file starts afresh.
    window->loadTemplate(second);
    // Reading the file again gives a second object with the same document URL. The window must
    // tell the two apart, since the old steps refer to layers of the first object.
    const QAVO_TemplatePtr reread = QAVO_Template::fromObject(QAVO_XML_object::templateWithXMLObject(first->documentURL()));
    ASSERT_TRUE(reread);
    window->loadTemplate(reread);
    ASSERT_TRUE(window->undo());
    EXPECT_NE(window->undo(), firstStack);
    EXPECT_EQ(window->undo()->count(), 0);
}

// Runs one switch of templates under two answers. Under "ask", Cancel must leave everything as it
// was; under "save" the same selection stores the file and goes on without a question.
TEST_F(TemplateEditorWindow, TheSaveCheckFollowsTheSettingAndCancelKeepsTheTemplate)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QString folder = previewFolder() + QStringLiteral("/Check");
    const QAVO_TemplatePtr first = loadNew(window, folder, QStringLiteral("one"));
    ASSERT_TRUE(first);
    const QString secondPath = writeTemplate(folder, QStringLiteral("two"));
    ASSERT_TRUE(showFolder(window, folder, 2));
    // The order of the list is not assumed: the first template's row is looked up, and of the two
    // rows 0 and 1 the second template has the other.
    const qsizetype firstRow = window->controllerTemplates()->rowOfObject(first);
    const qsizetype secondRow = firstRow == 0 ? 1 : 0;
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    ASSERT_TRUE(first->hasUnsavedChanges());

    // Asked (0): Cancel leaves the template, its row and the setting as they were.
    QDialog* shown = nullptr;
    // Connected before the selection, so the signal cannot be missed. The window as context ends
    // the connection when it is destroyed.
    QObject::connect(window->saveCheck(), &QAVO_TemplateSaveCheck::panelShown, window, [&](QDialog* panel) { shown = panel; });
    window->selectTemplateAtIndex(secondRow);
    ASSERT_TRUE(spinUntil([&] { return shown && shown->isVisible(); }));
    EXPECT_EQ(shown->parentWidget() ? shown->parentWidget()->window() : nullptr, window->mainWindow());
    QPushButton* cancel = nullptr;
    // The Cancel button is known by its tag of -1 rather than by its text.
    for (QPushButton* button : shown->findChildren<QPushButton*>())
        if (button->property("tag").toInt() == -1)
            cancel = button;
    ASSERT_TRUE(cancel);
    cancel->click();
    ASSERT_TRUE(spinUntil([&] { return !shown->isVisible(); }));
    EXPECT_EQ(window->loadedTemplate(), first);
    // The click had already moved the selection to the other row. After Cancel it has to return,
    // or the table would mark a template other than the loaded one.
    EXPECT_EQ(window->tableViewTemplates()->currentIndex().row(), int(firstRow));
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey), QAVO_TemplateSaveCheck::kAnswerAsk);

    // Saves without asking (1): the file holds the layer and the next template loads.
    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerSave);
    window->selectTemplateAtIndex(secondRow);
    // No wait is needed under "save": storing the first template and loading the second both
    // happen within the selection.
    ASSERT_TRUE(window->loadedTemplate());
    EXPECT_EQ(window->loadedTemplate()->documentURL().toLocalFile(), secondPath);
    EXPECT_FALSE(first->hasUnsavedChanges());
    // Read from the file into a new object, so the count of one layer shows what was stored and
    // not what the edited object holds in memory.
    const QAVO_TemplatePtr stored = QAVO_Template::fromObject(QAVO_XML_object::templateWithXMLObject(first->documentURL()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->layers().size(), 1);
}

// Looking at layers is no edit: selecting each one (the inspector reads its font and the rest) leaves
// the template as its file holds it, so choosing another template or closing the window neither asks
// nor rewrites the file, whatever the setting. An edit dropped with Don't Save is gone on coming back.
TEST_F(TemplateEditorWindow, SelectingLayersIsNoEditAndDontSaveGoesBackToTheFile)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QString folder = previewFolder() + QStringLiteral("/Looking");
    const QString lookedAt = writeLayeredTemplate(folder, QStringLiteral("looked-at"));
    const QString other = writeTemplate(folder, QStringLiteral("other"));
    // These bytes are the measure for the rest of the test. They must contain no font element, so
    // that a font the inspector merely showed would change the file if it were ever stored.
    const QByteArray onDisk = fileBytes(lookedAt);
    ASSERT_FALSE(onDisk.contains("<font")) << onDisk.constData();
    ASSERT_TRUE(showFolder(window, folder, 2));
    // The counter proves that no question came up, and the pointer gives the test the panel to
    // answer. Both are filled by the signal connected below.
    int panels = 0;
    QDialog* shown = nullptr;
    QObject::connect(window->saveCheck(), &QAVO_TemplateSaveCheck::panelShown, window, [&](QDialog* panel) {
        ++panels;
        shown = panel;
    });
    // Selects by path, as the rows may move. An unlisted path selects nothing, which the
    // assertions on loadedPath() then catch.
    const auto choose = [&](const QString& path) {
        for (qsizetype row = 0; row < window->controllerTemplates()->rowCount(); ++row)
            if (window->controllerTemplates()->arrangedObject(row)->documentURL().toLocalFile() == path)
                window->selectTemplateAtIndex(row);
    };
    const auto loadedPath = [&] { return window->loadedTemplate() ? window->loadedTemplate()->documentURL().toLocalFile() : QString(); };
    // Waits after each row until the inspector has taken that layer. Without the wait the next
    // selection could replace it before its values were read, and the test would prove nothing
    // about that layer. A failed ASSERT inside leaves only this lambda.
    const auto lookAtEveryLayer = [&] {
        QAVO_LayerViewController* inspector = window->viewControllerLayer();
        for (int row = 0; row < window->countTemplateLayers(); ++row) {
            window->tableViewTemplateLayers()->selectRow(row);
            ASSERT_TRUE(spinUntil([&] { return inspector->layer() && inspector->layer() == window->templateLayerForRow(row); })) << row;
        }
    };

    // Each setting exposes a false edit in its own way: under "ask" a panel would be counted,
    // under "save" the file would be rewritten.
    for (const int answer : {QAVO_TemplateSaveCheck::kAnswerAsk, QAVO_TemplateSaveCheck::kAnswerSave}) {
        Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, answer);
        choose(lookedAt);
        ASSERT_EQ(loadedPath(), lookedAt);
        ASSERT_EQ(window->countTemplateLayers(), 3);
        lookAtEveryLayer();
        // Read, not stored: the inspector's font is the desktop's, the layer keeps none.
        for (const QAVO_TemplatePtr& layer : window->loadedTemplate()->layers())
            EXPECT_FALSE(layer->hasValue(QAVO_Template::kFontKey)) << qPrintable(layer->name());
        EXPECT_FALSE(window->templateUnsavedChanges()) << "setting " << answer;
        EXPECT_FALSE(window->loadedTemplate()->hasUnsavedChanges()) << qPrintable(window->loadedTemplate()->unsavedChanges());
        choose(other);
        // Reaching the other template is checked together with the panel count, so a switch held
        // up by a question cannot pass unnoticed.
        ASSERT_TRUE(spinUntil([&] { return loadedPath() == other; })) << "setting " << answer;
        EXPECT_EQ(panels, 0) << "setting " << answer;
        EXPECT_EQ(fileBytes(lookedAt), onDisk) << "setting " << answer;
    }

    // Don't Save: the added layer is dropped, and coming back shows the template as its file has it.
    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerAsk);
    choose(lookedAt);
    ASSERT_EQ(loadedPath(), lookedAt);
    // The object is kept for the comparison further down, where coming back must give this same
    // object with its contents restored.
    const QAVO_TemplatePtr edited = window->loadedTemplate();
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    ASSERT_TRUE(window->templateUnsavedChanges());
    choose(other);
    ASSERT_TRUE(spinUntil([&] { return shown && shown->isVisible(); }));
    auto* dontSave = shown->findChild<QPushButton*>(QStringLiteral("buttonSaveNot"));
    ASSERT_TRUE(dontSave);
    // The panel was on screen with the switch still pending; this answer drops the edit and lets
    // the selection go through.
    dontSave->click();
    ASSERT_TRUE(spinUntil([&] { return loadedPath() == other; }));
    EXPECT_EQ(fileBytes(lookedAt), onDisk);
    choose(lookedAt);
    ASSERT_EQ(loadedPath(), lookedAt);
    // The same object comes back, restored in place. It had 3 layers, the dropped edit made it 4,
    // and now it has 3 again with nothing marked as changed.
    EXPECT_EQ(window->loadedTemplate(), edited);
    EXPECT_FALSE(window->templateUnsavedChanges());
    EXPECT_FALSE(window->mainWindow()->isWindowModified());
    EXPECT_EQ(window->countTemplateLayers(), 3);
    // Either no stack or a stack with nothing to undo is accepted. A step left over would refer to
    // the added layer, which is gone.
    EXPECT_FALSE(window->undo() && window->undo()->canUndo()) << "no step of the dropped edit is left to undo";
    // The restored layers still belong to the template: an edit of one marks it.
    window->moveTemplateLayer(window->templateLayerForRow(0), QRectF(10, 10, 100, 50));
    EXPECT_TRUE(window->templateUnsavedChanges());
    // One undo takes back the single move and leaves the template clean for the closing check that
    // follows.
    window->undo()->undo();
    EXPECT_FALSE(window->templateUnsavedChanges());

    // Closing the window under save-always, after looking at every layer, leaves the file alone.
    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerSave);
    lookAtEveryLayer();
    QPointer<QObject> gone(window);
    window->mainWindow()->close();
    // Wait for the destruction of the window: reading the file before that could come too early to
    // see a write made on closing.
    ASSERT_TRUE(spinUntil([&] { return gone.isNull(); }));
    // The one panel is the question answered with Don't Save; closing added none.
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(fileBytes(lookedAt), onDisk);
}

// Takes the window's layer commands through the undo stack: adding, moving, centring, filling and
// reordering. The last check undoes them together and expects an empty, unmodified template.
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
    // The free width is 301 − 100 = 201, half of it is 100.5, and the expected position is the
    // rounded 101. The vertical position stays 0, so the argument 1 centres horizontally only.
    window->centerTemplateLayer(layer, 1);
    EXPECT_DOUBLE_EQ(layer->frame().x(), 101);
    EXPECT_DOUBLE_EQ(layer->frame().y(), 0);
    window->fillTemplateWithLayer(layer);
    // 301 by 201 is the default size given by writeTemplate(), so the layer now covers the whole
    // template.
    EXPECT_EQ(layer->frame(), QRectF(0, 0, 301, 201));

    // A row drag to the top makes the bottom layer the top one, with z levels in list order.
    const QList<QAVO_TemplatePtr> before = loaded->layers();
    // Row 2 is the bottom layer, index 0 of the list. Moving it to row 0 makes it the last entry,
    // which is why the list's last layer is compared with the old first one.
    ASSERT_TRUE(window->moveRows({2}, 0));
    EXPECT_EQ(loaded->layers().last(), before.first());
    EXPECT_EQ(window->templateLayerForRow(0), before.first());

    // Every step undoes: back to the empty template.
    QUndoStack* stack = window->undo();
    // The loop asks canUndo() and does not count, so it holds however many steps the commands
    // above filed.
    while (stack->canUndo())
        stack->undo();
    EXPECT_EQ(window->countTemplateLayers(), 0);
    EXPECT_FALSE(loaded->hasUnsavedChanges());
}

// Trash from the lists is the window's step, never a template's: it is filed with no template
// loaded, Edit > Undo takes it back before an earlier template edit, and it outlives the
// template's stack when the template is read anew.
TEST_F(TemplateEditorWindow, TrashFromTheListsIsTheWindowsStepWhateverTemplateIsLoaded)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QString folder = previewFolder() + QStringLiteral("/Trash");
    const QString doomed = writeTemplate(folder, QStringLiteral("doomed"));
    const QString kept = writeTemplate(folder, QStringLiteral("kept"));
    ASSERT_TRUE(showFolder(window, folder, 2));
    ASSERT_FALSE(window->loadedTemplate());
    // The trash under XDG_DATA_HOME keeps its files in Trash/files. The file has its plain name
    // there as long as that name is free; each trashing below is undone before the next, which
    // frees it again.
    const QString trashed = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Trash/files/doomed.xml"));
    QAction* undo = window->action(QStringLiteral("undo:"));
    ASSERT_TRUE(undo);
    // The Edit menu as the operator opens it.
    const auto undoTitle = [&] {
        // The title and the enabled state are brought up to date by validateMenuItems(), so it
        // runs before the action is read. A disabled item gives an empty string, and one
        // comparison therefore covers both the text and the state.
        window->validateMenuItems();
        return undo->isEnabled() ? undo->text() : QString();
    };
    // A loaded machine may take a while to bring the question up.
    const auto trash = [&](bool confirm) {
        // moveToTrash() asks a question and would hold up a direct call. Queued, it runs inside
        // the wait below, where the test can see the alert and answer it. The path is captured by
        // value because the lambda runs later.
        QMetaObject::invokeMethod(window, [window, doomed] { window->moveToTrash(QVariantList{QUrl::fromLocalFile(doomed)}); },
                                  Qt::QueuedConnection);
        if (!spinUntil([] { return QavoTest::visibleAlert(QAVO_TemplateFileCommands::kConfirmMessage); }, 60000))
            return false;
        // The result tells whether the alert was answered, not whether the file was moved; callers
        // wait for the file themselves.
        return QavoTest::answerAlert(QAVO_TemplateFileCommands::kConfirmMessage,
                                     confirm ? QAVO_TemplateFileCommands::kConfirmButton : QStringLiteral("Cancel"));
    };

    // Cancel leaves the file and files nothing.
    ASSERT_TRUE(trash(false));
    // That nothing happens cannot be waited for, so the event loop gets a moment in which a wrong
    // move would show.
    spinFor(50);
    EXPECT_TRUE(QFileInfo::exists(doomed));
    // A cancelled question must not leave a step behind: undoing it would try to bring back a file
    // that was never moved.
    EXPECT_EQ(window->windowUndo()->count(), 0);

    // No template loaded: the step is filed all the same and Undo names and takes it.
    ASSERT_TRUE(trash(true));
    ASSERT_TRUE(spinUntil([&] { return !QFileInfo::exists(doomed); }));
    EXPECT_TRUE(QFileInfo::exists(trashed));
    // windowUndo() holds this step although no template is loaded, and the Edit menu has to name
    // it from there.
    EXPECT_EQ(undoTitle(), QStringLiteral("Undo ") + QAVO_TemplateFileCommands::kMoveFilesToTrashActionName);
    undo->trigger();
    // Undo is checked without a wait: the file must be back in its folder, and out of the trash,
    // when trigger() returns.
    EXPECT_TRUE(QFileInfo::exists(doomed));
    EXPECT_FALSE(QFileInfo::exists(trashed));

    // A template loaded and edited: the Trash goes on the window's stack, not the template's, and
    // Undo takes the last step first, whichever stack holds it.
    ASSERT_TRUE(showFolder(window, folder, 2));
    // The file "kept" is written again under the same name, so the folder still lists two
    // templates.
    const QAVO_TemplatePtr loaded = loadNew(window, folder, QStringLiteral("kept"));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->documentURL().toLocalFile(), kept);
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    // Remembered to show that trashing a file leaves the template's own stack at the same length.
    const int templateSteps = window->undo()->count();
    ASSERT_EQ(window->countTemplateLayers(), 1);
    ASSERT_TRUE(trash(true));
    ASSERT_TRUE(spinUntil([&] { return !QFileInfo::exists(doomed); }));
    EXPECT_EQ(window->undo()->count(), templateSteps);
    EXPECT_EQ(undoTitle(), QStringLiteral("Undo ") + QAVO_TemplateFileCommands::kMoveFilesToTrashActionName);
    // Two stacks now hold a step, the template's the older and the window's the newer. The first
    // Undo brings back the file and keeps the layer; only the second removes the layer.
    undo->trigger();
    EXPECT_TRUE(QFileInfo::exists(doomed));
    EXPECT_EQ(window->countTemplateLayers(), 1);
    // With the Trash step taken back, the title has to move on to the step of the template's
    // stack.
    EXPECT_EQ(undoTitle(), QStringLiteral("Undo ") + window->undo()->undoText());
    undo->trigger();
    EXPECT_EQ(window->countTemplateLayers(), 0);

    // The template read anew starts a fresh history; the Trash step stays with the window.
    ASSERT_TRUE(trash(true));
    ASSERT_TRUE(spinUntil([&] { return !QFileInfo::exists(doomed); }));
    // A new object of the same file gets an empty stack. The Trash step must still be offered,
    // since it belongs to the window and not to either object.
    window->loadTemplate(QAVO_Template::fromObject(QAVO_XML_object::templateWithXMLObject(QUrl::fromLocalFile(kept))));
    ASSERT_NE(window->loadedTemplate(), loaded);
    EXPECT_EQ(window->undo()->count(), 0);
    EXPECT_EQ(undoTitle(), QStringLiteral("Undo ") + QAVO_TemplateFileCommands::kMoveFilesToTrashActionName);
    undo->trigger();
    EXPECT_TRUE(QFileInfo::exists(doomed));
}

// Saves a picture of the whole window with a text and an image layer. It checks only that a
// picture was written, not what it shows.
TEST_F(TemplateEditorWindow, SnapshotOfTheWindowWithATemplate)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/Snapshot"), QStringLiteral("snapshot"));
    ASSERT_TRUE(loaded);
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    window->action(QStringLiteral("addImageLayer:"))->trigger();
    // Lets the inspector and the canvas catch up with the added layers before the window is drawn.
    spinFor(100);
    // An empty result stands for a snapshot that was not saved.
    EXPECT_FALSE(saveControlSnapshot(window->mainWindow(), QStringLiteral("template-editor-window")).isEmpty());
}

// Follows values in both directions between the inspector and a layer: canvas changes must show in
// the inspector, inspector edits must reach the layer as undoable steps, and undoing them must
// bring the inspector back.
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
    // The inspector's setters act on the layer it currently shows, so the test waits until that is
    // the new one.
    ASSERT_TRUE(spinUntil([&] { return inspector->layer() == layer; })) << "the added layer is selected and inspected";
    EXPECT_EQ(inspector->panels().value(0), QStringLiteral("textbox"));

    // A canvas change comes back into the controls' mirror.
    window->moveTemplateLayer(layer, QRectF(200, 100, 100, 50));
    EXPECT_DOUBLE_EQ(inspector->frameWidth(), 100);

    // Width 100 to 120 at 90° keeps the centre where it shows: x − 10, y + 10.
    inspector->setFrameRotation(90);
    // The inspector takes degrees and the layer stores radians, so 90 must arrive as π/2. The
    // tolerance allows for floating-point conversion.
    ASSERT_TRUE(spinUntil([&] { return std::abs(layer->rotation().toDouble() - M_PI / 2) < 1e-9; }));
    inspector->setFrameWidth(120);
    // Before, the frame is 200, 100 with 100 by 50, its centre at 250, 125. At a quarter turn the
    // width runs vertically. The expected frame 190, 110 with 120 by 50 has its centre at 250,
    // 135, and one short side keeps its middle at 250, 75: 125 − 50 and 135 − 60 both give 75.
    EXPECT_NEAR(layer->frame().x(), 190, 1e-9);
    EXPECT_NEAR(layer->frame().y(), 110, 1e-9);
    EXPECT_DOUBLE_EQ(layer->frame().width(), 120);

    // A font size of 0 becomes 1, in the control and in the layer.
    inspector->setFontSize(0);
    // The limit must show in both places: a control still at 0 would no longer tell what the layer
    // holds. The layer keeps its size as text, hence the string "1".
    EXPECT_EQ(inspector->fontSize(), 1);
    EXPECT_EQ(layer->fontSize(), QStringLiteral("1"));

    // A shadow switched off shrinks its row to the strip.
    const int shadowRow = int(inspector->panels().indexOf(QStringLiteral("shadow")));
    // indexOf() gives −1 when the panel is not listed for this layer, and the heights below need a
    // real row.
    ASSERT_GE(shadowRow, 0);
    inspector->setShadowEnabled(true);
    EXPECT_GT(inspector->heightOfRow(shadowRow), QAVO_LayerViewController::kSwitchedOffRowHeight);
    inspector->setShadowEnabled(false);
    // The row is compared while on and while off, so a row that merely stayed small would fail the
    // first check.
    EXPECT_DOUBLE_EQ(inspector->heightOfRow(shadowRow), QAVO_LayerViewController::kSwitchedOffRowHeight);

    // Undo walks the edits back and the mirror follows the layer.
    QUndoStack* stack = window->undo();
    ASSERT_TRUE(stack);
    // Undoes the later steps until the width is back at 100. The other two conditions end the loop
    // if the stack runs out or the layer itself has been undone.
    while (stack->canUndo() && window->countTemplateLayers() > 0 && layer->frame().width() != 100)
        stack->undo();
    EXPECT_DOUBLE_EQ(inspector->frameWidth(), 100);
    // The remaining steps include the canvas move and the added layer, so the template ends empty.
    while (stack->canUndo())
        stack->undo();
    EXPECT_EQ(window->countTemplateLayers(), 0);
    EXPECT_FALSE(loaded->hasUnsavedChanges());
}

// Cut depends on where the focus is and must file a single step. The test tries it from the
// templates list, where it must do nothing, and then from the layer table.
TEST_F(TemplateEditorWindow, CutCopiesThenDeletesAsOneUndoStep)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/Cut"), QStringLiteral("cut"));
    ASSERT_TRUE(loaded);
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    window->action(QStringLiteral("addImageLayer:"))->trigger();
    ASSERT_EQ(window->countTemplateLayers(), 2);
    // The image layer was added last, so it is the selected one and the one that Cut takes.
    const QAVO_TemplatePtr image = loaded->layers().last();
    window->validateMenuItems();
    ASSERT_TRUE(window->action(QStringLiteral("cut:"))->isEnabled()) << "a layer is selected";
    // Emptied so that template data found on the clipboard later can only come from Cut.
    QApplication::clipboard()->clear();

    // With the templates list in front, Cut leaves the clipboard and the layers alone.
    ASSERT_TRUE(focusIn(window->tableViewTemplates()));
    window->action(QStringLiteral("cut:"))->trigger();
    EXPECT_EQ(window->countTemplateLayers(), 2);
    // The clipboard may return no data object at all after clear(), so the pointer is tested
    // before its formats.
    const QMimeData* untouched = QApplication::clipboard()->mimeData();
    EXPECT_FALSE(untouched && untouched->hasFormat(QAVO_TemplatePasteboard::kTemplateType));

    // From the layer table: on the clipboard, gone from the template, one step to undo.
    ASSERT_TRUE(focusIn(window->tableViewTemplateLayers()));
    QUndoStack* stack = window->undo();
    const int steps = stack->count();
    window->action(QStringLiteral("cut:"))->trigger();
    EXPECT_EQ(window->countTemplateLayers(), 1);
    EXPECT_FALSE(loaded->layers().contains(image));
    // Copying is not an edit and deleting is one, so the stack grows by exactly one and a single
    // undo restores the layer.
    EXPECT_EQ(stack->count(), steps + 1);
    // Decoded from the clipboard into an object of its own. Its type shows that the image layer
    // was carried and not the text layer left behind.
    const QAVO_TemplatePtr carried = QAVO_TemplatePasteboard::readObject(QApplication::clipboard()->mimeData());
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->layerType(), QAVO_Template::LayerTypeImage);
    stack->undo();
    EXPECT_EQ(window->countTemplateLayers(), 2);
    EXPECT_TRUE(loaded->layers().contains(image));

    // Nothing selected: nothing to cut.
    loaded->selectLayers({}, false);
    // Menu states are worked out on request, so the actions are validated again after the
    // selection is emptied.
    window->validateMenuItems();
    EXPECT_FALSE(window->action(QStringLiteral("cut:"))->isEnabled());
}

// The edited mark follows the stack's clean state: undoing back to the saved template takes it off.
TEST_F(TemplateEditorWindow, UndoingBackToTheSavedTemplateClearsTheEditedMark)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/Clean"), QStringLiteral("clean"));
    ASSERT_TRUE(loaded);
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    window->action(QStringLiteral("addImageLayer:"))->trigger();
    ASSERT_TRUE(window->mainWindow()->isWindowModified());
    // Two steps are on the stack now, and saving makes index 2 the clean point that the rest of
    // the test moves around.
    window->saveDocument();
    ASSERT_TRUE(spinUntil([&] { return !window->mainWindow()->isWindowModified(); })) << "saved";
    QUndoStack* stack = window->undo();
    ASSERT_TRUE(stack);

    // Cut acts on layers only with the layer table in focus, as the test of Cut shows.
    ASSERT_TRUE(focusIn(window->tableViewTemplateLayers()));
    window->action(QStringLiteral("cut:"))->trigger();
    ASSERT_EQ(window->countTemplateLayers(), 1);
    EXPECT_TRUE(window->mainWindow()->isWindowModified());
    EXPECT_TRUE(window->action(QStringLiteral("saveDocument:"))->isEnabled());
    // The index goes from 3 back to 2, the saved point, so the mark, the flag and the title must
    // all be clean although the stack still holds a step to redo.
    stack->undo();
    ASSERT_EQ(window->countTemplateLayers(), 2);
    EXPECT_FALSE(window->mainWindow()->isWindowModified()) << "back at the saved state";
    EXPECT_FALSE(window->templateUnsavedChanges());
    stack->redo();
    EXPECT_TRUE(window->mainWindow()->isWindowModified());
    stack->undo();
    EXPECT_FALSE(window->mainWindow()->isWindowModified());
    // Undoing past the save leaves the template edited again.
    stack->undo();
    // Index 1 lies before the saved point: the file has two layers and the template one. Having
    // fewer steps than at the save therefore counts as edited too.
    EXPECT_TRUE(window->mainWindow()->isWindowModified());
}

// A layer's own edits (the inspector's, the canvas's) change the layer, not the template's list of
// layers: undoing them back to the saved state clears the mark all the same, and redoing sets it.
TEST_F(TemplateEditorWindow, UndoingALayersEditBackToTheSavedTemplateClearsTheEditedMark)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/LayerEdit"), QStringLiteral("layeredit"));
    ASSERT_TRUE(loaded);
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    window->saveDocument();
    ASSERT_TRUE(spinUntil([&] { return !window->mainWindow()->isWindowModified(); })) << "saved";
    // value(0) gives null on an empty list, which the assertion reports, whereas first() requires
    // an entry.
    const QAVO_TemplatePtr text = loaded->layers().value(0);
    ASSERT_TRUE(text);
    QAVO_LayerViewController* inspector = window->viewControllerLayer();
    window->selectLayer(text, false);
    // The edits below go to the inspected layer, so the inspector has to have taken the text layer
    // first.
    ASSERT_TRUE(spinUntil([&] { return inspector->layer() == text; }));
    QUndoStack* stack = window->undo();
    ASSERT_TRUE(stack);

    // Each edit starts at the saved point and is undone back to it at the end of its round, so the
    // next one starts clean. The width is raised relative to the present one, which makes it a
    // real change whatever the default is.
    for (const auto& [what, edit] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"width", [&] { inspector->setFrameWidth(text->frame().width() + 40); }},
             {"rotation", [&] { inspector->setFrameRotation(25); }},
             {"colour", [&] { inspector->setFontColor(QColor(0x33, 0x66, 0x99)); }}}) {
        const int saved = stack->index();
        edit();
        ASSERT_TRUE(spinUntil([&] { return window->mainWindow()->isWindowModified(); })) << what;
        stack->undo();
        // One undo must be enough. If an edit filed two steps, the index would be one above the
        // saved point and the test would stop here.
        ASSERT_EQ(stack->index(), saved) << what;
        EXPECT_TRUE(spinUntil([&] { return !window->mainWindow()->isWindowModified(); })) << what << ": back at the saved state";
        EXPECT_FALSE(window->templateUnsavedChanges()) << what;
        stack->redo();
        EXPECT_TRUE(spinUntil([&] { return window->mainWindow()->isWindowModified(); })) << what << ": redone";
        // The final undo is needed after the redo: left in place, the redone edit would make the
        // next round start from an edited template.
        stack->undo();
        ASSERT_TRUE(spinUntil([&] { return !window->mainWindow()->isWindowModified(); })) << what;
    }
}

// A stamp layer's inspector shows its stamp type and font from the real lists, never an empty pop-up.
TEST_F(TemplateEditorWindow, TheStampPanelShowsTheStampTypeAndTheFont)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/Stamp"), QStringLiteral("stamp"));
    ASSERT_TRUE(loaded);
    window->action(QStringLiteral("addStampLayer:"))->trigger();
    ASSERT_EQ(window->countTemplateLayers(), 1);
    const QAVO_TemplatePtr stamp = loaded->layers().last();
    QAVO_LayerViewController* inspector = window->viewControllerLayer();
    ASSERT_TRUE(spinUntil([&] { return inspector->layer() == stamp; }));
    auto* type = inspector->findChild<QComboBox*>(QStringLiteral("popupStampType"));
    auto* font = inspector->findChild<QComboBox*>(QStringLiteral("popupFontName"));
    ASSERT_TRUE(type && font);
    // The pop-up must offer as many entries as the class lists, since positions in that list are
    // used as pop-up indexes below.
    EXPECT_EQ(type->count(), QAVO_LayerViewController::availableStampTypesActual().size());
    // An index of −1 is how a QComboBox shows nothing, so 0 or more means that an entry is
    // selected.
    EXPECT_GE(type->currentIndex(), 0) << "a new stamp shows the type it stamps";
    EXPECT_FALSE(type->currentText().isEmpty());
    EXPECT_GT(font->count(), 0);
    EXPECT_GE(font->currentIndex(), 0) << qPrintable(stamp->fontName());
    EXPECT_FALSE(font->currentText().isEmpty());

    // Choosing another type and font is shown and stored as chosen.
    const int date = int(QAVO_LayerViewController::availableStampTypesActual().indexOf(QStringLiteral("date")));
    // Emits the signal that a choice by the operator sends. The signal alone does not move the
    // pop-up, so finding the index at the new entry shows that the inspector set it from the
    // layer.
    type->activated(date);
    EXPECT_EQ(stamp->key(), QStringLiteral("date"));
    EXPECT_EQ(type->currentIndex(), date);
    const int last = font->count() - 1;
    font->activated(last);
    // The layer stores the entry's data, which need not be the same as the text shown in the
    // pop-up.
    EXPECT_EQ(stamp->fontName(), font->itemData(last).toString());
    EXPECT_EQ(font->currentIndex(), last);
}

// Goes from clipboard to layer for rich text, plain text and pictures. Text becomes a text box,
// with the formatting the HTML carried; a picture becomes a graphic layer only when its data can
// be written out as a file.
TEST_F(TemplateEditorWindow, PastedRichTextKeepsItsSizeAlignmentAndColour)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/Paste"), QStringLiteral("paste"));
    ASSERT_TRUE(loaded);
    struct Case
    {
        const char* what;
        std::function<void(QMimeData*)> fill;
        QString text;
        QString size;        // empty: the layer's default
        int alignment;       // -1: not looked at
        QString colour;      // empty: not looked at
    };
    const QList<Case> cases{
        {"rich text",
         [](QMimeData* data) {
             // Of this HTML the layer must keep three things: 10.5pt becomes the size "10.5" with
             // its fraction, the right alignment becomes 1, and the colour stays #336699.
             data->setHtml(QStringLiteral("<p align=\"right\"><span style=\"font-size:10.5pt; color:#336699;\">Smith family</span></p>"));
         },
         QStringLiteral("Smith family"), QStringLiteral("10.5"), 1, QStringLiteral("#336699")},
        {"plain text", [](QMimeData* data) { data->setText(QStringLiteral("Just words")); }, QStringLiteral("Just words"), {}, -1, {}},
    };
    for (const Case& c : cases) {
        // Allocated anew for each case and not deleted here, because the clipboard takes ownership
        // of the data in setMimeData().
        auto* data = new QMimeData;
        c.fill(data);
        QApplication::clipboard()->setMimeData(data);
        // Whether Paste is enabled depends on the clipboard, so the menu is validated after its
        // contents change.
        window->validateMenuItems();
        ASSERT_TRUE(window->action(QStringLiteral("paste:"))->isEnabled()) << c.what;
        const qsizetype before = loaded->layers().size();
        window->action(QStringLiteral("paste:"))->trigger();
        ASSERT_EQ(loaded->layers().size(), before + 1) << c.what;
        const QAVO_TemplatePtr pasted = loaded->layers().last();
        EXPECT_EQ(pasted->layerType(), QAVO_Template::LayerTypeTextbox) << c.what;
        EXPECT_EQ(pasted->stringValue(), c.text) << c.what;
        // For plain text the size, alignment and colour are left unset in the case, and these
        // checks are skipped.
        if (!c.size.isEmpty())
            EXPECT_EQ(pasted->fontSize(), c.size) << c.what;
        if (c.alignment >= 0)
            EXPECT_EQ(pasted->textAlignment(), c.alignment) << c.what;
        // Only the start is compared, regardless of case, so a code that is longer than the six
        // digits or written in other letters still matches.
        if (!c.colour.isEmpty())
            EXPECT_TRUE(pasted->textColorCode().startsWith(c.colour, Qt::CaseInsensitive)) << c.what << " " << qPrintable(pasted->textColorCode());
        // The pasted layer is the selected one, in row 0.
        EXPECT_EQ(window->templateLayerForRow(0), pasted) << c.what;
    }
    // A picture on the clipboard becomes a graphic layer in Graphics; a picture only this process
    // can read (no file type of its own) leaves Paste disabled rather than pasting nothing.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QApplication::clipboard()->setImage(picture);
    window->validateMenuItems();
    EXPECT_FALSE(window->action(QStringLiteral("paste:"))->isEnabled());
    QByteArray png;
    {
        // The inner scope ends the buffer's life before its bytes are handed over below.
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    }
    auto* data = new QMimeData;
    // The same picture is now offered as encoded PNG data, a format with a file type, and this is
    // what makes Paste available.
    data->setData(QStringLiteral("image/png"), png);
    QApplication::clipboard()->setMimeData(data);
    window->validateMenuItems();
    ASSERT_TRUE(window->action(QStringLiteral("paste:"))->isEnabled());
    const qsizetype before = loaded->layers().size();
    window->action(QStringLiteral("paste:"))->trigger();
    ASSERT_EQ(loaded->layers().size(), before + 1);
    EXPECT_EQ(loaded->layers().last()->layerType(), QAVO_Template::LayerTypeGraphic);
    const QString pasted = loaded->layers().last()->graphicPath().toString();
    // The layer holds a path and not the pixels, so the picture must have been written to a file,
    // and that file must lie in the Graphics folder.
    EXPECT_TRUE(QFileInfo(pasted).isFile()) << qPrintable(pasted);
    EXPECT_TRUE(pasted.startsWith(QDir::cleanPath(QAVO::qavoDirectoryGraphics().toLocalFile())));
}

// Makes a long run of different edits, then undoes the whole and redoes the whole. The template's
// XML is compared byte for byte at both ends, so a step that restores its value only roughly is
// caught.
TEST_F(TemplateEditorWindow, AFullEditSequenceUndoesToTheSavedFileAndRedoesToTheEditedOne)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/Sequence"), QStringLiteral("sequence"));
    ASSERT_TRUE(loaded);
    // Taken before the first edit; the undo loop at the end must reproduce exactly these bytes.
    const QByteArray unedited = loaded->contentsAsXMLData();
    QAVO_LayerViewController* inspector = window->viewControllerLayer();

    // A text layer.
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    ASSERT_EQ(window->countTemplateLayers(), 1);
    const QAVO_TemplatePtr text = loaded->layers().first();
    // Two layers pasted at once: a text box and an image layer travel in one clipboard content.
    {
        // The carrier is an object without a layer type that only groups the two layers for the
        // clipboard. Pasting it must add its layers and not the carrier: 1 + 2 = 3.
        const QAVO_TemplatePtr carrier = QAVO_Template::makeBareObject();
        const QAVO_TemplatePtr box = QAVO_Template::makeBareObject();
        box->setLayerType(QAVO_Template::LayerTypeTextbox);
        box->setStringValue(QStringLiteral("pasted"));
        box->setFrame(QRectF(10, 10, 80, 30));
        const QAVO_TemplatePtr photo = QAVO_Template::makeBareObject();
        photo->setLayerType(QAVO_Template::LayerTypeImage);
        photo->setFrame(QRectF(20, 20, 100, 80));
        carrier->setLayers({box, photo});
        auto* data = new QMimeData;
        QAVO_TemplatePasteboard::writeObject(*carrier, data);
        QApplication::clipboard()->setMimeData(data);
    }
    window->action(QStringLiteral("paste:"))->trigger();
    ASSERT_EQ(window->countTemplateLayers(), 3);
    QAVO_TemplatePtr image;
    // The image layer is found by its type, so the test does not depend on the order in which the
    // two pasted layers were added.
    for (const QAVO_TemplatePtr& layer : loaded->layers())
        if (layer->layerType() == QAVO_Template::LayerTypeImage)
            image = layer;
    ASSERT_TRUE(image);
    // The bottom row dragged to the top.
    QAbstractItemModel* rows = window->tableViewTemplateLayers()->model();
    // QAbstractItemModel::mimeData() hands its result to the caller, hence the unique_ptr. Row 2
    // of three is list index 0, the text layer, and the drop at row 0 must bring it to the top.
    const std::unique_ptr<QMimeData> dragged(rows->mimeData({rows->index(2, 0)}));
    ASSERT_TRUE(rows->dropMimeData(dragged.get(), Qt::MoveAction, 0, 0, {}));
    EXPECT_EQ(window->templateLayerForRow(0), text);
    // Inspector edits of the text layer: width, rotation, colour, font.
    window->selectLayer(text, false);
    // Without this wait the four edits below could land on the layer inspected before.
    ASSERT_TRUE(spinUntil([&] { return inspector->layer() == text; }));
    inspector->setFrameWidth(140);
    inspector->setFrameRotation(30);
    inspector->setFontColor(QColor(0x33, 0x66, 0x99));
    // Takes a family that is installed on the machine running the test, so no font name is
    // assumed.
    const QString family = QFontDatabase::families().value(0);
    ASSERT_FALSE(family.isEmpty());
    inspector->setFontName(family);
    // The photo effect of the image layer.
    window->selectLayer(image, false);
    ASSERT_TRUE(spinUntil([&] { return inspector->layer() == image; }));
    const qsizetype sepia = inspector->availablePhotoEffects().indexOf(QStringLiteral("sepia"));
    // indexOf() gives −1 for an unknown effect, and the cast to an unsigned number below would
    // turn that into a huge index.
    ASSERT_GE(sepia, 0);
    inspector->setIndexSelectedPhotoEffect(quint64(sepia));
    EXPECT_EQ(image->photoEffect(), QStringLiteral("sepia"));
    // One layer deleted.
    window->selectLayer(image, false);
    window->deleteSelectedLayers();
    ASSERT_EQ(window->countTemplateLayers(), 2);
    // The second reference, taken after the last edit. It must differ from the first, or both
    // comparisons below would hold without proving anything.
    const QByteArray edited = loaded->contentsAsXMLData();
    ASSERT_NE(edited, unedited);
    EXPECT_TRUE(edited.contains("140")) << edited.constData();

    QUndoStack* stack = window->undo();
    ASSERT_TRUE(stack);
    QAction* undoItem = window->action(QStringLiteral("undo:"));
    ASSERT_TRUE(undoItem);
    EXPECT_NE(undoItem->text(), QStringLiteral("Undo")) << "the Edit menu names the step";
    while (stack->canUndo())
        stack->undo();
    // After the last undo the template must equal its state as loaded, including the order of the
    // layers, and must also count as unmodified.
    EXPECT_EQ(loaded->contentsAsXMLData(), unedited);
    EXPECT_FALSE(loaded->hasUnsavedChanges());
    while (stack->canRedo())
        stack->redo();
    // Redo has to repeat the paste, the drag, the inspector edits and the deletion in order to
    // arrive at the same bytes.
    EXPECT_EQ(loaded->contentsAsXMLData(), edited);
}

// Checks the files written by two save commands, both into a temporary folder outside the template
// folders: Save As with its added extension, and Save PNG with its picture size.
TEST_F(TemplateEditorWindow, SaveAsAddsTheExtensionAndSavePNGWritesTheTemplatesSize)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/SaveAs"), QStringLiteral("original"));
    ASSERT_TRUE(loaded);
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());

    // Save As: a name without extension gets ".xml"; the original file stays as it was.
    const QByteArray original = [&] {
        // The layer has been added but not saved, so these bytes are the file without it. They are
        // compared again after Save As.
        QFile file(loaded->documentURL().toLocalFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // The file panel would hold up a direct trigger() until it is answered. Queued, the action
    // starts when the event loop runs inside answerFilePanel(), which then fills in the name.
    QMetaObject::invokeMethod(window->action(QStringLiteral("saveDocumentAs:")), &QAction::trigger, Qt::QueuedConnection);
    ASSERT_TRUE(QavoTest::answerFilePanel(QStringLiteral("copy of original"), elsewhere.path()));
    const QString copied = elsewhere.filePath(QStringLiteral("copy of original.xml"));
    ASSERT_TRUE(spinUntil([&] { return QFileInfo(copied).isFile(); }));
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("copy of original"))));
    const QAVO_TemplatePtr reread = QAVO_Template::fromObject(QAVO_XML_object::templateWithXMLObject(QUrl::fromLocalFile(copied)));
    ASSERT_TRUE(reread);
    // The copy contains the layer that was still unsaved in the original: Save As writes the
    // edited state, not a copy of the file.
    EXPECT_EQ(reread->layers().size(), 1);
    QFile stayed(QDir::cleanPath(previewFolder() + QStringLiteral("/SaveAs/original.xml")));
    ASSERT_TRUE(stayed.open(QIODevice::ReadOnly));
    EXPECT_EQ(stayed.readAll(), original);

    // Save PNG: a picture of the template's size.
    QMetaObject::invokeMethod(window->action(QStringLiteral("savePNG:")), &QAction::trigger, Qt::QueuedConnection);
    ASSERT_TRUE(QavoTest::answerFilePanel(QStringLiteral("picture"), elsewhere.path()));
    const QString png = elsewhere.filePath(QStringLiteral("picture.png"));
    // A file can exist before it is complete, so the wait also asks whether it can be read as an
    // image.
    ASSERT_TRUE(spinUntil([&] { return QFileInfo(png).isFile() && QImageReader(png).canRead(); }, 30000));
    QImageReader reader(png);
    EXPECT_EQ(reader.format(), QByteArray("png"));
    // The size is that of the template, 301 by 201, and not that of the canvas on screen.
    EXPECT_EQ(reader.size(), QSize(301, 201));
}

// After Save As the window edits the copy it wrote: later edits and the save check on a switch go
// into the copy, and the original file keeps its bytes (here under "Save Always", which saves
// without asking).
TEST_F(TemplateEditorWindow, AfterSaveAsTheWindowEditsTheCopyAndNeverWritesTheOriginal)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerSave);
    const QString folder = previewFolder() + QStringLiteral("/SaveAsBinds");
    const QAVO_TemplatePtr original = loadNew(window, folder, QStringLiteral("original"));
    ASSERT_TRUE(original);
    const QString originalPath = original->documentURL().toLocalFile();
    const QString otherPath = writeTemplate(folder, QStringLiteral("other"));
    // An unreadable file gives empty bytes, which would not match those of a written template.
    const auto bytes = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = bytes(originalPath);
    // Counts the layers in the file through a new object. −1 stands for a file that cannot be
    // read, so it is not mistaken for a template with 0 layers.
    const auto layersIn = [](const QString& path) {
        const QAVO_TemplatePtr read = QAVO_Template::fromObject(QAVO_XML_object::templateWithXMLObject(QUrl::fromLocalFile(path)));
        return read ? read->layers().size() : -1;
    };

    window->action(QStringLiteral("addTextLayer:"))->trigger();
    QMetaObject::invokeMethod(window->action(QStringLiteral("saveDocumentAs:")), &QAction::trigger, Qt::QueuedConnection);
    ASSERT_TRUE(QavoTest::answerFilePanel(QStringLiteral("copy"), folder));
    const QString copyPath = QDir::cleanPath(folder + QStringLiteral("/copy.xml"));
    ASSERT_TRUE(spinUntil([&] { return QFileInfo(copyPath).isFile(); }));
    ASSERT_TRUE(window->loadedTemplate());
    // The window is now bound to the copy: the document URL, the title and the clean state refer
    // to copy.xml, and the layer added before is part of it.
    EXPECT_EQ(QDir::cleanPath(window->loadedTemplate()->documentURL().toLocalFile()), copyPath);
    EXPECT_TRUE(window->titleWindow().contains(QStringLiteral("copy.xml"))) << window->titleWindow().toStdString();
    EXPECT_FALSE(window->templateUnsavedChanges());
    EXPECT_EQ(window->countTemplateLayers(), 1);

    // Edited again, then another template chosen: the copy takes the edit, the original nothing.
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    // Three files are in the folder now: the original, "other" and the copy written by the panel.
    ASSERT_TRUE(showFolder(window, folder, 3));
    qsizetype otherRow = -1;
    for (qsizetype row = 0; row < window->controllerTemplates()->rowCount(); ++row)
        if (window->controllerTemplates()->arrangedObject(row)->documentURL().toLocalFile() == otherPath)
            otherRow = row;
    ASSERT_GE(otherRow, 0);
    // Under "save" this selection stores the edited template first. The URL it then carries
    // decides which file is written, and that must be the copy.
    window->selectTemplateAtIndex(otherRow);
    ASSERT_TRUE(spinUntil([&] { return window->loadedTemplate() && window->loadedTemplate()->documentURL().toLocalFile() == otherPath; }));
    EXPECT_EQ(bytes(originalPath), before);
    // One layer came with Save As and one was added after it. The original never received either,
    // hence 2 and 0.
    EXPECT_EQ(layersIn(copyPath), 2);
    EXPECT_EQ(layersIn(originalPath), 0);
    // The listed original is as its file again: choosing it shows none of the copy's edits.
    EXPECT_EQ(original->layers().size(), 0);
}

// Typing in the search field or changing the folder chooses nothing: while the loaded template stays
// listed (or the list shows no row) the save check neither asks nor saves; choosing another template
// still asks.
TEST_F(TemplateEditorWindow, SearchingAndChangingFolderNeverRunTheSaveCheck)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QString folder = previewFolder() + QStringLiteral("/Search");
    const QString elsewhere = previewFolder() + QStringLiteral("/SearchElsewhere");
    // Gives the second folder one template, so that showFolder() can wait for a list that differs
    // from the first folder's two.
    writeTemplate(elsewhere, QStringLiteral("landscape"));
    const QAVO_TemplatePtr loaded = loadNew(window, folder, QStringLiteral("portrait"));
    ASSERT_TRUE(loaded);
    const QString passport = writeTemplate(folder, QStringLiteral("passport"));
    ASSERT_TRUE(showFolder(window, folder, 2));
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    // An unsaved edit has to exist, since without one the save check would have nothing to ask and
    // the test would pass for the wrong reason.
    ASSERT_TRUE(loaded->hasUnsavedChanges());
    QFile file(loaded->documentURL().toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    file.close();
    int panels = 0;
    QDialog* shown = nullptr;
    QObject::connect(window->saveCheck(), &QAVO_TemplateSaveCheck::panelShown, window, [&](QDialog* panel) {
        ++panels;
        shown = panel;
    });
    // Four things must hold at once: no panel was shown, the same object is loaded, its edit is
    // still pending, and the file on disk has its old bytes. The last two rule out a silent
    // discard and a silent save.
    const auto stayed = [&] {
        QFile now(loaded->documentURL().toLocalFile());
        return panels == 0 && window->loadedTemplate() == loaded && loaded->hasUnsavedChanges() && now.open(QIODevice::ReadOnly)
               && now.readAll() == onDisk;
    };

    // Under "ask" a wrong check would show a panel; under "save" it would write the file without
    // one.
    for (const int answer : {QAVO_TemplateSaveCheck::kAnswerAsk, QAVO_TemplateSaveCheck::kAnswerSave}) {
        Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, answer);
        ASSERT_TRUE(focusIn(window->searchFieldTemplates()));
        // Typed key by key, with the pauses of a person typing: "p" and "port" keep the template
        // listed, "portr" leaves it alone in the list.
        for (const QChar key : QStringLiteral("portr")) {
            QTest::keyClicks(window->searchFieldTemplates(), QString(key));
            // The pause lets the list follow each key, so the selection changes caused by every
            // intermediate search are tried and not just those of the full word.
            spinFor(120);
        }
        EXPECT_TRUE(stayed()) << "typing, setting " << answer;
        // Cleared before changing folders: showFolder() counts the listed rows, and a search left
        // in the field would hide some of them.
        window->searchFieldTemplates()->clear();
        spinFor(150);
        // Another folder, where the template is not listed, and back.
        ASSERT_TRUE(showFolder(window, elsewhere, 1));
        spinFor(150);
        ASSERT_TRUE(showFolder(window, folder, 2));
        spinFor(150);
        // Coming back lists the loaded template again; the row that then gets selected for it must
        // not count as a choice.
        EXPECT_TRUE(stayed()) << "changing folder, setting " << answer;
    }

    // A real choice still asks.
    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerAsk);
    qsizetype passportRow = -1;
    for (qsizetype row = 0; row < window->controllerTemplates()->rowCount(); ++row)
        if (window->controllerTemplates()->arrangedObject(row)->documentURL().toLocalFile() == passport)
            passportRow = row;
    ASSERT_GE(passportRow, 0);
    // Selects through the table view, the way a click does, in contrast to the selections the list
    // made by itself above.
    window->tableViewTemplates()->selectRow(int(passportRow));
    ASSERT_TRUE(spinUntil([&] { return shown && shown->isVisible(); }));
    // Exactly one: the count was still 0 after both rounds, so this panel belongs to the choice
    // just made.
    EXPECT_EQ(panels, 1);
    auto* cancel = shown->findChild<QPushButton*>(QStringLiteral("buttonCancel"));
    ASSERT_TRUE(cancel);
    cancel->click();
    EXPECT_TRUE(spinUntil([&] { return !shown->isVisible(); }));
    EXPECT_EQ(window->loadedTemplate(), loaded);
}

// Covers the two ways to lose changes on purpose: the stored answer "discard", and the panel's
// "Never Save", which also stores that answer for later switches.
TEST_F(TemplateEditorWindow, NeverAskingDropsTheChangesAndNeverSaveTickedStoresIt)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QString folder = previewFolder() + QStringLiteral("/Discard");
    const QAVO_TemplatePtr first = loadNew(window, folder, QStringLiteral("one"));
    ASSERT_TRUE(first);
    const QString firstPath = first->documentURL().toLocalFile();
    const QString secondPath = writeTemplate(folder, QStringLiteral("two"));
    ASSERT_TRUE(showFolder(window, folder, 2));
    // Looks up the row by path each time, as the order may change between selections. The cast
    // makes both returns the same type, which a lambda without a stated return type requires.
    const auto rowOf = [&](const QString& path) {
        for (qsizetype row = 0; row < window->controllerTemplates()->rowCount(); ++row)
            if (window->controllerTemplates()->arrangedObject(row)->documentURL().toLocalFile() == path)
                return row;
        return qsizetype(-1);
    };
    QFile file(firstPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes before any edit; they must be found again after the changes were dropped.
    const QByteArray onDisk = file.readAll();
    file.close();
    int panels = 0;
    QDialog* shown = nullptr;
    QObject::connect(window->saveCheck(), &QAVO_TemplateSaveCheck::panelShown, window, [&](QDialog* panel) {
        ++panels;
        shown = panel;
    });

    // Setting 2: no question, the changes go, the file stays as it was, the other template loads.
    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerDiscard);
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    window->selectTemplateAtIndex(rowOf(secondPath));
    // Read without a wait, as no panel stands between the selection and the load.
    ASSERT_TRUE(window->loadedTemplate());
    EXPECT_EQ(window->loadedTemplate()->documentURL().toLocalFile(), secondPath);
    EXPECT_EQ(panels, 0);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), onDisk);
    file.close();

    // Asked (0), with the box ticked: "Never Save" drops the changes and stores 2.
    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerAsk);
    // The template "two" is the loaded one now, so it takes this edit, and the switch back to
    // "one" is what raises the question.
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    window->selectTemplateAtIndex(rowOf(firstPath));
    ASSERT_TRUE(spinUntil([&] { return shown && shown->isVisible(); }));
    auto* box = shown->findChild<QCheckBox*>();
    ASSERT_TRUE(box);
    // Ticking the box has to change the button's text at once: it is compared with "Never Save"
    // before being clicked.
    box->setChecked(true);
    auto* never = shown->findChild<QPushButton*>(QStringLiteral("buttonSaveNot"));
    ASSERT_TRUE(never);
    EXPECT_EQ(never->text(), QStringLiteral("Never Save"));
    never->click();
    ASSERT_TRUE(spinUntil([&] { return window->loadedTemplate() && window->loadedTemplate()->documentURL().toLocalFile() == firstPath; }));
    // The stored answer has moved from "ask" to "discard", so the panel changed the same setting
    // that the first half of the test set by hand.
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey), QAVO_TemplateSaveCheck::kAnswerDiscard);
    EXPECT_EQ(panels, 1);
    box->setChecked(false);
}

// Offers five kinds of data to the layer table's model. Three must each add one layer of the right
// type at the top, and two must be refused without touching the template.
TEST_F(TemplateEditorWindow, DropsOnTheLayerTableAddTemplatesTextsAndPictures)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/Drops"), QStringLiteral("drops"));
    ASSERT_TRUE(loaded);
    QAbstractItemModel* rows = window->tableViewTemplateLayers()->model();
    // The dropped files come from outside the application's folders, so that the copy into
    // Graphics can be told from the original.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString picture = writePicture(outside.filePath(QStringLiteral("dropped.png")), {64, 48}, Qt::blue);
    const QString notes = outside.filePath(QStringLiteral("notes.txt"));
    // A real file whose contents are no picture, so refusing it cannot be put down to a path that
    // does not exist.
    ASSERT_TRUE(writeText(notes, "not a picture"));

    struct Case
    {
        const char* what;
        std::function<void(QMimeData*)> fill;
        bool accepted;
        quint32 type;
    };
    // The refused cases carry type 0, which is not looked at. They come after the picture file, so
    // the picture's layer is still the last one when the loop ends.
    const QList<Case> cases{
        {"a layer",
         [](QMimeData* data) {
             // Built as a bare object and written in the template format, which is what a layer
             // dragged from another window puts into the data.
             const QAVO_TemplatePtr layer = QAVO_Template::makeBareObject();
             layer->setLayerType(QAVO_Template::LayerTypeStamp);
             layer->setFrame(QRectF(0, 0, 50, 20));
             QAVO_TemplatePasteboard::writeObject(*layer, data);
         },
         true, QAVO_Template::LayerTypeStamp},
        {"a text", [](QMimeData* data) { data->setText(QStringLiteral("dropped words")); }, true, QAVO_Template::LayerTypeTextbox},
        {"a picture file", [&](QMimeData* data) { data->setUrls({QUrl::fromLocalFile(picture)}); }, true, QAVO_Template::LayerTypeGraphic},
        {"a file that is no picture", [&](QMimeData* data) { data->setUrls({QUrl::fromLocalFile(notes)}); }, false, 0},
        {"nothing of ours", [](QMimeData* data) { data->setData(QStringLiteral("application/x-other"), "?"); }, false, 0},
    };
    for (const Case& c : cases) {
        QMimeData data;
        c.fill(&data);
        const qsizetype before = loaded->layers().size();
        // Asks first and drops only if the model accepts, in the order a view uses. The model does
        // not own the data, so it can live on the stack here.
        const bool offered = rows->canDropMimeData(&data, Qt::CopyAction, 0, 0, {});
        const bool dropped = offered && rows->dropMimeData(&data, Qt::CopyAction, 0, 0, {});
        EXPECT_EQ(dropped, c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(loaded->layers().size(), before) << c.what;
            continue;
        }
        ASSERT_EQ(loaded->layers().size(), before + 1) << c.what;
        EXPECT_EQ(loaded->layers().last()->layerType(), c.type) << c.what;
        // Dropped at row 0, the new layer goes to the top of the table, which is the end of the
        // template's list.
        EXPECT_EQ(window->templateLayerForRow(0), loaded->layers().last()) << c.what;
    }
    // The dropped picture is copied into Graphics; the original stays where it was.
    EXPECT_TRUE(QFileInfo(picture).isFile());
    // The last layer is the one from the picture file, and its path must lead into Graphics
    // instead of the temporary folder.
    EXPECT_TRUE(loaded->layers().last()->graphicPath().toString().startsWith(QDir::cleanPath(QAVO::qavoDirectoryGraphics().toLocalFile())));
}

// Answers the open panels of two commands. A graphic layer takes one or more pictures; a node
// layer takes a template file and gets a key that continues the numbering of the images.
TEST_F(TemplateEditorWindow, GraphicAndNodeChoosersSetGraphicsAndAddNodes)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/Choosers"), QStringLiteral("choosers"));
    ASSERT_TRUE(loaded);
    const QString graphics = QDir::cleanPath(QAVO::qavoDirectoryGraphics().toLocalFile()) + QStringLiteral("/Choosers");
    // The three pictures lie in one folder, as answerOpenPanel() requires, and their order here is
    // the order expected in the alternates.
    const QStringList pictures{writePicture(graphics + QStringLiteral("/a.png"), {30, 20}, Qt::red),
                               writePicture(graphics + QStringLiteral("/b.png"), {30, 20}, Qt::green),
                               writePicture(graphics + QStringLiteral("/c.png"), {30, 20}, Qt::blue)};

    // A new graphic layer asks for its graphic; three chosen: the first is the graphic, all three the alternates.
    QMetaObject::invokeMethod(window->action(QStringLiteral("addGraphicLayer:")), &QAction::trigger, Qt::QueuedConnection);
    ASSERT_TRUE(answerOpenPanel(pictures));
    // The wait is for the path and not just for the layer, because the layer may exist before its
    // graphic has been chosen.
    ASSERT_TRUE(spinUntil([&] { return !loaded->layers().isEmpty() && loaded->layers().last()->graphicPath().toString() == pictures.first(); }));
    const QAVO_TemplatePtr graphic = loaded->layers().last();
    EXPECT_EQ(graphic->layerType(), QAVO_Template::LayerTypeGraphic);
    EXPECT_EQ(graphic->objectForKeyedSubscript(QStringLiteral("alternates")).toStringList(), pictures);

    // A node: added with the next image key; a file that is no template adds nothing.
    const QString nodes = QDir::cleanPath(QAVO::qavoDirectoryNodes().toLocalFile()) + QStringLiteral("/Choosers");
    // Without this image layer the node's key would not show whether existing images are counted:
    // one image layer must make it "image2".
    window->action(QStringLiteral("addImageLayer:"))->trigger();
    const QString node = writeTemplate(nodes, QStringLiteral("frame"), {100, 80});
    const QString broken = nodes + QStringLiteral("/broken.xml");
    // Not even well-formed XML, so choosing it must neither add a layer nor leave a half-made one.
    ASSERT_TRUE(writeText(broken, "<<< not xml"));
    const qsizetype before = loaded->layers().size();
    QMetaObject::invokeMethod(window->action(QStringLiteral("addNodeLayer:")), &QAction::trigger, Qt::QueuedConnection);
    ASSERT_TRUE(answerOpenPanel({broken}));
    // Nothing signals that a file was turned down, so the test allows some time and then looks at
    // the count.
    spinFor(100);
    EXPECT_EQ(loaded->layers().size(), before);

    QMetaObject::invokeMethod(window->action(QStringLiteral("addNodeLayer:")), &QAction::trigger, Qt::QueuedConnection);
    ASSERT_TRUE(answerOpenPanel({node}));
    // Counted from the same starting number as the broken file, so this one node is all that both
    // attempts added.
    ASSERT_TRUE(spinUntil([&] { return loaded->layers().size() == before + 1; }));
    EXPECT_EQ(loaded->layers().last()->key(), QStringLiteral("image2")) << "after one image layer";
}

// Connects the packages list with the print templates: selecting a package loads the template file
// it names. The second half checks that the list follows changes to package files on disk.
TEST_F(TemplateEditorWindow, SelectingAPackageLoadsTheTemplateItPrintsWith)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QString print = QDir::cleanPath(QAVO::qavoDirectoryTemplatesPrintTemplates().toLocalFile());
    // Written before the package that names it, so the file is there when the package is selected.
    const QString frame = writeTemplate(print, QStringLiteral("Package Frame"), {400, 300});
    const QString packages = QDir::cleanPath(QAVO::qavoDirectoryPackages().toLocalFile());
    const QString withTemplate = packages + QStringLiteral("/Framed.xml");
    const QString without = packages + QStringLiteral("/Bare.xml");
    // The package gives only the file name, and the template loaded below is the one in the print
    // templates folder, so the name is resolved there.
    ASSERT_TRUE(writeText(withTemplate, "<package name=\"Framed\" plucode=\"FRAMED\"><output size=\"{400, 300}\" name=\"Print\">"
                                        "<template id=\"layout1\"><filepath>Package Frame.xml</filepath></template>"
                                        "<layout1 type=\"node\"/></output></package>"));
    ASSERT_TRUE(writeText(without, "<package name=\"Bare\" plucode=\"BARE\"/>"));
    // Returns −1 for a path not in the list, which the waits below use both to see a package
    // arrive and to see it go.
    const auto rowOf = [&](const QString& path) {
        for (qsizetype row = 0; row < window->controllerPackages()->rowCount(); ++row)
            if (window->controllerPackages()->arrangedObject(row)->documentURL().toLocalFile() == path)
                return row;
        return qsizetype(-1);
    };
    ASSERT_TRUE(spinUntil([&] { return rowOf(withTemplate) >= 0 && rowOf(without) >= 0; }));

    // A package that names no template file changes nothing.
    window->tableViewPackages()->selectRow(int(rowOf(without)));
    // Checked before the other package is selected, while no template is loaded, so a wrong load
    // could not be hidden by an earlier one.
    EXPECT_FALSE(window->loadedTemplate());

    window->tableViewPackages()->selectRow(int(rowOf(withTemplate)));
    ASSERT_TRUE(spinUntil([&] { return window->loadedTemplate() != nullptr; }));
    EXPECT_EQ(QDir::cleanPath(window->loadedTemplate()->documentURL().toLocalFile()), frame);
    EXPECT_TRUE(window->mainWindow()->windowTitle().contains(QStringLiteral("Package Frame.xml")));

    // The package file edited on disk stands once in the list, read anew.
    ASSERT_TRUE(writeText(withTemplate, "<package name=\"Framed again\" plucode=\"FRAMED\"/>"));
    // While the list catches up it may hold the old entry or both. The wait ends when exactly one
    // entry has this path and shows the new name; the && keeps arrayedObject's lookup from running
    // on an absent row.
    ASSERT_TRUE(spinUntil([&] {
        int named = 0;
        for (qsizetype row = 0; row < window->controllerPackages()->rowCount(); ++row)
            named += window->controllerPackages()->arrangedObject(row)->documentURL().toLocalFile() == withTemplate;
        return named == 1 && window->controllerPackages()->arrangedObject(rowOf(withTemplate))->name() == QStringLiteral("Framed again");
    }));
    // The packages folder outlives the test, so the files are removed, and the wait confirms that
    // the list drops both rows.
    QFile::remove(withTemplate);
    QFile::remove(without);
    ASSERT_TRUE(spinUntil([&] { return rowOf(withTemplate) < 0 && rowOf(without) < 0; }));
}

// A folder made through the panel has to be watched like those found at start: a template saved
// into it later must appear in the list by itself.
TEST_F(TemplateEditorWindow, TemplatesSavedIntoACategoryMadeMeanwhileAreListed)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    // Shown: a category whose name sorts after the new one, so that the new folder takes its place
    // in the list of folders.
    const QString zeta = previewFolder() + QStringLiteral("/Zeta");
    writeTemplate(zeta, QStringLiteral("zeta"));
    // The file may be left from the other category test; it has the same path, so the folder still
    // holds one template.
    ASSERT_TRUE(showFolder(window, zeta, 1));
    window->addCategoryButtonClicked();
    QDialog* panel = window->panelNewCategory();
    ASSERT_TRUE(panel);
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fieldCategoryName"));
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("Made Meanwhile"));
    window->addPreviewTemplatesSubfolder(1);
    const QString folder = previewFolder() + QStringLiteral("/Made Meanwhile");
    ASSERT_TRUE(spinUntil([&] { return window->popupTemplateSubfolder()->currentText() == QStringLiteral("Made Meanwhile"); }));
    // The pop-up's text and the folder in use are checked separately, because inserting an entry
    // before "Zeta" shifts the positions in the pop-up.
    EXPECT_EQ(QDir::cleanPath(window->categories()->templateFolderCurrent().toLocalFile()), folder);
    EXPECT_TRUE(spinUntil([&] { return listedNames(window).isEmpty(); })) << "the list shows the new folder, not Zeta's templates";
    // Some time later a template is saved into it, through New.
    spinFor(700);
    // Queued, so that the panel opened by New can be found and examined before it is answered.
    QMetaObject::invokeMethod(window->action(QStringLiteral("newDocument:")), &QAction::trigger, Qt::QueuedConnection);
    QFileDialog* shown = QavoTest::waitForFileDialog();
    ASSERT_TRUE(shown);
    // Canonical paths are compared, so a symbolic link on the way to the folder makes no
    // difference.
    EXPECT_EQ(QDir(shown->directory()).canonicalPath(), QDir(folder).canonicalPath());
    // No folder is given, so the name lands in the folder the panel proposed, which was just
    // checked to be the new category.
    ASSERT_TRUE(QavoTest::answerFilePanel(QStringLiteral("fresh")));
    ASSERT_TRUE(spinUntil([&] { return QFileInfo(folder + QStringLiteral("/fresh.xml")).isFile(); }));
    // The list has to pick up the new file without the test choosing the folder again. The longer
    // limit allows for a slow notice from the file system.
    EXPECT_TRUE(spinUntil([&] { return listedNames(window) == QStringList{QStringLiteral("fresh")}; }, 10000)) << listedNames(window).join(u',').toStdString();
}

// Saves pictures of the inspector for a text and an image layer, and of the list of print
// templates shown in a popover.
TEST_F(TemplateEditorWindow, SnapshotsOfTheInspectorAndBothPickers)
{
    QAVO_TemplateEditorQV* window = open();
    ASSERT_TRUE(window);
    const QAVO_TemplatePtr loaded = loadNew(window, previewFolder() + QStringLiteral("/Snapshots"), QStringLiteral("snapshots"));
    ASSERT_TRUE(loaded);
    window->action(QStringLiteral("addTextLayer:"))->trigger();
    window->action(QStringLiteral("addImageLayer:"))->trigger();
    QAVO_LayerViewController* inspector = window->viewControllerLayer();
    // The image layer was added last and is the one first inspected. Waiting for it keeps a late
    // selection from overriding those made in the loop.
    ASSERT_TRUE(spinUntil([&] { return inspector->layer() == loaded->layers().last(); })) << "the added layer is inspected";
    for (quint32 type : {quint32(QAVO_Template::LayerTypeTextbox), quint32(QAVO_Template::LayerTypeImage)}) {
        QAVO_TemplatePtr layer;
        // Finds the layer by type, so the loop does not rely on positions in the list.
        for (const QAVO_TemplatePtr& candidate : loaded->layers())
            if (candidate->layerType() == type)
                layer = candidate;
        ASSERT_TRUE(layer);
        window->selectLayer(layer, false);
        ASSERT_TRUE(spinUntil([&] { return inspector->layer() == layer; }));
        // The panels for the new layer have to be laid out before the window is drawn.
        spinFor(100);
        const QString name = type == QAVO_Template::LayerTypeTextbox ? QStringLiteral("template-editor-inspector-text")
                                                                      : QStringLiteral("template-editor-inspector-image");
        EXPECT_FALSE(saveControlSnapshot(window->mainWindow(), name).isEmpty());
    }

    // The print templates list, on the toolbar as an editor of the preferences hosts it.
    writeTemplate(QDir::cleanPath(QAVO::qavoDirectoryTemplatesPrintTemplates().toLocalFile()), QStringLiteral("Snapshot Print"), {600, 400});
    // The popover may delete its contents when it closes, and this guarded pointer would then turn
    // null.
    QPointer<TemplatesList> list;
    // The list is made by the popover helper, and the callback is how the test gets hold of it. It
    // must have run by the next line, which asserts the pointer.
    PopoverHostedViewController::showPopoverForHostingView<TemplatesList>(window->toolbar(), [&](TemplatesList* made) { list = made; }, {});
    ASSERT_TRUE(list);
    // Waits for at least one row as well, so the snapshot shows the template just written and not
    // an empty list.
    ASSERT_TRUE(spinUntil([&] { return list->isVisible() && list->controller()->rowCount() > 0; }));
    EXPECT_FALSE(saveControlSnapshot(list->window(), QStringLiteral("TemplatesList")).isEmpty());
    // Escape is the operator's way to dismiss the popover, sent here before the fixture closes the
    // window that hosts it.
    QTest::keyClick(list, Qt::Key_Escape);
}
