// The layer inspector's mirror: the edit path (setters that forward real changes to the window),
// the refresh path (the mirror following the layer's announcements) and the value lists. The
// panels are in QAVO_LayerViewController_panels.cpp.
#include "QAVO_LayerViewController.h"

#include "QAVO.h"
#include "QAVO_EditableText.h"
#include "QAVO_Output.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorQV.h"
#include "QAVO_TemplateEditorView.h"
#include "TextboxTableCellView.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSString.h"
#include "MRVKLN_color.h"

#include "Uti.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>

#include <cmath>
#include <numbers>

// Stands in the mirror for a layer without a barcode type. refreshFromLayer turns an empty type
// into it and setBarcode turns it back into a null string, so the marker itself is not sent to the
// layer.
const QString QAVO_LayerViewController::kNoneBarcode = QStringLiteral("noneBarcode");

namespace {

// The layer keeps its rotation in radians, the mirror and the controls work in degrees: 90 degrees
// is about 1.5708 radians.
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
// Marks a layer key that names an editable text. The text with key "title" is stored as
// "text_title"; setSelectedEditText adds the prefix and setUnboundKey takes it off again.
const QString kTextKeyPrefix = QStringLiteral("text_");
const QString kDateStampType = QStringLiteral("date");
const QString kFilenameStampType = QStringLiteral("filename");
const QString kCustomFilenameStampType = QStringLiteral("customfilenamepart");

// The layer numbers 1 right and 2 centre; the controls the other way round.
int swappedAlignment(int alignment)
{
    // The swap is its own inverse, so one function serves both directions: 1 becomes 2 and 2
    // becomes 1 again. Any other number passes unchanged.
    return alignment == 1 ? 2 : alignment == 2 ? 1 : alignment;
}

// Compares the whole text without regard to case, so "Date" matches "date" but
// "customfilenameparta" does not match "filename". A null text equals an empty one here.
bool sameText(const QString& a, const QString& b)
{
    return b.compare(a, Qt::CaseInsensitive) == 0;
}

// A stored colour code of 3, 4, 6 or 8 hexadecimal digits after any "#"; anything else is ignored.
bool isColourCode(const QString& code)
{
    QString digits = code;
    // Takes off every leading "#", so "##fff" is judged as the three digits "fff". The length is
    // tested after this, on the digits alone.
    while (digits.startsWith(u'#'))
        digits.remove(0, 1);
    if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8)
        return false;
    return std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return std::isxdigit(c.toLatin1()) != 0; });
}

// The layer may hold the graphic as a URL or as plain text. A URL that is not a local file gives
// an empty path, and so does an invalid variant.
QString pathOfGraphic(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QUrl>())
        return value.toUrl().toLocalFile();
    return value.toString();
}

// The step of a photo effect set on the layer itself.
class PhotoEffectCommand : public QUndoCommand
{
public:
    // The value before is kept as the raw variant, so undo puts back exactly what was stored, also
    // when nothing was. The value after is a plain name, where empty means no effect.
    PhotoEffectCommand(QAVO_TemplatePtr layer, QVariant before, QString after, std::function<void()> refresh)
        : QUndoCommand(QStringLiteral("Change Photo Effect")), m_layer(std::move(layer)), m_before(std::move(before)),
          m_after(std::move(after)), m_refresh(std::move(refresh))
    {
    }
    void undo() override { apply(m_before); }
    // QUndoStack runs this when the command is pushed, so the first change and every later redo
    // take the same path. An empty name is written as an invalid variant rather than as an empty
    // text.
    void redo() override { apply(m_after.isEmpty() ? QVariant() : QVariant(m_after)); }

private:
    // Undo and redo both come through here. The write stands between the two announcements because
    // observeLayer listens to the second one to move the selected effect; without it the pop-up
    // would not follow an undo.
    void apply(const QVariant& value)
    {
        Q_EMIT m_layer->willChangeValueForKey(QAVO_Template::kPhotoEffectKey);
        m_layer->setObject(value, QAVO_Template::kPhotoEffectKey);
        Q_EMIT m_layer->didChangeValueForKey(QAVO_Template::kPhotoEffectKey);
        // The count goes up for undo as well as redo: a change followed by its undo adds 2 to the
        // parent's count, it does not return to the old number.
        if (const QAVO_TemplatePtr parent = m_layer->parent())
            parent->setChangeCount(parent->changeCount() + 1);
        if (m_refresh)
            m_refresh();
    }

    QAVO_TemplatePtr m_layer;
    QVariant m_before;
    QString m_after;
    std::function<void()> m_refresh;
};

} // namespace

// The effect and font lists are filled first because the later refreshes look values up in them.
// The panel table is built before refreshFromLayer, which may call toggleViewForIdentifier for a
// group whose state changes.
QAVO_LayerViewController::QAVO_LayerViewController(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("QAVO_LayerViewController"));
    setFocusPolicy(Qt::StrongFocus);
    m_availablePhotoEffects = QAVO_Output::supportedPhotoEffects();
    m_availableFonts = QFontDatabase::families();
    // Rebuilds the list with the entry for plain text at its end. It runs once here and again
    // whenever the class object announces its objects key, so texts added later can be found by
    // setUnboundKey.
    const auto editableTexts = [this] {
        QList<QAVO_EditableTextPtr> texts = QAVO_EditableText::editableTextObjects();
        texts.append(QAVO_EditableText::editableTextNULL());
        m_editableTextObjects = texts;
        Q_EMIT mirrorChanged(QStringLiteral("editableTextObjects"));
    };
    editableTexts();
    connect(QAVO_EditableText::classObject(), &QAVO_EditableText::didChangeValueForKey, this, [editableTexts](const QString& key) {
        if (key == QAVO_EditableText::kObjectsKey)
            editableTexts();
    });
    buildPanelTable();
    refreshFromLayer();
}

// The connections are cut by hand because QObject's own destructor would cut them only after this
// class's fields are gone, and the slots read those fields.
QAVO_LayerViewController::~QAVO_LayerViewController()
{
    removeAsObserverOf(m_editor);
    for (const QMetaObject::Connection& connection : std::as_const(m_layerConnections))
        disconnect(connection);
}

