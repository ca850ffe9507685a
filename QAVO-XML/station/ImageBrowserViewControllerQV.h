#pragma once

#include "CustomerInfo.h"
#include "CustomerRecord.h"
#include "DispatchQueue.h"
#include "HotFolderIntake.h"
#include "ImageBrowserItemStore.h"
#include "ImageBrowserViewController.h"
#include "QAVO_ImageURL.h"
#include "QAVO_ImageURLObserver.h"
#include "ViewControllerQV.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class CustomerQueue;
class ImageBrowserGrid;
class ImageBrowserGridController;
class KVZCountdownController;
class KVZCountdownPanel;
class KVZCustomerInfoView;
class MRVKLN_FileEvent;
class NewCustomerPanel;
class ProcessWatch;
class QAVO_TouchScroller;
class QAbstractButton;
class QAction;
class QDialog;
class QFileDialog;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QTableWidget;
class QUndoStack;
class RecordingWaitDialog;
class ScreenSaverSlideShow;
class VisualSearcher;
class WorkflowViewControllerQV;

// The station's image browser: one per workflow window. It holds the image items of the shown
// folder (ImageBrowserItemStore), the lists derived from them, the state of the customer session
// and of photo intake, and follows its settings in the user defaults. The workflow window makes it
// through the maker that install() registers, places it and gives it the workflow controller.
// Main thread only.
class ImageBrowserViewControllerQV : public ImageBrowserViewController, public QAVO_ImageURLObserver
{
    Q_OBJECT
    // Settings followed one way from the user defaults (the property follows the stored value).
    Q_PROPERTY(QVariant promptForSittingFolderName MEMBER m_promptForSittingFolderName)
    Q_PROPERTY(bool mustSearchForMissingCustomer MEMBER m_mustSearchForMissingCustomer)
    Q_PROPERTY(bool useFixedThumbnailAspectRatio READ useFixedThumbnailAspectRatio WRITE setUseFixedThumbnailAspectRatio)
    Q_PROPERTY(double fixedThumbnailAspectRatio READ fixedThumbnailAspectRatio WRITE setFixedThumbnailAspectRatio)
    Q_PROPERTY(bool customerOrderMode READ customerOrderMode WRITE setCustomerOrderMode)
    Q_PROPERTY(bool customerQueueMode READ storedCustomerQueueMode WRITE setCustomerQueueMode)
    Q_PROPERTY(bool customerQueueModeRequiresResting MEMBER m_customerQueueModeRequiresResting)
    Q_PROPERTY(bool groupCodesMode READ groupCodesMode WRITE setGroupCodesMode)
    Q_PROPERTY(bool groupCodeMode READ storedGroupCodeMode WRITE setGroupCodeMode)
    Q_PROPERTY(bool multiCodeMode READ multiCodeMode WRITE setMultiCodeMode)
    Q_PROPERTY(qint64 modeBaseName READ modeBaseName WRITE setModeBaseName)
    Q_PROPERTY(int selectedTagViewableImageType READ selectedTagViewableImageType WRITE setSelectedTagViewableImageType)
    Q_PROPERTY(bool mostRecentlyAddedAutoSelect MEMBER m_mostRecentlyAddedAutoSelect)
    Q_PROPERTY(bool mostRecentlyAddedAutoMark MEMBER m_mostRecentlyAddedAutoMark)
    Q_PROPERTY(bool manualImageListUpdatesOnly MEMBER m_manualImageListUpdatesOnly)
    Q_PROPERTY(bool qavoPreviewerModeShowSessionEnderDefault MEMBER m_qavoPreviewerModeShowSessionEnderDefault)
    Q_PROPERTY(bool qavoPreviewerModeHideCustomerNameLabelDefault READ qavoPreviewerModeHideCustomerNameLabelDefault
                   WRITE setQavoPreviewerModeHideCustomerNameLabelDefault)
    Q_PROPERTY(bool qavoPreviewerModeHideControlsDefault MEMBER m_qavoPreviewerModeHideControlsDefault)
    Q_PROPERTY(bool qavoPreviewerModeDefault READ qavoPreviewerModeDefault WRITE setQavoPreviewerModeDefault)
    Q_PROPERTY(quint64 qavoPreviewerModeCountRows READ qavoPreviewerModeCountRows WRITE setQavoPreviewerModeCountRows)
    Q_PROPERTY(quint64 qavoPreviewerModeCountColumns READ qavoPreviewerModeCountColumns WRITE setQavoPreviewerModeCountColumns)
    Q_PROPERTY(bool qavoPreviewerModeLayoutHorizontal READ qavoPreviewerModeLayoutHorizontal WRITE setQavoPreviewerModeLayoutHorizontal)
    Q_PROPERTY(QVariant qavoPreviewerModeWallpaper READ qavoPreviewerModeWallpaper WRITE setQavoPreviewerModeWallpaper)
    Q_PROPERTY(QString qavoPreviewerModeColorCodeText READ qavoPreviewerModeColorCodeText WRITE setQavoPreviewerModeColorCodeText)
    Q_PROPERTY(QVariant screenSaverShouldActivate READ screenSaverShouldActivate WRITE setScreenSaverShouldActivate)
    Q_PROPERTY(QVariant screenSaverShouldActivateAfter READ screenSaverShouldActivateAfter WRITE setScreenSaverShouldActivateAfter)
    Q_PROPERTY(bool resampleIncomingImages MEMBER m_resampleIncomingImages)
    Q_PROPERTY(double resampleIncomingImagesPixelsWidth MEMBER m_resampleIncomingImagesPixelsWidth)
    Q_PROPERTY(double resampleIncomingImagesPixelsHeight MEMBER m_resampleIncomingImagesPixelsHeight)
    Q_PROPERTY(bool resetTodaysFolderAtWorkingMidnight READ resetTodaysFolderAtWorkingMidnight WRITE setResetTodaysFolderAtWorkingMidnight)
    Q_PROPERTY(int sortOrderImages READ sortOrderImages WRITE setSortOrderImages)
    Q_PROPERTY(bool isAscendingSortImages READ isAscendingSortImages WRITE setIsAscendingSortImages)
    Q_PROPERTY(QVariant tokenDataBaseName READ tokenDataBaseName WRITE setTokenDataBaseName)
    Q_PROPERTY(bool regenerateBasenamePerImage MEMBER m_regenerateBasenamePerImage)
    Q_PROPERTY(bool applyBasenameExtraTag MEMBER m_applyBasenameExtraTag)
    Q_PROPERTY(double heightOfCollectionView READ heightOfCollectionView WRITE setHeightOfCollectionView)
    Q_PROPERTY(qint64 exactDigitCount MEMBER m_exactDigitCount)
    Q_PROPERTY(bool requireExactDigitCount MEMBER m_requireExactDigitCount)
    Q_PROPERTY(qint64 maximumDigitCount MEMBER m_maximumDigitCount)
    Q_PROPERTY(bool requireMaximumDigitCount MEMBER m_requireMaximumDigitCount)
    Q_PROPERTY(qint64 maxMarkedImages MEMBER m_maxMarkedImages)
    Q_PROPERTY(bool limitMarkedImages MEMBER m_limitMarkedImages)
    Q_PROPERTY(qint64 maxPhotosPerSessionOndrivu MEMBER m_maxPhotosPerSessionOndrivu)
    Q_PROPERTY(bool limitPhotosPerSessionOndrivu MEMBER m_limitPhotosPerSessionOndrivu)
    Q_PROPERTY(bool detectBarcodes MEMBER m_detectBarcodes)
    Q_PROPERTY(QVariant hotFolderIndex READ hotFolderIndex WRITE setHotFolderIndex)
    Q_PROPERTY(bool showCustomerInfo READ showCustomerInfo WRITE setShowCustomerInfo)
    Q_PROPERTY(bool useNewCustomerInfoLayout READ useNewCustomerInfoLayout WRITE setUseNewCustomerInfoLayout)
    Q_PROPERTY(QColor customerInfoAccentColor READ customerInfoAccentColor WRITE setCustomerInfoAccentColor)
    Q_PROPERTY(bool applyDefaultSettingsZoomShift MEMBER m_applyDefaultSettingsZoomShift)
    Q_PROPERTY(bool applyDefaultSettingsCK MEMBER m_applyDefaultSettingsCK)
    Q_PROPERTY(QVariant defaultImageSettingsCK READ defaultImageSettingsCK WRITE setDefaultImageSettingsCK)
    Q_PROPERTY(QVariant defaultImageSettingsZSRF READ defaultImageSettingsZSRF WRITE setDefaultImageSettingsZSRF)
    Q_PROPERTY(qint64 posBackendType MEMBER m_posBackendType)
    Q_PROPERTY(QColor qavoPreviewerModeBackgroundColor READ qavoPreviewerModeBackgroundColor WRITE setQavoPreviewerModeBackgroundColor)
    Q_PROPERTY(QColor qavoPreviewerModeTextColor READ qavoPreviewerModeTextColor WRITE setQavoPreviewerModeTextColor)
    Q_PROPERTY(qint64 qavoStartupOption MEMBER m_qavoStartupOption)
    Q_PROPERTY(bool displayForMinDuration READ displayForMinDuration WRITE setDisplayForMinDuration)
    Q_PROPERTY(double durationForDisplayForMinDuration READ durationForDisplayForMinDuration WRITE setDurationForDisplayForMinDuration)
    Q_PROPERTY(double timeSinceLastPhotoGroupCodeReset MEMBER m_timeSinceLastPhotoGroupCodeReset)
    Q_PROPERTY(double timeSinceLastPhotoDequeueNextCustomer MEMBER m_timeSinceLastPhotoDequeueNextCustomer)
    Q_PROPERTY(double restingTimeForQueuedCustomer MEMBER m_restingTimeForQueuedCustomer)
    Q_PROPERTY(QVariant urlMainImages READ urlMainImagesValue WRITE setUrlMainImages)
    Q_PROPERTY(QVariant urlMainImagesAlternate READ urlMainImagesAlternateValue WRITE setUrlMainImagesAlternate)
    Q_PROPERTY(bool sittingCountdownTimerShown READ sittingCountdownTimerShown WRITE setSittingCountdownTimerShown)

public:
    // The scene of the workflow window whose initial controller the browser is.
    static void install();

    // User-defaults keys the browser writes or that its properties follow.
    static const QString kPrefGroupCodeModeKey;   // "prefGroupCodeMode", off at every load
    static const QString kPrefHeightOfCollectionViewKey;   // "prefHeightOfCollectionView"
    // The lowest the thumbnail strip may be, in points.
    static constexpr double kMinimumHeightOfCollectionView = 135;
    // The key of the folder watcher of the shown images.
    static const QString kFileEventsImagesKey;   // "images"

    explicit ImageBrowserViewControllerQV(QWidget* parent = nullptr);
    ~ImageBrowserViewControllerQV() override;

    // ---- Links
    WorkflowViewControllerQV* workflowController() const;
    void setVcQV(ViewControllerQV* controller) override;
    ViewControllerQV* vcQV() const { return m_vcQV; }
    // The item store and the arranged lists that the grid shows.
    ImageBrowserItemStore* itemStore() const { return m_store; }

