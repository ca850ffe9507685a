/*
 * Keeps the chroma-key settings of one photo at a time in step with the record stored for that
 * photo. Edits collect as pending keys; writePendingKeys merges them into the record in one
 * update, pushes an undo command and posts a notification. applyRecord goes the other way and
 * turns a record into filter values, override areas, keyer values and a mode. Choosing a photo
 * raises a generation number, and delayed or background work is dropped when the number it started
 * with no longer matches. Pending keys do not name their photo, so they must be flushed before the
 * photo changes.
 */
#include "ChromaKeyEditor.h"
#include "ChromaKeyEditor_p.h"

#include "CKEditorView.h"
#include "QAVO_EditMenu.h"
#include "CKMapObjectsModel.h"
#include "CKSettingsRecord.h"
#include "QAVO_TemplateViewController.h"
#include "VeilView.h"
#include "ZoomShiftViewController.h"

#include "CIFilter.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "NSURL_QAVOXMP.h"
#include "NotificationCenter.h"
#include "Uti.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QUndoStack>

// These two name the dictionaries inside a photo's record that hold its settings. Loading, writing
// and undo touch only these two entries, so the rest of the record stays as it is.
const QString ChromaKeyEditor::kCKSettingsKey = QStringLiteral("CKSettings");
const QString ChromaKeyEditor::kCKZorvantaKey = QStringLiteral("CKZorvanta");
// The record does not store the mode by identifier: any non-empty bgRemovalMode means scene, and
// otherwise useMultiStep tells multi-step from fast. The scene identifier doubles as the kind
// stored when no other kind is known.
const QString ChromaKeyEditor::kModeFastCK = QStringLiteral("fastCK");
const QString ChromaKeyEditor::kModeMultiStepCK = QStringLiteral("multiStepCK");
const QString ChromaKeyEditor::kModeScene = QStringLiteral("scene");
const QString ChromaKeyEditor::kBgRemovalModeKey = QStringLiteral("bgRemovalMode");
const QString ChromaKeyEditor::kUseMultiStepKey = QStringLiteral("useMultiStep");
const QString ChromaKeyEditor::kInputMaskingMapKey = QStringLiteral("inputMaskingMap");
const QString ChromaKeyEditor::kInputApplyBlurKey = QStringLiteral("inputApplyBlur");
const QString ChromaKeyEditor::kChangeActionName = QStringLiteral("Change CK Settings");
const QString ChromaKeyEditor::kDidUpdateImageNotification = QStringLiteral("com.vantorel.qavo.didUpdateImage");
const QString ChromaKeyEditor::kTableRowType = QStringLiteral("com.vantorel.qavo.tableview.row");
const QString ChromaKeyEditor::kPrefApplyDefaultSettingsCK = QStringLiteral("prefApplyDefaultSettingsCK");
const QString ChromaKeyEditor::kPrefZorvantaDefaultDefocus = QStringLiteral("prefZorvantaDefaultDefocus");
const QString ChromaKeyEditor::kPrefZorvantaDefaultShrink = QStringLiteral("prefZorvantaDefaultShrink");
const QString ChromaKeyEditor::kPrefZorvantaDefaultInward = QStringLiteral("prefZorvantaDefaultInward");
const QString ChromaKeyEditor::kPrefAppearanceModeCKEditor = QStringLiteral("prefAppearanceModeCKEditor");
const QString ChromaKeyEditor::kPrefHideOverrideAreaOutlines = QStringLiteral("prefHideOverrideAreaOutlines");
const QString ChromaKeyEditor::kPrefSavedCKSettingsIncludeOverride = QStringLiteral("prefSavedCKSettingsInclude_override");
const QString ChromaKeyEditor::kSavedSettingsKey = QStringLiteral("ckSavedSettings");
const QString ChromaKeyEditor::kDefaultSettingName = QStringLiteral("Default");
const QString ChromaKeyEditor::kSettingsFileClass = QStringLiteral("ChromaKeyEditor");
const QString ChromaKeyEditor::kExportErrorDomain = QStringLiteral("QAVO_ERROR_Domain");

namespace {

const QString kFilterName = QStringLiteral("Verdalume");
// The editor and its controls take at most this share of the screen's visible area.
constexpr double kScreenShare = 0.85;

// The pending deletion: no record value ever has this type.
struct Deletion
{
};

} // namespace

// A Deletion travels inside a QVariant beside ordinary values, so one map of pending keys can hold
// both new values and removals.
Q_DECLARE_METATYPE(Deletion)

// ---- The undoable change ---------------------------------------------------------------------

ChangeCKSettingsCommand::ChangeCKSettingsCommand(const QUrl& photo, QVariantMap before, QVariantMap after,
                                                 ChromaKeyEditor* editor, const QString& actionName)
    : QUndoCommand(actionName), m_photo(photo), m_before(std::move(before)), m_after(std::move(after)), m_editor(editor)
{
}

// QUndoStack calls redo as soon as a command is pushed. The record has been written by then, so a
// set m_written turns that call into a mere clearing of the flag, and a redo after an undo does
// write.
void ChangeCKSettingsCommand::redo()
{
    if (m_written) {
        m_written = false;   // pushed after the write it stands for
        return;
    }
    apply(m_after);
}