// ---- Owner and layer

void QAVO_LayerViewController::setTemplateEditor(QAVO_TemplateEditorQV* editor)
{
    // Must come before m_editor is replaced: removeAsObserverOf ignores an editor that is not the
    // current one, so afterwards the old connections would stay.
    removeAsObserverOf(m_editor);
    m_editor = editor;
    if (!editor)
        return;
    // The canvas size follows the edited template and its frame.
    const auto followTemplate = [this] {
        // Drops the link to the template loaded before, so that one template at a time drives the
        // canvas size. Disconnecting an empty connection, as on the first run, does nothing.
        disconnect(m_templateFrameConnection);
        if (m_editor && m_editor->loadedTemplate()) {
            m_templateFrameConnection = connect(m_editor->loadedTemplate().get(), &QAVO_XML_object::didChangeValueForKey, this,
                                                [this](const QString& key) {
                                                    // The frame and its two sides change the canvas
                                                    // size. A change of the layers can change the number
                                                    // of image layers, from which availableImageKeys is
                                                    // built, so that list is announced instead.
                                                    if (key == QAVO_Template::kFrameKey || key == QLatin1String("width")
                                                        || key == QLatin1String("height"))
                                                        refreshCanvasSize();
                                                    else if (key == QLatin1String("layers"))
                                                        Q_EMIT mirrorChanged(QStringLiteral("availableImageKeys"));
                                                });
        }
        refreshCanvasSize();
        Q_EMIT mirrorChanged(QStringLiteral("availableImageKeys"));
    };
    m_editorConnections.append(connect(editor, &QAVO_TemplateEditorQV::templateChanged, this, followTemplate));
    // An editor that already has a template loaded will not send templateChanged for it, so the
    // first round is run by hand.
    followTemplate();
}

// Cuts both the editor's connections and the one to its template, but leaves m_editor set. A null
// editor or one other than the current is ignored.
void QAVO_LayerViewController::removeAsObserverOf(QAVO_TemplateEditorQV* editor)
{
    if (!editor || editor != m_editor)
        return;
    for (const QMetaObject::Connection& connection : std::as_const(m_editorConnections))
        disconnect(connection);
    m_editorConnections.clear();
    disconnect(m_templateFrameConnection);
}

// Switching layers files no undo step: the fields are filled by the refresh path, not by the
// forwarding setters. The old layer's connections go first, so that its announcements can no
// longer refresh the mirror. Setting the same layer again does nothing, not even a refresh.
void QAVO_LayerViewController::setLayer(const QAVO_TemplatePtr& layer)
{
    if (layer == m_layer)
        return;
    for (const QMetaObject::Connection& connection : std::as_const(m_layerConnections))
        disconnect(connection);
    m_layerConnections.clear();
    m_layer = layer;
    const QString effect = layer ? layer->photoEffect() : QString();
    // A layer without an effect selects row 0. An effect missing from the list gives -1, stored as
    // the largest quint64; setIndexSelectedPhotoEffect treats such an out-of-range index as no
    // effect.
    const qsizetype position = effect.isEmpty() ? 0 : m_availablePhotoEffects.indexOf(effect);
    store(m_indexSelectedPhotoEffect, position < 0 ? quint64(-1) : quint64(position), "indexSelectedPhotoEffect");
    refreshFromLayer();
    observeLayer();
    Q_EMIT mirrorChanged(QStringLiteral("layer"));
    bind();
}

void QAVO_LayerViewController::observeLayer()
{
    if (!m_layer)
        return;
    // Whatever changed the layer (a control, the canvas, undo or redo), the mirror follows it.
    m_layerConnections.append(connect(m_layer.get(), &QAVO_XML_object::didChangeValueForKey, this, [this](const QString& key) {
        // refreshFromLayer does not cover the selected effect, so its index is followed here by
        // key. For any key the whole mirror is then read again, and store keeps unchanged fields
        // silent.
        if (key == QAVO_Template::kPhotoEffectKey) {
            const QString effect = m_layer ? m_layer->photoEffect() : QString();
            const qsizetype position = effect.isEmpty() ? 0 : m_availablePhotoEffects.indexOf(effect);
            store(m_indexSelectedPhotoEffect, position < 0 ? quint64(-1) : quint64(position), "indexSelectedPhotoEffect");
        }
        refreshFromLayer();
    }));
}

// ---- The refresh path

template<class T>
void QAVO_LayerViewController::store(T& field, const T& value, const char* key)
{
    // This test ends the loop between control and layer: a setter stores its value, the layer
    // announces the change, and the refresh then finds the field equal and stays quiet. For
    // QString, null and empty count as equal, so a change from one to the other is neither stored
    // nor announced.
    if (field == value)
        return;
    // The field is written before the signal, so that a listener reading the mirror already gets
    // the new value.
    field = value;
    Q_EMIT mirrorChanged(QLatin1String(key));
}

// Maps a stored code to the colour of a control. An empty code gives an invalid QColor, which
// stands for no colour.
void QAVO_LayerViewController::setUnboundColor(QColor& field, const QString& code, const char* key)
{
    if (code.isEmpty()) {
        store(field, QColor(), key);
        return;
    }
    if (!isColourCode(code))
        return;   // a malformed code leaves the control as it was
    QColor color = MRVKLN_color::colorForHexcode(code);
    // The opacity has a field and a control of its own, so the colour is shown opaque whatever
    // alpha its code carries.
    color.setAlphaF(1.0);
    store(field, color, key);
}

