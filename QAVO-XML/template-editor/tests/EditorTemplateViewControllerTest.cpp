// The workflow window's template area: undo histories per template, the layer commands and their
// undo steps, the photo steps, the coalesced preview and the modes.
#include "EditorTemplateViewController.h"

#include "DrawingOverlayViewController.h"
#include "EditorTestSupport.h"
#include "QAVO_OpModeValueTransformer.h"
#include "QAVO_TemplateLayerCommands.h"
#include "QAVO_TemplatePasteboard.h"

#include "ControlSnapshot.h"
#include "Defaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QMimeData>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QUndoGroup>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace editortest;

namespace {

// Lists the z-levels in the order layers() gives, so one comparison checks both the order of the
// layers and their numbering.
QStringList levels(const QAVO_TemplatePtr& shown)
{
    QStringList found;
    for (const QAVO_TemplatePtr& layer : shown->layers())
        found.append(layer->zLevelString());
    return found;
}

// Puts raw bytes under the table's own row type without going through mimeDataForRows(), which
// lets a test build payloads that a real drag would not produce. The caller owns the result.
std::unique_ptr<QMimeData> rowsPayload(const QByteArray& text)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(EditorTemplateViewController::kLayerIndexType, text);
    return data;
}

} // namespace

// The stack pointers are kept across loads and compared by address: a template loaded again must
// get back the very same QUndoStack, not one with equal contents.
TEST(EditorTemplateViewController, EachTemplateKeepsItsHistoryWhileTheSameObjectComesBack)
{
    Area area;
    const QAVO_TemplatePtr a = area.savedTemplate(QStringLiteral("history-a"), {QStringLiteral("0")});
    const QAVO_TemplatePtr b = area.savedTemplate(QStringLiteral("history-b"), {QStringLiteral("0")});
    area.area->setOperationMode(QAVO_WorkflowCanvasOwner::kModeArrange);

    // The Edit menu finds its stack through the window, so each load is checked twice: what the
    // area returns from undo() and what the window hands to the menu must agree.
    area.load(a);
    QUndoStack* stackA = area.area->undo();
    ASSERT_TRUE(stackA);
    EXPECT_EQ(QAVO_EditMenu::windowUndoStack(&area.window), stackA);
    area.area->addTextLayer();
    // Adding a layer leads to two steps, so the count is waited for rather than read straight
    // away. Going on at 1 would switch templates before the selection's step had been made.
    ASSERT_TRUE(spinUntil([&] { return stackA->count() == 2; }));   // the layer, then its selection

    area.load(b);
    EXPECT_NE(area.area->undo(), stackA);
    EXPECT_EQ(area.area->undo()->count(), 0);
    EXPECT_EQ(QAVO_EditMenu::windowUndoStack(&area.window), area.area->undo());

    area.load(a);
    EXPECT_EQ(area.area->undo(), stackA);
    EXPECT_EQ(stackA->count(), 2);
    EXPECT_EQ(stackA->undoText(), QStringLiteral("Select Layer"));

    // The file read anew is another object: its history starts empty.
    const QAVO_TemplatePtr again = QAVO_Template::instanceWithXMLObject(a->documentURL());
    // The URL is the same as that of the first template, but the history belongs to the object, so
    // the two steps made on the first object must not appear here.
    area.load(again);
    ASSERT_TRUE(area.area->undo());
    EXPECT_EQ(area.area->undo()->count(), 0);

    // A template without a file keeps one history for as long as it is the same object.
    const QAVO_TemplatePtr loose = layout({400, 300});
    area.load(loose);
    QUndoStack* looseStack = area.area->undo();
    ASSERT_TRUE(looseStack);
    area.area->addTextLayer();
    ASSERT_TRUE(spinUntil([&] { return looseStack->count() == 2; }));
    area.load(b);
    area.load(loose);
    EXPECT_EQ(area.area->undo(), looseStack);
    EXPECT_EQ(looseStack->count(), 2);

    // No template: Undo follows the window's own stack.
    area.area->loadTemplate(nullptr);
    EXPECT_EQ(area.area->undo(), nullptr);
    EXPECT_EQ(area.area->templateObject(), nullptr);
}