    // ---- Life
    void viewWillAppear();
    void viewWillDisappear();
    // When the workflow window closes: stops the recorder, drops the watchers and the hot folder,
    // then (on the next turns of a global and the main queue) empties the session and the store.
    void prepareForClose();

    // ---- Modes
    int operationMode() const override { return m_operationMode; }
    void setOperationMode(int mode) override;
    bool previewImagesMode() const { return m_store->previewImagesMode(); }
    void setPreviewImagesMode(bool on);
    // 1 customer, 2 custom string, 3 names from the registration browser.
    qint64 modeBaseName() const { return m_modeBaseName; }
    void setModeBaseName(qint64 mode);
    bool customLayoutMode1() const { return m_customLayoutMode1; }
    // Custom layout 1: thumbnails scroll vertically on a rounded green panel; otherwise horizontally
    // on a clear background.
    void setCustomLayoutMode1(bool on) override;
    bool qavoPreviewerModeDefault() const { return m_qavoPreviewerModeDefault; }
    void setQavoPreviewerModeDefault(bool wanted);
    // Previewer mode: wanted in the settings and a sitting running.
    bool qavoPreviewerMode() const;
    bool qavoPreviewerModeLayoutHorizontal() const { return m_qavoPreviewerModeLayoutHorizontal; }
    void setQavoPreviewerModeLayoutHorizontal(bool horizontal);
    // Vertical (rows filled left to right) or horizontal scrolling of the grid in the current mode.
    Qt::Orientation gridScrollDirection() const { return m_gridScrollDirection; }
    bool useFixedThumbnailAspectRatio() const { return m_useFixedThumbnailAspectRatio; }
    void setUseFixedThumbnailAspectRatio(bool on);
    double fixedThumbnailAspectRatio() const { return m_fixedThumbnailAspectRatio; }
    void setFixedThumbnailAspectRatio(double ratio);
    double heightOfCollectionView() const { return m_heightOfCollectionView; }
    // Never below kMinimumHeightOfCollectionView.
    void setHeightOfCollectionView(double height);

    // Followed settings the grid reads.
    bool mostRecentlyAddedAutoSelect() const { return m_mostRecentlyAddedAutoSelect; }
    bool mostRecentlyAddedAutoMark() const { return m_mostRecentlyAddedAutoMark; }
    bool qavoPreviewerModeHideCustomerNameLabelDefault() const { return m_qavoPreviewerModeHideCustomerNameLabelDefault; }
    void setQavoPreviewerModeHideCustomerNameLabelDefault(bool hide);
    bool qavoPreviewerModeHideControlsDefault() const { return m_qavoPreviewerModeHideControlsDefault; }
    bool useNewCustomerInfoLayout() const { return m_useNewCustomerInfoLayout; }
    bool showCustomerInfo() const { return m_showCustomerInfo; }

    // ---- First-responder lock: in previewer mode the keyboard stays with the browser.
    bool suspendFirstResponderLock() const { return m_suspendFirstResponderLock; }
    void setSuspendFirstResponderLock(bool suspend) { m_suspendFirstResponderLock = suspend; }
    QWidget* firstResponder() const { return m_firstResponder; }
    void setFirstResponder(QWidget* responder);
    bool resignFirstResponder() const;

    // Lays the grid out anew (animated); cells call it when a thumbnail changes.
    void invalidateLayout() override;
    // Bumped whenever the layout is invalidated; the grid follows it.
    quint64 layoutGeneration() const { return m_layoutGeneration; }

    // ---- Filter and sort inputs (forwarded to the store)
    bool customerOrderMode() const { return m_store->customerOrderMode(); }
    void setCustomerOrderMode(bool on) { m_store->setCustomerOrderMode(on); }
    // The one rule of which photos are a customer's (the grid, the photo count, the used-code check
    // and the missing-photo search): ImageBrowserViewController::foldedFileNameBelongsToCustomer,
    // with the intake's base-name tag between name and number in customer order mode.
    NamePredicate namePredicate(const QString& customerName) const override;
    bool photoNamesCarryTag() const { return m_store->photoNamesCarryTag(); }
    // Group-code mode: group codes available and the stored flag on.
    bool groupCodeMode() const { return m_store->groupCodeMode(); }
    void setGroupCodeMode(bool on);
    bool multiCodeMode() const { return m_store->multiCodeMode(); }
    void setMultiCodeMode(bool on) { m_store->setMultiCodeMode(on); }
    int selectedTagViewableImageType() const { return m_store->selectedTagViewableImageType(); }
    void setSelectedTagViewableImageType(int tag) { m_store->setSelectedTagViewableImageType(tag); }
    int sortOrderImages() const { return m_store->sortOrderImages(); }
    void setSortOrderImages(int order) { m_store->setSortOrderImages(order); }
    bool isAscendingSortImages() const { return m_store->isAscendingSortImages(); }
    void setIsAscendingSortImages(bool ascending) { m_store->setIsAscendingSortImages(ascending); }
    QVariant hotFolderIndex() const { return m_hotFolderIndex; }
    void setHotFolderIndex(const QVariant& index);
    QString customerName() const { return m_store->customerName(); }
    // Checks the name and starts a new session for it (ImageBrowserViewControllerQV_customer.cpp).
    void setCustomerName(const QString& name);
    QStringList groupCodesCurrent() const { return m_store->groupCodesCurrent(); }
    void setGroupCodesCurrent(const QStringList& codes);
    QString groupCodeCurrent() const { return m_groupCodeCurrent; }
    void setGroupCodeCurrent(const QString& code);
    QStringList multiCodeMembers() const override { return m_store->multiCodeMembers(); }
    void setMultiCodeMembers(const QStringList& members);
    QString customerNameMostRecent() const { return m_customerNameMostRecent; }
    void setCustomerNameMostRecent(const QString& name);
    bool useFirstUnderscoreSorting() const { return m_store->useFirstUnderscoreSorting(); }
    void setUseFirstUnderscoreSorting(bool on) { m_store->setUseFirstUnderscoreSorting(on); }

    // The day's sitting-folder pattern and the base-name tag, rendered, as the naming classes publish them.
    QString sittingFolderTokensTokenizedString() const { return m_sittingFolderTokensTokenizedString; }
    QString basenameExtraTagTokenizedString() const { return m_basenameExtraTagTokenizedString; }
    QDateTime workingMidnight() const { return m_workingMidnight; }

    // ---- Folders
    QUrl urlFolderImages() const { return m_urlFolderImages; }
    void setUrlFolderImages(const QUrl& url);
    QUrl urlSittingFolder() const { return m_urlSittingFolder; }
    void setUrlSittingFolder(const QUrl& url);
    QUrl urlImage() const override { return m_urlImage; }
    void setUrlImage(const QUrl& url);
    // Folder watchers by key; the browser owns them.
    QHash<QString, std::shared_ptr<MRVKLN_FileEvent>>& fileEvents() { return m_fileEvents; }
    qsizetype countOfFileEvents() const { return m_fileEvents.size(); }
    QStringList recentFoldersImages() const { return m_recentFoldersImages; }

    // ---- Lists (each a new list the caller may keep)
    ImageBrowserItemStore::ItemList images() const { return m_store->images(); }
    ImageBrowserItemStore::ItemList arrangedObjects() const { return m_store->arrangedObjects(); }
    ImageBrowserItemStore::ItemList imagesExtra() const { return m_store->imagesExtra(); }
    ImageBrowserItemStore::ItemList imagesAll() const { return m_store->imagesAll(); }
    QList<QAVO_ImageURL*> imageItemsAll() const override { return m_store->imagesAll(); }
    ImageBrowserItemStore::ItemList imageItemsCopyItems() const { return m_store->imagesAll(); }
    ImageBrowserItemStore::ItemList imagesAllUnfiltered() const { return m_store->imagesAllUnfiltered(); }
    ImageBrowserItemStore::ItemList imageItemsFilteredByPredicates(const QList<ImageBrowserItemStore::Predicate>& predicates) const
    {
        return m_store->imageItemsFilteredByPredicates(predicates);
    }
    QList<QAVO_ImageURL*> imageItemsCurrent() const override;
    QList<QAVO_ImageURL*> imageItemsMarked() const override;
    ImageBrowserItemStore::ItemList imageItemsUnmarked() const;
    QList<QAVO_ImageURL*> imageItemsForURLs(const QList<QUrl>& urls) const override { return m_store->imageItemsForURLs(urls); }
    QList<QAVO_ImageURLPtr> imagesHot() const { return m_hotItemsContentArray; }
    QList<QUrl> arrangedObjectsURLs() const { return m_store->arrangedObjectsURLs(); }
    void setImagesWhitelist(const QSet<const QAVO_ImageURL*>& items) { m_store->setImagesWhitelist(items); }
    void setImagesBlacklist(const QSet<const QAVO_ImageURL*>& items) { m_store->setImagesBlacklist(items); }
    void setFilterImages(const QString& text) { m_store->setFilterImages(text); }
    void setDateRange(const QDateTime& start, const QDateTime& end) { m_store->setDateRange(start, end); }
    void setCameraCardImportGroup(qint64 group) { m_store->setCameraCardImportGroup(group); }
    QList<QAVO_ImageURLPtr> imageItemsForCompare() const { return m_imageItemsForCompare; }
    void setImageItemsForCompare(const QList<QAVO_ImageURLPtr>& items) { m_imageItemsForCompare = items; }
    // The customer queue (names waiting for their session).
    QStringList customerNameQueue() const { return m_customerNameQueue; }
    void setCustomerNameQueue(const QStringList& names) { m_customerNameQueue = names; }

    // ---- Counts and titles
    qint64 countOfArrangedImages() const { return m_store->countOfArrangedImages(); }
    qint64 countImagesDisplayed() const override;
    qint64 countMissingImages() const { return countOfArrangedImages(); }
    QString titleWindow() const;
    // The group-code panel's title; null outside group-code and multi-code modes.
    QString titleGroupCodePanelView() const;

    // What the window title is made of, and the title it makes.
    struct TitleInputs
    {
        int operationMode = 0;
        qint64 count = 0;
        qint64 modeBaseName = 1;
        bool customerOrderMode = true;
        QString customerName;
        QStringList groupCodesCurrent;   // null list: the multi-code members count instead
        bool hasGroupCodes = false;
        QStringList multiCodeMembers;
        QUrl urlSittingFolder;
        QUrl urlFolderImages;
    };
    static QString titleWindowFor(const TitleInputs& inputs);

    // ---- The fixed-duration n-up display
    bool displayForMinDuration() const { return m_displayForMinDuration; }
    void setDisplayForMinDuration(bool on);
    double durationForDisplayForMinDuration() const { return m_durationForDisplayForMinDuration; }
    void setDurationForDisplayForMinDuration(double seconds);
    quint64 qavoPreviewerModeCountRows() const { return m_qavoPreviewerModeCountRows; }
    void setQavoPreviewerModeCountRows(quint64 rows);
    quint64 qavoPreviewerModeCountColumns() const { return m_qavoPreviewerModeCountColumns; }
    void setQavoPreviewerModeCountColumns(quint64 columns);
    quint64 countOfNUpImages() const;
    // Null until first needed; newest first.
    std::optional<QList<QAVO_ImageURLPtr>> arrangedNUpImages() const { return m_arrangedNUpImages; }
    // Coalesced (0.1 s) request of the update below, when the display is on.
    void updateNUpImages();
    // One update pass now; answers whether the shown images changed.
    bool updateNUpImagesNow();

