// The station's Edit → Undo as the operator reaches it in the program's wiring: a photo cell of the
// real workflow window removes the photo's saved settings, and the main menu's Undo, named after the
// step, gives the record back.
#include "ProgramStart.h"

#include "AppDelegate.h"
#include "ImageBrowserViewController.h"
#include "QAVO_EditMenu.h"
#include "QAVO_ImageURL.h"
#include "QAVO_ImageURLObserver.h"
#include "QAVO_WorkflowItem.h"
#include "ViewControllerQV.h"

#include "Fixtures.h"
#include "SpinUntil.h"
#include "VisibleDialogs.h"

#include "NSURL_QAVOXMP.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <memory>

namespace {

QMenu* editMenu(const AppDelegate& delegate)
{
    for (QAction* menu : delegate.mainMenu()->actions())
        if (menu->objectName() == QAVO_EditMenu::kIdentifier)
            return menu->menu();
    return nullptr;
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

    std::unique_ptr<AppDelegate> delegate;
    QMainWindow* window = nullptr;
    QMenu* menu = nullptr;
};

} // namespace

TEST_F(ProgramUndo, RemovingAPhotosSavedSettingsIsTakenBackByEditUndo)
{
    ViewControllerQV* workflow = delegate->vcqv();
    ASSERT_TRUE(workflow && workflow->imageBrowserViewController());

    const QString path = QavoTest::tempPath(QStringLiteral("C7_0001.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(path, {120, 80}));
    const QUrl url = QUrl::fromLocalFile(path);
    const QVariantMap record{{QStringLiteral("image1"), QVariantMap{{QStringLiteral("rotation"), 0.5}}}};
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(url, record));

    // A photo cell of the workflow window, owned by its image browser.
    auto* cell = new QAVO_WorkflowItem(workflow);
    cell->setWorkflow(dynamic_cast<QAVO_ImageURLObserver*>(workflow->imageBrowserViewController()));
    cell->setImageItem(QAVO_ImageURL::initWithURL(url));
    spinFor(100);
    const std::optional<QVariantMap> before = NSURL_QAVOXMP::qavoXMP(url);
    ASSERT_TRUE(before && before->contains(QStringLiteral("image1")));

    cell->removeQavoXMP(nullptr);
    ASSERT_TRUE(QavoTest::answerAlert(QStringLiteral("Really Remove All Saved Settings from C7_0001.jpg?"), QStringLiteral("OK")));
    ASSERT_TRUE(spinUntil([&] { return NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap()).isEmpty(); }));

    QAction* undo = undoItem();
    ASSERT_TRUE(undo);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Remove All Custom Settings"));
    undo->trigger();
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(url), before);
    // Redo removes it again, by its name too.
    QAVO_EditMenu::validate(menu);
    QAction* redo = editItem(menu, QAVO_EditMenu::kRedoAction);
    EXPECT_EQ(redo->text(), QStringLiteral("Redo Remove All Custom Settings"));
    redo->trigger();
    EXPECT_TRUE(NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap()).isEmpty());

    delete cell;
}
