// The template area's file commands: the save check and its panel, Save As into the templates
// folder, the PNG export, and Trash with its undo.
#include "EditorTemplateViewController.h"

#include "EditorTestSupport.h"
#include "QAVO_TemplateFileCommands.h"
#include "QAVO_TemplateSaveCheck.h"

#include "Defaults.h"
#include "Paths.h"
#include "VisibleDialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QUndoStack>

#include <gtest/gtest.h>

using namespace editortest;

namespace {

// Hands out the save check's own key constant, so the tests write the very default the check
// reads. The value lives in the shared defaults and outlasts a test, which is why the tests that
// set it also remove it at their end.
const QString& confirmKey()
{
    return QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey;
}

// Records what the save check hands to its reply. The answered flag tells a refusal from a reply
// that has not come yet, since mayClose is false in both cases.
struct Answer
{
    bool answered = false;
    bool mayClose = false;
    // Empty when the changes were dropped; after Save it is the template's document URL.
    QUrl saved;
};

} // namespace

// Runs four rounds against one template and one save check: remembered discard, ticked Don't Save,
// unticked Save, ticked Cancel. The rounds build on each other: the key, the box and the unsaved
// change are left as the round before ended, so each round first sets what it needs.
TEST(EditorTemplateViewController_files, TheSaveCheckFollowsTheRememberedAnswer)
{
    Area area;
    const QAVO_TemplatePtr edited = area.savedTemplate(QStringLiteral("check"), {QStringLiteral("0")});
    // The template was just read back from its file and is unchanged; its one layer stands at x =
    // 20, so 77 is a real change.
    edited->layers().first()->setX(77);
    ASSERT_TRUE(edited->hasUnsavedChanges());
    QAVO_TemplateSaveCheck& check = *area.area->saveCheck();
    // The bytes are taken before the first round, so the later comparison shows that dropping the
    // changes wrote nothing.
    const QByteArray onDisk = [&] {
        QFile file(edited->documentURL().toLocalFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    Answer answer;
    // Overwrites the whole record through a reference. Setting answer back to {} before a round is
    // therefore needed, or the wait would end at once on the reply of the round before.
    auto reply = [&answer](bool mayClose, const QUrl& saved) { answer = {true, mayClose, saved}; };

    // 2: the changes are dropped without a question, the file left alone.
    Defaults::standard().setInteger(confirmKey(), QAVO_TemplateSaveCheck::kAnswerDiscard);
    // The reply is checked right after the call with no event loop in between: a remembered
    // discard has to answer before the call returns.
    check.verifyShouldCloseCurrentTemplate(edited, reply);
    EXPECT_TRUE(answer.answered && answer.mayClose && answer.saved.isEmpty());
    QFile file(edited->documentURL().toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), onDisk);
    file.close();

    // 0: the panel asks; ticked, Don't Save reads "Never Save" and remembers 2.
    Defaults::standard().setInteger(confirmKey(), QAVO_TemplateSaveCheck::kAnswerAsk);
    answer = {};
    QSignalSpy panels(&check, &QAVO_TemplateSaveCheck::panelShown);
    check.verifyShouldCloseCurrentTemplate(edited, reply);
    ASSERT_EQ(panels.count(), 1);
    // The later rounds click buttons through this same pointer, so the test relies on the check
    // keeping one dialog and showing it again.
    QDialog* panel = check.panelTemplateChangesSave();
    EXPECT_TRUE(panel->isVisible());
    auto* dontSave = panel->findChild<QPushButton*>(QStringLiteral("buttonSaveNot"));
    auto* save = panel->findChild<QPushButton*>(QStringLiteral("buttonSave"));
    ASSERT_TRUE(dontSave && save);
    EXPECT_EQ(dontSave->text(), QStringLiteral("Don't Save"));
    // Ticking the box relabels both buttons at once, before any click, so the user sees that the
    // choice will be remembered.
    panel->findChild<QCheckBox*>()->setChecked(true);
    EXPECT_EQ(dontSave->text(), QStringLiteral("Never Save"));
    EXPECT_EQ(save->text(), QStringLiteral("Save Always"));
    dontSave->click();
    ASSERT_TRUE(spinUntil([&] { return answer.answered; }));
    EXPECT_TRUE(answer.mayClose);
    EXPECT_EQ(Defaults::standard().integerForKey(confirmKey()), QAVO_TemplateSaveCheck::kAnswerDiscard);

    // Save without the box: the key goes back to 0 and the template is saved.
    Defaults::standard().setInteger(confirmKey(), QAVO_TemplateSaveCheck::kAnswerAsk);
    // The box is still ticked from the round before. Left so, the button would stand for Save
    // Always and the key would not be expected to end at 0.
    check.setTemplateChangesDoNotAsk(false);
    answer = {};
    check.verifyShouldCloseCurrentTemplate(edited, reply);
    panel->findChild<QPushButton*>(QStringLiteral("buttonSave"))->click();
    ASSERT_TRUE(spinUntil([&] { return answer.answered; }));
    EXPECT_TRUE(answer.mayClose);
    EXPECT_EQ(answer.saved, edited->documentURL());
    EXPECT_EQ(Defaults::standard().integerForKey(confirmKey()), QAVO_TemplateSaveCheck::kAnswerAsk);
    EXPECT_FALSE(edited->hasUnsavedChanges());

    // Cancel refuses the switch and remembers nothing, even ticked.
    edited->layers().first()->setX(78);
    check.setTemplateChangesDoNotAsk(true);
    answer = {};
    check.verifyShouldCloseCurrentTemplate(edited, reply);
    panel->findChild<QPushButton*>(QStringLiteral("buttonCancel"))->click();
    ASSERT_TRUE(spinUntil([&] { return answer.answered; }));
    EXPECT_FALSE(answer.mayClose);
    EXPECT_EQ(Defaults::standard().integerForKey(confirmKey()), QAVO_TemplateSaveCheck::kAnswerAsk);
    Defaults::standard().removeObjectForKey(confirmKey());
}

// Selecting another row makes the area leave a template that has no file yet, with Save as the
// remembered answer. The first pass cancels the file panel, the second one names a file; both
// start from the same empty selection.
TEST(EditorTemplateViewController_files, WithSaveAnUnsavedNewTemplateAsksForAFileAndCancelKeepsEverything)
{
    // Removed before the area is built, so that it does not start with a template remembered from
    // an earlier test.
    Defaults::standard().removeObjectForKey(EditorTemplateViewController::kLastLoadedKey);
    Area area(EditorTemplateViewController::TemplatesTable | EditorTemplateViewController::LayersTable);
    area.savedTemplate(QStringLiteral("list-one"), {QStringLiteral("0")});
    area.savedTemplate(QStringLiteral("list-two"), {QStringLiteral("0")});
    // At least two, not exactly two: the templates folder is shared and may hold files other tests
    // saved. For the same reason the test speaks of row 1 and not of a name.
    ASSERT_TRUE(spinUntil([&] { return area.area->templates().size() >= 2; }, 20000));
    const QAVO_TemplatePtr fresh = layout({300, 200});
    area.load(fresh);
    ASSERT_TRUE(fresh->hasUnsavedChanges());
    Defaults::standard().setInteger(confirmKey(), QAVO_TemplateSaveCheck::kAnswerSave);
    QTableView* table = area.area->tableViewTemplates();
    // The new template is in no row, so nothing is selected. This is the state a cancelled switch
    // has to restore.
    ASSERT_TRUE(table->selectionModel()->selectedRows().isEmpty());

    table->selectRow(1);
    QFileDialog* panel = QavoTest::waitForFileDialog();
    ASSERT_TRUE(panel);
    // Canonical paths are compared because either side may reach the folder through a symbolic
    // link.
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(QAVO::qavoDirectoryTemplates().toLocalFile()).canonicalPath());
    EXPECT_EQ(panel->windowTitle(), QAVO_TemplateSaveCheck::kNewTemplateTitle);
    panel->reject();
    // The expected outcome is that nothing changes, so there is no condition to wait for; the
    // pause gives a wrongly continued switch time to show.
    settle(100);
    EXPECT_EQ(area.area->templateObject(), fresh);
    EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty());

    // Choosing a file saves it there (".xml" added to a bare name) and the other template comes.
    table->selectRow(1);
    ASSERT_TRUE(QavoTest::answerFilePanel(QStringLiteral("Portrait")));
    const QString written = QDir(QAVO::qavoDirectoryTemplates().toLocalFile()).filePath(QStringLiteral("Portrait.xml"));
    // The list is read anew on each pass, as the newly saved file may change it. value(1) gives a
    // null pointer instead of failing if the list is short for a moment.
    ASSERT_TRUE(spinUntil([&] { return area.area->templateObject() == area.area->templates().value(1); }));
    EXPECT_TRUE(QFileInfo(written).isFile());
    EXPECT_TRUE(QAVO_Template::instanceWithXMLObject(QUrl::fromLocalFile(written)));
    Defaults::standard().removeObjectForKey(confirmKey());
}