    // ---- The thumbnail grid (ImageBrowserViewControllerQV_grid.cpp)
    ImageBrowserGrid* collectionView() const { return m_collectionView; }
    ImageBrowserGridController* gridController() const { return m_gridController; }
    // Reloads the grid 0.1 s after the latest request.
    void reloadCollectionViewImages();
    void refresh() override;
    void deselectAll(QObject* sender) override;
    void setLayoutForScreenAspect() override;
    // Selects the photo once it shows, trying again every 0.5 s while attempts remain.
    void selectThumbnailForURL(const QUrl& url, qint64 attemptsRemaining);
    bool portraitLayout() const;
    void setPortraitLayout(bool portrait);
    void togglePortraitLayout();

    // ---- Sittings, previews, the hot folder, codes and links (each in the file of its topic).
    void startSitting(QObject* sender) override;
    void startSittingBeginCopy(QObject* sender, std::function<void(const QUrl& hotFolder)> copy) override;
    void previewImages(QObject* sender) override;
    void previewTheseImages(const QList<QUrl>& urls) override;
    bool isCameraCardMode() const override;
    bool hideExpertFeatures() const override { return m_hideExpertFeatures; }
    void setHideExpertFeatures(bool hide) override { m_hideExpertFeatures = hide; }
    bool refusesTakePhotoForSessionLimit() override;
    void sendQavoVideoNotificationForAction(const QString& action, const QVariantMap& userInfo);
    void sendPackageOnReturnToMain();
    void disableHotFolder();
    void resetGroupCode();
    void resetMultiCodeMembers();
    void possibleBarcodeDetected(const QString& code);
    void setupQavoBrowser(bool on);
    bool isQavoBrowserListening() const { return m_qavoBrowserListening; }
    void refreshCustomerInfoViewNewState();
    void updateShoppingCartOffset();

    // ---- Marking and image operations (ImageBrowserViewControllerQV_marking.cpp)
    // Extra items and renamed items by file path.
    using ItemsByPath = QHash<QString, QAVO_ImageURLPtr>;
    using NameBlock = std::function<QString(const QAVO_ImageURL& item)>;
    static const QString kUserErrorDomain;          // "User Error"
    static const QString kTooManyMarkedImagesKey;   // "tooManyMarkedImages"

    // The cells' observer: every call on the main thread.
    void observeQAVO_imageItems() override;
    quint64 countOfImageItems() const override;
    void markAllImages(QObject* sender) override;
    void unmarkAllImages(QObject* sender) override;
    void markImageRange(QObject* sender) override;
    // The sender (an image item, or null) becomes the only hero, before the call returns.
    void clearHeroImage(QObject* sender) override;
    void clearCompareItems(QObject* sender) override;
    // The sender is the image item that leaves the comparison.
    void removeCompareItem(QObject* sender) override;
    void addCompareItem(const QAVO_ImageURLPtr& item, QWidget* hostingView) override;
    void renameFile(const QAVO_ImageURLPtr& item, QWidget* view) override;
    void updateCurrentImageSettings(QObject* sender) override;

    bool canMarkImages() const override;
    bool verifyMarkedImagesForPackage(const QAVO_PackagePtr& package, Error* error) override;
    // Bumped 10 ms after a change of marks (one bump for a burst); canMarkImagesChanged follows it.
    quint64 bindingsHackMarkedImageItems() const { return m_bindingsHackMarkedImageItems; }
    // The arranged items, then the extra items in their order: the positions that marking by index uses.
    ImageBrowserItemStore::ItemList imagesAvailableForMarking() const;
    // On the next turn of the main queue, from the list taken now.
    void markImagesInIndexSet(const QSet<qsizetype>& indexes, bool unmarkOthers);
    void clearComparedImages();
    QVariantMap currentImageSettings() const { return m_currentImageSettings; }

    ItemsByPath imageItemsExtra() const;
    // Replaces the extra items (observers learn of it through the store).
    void setImageItemsExtra(const ItemsByPath& items);
    ItemsByPath extraItemsFrom(const ImageBrowserItemStore::ItemList& items) const;
    ItemsByPath imageItemsRenamed() const { return m_imageItemsRenamed; }
    // Takes the items off the black list and adds them to the white list.
    void addItemsToImagesWhitelist(const ItemsByPath& items);

    // Hides the items (black list) undoably under `title`; their files stay.
    void removeImages(const ImageBrowserItemStore::ItemList& items, const QString& title);
    void removeMarkedImages(QObject* sender);
    void removeUnmarkedImages(QObject* sender);
    // Moves the items' files to the trash undoably under `title`: undo moves each file back.
    void trashImages(const ImageBrowserItemStore::ItemList& items, const QString& title);
    void trashMarkedImages(QObject* sender);
    void trashUnmarkedImages(QObject* sender);
    // The window's undo stack (made on first use).
    QUndoStack* undoStack();

    // Renaming (ImageBrowserViewControllerQV_renaming.cpp).
    void renameMarkedImages(QObject* sender);
    void renameUnmarkedImages(QObject* sender);
    // Asks for a prefix and puts "<prefix>_" in front of each item's file name.
    void renameImages(const ImageBrowserItemStore::ItemList& items);
    // Renames each item's file to the name the block answers (empty: skipped), never replacing a
    // file. On a failure the files renamed before it get their old names back and the lists are left
    // as they were; the error names the file (and any file that could not get its old name back,
    // which stays renamed and listed). The new items of the files left renamed.
    QList<QAVO_ImageURLPtr> renameImages(const ImageBrowserItemStore::ItemList& items, const NameBlock& nameBlock, Error* error);
    // "<prefix>_<name>" with the prefix's trailing underscores dropped ("__" gives "_<name>").
    static QString prefixedName(const QString& prefix, const QString& fileName);

    // Popovers that other files of the station provide. Compare popover: shown on `host` for the item;
    // answers the popover's window (closed by the browser). Mark-range popover: shown on the grid.
    using CompareImageItemsPresenter = std::function<QWidget*(ImageBrowserViewControllerQV* browser, const QAVO_ImageURLPtr& item,
                                                              QWidget* host, bool isPortraitDisplay)>;
    using MarkImageRangePresenter = std::function<void(ImageBrowserViewControllerQV* browser, QWidget* host)>;
    static CompareImageItemsPresenter& showCompareImageItems();
    static MarkImageRangePresenter& showMarkImageRange();

    // ---- Bulk image settings and the favourite (ImageBrowserViewControllerQV_settings.cpp)
    // The images menu's commands: each shows its popover on the grid, for the marked photos or all.
    void applyCurrentSettings(QObject* sender);
    void applyDefaultSettingsTo(QObject* sender);
    void applyImageSettingsIsDefault(bool isDefault);
    void removeImageSettings(QObject* sender);
    // When the menu enables them: the current photo's record was read and holds settings; a default
    // set is saved; there is a photo.
    bool canApplyCurrentSettings() const { return !m_currentImageSettings.isEmpty(); }
    bool canApplyDefaultSettings() const { return !m_defaultImageSettingsZSRF.isEmpty() || !m_defaultImageSettingsCK.isEmpty(); }
    bool canRemoveImageSettings() const { return countOfImageItems() > 0; }
    // The saved settings sets (followed from the user defaults) keep only their entry "Default".
    QVariantMap defaultImageSettingsZSRF() const { return m_defaultImageSettingsZSRF; }
    void setDefaultImageSettingsZSRF(const QVariant& savedSettings);
    QVariantMap defaultImageSettingsCK() const { return m_defaultImageSettingsCK; }
    void setDefaultImageSettingsCK(const QVariant& savedSettings);

    // The photo selected whenever the customer's photos are (re)loaded; null clears it.
    QAVO_ImageURLPtr itemFavorite() const { return m_itemFavorite; }
    void setItemFavorite(const QAVO_ImageURLPtr& item);
    // ---- Hot folders and capture programs (ImageBrowserViewControllerQV_hotfolder.cpp)
    // Hot-folder types (the "hotFolderIndex" setting): 0 the chosen folder, 1 to 2 and 4 the fixed
    // shared folder of a capture program, 3 the chosen folder read as a camera card.
    struct HotFolderType
    {
        bool chosenFolder = false;  // the folder stored under kHotFolderURLKey
        QString macPath;            // else the fixed folder in its system spelling; empty: none
        QString bundleIdentifier;   // the capture program that fills it; empty: none
        double cameraAppOffset = 0; // room the program's window needs below the shopping cart
    };
    static HotFolderType hotFolderType(int index);
    static const QString kHotFolderURLKey;   // "QavoWorkflow_url_HotFolder"
    // The folder of the current type, made when missing; in a sitting the chooser opens when it is
    // still no folder, and the type's capture program is started. Empty when there is none.
    QUrl urlHotFolder();
    // Restarts the intake on the folder and stores it as the chosen hot folder.
    void setUrlHotFolder(const QUrl& url);
    // The folder chooser; on OK the choice becomes the hot folder.
    void setHotFolder(QObject* sender);
    // One chooser at a time: a request while it is open is answered by that chooser too.
    void setHotFolderWithReply(std::function<void(QFileDialog* panel, qint64 response)> reply);
    double cameraAppOffset() const { return m_cameraAppOffset; }
    double shoppingCartOffset() const override { return m_shoppingCartOffset; }
    // What the shopping cart moves up for a capture program's window, from the window's place on its
    // screen: `spaceRight` free points right of the window, `bottomAboveScreen` points between the
    // window's bottom edge and the screen's.
    static double shoppingCartOffsetFor(double cameraAppOffset, double spaceRight, double bottomAboveScreen);
    void windowDidMove();
    void windowDidResize();
    // Starts the capture program unless one runs (the first request of a burst, 2 s apart), and
    // watches what it started; a missing program gets the installation alert.
    void launchHelperAppForBundleID(const QString& bundleIdentifier);
    // The capture programs the station started and still watches.
    QList<qint64> helpersHotFolder() const;
    bool helperAppTerminated() const { return m_helperAppTerminated; }
    // A watched program ended: it leaves the list and, with "prefAutoRELaunchHelperApp", starts again.
    void setHelperAppTerminated(bool terminated);
    // Moves the photos at the top of the hot folder to the Trash (files still being written stay).
    void tobrinWantsToDeleteImages();
    // Asks what to do with the photos found in the hot folder (its sub-folders too, unless
    // `descend` is off) and answers 1 (none found, or "Import"), 0 ("Cancel") or -1002 ("Remove": they
    // went to the Trash, each named in the log). Nothing moves without "Remove".
    void checkForExistingImagesInHotFolder(std::function<void(qint64 response)> completion, bool descend = true);
    static constexpr qint64 kExistingImagesRemove = -1002;
    // The photos in the hot folder (hidden files skipped), with those of its sub-folders when
    // `descend` (not inside packages, not through links). The walk stops at `maxDepth` folders below
    // the hot folder and after `maxEntries` entries looked at, logging where it stopped.
    static constexpr int kHotFolderMaxDepth = 16;
    static constexpr qsizetype kHotFolderMaxEntries = 50000;
    static QList<QUrl> hotFolderPhotos(const QUrl& folder, bool descend, int maxDepth = kHotFolderMaxDepth,
                                       qsizetype maxEntries = kHotFolderMaxEntries);
    // Photos of the folder that nobody is writing: neither held open for writing nor still growing.
    static QList<QUrl> photosNotBeingWritten(const QList<QUrl>& photos);
    // Moves each photo to the Trash, logging each one and each failure.
    static void trashHotFolderPhotos(const QList<QUrl>& photos);