// Reads the whole layer into the mirror; without a layer the fields fall back to zero, false or
// empty. It writes through store and the setUnbound methods and not through the forwarding
// setters, because those would file an undo step for a change the layer already has.
void QAVO_LayerViewController::refreshFromLayer()
{
    const QAVO_Template* layer = m_layer.get();
    const QRectF frame = layer ? layer->frame() : QRectF();
    store(m_frameX, frame.x(), "frameX");
    store(m_frameY, frame.y(), "frameY");
    store(m_frameWidth, frame.width(), "frameWidth");
    store(m_frameHeight, frame.height(), "frameHeight");
    // From radians to degrees: a stored pi / 2 shows as 90.
    store(m_frameRotation, layer ? layer->rotation().toDouble() / kRadiansPerDegree : 0.0, "frameRotation");

    const bool background = layer && layer->hasBackground();
    // Compared before storing, since store does not report whether it changed anything. The panel
    // is toggled on a real change of state and not on each refresh; shadow and border below work
    // the same way.
    if (background != m_backgroundEnabled) {
        store(m_backgroundEnabled, background, "backgroundEnabled");
        toggleViewForIdentifier(QStringLiteral("background"));
    }
    setUnboundColor(m_backgroundColor, layer ? layer->backgroundColorCode() : QString(), "backgroundColor");
    store(m_backgroundOpacity, layer ? layer->backgroundOpacity() : 0.0, "backgroundOpacity");
    const bool shadow = layer && layer->hasShadow();
    if (shadow != m_shadowEnabled) {
        store(m_shadowEnabled, shadow, "shadowEnabled");
        toggleViewForIdentifier(QStringLiteral("shadow"));
    }
    setUnboundColor(m_shadowColor, layer ? layer->shadowColorCode() : QString(), "shadowColor");
    store(m_shadowBlur, layer ? layer->shadowBlur() : 0.0, "shadowBlur");
    store(m_shadowOpacity, layer ? layer->shadowOpacity() : 0.0, "shadowOpacity");
    store(m_shadowOffsetX, layer ? layer->shadowOffsetX() : 0.0, "shadowOffsetX");
    store(m_shadowOffsetY, layer ? layer->shadowOffsetY() : 0.0, "shadowOffsetY");
    const bool border = layer && layer->hasBorder();
    if (border != m_borderEnabled) {
        store(m_borderEnabled, border, "borderEnabled");
        toggleViewForIdentifier(QStringLiteral("border"));
    }
    setUnboundColor(m_borderColor, layer ? layer->borderColorCode() : QString(), "borderColor");
    store(m_borderOpacity, layer ? layer->borderOpacity() : 0.0, "borderOpacity");
    store(m_borderWidth, layer ? layer->borderWidth() : 0.0, "borderWidth");
    store(m_borderClipsContent, layer && layer->borderClipsContent(), "borderClipsContent");

    store(m_performChromaKey, layer && layer->performChromaKey(), "performChromaKey");
    store(m_autorotate, layer && layer->autorotate().toBool(), "autorotate");
    setUnboundKey(layer ? layer->key() : QString());
    store(m_gravity, layer ? layer->gravity() : QString(), "gravity");
    // A layer without a barcode type shows the none entry, so the pop-up has something to select.
    const QString barcode = layer ? layer->barcodeType() : QString();
    store(m_barcode, barcode.isEmpty() ? kNoneBarcode : barcode, "barcode");
    store(m_graphicPath, layer ? pathOfGraphic(layer->graphicPath()) : QString(), "graphicPath");
    store(m_hideExtension, layer && layer->hideExtension(), "hideExtension");
    store(m_hideImageNumber, layer && layer->hideImageNumber(), "hideImageNumber");
    store(m_excludeFromPrintToFile, layer && layer->excludeFromPrintToFile(), "excludeFromPrintToFile");
    setUnboundStringValue(layer ? layer->stringValue() : QString());
    // Comes after setUnboundStringValue, which also writes m_stampFormat with the layer's text. In
    // this order the layer's own stamp format is the value that remains.
    store(m_stampFormat, layer ? layer->stampFormat() : QString(), "stampFormat");
    store(m_prefixString, layer ? layer->prefixString() : QString(), "prefixString");
    store(m_fontName, layer ? layer->fontName() : QString(), "fontName");
    // The mirror holds whole sizes and the fraction is cut off, not rounded: a stored 12.7 shows
    // as 12.
    store(m_fontSize, layer ? qint64(layer->fontSize().toDouble()) : qint64(0), "fontSize");
    setUnboundColor(m_fontColor, layer ? layer->textColorCode() : QString(), "fontColor");
    store(m_fontOpacity, layer ? layer->textOpacity() : 0.0, "fontOpacity");
    // The field keeps the layer's numbering. The swap for the controls happens in textAlignment(),
    // so nothing is mapped here.
    store(m_textAlignment, layer ? layer->textAlignment() : 0, "textAlignment");
}

// Besides the key itself this derives two other selections: the stamp type of a stamp layer and
// the chosen editable text of a textbox. It reads m_layer, so the layer must be set before the
// refresh runs.
void QAVO_LayerViewController::setUnboundKey(const QString& key)
{
    store(m_key, key, "key");
    // A stamp that names no type stamps the photo's file name: the pop-up shows that.
    if (m_layer && m_layer->isTypeStamp())
        setStampType(m_layer->keyPlaceholder().isNull() ? kFilenameStampType : key);
    if (!m_layer || !m_layer->isTextboxType())
        return;
    if (key.isEmpty()) {
        // An empty key means plain text. The selection is replaced only if it is missing or names
        // a real text, so repeated refreshes do not announce it again.
        if (!m_selectedEditText || !m_selectedEditText->key().isEmpty()) {
            m_selectedEditText = QAVO_EditableText::editableTextNULL();
            Q_EMIT mirrorChanged(QStringLiteral("selectedEditText"));
        }
        return;
    }
    // "text_title" is looked up as "title"; a key without the prefix is looked up as it stands.
    const QString wanted = key.startsWith(kTextKeyPrefix) ? key.mid(kTextKeyPrefix.size()) : key;
    for (const QAVO_EditableTextPtr& text : std::as_const(m_editableTextObjects)) {
        // The plain text entry has an empty key and is passed over here. If no text has the wanted
        // key, the loop ends and the selection stays as it was.
        if (text && !text->key().isEmpty() && text->key() == wanted) {
            if (m_selectedEditText != text) {
                m_selectedEditText = text;
                Q_EMIT mirrorChanged(QStringLiteral("selectedEditText"));
            }
            return;
        }
    }
}

