/*
 * Ties the image browser's settings, item store, keyboard focus and sitting life cycle together in
 * one controller. Construction makes the store first, then binds the controller's properties to
 * settings keys from two tables, because several of the bound setters write into the store.
 * Changes in the store lead to arrangementChanged(), which queues publishDerivedValues() on the
 * main queue to reload the grid and announce the count and title. The operation mode and the
 * previewer setting together decide qavoPreviewerMode(), on which the scroll direction and the
 * focus lock depend. Closing has two stages: prepareForClose() stops the running activity, and
 * runClosingActions() empties the state in a later turn of the main queue.
 */
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "MRVKLN_Dispatch.h"
#include "Logger.h"
#include "ImageBrowserGridController.h"
#include "MRVKLN_FileEvent.h"
#include "MRVKLN_binding.h"
#include "NotificationCenter.h"
#include "QAVO_BarcodeMonitor.h"
#include "QAVOTokens_extraTag.h"
#include "QAVO_Date.h"
#include "QAVO_SittingFolderTokens.h"
#include "QAVO_Storyboard.h"
#include "SharedFolderFile.h"
#include "WorkflowViewControllerQV.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QTableWidget>

const QString ImageBrowserViewControllerQV::kPrefGroupCodeModeKey = QStringLiteral("prefGroupCodeMode");
const QString ImageBrowserViewControllerQV::kPrefHeightOfCollectionViewKey = QStringLiteral("prefHeightOfCollectionView");
const QString ImageBrowserViewControllerQV::kFileEventsImagesKey = QStringLiteral("images");

namespace ImageBrowserShared {
const QString kAllowsMixedCaseKey = QStringLiteral("prefCustomerNameAllowsMixedCase");
const QString kDisableBarcodeDetectionKey = QStringLiteral("disableBarcodeDetection");
const QString kRecentFoldersKey = QStringLiteral("recentQAVOWorkflowFolders");

// False for an empty or remote URL without touching the disk. For a local one the file system is
// asked, which can take a while when the path lies on a share.
bool isFolder(const QUrl& url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}
} // namespace ImageBrowserShared