    // ---- Working day, today's folder and the sitting folder (ImageBrowserViewControllerQV_workingday.cpp)
    static const QString kUrlCurrentSittingFolderKey;   // "urlCurrentSittingFolder"
    static const QString kLastFolderImagesKey;          // "lastQAVOWorkflowFolder"
    // What the rendered sitting-folder pattern holds where the customer's base name goes, and what
    // takes its place without a customer.
    static const QString kCurrentBaseNamePlaceholder;   // "<CurrentBaseName>"
    static const QString kNoCustomerPlaceholder;        // "<NULL>"

    // The customer base-name pattern, decoded from its archive (only tokens and strings are taken).
    QVariantList currentTokensBaseName() const { return m_currentTokensBaseName; }
    QVariant tokenDataBaseName() const { return m_tokenDataBaseName; }
    void setTokenDataBaseName(const QVariant& data);
    // The base-name pattern rendered for now, without surrounding white space and "_".
    QString baseNameForNow() const;
    // The working date "yyyy:MM:dd", and the one the sitting-folder name was last rendered for.
    QString stringWorkingDateCurrent() const;
    QString stringWorkingDateSaved() const { return m_stringWorkingDateSaved; }
    // The rendered sitting-folder pattern with the customer's name (or "<NULL>") in place.
    QString sittingFolderString() const;
    // The main images folder (made when missing, else the hot folder's parent, then saved) with the
    // sitting-folder name below it; made when missing. A new answer restarts the intake's photo
    // numbering (urlTodaysFolderChanged).
    QUrl urlTodaysFolder();
    QUrl urlTodaysFolderLast() const { return m_urlTodaysFolder; }
    // The sitting folder for the current inputs: the override when one is set; in a sitting the
    // folder named by the pattern inside the main images folder (made, remembered and shown);
    // outside a sitting none. A name that would lead outside the main images folder gives none.
    QUrl urlSittingFolderBound();
    QUrl urlSittingFolderOverride() const { return m_urlSittingFolderOverride; }
    void setUrlSittingFolderOverride(const QUrl& url);
    // Archived saved-folder data, a path or a URL; anything else clears the folder.
    QUrl urlMainImages() const { return m_urlMainImages.toUrl(); }
    QVariant urlMainImagesValue() const { return m_urlMainImages; }
    void setUrlMainImages(const QVariant& value);
    QUrl urlMainImagesAlternate() const { return m_urlMainImagesAlternate.toUrl(); }
    QVariant urlMainImagesAlternateValue() const { return m_urlMainImagesAlternate; }
    void setUrlMainImagesAlternate(const QVariant& value);
    // The day turnover: a new working midnight re-arms the turnover timer 0.5 s after the last change.
    void setWorkingMidnight(const QDateTime& date);
    bool resetTodaysFolderAtWorkingMidnight() const { return m_resetTodaysFolderAtWorkingMidnight; }
    // Each call with true starts one fresh turnover timer and ends the one before.
    void setResetTodaysFolderAtWorkingMidnight(bool reset);
    void possiblyResetWorkingFolder();
    // Renders the sitting-folder name anew when the working date changed (and the setting is on and
    // no override is set); in a sitting the browser then shows the new sitting folder. Any thread.
    void resetWorkingDate();
    // For the intake's inputs (main thread): a rule, run later on the intake queue, giving the
    // sitting folder of the working day then (made), or empty while it is still the saved day, the
    // reset is off, an override holds or no sitting runs.
    std::function<QUrl()> sittingFolderOfWorkingDayRule() const;

    // ---- Today's-folder watch (ImageBrowserViewControllerQV_todaysfolder.cpp)
    // Starts watching the folder (none: only the customer lists are emptied); the items, the customer
    // counts and the movie list are rebuilt from the listings of the new watch.
    void configureFolderWorkflow(const QUrl& folder);
    MRVKLN_FileEvent* fileEventWorkflow() const;
    // In a sitting always; otherwise unless updates are manual.
    bool updateImageListAutomatically() const;
    // Lists the folder at once; further requests within 3 s of the last one are dropped.
    void rescanTodaysFolder(QObject* sender);
    // 1 s after the last request: lists the shown folder again when it lies on a network or FUSE file
    // system, whose change events are not trusted.
    void rescanTodaysFolderIfNecessary();
    // The file name without its last two extensions; with first-underscore sorting only the part
    // before the first "_"; upper-cased unless mixed-case names are allowed.
    QString customerKeyForURL(const QUrl& url) const;
    // Inserts the string where the case-insensitive numerical order puts it (before equal ones);
    // without duplicates an identical string at that place leaves the list as it is. The index of
    // the insertion, or -1.
    static qsizetype insertObjectIntoSortedArray(const QString& object, QStringList& array, bool allowDuplicates);
    QHash<QString, qint64> todaysCustomersPrivate() const { return m_todaysCustomersPrivate; }
    QSet<QString> todaysCustomerSet() const { return m_todaysCustomerSet; }
    QStringList todaysCustomersSorted() const { return m_todaysSortedCustomers; }
    QSet<QUrl> currentVideoFiles() const { return m_currentVideoFiles; }
    void setCurrentVideoFiles(const QSet<QUrl>& files) { m_currentVideoFiles = files; }
    QAVO_ImageURLPtr mostRecentlyAdded() const { return m_mostRecentlyAdded; }
    bool isReenumeratingFolderWorkflow() const { return m_isReenumeratingFolderWorkflow; }
    bool thisIsfirstRun() const { return m_thisIsfirstRun; }
    void setThisIsfirstRun(bool firstRun) { m_thisIsfirstRun = firstRun; }
    // Run on the main queue after every listing (none: nothing).
    std::function<void()> block_afterRescanTodaysFolder() const { return m_block_afterRescanTodaysFolder; }
    void setBlock_afterRescanTodaysFolder(std::function<void()> block) { m_block_afterRescanTodaysFolder = std::move(block); }
    // The file-system type (statfs f_type) of the volume of a path, -1 when it cannot be read. Tests
    // put their own in place; an empty function restores the real one.
    using FileSystemTypeProbe = std::function<qint64(const QString& path)>;
    static void setFileSystemTypeProbe(FileSystemTypeProbe probe);
    // Network file systems (NFS, SMB/CIFS, AFP-like, 9P, Ceph, ...) and FUSE mounts.
    static bool isNetworkOrFuseVolume(const QUrl& url);

    // ---- Photo intake and the listing of today's folder
    // The station's own serial queue, shared by the hot-folder intake and the listing of the shown
    // folder (not the watcher queue every folder watcher of the process shares). Made with the browser.
    DispatchQueue intakeQueue() const { return m_intakeQueue; }
    // ---- Customer sessions and the customer record (ImageBrowserViewControllerQV_customer.cpp)
    static const QString kCustomerNameErrorDomain;   // "QAVO Errors"
    static constexpr qint64 kCustomerNameErrorCode = 3;
    static const QString kCurrentCustomerNameKey;    // "QAVO_currentCustomerName"
    static const QString kCustomerNameAllowsSpaceKey;   // "prefCustomerNameAllowsSpace"
    // A customer name names a folder and prefixes file names: at most this many UTF-8 bytes.
    static constexpr qsizetype kCustomerNameMaximumBytes = 128;
    // The name in a typed or scanned text: the booking id of a Base64 JSON code, trimmed of blanks
    // and "/", spaces dropped unless allowed, the last "/" piece. Only letters, digits, "+", "_",
    // "-" (and allowed spaces) pass; anything else is null with the scanning error (code 3).
    static QString filterCustomerName(const QString& text, bool allowsSpace, Error* error);
    // The length rules of customer names (lengths only, never the characters); a null error passes.
    struct DigitRules
    {
        bool requireExact = false;
        qint64 exact = 6;
        bool requireMaximum = false;
        qint64 maximum = 10;
    };
    static Error digitRuleError(const QString& name, const DigitRules& rules);
    // filterCustomerName() with the setting, showing the error.
    QString customerNameFiltered(const QString& text);
    // Resets what belongs to one customer, then sets the name (a new session).
    void beginCustomer(const QString& name);
    // Sends the upload-video package with the movie's thumbnail ("<movie file name>.jpg").
    void sendCustomVideoUploadJob(const QUrl& movie);
    QString customerCode() const override { return customerName(); }
    QString sessionID() const override { return m_sessionID; }
    // Customer name → {"email", "phone"}; in memory only.
    QVariantMap& customerContactInfo() { return m_customerContactInfo; }
    QString customerEmail() const override;
    void setCustomerEmail(const QString& email) override;
    QString customerPhone() const override;
    void setCustomerPhone(const QString& phone) override;
    bool canReturnToMain() const { return true; }
    // From a menu item that carries the images path control: opens the shown folder; from the path
    // control with Control held: opens its folder, or shows its file in the file manager.
    void revealInFinder(QObject* sender) override;
    bool assigningGeneratedCustomerName() const { return m_assigningGeneratedCustomerName; }
    void setAssigningGeneratedCustomerName(bool on) { m_assigningGeneratedCustomerName = on; }
    // On for a second after each name change, so that a scan does not follow a scan.
    bool disableBarcodeDetection() const { return m_disableBarcodeDetection; }
    QSet<const QAVO_ImageURL*> imagesDidAutoMark() const { return m_imagesDidAutoMark; }
    void setImagesDidAutoMark(const QSet<const QAVO_ImageURL*>& items) { m_imagesDidAutoMark = items; }
    QStringList groupCodeMembers() const { return m_groupCodeMembers; }
    void setGroupCodeMembers(const QStringList& members) { m_groupCodeMembers = members; }

    // The customer record.
    bool writePreviewPlistWithNotes(const QString& notes);
    bool writePreviewPlistWithNotes(const QString& notes, const ImageBrowserItemStore::ItemList& items);
    QString currentCustomerNotes() const;
    // Puts the notes (empty for none) into the registration items by rank, on the main queue.
    void updateCustomerNotes(const QString& notes);
    void saveCustomerNotesFromSidebar(const QString& notes);

    // Registration items, in rank order.
    QList<CustomerInfo> customerInfoItems() const { return m_customerInfoItems; }
    void setCustomerInfoItems(const QList<CustomerInfo>& items);
    QVariantMap customerInfo() const { return m_customerInfo; }
    // Keeps a copy with upper-cased keys and makes the items from it.
    void setCustomerInfo(const QVariantMap& info);

    // ---- Registration items and group codes (ImageBrowserViewControllerQV_reginfo.cpp, _customerinfo.cpp,
    // _groups.cpp).
    void setCustomerInfoItemsForInfo(const QVariantMap& info);
    void pushCustomerInfoItemsToNewView();
    void lookUpGroupCodesForCustomerName(const QString& name);