void QAVO_LayerViewController::setUnboundStringValue(const QString& text)
{
    // QString's comparison calls null and empty equal, so their nullness is compared as well. A
    // change from null to "" therefore goes on and is announced, while an identical text returns
    // here.
    if (text == m_stringValue && !(text.isNull() != m_stringValue.isNull()))
        return;
    m_stringValue = text;
    Q_EMIT mirrorChanged(QStringLiteral("stringValue"));
    // A stamp layer keeps its chosen format in the string value, as setSelectedIndexStampFormat
    // sends it, so the format follows the text.
    store(m_stampFormat, text, "stampFormat");
    noteChangeInTopRowHeight();
}

// Takes the size from the edited template, or zero without one. Writing through store keeps it in
// the mirror; setCanvasWidth and setCanvasHeight would send the size back to the editor.
void QAVO_LayerViewController::refreshCanvasSize()
{
    const QAVO_TemplatePtr edited = m_editor ? m_editor->loadedTemplate() : nullptr;
    store(m_canvasWidth, edited ? edited->frame().width() : 0.0, "canvasWidth");
    store(m_canvasHeight, edited ? edited->frame().height() : 0.0, "canvasHeight");
}

// ---- The edit path

void QAVO_LayerViewController::forward(const std::function<void(QAVO_TemplateEditorQV& editor)>& change) const
{
    // Needs an editor but no layer, which is what the canvas size setters require. The change runs
    // before this returns, so callers may capture their locals by reference; the same holds for
    // forwardLayer.
    if (m_editor)
        change(*m_editor);
}

void QAVO_LayerViewController::forwardLayer(const std::function<void(QAVO_TemplateEditorQV& editor, const QAVO_TemplatePtr& layer)>& change) const
{
    // Without a layer there is nothing to change and no step to file.
    if (m_editor && m_layer && m_editor->viewTemplateEditor())
        change(*m_editor, m_layer);
}

// The opacity comes from the mirror's own field and is put into the code beside the colour,
// because the control's colour and its opacity are edited separately.
QString QAVO_LayerViewController::colourCode(const QColor& color, double opacity) const
{
    return MRVKLN_color::hexcodeForChangingAlpha(MRVKLN_color::hexcodeForColor(color), opacity);
}

// Dereferences the canvas without a test. It may be used only inside a forwardLayer callback,
// where the canvas has already been checked; forward gives no such guarantee.
#define QAVO_CANVAS(editor) (*(editor).viewTemplateEditor())

void QAVO_LayerViewController::setStringValue(const QString& text)
{
    // A null text passes even if the field is empty, because the two compare equal and clearing
    // the text would otherwise not reach the layer.
    if (!text.isNull() && text == m_stringValue)
        return;
    // Written directly and not through store, which would treat null and "" as the same and
    // announce nothing.
    m_stringValue = text;
    Q_EMIT mirrorChanged(QStringLiteral("stringValue"));
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerStringValue(l, QStringLiteral("Text"), text); });
}

void QAVO_LayerViewController::setPrefixString(const QString& text)
{
    if (!text.isNull() && text == m_prefixString)
        return;
    store(m_prefixString, text, "prefixString");
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) {
        QAVO_CANVAS(e).registerUndoLayerPrefixString(l, QStringLiteral("Prefix String"), text);
    });
}

// Turns the chosen text into a layer key: a text with key "title" sends "text_title", the plain
// text entry or no text sends a null key. There is no test for equality, so choosing the same text
// again is forwarded too.
void QAVO_LayerViewController::setSelectedEditText(const QAVO_EditableTextPtr& text)
{
    m_selectedEditText = text;
    Q_EMIT mirrorChanged(QStringLiteral("selectedEditText"));
    const QString key = text && !text->key().isEmpty() ? kTextKeyPrefix + text->key() : QString();
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerKey(l, QStringLiteral("Text Type"), key); });
}

// True without a selection and also for the plain text entry, whose key is empty.
bool QAVO_LayerViewController::isNormalText() const
{
    return !m_selectedEditText || m_selectedEditText->key().isEmpty();
}

void QAVO_LayerViewController::setKey(const QString& key)
{
    // m_key is not written here. The field changes when the layer announces its new key and the
    // refresh reads it back through setUnboundKey.
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerKey(l, QStringLiteral("Image Key"), key); });
}

// Changes the mirror alone and files no step, which lets the refresh path call it. "filename"
// selects index 2; a type outside the list keeps the previous index. The formats are announced
// every time because they depend on the type.
void QAVO_LayerViewController::setStampType(const QString& type)
{
    store(m_stampType, type, "stampType");
    const qsizetype position = availableStampTypesActual().indexOf(type);
    if (position >= 0)
        store(m_selectedIndexStampType, quint64(position), "selectedIndexStampType");
    Q_EMIT mirrorChanged(QStringLiteral("availableStampFormats"));
}

// The path of the pop-up, which does reach the layer: the type is sent as its key. Indexes 0 to 8
// name a type; anything above gives a null type, which passes the test below and clears the key.
void QAVO_LayerViewController::setSelectedIndexStampType(quint64 index)
{
    const QStringList types = availableStampTypesActual();
    const QString type = index < quint64(types.size()) ? types.at(qsizetype(index)) : QString();
    if (!type.isNull() && type == m_stampType)
        return;
    store(m_stampType, type, "stampType");
    Q_EMIT mirrorChanged(QStringLiteral("availableStampFormats"));
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerKey(l, QStringLiteral("Stamp Type"), type); });
}

// Mirror only, like setStampType. For a date stamp "longDate" selects index 1; a format that the
// current type does not offer leaves the index alone.
void QAVO_LayerViewController::setStampFormat(const QString& format)
{
    store(m_stampFormat, format, "stampFormat");
    const qsizetype position = availableStampFormatsActual().indexOf(format);
    if (position >= 0)
        store(m_selectedIndexStampFormat, quint64(position), "selectedIndexStampFormat");
}

void QAVO_LayerViewController::setSelectedIndexStampFormat(quint64 index)
{
    const QStringList formats = availableStampFormatsActual();
    const QString format = index < quint64(formats.size()) ? formats.at(qsizetype(index)) : QString();
    if (!format.isNull() && format == m_stampFormat)
        return;
    // The layer receives the format as its string value, so both fields are set before forwarding.
    // The refresh that follows then finds them already equal.
    store(m_stringValue, format, "stringValue");
    store(m_stampFormat, format, "stampFormat");
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) {
        QAVO_CANVAS(e).registerUndoLayerStringValue(l, QStringLiteral("Stamp Format"), format);
    });
}

