// The template canvas's undoable changes: every edit of a template goes through one of these, which
// applies it, files one step under its action name and refreshes the preview.
//
// A step keeps what the change can touch, as stored: the value tables of the changed layers, and
// for changes of the layer list the list, the selection and every listed layer's table. Undo and
// redo both swap what is kept with what is there, so either puts back exactly what the other found.
#include "QAVO_TemplateCanvas.h"

#include "QAVO_Template.h"
#include "QAVO_TemplateCanvasOwner.h"

#include "MRVKLN_AttributedString.h"
#include "MRVKLN_color.h"

#include <QFont>
#include <QUndoCommand>
#include <QUndoStack>

#include <cmath>

namespace {

// Makes each edit undoable by reading the affected state before the edit runs and swapping it back
// later. changeLayer and changeList build the step, apply the change and then pass the step to
// fileStep, which pushes it or leaves it with the open group. QUndoStack calls redo as soon as a
// command is pushed, although the change is already in place, so the first redo of a pushed
// command is skipped. The steps hold shared pointers to the layers, which keeps deleted ones alive
// for as long as the history can bring them back.
const QString kLayersKey = QStringLiteral("layers");

struct Table
{
    // The object itself, not a copy: undo writes the old values into the same layer, so pointers
    // held elsewhere stay valid.
    QAVO_TemplatePtr object;
    QVariantMap values;   // without the layer list
};

// What a step puts back.
struct State
{
    QList<Table> tables;
    QAVO_TemplatePtr listOwner;   // set: its layer list and selection are kept too
    QVariant layers;
    // Positions in the layer list, meaningful only together with the list kept in the same state.
    QAVO_Template::IndexSet selection;
};

// The layer list is left out because State keeps it separately, for list changes. Were it
// included, undoing a mere attribute change of a container would also put back its old layers.
QVariantMap tableOf(const QAVO_Template& object)
{
    QVariantMap values = object.valuesDict();
    values.remove(kLayersKey);
    return values;
}

// Null objects and those already present are skipped. captureLike relies on this when it merges
// the current list with the kept tables.
void addTable(State& state, const QAVO_TemplatePtr& object)
{
    if (!object)
        return;
    for (const Table& table : std::as_const(state.tables)) {
        if (table.object == object)
            return;
    }
    state.tables.append({object, tableOf(*object)});
}

State stateOfLayers(const QList<QAVO_TemplatePtr>& objects)
{
    State state;
    for (const QAVO_TemplatePtr& object : objects)
        addTable(state, object);
    return state;
}

// Keeps the list, the selection and a table for each listed layer, but no table of the owner's own
// attributes. Without an owner the state is empty, and restoring it does nothing.
State stateOfList(const QAVO_TemplatePtr& owner)
{
    State state;
    if (!owner)
        return state;
    state.listOwner = owner;
    state.layers = owner->objectForKeyedSubscript(kLayersKey);
    state.selection = owner->indexSetLayersSelected();
    for (const QAVO_TemplatePtr& layer : owner->layers())
        addTable(state, layer);
    return state;
}

// The same objects as they are now (and, for a list, whatever the list holds now).
State captureLike(const State& kept)
{
    // Both sources are needed. If B was deleted from A, B, C, the present list supplies A and C,
    // while B comes from the kept tables. Its values would otherwise be missing from the state
    // that redo swaps back.
    State now = kept.listOwner ? stateOfList(kept.listOwner) : State();
    for (const Table& table : kept.tables)
        addTable(now, table.object);
    return now;
}

void announce(QAVO_Template& object, const QStringList& keys)
{
    for (const QString& key : keys)
        Q_EMIT object.didChangeValueForKey(key);
}

// Writes back only the keys that differ, so observers hear of real changes alone, and a table that
// already matches causes neither signals nor a new change count.
void restoreTable(const Table& table)
{
    QAVO_Template& object = *table.object;
    const QVariantMap current = tableOf(object);
    QStringList changed;
    // Keys the object has gained since the table was taken. They have no kept value, so the loop
    // further down passes an invalid QVariant for them.
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (!table.values.contains(it.key()))
            changed.append(it.key());
    }
    for (auto it = table.values.cbegin(); it != table.values.cend(); ++it) {
        if (!QAVO_XML_object::valuesEqual(current.value(it.key()), it.value()))
            changed.append(it.key());
    }
    if (changed.isEmpty())
        return;
    // All keys are announced before the first is written, and the change signals come after the
    // last, so no observer of them sees a half-restored table.
    for (const QString& key : std::as_const(changed))
        Q_EMIT object.willChangeValueForKey(key);
    for (const QString& key : std::as_const(changed))
        object.setObject(table.values.value(key), key);
    // The frame's parts are reported along with it, for observers of the single values. They are
    // added after the writing loop because they are only announced here, not stored as keys.
    if (changed.contains(QAVO_Template::kFrameKey))
        changed << QStringLiteral("x") << QStringLiteral("y") << QStringLiteral("width") << QStringLiteral("height");
    announce(object, changed);
    // An edit inside a layer counts as a change of its parent as well. An object that is its own
    // parent is left out.
    if (const QAVO_TemplatePtr parent = object.parent(); parent && parent.get() != &object)
        parent->setChangeCount(parent->changeCount() + 1);
}