    // ---- Hot-folder intake (ImageBrowserViewControllerQV_intake.cpp)
    // Watches the folder (a file URL; anything else is ignored) and takes its photos into the sitting
    // folder; the watcher is kept in fileEvents() under "imagesHot".
    void configureFolderHot(const QVariant& folder);
    static const QString kFileEventsImagesHotKey;   // "imagesHot"
    HotFolderIntake* hotFolderIntake() const { return m_hotFolderIntake.get(); }
    // The browser's state as the intake reads it (main thread).
    HotFolderIntake::Inputs hotFolderIntakeInputs() const;
    QString nextLastPathComponentForCustomer(const QString& baseName);
    // The photos of the current camera-card group, in their order of arrival; absent outside one.
    std::optional<QList<QUrl>> urlsCameraCardImport() const { return m_urlsCameraCardImport; }
    void setUrlsCameraCardImport(const std::optional<QList<QUrl>>& urls) { m_urlsCameraCardImport = urls; }
    // The session photo limit (ImageBrowserViewControllerQV_codes.cpp) and the customer queue
    // (ImageBrowserViewControllerQV_queue.cpp); the first two are called on the intake queue.
    bool sessionIsFullOndrivuForCustomer(const QString& baseName) const;
    void discardOverLimitPhoto(const QUrl& photo);
    void dequeueNextCustomer();
    void setQueueCountdownEnd(const QDateTime& end);

    // ---- Starting a sitting (ImageBrowserViewControllerQV_sitting.cpp)
    static const QString kPrefHotFolderCheckForExistingKey;   // "prefHotFolderCheckForExisting"
    static const QString kPrefTamberloNannyModeKey;           // "prefTamberloNannyMode"
    static const QString kSittingFolderNameIdentifier;        // "sittingFolderName"
    static constexpr qint64 kSittingFolderStop = -1000;
    // In a sitting while the video recorder records: shows the recording message and answers true.
    bool waitForQavoVideo();
    // The recorder's flag, set on a background queue by its notices.
    bool qavoVideoIsRecording() const { return m_qavoVideoIsRecording->load(); }
    void setQavoVideoIsRecording(bool recording) { m_qavoVideoIsRecording->store(recording); }
    void promptNextCustomer(QObject* sender) override;
    // Ends the current customer and starts the next.
    Q_INVOKABLE void customerStart(QObject* sender);
    // The upload reminder: the reply gets 1 ("Go Back") or 0.
    void showTamberloWarning(std::function<void(QMessageBox* alert, qint64 code)> reply);
    bool sendPackageOnSetNewCustomer();
    bool sendPackageCopyItems();
    bool sendPackageCopyItems(const ImageBrowserItemStore::ItemList& items);
    QString currentBaseName() const { return m_currentBaseName; }
    bool suppressSessionEnderPrompt() const { return m_suppressSessionEnderPrompt; }
    void setSuppressSessionEnderPrompt(bool suppress) { m_suppressSessionEnderPrompt = suppress; }
    QStringList multiCodeMembersMostRecent() const { return m_multiCodeMembersMostRecent; }
    // The sitting-folder sheet, built on first use and released after each use.
    QDialog* panelPromptSittingFolder();
    // A customer whose name becomes a folder: the name checks of the customer sessions.
    static bool isAcceptableSittingFolderName(const QString& name);

    // ---- Ending a session and searching for missing photos (ImageBrowserViewControllerQV_ending.cpp)
    Q_INVOKABLE void returnToMain();
    void returnToMainIfNoCustomer();
    using SessionEnderCompletion = std::function<void(bool ended, const QString& notes)>;
    void qavoPreviewerSessionEnder(SessionEnderCompletion completion);
    void endSessionFromCustomerInfoView();
    // Offers the photos of a customer missing from today's folder, found under the main or the
    // alternate images folder by a walk on a worker thread.
    void searchForMissingCustomer();
    // The session-ender panel, built once and kept until a Process ends it.
    QDialog* panelQavoPreviewerEnd();
    bool shouldRunSessionEnder() const;
    bool shouldShowSessionEnderDialog() const;
    // The photos below the folder that are the customer's by namePredicate's rule, by path. The walk
    // skips hidden files and packages and stops after `maxEntries` entries looked at.
    static constexpr qsizetype kMissingCustomerMaxEntries = 500000;
    static QHash<QString, QUrl> photosOfCustomerBelow(const QUrl& folder, const QString& customerName, bool tagged,
                                                       qsizetype maxEntries = kMissingCustomerMaxEntries);
    // Sorts chosen items: those the browser lists are whitelisted, the others become extra items.
    void addItemsToImageItems(const ItemsByPath& items);

    // The countdown steps aside for the customer dialogs and comes back after them.
    void closeCountdownPanelForCustomerDialog();
    void restoreSessionTimerAfterCustomerDialog();
    // ---- Scanned codes and the session photo limit (ImageBrowserViewControllerQV_codes.cpp)
    static const QString kSecurecodeRefusedNotification;   // "QAVO_securecodeRefused"
    // Upper-cased unless mixed-case names are allowed or the code is Base64 JSON.
    static QString normalizedScannedCode(const QString& code, bool allowsMixedCase);
    // Applies a code in custom layout 1: renames the session's photos to it (all or none) and starts
    // the next sitting. The refusal text, or null when applied.
    QString applyScannedSecurecode(const QString& code) override;
    bool securecodeIsAlreadyUsed(const QString& code) const;
    void reportSecurecodeRefusal(const QString& text);
    void nameUnnamedSittingForOndrivu() override;
    // The limit in custom layout 1 with the limit on and above 0; else none.
    std::optional<qint64> photosPerSessionLimitOndrivu() const;
    // Distinct stems of the photos in the folder that are the name's by namePredicate's rule (hidden
    // files skipped); 0 for an empty name.
    static quint64 countOfSessionPhotos(const QUrl& folder, const QString& name, bool tagged);
    quint64 countOfSessionPhotosForCustomer(const QString& name) const;
    void showDiscardedPhotosAlertIfPending();
    void presentPhotoLimitAlert(QMessageBox* alert);
    QMessageBox* alertPhotoLimit() const;
    quint64 countPhotosDiscardedOverLimit() const;
    // Adds the ids to the current group code's members (ImageBrowserViewControllerQV_groups.cpp).
    void addUserIdToCurrentGroup(const QString& userId);
    // True while the new-customer sheet shows.
    bool hasNewCustomerSheet() const;
    // ---- The customer queue (ImageBrowserViewControllerQV_queue.cpp)
    // The first name of the queue is the current customer; the intake moves on to the next one when
    // no photo came for timeSinceLastPhotoDequeueNextCustomer seconds.
    static const QString kShowCustomerQueueWindowKey;   // "prefShowCustomerQueueWindow"
    static const QString kCustomerQueueRestingMessage;
    // In force in sitting mode with customer order mode and the stored flag on.
    bool customerQueueMode() const;
    bool storedCustomerQueueMode() const { return m_customerQueueMode; }
    // Off: the queue and its popover go. On: an empty queue and the popover at the browser's view.
    void setCustomerQueueMode(bool on);
    // Checked by the name filter; refused while the queue rests; a name already queued beeps twice.
    void addCustomerNameToQueue(const QString& name);
    void resetCustomerQueue();
    // Closes the queue's popover, or shows it torn off into a window of its own.
    void toggleCustomerQueue(QObject* sender);
    CustomerQueue* customerQueueViewController() const;
    bool customerQueueModeIsRestingNow() const { return m_customerQueueModeIsRestingNow; }
    QDateTime queueCountdownEnd() const { return m_queueCountdownEnd; }
    // What the station sounds for a refused name; tests count it. An empty function restores the bell.
    static void setBeepForTesting(std::function<void()> beep);

    // ---- Finding and adding customers (ImageBrowserViewControllerQV_find.cpp)
    static constexpr qint64 kRegistrationBrowserErrorCode = 18;   // in "QAVO Errors"
    static const QString kRegistrationBrowserScheme;   // "qavobrowser://"
    // Opens the new-customer sheet (the first request of a second; none while it or a recording shows),
    // or, with names from the registration browser, that program.
    void findCustomer(QObject* sender);
    // A fresh sheet, made when there is none.
    NewCustomerPanel* panelNewCustomer();
    NewCustomerPanel* currentPanelNewCustomer() const;
    QString findCustomerPanelLabel() const;
    // The sheet's buttons by their tag: 1 begins (or queues) the typed customer, 0 restores the state
    // before the sheet, -1000 returns to main, -1002 adds the typed names as members.
    void addCustomer(QAbstractButton* button);
    // Begins the sheet on the browser's window once that window shows and has no sheet.
    void beginSheet(QDialog* sheet, std::function<void(int result)> completion);
    void setProvisionalURLFolderImages();
    void clearProvisionalURLFolderImages();
    bool hasProvisionalURLFolderImages() const { return m_hasProvisionalURLFolderImages; }
    QUrl urlFolderImagesProvisional() const { return m_urlFolderImagesProvisional; }
    void setUrlFolderImagesProvisional(const QUrl& url) { m_urlFolderImagesProvisional = url; }
    // Picks an earlier sitting's photo or folder: the photo's customer and its folder become current.
    void resumeSitting(QObject* sender);
    // Applied 0.1 s after the last selection; a name the filter refuses changes nothing.
    void setBindablePanelURLs(const QList<QUrl>& urls);
    // The registration browser, through the desktop's URL opener.
    void launchIt();
    // The address opened for a setting's text: the scheme in front, the local service without text.
    static QString registrationBrowserAddress(const QString& setting);
    using AddressOpener = std::function<bool(const QString& address)>;
    // Tests put their own opener in place; an empty function restores the desktop's.
    static void setAddressOpenerForTesting(AddressOpener opener);
    void nextCustomer(QObject* sender);
    void previousCustomer(QObject* sender);
    QDateTime dateRangeStart() const { return m_dateRangeStart; }
    QDateTime dateRangeEnd() const { return m_dateRangeEnd; }
    // The date-range popover on the sender (or the browser): the range it closes with lists the
    // photos of that time, and the new-customer sheet ends.
    void findCustomerByDateRange(QObject* sender);
    // The visual search popover on the browser, on the window's folder; it ends the sheet.
    void findCustomerByVisualSearch(QObject* sender);
    VisualSearcher* visualSearcher() const;
    // Ends the control's sheet with the control's "tag" as its result.
    void standardPresentedSheetAction(QAbstractButton* control);
    const QMetaObject* storyboardScene(const QString& identifier) const override;

    // ---- The session countdown (ImageBrowserViewControllerQV_countdown.cpp)
    static const QString kPrefSittingCountdownTimerInFloatingWindowKey;   // "prefSittingCountdownTimerInFloatingWindow"
    static const QString kPrefSittingCountdownTimerIsAscendingKey;        // "prefSittingCountdownTimerIsAscending"
    static const QString kPrefSittingCountdownTimerDurationKey;           // "prefSittingCountdownTimerDuration"
    static const QString kPrefSittingCountdownTimerUnitKey;               // "prefSittingCountdownTimerUnit"
    bool sittingCountdownTimerShown() const { return m_sittingCountdownTimerShown; }
    void setSittingCountdownTimerShown(bool shown);
    // A customer begins in a sitting with the countdown shown: the customer information panel's
    // countdown starts (over), else the floating window's when the settings ask for one.
    void startSittingCountdown();
    void hideSessionTimerForCustomerDialog();
    // The floating countdown window, made when a sitting first needs it; null before.
    KVZCountdownPanel* countdownPanel() const;
    // The controller takes units, duration and direction from the settings.
    static void configureCountdownFromSettings(KVZCountdownController* controller);