// Picks the first format if the current one does not belong to the stamp type, for example
// "shortDate" for a date stamp. Types without formats are left alone, and nothing is sent to the
// layer.
void QAVO_LayerViewController::sychronizeStampFormat()
{
    const QStringList formats = availableStampFormatsActual();
    if (!formats.isEmpty() && !formats.contains(m_stampFormat))
        setStampFormat(formats.first());
}

bool QAVO_LayerViewController::showStampFormat() const
{
    return sameText(m_stampType, kDateStampType);
}

bool QAVO_LayerViewController::showFilenameOptions() const
{
    return sameText(m_stampType, kFilenameStampType);
}

// Makes a setter that ignores an equal value, stores the new one and then forwards it. Storing
// first matters: the layer's announcement comes back through refreshFromLayer, which must find the
// field equal. Type has to match the field's own type, as store deduces one type from both. Member
// is the canvas method that takes the layer and the value.
#define QAVO_FORWARDING_SETTER(Setter, Type, field, key, Member)                                                       \
    void QAVO_LayerViewController::Setter(Type value)                                                                  \
    {                                                                                                                  \
        if (value == field)                                                                                            \
            return;                                                                                                    \
        store(field, value, key);                                                                                      \
        forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).Member(l, value); });  \
    }

QAVO_FORWARDING_SETTER(setHideExtension, bool, m_hideExtension, "hideExtension", registerUndoLayerHideExtension)
QAVO_FORWARDING_SETTER(setHideImageNumber, bool, m_hideImageNumber, "hideImageNumber", registerUndoLayerHideImageNumber)
QAVO_FORWARDING_SETTER(setExcludeFromPrintToFile, bool, m_excludeFromPrintToFile, "excludeFromPrintToFile",
                       registerUndoLayerExcludeFromPrintToFile)
QAVO_FORWARDING_SETTER(setGravity, const QString&, m_gravity, "gravity", registerUndoLayerGravity)
QAVO_FORWARDING_SETTER(setPerformChromaKey, bool, m_performChromaKey, "performChromaKey", registerUndoLayerPerformChromaKey)
QAVO_FORWARDING_SETTER(setAutorotate, bool, m_autorotate, "autorotate", registerUndoLayerAutorotate)
QAVO_FORWARDING_SETTER(setFontOpacity, double, m_fontOpacity, "fontOpacity", registerUndoLayerTextOpacity)
QAVO_FORWARDING_SETTER(setBackgroundOpacity, double, m_backgroundOpacity, "backgroundOpacity", registerUndoLayerBackgroundOpacity)
QAVO_FORWARDING_SETTER(setBorderOpacity, double, m_borderOpacity, "borderOpacity", registerUndoLayerBorderOpacity)
QAVO_FORWARDING_SETTER(setBorderWidth, double, m_borderWidth, "borderWidth", registerUndoLayerBorderWidth)
QAVO_FORWARDING_SETTER(setBorderClipsContent, bool, m_borderClipsContent, "borderClipsContent", registerUndoLayerBorderClipsContent)
QAVO_FORWARDING_SETTER(setShadowBlur, double, m_shadowBlur, "shadowBlur", registerUndoLayerShadowBlur)
QAVO_FORWARDING_SETTER(setShadowOpacity, double, m_shadowOpacity, "shadowOpacity", registerUndoLayerShadowOpacity)
QAVO_FORWARDING_SETTER(setShadowOffsetX, double, m_shadowOffsetX, "shadowOffsetX", registerUndoLayerShadowOffsetX)
QAVO_FORWARDING_SETTER(setShadowOffsetY, double, m_shadowOffsetY, "shadowOffsetY", registerUndoLayerShadowOffsetY)

#undef QAVO_FORWARDING_SETTER

void QAVO_LayerViewController::setGraphicPath(const QString& path)
{
    // As with the string value, a null path passes the test over an empty field, so that the
    // graphic can be cleared.
    if (!path.isNull() && path == m_graphicPath)
        return;
    store(m_graphicPath, path, "graphicPath");
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerGraphicPath(l, path); });
}

QUrl QAVO_LayerViewController::urlGraphicPath() const
{
    // An empty path gives an empty URL, which is not a local file; revealFile relies on that to do
    // nothing.
    return m_graphicPath.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_graphicPath);
}

void QAVO_LayerViewController::setBarcode(const QString& barcode)
{
    if (barcode == m_barcode)
        return;
    store(m_barcode, barcode, "barcode");
    // The marker is for the pop-up alone. The layer gets a null string, which the next refresh
    // shows as the none entry again.
    const QString sent = barcode == kNoneBarcode ? QString() : barcode;
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerBarcode(l, sent); });
}

void QAVO_LayerViewController::setFontName(const QString& name)
{
    if (!name.isNull() && name == m_fontName)
        return;
    QString family = name;
    // A family that is not in the font list, an empty name included, is replaced by the
    // application's font family. The substitute goes to both the mirror and the layer, so the two
    // agree.
    if (!m_availableFonts.contains(family)) {
        family = QGuiApplication::font().family();
        Logger::error(QStringLiteral("-[QAVO_LayerViewController setFontName:] no font family \"%1\", using \"%2\"").arg(Logger::escaped(name.left(128)), Logger::escaped(family)));
    }
    store(m_fontName, family, "fontName");
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerFontName(l, family); });
}

void QAVO_LayerViewController::setFontSize(qint64 size)
{
    if (size == m_fontSize)
        return;
    const qint64 raised = qMax(kFontSizeMin, size);
    // Written directly because store would stay silent if the raised size equals the old one: with
    // the field at the minimum, a smaller entry would remain standing in the control.
    m_fontSize = raised;
    Q_EMIT mirrorChanged(QStringLiteral("fontSize"));   // a raised value shows in the control too
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerFontSize(l, QString::number(raised)); });
}