// The order matters: layer values first, then the list, and the selection last, since its indexes
// refer to the restored list. The owner's change count is raised, not put back, so an undo also
// counts as a change.
void restore(const State& state)
{
    for (const Table& table : state.tables)
        restoreTable(table);
    if (!state.listOwner)
        return;
    QAVO_Template& owner = *state.listOwner;
    Q_EMIT owner.willChangeValueForKey(kLayersKey);
    owner.setObject(state.layers, kLayersKey);
    owner.setChangeCount(owner.changeCount() + 1);
    Q_EMIT owner.didChangeValueForKey(kLayersKey);
    owner.setIndexSetLayersSelected(state.selection);
}

// The entry filed for the steps of one event: they are applied already when it is pushed.
class GroupStep : public QUndoCommand
{
public:
    // QUndoStack::push calls this at once. Passing that call on would make every child swap, and
    // so take back the edits just made. Undo is not overridden: QUndoCommand undoes the children
    // in reverse order.
    void redo() override
    {
        if (m_fresh) {
            m_fresh = false;
            return;
        }
        QUndoCommand::redo();
    }

private:
    bool m_fresh = true;
};

} // namespace

// One change, kept as the state on its other side. Undo and redo are the same swap, so a step
// needs no knowledge of what the edit did.
class QAVO_TemplateCanvas::UndoStep : public QUndoCommand
{
public:
    using AfterSwap = std::function<void()>;
    // Given a group, QUndoCommand makes this step its child, owned by it. Such a step does not
    // start fresh: GroupStep already swallows the redo that comes with the push, and a second skip
    // here would make the first real redo do nothing.
    UndoStep(const QString& text, State kept, AfterSwap afterSwap, QUndoCommand* group)
        : QUndoCommand(text, group), m_kept(std::move(kept)), m_afterSwap(std::move(afterSwap)), m_fresh(group == nullptr)
    {
    }
    void undo() override { swap(); }
    void redo() override
    {
        if (m_fresh) {
            m_fresh = false;   // the change was made as the step was filed
            return;
        }
        swap();
    }

private:
    // The present state must be read before the kept one is written, or there would be nothing to
    // return to. With width 100 kept and 120 on the layer, undo leaves 100 on the layer and 120 in
    // the step; redo exchanges them again.
    void swap()
    {
        State now = captureLike(m_kept);
        restore(m_kept);
        m_kept = std::move(now);
        if (m_afterSwap)
            m_afterSwap();
    }

    State m_kept;
    AfterSwap m_afterSwap;
    bool m_fresh;
};

// ---- Grouping

