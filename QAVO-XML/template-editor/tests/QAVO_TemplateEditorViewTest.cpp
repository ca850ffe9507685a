// The editor canvas driven as the operator drives it: clicks, drags, marquees and keys, each edit
// filed as one undo step under its action name, and undo and redo putting back exactly what was.
#include "QAVO_TemplateEditorView.h"

#include "CanvasAnimation.h"
#include "CanvasTestSupport.h"
#include "ControlSnapshot.h"
#include "MRVKLN_AttributedString.h"

#include <QApplication>
#include <QFont>
#include <QMouseEvent>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <numbers>

using namespace canvastest;

namespace {

// An editor canvas of 400 × 300 points over a 400 × 300 template (one unit a point), with a stack.
struct Editor
{
    QTemporaryDir dir;
    QAVO_TemplatePtr root = layout({400, 300});
    Owner owner;
    QUndoStack stack;
    QAVO_TemplateEditorView view;

    explicit Editor(QSize size = {400, 300})
    {
        owner.canvas = &view;
        view.setCanvasOwner(&owner);
        view.setUndoStack(&stack);
        view.resize(size);
        view.show();
    }
    ~Editor() { waitForRenders(view); }
    void start()
    {
        view.setTemplate(root);
        view.kvoCustomTemplateSelection(true);
        EXPECT_TRUE(spinUntil([&] { return view.layerPreview() && !view.layerPreview()->contents().isNull(); }));
    }
    QAVO_TemplatePtr add(const QRectF& frame, const QColor& colour, double rotation = 0)
    {
        return graphicLayer(root, dir, frame, colour, rotation);
    }
    QList<QAVO_TemplatePtr> selected() const { return root->layersSelected().value_or(QList<QAVO_TemplatePtr>()); }
    QStringList texts() const
    {
        QStringList list;
        for (int i = 0; i < stack.count(); ++i)
            list.append(stack.text(i));
        return list;
    }
    QByteArray xml() const { return root->contentsAsXMLData(); }

    void press(QPointF at, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mousePress(&view, Qt::LeftButton, modifiers, at.toPoint());
    }
    void moveTo(QPointF at, Qt::KeyboardModifiers modifiers = {})
    {
        QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, modifiers);
        QApplication::sendEvent(&view, &move);
    }
    void release(QPointF at, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseRelease(&view, Qt::LeftButton, modifiers, at.toPoint());
        settle();
    }
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {})
    {
        press(from, modifiers);
        for (int step = 1; step <= 4; ++step)
            moveTo(from + (to - from) * step / 4.0, modifiers);
        settle();
        release(to, modifiers);
    }
    void click(QPointF at, Qt::KeyboardModifiers modifiers = {})
    {
        press(at, modifiers);
        release(at, modifiers);
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(&view, key, modifiers);
        settle();
    }
    void undoAll()
    {
        while (stack.canUndo())
            stack.undo();
        settle();
    }
    void redoAll()
    {
        while (stack.canRedo())
            stack.redo();
        settle();
    }
};

} // namespace