// Cuts a record down to its two settings dictionaries. A dictionary the record lacks stays absent
// here instead of becoming an empty entry, because writeDictionaries reads absence as a removal.
QVariantMap ChangeCKSettingsCommand::dictionaries(const QVariantMap& record)
{
    QVariantMap settings;
    for (const QString& key : {ChromaKeyEditor::kCKSettingsKey, ChromaKeyEditor::kCKZorvantaKey})
        if (record.contains(key))
            settings.insert(key, record.value(key));
    return settings;
}

// Replaces both dictionaries in one update and returns the whole record as written, or nothing if
// the update fails. If settings holds only CKSettings, a stored CKZorvanta is removed; that is how
// a photo gets back to having none.
std::optional<QVariantMap> ChangeCKSettingsCommand::writeDictionaries(const QUrl& photo, const QVariantMap& settings)
{
    QVariantMap written;
    Error error;
    const bool ok = NSURL_QAVOXMP::updateQavoXMP(
        photo,
        [&](QVariantMap& record) {
            for (const QString& key : {ChromaKeyEditor::kCKSettingsKey, ChromaKeyEditor::kCKZorvantaKey}) {
                if (settings.contains(key))
                    record.insert(key, settings.value(key));
                else
                    record.remove(key);
            }
            // Copied last, so the caller receives the record with both dictionaries already
            // replaced and can show it without reading it again.
            written = record;
        },
        true, &error);
    if (!ok) {
        Logger::error(QStringLiteral("-[ChromaKeyEditor writeKeysToXMP] %1: %2").arg(Logger::escaped(photo.toLocalFile()), Logger::escaped(error.localizedDescription())));
        return std::nullopt;
    }
    return written;
}

// The photo's record is written whether or not the editor still shows that photo. If the write
// fails, nobody is notified and the editor keeps what it shows.
void ChangeCKSettingsCommand::apply(const QVariantMap& settings)
{
    const std::optional<QVariantMap> record = writeDictionaries(m_photo, settings);
    if (!record)
        return;
    NotificationCenter::defaultCenter().post(ChromaKeyEditor::kDidUpdateImageNotification, m_photo);
    // Going back before a photo's first change leaves it without settings. This argument then
    // makes applyRecord pick the mode by availability instead of keeping the one that the undone
    // change had set.
    if (m_editor && m_editor->urlImage() == m_photo)
        m_editor->applyRecord(*record, ChromaKeyEditor::ModeWithoutSettings::OfAPhotoWithoutSettings);
}

// ---- Making and opening ----------------------------------------------------------------------

ChromaKeyEditor::ChromaKeyEditor(QWidget* parent) : PopoverHostedViewController(parent), m_controls(std::make_unique<Controls>())
{
    Error error;
    // The editor also works without the filter: applyRecord tests the pointer before it sets any
    // colours.
    m_filterCK = CIFilter::filterWithName(kFilterName, &error);
    if (!m_filterCK)
        Logger::error(QStringLiteral("-[ChromaKeyEditor init] no chroma-key filter: %1").arg(Logger::escaped(error.localizedDescription())));
    m_areaModel = new CKMapObjectsModel(this);
    m_areaModel->setReordered([this] {
        invalidateLayout();
        Q_EMIT mapObjectsChanged();
    });
    m_sublayerCK->setFrame(QRectF(0, 0, 400, 300));
    // The editor is a working window: panels, alerts and sub-editors open from it without closing it.
    setBehavior(Behavior::ApplicationDefined);
    setWindowTitle(tr("Chroma Key"));
    setFocusPolicy(Qt::StrongFocus);
    buildInterface();
}

ChromaKeyEditor::~ChromaKeyEditor()
{
    // The areas may outlive the editor in a pending block; they must not call it back.
    for (const CKMapObject::Ptr& object : m_areaModel->objects())
        object->setMapMaker(nullptr);
    m_renderGeneration->fetch_add(1);
}

void ChromaKeyEditor::install()
{
    ZoomShiftViewController::setChromaKeyEditorOpener(
        [](const QUrl& photo, QWidget* anchor, int preferredEdge, QAVO_TemplateViewController* canvas) {
            showForPhoto(photo, anchor, preferredEdge, canvas);
        });
}

ChromaKeyEditor* ChromaKeyEditor::showForPhoto(const QUrl& photo, QWidget* anchor, int preferredEdge,
                                               QAVO_TemplateViewController* canvas)
{
    if (photo.isEmpty())
        return nullptr;
    Logger::setError(QStringLiteral("-[ChromaKeyEditor showPopoverForHostingView:] %1").arg(Logger::escaped(photo.toLocalFile())));
    // A QPointer becomes null if the editor is destroyed before this method returns, so the caller
    // gets null and not a dangling pointer.
    QPointer<ChromaKeyEditor> shown;
    PopoverHostedViewController::showPopoverForHostingView<ChromaKeyEditor>(
        anchor,
        [&](ChromaKeyEditor* editor) {
            editor->setPreferredEdge(uint(preferredEdge));
            editor->setVcTemplate(canvas);
            editor->setUrlImage(photo);
            shown = editor;
        },
        {});
    return shown;
}