    // The customer information panel's countdown box: its controller (null until the panel is
    // installed) and whether the box shows.
    KVZCountdownController* customerInfoCountdownController() const;
    void setCustomerInfoTimerActive(bool active);

    // ---- The idle screen saver (ImageBrowserViewControllerQV_screensaver.cpp)
    // Both follow their settings. While the first is true and the idle time is a positive number of
    // seconds, every spell of that long without input moves on to the next customer (customerStart,
    // queued) and starts the station's own slide show of the Graphics folder until the next input.
    QVariant screenSaverShouldActivate() const { return m_screenSaverShouldActivate; }
    // True arms the idle watch (once the idle time is known), anything else ends it.
    void setScreenSaverShouldActivate(const QVariant& activate);
    QVariant screenSaverShouldActivateAfter() const { return m_screenSaverShouldActivateAfter; }
    // Stores the idle time and re-arms the watch with it when the screen saver is on.
    void setScreenSaverShouldActivateAfter(const QVariant& seconds);
    // The owner of the running idle watch; null while none is armed.
    QObject* screenSaverObserver() const { return m_screenSaverObserver.get(); }
    // What the watch runs after the idle time.
    void startScreenSaver();
    // The slide show standing in for the screen saver while it shows; null otherwise.
    ScreenSaverSlideShow* screenSaverSlideShow() const;
    // Pointed a system screen saver at the Graphics folder through its per-host files; there is no
    // such screen saver here, so it only logs that.
    void prepScreenSaver();

    // ---- Registration information (ImageBrowserViewControllerQV_reginfo.cpp)
    // Applies a registration notice's dictionary, on the main queue (the link to the registration
    // browser checks the sender first): the information is cleared; with status "registered" (any
    // case) and a code the dictionary becomes the information and the code starts the session; with
    // no code the browser returns to main unless a customer is current.
    void applyRegistrationNotice(const QVariantMap& userInfo);
    static const QString kRegistrationFileName;   // "QavoRegData.plist"
    static const QString kCartCodeKey;            // "varCustomerInfo_code"
    static const QString kCartPrepaidKey;         // "varCustomerInfo_prepaid"
    static const QString kCartDiscountKey;        // "varCustomerInfo_discount"
    static const QString kCartFastPassKey;        // "varCustomerInfo_fastpass"
    static const QString kCartPromoCodeKey;       // "varCustomerInfo_promoCode"
    static const QString kCartNameKey;            // "varCustomerInfo_name"
    static const QString kCartEmailKey;           // "varCustomerInfo_email"
    static constexpr qint64 kPOSBackendMacPOS = 1;
    // Bounds on a registration dictionary from outside: entries beyond the count and values beyond the
    // size are dropped, and so is any value that is not a text, number or flag.
    static constexpr qsizetype kMaximumRegistrationEntries = 256;
    static constexpr qsizetype kMaximumRegistrationValueBytes = 64 * 1024;
    // The dictionary with the values that cannot be trusted removed (each logged by its key only):
    // TOTAL and DISCOUNT that are no amount, a CODE that is no acceptable customer name, and what
    // the bounds above drop.
    static QVariantMap checkedRegistrationInfo(const QVariantMap& info);
    // A name the customer-name check takes as it stands (a code from outside names a session only so).
    static bool isAcceptableCustomerName(const QString& name);
    // With MacPOS as the backend: the "QAVO-REG-" entries into its folder (owner-only, replaced whole
    // through a temporary file). False when nothing was written.
    bool writeQavoRegDataForMacPOS(const QVariantMap& info);
    static QVariantMap customerInfoSample();
    static QUrl sampleInfoURL();
    double customerInfoWidth();
    bool canShowCustomerInfo() const;
    bool hiddenCustomerInfo() const;
    bool customerInfoLayoutMode() const;
    void setShowCustomerInfo(bool show);
    void setUseNewCustomerInfoLayout(bool use);
    QColor customerInfoAccentColor() const { return m_customerInfoAccentColor; }
    void setCustomerInfoAccentColor(const QColor& color);
    // With Alt held the layout switches; otherwise the shown state flips in the settings.
    void toggleCustomerInfo(QObject* sender);
    void toggleCustomerInfoLayout(QObject* sender);
    // The older information table: items laid out row by row over the columns.
    qint64 countCustomerInfoColumns() const { return m_countCustomerInfoColumns; }
    void setCountCustomerInfoColumns(qint64 columns);
    static constexpr double kCustomerInfoRowHeight = 20;
    // The item shown at a column and row; an empty item past the last one. In portrait layout the
    // item shows its lines comma-separated.
    CustomerInfo customerInfoTableItem(qint64 column, qint64 row);
    qint64 numberOfCustomerInfoTableRows() const;
    // The table's height for the items: (row height + 2.5) per row, the rows being the items divided
    // by the columns, rounded up.
    double customerInfoTableHeight() const;
    double constraintCustomerInfoHeight() const { return m_constraintCustomerInfoHeight; }
    double constraintCustomerInfoWidth() const { return m_constraintCustomerInfoWidth; }
    void updateTableViewHeight();
    QAbstractButton* buttonToggleCustomerInfo() const { return m_buttonToggleCustomerInfo; }
    void setButtonToggleCustomerInfo(QAbstractButton* button);

    // ---- Group codes and multi-code members (ImageBrowserViewControllerQV_groups.cpp)
    bool groupCodesMode() const { return m_groupCodesMode; }
    void setGroupCodesMode(bool on);
    bool storedGroupCodeMode() const { return m_storedGroupCodeMode; }
    // The group-code view of the new-customer panel: shown 175 points wide, hidden 2.
    static constexpr double kGroupCodeViewWidthShown = 175;
    static constexpr double kGroupCodeViewWidthHidden = 2;
    double panelNewCustomerGroupCodeViewWidth() const;
    bool panelNewCustomerShowsGroupCodeView();
    bool showMulticodeApple1Window() const { return false; }
    bool canAddMoreCustomers() const;
    // A command of a field of the panel: in group-code mode Return ("insertNewline:") in the group
    // field hands its text to addUserIdToCurrentGroup and empties it. Whether it was handled.
    bool controlTextViewDoCommandBySelector(QLineEdit* control, const QString& command);
    void controlTextDidEndEditing(QLineEdit* control);
    // Wires the panel's group field and sizes its group-code view.
    void installGroupCodeView(NewCustomerPanel* panel);
    // Names typed into the panel become members (sorted, no duplicates); the group members follow.
    void addMultiCodeMembers(const QStringList& names);

    // ---- Customer information beside the grid (ImageBrowserViewControllerQV_customerinfo.cpp)
    // The panel is a column of 280 at the right, or a band of 120 across the top.
    static constexpr double kCustomerInfoPanelWidth = 280;
    static constexpr double kCustomerInfoPanelHeight = 120;
    // The older table's column widths: one column, or two sharing the window's width.
    static constexpr double kCustomerInfoSingleColumnWidth = 220;
    // Which set of places is in force for the panel and the grid (the layout switch picks it).
    enum class CustomerInfoPlacement { None, Landscape, PortraitTop };
    // Makes the panel once, in the superview of the older table; nothing for none.
    void installCustomerInfoViewNewInSuperview(QWidget* superview);
    KVZCustomerInfoView* customerInfoViewNew() const { return m_customerInfoViewNew; }
    // Moves the grid's top down by the offset; nothing when the grid has no top pin.
    void setCollectionViewStoryboardTopPinOffset(double offset);
    std::optional<double> collectionViewStoryboardTopPinOffset() const;
    // refreshCustomerInfoViewNewState() brings the panel's colour, banner, visibility and sizes up to
    // date, pushCustomerInfoItemsToNewView() its fields from the registration items; both do nothing
    // without a panel.
    // The older table's columns: two for the portrait screen layout, one otherwise.
    void configureCustomerInfoTableView(bool twoColumns);
    QTableWidget* customerInfoTableView() const;
    // The layout switch of the grid: the arrangement of the customer information for the screen
    // layout (portrait or not), with the panel (newPanel) or the older table.
    void arrangeCustomerInfo(bool portrait, bool newPanel);
    // Turns off every set of places of the panel (it no longer shows beside the grid).
    void arrangeCustomerInfoNewPanelOff();
    CustomerInfoPlacement customerInfoPlacement() const { return m_customerInfoPlacement; }
    bool legacyCustomerInfoZeroSize() const { return m_legacyCustomerInfoZeroSize; }
    double constraintCustomerInfoWidthNew() const { return m_constraintCustomerInfoWidthNew; }
    double constraintCustomerInfoLeadingNew() const { return m_constraintCustomerInfoLeadingNew; }
    double constraintCustomerInfoHeightNew() const { return m_constraintCustomerInfoHeightNew; }
    QWidget* scrollViewCustomerInfo() const;



    // ---- Keys, menus and commands (ImageBrowserViewControllerQV_keys.cpp, _menus.cpp)
    static const QString kGrabImageNotification;   // "QavoNikonAppNotification"
    // A key whose text is one character: the navigation keys page and jump, any other goes on to the
    // widget. A key giving more characters does nothing.
    void keyDown(QKeyEvent* event);
    // Fills the main menu's "customer" and "images" menus each time they are about to show.
    void attachMainMenus();
    void attachMenu(QMenu* menu);
    // "updateMenu<Title>:" from the menu's title, words capitalised: Customer and Images.
    void menuNeedsUpdate(QMenu* menu);
    void updateMenuCustomer(QMenu* menu);
    void updateMenuImages(QMenu* menu);
    // Enables the item (and sets its title) by its action, the text in its data ("markAllImages:").
    bool validateMenuItem(QAction* item);
    // Whether the browser carries the command named by an action; runs it with the item as sender.
    static bool answersMenuAction(const QString& action);
    void performMenuAction(const QString& action, QObject* sender);
    // Closes the window of the browser's view ("Return to Main").
    void terminate(QObject* sender);
    void openDocument(QObject* sender);
    // Asks the capture programs to take a photo, unless the session's photo limit refuses it.
    void sendGrabImage(QObject* sender);
    void addMore(QObject* sender);
    // Codes typed for a multi-code session: today's customers join the members, one alert per other code.
    void addMoreCustomers(const QString& codes) override;
    using ImageBrowserViewController::addMoreCustomers;