QAVO_TemplateCanvas::UndoGroup::UndoGroup(QAVO_TemplateCanvas* canvas)
    : m_canvas(canvas)
{
    // Groups may nest. Only the outermost, going from depth 0 to 1, creates a command; inner ones
    // just count, and their steps join the outer entry.
    if (m_canvas && m_canvas->m_undoGroupDepth++ == 0)
        m_canvas->m_openGroup = new GroupStep;
}

QAVO_TemplateCanvas::UndoGroup::~UndoGroup()
{
    // The entry is filed when the outermost group goes out of scope, so an early return inside it
    // still closes it properly.
    if (m_canvas && --m_canvas->m_undoGroupDepth == 0)
        m_canvas->endUndoGroup();
}

void QAVO_TemplateCanvas::endUndoGroup()
{
    QUndoCommand* group = m_openGroup;
    // Cleared before the push, because the stack emits signals while pushing; a step made in
    // answer to them must not join a command that is already filed.
    m_openGroup = nullptr;
    if (!group)
        return;
    const int count = group->childCount();
    // A group without steps leaves no entry in the history. Without a stack the edits stay
    // applied, and deleting the group deletes its children too.
    if (count == 0 || !m_undoStack) {
        delete group;
        return;
    }
    // Named by the action set last.
    group->setText(group->child(count - 1)->text());
    m_undoStack->push(group);
}

void QAVO_TemplateCanvas::fileStep(QUndoCommand* step)
{
    // A step made while a group is open is already one of its children.
    if (m_openGroup == nullptr) {
        if (m_undoStack)
            m_undoStack->push(step);
        else
            delete step;   // a template without a file is edited without undo
    }
}

// ---- The two kinds of change

void QAVO_TemplateCanvas::changeLayer(const QAVO_TemplatePtr& layer, const QString& actionName, const std::function<void()>& apply,
                                      const QList<QAVO_TemplatePtr>& alsoChanged)
{
    // The undo stack belongs to the owner, which outlives the canvas, so a step may run when the
    // canvas is gone. The layers are still restored then; only the preview is skipped.
    QPointer<QAVO_TemplateCanvas> self(this);
    // Must come before apply, since the constructor argument reads the layers' values as they are
    // now. Anything else that apply may alter belongs in alsoChanged, or undo will not put it
    // back.
    auto* step = new UndoStep(actionName, stateOfLayers(QList<QAVO_TemplatePtr>{layer} + alsoChanged),
                              [self] {
                                  if (self)
                                      self->updatePreview();
                              },
                              m_openGroup);
    // The lambdas passed in use the layer without checking it, so they run only when there is one.
    if (layer)
        apply();
    fileStep(step);
    updatePreview();
}

void QAVO_TemplateCanvas::changeList(const QString& actionName, const std::function<void()>& apply, const LayerListBlock& extra,
                                     const std::function<QList<QAVO_TemplatePtr>()>& extraArgument)
{
    QPointer<QAVO_TemplateCanvas> self(this);
    // Held by the step itself, so undo acts on the template that was edited even if the canvas
    // shows another by then.
    const QAVO_TemplatePtr owner = m_template;
    // Used both after the edit and after each undo or redo, so `extra` runs in all three cases.
    // Its argument is fetched inside the preview callback and reflects the list at that time, not
    // at the time of filing.
    auto refresh = [self, extra, extraArgument] {
        if (!self)
            return;
        self->updatePreview([extra, extraArgument] {
            if (extra)
                extra(extraArgument());
        });
    };
    auto* step = new UndoStep(actionName, stateOfList(owner), refresh, m_openGroup);
    if (owner)
        apply();
    fileStep(step);
    refresh();
}

// ---- Attribute members

#define QAVO_ATTRIBUTE_MEMBER(Member, Type, Name, Setter)                                                             \
    void QAVO_TemplateCanvas::Member(const QAVO_TemplatePtr& layer, Type value)                                       \
    {                                                                                                                 \
        changeLayer(layer, QStringLiteral(Name), [&] { layer->Setter(value); });                                      \
    }

