// The chroma-key editor as the running program reaches it: the application's wiring registers it,
// and the photo cell's "Edit Chroma Key Settings…" and the photo adjustments' button open it.
#include "QAVO_ApplicationParts.h"

#include "AppDelegate.h"
#include "CIFilter.h"
#include "ChromaKeyEditor.h"
#include "Fixtures.h"
#include "Paths.h"
#include "QAVO_ImageURL.h"
#include "QAVO_WorkflowItem.h"
#include "SpinUntil.h"
#include "ZoomShiftViewController.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

ChromaKeyEditor* shownEditor()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            if (auto* editor = top->findChild<ChromaKeyEditor*>())
                return editor;
    return nullptr;
}

} // namespace

TEST(ChromaKeyEditorOpening, ThePhotoCellAndThePhotoAdjustmentsOpenTheEditor)
{
    QAVO_ApplicationParts::install();
    // The application's start-up loads the chroma-key filter the editor keys with.
    Error error;
    EXPECT_TRUE(AppDelegate::loadPlugIn(Paths::resourceFile(QStringLiteral("Verdalume.plugin")), true, &error))
        << error.toLogString().toStdString();
    EXPECT_TRUE(CIFilter::isFilterAvailable(QStringLiteral("Verdalume")));
    const QString path = QavoTest::tempPath(QStringLiteral("cell.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(path, {120, 80}));
    const QUrl photo = QUrl::fromLocalFile(path);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* cell = new QAVO_WorkflowItem(&window);
    cell->setImageItem(QAVO_ImageURL::initWithURL(photo));
    layout->addWidget(cell);
    auto* adjustments = new QPushButton(QStringLiteral("Chroma Key…"), &window);
    layout->addWidget(adjustments);
    window.resize(300, 300);
    window.show();

    // The cell's menu item, as the operator chooses it.
    cell->menuNeedsUpdate(cell->contextMenu());
    QAction* item = nullptr;
    for (QAction* action : cell->contextMenu()->actions())
        if (action->text() == QStringLiteral("Edit Chroma Key Settings…"))
            item = action;
    ASSERT_TRUE(item);
    item->trigger();
    ChromaKeyEditor* editor = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (editor = shownEditor()) != nullptr; }));
    EXPECT_EQ(editor->urlImage(), photo);
    editor->closeEditor();
    ASSERT_TRUE(spinUntil([&] { return shownEditor() == nullptr; }));

    // The photo adjustments' chroma-key button goes through the same opener.
    ASSERT_TRUE(ZoomShiftViewController::openChromaKeyEditor(photo, adjustments, 1, nullptr));
    ASSERT_TRUE(spinUntil([&] { return (editor = shownEditor()) != nullptr; }));
    EXPECT_EQ(editor->urlImage(), photo);
    editor->closeEditor();
    spinUntil([&] { return shownEditor() == nullptr; });
}