void ChromaKeyEditor::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    setCurrentModeOverrideArea(0);
    m_currentStepZorvanta.reset();
    m_hideOverrideAreaOutlines = Defaults::standard().boolForKey(kPrefHideOverrideAreaOutlines);
    // Scene mode hides the outlines whatever the preference says, so a change made meanwhile is
    // not applied. showMode reads the preference again when another mode is shown.
    Defaults::standard().observe(kPrefHideOverrideAreaOutlines, this, [this](const QVariant& value) {
        if (m_identifierCKMode != kModeScene)
            setHideOverrideAreaOutlines(value.toBool());
    });
    const QVariant appearance = Defaults::standard().objectForKey(kPrefAppearanceModeCKEditor);
    if (appearance.isValid())
        setPrefAppearance(int(appearance.toLongLong()));
    Defaults::standard().observe(kPrefAppearanceModeCKEditor, this,
                                 [this](const QVariant& value) { setPrefAppearance(int(value.toLongLong())); });
    refreshControls();
}

void ChromaKeyEditor::showEvent(QShowEvent* event)
{
    PopoverHostedViewController::showEvent(event);
    // While the editor's own window is the active one, the Edit menu takes back its steps too.
    if (QUndoStack* stack = undoStack(); stack && popover())
        QAVO_EditMenu::setWindowUndoStack(popover(), stack);
    resetTableViewHeight();
    setFocus();
}

void ChromaKeyEditor::popoverDidClose()
{
    // Whatever is pending belongs to the photo shown: written before the editor goes.
    cancelFreeForm();
    flushPendingChanges();
    PopoverHostedViewController::popoverDidClose();
}

// Ctrl+Shift+Z counts as redo even where the platform's standard redo keys differ. Keys that are
// neither undo nor redo go to handleKey first, and to the base class only if that declines them.
void ChromaKeyEditor::keyPressEvent(QKeyEvent* event)
{
    // Undo and redo act on the window's stack, where the editor's changes are.
    const bool redo = event->matches(QKeySequence::Redo)
        || event->keyCombination() == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z);
    // The keys are accepted even when there is no stack, so an undo typed here does not travel on
    // to another widget.
    if (redo || event->matches(QKeySequence::Undo)) {
        if (QUndoStack* stack = undoStack())
            redo ? stack->redo() : stack->undo();
        event->accept();
        return;
    }
    if (handleKey(event->key())) {
        event->accept();
        return;
    }
    PopoverHostedViewController::keyPressEvent(event);
}

// Codes 2 and 4 give the dark palette, 1 and 3 the light one. Another code, such as 0, is
// remembered but leaves the palette as it is.
void ChromaKeyEditor::setPrefAppearance(int code)
{
    m_prefAppearance = code;
    if (code < 1 || code > 4)
        return;
    const bool dark = code == 2 || code == 4;
    // Starting from the application's palette keeps its colours for the roles that are not set
    // below.
    QPalette palette = QApplication::palette();
    if (dark) {
        palette.setColor(QPalette::Window, QColor(45, 45, 45));
        palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
        palette.setColor(QPalette::Base, QColor(30, 30, 30));
        palette.setColor(QPalette::AlternateBase, QColor(50, 50, 50));
        palette.setColor(QPalette::Text, QColor(230, 230, 230));
        palette.setColor(QPalette::Button, QColor(60, 60, 60));
        palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    } else {
        palette.setColor(QPalette::Window, QColor(236, 236, 236));
        palette.setColor(QPalette::WindowText, Qt::black);
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
        palette.setColor(QPalette::Text, Qt::black);
        palette.setColor(QPalette::Button, QColor(240, 240, 240));
        palette.setColor(QPalette::ButtonText, Qt::black);
    }
    setPalette(palette);
    // A palette set on a widget passes down to its children but not up to the window around it, so
    // the popover gets its own copy.
    if (QWidget* shown = popover())
        shown->setPalette(palette);
}

namespace {

// The station window whose Edit menu holds the steps of an editor opened at `widget`: a tool window
// or a popover (the photo adjustments' popover of custom layout 1 and cart mode, a popover editor)
// belongs to the window it was opened from.
QWidget* chromaKeyHistoryWindow(QWidget* widget)
{
    // Each hop moves from a window to the one it was opened from. For an editor anchored in a
    // popover whose host sits in the main window, hop 0 finds the popover and moves to its host,
    // and hop 1 returns the main window. The limit ends the walk should hosts lead back to each
    // other.
    constexpr int kMaxChromaKeyWindowHops = 16;
    for (int hop = 0; widget && hop < kMaxChromaKeyWindowHops; ++hop) {
        QWidget* top = widget->window();
        const auto* editor = top->findChild<PopoverHostedViewController*>(QString(), Qt::FindDirectChildrenOnly);
        // A controller counts only if this very window is its popover and it has a host to go on
        // from. One that is merely placed in the window as a child does not redirect the walk.
        if (editor && editor->popover() == top && editor->host()) {
            widget = editor->host();
            continue;
        }
        const Qt::WindowType type = top->windowType();
        if ((type == Qt::Tool || type == Qt::Popup) && top->parentWidget()) {
            widget = top->parentWidget();
            continue;
        }
        return top;
    }
    // Reached with a null widget or once the hops are used up; in the second case the window of
    // the last widget reached has to do.
    return widget ? widget->window() : nullptr;
}

} // namespace