// Each line defines a member that runs one setter through changeLayer. Capturing by reference
// works because changeLayer calls the lambda before it returns and does not store it. A setter
// that also alters other layers needs the longer form, as in registerUndoLayerKey.
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerTextColorCode, const QString&, "Text Color", setTextColorCode)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerTextOpacity, double, "Text Opacity", setTextOpacity)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerGravity, const QString&, "Change Gravity", setGravity)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerBarcode, const QString&, "Change Barcode Type", setBarcodeType)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerFontName, const QString&, "Change Font", setFontName)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerFontSize, const QString&, "Change Font Size", setFontSize)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerTextAlignment, int, "Change Alignment", setTextAlignment)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerBackgroundEnabled, bool, "Layer has Background", setHasBackground)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerBackgroundColorCode, const QString&, "Background Color", setBackgroundColorCode)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerBackgroundOpacity, double, "Background Opacity", setBackgroundOpacity)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerHideExtension, bool, "Hide File Extension", setHideExtension)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerHideImageNumber, bool, "Hide File Image Number", setHideImageNumber)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerExcludeFromPrintToFile, bool, "Exclude From Print to File", setExcludeFromPrintToFile)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerBorderEnabled, bool, "Layer has Border", setHasBorder)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerBorderWidth, double, "Change Border Width", setBorderWidth)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerBorderColorCode, const QString&, "Border Color", setBorderColorCode)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerBorderOpacity, double, "Border Opacity", setBorderOpacity)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerBorderClipsContent, bool, "Border Clips Content", setBorderClipsContent)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerPerformChromaKey, bool, "Perform Chromakey", setPerformChromaKey)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerShadowEnabled, bool, "Layer has shadow", setHasShadow)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerShadowBlur, double, "Shadow Blur", setShadowBlur)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerShadowColorCode, const QString&, "Shadow Color", setShadowColorCode)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerShadowOpacity, double, "Shadow Opacity", setShadowOpacity)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerShadowOffsetX, double, "Shadow Offset", setShadowOffsetX)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerShadowOffsetY, double, "Shadow Offset", setShadowOffsetY)
QAVO_ATTRIBUTE_MEMBER(registerUndoLayerRotation, const QVariant&, "Rotation", setRotation)

#undef QAVO_ATTRIBUTE_MEMBER

void QAVO_TemplateCanvas::registerUndoLayerPrefixString(const QAVO_TemplatePtr& layer, const QString& actionName, const QString& text)
{
    changeLayer(layer, QStringLiteral("Change ") + actionName, [&] { layer->setPrefixString(text); });
}

void QAVO_TemplateCanvas::registerUndoLayerStringValue(const QAVO_TemplatePtr& layer, const QString& actionName, const QString& text)
{
    changeLayer(layer, QStringLiteral("Change ") + actionName, [&] { layer->setStringValue(text); });
}

void QAVO_TemplateCanvas::registerUndoLayerKey(const QAVO_TemplatePtr& layer, const QString& actionName, const QString& key)
{
    // A container hands its key to its photo wells: they are kept too.
    const QList<QAVO_TemplatePtr> wells = layer ? layer->layersOfType(QAVO_Template::LayerTypeImage) : QList<QAVO_TemplatePtr>();
    changeLayer(layer, QStringLiteral("Change ") + actionName, [&] { layer->setKey(key); }, wells);
}

void QAVO_TemplateCanvas::registerUndoLayerGraphicPath(const QAVO_TemplatePtr& layer, const QString& path)
{
    changeLayer(layer, QStringLiteral("Change Graphic File"), [&] { layer->setGraphicPath(path); });
}

void QAVO_TemplateCanvas::registerUndoLayerAutorotate(const QAVO_TemplatePtr& layer, bool autorotate)
{
    changeLayer(layer, QStringLiteral("Autorotate Images"), [&] { layer->setAutorotate(QVariant(autorotate)); });
}

void QAVO_TemplateCanvas::registerUndoTemplateSetWidth(const QAVO_TemplatePtr& templateObject, double width)
{
    changeCanvasSize(templateObject, QStringLiteral("Change Canvas Width"), width, std::nullopt);
}