void QAVO_LayerViewController::setFontColor(const QColor& color)
{
    // Colours forward whenever a control sets one, equal or not.
    m_fontColor = color;
    Q_EMIT mirrorChanged(QStringLiteral("fontColor"));
    // The opacity of this moment goes into the code. The mirror keeps the colour as the control
    // gave it until a refresh reads the code back without its alpha.
    const QString code = colourCode(color, m_fontOpacity);
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerTextColorCode(l, code); });
}

void QAVO_LayerViewController::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    Q_EMIT mirrorChanged(QStringLiteral("backgroundColor"));
    const QString code = colourCode(color, m_backgroundOpacity);
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerBackgroundColorCode(l, code); });
}

void QAVO_LayerViewController::setBorderColor(const QColor& color)
{
    m_borderColor = color;
    Q_EMIT mirrorChanged(QStringLiteral("borderColor"));
    const QString code = colourCode(color, m_borderOpacity);
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerBorderColorCode(l, code); });
}

void QAVO_LayerViewController::setShadowColor(const QColor& color)
{
    m_shadowColor = color;
    Q_EMIT mirrorChanged(QStringLiteral("shadowColor"));
    const QString code = colourCode(color, m_shadowOpacity);
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerShadowColorCode(l, code); });
}

int QAVO_LayerViewController::textAlignment() const
{
    // From the layer's numbering to the controls': a stored 2 is returned as 1.
    return swappedAlignment(m_textAlignment);
}

void QAVO_LayerViewController::setTextAlignment(int alignment)
{
    Logger::error(QStringLiteral("-[QAVO_LayerViewController setTextAlignment:]"));
    // Mapped first, so that the comparison and the stored field both use the layer's numbering. A
    // control sending 1 stores and forwards 2.
    const int mapped = swappedAlignment(alignment);
    if (mapped == m_textAlignment)
        return;
    store(m_textAlignment, mapped, "textAlignment");
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerTextAlignment(l, mapped); });
}

void QAVO_LayerViewController::setBackgroundEnabled(bool enabled)
{
    if (enabled == m_backgroundEnabled)
        return;
    // The field is set before forwarding so that the refresh set off by the layer sees no
    // difference and does not toggle the panel a second time. The border and shadow setters depend
    // on the same order.
    store(m_backgroundEnabled, enabled, "backgroundEnabled");
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerBackgroundEnabled(l, enabled); });
    toggleViewForIdentifier(QStringLiteral("background"));
}

void QAVO_LayerViewController::setBorderEnabled(bool enabled)
{
    if (enabled == m_borderEnabled)
        return;
    store(m_borderEnabled, enabled, "borderEnabled");
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerBorderEnabled(l, enabled); });
    toggleViewForIdentifier(QStringLiteral("border"));
}

void QAVO_LayerViewController::setShadowEnabled(bool enabled)
{
    if (enabled == m_shadowEnabled)
        return;
    store(m_shadowEnabled, enabled, "shadowEnabled");
    toggleViewForIdentifier(QStringLiteral("shadow"));
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerShadowEnabled(l, enabled); });
}

// An index beyond the list removes the effect. There is no test for equality, so each call with a
// layer makes a step. Unlike forwardLayer, this also works without an editor or canvas.
void QAVO_LayerViewController::setIndexSelectedPhotoEffect(quint64 index)
{
    const QString effect = index < quint64(m_availablePhotoEffects.size()) ? m_availablePhotoEffects.at(qsizetype(index)) : QString();
    const QAVO_TemplatePtr layer = m_layer;
    store(m_indexSelectedPhotoEffect, index, "indexSelectedPhotoEffect");
    if (!layer)
        return;
    // The step can stay on the undo stack longer than this widget lives, so its callback holds a
    // guarded pointer and skips the preview once the widget is gone.
    QPointer<QAVO_LayerViewController> self(this);
    auto* step = new PhotoEffectCommand(layer, layer->objectForKeyedSubscript(QAVO_Template::kPhotoEffectKey), effect, [self] {
        if (self && self->m_editor && self->m_editor->viewTemplateEditor())
            self->m_editor->viewTemplateEditor()->updatePreview();
    });
    if (QUndoStack* stack = m_editor ? m_editor->undo() : nullptr) {
        // The stack owns the step from here on and may delete it, so it must not be used
        // afterwards.
        stack->push(step);   // pushing applies it
    } else {
        // Without an undo stack the effect is applied once and the step thrown away, so this
        // change cannot be undone.
        step->redo();
        delete step;
    }
}

// ---- Frame

void QAVO_LayerViewController::setFrameX(double x)
{
    if (x == m_frameX)
        return;
    store(m_frameX, x, "frameX");
    // Starts from the layer's own frame, so the other three values are the layer's current ones.
    // moveLeft keeps the width, where setLeft would stretch the frame.
    QRectF frame = m_layer ? m_layer->frame() : QRectF();
    frame.moveLeft(x);
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { e.moveTemplateLayer(l, frame); });
}

void QAVO_LayerViewController::setFrameY(double y)
{
    if (y == m_frameY)
        return;
    store(m_frameY, y, "frameY");
    QRectF frame = m_layer ? m_layer->frame() : QRectF();
    frame.moveTop(y);
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { e.moveTemplateLayer(l, frame); });
}

void QAVO_LayerViewController::setFrameWidth(double width)
{
    if (width == m_frameWidth)
        return;
    const double before = m_frameWidth;
    // A negative width becomes 0, and the shift below is worked out from that raised value. The
    // old width has to be read before store replaces it.
    const double after = qMax(0.0, width);
    QRectF frame = m_layer ? m_layer->frame() : QRectF();
    if (m_frameRotation != 0) {
        // A turned layer keeps its centre where the operator sees it.
        const double t = m_frameRotation * kRadiansPerDegree;
        // Half the growth, laid along the turned width axis, so the frame's centre moves by d *
        // (cos t, sin t). At 90 degrees, going from 100 to 120 gives d = 10: x falls by 10 and y
        // rises by 10, so the centre keeps its x and moves 10 in y. At 0 degrees the shift would
        // be zero, which is why that case is skipped.
        const double d = (after - before) / 2;
        frame.moveTo(frame.x() - (1 - std::cos(t)) * d, frame.y() + std::sin(t) * d);
    }
    frame.setWidth(after);
    store(m_frameWidth, after, "frameWidth");
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { e.moveTemplateLayer(l, frame); });
}