// Looks the stack up on first need and keeps it. With m_hasOwnUndoStack set, the stack is returned
// as it is, even null, and no window is searched. Callers must test for null: without a stack
// their changes are still written, but no undo step is made.
QUndoStack* ChromaKeyEditor::undoStack()
{
    if (m_hasOwnUndoStack || m_undoStack)
        return m_undoStack;
    QWidget* window = chromaKeyHistoryWindow(host());
    if (!window)
        return nullptr;
    m_undoStack = QAVO_EditMenu::ownUndoStack(window);
    return m_undoStack;
}

// ---- Delayed work ----------------------------------------------------------------------------

QString ChromaKeyEditor::coalescingKey(const QString& operation) const
{
    // The key joins the operation, the editor's address and the photo, so the same operation
    // waiting in another editor or for another photo has a different key and is not merged with
    // this one.
    return operation + QLatin1Char(':') + QString::number(quintptr(this), 16) + QLatin1Char(':') + m_urlImage.toString();
}

void ChromaKeyEditor::runOnce(const QString& operation, double seconds, std::function<void()> block)
{
    QPointer<ChromaKeyEditor> self(this);
    // Comparing numbers catches more than comparing URLs would. Going from photo A to B and back
    // to A raises the number twice, so a block queued during the first visit to A does not run in
    // the second.
    const quint64 generation = m_photoGeneration;
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(coalescingKey(operation), DispatchQueue::main(), seconds,
                                               [self, generation, block = std::move(block)] {
                                                   if (self && self->m_photoGeneration == generation)
                                                       block();
                                               });
}

bool ChromaKeyEditor::isImage() const
{
    return m_urlImage.isLocalFile() && MRVKLN_Extras_NSURL::conformsToUTType(m_urlImage, Uti::kImage);
}

// ---- The photo -------------------------------------------------------------------------------

void ChromaKeyEditor::setUrlImage(const QUrl& url)
{
    // Setting the photo already shown returns before anything is reset, so its pending edits and
    // pictures survive.
    if (url == m_urlImage)
        return;
    Logger::setError(QStringLiteral("-[ChromaKeyEditor setUrlImage:] setting new image %1").arg(Logger::escaped(url.toString())));
    if (!m_urlImage.isEmpty()) {
        // What the operator changed belongs to the photo it was changed on.
        cancelFreeForm();
        // The flush has to come while m_urlImage still names the old photo, because
        // writePendingKeys writes to whatever that field holds.
        flushPendingChanges();
    }
    m_fastKeyEdited = false;
    // Whatever is still queued after the flush is dropped here, since it would otherwise be
    // written into the new photo's record.
    m_keysCKSettings.clear();
    m_keysZorvanta.clear();
    m_urlImage = url;
    // From here on, runOnce blocks, the delayed showing of the record and preview loads begun for
    // the old photo find a different number and do nothing.
    ++m_photoGeneration;
    m_renderGeneration->fetch_add(1);
    m_previewInput = QImage();
    m_zorvantaImage = QImage();
    m_zorvantaMask = QImage();
    m_mapImage = QImage();
    m_notice.clear();
    m_keyerRequestPending = false;
    // A URL that is not a local image has no record to show, so it counts as shown at once and
    // showRecordIfDue stays idle.
    m_recordShown = !isImage();
    Q_EMIT urlImageChanged(url);
    refreshControls();
    if (!isImage()) {
        setDisplayedImage(QImage());
        return;
    }
    sizeViewForPhoto();

    const std::optional<QVariantMap> record = NSURL_QAVOXMP::qavoXMP(url);
    if (!record || (!record->contains(kCKSettingsKey) && !record->contains(kCKZorvantaKey))) {
        // A photo without settings may take the saved default, once.
        const QVariantMap fallback = Defaults::standard().boolForKey(kPrefApplyDefaultSettingsCK)
                                         ? Defaults::standard().dictionaryForKey(kSavedSettingsKey).value(kDefaultSettingName).toMap()
                                         : QVariantMap();
        // Once the default is written the record contains settings, so the next opening skips this
        // branch. The write goes straight to the record and makes no undo step.
        if (fallback.contains(kCKSettingsKey) || fallback.contains(kCKZorvantaKey)) {
            const QVariantMap checked = CKSettingsRecord::checkedSettings(fallback, QStringLiteral("the saved default"));
            ChangeCKSettingsCommand::writeDictionaries(url, checked);   // shown with the rest, read afresh
        }
    }

    // The settings are shown a moment later, and only while the photo is still this one and the
    // operator has not had them shown already by a change.
    QPointer<ChromaKeyEditor> self(this);
    const quint64 generation = m_photoGeneration;
    DispatchQueue::main().after(kLoadDelay, [self, generation] {
        if (self && self->m_photoGeneration == generation)
            self->showRecordIfDue();
    });
    loadPreviewPicture();
}