void QAVO_TemplateCanvas::registerUndoTemplateSetHeight(const QAVO_TemplatePtr& templateObject, double height)
{
    changeCanvasSize(templateObject, QStringLiteral("Change Canvas Height"), std::nullopt, height);
}

void QAVO_TemplateCanvas::changeCanvasSize(const QAVO_TemplatePtr& templateObject, const QString& actionName,
                                           std::optional<double> width, std::optional<double> height)
{
    // Only the side named changes; the rest of the frame is what it is then.
    changeLayer(templateObject, actionName, [&] {
        // Read inside the lambda, just before the change. A 600 by 400 frame given only the width
        // 800 becomes 800 by 400, its upper left corner unmoved.
        QRectF frame = templateObject->frame();
        frame.setWidth(width.value_or(frame.width()));
        frame.setHeight(height.value_or(frame.height()));
        templateObject->setFrame(frame);
    });
}

// ---- Structural members

void QAVO_TemplateCanvas::registerUndoMoveLayer(const QAVO_TemplatePtr& layer, const QRectF& frame, const Completion& completion)
{
    // Follows the same order as changeLayer, state then change then filing, but is written out
    // because changeLayer has no way to pass a completion to the preview.
    QPointer<QAVO_TemplateCanvas> self(this);
    auto* step = new UndoStep(QStringLiteral("Move Layer"), stateOfLayers({layer}),
                              [self] {
                                  if (self)
                                      self->updatePreview();   // never the caller's completion
                              },
                              m_openGroup);
    // Each of the four values is rounded on its own: x 0.5 with width 10.5 becomes 1 and 11, and
    // -2.5 becomes -3. The template therefore stores whole units however finely the pointer moved.
    if (layer) {
        // Whole units, halves away from zero.
        layer->setFrame(QRectF(std::round(frame.x()), std::round(frame.y()), std::round(frame.width()), std::round(frame.height())));
    }
    fileStep(step);
    updatePreview(completion);
}

void QAVO_TemplateCanvas::registerUndoSelectLayers(const QList<QAVO_TemplatePtr>& layers, bool byExtendingSelection,
                                                   const QString& actionName, const LayerListBlock& extra)
{
    QString name = actionName;
    // Only a null name gets a default; an empty string that was set on purpose is kept. The count
    // is taken before the change, so clearing a selection of one reads "Deselect Layer".
    if (name.isNull()) {
        const qsizetype before = m_template ? m_template->layersSelected().value_or(QList<QAVO_TemplatePtr>()).size() : 0;
        if (!layers.isEmpty())
            name = layers.size() == 1 ? QStringLiteral("Select Layer") : QStringLiteral("Select Layers");
        else
            name = before == 1 ? QStringLiteral("Deselect Layer") : QStringLiteral("Deselect Layers");
    }
    const QAVO_TemplatePtr owner = m_template;
    // The lambda uses the owner unchecked, which holds because changeList runs it only when there
    // is a template. The block receives the selected layers, whereas the members below pass the
    // whole list.
    changeList(name, [&] { owner->selectLayers(layers, byExtendingSelection); }, extra,
               [owner] { return owner ? owner->layersSelected().value_or(QList<QAVO_TemplatePtr>()) : QList<QAVO_TemplatePtr>(); });
}

void QAVO_TemplateCanvas::registerUndoSetLayers(const QList<QAVO_TemplatePtr>& layers, const QString& actionName, const LayerListBlock& extra)
{
    const QAVO_TemplatePtr owner = m_template;
    changeList(actionName, [&] { owner->setLayers(layers); }, extra, [owner] {
        return owner ? owner->layers() : QList<QAVO_TemplatePtr>();
    });
}

void QAVO_TemplateCanvas::registerUndoDeleteLayers(const QList<QAVO_TemplatePtr>& layers, const LayerListBlock& extra)
{
    // The step's state keeps the removed layers with their values, so undo brings back the very
    // same objects at their old places in the list.
    const QAVO_TemplatePtr owner = m_template;
    changeList(layers.size() < 2 ? QStringLiteral("Delete Layer") : QStringLiteral("Delete Layers"),
               [&] { owner->deleteLayers(layers); }, extra,
               [owner] { return owner ? owner->layers() : QList<QAVO_TemplatePtr>(); });
}