void QAVO_LayerViewController::setFrameHeight(double height)
{
    if (height == m_frameHeight)
        return;
    const double before = m_frameHeight;
    const double after = qMax(0.0, height);
    QRectF frame = m_layer ? m_layer->frame() : QRectF();
    if (m_frameRotation != 0) {
        const double t = m_frameRotation * kRadiansPerDegree;
        const double d = (after - before) / 2;
        // The height axis is perpendicular, so the centre moves by d * (-sin t, cos t). At 90
        // degrees, going from 40 to 60 gives d = 10: x and y both fall by 10, and the centre moves
        // 10 to the left while its y stays.
        frame.moveTo(frame.x() - std::sin(t) * d, frame.y() - (1 - std::cos(t)) * d);
    }
    frame.setHeight(after);
    store(m_frameHeight, after, "frameHeight");
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { e.moveTemplateLayer(l, frame); });
}

// Differences are measured against the frame of the previous call, not against the layer. The
// sides come before the position because for a turned layer the side setters also shift x and y.
// The last move sends the whole frame, so the given position wins over those shifts.
void QAVO_LayerViewController::setFrame(const QRectF& frame)
{
    if (frame.width() != m_frame.width())
        setFrameWidth(frame.width());
    if (frame.height() != m_frame.height())
        setFrameHeight(frame.height());
    if (frame.x() != m_frame.x())
        setFrameX(frame.x());
    if (frame.y() != m_frame.y())
        setFrameY(frame.y());
    m_frame = frame;
    forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { e.moveTemplateLayer(l, frame); });
}