namespace {

using ImageBrowserShared::kRecentFoldersKey;
const QString kBrowserColorTransformerName = QStringLiteral("ColorTransformer");

// One row joins a property of the browser to the settings key it follows. The property is given as
// text, so the compiler does not notice when one is renamed: the row has to be changed with it.
struct DefaultsBinding
{
    const char* property;
    const char* key;
    // Rows with two values leave this false and are bound without a transformer.
    bool colour = false;
};

// Followed once the browser exists (the rest is followed when its view loads).
constexpr DefaultsBinding kInitBindings[] = {
    {"timeSinceLastPhotoGroupCodeReset", "prefTimeSinceLastPhotoGroupCodeReset"},
    {"timeSinceLastPhotoDequeueNextCustomer", "prefTimeSinceLastPhotoDequeueNextCustomer"},
    {"restingTimeForQueuedCustomer", "prefCustomerQueueModeRestingDuration"},
    {"urlMainImages", "prefSavedFolderMainImages"},
    {"urlMainImagesAlternate", "prefSavedFolderMainImagesAlternate"},
    {"sittingCountdownTimerShown", "prefSittingCountdownTimerShown"},
};

// Bound by viewDidLoad(), after initWithCoder() has made the store. Setters such as
// setHotFolderIndex() use m_store without testing it, so these rows must not be bound earlier.
constexpr DefaultsBinding kLoadBindings[] = {
    {"promptForSittingFolderName", "prefPromptForSittingFolderName"},
    {"mustSearchForMissingCustomer", "prefSearchForMissingCustomer"},
    {"useFixedThumbnailAspectRatio", "prefUseFixedThumbnailAspectRatio"},
    {"fixedThumbnailAspectRatio", "prefFixedThumbnailAspectRatio"},
    {"customerOrderMode", "prefCustomerOrderMode"},
    {"customerQueueMode", "prefCustomerNameQueueMode"},
    {"customerQueueModeRequiresResting", "prefCustomerQueueModeRequiresResting"},
    {"groupCodesMode", "prefGroupCodesMode"},
    {"groupCodeMode", "prefGroupCodeMode"},
    {"multiCodeMode", "prefMultiCodeMode"},
    {"modeBaseName", "prefBaseNameMode"},
    {"selectedTagViewableImageType", "prefViewableImageTypes"},
    {"mostRecentlyAddedAutoSelect", "prefAutoSelectMostRecentlyAdded"},
    {"mostRecentlyAddedAutoMark", "prefAutoMarkMostRecentlyAdded"},
    {"manualImageListUpdatesOnly", "prefImageListUpdatesManually"},
    {"qavoPreviewerModeShowSessionEnderDefault", "prefShowSessionEnder"},
    {"qavoPreviewerModeHideCustomerNameLabelDefault", "prefQavoPreviewerHideCustomerNameLabel"},
    {"qavoPreviewerModeHideControlsDefault", "prefQavoPreviewerHideControls"},
    {"qavoPreviewerModeDefault", "prefQavoPreviewerMode"},
    {"qavoPreviewerModeCountRows", "prefQavoPreviewerModeRowCount"},
    {"qavoPreviewerModeCountColumns", "prefQavoPreviewerModeColumnCount"},
    {"qavoPreviewerModeLayoutHorizontal", "prefQavoPreviewerModeLayoutHorizontal"},
    {"qavoPreviewerModeWallpaper", "prefWallPaperStartSittingFullScreen"},
    {"qavoPreviewerModeColorCodeText", "prefQavoPreviewerModeColorCodeText"},
    {"screenSaverShouldActivate", "prefScreenSaverShouldActivate"},
    {"screenSaverShouldActivateAfter", "prefScreenSaverShouldActivateAfterSeconds"},
    {"resampleIncomingImages", "prefResampleIncomingImages"},
    {"resampleIncomingImagesPixelsWidth", "prefResampleIncomingImagesPixelsWidth"},
    {"resampleIncomingImagesPixelsHeight", "prefResampleIncomingImagesPixelsHeight"},
    {"resetTodaysFolderAtWorkingMidnight", "prefResetTodaysFolderAtWorkingMidnight"},
    {"sortOrderImages", "prefSortOrderImages"},
    {"isAscendingSortImages", "prefIsAscendingSortImages"},
    {"tokenDataBaseName", "savedTokensCustomerBaseName"},
    {"regenerateBasenamePerImage", "prefRegenerateBasenamePerImage"},
    {"applyBasenameExtraTag", "prefBasenameExtraTagApply"},
    {"heightOfCollectionView", "prefHeightOfCollectionView"},
    {"exactDigitCount", "prefQavoCustomerNameExactDigitCount"},
    {"requireExactDigitCount", "prefQavoCustomerNameExactDigitCountRequired"},
    {"maximumDigitCount", "prefQavoCustomerNameMaximumDigitCount"},
    {"requireMaximumDigitCount", "prefQavoCustomerNameMaximumDigitCountRequired"},
    {"maxMarkedImages", "prefQavoMarkedImagesMaximum"},
    {"limitMarkedImages", "prefEnforceMarkedImagesMaximum"},
    {"maxPhotosPerSessionOndrivu", "prefPhotosPerSessionMaximumOndrivu"},
    {"limitPhotosPerSessionOndrivu", "prefEnforcePhotosPerSessionMaximumOndrivu"},
    {"detectBarcodes", "prefDetectEmbedded2DCodes"},
    {"hotFolderIndex", "hotFolderIndex"},
    {"showCustomerInfo", "prefShowCustomerInfo"},
    {"useNewCustomerInfoLayout", "prefUseNewCustomerInfoLayout"},
    {"customerInfoAccentColor", "prefCustomerInfoAccentColorCode", true},
    {"applyDefaultSettingsZoomShift", "prefApplyDefaultSettingsZoomShift"},
    {"applyDefaultSettingsCK", "prefApplyDefaultSettingsCK"},
    {"defaultImageSettingsCK", "ckSavedSettings"},
    {"defaultImageSettingsZSRF", "zsrfSavedSettings"},
    {"posBackendType", "prefShoppingCartPOSBackend"},
    {"qavoPreviewerModeBackgroundColor", "prefQavoPreviewerModeColorCodeBackground", true},
    {"qavoPreviewerModeTextColor", "prefQavoPreviewerModeColorCodeText", true},
    {"qavoStartupOption", "prefQavoStartupOption"},
    {"displayForMinDuration", "prefDisplayImagesForFixedDuration"},
    {"durationForDisplayForMinDuration", "prefDurationForDisplayImagesForFixedDuration"},
};

// Takes the table by reference so that its length N is deduced. A row added to a table is
// therefore bound, and unbound by unbindAll(), with no count to keep up to date.
template <size_t N>
void bindAll(QObject* object, const DefaultsBinding (&table)[N])
{
    for (const DefaultsBinding& binding : table) {
        QVariantMap options;
        // The transformer is named only for colour rows; the other rows pass empty options.
        if (binding.colour)
            options.insert(MRVKLN_binding::kValueTransformerNameOption, kBrowserColorTransformerName);
        MRVKLN_binding::bind(object, binding.property, QLatin1String(binding.key), options);
    }
}

// Undoes bindAll() by property name alone, so it needs the same table but neither the keys nor the
// options.
template <size_t N>
void unbindAll(QObject* object, const DefaultsBinding (&table)[N])
{
    for (const DefaultsBinding& binding : table)
        MRVKLN_binding::unbind(object, binding.property);
}

} // namespace