    // ---- Preview-images mode and navigation (ImageBrowserViewControllerQV_preview.cpp)
    static const QString kGoDirectlyToTodaysFolderKey;   // "prefGoDirectlyToTodaysFolder"
    // Scroll positions of jumpToItemAtIndex, combinable.
    enum ScrollPosition : int {
        kScrollPositionTop = 1,
        kScrollPositionBottom = 4,
        kScrollPositionLeft = 8,
        kScrollPositionRight = 32,
    };
    // An image file becomes an item in `items` (the first one's customer and folder may become current).
    bool testAndAddTo(const QUrl& url, ItemsByPath& items);
    // Forgets the extra items, keeping them in imageItemsExtraMostRecent().
    void removeAllImageItemsExtra();
    ItemsByPath imageItemsExtraMostRecent() const { return m_imageItemsExtraMostRecent; }
    // The file types the folder chooser allows (the viewable image types).
    QStringList allowedFileTypes() const { return m_store->allowedFileTypes(); }
    // Chooses further photos; cancelling changes nothing.
    void addExtraItems(QObject* sender);
    // Clears the customer and chooses afresh; cancelling restores customer, members and extra items.
    void openCustomFolder(QObject* sender);
    void chooseFolderPhotos(QObject* sender);
    using PanelReply = std::function<void(QFileDialog* panel, qint64 response)>;
    // `folder` a URL, a path or nothing.
    void chooseFolder(const QVariant& folder, const QString& message, QObject* sender, PanelReply reply);
    QVariantMap chooseFolderOptions(const QVariant& folder, const QString& message, QObject* sender) const;
    QUrl todaysFolderParentFolder() const override { return m_urlFolderImages; }
    QUrl currentFolder() const override { return m_urlFolderImages; }
    // Scrolls the grid to the item (animated, 0.5 s) with the ScrollPosition flags.
    void jumpToItemAtIndex(int item, int section, int scrollPosition);
    void jumpToBeginning(QObject* sender);
    void jumpToEnd(QObject* sender);
    void pageBackwards(QObject* sender);
    void pageForwards(QObject* sender);
    // The items of the section wholly inside the visible rectangle grown by 20 points, in order.
    QList<int> actuallyVisibleItemsInSection(int section) const;
    bool isScrollAnimating() const;
    // The jump popover; `sender` hosts it when it is a view.
    void jumpToImage(QObject* sender);
    // Closing waits while the recorder still records; a closing window prepares the browser.
    bool windowShouldClose(QWidget* window);
    void windowWillClose();

    // ---- The browser's own controls (ImageBrowserViewControllerQV_scene.cpp)
    // The navigation panel lies at the browser's leading edge (the workflow window slides it in and
    // out): buttons to the first photo, a page back, a page on and the last photo. The navigation
    // strip runs across the top of the grid: the group-code title, the photo count, the images
    // search field and the Go To… (jumpToImage) and Add Photos… (addExtraItems) buttons. Both are
    // hidden in the previewer and in custom layout 1. The grid and the older customer-information
    // table take the rest, the customer's name shows above the grid in the previewer, and the
    // customer-information buttons sit at the grid's top right while customer information can
    // show. Buttons carry their command as the property "action" ("jumpToImage:").
    static const char* const kSceneActionProperty;   // "action"
    QWidget* navigationPanel() const;
    QLineEdit* searchField() const;
    QLabel* labelGroupCode() const;
    QLabel* labelMissingCount() const;
    QLabel* labelCustomerName() const;
    // The scene's button for a command, or null.
    QAbstractButton* sceneButton(const QString& action) const;
    // Flips "prefUseNewCustomerInfoLayout": the previewer's panel or the older table.
    void toggleUseNewCustomerInfoLayout(QObject* sender);
    // Brings the labels, the shown controls and the older table up to date.
    void refreshSceneControls();
    // Fills the older customer-information table from the registration items.
    void reloadCustomerInfoTable();

    // ---- Custom layout 1 and the previewer's look (ImageBrowserViewControllerQV_layout.cpp)
    // What the browser view paints behind the grid: the green panel of custom layout 1, or the
    // previewer's colour and wallpaper.
    struct ViewLayer
    {
        QColor backgroundColor = Qt::transparent;
        double cornerRadius = 0;
        bool masksToBounds = false;
        QImage contents;
    };
    // The grid's height while the browser keeps a fixed height (not in custom layout 1).
    struct HeightConstraint
    {
        double constant = 0;
        bool active = false;
    };
    static const QString kCustomLayoutBackgroundColorCode;   // "476C5B"
    static const char* const kNavigationStripName;            // "navigationStrip"
    static const char* const kCustomerNameLabelName;          // "customerName"
    static constexpr double kTouchScrollerWidth = 36;
    static constexpr double kCustomerInfoSlideSeconds = 0.25;
    static constexpr double kLabelStylingWait = 0.05;
    // The custom sitting layout is asked for (prefCustomSittingLayoutOndv), outside the previewer.
    bool isCustomLayoutActive() const;
    const ViewLayer& viewLayer() const { return m_viewLayer; }
    std::optional<HeightConstraint> constraintHeightOfCollectionView() const { return m_constraintHeightOfCollectionView; }
    QAVO_TouchScroller* touchScroller() const;
    bool touchScrollerConstraintsActive() const { return m_touchScrollerConstraintsActive; }
    // The first descendant named kNavigationStripName, if any.
    QWidget* navigationStrip() const;
    QColor qavoPreviewerModeBackgroundColor() const { return m_qavoPreviewerModeBackgroundColor; }
    void setQavoPreviewerModeBackgroundColor(const QColor& color);
    QColor qavoPreviewerModeTextColor() const { return m_qavoPreviewerModeTextColor; }
    void setQavoPreviewerModeTextColor(const QColor& color);
    QString qavoPreviewerModeColorCodeText() const { return m_qavoPreviewerModeColorCodeText; }
    void setQavoPreviewerModeColorCodeText(const QString& code);
    QVariant qavoPreviewerModeWallpaper() const { return m_qavoPreviewerModeWallpaper; }
    void setQavoPreviewerModeWallpaper(const QVariant& url);
    // The name label's colour; each read also styles the label (at most once per 0.05 s).
    QColor qavoPreviewerModeLabelColor();
    // The customer-information panel's width (250 shown, 0 hidden): the panel slides there in 0.25 s.
    QVariant updatedWidth() const { return m_updatedWidth; }
    void setUpdatedWidth(const QVariant& width);
    double constraintCustomerInfoLeading() const { return m_constraintCustomerInfoLeading; }
    void viewWillLayout();
    void viewDidLayout();
    // The customer information panel takes the previewer's colours.
    void applyPreviewerColorsToCustomerInfoViewNew(const QColor& background, const QColor& text);

    // ---- Links to the video recorder and the registration browser (ImageBrowserViewControllerQV_links.cpp)
    // Bundle identifiers of the two programs; their session-bus names follow the workspace's rule.
    static const QString kQavoVideoBundleIdentifier;     // "com.vantorel.QAVO-Video"
    static const QString kQavoBrowserBundleIdentifier;   // "com.vantorel.QAVO-Browser"
    static const QString kQavoVideoAppNotification;      // "QavoVideoAppNotification"
    static const QString kQavoVideoRecordingDidBeginNotification;   // "NotificationQavoVideoRecordingDidBegin"
    static const QString kQavoVideoRecordingDidEndNotification;     // "NotificationQavoVideoRecordingDidEnd"
    static const QString kQavoXNotification;             // "qavoXNotification"
    static const QString kQavoVideoQuitMessage;          // "QAVO-Video has quit while recording a video! ..."
    // In a sitting with a recording video: asks the recorder to stop and shows the wait dialog;
    // the completion runs on the main queue when the wait ends (at once when there is none).
    void waitForCompletionOfAnyRecordingVideo(std::function<void(bool proceed)> completion) override;
    // Seconds after which the wait dialog offers to go on without the recording (tests shorten it).
    void setRecordingWaitContinueAfter(double seconds) { m_recordingWaitContinueAfter = seconds; }
    RecordingWaitDialog* recordingWaitDialog() const;
    void setupQavoVideoListener(bool on);
    bool isQavoVideoListening() const;
    // Read again whenever the customer or the sitting folder changes; in a sitting it sends the
    // customer to the recorder 0.5 s after the last read. The value itself means nothing.
    QString qavoVideoTokens();
    // The running recorder's process id (0: none known) and whether it has ended.
    qint64 qavoVideoApp() const;
    bool qavoVideoIsTerminated() const { return m_qavoVideoIsTerminated; }
    void setQavoVideoIsTerminated(bool terminated);
    // The last customer name sent with "SetCustomerID", for the life of the process.
    static QString qavoVideoLastCustomerID();

Q_SIGNALS:
    // The grid must reload: the arranged list, the extra items or the n-up images changed.
    void reloadRequested();
    void layoutInvalidated();
    void titleWindowChanged(const QString& title);
    void operationModeChanged(int mode);
    void bindingsHackMarkedImageItemsChanged(quint64 generation);
    // Today's folder changed: the per-customer photo numbering of the intake starts again at 1.
    void urlTodaysFolderChanged(const QUrl& folder);
    // A watch started on the folder (configureFolderWorkflow).
    void folderWorkflowConfigured(const QUrl& folder);
    // A listing of the watched folder was applied.
    void todaysFolderListed();
    // Customer sessions.
    void sessionIDChanged(const QString& sessionID);
    void customerInfoItemsChanged(qsizetype index);
    // The customer queue changed (names added, moved on, cleared).
    void customerNameQueueChanged(const QStringList& names);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Custom layout 1 and the previewer's look.
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    QSize sizeHint() const override;

private:
    void initWithCoder();
    void viewDidLoad();
    void bindUserDefaults();
    void runClosingActions();
    void arrangementChanged();
    void publishDerivedValues();
    void focusChanged(QWidget* old, QWidget* now);
    void applyGridScrollDirection();
    void setUpGrid();
    // Run-once keys are process-wide; each browser keeps its own.
    QString runOnceKey(const char* operation) const;

    // The customer's marks outlive their photo items: kept by path and written to the customer
    // record a moment after each change, given back to a photo that comes back (an undone trash).
    bool keepMarksOfCustomer();   // true when the kept marks changed
    void restoreKeptMarks();
    void writeCustomerRecordSoon();
    void customerRecordReadingBegan(const std::shared_ptr<const std::atomic_bool>& reading);
    void customerRecordReadingEnded(const std::shared_ptr<const std::atomic_bool>& reading);
    void runCustomerRecordReader(const CustomerRecord::Reader& reader);

    // The sitting a relaunch resumes (see kInterruptedSittingKey).
    struct SittingToResume
    {
        QString customer;
        QUrl folder;
    };
    std::optional<SittingToResume> sittingToResume();
    void rememberSittingForRelaunch(bool customerChanged);
    void followHotFolderChange();

    // Links to the video recorder and the registration browser.
    void setUpQavoLinks();
    void setQavoVideoApp(qint64 processIdentifier);
    void raiseWindowsForRegistration();
    bool m_qavoVideoIsTerminated = false;
    double m_recordingWaitContinueAfter = 20.0;

    ImageBrowserItemStore* m_store = nullptr;
    ImageBrowserGrid* m_collectionView = nullptr;
    ImageBrowserGridController* m_gridController = nullptr;
    QPointer<ViewControllerQV> m_vcQV;
    QPointer<QWidget> m_firstResponder;
    bool m_suspendFirstResponderLock = false;

    int m_operationMode = kOperationModeMainScreen;
    qint64 m_modeBaseName = 1;
    bool m_customLayoutMode1 = false;
    bool m_hideExpertFeatures = false;
    bool m_qavoBrowserListening = false;
    Qt::Orientation m_gridScrollDirection = Qt::Horizontal;
    quint64 m_layoutGeneration = 0;