TEST(EditorTemplateViewController_files, SaveAsPngAndTheTableMenuTitles)
{
    Area area(EditorTemplateViewController::TemplatesTable | EditorTemplateViewController::LayersTable);
    // 240 × 160 differs from the helper's default of 600 × 400, so the size of the image proves
    // that it came from this template.
    const QAVO_TemplatePtr shown = area.savedTemplate(QStringLiteral("export"), {QStringLiteral("0")}, {240, 160});
    area.load(shown);
    const QUrl png = QUrl::fromLocalFile(area.dir.filePath(QStringLiteral("export.png")));
    bool done = false;
    Error failure;
    // The callback writes to locals of this test, so the test waits for it before going on.
    area.area->writePNG(png, [&](const Error& error) {
        done = true;
        failure = error;
    });
    ASSERT_TRUE(spinUntil([&] { return done; }, 20000));
    EXPECT_TRUE(failure.isNull()) << failure.localizedDescription().toStdString();
    // One pixel per template unit. Naming the format makes a file that is not a PNG load as a null
    // image of size 0 × 0, which fails here.
    EXPECT_EQ(QImage(png.toLocalFile(), "PNG").size(), QSize(240, 160));

    // The layer menu offers the PNG export once when the output options ask for it.
    QMenu menu;
    Defaults::standard().setInteger(EditorTemplateViewController::kOutputOptionsKey, EditorTemplateViewController::kOutputOptionPNG);
    area.area->canvasMenuNeedsUpdate(&menu);
    // The second update stands for opening the menu again: it has to find the item already there
    // and not add another.
    area.area->canvasMenuNeedsUpdate(&menu);
    int items = 0;
    for (QAction* item : menu.actions())
        if (item->text() == QStringLiteral("Save as PNG\u2026") && item->isVisible())
            ++items;
    EXPECT_EQ(items, 1);
    Defaults::standard().removeObjectForKey(EditorTemplateViewController::kOutputOptionsKey);
    area.area->canvasMenuNeedsUpdate(&menu);
    // The item may stay in the menu as long as it is hidden; a menu without it passes as well.
    for (QAction* item : menu.actions())
        if (item->text() == QStringLiteral("Save as PNG\u2026"))
            EXPECT_FALSE(item->isVisible());

    // A reveal item whose object is a web address beeps and reveals nothing.
    QAction web;
    web.setData(QVariantList{QUrl(QStringLiteral("https://example.com/a.xml"))});
    EXPECT_FALSE(QAVO_TemplateFileCommands::revealItem(&web, "test", __LINE__));
    // A single file is named without its folder and its ".xml"; with an empty list the flag picks
    // the singular or the plural wording.
    EXPECT_EQ(QAVO_TemplateFileCommands::labelForURLs({QUrl::fromLocalFile(QStringLiteral("/t/Portrait 4x6.xml"))}, false),
              QStringLiteral("Portrait 4x6"));
    EXPECT_EQ(QAVO_TemplateFileCommands::labelForURLs({}, false), QStringLiteral("selected item"));
    EXPECT_EQ(QAVO_TemplateFileCommands::labelForURLs({}, true), QStringLiteral("selected items"));
}