// Registers a factory, not an instance: each request to the storyboard for this controller makes a
// new browser without a parent. It has to run before the storyboard is first asked for one.
void ImageBrowserViewControllerQV::install()
{
    QAVO_Storyboard::registerController(WorkflowViewControllerQV::kImageBrowserStoryboard,
                                        [] { return new ImageBrowserViewControllerQV; });
}

// The intake queue is serial, so work placed on it runs one piece after another. Both set-up steps
// run right here, and a caller gets a browser whose store, bindings, grid and scene are already
// set up.
ImageBrowserViewControllerQV::ImageBrowserViewControllerQV(QWidget* parent)
    : ImageBrowserViewController(parent)
    , m_intakeQueue(MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("ImageBrowser-Intake")))
    , d(std::make_unique<State>())
{
    setObjectName(QStringLiteral("ImageBrowserViewController"));
    // This must come before viewDidLoad(), which uses m_store in its first steps.
    initWithCoder();
    viewDidLoad();
}

ImageBrowserViewControllerQV::~ImageBrowserViewControllerQV()
{
    // The widget's own end moves the keyboard focus, after this part of the object is gone.
    disconnect(qApp, nullptr, this, nullptr);
    // Both tables are unbound while the object is still whole, so that a later settings change
    // does not reach a setter whose members are gone.
    unbindAll(this, kInitBindings);
    unbindAll(this, kLoadBindings);
    // The intake finishes its photo before the browser it reports to goes.
    m_hotFolderIntake.reset();
    // Watchers stop with their last owner.
    m_fileEvents.clear();
}

// Makes the store and connects what feeds it, before any view is built. The store is a child of
// the browser and is deleted with it by Qt.
void ImageBrowserViewControllerQV::initWithCoder()
{
    m_store = new ImageBrowserItemStore(this);
    // The registered defaults, until the settings are followed.
    m_store->setCustomerOrderMode(true);
    m_store->setSelectedTagViewableImageType(0);
    // The value handed over is ignored; it serves only as the sign that the hot folder's setting
    // changed.
    Defaults::standard().observe(kHotFolderURLKey, this, [this](const QVariant&) { followHotFolderChange(); });
    connect(m_store, &ImageBrowserItemStore::arrangementChanged, this, [this] {
        // Marks are restored at once, while arrangementChanged() only queues the publishing. The
        // grid reload that follows therefore already finds the marks in place.
        restoreKeptMarks();
        arrangementChanged();
    });
    QAVO_SittingFolderTokens* sittingFolder = QAVO_SittingFolderTokens::classObject();
    // The signal reports later changes only, so the present value is read here first. The extra
    // tag below follows the same pattern.
    m_sittingFolderTokensTokenizedString = sittingFolder->tokenizedString();
    connect(sittingFolder, &MRVKLN_TokenizedString::tokenizedStringChanged, this,
            [this, sittingFolder] { m_sittingFolderTokensTokenizedString = sittingFolder->tokenizedString(); });
    QAVOTokens_extraTag* extraTag = QAVOTokens_extraTag::classObject();
    m_basenameExtraTagTokenizedString = extraTag->tokenizedString();
    // The store needs its own copy of the tag, since its photoNamesCarryTag() decides from it
    // whether names are matched with the tag. Here and in the handler below, field and store are
    // set together so that they agree.
    m_store->setBaseNameTag(m_basenameExtraTagTokenizedString);
    connect(extraTag, &MRVKLN_TokenizedString::tokenizedStringChanged, this, [this, extraTag] {
        m_basenameExtraTagTokenizedString = extraTag->tokenizedString();
        m_store->setBaseNameTag(m_basenameExtraTagTokenizedString);
    });
    MRVKLN_Dispatch::performInlineOnMainQueue([this] { bindAll(this, kInitBindings); });
    m_hotItemsContentArray.clear();
    const QVariant recent = Defaults::standard().objectForKey(kRecentFoldersKey);
    // The type is tested before converting because QVariant would turn a single string into a list
    // of one entry. A missing setting, or one of another type, gives an empty list.
    m_recentFoldersImages = recent.typeId() == QMetaType::QVariantList || recent.typeId() == QMetaType::QStringList
                                ? recent.toStringList()
                                : QStringList();
}