    QVariant m_hotFolderIndex;
    QString m_groupCodeCurrent;
    QString m_customerNameMostRecent;
    QUrl m_urlFolderImages;
    QUrl m_urlSittingFolder;
    QUrl m_urlImage;
    QList<QAVO_ImageURLPtr> m_hotItemsContentArray;
    QHash<QString, QAVO_ImageURLPtr> m_imageItemsRenamed;
    QHash<QString, std::shared_ptr<MRVKLN_FileEvent>> m_fileEvents;
    QStringList m_recentFoldersImages;
    QList<QAVO_ImageURLPtr> m_imageItemsForCompare;
    quint64 m_bindingsHackMarkedImageItems = 0;
    QVariantMap m_currentImageSettings;
    ItemsByPath m_imageItemsExtraMostRecent;
    QStringList m_customerNameQueue;
    bool m_customerQueueModeIsRestingNow = false;
    QStringList m_todaysSortedCustomers;
    QVariantMap m_customerInfo;
    QDateTime m_workingMidnight;
    QString m_sittingFolderTokensTokenizedString;
    QString m_basenameExtraTagTokenizedString;
    bool m_thisIsfirstRun = false;
    std::optional<QList<QAVO_ImageURLPtr>> m_arrangedNUpImages;

    // Followed settings.
    QVariant m_promptForSittingFolderName;
    bool m_mustSearchForMissingCustomer = true;
    bool m_useFixedThumbnailAspectRatio = true;
    double m_fixedThumbnailAspectRatio = 4.0 / 3.0;
    bool m_customerQueueMode = false;
    bool m_customerQueueModeRequiresResting = false;
    bool m_groupCodesMode = false;
    bool m_mostRecentlyAddedAutoSelect = true;
    bool m_mostRecentlyAddedAutoMark = false;
    bool m_manualImageListUpdatesOnly = false;
    bool m_qavoPreviewerModeShowSessionEnderDefault = true;
    bool m_qavoPreviewerModeHideCustomerNameLabelDefault = true;
    bool m_qavoPreviewerModeHideControlsDefault = false;
    bool m_qavoPreviewerModeDefault = false;
    quint64 m_qavoPreviewerModeCountRows = 4;
    quint64 m_qavoPreviewerModeCountColumns = 8;
    bool m_qavoPreviewerModeLayoutHorizontal = true;
    QVariant m_qavoPreviewerModeWallpaper;
    QString m_qavoPreviewerModeColorCodeText = QStringLiteral("FFFFFF");
    bool m_resampleIncomingImages = false;
    double m_resampleIncomingImagesPixelsWidth = 1500;
    double m_resampleIncomingImagesPixelsHeight = 1200;
    bool m_resetTodaysFolderAtWorkingMidnight = true;
    QVariant m_tokenDataBaseName;
    bool m_regenerateBasenamePerImage = true;
    bool m_applyBasenameExtraTag = false;
    double m_heightOfCollectionView = kMinimumHeightOfCollectionView;
    qint64 m_exactDigitCount = 6;
    bool m_requireExactDigitCount = false;
    qint64 m_maximumDigitCount = 10;
    bool m_requireMaximumDigitCount = false;
    qint64 m_maxMarkedImages = 6;
    bool m_limitMarkedImages = false;
    qint64 m_maxPhotosPerSessionOndrivu = 10;
    bool m_limitPhotosPerSessionOndrivu = false;
    bool m_detectBarcodes = false;
    bool m_showCustomerInfo = true;
    bool m_useNewCustomerInfoLayout = true;
    QColor m_customerInfoAccentColor;
    bool m_applyDefaultSettingsZoomShift = false;
    bool m_applyDefaultSettingsCK = false;
    QVariantMap m_defaultImageSettingsCK;
    QVariantMap m_defaultImageSettingsZSRF;
    QAVO_ImageURLPtr m_itemFavorite;
    qint64 m_posBackendType = 0;
    QColor m_qavoPreviewerModeBackgroundColor;
    QColor m_qavoPreviewerModeTextColor;
    qint64 m_qavoStartupOption = 0;
    bool m_displayForMinDuration = false;
    double m_durationForDisplayForMinDuration = 60;
    double m_timeSinceLastPhotoGroupCodeReset = 15;
    double m_timeSinceLastPhotoDequeueNextCustomer = 15;
    double m_restingTimeForQueuedCustomer = 600;
    QVariant m_urlMainImages;
    QVariant m_urlMainImagesAlternate;
    bool m_sittingCountdownTimerShown = false;

    // Hot folders and capture programs.
    void applyHotFolderType();
    void watchHelperApp(qint64 processIdentifier, const QString& bundleIdentifier);
    void showHelperAppInstallationAlert(const QString& bundleIdentifier);
    void followWindowGeometry();
    double m_cameraAppOffset = 0;
    double m_shoppingCartOffset = 0;
    bool m_helperAppTerminated = false;
    struct HelperApp
    {
        QString bundleIdentifier;
        ProcessWatch* watch = nullptr;   // a child of the browser
    };

    // Working day and today's folder.
    void setUpWorkingDay();
    void updateUrlSittingFolder();
    void switchShownFolder(const QUrl& folder);
    QVariantList m_currentTokensBaseName;
    QString m_stringWorkingDateSaved;
    QUrl m_urlSittingFolderOverride;
    QUrl m_urlTodaysFolder;

    // Today's-folder watch.
    struct FolderListing;
    struct FolderWatch;
    void applyFolderListing(const FolderListing& listing);
    // Drops the watcher; a listing under way is not applied.
    void endFolderWorkflow();
    QHash<QString, qint64> m_todaysCustomersPrivate;
    QSet<QString> m_todaysCustomerSet;
    QSet<QUrl> m_currentVideoFiles;
    QAVO_ImageURLPtr m_mostRecentlyAdded;
    bool m_isReenumeratingFolderWorkflow = false;
    std::function<void()> m_block_afterRescanTodaysFolder;

    // Intake and listing.
    DispatchQueue m_intakeQueue;

    // Customer sessions.
    void runAfterLoadingCustomerImages(const std::optional<CustomerRecord::Reader>& reader);
    void closePopoversForNewCustomer();
    QString m_sessionID;
    QVariantMap m_customerContactInfo;
    QSet<const QAVO_ImageURL*> m_imagesDidAutoMark;
    QStringList m_groupCodeMembers;
    bool m_assigningGeneratedCustomerName = false;
    bool m_disableBarcodeDetection = false;
    QList<CustomerInfo> m_customerInfoItems;
    // Hot-folder intake (ImageBrowserViewControllerQV_intake.cpp).
    void hotFolderIntakeImported(const QUrl& photo);
    HotFolderIntake& ensureHotFolderIntake();
    std::unique_ptr<HotFolderIntake> m_hotFolderIntake;
    std::optional<QList<QUrl>> m_urlsCameraCardImport;

    // Sittings and session ends.
    void startSittingNameCustomer(const QUrl& hotFolder, std::function<void(const QUrl& hotFolder)> copy);
    void clearCustomerForNextSitting();
    void closeWorkflowWindowLater();
    // Shared with the recorder's observers, which run on worker queues and may outlive the browser.
    std::shared_ptr<std::atomic<bool>> m_qavoVideoIsRecording = std::make_shared<std::atomic<bool>>(false);
    QString m_currentBaseName;
    bool m_suppressSessionEnderPrompt = false;
    QStringList m_multiCodeMembersMostRecent;
    // Scanned codes and the session photo limit.
    struct PhotoLimitSnapshot
    {
        qint64 limit = 0;   // 0: none
        QUrl sittingFolder;
    };
    void takePhotoLimitSnapshot() const;
    // The customer queue (ImageBrowserViewControllerQV_queue.cpp).
    void showCustomerQueuePopover(bool detach);
    void dropCustomerQueueController();
    void announceCustomerNameQueue();
    void restCustomerQueueLater();
    QDateTime m_queueCountdownEnd;

    // Finding and adding customers (ImageBrowserViewControllerQV_find.cpp).
    QStringList typedNamesOf(NewCustomerPanel* panel, bool allowsMixedCase);
    void restoreStateBeforePanel();
    // Ends the sheet on the window with 1 and lets the new-customer panel go.
    void endNewCustomerSheet();
    // How far before the proposed range the date-range slider reaches.
    static constexpr qint64 kDateRangeSliderSpan = 24 * 3600;
    QUrl m_urlFolderImagesProvisional;
    bool m_hasProvisionalURLFolderImages = false;
    QDateTime m_dateRangeStart;
    QDateTime m_dateRangeEnd;

    // The idle screen saver (ImageBrowserViewControllerQV_screensaver.cpp).
    QVariant m_screenSaverShouldActivate;
    QVariant m_screenSaverShouldActivateAfter;
    std::unique_ptr<QObject> m_screenSaverObserver;


    // The session countdown (ImageBrowserViewControllerQV_countdown.cpp).
    bool countdownUsesCustomerInfoPanel() const;

    // Registration information (ImageBrowserViewControllerQV_reginfo.cpp).
    void writeCartDefaults(const CustomerInfo::Registration& registration);
    qint64 m_countCustomerInfoColumns = 1;
    double m_constraintCustomerInfoWidth = 0;
    double m_constraintCustomerInfoHeight = 0;
    QPointer<QAbstractButton> m_buttonToggleCustomerInfo;
    // Group codes (ImageBrowserViewControllerQV_groups.cpp).
    void applyGroupCodeMode();
    bool m_storedGroupCodeMode = false;
    // Customer information beside the grid (ImageBrowserViewControllerQV_customerinfo.cpp).
    void placeCustomerInfoViews();
    KVZCustomerInfoView* m_customerInfoViewNew = nullptr;   // a child of the browser's views
    CustomerInfoPlacement m_customerInfoPlacement = CustomerInfoPlacement::None;
    bool m_legacyCustomerInfoZeroSize = false;
    double m_constraintCustomerInfoWidthNew = kCustomerInfoPanelWidth;
    double m_constraintCustomerInfoLeadingNew = kCustomerInfoPanelWidth;
    double m_constraintCustomerInfoHeightNew = kCustomerInfoPanelHeight;
    // Keys, menus, preview-images mode and navigation.
    void scrollContentTo(QPointF offset);
    void followWindowClose();
    // The browser's own controls (ImageBrowserViewControllerQV_scene.cpp).
    void setUpScene();
    void placeSceneViews();
    void updateCustomerInfoWidth();
    // Custom layout 1 and the previewer's look (ImageBrowserViewControllerQV_layout.cpp).
    void setUpViewLayer();
    // Shows or clears the previewer's colours and wallpaper as the previewer mode comes and goes.
    void applyPreviewerLook();
    void setNeedsLayout();
    void showViewLayer();
    void placeTouchScroller();
    void styleCustomerNameLabel(const QColor& color);
    ViewLayer m_viewLayer;
    std::optional<HeightConstraint> m_constraintHeightOfCollectionView;
    bool m_touchScrollerConstraintsActive = false;
    QVariant m_updatedWidth;
    double m_constraintCustomerInfoLeading = 0;

    // The rest of the browser's state, which only its own files see (ImageBrowserViewControllerQV_p.h).
    struct State;
    std::unique_ptr<State> d;
};