// Moves, a resize, a nudge of three layers, a switch, a deletion and a new order, all made as the
// operator makes them: undone entirely the template saves as it was; redone entirely as edited.
TEST(QAVO_TemplateEditorView, UndoingEverythingGivesBackTheTemplateAsItWasAndRedoingAsEdited)
{
    Editor editor;
    const QAVO_TemplatePtr a = editor.add(QRectF(20, 20, 100, 60), Qt::red);
    const QAVO_TemplatePtr b = editor.add(QRectF(200, 20, 80, 80), Qt::green, std::numbers::pi / 6);
    const QAVO_TemplatePtr c = editor.add(QRectF(20, 180, 120, 60), Qt::blue);
    const QAVO_TemplatePtr d = editor.add(QRectF(250, 180, 100, 100), Qt::yellow);
    editor.start();
    const QByteArray unedited = editor.xml();

    editor.click({50, 50});   // selects a
    EXPECT_EQ(editor.selected(), QList<QAVO_TemplatePtr>{a});
    editor.drag({50, 50}, {80, 70});   // moves it by (30, 20)
    EXPECT_EQ(a->frame(), QRectF(50, 40, 100, 60));
    editor.drag({148, 70}, {188, 70});   // its right edge, 40 wider
    EXPECT_EQ(a->frame(), QRectF(50, 40, 140, 60));

    editor.click({240, 60});
    editor.click({80, 210}, Qt::ShiftModifier);
    editor.click({300, 230}, Qt::ControlModifier);
    EXPECT_EQ(editor.selected().size(), 3);
    const int before = editor.stack.count();
    editor.key(Qt::Key_Right, Qt::ShiftModifier);
    // Three layers moved by one key press: one step.
    ASSERT_EQ(editor.stack.count(), before + 1);
    EXPECT_EQ(editor.stack.text(before), QStringLiteral("Move Layer"));
    EXPECT_EQ(b->frame().x(), 210);
    EXPECT_EQ(c->frame().x(), 30);
    EXPECT_EQ(d->frame().x(), 260);

    editor.view.registerUndoLayerBackgroundEnabled(a, true);
    EXPECT_TRUE(a->hasBackground());
    editor.click({300, 230});   // d alone
    editor.key(Qt::Key_Delete);
    EXPECT_EQ(editor.root->layers().size(), 3);
    editor.view.registerUndoLayersSetZLevels({a, b, c}, {QStringLiteral("300"), QStringLiteral("100"), QStringLiteral("200")});
    EXPECT_EQ(editor.root->layers(), (QList<QAVO_TemplatePtr>{b, c, a}));
    settle();
    const QByteArray edited = editor.xml();
    ASSERT_NE(edited, unedited);

    const QStringList texts = editor.texts();
    for (const char* name : {"Move Layer", "Select Layer", "Layer has Background", "Delete Layer", "Reorder Layers"})
        EXPECT_TRUE(texts.contains(QLatin1String(name))) << name;

    editor.undoAll();
    EXPECT_EQ(editor.xml(), unedited);
    EXPECT_EQ(editor.root->layers(), (QList<QAVO_TemplatePtr>{a, b, c, d}));
    editor.redoAll();
    EXPECT_EQ(editor.xml(), edited);
    editor.undoAll();
    EXPECT_EQ(editor.xml(), unedited);
}

TEST(QAVO_TemplateEditorView, ArrowKeysMoveGrowAndShrinkTheSelectedLayers)
{
    Editor editor;
    const QAVO_TemplatePtr layer = editor.add(QRectF(50, 50, 100, 40), Qt::red);
    editor.start();

    // Nothing selected: nothing moves and nothing is filed.
    editor.key(Qt::Key_Left);
    EXPECT_EQ(layer->frame(), QRectF(50, 50, 100, 40));
    EXPECT_EQ(editor.stack.count(), 0);

    struct Case
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QRectF frame;
    };
    editor.root->selectLayer(layer, false);
    for (const Case& c : {Case{Qt::Key_Left, {}, {49, 50, 100, 40}}, Case{Qt::Key_Left, Qt::ShiftModifier, {40, 50, 100, 40}},
                          Case{Qt::Key_Down, {}, {50, 51, 100, 40}}, Case{Qt::Key_Up, {}, {50, 49, 100, 40}},
                          // With Alt the edge on the arrow's side moves out, with Ctrl the far edge moves in.
                          Case{Qt::Key_Left, Qt::AltModifier, {49, 50, 101, 40}}, Case{Qt::Key_Right, Qt::AltModifier, {50, 50, 101, 40}},
                          Case{Qt::Key_Up, Qt::AltModifier, {50, 49, 100, 41}}, Case{Qt::Key_Down, Qt::AltModifier | Qt::ShiftModifier, {50, 50, 100, 50}},
                          Case{Qt::Key_Right, Qt::ControlModifier, {51, 50, 99, 40}}, Case{Qt::Key_Left, Qt::ControlModifier, {50, 50, 99, 40}},
                          Case{Qt::Key_Down, Qt::ControlModifier, {50, 51, 100, 39}}, Case{Qt::Key_Up, Qt::ControlModifier, {50, 50, 100, 39}}}) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.modifiers);
        layer->setFrame(QRectF(50, 50, 100, 40));
        const int count = editor.stack.count();
        editor.key(c.key, c.modifiers);
        EXPECT_EQ(layer->frame(), c.frame);
        EXPECT_EQ(editor.stack.count(), count + 1);
        EXPECT_EQ(editor.stack.text(count), QStringLiteral("Move Layer"));
    }

    // Shrinking stops at no width: the model refuses -1, and the key still files its step.
    layer->setFrame(QRectF(50, 50, 1, 40));
    editor.key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(layer->frame().width(), 0);
    const int count = editor.stack.count();
    editor.key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(layer->frame().width(), 0);
    EXPECT_EQ(editor.stack.count(), count + 1);
}