void QAVO_LayerViewController::setFrameRotation(double degrees)
{
    if (degrees == m_frameRotation)
        return;
    store(m_frameRotation, degrees, "frameRotation");
    // Whole degrees, halves away from zero, a moment after the control settles.
    const double radians = std::round(degrees) * kRadiansPerDegree;
    const QAVO_TemplatePtr layer = m_layer;
    // The timer is bound to this widget and does not fire once it is gone. The layer is remembered
    // and compared, so a rotation set just before the selection changes is dropped and does not
    // land on the newly chosen layer.
    QTimer::singleShot(10, this, [this, layer, radians] {
        if (layer && layer == m_layer)
            forwardLayer([&](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { QAVO_CANVAS(e).registerUndoLayerRotation(l, QVariant(radians)); });
    });
}

// Belongs to the template and not to a layer, so it goes through forward and works with nothing
// selected. A negative width is sent as 0.
void QAVO_LayerViewController::setCanvasWidth(double width)
{
    if (width == m_canvasWidth)
        return;
    const double raised = qMax(0.0, width);
    store(m_canvasWidth, raised, "canvasWidth");
    forward([&](QAVO_TemplateEditorQV& e) { e.setCanvasWidth(raised); });
}

void QAVO_LayerViewController::setCanvasHeight(double height)
{
    if (height == m_canvasHeight)
        return;
    const double raised = qMax(0.0, height);
    store(m_canvasHeight, raised, "canvasHeight");
    forward([&](QAVO_TemplateEditorQV& e) { e.setCanvasHeight(raised); });
}

#undef QAVO_CANVAS

// ---- Bounds

namespace {

struct Extents
{
    double width;
    double height;
};

// The width and height of the upright box around a w by h rectangle, for turns of up to 90 degrees
// either way; the sign does not matter, hence the absolute value. A 100 by 40 layer at 90 degrees
// gives 40 by 100, at 30 degrees about 106.6 by 84.6.
Extents turnedExtents(double w, double h, double degrees)
{
    const double r = std::abs(degrees) * kRadiansPerDegree;
    return {w * std::cos(r) + h * std::sin(r), h * std::cos(r) + w * std::sin(r)};
}

} // namespace

// The smallest x at which the turned box still lies inside the left edge. The frame's x is that of
// the unturned rectangle, so it may be negative: 100 by 40 at 90 degrees gives (40 - 100) / 2 =
// -30, which puts the centre at 20 and the box from 0 to 40.
double QAVO_LayerViewController::frameMinX() const
{
    if (m_frameRotation == 0)
        return 0;
    return (turnedExtents(m_frameWidth, m_frameHeight, m_frameRotation).width - m_frameWidth) / 2;
}

double QAVO_LayerViewController::frameMaxX() const
{
    if (m_frameRotation == 0)
        return m_canvasWidth - m_frameWidth;
    // Here the turned box touches the right edge. On a canvas 600 wide the same layer gives 600 -
    // (40 + 100) / 2 = 530: its centre is at 580 and the box runs from 560 to 600.
    return m_canvasWidth - (turnedExtents(m_frameWidth, m_frameHeight, m_frameRotation).width + m_frameWidth) / 2;
}

double QAVO_LayerViewController::frameMinY() const
{
    if (m_frameRotation == 0)
        return 0;
    // For the 100 by 40 layer at 90 degrees this is (100 - 40) / 2 = 30, because the box reaches
    // 30 above the unturned frame.
    return (turnedExtents(m_frameWidth, m_frameHeight, m_frameRotation).height - m_frameHeight) / 2;
}

double QAVO_LayerViewController::frameMaxY() const
{
    if (m_frameRotation == 0)
        return m_canvasHeight - m_frameHeight;
    // On a canvas 400 high the same layer gives 400 - (100 + 40) / 2 = 330, with the box running
    // from 300 to 400.
    return m_canvasHeight - (turnedExtents(m_frameWidth, m_frameHeight, m_frameRotation).height + m_frameHeight) / 2;
}

// ---- Value lists

QStringList QAVO_LayerViewController::availableStampTypesActual()
{
    // The order is part of the contract: selectedIndexStampType is a position in this list,
    // written by setStampType and read back by setSelectedIndexStampType. The lookup is
    // case-sensitive, unlike the tests in showStampFormat and showFilenameOptions.
    return {QStringLiteral("date"), QStringLiteral("time"), QStringLiteral("filename"), QStringLiteral("customfilenameparta"),
            QStringLiteral("customfilenamepartb"), QStringLiteral("customfilenamepartc"), QStringLiteral("customfilenamepartd"),
            QStringLiteral("customfilenameparte"), QStringLiteral("groupcode")};
}

QStringList QAVO_LayerViewController::availableStampFormatsActual() const
{
    // The list depends on m_stampType, so both setters of the type announce availableStampFormats.
    // A type that matches neither case has no formats, and any index into the list then yields a
    // null format.
    if (MRVKLN_NSString::compareCaseInsensitiveNumerical(m_stampType, kDateStampType) == 0)
        return {QStringLiteral("shortDate"), QStringLiteral("longDate"), QStringLiteral("abrevDate")};
    if (MRVKLN_NSString::compareCaseInsensitiveNumerical(m_stampType, kCustomFilenameStampType) == 0) {
        QStringList parts;
        for (const char* letter : {"a", "b", "c", "d", "e"})
            parts.append(kCustomFilenameStampType + QLatin1String(letter));
        return parts;
    }
    return {};
}

qsizetype QAVO_LayerViewController::indexOfFontName() const
{
    const qsizetype listed = m_availableFonts.indexOf(m_fontName);
    if (listed >= 0 || m_fontName.isEmpty())
        return listed;
    // A name that is not a listed family is resolved to the family Qt would really use for it, and
    // that one is looked up. The result is still -1 if the resolved family is not listed either.
    return m_availableFonts.indexOf(QFontInfo(QFont(m_fontName)).family());
}

QStringList QAVO_LayerViewController::availableGravity()
{
    return {QStringLiteral("resize"), QStringLiteral("resizeAspect"), QStringLiteral("resizeAspectFill")};
}

QStringList QAVO_LayerViewController::availableGraphics()
{
    // Filled by the first scan that finds something and not read again after that, so files added
    // later do not appear. An empty result is not remembered, and the folder is scanned again on
    // the next call.
    if (!m_availableGraphics.isEmpty())
        return m_availableGraphics;
    // The type must equal one of these entries; the general image type at the end does not take in
    // its subtypes.
    static const QStringList validUTIGraphics{Uti::kPNG, Uti::kJPEG, Uti::kTIFF, Uti::kBMP, Uti::kJPEG2000, Uti::kGIF, Uti::kRawImage, Uti::kImage};
    const QUrl folder = QAVO::qavoDirectoryGraphics();
    const QDir graphics(folder.toLocalFile());
    if (folder.isEmpty() || !graphics.exists())
        return {};
    // Only files lying directly in the folder count; a bounded number of them.
    constexpr qsizetype kMaxEntries = 10000;
    const QFileInfoList entries = graphics.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    // The first 10000 entries by name are looked at, and subfolders count towards that number
    // although they are skipped. The cap limits the type lookups, not the reading of the folder,
    // which is already complete here.
    for (const QFileInfo& entry : entries.mid(0, kMaxEntries)) {
        if (entry.isDir())
            continue;
        const QString type = Uti::typeOfFile(entry.filePath());
        // Anything else, such as a text file, is logged and left out; it does not stop the scan.
        if (entry.isFile() && validUTIGraphics.contains(type))
            m_availableGraphics.append(entry.filePath());
        else
            Logger::error(QStringLiteral("file that is not an image type: %1").arg(Logger::escaped(QUrl::fromLocalFile(entry.filePath()).toString())));
    }
    return m_availableGraphics;
}

QStringList QAVO_LayerViewController::availableImageKeys() const
{
    const QAVO_TemplatePtr edited = m_editor ? m_editor->loadedTemplate() : nullptr;
    QStringList keys;
    const quint64 count = edited ? edited->countOfImageLayers() : 0;
    // The keys count from 1: a template with three image layers offers "image1", "image2" and
    // "image3". Without a template the list is empty.
    for (quint64 i = 1; i <= count; ++i)
        keys.append(QStringLiteral("image%1").arg(i));
    return keys;
}

QStringList QAVO_LayerViewController::availableBarcodeTypes()
{
    // The none entry comes first so that a barcode can be removed; setBarcode recognises it by its
    // value, not by its position.
    return QStringList{kNoneBarcode, QStringLiteral("–")} + QAVO_Template::availableBarcodeTypes();
}

// ---- Actions

void QAVO_LayerViewController::fillCanvas()
{
    Logger::error(QStringLiteral("-[QAVO_LayerViewController fillCanvas:]"));
    forwardLayer([](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { e.fillTemplateWithLayer(l); });
}

void QAVO_LayerViewController::chooseFile()
{
    Logger::error(QStringLiteral("-[QAVO_LayerViewController chooseFile:]"));
    forwardLayer([](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { e.chooseGraphicPathForLayer(l); });
}

void QAVO_LayerViewController::fitToContent()
{
    Logger::error(QStringLiteral("-[QAVO_LayerViewController fitToContent:]"));
    forwardLayer([](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { e.resizeLayerToFitContent(l); });
}

void QAVO_LayerViewController::centerHorizontally()
{
    Logger::error(QStringLiteral("-[QAVO_LayerViewController centerHorizontally:]"));
    // The second argument picks the direction: 1 centres horizontally, and centerVertically passes
    // 2.
    forwardLayer([](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { e.centerTemplateLayer(l, 1); });
}

void QAVO_LayerViewController::centerVertically()
{
    Logger::error(QStringLiteral("-[QAVO_LayerViewController centerVertically:]"));
    forwardLayer([](QAVO_TemplateEditorQV& e, const QAVO_TemplatePtr& l) { e.centerTemplateLayer(l, 2); });
}

void QAVO_LayerViewController::revealFile()
{
    Logger::error(QStringLiteral("-[QAVO_LayerViewController revealFile:]"));
    // Does nothing for a layer without a graphic. It changes nothing in the layer, so it needs
    // neither an editor nor forwardLayer.
    if (const QUrl url = urlGraphicPath(); url.isLocalFile())
        MRVKLN_Extras_NSURL::revealInFinder(url);
}

QAVO_TemplateEditorQV* QAVO_LayerViewController::templateEditor() const
{
    return m_editor;
}

TextboxTableCellView* QAVO_LayerViewController::textboxCellView() const
{
    return m_textboxCellView;
}