// Shows the stored record unless that has been done already. The delayed call from setUrlImage
// normally gets here first, but an edit made within the delay calls it early; the delayed call
// then finds m_recordShown set and returns.
void ChromaKeyEditor::showRecordIfDue()
{
    if (m_recordShown || !isImage())
        return;
    applyRecord(NSURL_QAVOXMP::qavoXMP(m_urlImage).value_or(QVariantMap()));
}

void ChromaKeyEditor::sizeViewForPhoto()
{
    QScreen* screen = nullptr;
    if (QWidget* anchor = host())
        screen = anchor->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // The host's screen is preferred, so the size suits the monitor the editor opens on. With no
    // screen at all the rectangle is empty.
    const QRect visible = screen ? screen->availableGeometry() : QRect();
    m_photoSize = MRVKLN_Extras_NSURL_Image::imageOrientedSize(m_urlImage);
    // A photo whose height cannot be read counts as square, which avoids a division by zero.
    m_aspect = m_photoSize.height() > 0 ? double(m_photoSize.width()) / m_photoSize.height() : 1.0;
    // The smaller of two limits wins: the height share itself, and the height at which the photo's
    // width still fits beside the controls. On a visible area of 1920 by 1000 with aspect 1.5, and
    // supposing controls 432 wide, these are 850 and (1632 - 432) / 1.5 = 800, so the view becomes
    // 1200 by 800.
    m_maxHeight = std::max(0.0, std::min(visible.height() * kScreenShare,
                                         (visible.width() * kScreenShare - kControlsWidth) / m_aspect));
    // The limits come to 0 when there is no screen or when the controls take up the whole width
    // share; this floor still leaves a view to work in.
    if (m_maxHeight < 100)
        m_maxHeight = 100;
    m_viewEditor->setPreferredSize(QSize(int(m_maxHeight * m_aspect), int(m_maxHeight)));
    if (QWidget* shown = popover())
        shown->adjustSize();
}

void ChromaKeyEditor::loadPreviewPicture()
{
    QPointer<ChromaKeyEditor> self(this);
    const quint64 generation = m_photoGeneration;
    const QUrl url = m_urlImage;
    const QSize view = m_viewEditor->size();
    // Measured in device pixels, so the preview is sharp on dense screens: a view 1200 by 800 at
    // ratio 2 asks for a longest side of 2400. A ratio below 1 counts as 1.
    const int longest = int(std::max(view.width(), view.height()) * std::max(1.0, devicePixelRatioF()));
    // The picture is made off the main thread from copies of the URL and the size. The editor's
    // members are touched only in the inner block, back on the main queue, where the editor may be
    // gone or show another photo by then.
    DispatchQueue::global(DispatchQueue::kQOSUserInitiated).async([self, generation, url, longest] {
        const QImage picture = previewPicture(url, longest);
        DispatchQueue::main().async([self, generation, picture] {
            if (!self || self->m_photoGeneration != generation)
                return;
            if (picture.isNull())
                Logger::error(QStringLiteral("-[ChromaKeyEditor setUrlImage:] %1 gives no picture").arg(Logger::escaped(self->m_urlImage.toLocalFile())));
            self->m_previewInput = picture;
            self->scheduleImageUpdate();
        });
    });
}

void ChromaKeyEditor::loadPreviousImage()
{
    stepToPhoto(false);
}

void ChromaKeyEditor::loadNextImage()
{
    stepToPhoto(true);
}

void ChromaKeyEditor::stepToPhoto(bool forward)
{
    const QUrl current = m_urlImage;
    // The old picture, masks and area outlines are taken off the screen before the neighbour is
    // looked up, so they do not linger over the next photo.
    setDisplayedImage(QImage());
    m_zorvantaImage = QImage();
    m_zorvantaMask = QImage();
    setHideOverrideArea(true);
    setHideOverrideAreaOutlines(true);
    // Without a canvas this stays empty. setUrlImage then flushes the old photo's edits and leaves
    // the editor with no picture.
    QUrl next;
    if (m_vcTemplate)
        next = forward ? m_vcTemplate->nextImageAfterImage(current) : m_vcTemplate->nextImageBeforeImage(current);
    setUrlImage(next);
}

// ---- Modes -----------------------------------------------------------------------------------