TEST(QAVO_TemplateEditorView, ClicksAndTheMarqueeSelectTheLayersTheyMeet)
{
    Editor editor;
    const QAVO_TemplatePtr a = editor.add(QRectF(20, 20, 100, 60), Qt::red);
    // A diamond: its tips at (250, 119), (179, 190), (321, 190) and (250, 261).
    const QAVO_TemplatePtr diamond = editor.add(QRectF(200, 140, 100, 100), Qt::green, std::numbers::pi / 4);
    const QAVO_TemplatePtr c = editor.add(QRectF(20, 180, 120, 60), Qt::blue);
    editor.start();

    // Dragging an unselected layer moves nothing; the release selects it alone, Shift adds. The
    // window hears of each change of the selection.
    editor.drag({50, 50}, {90, 90});
    EXPECT_EQ(a->frame(), QRectF(20, 20, 100, 60));
    EXPECT_EQ(editor.selected(), QList<QAVO_TemplatePtr>{a});
    EXPECT_GE(editor.owner.selectionChanges, 1);
    editor.click({60, 200}, Qt::ShiftModifier);
    EXPECT_EQ(editor.selected(), (QList<QAVO_TemplatePtr>{a, c}));
    EXPECT_EQ(editor.stack.text(editor.stack.count() - 1), QStringLiteral("Select Layer"));

    // A click on empty canvas clears the selection; with Shift it keeps it.
    editor.click({380, 20}, Qt::ShiftModifier);
    EXPECT_EQ(editor.selected().size(), 2);
    editor.click({380, 20});
    EXPECT_TRUE(editor.selected().isEmpty());
    EXPECT_EQ(editor.stack.text(editor.stack.count() - 1), QStringLiteral("Deselect Layers"));

    // The marquee keeps exactly the layers it meets as it goes; the corner of the diamond's box
    // (from about (179, 119)) is not the diamond.
    editor.press({150, 100});
    editor.moveTo({100, 60});
    EXPECT_EQ(editor.selected(), QList<QAVO_TemplatePtr>{a});
    ASSERT_NE(editor.view.shapeLayerSelection(), nullptr);
    EXPECT_EQ(editor.view.shapeLayerSelection()->superlayer(), editor.view.rootLayer());
    editor.moveTo({190, 130});
    EXPECT_TRUE(editor.selected().isEmpty());
    editor.moveTo({300, 250});
    EXPECT_EQ(editor.selected(), QList<QAVO_TemplatePtr>{diamond});
    editor.moveTo({10, 250});
    EXPECT_EQ(editor.selected(), QList<QAVO_TemplatePtr>{c});
    editor.release({10, 250});
    EXPECT_EQ(editor.view.shapeLayerSelection()->superlayer(), nullptr);
    EXPECT_FALSE(editor.view.isDraggingSelectionMarquee());
}

TEST(QAVO_TemplateEditorView, EscapeWhileMovingGlidesTheLayersBackAndPressesWait)
{
    Editor editor;
    const QAVO_TemplatePtr a = editor.add(QRectF(20, 20, 100, 60), Qt::red);
    editor.start();
    editor.click({50, 50});
    ASSERT_TRUE(spinUntil([&] { return editor.view.shapeLayerForTemplate(a.get()) != nullptr; }));
    const CanvasLayerPtr shape = editor.view.shapeLayerForTemplate(a.get());

    editor.press({50, 50});
    editor.moveTo({150, 150});
    EXPECT_EQ(shape->position(), QPointF(170, 150));   // the shape follows; the model waits
    EXPECT_EQ(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor, Qt::ClosedHandCursor);
    const int filed = editor.stack.count();
    editor.key(Qt::Key_Escape);
    EXPECT_TRUE(editor.view.isAnimating());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    editor.press({50, 50});   // ignored while the layer glides back
    EXPECT_FALSE(editor.view.isDraggingObject());
    ASSERT_TRUE(spinUntil([&] { return !editor.view.isAnimating(); }));
    EXPECT_EQ(shape->position(), QPointF(70, 50));
    editor.release({150, 150});
    EXPECT_EQ(a->frame(), QRectF(20, 20, 100, 60));
    EXPECT_EQ(editor.stack.count(), filed);

    // Escape without a move goes on to the widget (nothing happens here).
    editor.key(Qt::Key_Escape);
    EXPECT_FALSE(editor.view.isAnimating());
}