namespace {

// A new text box's text and, from an attributed text, its colour, font, size and alignment.
void applyContent(QAVO_Template& layer, const QVariant& content)
{
    // Plain text sets the string and leaves the style alone. A value of any other type, apart from
    // attributed text, is ignored.
    if (content.typeId() == QMetaType::QString) {
        layer.setStringValue(content.toString());
        return;
    }
    if (content.metaType() != QMetaType::fromType<MRVKLN_AttributedString>())
        return;
    const auto text = content.value<MRVKLN_AttributedString>();
    if (text.isEmpty())
        return;
    layer.setStringValue(text.string);
    const QVariant color = text.attributes.value(kNSForegroundColorAttributeName);
    // The type is checked because an absent attribute gives an invalid QVariant; the layer then
    // keeps the colour it was created with. The font is treated likewise.
    if (color.metaType() == QMetaType::fromType<QColor>())
        layer.setTextColorCode(MRVKLN_color::hexcodeForColor(color.value<QColor>()));
    const QVariant font = text.attributes.value(kNSFontAttributeName);
    if (font.metaType() == QMetaType::fromType<QFont>()) {
        const QFont f = font.value<QFont>();
        layer.setFontName(f.family());
        layer.setFontSize(QString::number(f.pointSizeF()));
    }
    const QVariant alignment = text.attributes.value(kNSParagraphStyleAttributeName);
    if (alignment.isValid())
        layer.setTextAlignment(alignment.toInt());
}

} // namespace

void QAVO_TemplateCanvas::registerUndoAddLayerOfType(quint32 type, const QVariant& content, const LayerListBlock& extra)
{
    const QAVO_TemplatePtr owner = m_template;
    changeList(QStringLiteral("Add Layer"), [&] {
        // When no layer comes back, the rest is skipped, yet the step is still filed. Content
        // matters for text boxes only; for other types it is ignored.
        const QAVO_TemplatePtr layer = owner->addLayerOfType(type);
        if (!layer)
            return;
        if (type == QAVO_Template::LayerTypeGraphic && m_owner)
            m_owner->chooseGraphicPathForLayer(layer);
        else if (type == QAVO_Template::LayerTypeTextbox && content.isValid())
            applyContent(*layer, content);
    }, extra, [owner] { return owner ? owner->layers() : QList<QAVO_TemplatePtr>(); });
}

void QAVO_TemplateCanvas::registerUndoAddTemplateLayer(const QAVO_TemplatePtr& layer, const LayerListBlock& extra)
{
    const QAVO_TemplatePtr owner = m_template;
    changeList(QStringLiteral("Add Layer"), [&] { owner->addLayer(layer); }, extra,
               [owner] { return owner ? owner->layers() : QList<QAVO_TemplatePtr>(); });
}

void QAVO_TemplateCanvas::registerUndoLayersSetZLevels(const QList<QAVO_TemplatePtr>& layers, const QStringList& zLevels,
                                                       const Completion& completion)
{
    const QAVO_TemplatePtr owner = m_template;
    // Null layers are passed over, and layers beyond the end of zLevels get "0": three layers with
    // levels "2" and "1" leave the third at "0". Sorting waits until all levels are set, so the
    // order comes from the complete set. The completion is wrapped as the extra block and so runs
    // again after undo and redo, unlike the one in registerUndoMoveLayer.
    changeList(QStringLiteral("Reorder Layers"), [&] {
        for (qsizetype i = 0; i < layers.size(); ++i) {
            if (layers.at(i))
                layers.at(i)->setZLevelString(i < zLevels.size() ? zLevels.at(i) : QStringLiteral("0"));
        }
        owner->sortLayers();
    }, completion ? LayerListBlock([completion](const QList<QAVO_TemplatePtr>&) { completion(); }) : LayerListBlock(),
               [] { return QList<QAVO_TemplatePtr>(); });
}