// Builds the view side in a fixed order: store options, settings, then grid and scene, so that the
// later steps start from the bound settings. It is called once, by the constructor.
void ImageBrowserViewControllerQV::viewDidLoad()
{
    setAttribute(Qt::WA_StyledBackground, true);
    // The browser takes the keyboard (the previewer keeps it there).
    setFocusPolicy(Qt::StrongFocus);
    m_store->setUseFirstUnderscoreSorting(true);
    setUpWorkingDay();
    // qApp outlives the browser and reports focus moves of the whole application; focusChanged()
    // picks out those in the browser's own window. The destructor cuts this connection explicitly.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) { focusChanged(old, now); });
    bindAll(this, kLoadBindings);
    setUpGrid();
    setUpScene();
    // Beside the older information table when there is one, else beside the grid.
    installCustomerInfoViewNewInSuperview(customerInfoTableView() ? customerInfoTableView()->parentWidget() : this);
    setUpViewLayer();
    // Delivered on the posting thread; the scanner posts on the main thread.
    NotificationCenter::defaultCenter().addObserver(
        QAVO_BarcodeMonitor::kBarcodeDetectedNotification, QVariant(), DispatchQueue(),
        [self = QPointer(this)](const Notification& note) {
            // The guarded pointer covers a note that arrives when the browser is gone. A note
            // whose object is not a string is ignored.
            if (self && note.object.typeId() == QMetaType::QString)
                self->possibleBarcodeDetected(note.object.toString());
        },
        this);
    setUpQavoLinks();
    // Every start of the browser leaves group-code mode off.
    Defaults::standard().setBool(kPrefGroupCodeModeKey, false);
    // The window title follows once the browser sits in its window.
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this)] {
        // During construction the widget has no window of its own to title, so the first
        // publishing waits for a later turn, by which time the browser may also have been deleted.
        if (self)
            self->publishDerivedValues();
    });
}

// ---- Links -------------------------------------------------------------------------------------

WorkflowViewControllerQV* ImageBrowserViewControllerQV::workflowController() const
{
    // Null when no controller is set or when it is of another class, so callers test the result,
    // as runClosingActions() does.
    return qobject_cast<WorkflowViewControllerQV*>(m_vcQV.data());
}

void ImageBrowserViewControllerQV::setVcQV(ViewControllerQV* controller)
{
    m_vcQV = controller;
}

// ---- Life --------------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::viewWillAppear()
{
    // Called for each show event, not once per browser, so the steps here have to bear being
    // repeated.
    updateShoppingCartOffset();
    m_thisIsfirstRun = true;
    attachMainMenus();
    followWindowClose();
    applyGridScrollDirection();
    setLayoutForScreenAspect();
}

void ImageBrowserViewControllerQV::viewWillDisappear()
{
    Logger::debug(QStringLiteral("%1").arg(QLatin1String(Q_FUNC_INFO)));
}

bool ImageBrowserViewControllerQV::event(QEvent* event)
{
    // The preparation runs before the base class handles the event, so menus, scroll direction and
    // layout are settled when the base class sees it.
    if (event->type() == QEvent::Show)
        viewWillAppear();
    return ImageBrowserViewController::event(event);
}