// The editor canvas's shapes: the selected ones dashed with the dashes of ten points whatever the
// scale, the others outlined when the window shows frames; the whole preview gone once they show
// their own pictures.
TEST(QAVO_TemplateEditorView, SelectedLayersMarchAndOthersShowTheirFrames)
{
    Editor editor({400, 300});
    editor.root->setFrame(QRectF(0, 0, 200, 150));   // shown at twice its size
    const QAVO_TemplatePtr a = editor.add(QRectF(20, 20, 100, 60), Qt::red);
    const QAVO_TemplatePtr b = editor.add(QRectF(20, 90, 100, 50), Qt::blue);
    editor.owner.frames = true;
    editor.start();
    editor.root->selectLayer(a, false);
    editor.view.updatePreview();
    ASSERT_TRUE(spinUntil([&] {
        const CanvasLayerPtr shape = editor.view.shapeLayerForTemplate(b.get());
        return shape && !shape->contents().isNull() && editor.view.layerPreview()->contents().isNull();
    }));
    auto ants = std::dynamic_pointer_cast<CanvasShapeLayer>(editor.view.shapeLayerForTemplate(a.get()));
    auto framed = std::dynamic_pointer_cast<CanvasShapeLayer>(editor.view.shapeLayerForTemplate(b.get()));
    ASSERT_TRUE(ants && framed);
    const double gap = 3.090169943749474;
    const QList<double> expected{5, gap, gap, gap};
    ASSERT_EQ(ants->lineDashPattern().size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(ants->lineDashPattern().at(i), expected.at(i), 1e-9);
    auto* phase = qobject_cast<CanvasAnimation*>(ants->animationForKey(QStringLiteral("linePhase")));
    ASSERT_NE(phase, nullptr);
    EXPECT_NEAR(phase->toValue().toDouble(), -14.270509831248422, 1e-9);
    EXPECT_EQ(phase->loopCount(), -1);
    EXPECT_EQ(ants->borderWidth(), 0);
    EXPECT_TRUE(ants->hasPath());
    EXPECT_FALSE(framed->hasPath());
    EXPECT_EQ(framed->borderWidth(), 3.0);
    EXPECT_TRUE(framed->animationKeys().isEmpty());
}

TEST(QAVO_TemplateEditorView, EachUndoableChangeNamesItsStepAndPutsBackWhatWasThere)
{
    // What the deletions hand back; it outlives the canvas, which may call back until it goes.
    QList<QAVO_TemplatePtr> handed;
    Editor editor;
    const QAVO_TemplatePtr a = editor.add(QRectF(20, 20, 100, 60), Qt::red);
    const QAVO_TemplatePtr b = editor.add(QRectF(200, 20, 80, 80), Qt::green);
    editor.start();
    QAVO_TemplateCanvas& canvas = editor.view;

    // Moves go to whole units, halves away from zero; undo never runs the mover's completion.
    int completions = 0;
    canvas.registerUndoMoveLayer(a, QRectF(10.5, 20.5, 100.4, 50.6), [&] { ++completions; });
    EXPECT_EQ(a->frame(), QRectF(11, 21, 100, 51));
    canvas.registerUndoMoveLayer(a, QRectF(-0.5, 0, 10, 10));
    EXPECT_EQ(a->frame().x(), -1);
    ASSERT_TRUE(spinUntil([&] { return completions == 1; }));
    editor.stack.undo();
    editor.stack.undo();
    settle(100);
    EXPECT_EQ(a->frame(), QRectF(20, 20, 100, 60));
    EXPECT_EQ(completions, 1);

    // Names of selections chosen by what is selected; a name given is kept for undo and redo.
    struct Selection
    {
        QList<QAVO_TemplatePtr> before, layers;
        QString name, expected;
    };
    for (const Selection& s : {Selection{{}, {a}, {}, QStringLiteral("Select Layer")},
                               Selection{{}, {a, b}, {}, QStringLiteral("Select Layers")},
                               Selection{{a}, {}, {}, QStringLiteral("Deselect Layer")},
                               Selection{{a, b}, {}, {}, QStringLiteral("Deselect Layers")},
                               Selection{{}, {}, {}, QStringLiteral("Deselect Layers")},
                               Selection{{}, {b}, QStringLiteral("Pick"), QStringLiteral("Pick")}}) {
        editor.root->selectLayers(s.before, false);
        canvas.registerUndoSelectLayers(s.layers, false, s.name);
        EXPECT_EQ(editor.stack.text(editor.stack.count() - 1), s.expected);
        EXPECT_EQ(editor.selected(), s.layers);
        editor.stack.undo();
        EXPECT_EQ(editor.selected(), s.before);
        EXPECT_EQ(editor.stack.redoText(), s.expected);
        editor.stack.redo();
        EXPECT_EQ(editor.selected(), s.layers);
    }

    // Deleting names the step by the count; undo brings the layers back selected as they were,
    // redo takes them again with none of them selected.
    for (const auto& [doomed, name] : {std::pair(QList<QAVO_TemplatePtr>{}, "Delete Layer"), std::pair(QList<QAVO_TemplatePtr>{a}, "Delete Layer"),
                                       std::pair(QList<QAVO_TemplatePtr>{a, b}, "Delete Layers")}) {
        editor.root->selectLayers(doomed, false);
        canvas.registerUndoDeleteLayers(doomed, [&](const QList<QAVO_TemplatePtr>& layers) { handed = layers; });
        settle();
        EXPECT_EQ(editor.stack.text(editor.stack.count() - 1), QLatin1String(name));
        EXPECT_EQ(editor.root->layers().size(), 2 - doomed.size());
        handed.clear();
        editor.stack.undo();
        ASSERT_TRUE(spinUntil([&] { return handed.size() == 2; }));
        EXPECT_EQ(editor.root->layers(), (QList<QAVO_TemplatePtr>{a, b}));
        EXPECT_EQ(editor.selected(), doomed);
        EXPECT_EQ(handed, (QList<QAVO_TemplatePtr>{a, b}));
        editor.stack.redo();
        settle();
        EXPECT_EQ(editor.root->layers().size(), 2 - doomed.size());
        EXPECT_TRUE(editor.selected().isEmpty());
        editor.stack.undo();
        settle();
    }

    // Fewer levels than layers: the layers without one get "0" and go to the bottom.
    canvas.registerUndoLayersSetZLevels({a, b}, {QStringLiteral("5")});
    EXPECT_EQ(editor.root->layers(), (QList<QAVO_TemplatePtr>{b, a}));
    EXPECT_EQ(editor.root->zLevelStrings(), (QStringList{QStringLiteral("100"), QStringLiteral("200")}));
    editor.stack.undo();
    EXPECT_EQ(editor.root->layers(), (QList<QAVO_TemplatePtr>{a, b}));

    // Undoing a switch gives back the value there was (not the opposite of the one set).
    a->setHasBackground(true);
    canvas.registerUndoLayerBackgroundEnabled(a, true);
    EXPECT_EQ(editor.stack.text(editor.stack.count() - 1), QStringLiteral("Layer has Background"));
    editor.stack.undo();
    EXPECT_TRUE(a->hasBackground());

    // Opacity, then colour, then two undos: the colour comes back with the new alpha, then the alpha.
    const QString colour = a->textColorCode();
    canvas.registerUndoLayerTextOpacity(a, 0.5);
    const QString halfOpaque = a->textColorCode();
    canvas.registerUndoLayerTextColorCode(a, QStringLiteral("#FF000080"));
    editor.stack.undo();
    EXPECT_EQ(a->textColorCode(), halfOpaque);
    editor.stack.undo();
    EXPECT_EQ(a->textColorCode(), colour);

    // The fixed and the composed names of the attribute changes.
    struct Named
    {
        std::function<void()> change;
        QString name;
    };
    for (const Named& n : {Named{[&] { canvas.registerUndoLayerStringValue(a, QStringLiteral("Text"), QStringLiteral("Hi")); }, QStringLiteral("Change Text")},
                           Named{[&] { canvas.registerUndoLayerKey(a, QStringLiteral("Image Key"), QStringLiteral("image7")); }, QStringLiteral("Change Image Key")},
                           Named{[&] { canvas.registerUndoLayerGravity(a, QStringLiteral("resizeAspect")); }, QStringLiteral("Change Gravity")},
                           Named{[&] { canvas.registerUndoLayerRotation(a, 0.5); }, QStringLiteral("Rotation")},
                           Named{[&] { canvas.registerUndoLayerBackgroundColorCode(a, QStringLiteral("#123456")); }, QStringLiteral("Background Color")},
                           Named{[&] { canvas.registerUndoTemplateSetWidth(editor.root, 0); }, QStringLiteral("Change Canvas Width")}}) {
        const QByteArray xml = editor.xml();
        n.change();
        EXPECT_EQ(editor.stack.text(editor.stack.count() - 1), n.name);
        EXPECT_TRUE(editor.xml() != xml) << n.name.toStdString();
        editor.stack.undo();
        EXPECT_TRUE(editor.xml() == xml) << n.name.toStdString();
    }
}

TEST(QAVO_TemplateEditorView, AddedLayersComeBackAsTheSameObjectsOnRedo)
{
    QList<QAVO_TemplatePtr> handed;
    Editor editor;
    editor.start();
    MRVKLN_AttributedString text{QStringLiteral("Hello"),
                                 {{QString(kNSFontAttributeName), QFont(QStringLiteral("DejaVu Sans"), 10)},
                                  {QString(kNSForegroundColorAttributeName), QColor(Qt::red)},
                                  {QString(kNSParagraphStyleAttributeName), 1}}};
    QFont font = text.attributes.value(QString(kNSFontAttributeName)).value<QFont>();
    font.setPointSizeF(10.5);
    text.attributes.insert(QString(kNSFontAttributeName), font);
    editor.view.registerUndoAddLayerOfType(QAVO_Template::LayerTypeTextbox, QVariant::fromValue(text),
                                           [&](const QList<QAVO_TemplatePtr>& layers) { handed = layers; });
    ASSERT_TRUE(spinUntil([&] { return handed.size() == 1; }));
    const QAVO_TemplatePtr added = handed.first();
    EXPECT_EQ(editor.stack.text(0), QStringLiteral("Add Layer"));
    EXPECT_EQ(added->stringValue(), QStringLiteral("Hello"));
    EXPECT_EQ(added->fontSize(), QStringLiteral("10.5"));
    EXPECT_EQ(added->textAlignment(), 1);
    EXPECT_EQ(added->textColorCode(), QStringLiteral("#FF0000FF"));
    editor.stack.undo();
    EXPECT_TRUE(editor.root->layers().isEmpty());
    editor.stack.redo();
    EXPECT_EQ(editor.root->layers(), QList<QAVO_TemplatePtr>{added});

    // Without a stack (a template without a file) the change is made and nothing is filed.
    editor.view.setUndoStack(nullptr);
    editor.view.registerUndoLayerStringValue(added, QStringLiteral("Text"), QStringLiteral("Bye"));
    EXPECT_EQ(added->stringValue(), QStringLiteral("Bye"));
    EXPECT_EQ(editor.stack.count(), 1);
}

TEST(QAVO_TemplateEditorView, SnapshotOfASelectedTurnedLayer)
{
    Editor editor({480, 360});
    editor.view.setInsetTemplate(20);
    editor.add(QRectF(30, 30, 140, 90), QColor(0x3a, 0x7b, 0xd5));
    const QAVO_TemplatePtr turned = editor.add(QRectF(180, 120, 160, 80), QColor(0xe0, 0x6c, 0x2b), std::numbers::pi / 7);
    editor.add(QRectF(60, 200, 120, 80), QColor(0x4c, 0xa8, 0x5a));
    editor.owner.frames = true;
    editor.start();
    editor.click(editor.view.convertRectFromTemplate(turned).center());
    ASSERT_EQ(editor.selected(), QList<QAVO_TemplatePtr>{turned});
    ASSERT_TRUE(spinUntil([&] { return editor.view.layerPreview()->contents().isNull(); }));
    settle(100);
    EXPECT_FALSE(saveControlSnapshot(&editor.view, QStringLiteral("QAVO_TemplateEditorView-selected-turned-layer")).isEmpty());
}