void ChromaKeyEditor::showMode(const QString& identifier, bool askKeyer)
{
    // Shows the mode without queueing the mode keys; setIdentifierCKMode is the method that also
    // stores the choice. That lets applyRecord show a stored mode without writing it back.
    m_identifierCKMode = identifier;
    if (m_blockingVeil) {
        // deleteLater leaves the destruction to the event loop, so the pointer is cleared right
        // away to keep the old veil from being used in the meantime.
        m_blockingVeil->deleteLater();
        m_blockingVeil = nullptr;
    }
    // An empty identifier means that no mode is shown: the controls are refreshed, but no signal
    // is sent and no new image is scheduled.
    if (identifier.isEmpty()) {
        refreshControls();
        return;
    }
    if (identifier == kModeScene) {
        // Override areas are not edited in scene mode, so selection, dragging and outlines are all
        // switched off; a selection left behind would still refer to areas that are now hidden.
        selectObjects({});
        m_canDragShape = false;
        setSelectedShape(nullptr);
        setHideOverrideArea(true);
        setHideOverrideAreaOutlines(true);
    } else {
        setHideOverrideArea(false);
        setHideOverrideAreaOutlines(Defaults::standard().boolForKey(kPrefHideOverrideAreaOutlines));
    }
    Q_EMIT identifierCKModeChanged(identifier);
    if (identifier == kModeMultiStepCK && !askKeyer) {
        m_inModeZorvanta = true;   // nothing to key with yet: the service is not asked
        setViewModeZorvanta(m_viewModeZorvanta);
    } else {
        setInModeZorvanta(identifier == kModeMultiStepCK);
    }
    refreshControls();
    scheduleImageUpdate();
}

void ChromaKeyEditor::setIdentifierCKMode(const QString& identifier)
{
    showRecordIfDue();
    Logger::setError(QStringLiteral("-[ChromaKeyEditor setIdentifierCKMode:] %1").arg(Logger::escaped(identifier)));
    if (identifier.isEmpty()) {
        showMode(identifier);
        return;
    }
    // Fast and multi-step must remove the stored kind, because applyRecord chooses scene for any
    // non-empty kind, whatever useMultiStep says.
    QVariant kind = deletion();
    if (identifier == kModeScene) {
        // The field keeps its kind while another mode is on, so going from scene to fast and back
        // stores the same kind again. Only an empty one falls back to the plain scene value.
        if (m_bgRemovalMode.isEmpty())
            m_bgRemovalMode = kModeScene;
        kind = m_bgRemovalMode;
    }
    addToCKSettings({{kBgRemovalModeKey, kind}, {kUseMultiStepKey, identifier == kModeMultiStepCK}});
    showMode(identifier);
    writeKeysToXMP();
}

// ---- Pending keys and the record -------------------------------------------------------------

QVariant ChromaKeyEditor::deletion()
{
    return QVariant::fromValue(Deletion{});
}

bool ChromaKeyEditor::isDeletion(const QVariant& value)
{
    // Only the type is tested, so a null or an empty string is still a value to store and not a
    // removal.
    return value.metaType() == QMetaType::fromType<Deletion>();
}

void ChromaKeyEditor::addToCKSettings(const QVariantMap& entries)
{
    // The record has to be shown before anything is queued: applyRecord clears the pending keys,
    // so an edit queued first would be lost when the delayed showing came.
    showRecordIfDue();
    // A key queued twice keeps its last entry, so a deletion after a value wins, and the other way
    // round.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        m_keysCKSettings.insert(it.key(), it.value());
}

void ChromaKeyEditor::addToCKZorvanta(const QVariantMap& entries)
{
    showRecordIfDue();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        m_keysZorvanta.insert(it.key(), it.value());
}

namespace {

// Merges pending keys into the record's dictionary of that name: deletions remove keys that exist,
// equal values change nothing. A dictionary left without keys leaves the record. True on a change.
bool mergePending(QVariantMap& record, const QString& name, const QVariantMap& pending)
{
    const QVariant stored = record.value(name);
    QVariantMap dictionary = stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
    // A stored value that is not a dictionary counts as a change by itself, even with nothing
    // pending: it is replaced by the merged dictionary, or removed if that stays empty.
    bool changed = stored.isValid() && stored.typeId() != QMetaType::QVariantMap;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        // Take a stored {a: 1, b: 2} and pending a = deletion, b = 2: the result is {b: 2} and a
        // change, due to a alone. Deleting a key that is not there reports no change.
        if (ChromaKeyEditor::isDeletion(it.value())) {
            changed |= dictionary.remove(it.key()) > 0;
        } else if (!dictionary.contains(it.key()) || dictionary.value(it.key()) != it.value()) {
            dictionary.insert(it.key(), it.value());
            changed = true;
        }
    }
    if (!changed)
        return false;
    if (dictionary.isEmpty())
        record.remove(name);
    else
        record.insert(name, dictionary);
    return true;
}

} // namespace

void ChromaKeyEditor::writeKeysToXMP()
{
    writePendingKeys(m_keyerRequestInFlight);
}