// Sends the same three files, one of which does not exist, through a cancelled and a confirmed
// move, then undoes the confirmed one after one of the names has been taken again.
TEST(EditorTemplateViewController_files, TrashAsksMovesAndUndoPutsBackOnlyWhatMoved)
{
    Area area;
    const QString folder = QAVO::qavoDirectoryTemplates().toLocalFile();
    const QString first = QDir(folder).filePath(QStringLiteral("trash-one.xml"));
    const QString second = QDir(folder).filePath(QStringLiteral("trash-two.xml"));
    const QString missing = QDir(folder).filePath(QStringLiteral("trash-missing.xml"));
    // The third path is left out on purpose. The content does not matter here, as the files only
    // have to exist to be moved.
    for (const QString& path : {first, second}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<data/>");
    }
    QUndoStack stack;
    const QList<QUrl> urls{QUrl::fromLocalFile(first), QUrl::fromLocalFile(second), QUrl::fromLocalFile(missing)};

    // Cancel leaves the files.
    QAVO_TemplateFileCommands::moveToTrash(area.area, &stack, urls);
    ASSERT_TRUE(QavoTest::answerAlert(QAVO_TemplateFileCommands::kConfirmMessage, QStringLiteral("Cancel")));
    settle(100);
    EXPECT_TRUE(QFileInfo::exists(first) && QFileInfo::exists(second));
    // A cancelled move must not leave an undo step that would have nothing to put back.
    EXPECT_EQ(stack.count(), 0);

    // Confirmed: both land in the trash of the test's data folder; the missing one is reported.
    QList<QUrl> moved;
    bool done = false;
    QAVO_TemplateFileCommands::moveToTrash(area.area, &stack, urls, [&](const QList<QUrl>& files) {
        moved = files;
        done = true;
    });
    ASSERT_TRUE(QavoTest::answerAlert(QAVO_TemplateFileCommands::kConfirmMessage, QAVO_TemplateFileCommands::kConfirmButton));
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // The callback gets the files that really moved, two of the three, in the order they were
    // passed in.
    EXPECT_EQ(moved, (QList<QUrl>{QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
    EXPECT_FALSE(QFileInfo::exists(first) || QFileInfo::exists(second));
    // The freedesktop trash layout keeps the trashed files themselves in a "files" folder.
    const QString trash = QDir(Paths::trash()).filePath(QStringLiteral("files"));
    EXPECT_TRUE(QFileInfo::exists(QDir(trash).filePath(QStringLiteral("trash-one.xml"))));
    EXPECT_TRUE(QDir::cleanPath(Paths::trash()).startsWith(QDir::cleanPath(qEnvironmentVariable("XDG_DATA_HOME"))));
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
            box->close();   // the report of the file that could not move
    // Both files share one undo step, so a single undo brings back the whole move.
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.undoText(), QAVO_TemplateFileCommands::kMoveFilesToTrashActionName);

    // A file that took the name meanwhile is not replaced; the other comes back.
    QFile taken(second);
    // Takes the second name with other content, so that the bytes read at the end tell the new
    // file from the trashed "<data/>".
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("newer");
    taken.close();
    stack.undo();
    EXPECT_TRUE(QFileInfo::exists(first));
    QFile kept(second);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("newer"));
}