// First stage of closing. It ends the movie, the folder watchers and the hot folder within this
// call, and leaves the emptying of the browser to runClosingActions().
void ImageBrowserViewControllerQV::prepareForClose()
{
    Logger::debug(QStringLiteral("%1").arg(QLatin1String(Q_FUNC_INFO)));
    sendQavoVideoNotificationForAction(QStringLiteral("StopPlayingMovie"), {});
    m_fileEvents.clear();
    sendPackageOnReturnToMain();
    // Goes through a global queue and back to the main queue, so on the main thread the closing
    // actions start only after this method has returned. By then disableHotFolder() below has run.
    // The guarded pointer drops them if the browser is deleted in between.
    MRVKLN_Dispatch::performAsyncGlobal([self = QPointer(this)] {
        MRVKLN_Dispatch::performAsyncOnMainQueue([self] {
            if (self)
                self->runClosingActions();
        });
    });
    disableHotFolder();
}

// Second stage of closing: brings the browser back to an empty main screen. The object itself
// lives on and can be shown again.
void ImageBrowserViewControllerQV::runClosingActions()
{
    if (WorkflowViewControllerQV* workflow = workflowController())
        workflow->viewWillDisappear();
    // Only a browser that is a window of its own leaves full screen here; one embedded in another
    // window leaves that window alone.
    if (isWindow() && isFullScreen())
        showNormal();
    m_todaysSortedCustomers.clear();
    // Leaving the sitting comes before the resets: from here on qavoPreviewerMode() is false, so
    // the previewer's focus lock is released while the rest is cleared.
    setOperationMode(kOperationModeMainScreen);
    resetGroupCode();
    resetMultiCodeMembers();
    m_imageItemsExtraMostRecent.clear();
    setCustomerName(QString());
    setUrlImage(QUrl());
    Logger::debug(QStringLiteral("%1 -- removing all items").arg(QLatin1String(Q_FUNC_INFO)));
    m_fileEvents.remove(kFileEventsImagesKey);
    {
        // Either removal could emit the store's arrangementChanged() and run restoreKeptMarks() on
        // a half-emptied store. The signal is held back for both, and the call at the end of this
        // method publishes the result instead.
        const QSignalBlocker quiet(m_store);
        m_store->removeAllExtraItems();
        m_store->removeAllItems();
    }
    // The newest photo goes with the others: an item held on would count display time while the
    // start window shows and keep its record's rewrite until the station quits.
    m_mostRecentlyAdded.reset();
    m_customerNameQueue.clear();
    m_customerQueueModeIsRestingNow = false;
    // The items are shared pointers and may be held elsewhere, so the flag is taken off each one
    // before the list lets go of it.
    for (const QAVO_ImageURLPtr& item : std::as_const(m_imageItemsForCompare))
        item->setIsCompareItem(false);
    m_imageItemsForCompare.clear();
    // Two invalid dates stand for no date range. This comes after the blocker's scope, so the
    // store may signal again.
    m_store->setDateRange(QDateTime(), QDateTime());
    setUrlFolderImages(QUrl());
    m_customerInfo.clear();
    m_arrangedNUpImages.reset();
    // Needed because the store's signals were blocked while it was emptied; without it the grid
    // could keep showing the removed items.
    arrangementChanged();
}

// ---- Modes -------------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::setOperationMode(int mode)
{
    // Recorded before the test for an unchanged mode. Going from main screen to sitting stores the
    // main screen; setting sitting once more stores sitting, so both values are then equal.
    d->m_operationModeBefore = m_operationMode;
    if (mode == m_operationMode)
        return;
    // Set before the refreshes below, since applyGridScrollDirection() asks qavoPreviewerMode(),
    // which reads this field.
    m_operationMode = mode;
    rememberSittingForRelaunch(false);
    refreshCustomerInfoViewNewState();
    refreshSceneControls();
    applyGridScrollDirection();
    Q_EMIT operationModeChanged(mode);
    arrangementChanged();
}

void ImageBrowserViewControllerQV::setPreviewImagesMode(bool on)
{
    m_store->setPreviewImagesMode(on);
}

void ImageBrowserViewControllerQV::setModeBaseName(qint64 mode)
{
    m_modeBaseName = mode;
    setupQavoBrowser(mode == 3);
    arrangementChanged();
}

void ImageBrowserViewControllerQV::setQavoPreviewerModeDefault(bool wanted)
{
    m_qavoPreviewerModeDefault = wanted;
    applyGridScrollDirection();
    applyPreviewerLook();
    // The information panel shows only in the previewer: it comes and goes with it, and its places
    // with it (the screen's arrangement again).
    refreshCustomerInfoViewNewState();
    // The settings are bound before viewDidLoad() calls setUpGrid(), so this setter has to cope
    // with a missing grid controller.
    if (m_gridController)
        setPortraitLayout(m_gridController->wantedPortraitLayout());
    refreshSceneControls();
}