void ChromaKeyEditor::writePendingKeys(bool holdKeyerKeys)
{
    if (m_keysCKSettings.isEmpty() && m_keysZorvanta.isEmpty())
        return;
    const QVariantMap ckSettings = std::exchange(m_keysCKSettings, {});
    QVariantMap zorvanta;
    // Only the keyer's keys wait while a request is in flight. They stay queued in m_keysZorvanta,
    // and the CKSettings keys taken above are written now.
    if (holdKeyerKeys && !m_keysZorvanta.isEmpty()) {
        // The keying service clears the step keys of the record it keyed: what it has not read yet
        // waits for its reply and goes with the request that follows.
        m_keyerRequestPending = true;
    } else {
        zorvanta = std::exchange(m_keysZorvanta, {});
    }
    if (ckSettings.isEmpty() && zorvanta.isEmpty())
        return;
    const QUrl url = m_urlImage;
    if (!isImage())
        return;
    // A trial merge on a copy shows whether the keys would change anything. If not, the record and
    // the undo stack are left alone, but listeners are still told about the photo.
    QVariantMap probe = NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap());
    const bool changes = mergePending(probe, kCKZorvantaKey, zorvanta) | mergePending(probe, kCKSettingsKey, ckSettings);
    if (!changes) {
        DispatchQueue::main().async([url] { NotificationCenter::defaultCenter().post(kDidUpdateImageNotification, url); });
        return;
    }
    QVariantMap before;
    QVariantMap after;
    Error error;
    const bool written = NSURL_QAVOXMP::updateQavoXMP(
        url,
        [&](QVariantMap& record) {
            // The merge is done again on the record handed in by the update, not copied from the
            // trial, so whatever else that record holds by now is kept. Both snapshots come from
            // this same record, so undo restores exactly what the write replaced.
            before = ChangeCKSettingsCommand::dictionaries(record);
            mergePending(record, kCKZorvantaKey, zorvanta);
            mergePending(record, kCKSettingsKey, ckSettings);
            after = ChangeCKSettingsCommand::dictionaries(record);
        },
        true, &error);
    // A failed write makes no undo step and sends neither notification nor signal, so nothing
    // claims a change that is not in the record.
    if (!written) {
        Logger::error(QStringLiteral("-[ChromaKeyEditor writeKeysToXMP] %1: %2").arg(Logger::escaped(url.toLocalFile()), Logger::escaped(error.localizedDescription())));
        return;
    }
    if (QUndoStack* stack = undoStack())
        stack->push(new ChangeCKSettingsCommand(url, before, after, this));
    // Posted through the main queue, so listeners run after this method has returned and not in
    // the middle of it. The URL is captured by value because the editor may show another photo by
    // then.
    DispatchQueue::main().async([url] { NotificationCenter::defaultCenter().post(kDidUpdateImageNotification, url); });
    Q_EMIT recordWritten();
}

// Replaces both dictionaries outright, where writePendingKeys merges single keys, and then shows
// the result. Since applyRecord clears the pending keys, the caller must write those first and
// read the before state afterwards, as loadSettings does.
void ChromaKeyEditor::writeRecordChange(const QVariantMap& before, const QVariantMap& after)
{
    const QUrl url = m_urlImage;
    const std::optional<QVariantMap> record = ChangeCKSettingsCommand::writeDictionaries(url, after);
    if (!record)
        return;
    if (QUndoStack* stack = undoStack())
        stack->push(new ChangeCKSettingsCommand(url, before, after, this));
    DispatchQueue::main().async([url] { NotificationCenter::defaultCenter().post(kDidUpdateImageNotification, url); });
    Q_EMIT recordWritten();
    applyRecord(*record);
}

void ChromaKeyEditor::loadSettings(const QVariantMap& settings)
{
    Logger::setError(QStringLiteral("-[ChromaKeyEditor loadSettings:]"));
    if (!isImage())
        return;
    showRecordIfDue();
    // Edits still pending are written first, so they get an undo step of their own, and the before
    // state read next includes them.
    writeKeysToXMP();
    const QVariantMap before = ChangeCKSettingsCommand::dictionaries(NSURL_QAVOXMP::qavoXMP(m_urlImage).value_or(QVariantMap()));
    // Only the two dictionaries are taken from the saved settings. One that is missing there is
    // removed from the photo too: loading replaces, it does not merge.
    const QVariantMap after = ChangeCKSettingsCommand::dictionaries(settings);
    // Equal settings need no write and no undo step, but the record is shown again so that the
    // controls match it.
    if (before == after) {
        applyRecord(NSURL_QAVOXMP::qavoXMP(m_urlImage).value_or(QVariantMap()));
        return;
    }
    writeRecordChange(before, after);
}

