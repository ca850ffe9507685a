// The workflow window's templates list: the folder it opens, the template it picks and picks again,
// the filter, the title, files that are no templates, and Trash from its menu.
#include "EditorTemplateFileObjectController.h"

#include "CanvasTestSupport.h"
#include "QAVO.h"
#include "QAVO_EditMenu.h"
#include "QAVO_TemplateFileCommands.h"

#include "CapturedStderr.h"
#include "Defaults.h"
#include "Paths.h"
#include "VisibleDialogs.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QThread>
#include <QUndoStack>

#include <gtest/gtest.h>

using namespace canvastest;

namespace {

// A category folder of the preview templates, made empty.
QString category(const QString& name)
{
    // Each test asks for a folder name of its own, and the folder is emptied here because the
    // tests assert exact file counts: a template left by an earlier run would break them.
    const QString folder = QDir(QAVO::qavoDirectoryTemplatesPreviewTemplates().toLocalFile()).filePath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

// Saves a 300 by 200 container layout without layers under the given file name and returns its
// path. The path comes back even when the save fails; the failure is then reported by the
// expectation, not by the return value. The name stored in the template is separate from the file
// name, so a test can change one and keep the other.
QString writeTemplate(const QString& folder, const QString& fileName, const QString& name = QStringLiteral("listed"))
{
    const QAVO_TemplatePtr root = layout({300, 200});
    root->setObject(name, QStringLiteral("name"));
    const QString path = QDir(folder).filePath(fileName);
    QUrl written;
    // The callback fills a local variable that is checked straight after the call, so this relies
    // on the save answering before it returns.
    root->saveChangesToURL(QUrl::fromLocalFile(path), [&written](const QUrl& saved, const Error&) { written = saved; });
    EXPECT_FALSE(written.isEmpty()) << fileName.toStdString();
    return path;
}

// The templates list in a shown window, as the tests drive it. The window owns the controller once
// it is the central widget, so the raw pointer stays valid as long as the struct and needs no
// delete.
struct List
{
    QMainWindow window;
    EditorTemplateFileObjectController* list = new EditorTemplateFileObjectController;
    List()
    {
        window.setCentralWidget(list);
        window.resize(300, 600);
        window.show();
        // The edit menu is told directly which window is active, so the tests do not depend on the
        // platform giving this window the focus.
        QAVO_EditMenu::windowDidBecomeActive(&window);
    }
    FileObjectViewController& objects() const { return *list->fileObjects(); }
    // Empty while no template is picked, so it can be polled from the start while the list is
    // still loading.
    QString chosenPath() const { return list->templateObject() ? list->templateObject()->documentURL().toLocalFile() : QString(); }
    bool waitForCount(qsizetype count) const
    {
        // Counts the rows left after the filter, not the files in the folder. The wait gives up
        // after 20 seconds and returns false.
        return spinUntil([&] { return objects().arrangedObjects().size() == count; }, 20000);
    }
};

} // namespace

// Whichever template is picked at the start, at least one of the two clicks has to change the
// choice, so a list that ignored clicks would fail.
TEST(EditorTemplateFileObjectController, AClickOnARowPicksItsTemplate)
{
    const QString folder = category(QStringLiteral("Clicked"));
    writeTemplate(folder, QStringLiteral("Alpha.xml"));
    writeTemplate(folder, QStringLiteral("Zulu.xml"));
    Defaults::standard().removeObjectForKey(FileObjectViewController::kDefaultFilenameKey);
    // Set before the list is made, because nothing else in this test tells the list which folder
    // to open.
    Defaults::standard().setURL(FileObjectViewController::kDefaultSubfolderKey, QUrl::fromLocalFile(folder));

    List list;
    ASSERT_TRUE(list.waitForCount(2));
    for (const QString& name : {QStringLiteral("Alpha.xml"), QStringLiteral("Zulu.xml")}) {
        QListView* view = list.list->tableView();
        // The row is looked up by file, not assumed from the order of writing, since the list
        // sorts its rows itself.
        const QModelIndex row = view->model()->index(list.objects().rowOfURL(QUrl::fromLocalFile(QDir(folder).filePath(name))), 0);
        ASSERT_TRUE(row.isValid());
        // The row lies where the view draws it, and a click there picks it.
        ASSERT_TRUE(spinUntil([&] { return view->indexAt(view->visualRect(row).center()) == row; }, 5000)) << name.toStdString();
        // The click is sent to the viewport because visualRect gives viewport coordinates, not
        // those of the view with its frame.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
        EXPECT_TRUE(spinUntil([&] { return list.chosenPath() == QDir(folder).filePath(name); }, 20000)) << list.chosenPath().toStdString();
    }
    // The defaults are shared by the whole process; a folder left here would be opened by the
    // lists of later tests.
    Defaults::standard().removeObjectForKey(FileObjectViewController::kDefaultSubfolderKey);
}

TEST(EditorTemplateFileObjectController, TheDefaultFileIsPickedInEveryFolderAndTheDefaultFolderOpens)
{
    const QString portraits = category(QStringLiteral("Portraits"));
    const QString groups = category(QStringLiteral("Groups"));
    // Both folders hold the same three names, so only the full path shows which folder a picked
    // template came from.
    for (const QString& folder : {portraits, groups}) {
        writeTemplate(folder, QStringLiteral("Alpha.xml"));
        writeTemplate(folder, QStringLiteral("Default.xml"));
        writeTemplate(folder, QStringLiteral("Zulu.xml"));
    }
    Defaults& defaults = Defaults::standard();
    defaults.setURL(FileObjectViewController::kDefaultSubfolderKey, QUrl::fromLocalFile(groups));
    defaults.setString(FileObjectViewController::kDefaultFilenameKey, QStringLiteral("Default.xml"));

    List list;
    ASSERT_TRUE(spinUntil([&] { return list.chosenPath() == QDir(groups).filePath(QStringLiteral("Default.xml")); }, 20000))
        << list.chosenPath().toStdString();
    EXPECT_EQ(list.list->titleLabel()->text(), QStringLiteral("3 Templates"));
    // Newest name first: the list sorts descending unless asked otherwise.
    EXPECT_EQ(list.objects().arrangedObjects().first()->url.fileName(), QStringLiteral("Zulu.xml"));

    // The default name is still set, so the same rule has to pick Default.xml again in the new
    // folder.
    list.objects().setUrlFolder(QUrl::fromLocalFile(portraits));
    ASSERT_TRUE(spinUntil([&] { return list.chosenPath() == QDir(portraits).filePath(QStringLiteral("Default.xml")); }, 20000));

    // The list's template is a copy of the listed one; its file is what the area sees.
    const FileObjectViewController::FileObjectPtr listed = list.objects().object();
    ASSERT_TRUE(listed);
    // Compared as plain addresses: the point is that these are two objects, whatever their
    // contents.
    EXPECT_NE(static_cast<const void*>(list.list->templateObject().get()), listed->object.get());

    // Without the default name, the object last used in the folder comes back.
    defaults.removeObjectForKey(FileObjectViewController::kDefaultFilenameKey);
    // Selecting a row is enough to record its file as the last used one of that folder; the next
    // checks read that record through the list and in the stored dictionary, which is keyed by
    // folder path.
    list.objects().selectArrangedRows({list.objects().rowOfURL(QUrl::fromLocalFile(QDir(portraits).filePath(QStringLiteral("Zulu.xml"))))});
    ASSERT_TRUE(spinUntil([&] { return list.chosenPath().endsWith(QStringLiteral("Portraits/Zulu.xml")); }, 20000));
    EXPECT_EQ(list.objects().lastUsedObjectForFolder(QUrl::fromLocalFile(portraits)).toLocalFile(), QDir(portraits).filePath(QStringLiteral("Zulu.xml")));
    EXPECT_TRUE(defaults.dictionaryForKey(QStringLiteral("lastUsedTemplateFileObjectController")).contains(portraits));

    // The workflow canvas asks for the template of a file: paths compare regardless of case.
    list.list->setMatchingURL(QUrl::fromLocalFile(QDir(portraits).filePath(QStringLiteral("ALPHA.XML"))));
    // ALPHA.XML was asked for, yet the picked path must end in Alpha.xml: this comparison does
    // respect case, so the listed file's own spelling has to come back.
    ASSERT_TRUE(spinUntil([&] { return list.chosenPath().endsWith(QStringLiteral("Portraits/Alpha.xml")); }, 20000));
    defaults.removeObjectForKey(FileObjectViewController::kDefaultSubfolderKey);
}

TEST(EditorTemplateFileObjectController, ARewrittenTemplateIsListedAnewAndPickedAgain)
{
    const QString folder = category(QStringLiteral("Rewritten"));
    const QString path = writeTemplate(folder, QStringLiteral("Shown.xml"), QStringLiteral("before"));
    writeTemplate(folder, QStringLiteral("Other.xml"));
    Defaults::standard().setURL(FileObjectViewController::kDefaultSubfolderKey, QUrl::fromLocalFile(folder));
    Defaults::standard().setString(FileObjectViewController::kDefaultFilenameKey, QStringLiteral("Shown.xml"));
    List list;
    ASSERT_TRUE(spinUntil([&] { return list.chosenPath() == path; }, 20000));
    // Kept for comparison: after the rewrite the list must hand out a different object, not this
    // one with a new name.
    const QAVO_TemplatePtr first = list.list->templateObject();
    Defaults::standard().removeObjectForKey(FileObjectViewController::kDefaultFilenameKey);

    // Saved again (a later modification time): a new object, chosen again.
    QThread::msleep(20);
    // The file is changed through an instance got from its URL, not through the list's working
    // template, so the list has to pick up the rewrite by itself.
    const QAVO_TemplatePtr changed = QAVO_Template::instanceWithXMLObject(QUrl::fromLocalFile(path));
    changed->setObject(QStringLiteral("after"), QStringLiteral("name"));
    changed->saveChanges({});
    ASSERT_TRUE(spinUntil([&] { return list.list->templateObject() != first && list.list->templateObject()->name() == QStringLiteral("after"); },
                          20000));
    EXPECT_EQ(list.chosenPath(), path);
    // One selected row and still two rows in all: the rewritten template takes the place of its
    // old entry instead of being listed beside it.
    EXPECT_EQ(list.objects().selectedObjects().size(), 1);
    EXPECT_EQ(list.objects().arrangedObjects().size(), 2);

    // Revert makes a fresh copy of the listed template.
    const QAVO_TemplatePtr working = list.list->templateObject();
    list.list->revertToSavedTemplate();
    ASSERT_TRUE(spinUntil([&] { return list.list->templateObject() != working; }, 20000));
    EXPECT_EQ(list.chosenPath(), path);
    Defaults::standard().removeObjectForKey(FileObjectViewController::kDefaultSubfolderKey);
}

TEST(EditorTemplateFileObjectController, TheFilterMatchesRegardlessOfCaseAndAccentsAndTheTitleCounts)
{
    const QString folder = category(QStringLiteral("Filtered"));
    // The filter "port" has to find three of these: "Portrait 4x6" despite the capital, "passport"
    // in the middle of the word and "Pôrtrait" despite the accent. "Group" does not contain it.
    for (const QString& name : {QStringLiteral("Portrait 4x6.xml"), QStringLiteral("passport.xml"), QStringLiteral("Pôrtrait.xml"),
                                QStringLiteral("Group.xml")})
        writeTemplate(folder, name);
    // A file that is no template is left out, with a line in the log.
    QFile broken(QDir(folder).filePath(QStringLiteral("notes.xml")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<notes>not a template</notes>");
    broken.close();

    // Capturing starts before the folder is opened, since the line about the broken file is
    // written while the folder is read.
    CapturedStderr captured;
    List list;
    list.objects().setUrlFolder(QUrl::fromLocalFile(folder));
    // Five files lie in the folder and four are listed. The log is read only after this wait, when
    // the folder has been gone through.
    ASSERT_TRUE(list.waitForCount(4));
    const QString log = captured.text();
    EXPECT_TRUE(log.contains(QStringLiteral("notes.xml"))) << log.right(2000).toStdString();
    EXPECT_EQ(list.list->titleLabel()->text(), QStringLiteral("4 Templates"));

    list.list->searchField()->setText(QStringLiteral("port"));
    ASSERT_TRUE(list.waitForCount(3));
    EXPECT_EQ(list.list->titleLabel()->text(), QStringLiteral("3 Templates"));
    list.list->searchField()->setText(QStringLiteral("group"));
    ASSERT_TRUE(list.waitForCount(1));
    // The title uses the singular for exactly one template; the empty folder below shows that zero
    // takes the plural.
    EXPECT_EQ(list.list->titleLabel()->text(), QStringLiteral("1 Template"));

    const QString empty = category(QStringLiteral("Empty"));
    // The filter is cleared first, so the zero that follows comes from the empty folder alone.
    list.list->searchField()->clear();
    list.objects().setUrlFolder(QUrl::fromLocalFile(empty));
    ASSERT_TRUE(list.waitForCount(0));
    EXPECT_EQ(list.list->titleLabel()->text(), QStringLiteral("0 Templates"));
}

TEST(EditorTemplateFileObjectController, TrashFromTheMenuAsksAndUndoBringsTheTemplateBack)
{
    const QString folder = category(QStringLiteral("Trashed"));
    const QString doomed = writeTemplate(folder, QStringLiteral("Doomed.xml"));
    const QString kept = writeTemplate(folder, QStringLiteral("Kept.xml"));
    List list;
    list.objects().setUrlFolder(QUrl::fromLocalFile(folder));
    ASSERT_TRUE(list.waitForCount(2));

    // The menu of an unselected row names its file; of one of several selected rows, the selection.
    const int doomedRow = list.objects().rowOfURL(QUrl::fromLocalFile(doomed));
    const int keptRow = list.objects().rowOfURL(QUrl::fromLocalFile(kept));
    // Only Kept is selected, so the menu asked for on the Doomed row belongs to a row outside the
    // selection.
    list.objects().selectArrangedRows({keptRow});
    QMenu* menu = list.list->contextMenu();
    list.objects().updateContextMenu(menu, doomedRow);
    QAction* trash = nullptr;
    QAction* reveal = nullptr;
    // The items are found by their action property because their texts change with the row the
    // menu is for.
    for (QAction* item : menu->actions()) {
        if (item->property("action").toString() == QAVO_TemplateFileCommands::kMoveToTrashAction)
            trash = item;
        if (item->property("action").toString() == QAVO_TemplateFileCommands::kRevealAction)
            reveal = item;
    }
    ASSERT_TRUE(trash && reveal);
    EXPECT_EQ(trash->text(), QStringLiteral("Move \"Doomed\" to the Trash \u2026"));
    EXPECT_EQ(reveal->text(), QStringLiteral("Reveal \"Doomed\" in Finder \u2026"));
    list.objects().selectArrangedRows({doomedRow, keptRow});
    list.objects().updateContextMenu(menu, keptRow);
    // The same action is read again after the second update, so updating has to retitle the
    // existing items and not replace them, or this pointer would no longer be the menu's.
    EXPECT_EQ(trash->text(), QStringLiteral("Move \"selected items\" to the Trash \u2026"));

    // The selection is narrowed to Doomed again before the trigger; with both rows still selected
    // the command would concern Kept too.
    list.objects().selectArrangedRows({doomedRow});
    list.objects().updateContextMenu(menu, doomedRow);
    trash->trigger();
    // The alert is answered after the trigger has returned, so the confirmation must not block
    // inside the trigger. The file goes only once the button is pressed, hence the wait that
    // follows.
    ASSERT_TRUE(QavoTest::answerAlert(QAVO_TemplateFileCommands::kConfirmMessage, QAVO_TemplateFileCommands::kConfirmButton));
    ASSERT_TRUE(spinUntil([&] { return !QFileInfo::exists(doomed); }));
    // The trash follows the freedesktop layout: the file itself goes under files, and a trashinfo
    // record of the same name under info.
    EXPECT_TRUE(QFileInfo::exists(QDir(Paths::trash()).filePath(QStringLiteral("files/Doomed.xml"))));
    ASSERT_TRUE(list.waitForCount(1));

    QUndoStack* stack = list.list->undoStack();
    ASSERT_TRUE(stack && stack->canUndo());
    EXPECT_EQ(stack->undoText(), QAVO_TemplateFileCommands::kMoveFilesToTrashActionName);
    stack->undo();
    // Checked without a wait, so undo has to put the file back before it returns. Its trashinfo
    // record must be gone as well, while the list may take a moment to show the second row again.
    EXPECT_TRUE(QFileInfo::exists(doomed));
    EXPECT_FALSE(QFileInfo::exists(QDir(Paths::trash()).filePath(QStringLiteral("info/Doomed.xml.trashinfo"))));
    ASSERT_TRUE(list.waitForCount(2));
}