// The setting alone is only a wish: the previewer is on while it is set and a sitting is open.
// Outside a sitting the setting is kept and takes effect with the next one.
bool ImageBrowserViewControllerQV::qavoPreviewerMode() const
{
    return m_qavoPreviewerModeDefault && m_operationMode == kOperationModeSitting;
}

void ImageBrowserViewControllerQV::setQavoPreviewerModeLayoutHorizontal(bool horizontal)
{
    m_qavoPreviewerModeLayoutHorizontal = horizontal;
    applyGridScrollDirection();
}

// The custom layout wins over the previewer, and the previewer over the plain browser. The
// layout's direction and the scroll direction are opposites: in the previewer a horizontal layout
// scrolls vertically, and the other layout scrolls horizontally.
void ImageBrowserViewControllerQV::applyGridScrollDirection()
{
    const Qt::Orientation before = m_gridScrollDirection;
    if (m_customLayoutMode1)
        m_gridScrollDirection = Qt::Vertical;
    else if (qavoPreviewerMode())
        m_gridScrollDirection = m_qavoPreviewerModeLayoutHorizontal ? Qt::Vertical : Qt::Horizontal;
    else
        m_gridScrollDirection = Qt::Horizontal;
    // A new layout is requested only when the direction really changed, so the mode and settings
    // setters can call this method freely.
    if (before != m_gridScrollDirection)
        invalidateLayout();
}

void ImageBrowserViewControllerQV::setUseFixedThumbnailAspectRatio(bool on)
{
    m_useFixedThumbnailAspectRatio = on;
    invalidateLayout();
}

void ImageBrowserViewControllerQV::setFixedThumbnailAspectRatio(double ratio)
{
    m_fixedThumbnailAspectRatio = ratio;
    invalidateLayout();
}

void ImageBrowserViewControllerQV::setHeightOfCollectionView(double height)
{
    // Lower values are raised to the minimum, so a missing or zero setting cannot make the view
    // collapse.
    m_heightOfCollectionView = std::max(height, kMinimumHeightOfCollectionView);
    updateGeometry();
    invalidateLayout();
}

// Unlike arrangementChanged(), requests are not merged: three calls in one turn raise the
// generation by three and emit the signal three times. Callers may not count on the new layout
// when this returns.
void ImageBrowserViewControllerQV::invalidateLayout()
{
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this)] {
        if (!self)
            return;
        // Raised before the signal, so that receivers already read the new generation.
        ++self->m_layoutGeneration;
        Q_EMIT self->layoutInvalidated();
        self->updateGeometry();
    });
}

// ---- First-responder lock ----------------------------------------------------------------------

void ImageBrowserViewControllerQV::setFirstResponder(QWidget* responder)
{
    // The responder is noted even when the focus is then taken back. Taking it back calls this
    // method again through focusChanged(), this time with the browser itself, and the first test
    // below ends the round there.
    m_firstResponder = responder;
    // The browser's own views (the grid and its cells) count as the browser.
    if (!responder || responder == this || isAncestorOf(responder) || !qavoPreviewerMode() || m_suspendFirstResponderLock)
        return;
    // Only the focus within the browser's own window is held.
    if (responder->window() == window())
        setFocus(Qt::OtherFocusReason);
}

// True when the browser may give up the keyboard: outside the previewer, or while the lock is
// suspended. It uses the same conditions as setFirstResponder().
bool ImageBrowserViewControllerQV::resignFirstResponder() const
{
    return !qavoPreviewerMode() || m_suspendFirstResponderLock;
}

void ImageBrowserViewControllerQV::focusChanged(QWidget*, QWidget* now)
{
    // Nothing is done when the application loses the focus (now is null) or when it moves to
    // another window such as a dialog; the last noted responder then stays.
    if (now && now->window() == window())
        setFirstResponder(now);
}

// ---- Inputs ------------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::setHotFolderIndex(const QVariant& index)
{
    // Kept as a QVariant so that an unset index stays distinct from 0. The store holds a plain int
    // and gets -1 for unset.
    m_hotFolderIndex = index;
    m_store->setHotFolderIndex(index.isValid() ? index.toInt() : -1);
    applyHotFolderType();
}