void ChromaKeyEditor::applyRecord(const QVariantMap& record, ModeWithoutSettings withoutSettings)
{
    const QString where = m_urlImage.toLocalFile();
    const QVariantMap ckSettings = CKSettingsRecord::checkedCKSettings(record.value(kCKSettingsKey), where);
    const QVariantMap zorvanta = CKSettingsRecord::checkedZorvanta(record.value(kCKZorvantaKey), where);
    // This looks at the raw record and not at the checked copies, so a photo with either entry
    // counts as having settings whatever the checks leave of it.
    const bool hasSettings = record.contains(kCKSettingsKey) || record.contains(kCKZorvantaKey);
    // Set before the steps below: should one of them queue a key, showRecordIfDue returns at once
    // instead of starting applyRecord again from within itself.
    m_recordShown = true;
    m_keysCKSettings.clear();
    m_keysZorvanta.clear();

    const QString kind = ckSettings.value(kBgRemovalModeKey).toString();
    m_bgRemovalMode = kind.isEmpty() ? kModeScene : kind;
    QString mode;
    // A stored kind outranks the flag: a kind with useMultiStep true gives scene, no kind with
    // true gives multi-step, and neither gives fast.
    if (hasSettings)
        mode = !kind.isEmpty() ? kModeScene : ckSettings.value(kUseMultiStepKey).toBool() ? kModeMultiStepCK : kModeFastCK;
    else if (!m_identifierCKMode.isEmpty() && withoutSettings == ModeWithoutSettings::KeepShown)
        mode = m_identifierCKMode;   // a photo without settings keeps the editor's mode
    else
        mode = isAvailableVN() ? kModeScene : kModeFastCK;

    m_doBlur = ckSettings.value(kInputApplyBlurKey).toBool();
    if (m_filterCK) {
        for (const QString& key : {QStringLiteral("inputColorAMin"), QStringLiteral("inputColorAMax"),
                                   QStringLiteral("inputColorBMin"), QStringLiteral("inputColorBMax")}) {
            const QVariant defaultValue = m_filterCK->attributesForKey(key).value(kCIAttributeDefault);
            const QVariant value = ckSettings.value(key, defaultValue);
            // A stored colour limit that the filter does not take is replaced by the filter's own
            // default, so no limit from the previous photo stays in force.
            if (!m_filterCK->setStoredValue(key, value))
                m_filterCK->setValue(key, defaultValue);
        }
    }
    replaceAreasWithMap(CKSettingsRecord::overrideAreas(ckSettings, zorvanta));

    // The keyer's values as stored, its defaults where the record has none.
    const Defaults& defaults = Defaults::standard();
    // The record comes first, then the preference, then 0. The test is for the key and not its
    // value, so a stored 0 wins over a preference of 2.
    const auto stored = [&](const QString& key, const QString& preference) {
        return zorvanta.contains(key) ? zorvanta.value(key) : defaults.objectForKey(preference).isValid() ? defaults.objectForKey(preference) : QVariant(0);
    };
    m_defocusZorvanta = stored(QStringLiteral("defocusValue"), kPrefZorvantaDefaultDefocus);
    m_shrinkZorvanta = stored(QStringLiteral("shrinkValue"), kPrefZorvantaDefaultShrink);
    m_inwardZorvanta = stored(QStringLiteral("inwardFlag"), kPrefZorvantaDefaultInward);
    // The current step and the view mode are not read from the record, so each record shown starts
    // with no step chosen and view mode 1.
    m_currentStepZorvanta.reset();
    m_viewModeZorvanta = 1;

    // The keying service writes its results into the record it keys: a photo without keyer settings
    // is shown unkeyed until the operator gives it some, so that opening it writes nothing.
    showMode(mode, !zorvanta.isEmpty());
    // Keys queued while the record was being shown stem from loading and not from the operator.
    // Clearing them keeps the next write from storing them as edits.
    m_keysCKSettings.clear();
    m_keysZorvanta.clear();
    m_fastKeyEdited = false;
    refreshControls();
    scheduleImageUpdate();
    // Sent last, when the fields, areas and mode all reflect the record, so a listener can read
    // any of them.
    Q_EMIT settingsApplied();
}

// Takes the keyer back to the preferred defocus, shrink and inward values, with 0 where no
// preference is set. This method only queues the new state as pending keys; andRequest decides
// whether keyed images are asked for straight away.
void ChromaKeyEditor::removeZorvantaSettings(bool andRequest)
{
    showRecordIfDue();
    const Defaults& defaults = Defaults::standard();
    const auto preference = [&](const QString& key) {
        const QVariant value = defaults.objectForKey(key);
        return value.isValid() ? value : QVariant(0);
    };
    m_defocusZorvanta = preference(kPrefZorvantaDefaultDefocus);
    m_shrinkZorvanta = preference(kPrefZorvantaDefaultShrink);
    m_inwardZorvanta = preference(kPrefZorvantaDefaultInward);
    QVariantMap reset;
    // These keys are removed and not set to neutral values, so the record no longer holds any
    // colour pick, clean-up rectangle or coefficient.
    for (const char* key : {"colorMatchPoint", "rectColorMatch", "rectCleanBackground", "rectCleanForeground",
                            "colorPointFineTune", "fixcoef", "bodyCoef", "edgeCoef"})
        reset.insert(QLatin1String(key), deletion());
    // The three values are stored outright although they equal the preferences. applyRecord
    // prefers stored values, so a later change of the preferences does not alter this photo.
    reset.insert(QStringLiteral("defocusValue"), m_defocusZorvanta);
    reset.insert(QStringLiteral("shrinkValue"), m_shrinkZorvanta);
    reset.insert(QStringLiteral("inwardFlag"), m_inwardZorvanta);
    addToCKZorvanta(reset);
    setCurrentStepZorvanta(std::nullopt);
    setViewModeZorvanta(1);
    refreshControls();
    if (andRequest)
        getZorvantaImages();
}