// Seven kinds of edit are made on one stack, the whole stack is undone and then redone, and the
// XML is compared byte for byte at both ends. A step that restores only part of what it changed
// shows up as a difference.
TEST(EditorTemplateViewController, AnEditSequenceUndoesToTheSavedTemplateAndRedoesToTheEditedOne)
{
    Area area;
    const QAVO_TemplatePtr shown =
        area.savedTemplate(QStringLiteral("sequence"), {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
    area.area->setOperationMode(QAVO_WorkflowCanvasOwner::kModeArrange);
    area.load(shown);
    // Taken from the loaded object and not from the file, because reading numbers the z-levels
    // anew; undo has to lead back to this state in memory.
    const QByteArray saved = shown->contentsAsXMLData();
    QUndoStack* stack = area.area->undo();
    ASSERT_TRUE(stack);

    // The Edit menu of the window names each step as it is made.
    QMenuBar bar;
    QMenu* edit = QAVO_EditMenu::addToMenuBar(&bar, -1);
    QStringList named;
    // Makes the test window the one the Edit menu follows, has the menu refresh its titles, and
    // records that of its first item, Undo. It must run after each edit, since a title shows only
    // the newest step.
    auto undoTitle = [&] {
        QAVO_EditMenu::windowDidBecomeActive(&area.window);
        QAVO_EditMenu::validate(edit);
        named.append(QAVO_EditMenu::items(edit).first()->text());
    };

    // Add a text box from the template menu: the layer, then its selection.
    QAction* addText = area.area->actionItem(QStringLiteral("addTextLayer:"));
    ASSERT_TRUE(addText);
    addText->trigger();
    ASSERT_TRUE(spinUntil([&] { return stack->count() == 2; }));
    const QAVO_TemplatePtr text = shown->layers().last();
    // layersSelected() returns an optional; value_or turns "no selection" into an empty list, so a
    // missing selection fails the comparison instead of reading an empty optional.
    EXPECT_EQ(shown->layersSelected().value_or(QList<QAVO_TemplatePtr>()), QList<QAVO_TemplatePtr>{text});
    undoTitle();
    // Its text and font size through the canvas's setters.
    area.canvas().registerUndoLayerStringValue(text, QStringLiteral("String"), QStringLiteral("Smith family"));
    undoTitle();
    area.canvas().registerUndoLayerFontSize(text, QStringLiteral("48"));
    undoTitle();
    // Shift-right on the canvas moves the selection by ten points.
    area.canvas().setFocus();
    const QRectF before = text->frame();
    QTest::keyClick(&area.canvas(), Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_TRUE(spinUntil([&] { return text->frame().x() == before.x() + 10; }));
    undoTitle();
    // Fit to the text, then centre across.
    EXPECT_TRUE(area.area->resizeLayerToFitContent(text));
    undoTitle();
    EXPECT_TRUE(area.area->centerTemplateLayer(text, QAVO_TemplateLayerCommands::kHorizontal));
    // The canvas is 600 points wide here. The left edge is rounded to a whole point: a fitted
    // width of 101 would give 249.5 and so x = 250.
    EXPECT_EQ(text->frame().x(), std::round((600 - text->frame().width()) / 2));
    undoTitle();
    // Rows 1 and 3 dragged onto row 0.
    QAbstractItemModel* rows = area.area->tableViewTemplateLayers()->model();
    // The table lists the top layer first. With the text box there are five layers, so rows 1 and
    // 3 are layers 3 and 1, and row 0 is the text box. mimeData() returns a new object that the
    // caller must delete, hence the unique_ptr.
    const std::unique_ptr<QMimeData> dragged(rows->mimeData({rows->index(1, 0), rows->index(3, 0)}));
    ASSERT_TRUE(rows->canDropMimeData(dragged.get(), Qt::MoveAction, 0, 0, {}));
    ASSERT_TRUE(rows->dropMimeData(dragged.get(), Qt::MoveAction, 0, 0, {}));
    undoTitle();
    waitForRenders(area.canvas());

    // The three "Move Layer" entries are the key press, the fit and the centring: all of them
    // change only the frame and share one title. The first entry names the selection, as that step
    // lies on top of the added layer.
    EXPECT_EQ(named, (QStringList{QStringLiteral("Undo Select Layer"), QStringLiteral("Undo Change String"),
                                  QStringLiteral("Undo Change Font Size"), QStringLiteral("Undo Move Layer"),
                                  QStringLiteral("Undo Move Layer"), QStringLiteral("Undo Move Layer"),
                                  QStringLiteral("Undo Reorder Layers")}));
    const QByteArray edited = shown->contentsAsXMLData();
    // Without a real difference between the two states, the comparisons after undo and redo would
    // pass even if no step did anything.
    ASSERT_NE(edited, saved);

    // Runs the stack down to its start, which also takes back the selection and the added layer;
    // redoing then has to rebuild that layer with its text, size, frame and place in the order.
    while (stack->canUndo())
        stack->undo();
    EXPECT_EQ(shown->contentsAsXMLData(), saved);
    while (stack->canRedo())
        stack->redo();
    EXPECT_EQ(shown->contentsAsXMLData(), edited);
}

// Checks the levels that dragged rows receive, that the reorder is a single step, and which
// payloads the table refuses. The uneven levels leave a gap between "4" and "7" that the two
// dragged layers fit into exactly.
TEST(EditorTemplateViewController, RowsDroppedAboveARowTakeTheLevelsAboveItsLayerInOneStep)
{
    Area area;
    const QAVO_TemplatePtr shown = area.savedTemplate(
        QStringLiteral("rows"), {QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")});
    area.load(shown);
    const QList<QAVO_TemplatePtr> layers = shown->layers();
    // Reading numbers the levels anew (100, 200, ...): the levels of the case are set on the layers.
    const QStringList given{QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")};
    for (qsizetype i = 0; i < layers.size(); ++i)
        layers.at(i)->setZLevelString(given.at(i));
    // Row 3 shows layer 1 (z-level "4"); rows 0 and 2 are layers 4 and 2.
    ASSERT_EQ(area.area->templateLayerForRow(3), layers.at(1));
    const std::unique_ptr<QMimeData> dragged(area.area->mimeDataForRows({0, 2}));
    // By level the layers now read 0 ("3"), 1 ("4"), 2 ("5"), 4 ("6") and 3 ("8"), so layers 3 and
    // 4 have changed places. The dragged layers keep their own order: 2 stays below 4.
    ASSERT_TRUE(area.area->acceptDrop(dragged.get(), 3));
    // Layers 2 and 4 took "5" and "6" (the lower index first), layer 3 kept "8": sorted so, the
    // levels numbered anew as the template numbers them.
    EXPECT_EQ(shown->layers(), (QList<QAVO_TemplatePtr>{layers.at(0), layers.at(1), layers.at(2), layers.at(4), layers.at(3)}));
    EXPECT_EQ(levels(shown), (QStringList{QStringLiteral("100"), QStringLiteral("200"), QStringLiteral("300"), QStringLiteral("400"), QStringLiteral("500")}));
    EXPECT_EQ(area.area->undo()->undoText(), QStringLiteral("Reorder Layers"));
    // One undo brings back the order and the uneven levels together. Restoring only the order
    // would leave 100 to 500 in place.
    area.area->undo()->undo();
    EXPECT_EQ(levels(shown), (QStringList{QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")}));
    EXPECT_EQ(shown->layers(), layers);

    // Payloads that are no rows of the table, and a row dropped onto itself or just below it.
    struct Case
    {
        QByteArray payload;
        int row;
    };
    // Valid rows here are 0 to 4, written as plain digits. Refused are text, a negative number, 5
    // as one past the end, exponent, blank and hex forms, an empty entry between line breaks, an
    // oversized payload and an empty one. The last two pairs are well formed, but dropping row 1
    // at 1 or 2 would leave it where it is.
    for (const Case& refused : {Case{"abc", 2}, Case{"-1", 2}, Case{"5", 2}, Case{"1e3", 2}, Case{" 1", 2}, Case{"0x1", 2},
                                Case{"1\n\n2", 0}, Case{QByteArray(70000, '1'), 2}, Case{"", 2}, Case{"1", 1}, Case{"1", 2}}) {
        const std::unique_ptr<QMimeData> data = rowsPayload(refused.payload);
        // Only the first 20 bytes go into the failure message, as one of the payloads is 70000
        // bytes long.
        EXPECT_FALSE(area.area->validateDrop(data.get(), refused.row)) << refused.payload.left(20).constData();
    }
    const std::unique_ptr<QMimeData> foreign = rowsPayload("x");
    EXPECT_FALSE(area.area->acceptDrop(foreign.get(), 0));
    // The reorder was undone but still counts, because QUndoStack keeps undone commands for redo.
    // Setting the levels directly on the layers made no step.
    EXPECT_EQ(area.area->undo()->count(), 1);
    const std::unique_ptr<QMimeData> good = rowsPayload("1");
    // The same payload "1" that was refused at rows 1 and 2 is accepted at row 4, where the layer
    // really moves: the target row decides, not the payload alone.
    EXPECT_TRUE(area.area->validateDrop(good.get(), 4));
}

// The commands return whether they changed anything. A false result has to go with an untouched
// undo stack, or Undo would offer steps with no visible effect.
TEST(EditorTemplateViewController, LayerCommandsAndTheirMenuItems)
{
    Area area;
    const QAVO_TemplatePtr shown = area.savedTemplate(QStringLiteral("commands"), {QStringLiteral("0"), QStringLiteral("1")}, {200, 150});
    area.area->setOperationMode(QAVO_WorkflowCanvasOwner::kModeArrange);
    area.load(shown);
    const QAVO_TemplatePtr first = shown->layers().at(0);
    const QAVO_TemplatePtr second = shown->layers().at(1);
    QUndoStack* stack = area.area->undo();

    // Centring a 101-point layer on a 200-point canvas: 49.5 goes to 50; again changes nothing.
    ASSERT_TRUE(area.area->moveTemplateLayer(first, QRectF(3, 7, 101, 40)));
    EXPECT_TRUE(area.area->centerTemplateLayer(first, QAVO_TemplateLayerCommands::kHorizontal));
    EXPECT_EQ(first->frame(), QRectF(50, 7, 101, 40));
    const int steps = stack->count();
    EXPECT_FALSE(area.area->centerTemplateLayer(first, QAVO_TemplateLayerCommands::kHorizontal));
    EXPECT_EQ(stack->count(), steps);
    // (301 - 100) / 2 is 100.5 and has to become 101. This tells rounding halves up from rounding
    // to the even neighbour, which would give 100; the 49.5 above becomes 50 either way.
    EXPECT_EQ(QAVO_TemplateLayerCommands::centredFrame(QRectF(0, 0, 100, 10), {301, 10}, 1)->x(), 101);
    // A frame of zero width and a negative canvas width are refused with false rather than
    // adjusted to some usable value.
    EXPECT_FALSE(area.area->moveTemplateLayer(first, QRectF(0, 0, 0, 10)));
    EXPECT_FALSE(area.area->setCanvasWidth(-1));
    EXPECT_TRUE(area.area->fillTemplateWithLayer(second));
    EXPECT_EQ(second->frame(), shown->frame());
    // The second call finds the layer already at the canvas's frame and reports no change, just as
    // centring twice does.
    EXPECT_FALSE(area.area->fillTemplateWithLayer(second));

    // Delete: "Delete Layers" for two, disabled for none; the last layer left ends up selected
    // without a step of its own.
    QAction* remove = area.area->actionItem(QAVO_EditMenu::kDeleteAction);
    ASSERT_TRUE(remove);
    area.area->selectAll();
    // validateMenuItem() does two things: it returns whether the item is enabled, and it sets the
    // title to match the number of selected layers. The text is therefore read only after the
    // call.
    EXPECT_TRUE(area.area->validateMenuItem(remove));
    EXPECT_EQ(remove->text(), QStringLiteral("Delete Layers"));
    area.canvas().registerUndoSelectLayers({}, false);
    EXPECT_FALSE(area.area->validateMenuItem(remove));
    area.area->selectLayer(first, false);
    EXPECT_TRUE(area.area->validateMenuItem(remove));
    EXPECT_EQ(remove->text(), QStringLiteral("Delete Layer"));
    // Read after the selections above, so that any steps they made are not counted as part of the
    // delete.
    const int beforeDelete = stack->count();
    area.area->deleteSelectedLayers();
    ASSERT_TRUE(spinUntil([&] { return shown->layers().size() == 1; }));
    EXPECT_EQ(stack->count(), beforeDelete + 1);
    EXPECT_EQ(stack->undoText(), QStringLiteral("Delete Layer"));
    EXPECT_EQ(shown->layersSelected().value_or(QList<QAVO_TemplatePtr>()), QList<QAVO_TemplatePtr>{second});

    // Copy and paste of the selected layer through the clipboard: one more layer.
    area.area->copy();
    EXPECT_TRUE(area.area->validateMenuItem(area.area->actionItem(QAVO_EditMenu::kPasteAction)));
    area.area->paste();
    ASSERT_TRUE(spinUntil([&] { return shown->layers().size() == 2; }));
    // The copy comes cascaded from the layer of its kind, by a twentieth of the canvas.
    EXPECT_EQ(shown->layers().last()->frame(), second->frame().translated(10, 7));
    waitForRenders(area.canvas());
}

// Paste is offered only for what the pasteboard reader makes a layer of, as in the editor window.
TEST(EditorTemplateViewController, PasteIsEnabledOnlyForWhatTheClipboardReads)
{
    Area area;
    const QAVO_TemplatePtr shown = area.savedTemplate(QStringLiteral("paste"), {QStringLiteral("0")}, {200, 150});
    area.load(shown);
    QAction* paste = area.area->actionItem(QAVO_EditMenu::kPasteAction);
    ASSERT_TRUE(paste);
    const QString picture = area.photo(QStringLiteral("pasted.jpg"), {40, 30});
    const QString notes = area.dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    // Holds the serialised form of a real layer; the last case copies its bytes into a new object,
    // so the same layer data can be offered through the clipboard.
    QMimeData layer;
    QAVO_TemplatePasteboard::writeObject(*shown->layers().first(), &layer);
    // Each case fills a fresh QMimeData. A file's address counts only when the file is a local
    // picture: the text file is refused, and so is the web address although it ends in .png.
    const struct
    {
        const char* what;
        std::function<void(QMimeData&)> fill;
        bool enabled;
    } cases[] = {
        {"nothing", [](QMimeData&) {}, false},
        {"a type of another program", [](QMimeData& data) { data.setData(QStringLiteral("application/x-other"), "x"); }, false},
        {"a text file's address", [&](QMimeData& data) { data.setUrls({QUrl::fromLocalFile(notes)}); }, false},
        {"a web address", [](QMimeData& data) { data.setUrls({QUrl(QStringLiteral("https://example.com/a.png"))}); }, false},
        {"a picture file's address", [&](QMimeData& data) { data.setUrls({QUrl::fromLocalFile(picture)}); }, true},
        {"plain text", [](QMimeData& data) { data.setText(QStringLiteral("Hello")); }, true},
        {"a layer", [&](QMimeData& data) { data.setData(QAVO_TemplatePasteboard::kTemplateType, layer.data(QAVO_TemplatePasteboard::kTemplateType)); }, true},
    };
    for (const auto& c : cases) {
        // Allocated anew for each case and not deleted here, because QClipboard::setMimeData()
        // takes ownership of the object.
        auto* data = new QMimeData;
        c.fill(*data);
        QGuiApplication::clipboard()->setMimeData(data);
        EXPECT_EQ(area.area->validateMenuItem(paste), c.enabled) << c.what;
    }
    // Without a template nothing is pasted, whatever the clipboard holds.
    area.area->loadTemplate(nullptr);
    // The clipboard still holds the layer from the last case, which was enabled a moment ago, so
    // the missing template alone accounts for the item being disabled.
    EXPECT_FALSE(area.area->validateMenuItem(paste));
    // The clipboard outlives the test; clearing it keeps the layer data from reaching whatever
    // runs next.
    QGuiApplication::clipboard()->clear();
}

// Fit to content of a text or stamp layer without text keeps a box of one line, never 0 x 0.
TEST(EditorTemplateViewController, FitToContentOfAnEmptyTextKeepsABoxOfOneLine)
{
    Area area;
    const QAVO_TemplatePtr shown = area.savedTemplate(QStringLiteral("fit"), {}, {400, 300});
    area.area->setOperationMode(QAVO_WorkflowCanvasOwner::kModeArrange);
    area.load(shown);
    // Both enumerators are cast to quint32 so that the braced list has one element type, the one
    // addLayerOfType() is called with.
    for (const quint32 type : {quint32(QAVO_Template::LayerTypeTextbox), quint32(QAVO_Template::LayerTypeStamp)}) {
        area.area->addLayerOfType(type);
        ASSERT_FALSE(shown->layers().isEmpty());
        const QAVO_TemplatePtr layer = shown->layers().last();
        // A text box without text; a stamp of the photo's file name, and no photo.
        layer->setStringValue(QString());
        // Checks the starting state for stamps only: the stamp must resolve to an empty text, or
        // the fit would measure real characters. For a text box the second half of the condition
        // is already true.
        ASSERT_TRUE(layer->stampValue().isEmpty() || type != QAVO_Template::LayerTypeStamp);
        // The start is deliberately not square, so the later check that width equals height can
        // pass only if the fit has changed the frame. The top left corner (30, 40) has to stay
        // where it is.
        ASSERT_TRUE(area.area->moveTemplateLayer(layer, QRectF(30, 40, 200, 120)));
        area.area->resizeLayerToFitContent(layer);
        const QRectF fitted = layer->frame();
        EXPECT_EQ(fitted.topLeft(), QPointF(30, 40)) << type;
        EXPECT_GT(fitted.width(), 1) << type;
        EXPECT_GT(fitted.height(), 1) << type;
        EXPECT_DOUBLE_EQ(fitted.width(), fitted.height()) << "one empty line: as wide as it is high, " << type;
        // A text fits its measure again.
        if (type == QAVO_Template::LayerTypeTextbox) {
            layer->setStringValue(QStringLiteral("Wide text of one line"));
            area.area->resizeLayerToFitContent(layer);
            // The comparison is with the empty box, which is one line high and equally wide, so a
            // line of real text has to come out wider than that.
            EXPECT_GT(layer->frame().width(), fitted.width());
        }
    }
}

// Rotating, zooming and shifting change how the focused photo sits in its layer. They work on the
// canvas's sublayer, so the photo has to be loaded and drawn there before the first step.
TEST(EditorTemplateViewController, PhotoStepsFrameTheFocusedPhotoWithoutUndoStepsTenfoldWithControl)
{
    Area area;
    const QAVO_TemplatePtr root = layout({600, 400});
    const QAVO_TemplatePtr well = imageLayer(root, QRectF(100, 50, 300, 200), QStringLiteral("image1"));
    well->setAutorotate(false);
    area.load(root);
    area.area->setUrlImage(QUrl::fromLocalFile(area.photo(QStringLiteral("steps.jpg"), {640, 480})));
    waitForRenders(area.canvas());
    // Focus comes first, then the draw. The sublayer's picture arrives later, so both the sublayer
    // and its contents are waited for; the calls below dereference sublayerCK().
    area.canvas().setTemplateWithEditFocus(well);
    area.canvas().drawFocussedLayer();
    ASSERT_TRUE(spinUntil([&] { return area.canvas().sublayerCK() && !area.canvas().sublayerCK()->contents().isNull(); }, 20000));
    ASSERT_TRUE(area.area->canZoomShift());
    QUndoStack* stack = area.area->undo();
    // The count is compared with this starting value at the end, so steps made while loading do
    // not matter.
    const int steps = stack->count();
    // Reads the angle in radians from the matrix: for a rotation m11 is the cosine and m12 the
    // sine, and scaling both equally leaves atan2 unchanged.
    auto turn = [&] {
        const QTransform transform = area.area->focussedPlacement().transform;
        return std::atan2(transform.m12(), transform.m11());
    };

    const double start = turn();
    area.area->rotatePositive();
    EXPECT_NEAR(turn() - start, EditorTemplateViewController::kRotationStep, 1e-9);
    // Stands in for a held Control key, which multiplies the step by ten. After one step forward,
    // ten back leave the angle at 1 - 10 = -9 steps from the start.
    area.area->setModifiersForTesting(Qt::ControlModifier);
    area.area->rotateNegative();
    EXPECT_NEAR(turn() - start, -9 * EditorTemplateViewController::kRotationStep, 1e-9);
    // Removes the override, so the zoom and shift below run as single steps without Control.
    area.area->setModifiersForTesting(std::nullopt);

    const QRectF shownBefore = area.canvas().contentsRectForSublayer(*area.canvas().sublayerCK());
    area.area->zoomIn();
    const QRectF zoomed = area.canvas().contentsRectForSublayer(*area.canvas().sublayerCK());
    // The rectangle is the part of the photo being shown, so zooming in makes it smaller, not
    // larger.
    EXPECT_LT(zoomed.width(), shownBefore.width());
    area.area->shiftLeft();
    EXPECT_NE(area.canvas().contentsRectForSublayer(*area.canvas().sublayerCK()).topLeft(), zoomed.topLeft());
    EXPECT_EQ(stack->count(), steps);
    settle(400);   // the framing's write goes out
}

// Checks that the requests of a burst are merged: each new one replaces the reply still waiting
// and starts the wait again.
TEST(EditorTemplateViewController, TenPreviewRequestsInABurstRenderOnceAfterTheLastAndOnlyItsReplyRuns)
{
    Area area;
    area.load(area.savedTemplate(QStringLiteral("preview"), {QStringLiteral("0")}));
    settle(300);
    waitForRenders(area.canvas());
    // The spy is created only after loading has settled, so the renders caused by load() are not
    // counted with the one expected from the burst.
    QSignalSpy shown(&area.canvas(), &QAVO_TemplateCanvas::previewShown);
    QList<int> replies;
    QElapsedTimer sinceLast;
    for (int request = 0; request < 10; ++request) {
        // Sleeping blocks the event loop, so no timer can fire between requests. The nine pauses
        // add up to at least 360 ms, time that would already have passed if the wait ran from the
        // first request.
        if (request > 0)
            QThread::msleep(40);   // the main thread is busy between requests, as an editing burst keeps it
        // The request number is captured by value, so each callback reports its own; only 9, the
        // last, may appear.
        area.area->updatePreview([&replies, request] { replies.append(request); });
        sinceLast.start();
    }
    ASSERT_TRUE(spinUntil([&] { return !replies.isEmpty(); }, 20000));
    // The clock was restarted after every request, so this measures the wait from the last one.
    EXPECT_GE(sinceLast.elapsed(), EditorTemplateViewController::kPreviewWaitMilliseconds);
    // Gives a second render or a late reply time to arrive before the counts are checked;
    // otherwise a duplicate could go unnoticed.
    settle(300);
    waitForRenders(area.canvas());
    EXPECT_EQ(replies, QList<int>{9});
    EXPECT_EQ(shown.count(), 1);
}

TEST(EditorTemplateViewController, ModesNameTheirControlsAndShowTheLayersOrTheChromaKeyPanel)
{
    // The transformer is looked up by name, so it must be registered before the next line asks for
    // it.
    QAVO_OpModeValueTransformer::install();   // as the program's start-up does
    const auto transformer = MRVKLN_ValueTransformer::valueTransformerForName(QAVO_OpModeValueTransformer::kName);
    ASSERT_TRUE(transformer);
    struct Case
    {
        QVariant mode;
        QString name;
    };
    // The modes are the single values 1, 2, 4 and 8. A combination such as 3, zero, a text and an
    // invalid QVariant all map to "default" instead of to the nearest mode.
    for (const Case& entry : {Case{1, QStringLiteral("ZoomShift")}, Case{2, QStringLiteral("Arrange")}, Case{4, QStringLiteral("Edit")},
                              Case{8, QStringLiteral("CK")}, Case{3, QStringLiteral("default")}, Case{0, QStringLiteral("default")},
                              Case{QStringLiteral("x"), QStringLiteral("default")}, Case{QVariant(), QStringLiteral("default")}})
        EXPECT_EQ(transformer->transformedValue(entry.mode).toString(), entry.name) << entry.name.toStdString();
    EXPECT_EQ(transformer->reverseTransformedValue(QStringLiteral("CK")).toInt(), 8);
    EXPECT_EQ(transformer->reverseTransformedValue(QStringLiteral("default")).toInt(), 0);
    // The reverse direction expects a name; the number 4 is a mode but not a name, so it yields 0
    // like "default".
    EXPECT_EQ(transformer->reverseTransformedValue(4).toInt(), 0);

    Area area;
    // No mode is set here, so this is the starting state: the area and its canvas agree on
    // ZoomShift, and both the layer table and the drawing overlay are hidden.
    EXPECT_EQ(area.area->operationMode(), QAVO_WorkflowCanvasOwner::kModeZoomShift);
    EXPECT_EQ(area.canvas().operationMode(), QAVO_WorkflowCanvasOwner::kModeZoomShift);
    // isVisibleTo() tells whether the widget would be visible if the window were shown, so the
    // result does not depend on the window being on screen.
    EXPECT_FALSE(area.area->tableViewTemplateLayers()->isVisibleTo(&area.window));
    EXPECT_FALSE(area.area->drawingOverlay()->isVisibleTo(&area.window));
    QAbstractButton* chromaKey = area.area->modeButton(QAVO_WorkflowCanvasOwner::kModeCK);
    ASSERT_TRUE(chromaKey);
    // The button's object name is the same text the transformer returns for mode 8, which ties the
    // names checked above to the controls.
    EXPECT_EQ(chromaKey->objectName(), QStringLiteral("CK"));
    chromaKey->click();
    EXPECT_EQ(area.canvas().operationMode(), QAVO_WorkflowCanvasOwner::kModeCK);
    EXPECT_TRUE(area.area->drawingOverlay()->isVisibleTo(&area.window));
    EXPECT_EQ(area.area->drawingOverlay()->vcTemplate(), area.area);
    // Changing to Arrange has to hide the overlay as well as show the table, so the two panels are
    // not left on view together.
    area.area->modeButton(QAVO_WorkflowCanvasOwner::kModeArrange)->click();
    EXPECT_FALSE(area.area->drawingOverlay()->isVisibleTo(&area.window));
    EXPECT_TRUE(area.area->tableViewTemplateLayers()->isVisibleTo(&area.window));
}

TEST(EditorTemplateViewController, SnapshotOfTheAreaWithALayerSelected)
{
    Area area;
    const QAVO_TemplatePtr shown =
        area.savedTemplate(QStringLiteral("snapshot"), {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")});
    area.area->setOperationMode(QAVO_WorkflowCanvasOwner::kModeArrange);
    area.load(shown);
    area.area->selectLayer(shown->layers().at(1), false);
    settle(200);
    waitForRenders(area.canvas());
    // The selection was made through the area, so a selected row shows that it has reached the
    // table's selection model.
    EXPECT_EQ(area.area->tableViewTemplateLayers()->selectionModel()->selectedRows().size(), 1);
    // Only a non-empty result is required; the picture is not compared with a reference here.
    EXPECT_FALSE(saveControlSnapshot(&area.window, QStringLiteral("template-area-layer-selected")).isEmpty());
}

namespace {
// A Qt message handler is a plain function pointer and cannot capture, so the messages are
// collected in a global.
QStringList g_windowModifiedWarnings;
// Keeps only messages that name setWindowModified. Others are not passed on to the previous
// handler, so they are not printed while this one is installed.
void collectWindowModifiedWarnings(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.contains(QLatin1String("setWindowModified")))
        g_windowModifiedWarnings.append(message);
}
} // namespace

// An edit in the template area marks the window only when its title shows the mark ("[*]"): the
// station's window, whose title has none, is left alone and Qt has nothing to warn about.
TEST(EditorTemplateViewController, AnEditMarksOnlyAWindowWhoseTitleShowsTheMark)
{
    g_windowModifiedWarnings.clear();
    // Installed before the first window is made, and the previous handler is kept so that it can
    // be put back after the loop.
    const QtMessageHandler previous = qInstallMessageHandler(collectWindowModifiedWarnings);
    for (const QString& title : {QStringLiteral("Station"), QStringLiteral("Template[*]")}) {
        SCOPED_TRACE(title.toStdString());
        // Each title gets a new area and window, so a mark set in one round cannot carry over into
        // the next.
        Area area;
        area.window.setWindowTitle(title);
        const QAVO_TemplatePtr shown = area.savedTemplate(QStringLiteral("marked"), {QStringLiteral("1")});
        area.area->setOperationMode(QAVO_WorkflowCanvasOwner::kModeArrange);
        area.load(shown);
        area.area->actionItem(QStringLiteral("addTextLayer:"))->trigger();
        ASSERT_TRUE(spinUntil([&] { return area.area->templateUnsavedChanges(); }));
        // Unsaved changes may be reported before the window is marked; the extra 50 ms let a mark,
        // wanted or not, arrive before it is checked.
        spinFor(50);
        EXPECT_EQ(area.window.isWindowModified(), title.contains(QLatin1String("[*]")));
    }
    qInstallMessageHandler(previous);
    // Qt warns when a window without "[*]" in its title is marked as modified, so an empty list
    // shows that the "Station" window was never asked to take the mark.
    EXPECT_TRUE(g_windowModifiedWarnings.isEmpty()) << g_windowModifiedWarnings.join(u'\n').toStdString();
}