void ImageBrowserViewControllerQV::setGroupCodesCurrent(const QStringList& codes)
{
    m_store->setGroupCodesCurrent(codes);
}

void ImageBrowserViewControllerQV::setGroupCodeCurrent(const QString& code)
{
    m_groupCodeCurrent = code;
    refreshSceneControls();
}

void ImageBrowserViewControllerQV::setMultiCodeMembers(const QStringList& members)
{
    m_store->setMultiCodeMembers(members);
}

void ImageBrowserViewControllerQV::setCustomerNameMostRecent(const QString& name)
{
    m_customerNameMostRecent = name;
    refreshSceneControls();
}

void ImageBrowserViewControllerQV::setUrlSittingFolder(const QUrl& url)
{
    if (url == m_urlSittingFolder)
        return;
    m_urlSittingFolder = url;
    // What a station killed in the middle of a write left in the sitting folder (a customer record,
    // a copied photo) goes when the sitting opens: at start and at each new sitting. Off the main
    // queue, since the folder may lie on a share.
    if (const QString folder = url.isLocalFile() ? url.toLocalFile() : QString(); !folder.isEmpty()) {
        // The task captures only the folder's path, not the browser, so it may finish after the
        // browser is gone.
        DispatchQueue::global(DispatchQueue::kQOSUtility).async([folder] {
            if (const int removed = SharedFolderFile::removeStaleTemporaries(folder); removed > 0)
                Logger::error(QStringLiteral("Removed %1 unfinished file(s) that an interrupted write left in the sitting folder %2")
                                  .arg(removed)
                                  .arg(Logger::escaped(folder)));
        });
    }
    arrangementChanged();
}

void ImageBrowserViewControllerQV::setUrlImage(const QUrl& url)
{
    // An unchanged URL sends no signal, so a receiver that sets the same URL again does not start
    // a loop.
    if (url == m_urlImage)
        return;
    m_urlImage = url;
    Q_EMIT urlImageChanged(url);
}

// ---- Derived values ----------------------------------------------------------------------------

void ImageBrowserViewControllerQV::arrangementChanged()
{
    // A burst of changes publishes the count and the title once, on the next turn of the main queue.
    if (d->m_publishPending)
        return;
    d->m_publishPending = true;
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this)] {
        if (self)
            self->publishDerivedValues();
    });
}

void ImageBrowserViewControllerQV::publishDerivedValues()
{
    // Cleared before any signal goes out: a slot that changes the arrangement during this method
    // then queues another publishing instead of having its change swallowed.
    d->m_publishPending = false;
    // Sent even when the count stays the same, because one photo may have replaced another: five
    // before and five after can still be different items.
    Q_EMIT reloadRequested();
    const qint64 count = countImagesDisplayed();
    if (count != d->m_publishedCount) {
        d->m_publishedCount = count;
        Q_EMIT countImagesDisplayedChanged(count);
    }
    const QString title = titleWindow();
    if (title != d->m_publishedTitle) {
        d->m_publishedTitle = title;
        Q_EMIT titleWindowChanged(title);
    }
    // Only a surrounding window gets the title. While the browser has no parent, window() answers
    // the browser itself and this is skipped.
    if (QWidget* top = window(); top && top != this)
        top->setWindowTitle(title);
    refreshSceneControls();
}

// ---- What later parts of the station fill ------------------------------------------------------

ImageBrowserViewController::NamePredicate ImageBrowserViewControllerQV::namePredicate(const QString& customerName) const
{
    // Whether names carry the tag is read at this moment. A predicate kept by a caller does not
    // follow a later change of the tag or of customer order mode.
    return namePredicateFor(customerName, true, photoNamesCarryTag());
}

bool ImageBrowserViewControllerQV::isCameraCardMode() const
{
    return m_hotFolderIndex.isValid() && m_hotFolderIndex.toInt() == ImageBrowserItemStore::kHotFolderIndexCameraCard;
}

// Clears the fields directly, so the scene controls are not refreshed here as they are in
// setGroupCodeCurrent(). They follow with the next publishing, which runClosingActions() requests
// at its end.
void ImageBrowserViewControllerQV::resetGroupCode()
{
    m_groupCodeCurrent.clear();
    m_groupCodeMembers.clear();
    m_store->setGroupCodesCurrent({});
}

void ImageBrowserViewControllerQV::resetMultiCodeMembers()
{
    m_store->setMultiCodeMembers({});
}

