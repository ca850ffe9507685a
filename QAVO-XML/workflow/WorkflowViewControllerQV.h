#pragma once

#include "PopUpButtonItem.h"
#include "QAVO_JobHandOff.h"
#include "QAVO_Package.h"
#include "QAVO_Template.h"
#include "QAVO_WorkflowLayout.h"
#include "ViewControllerQV.h"

#include "NotificationCenter.h"

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QMetaObject>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class ImageBrowserViewController;
class PackageButtonsViewController;
class PackageCanvasTabViewController;
class PrintCanvasViewController;
class QAVO_Destination;
class QAVO_ImageURL;
class QAVO_PackageDocument;
class QAVO_TemplateViewController;
class QAVO_ZoomShiftPane;
class QPushButton;
class QScreen;
class ShoppingCartViewController;
class TemplateFileObjectController;

// The content controller of the station's workflow window (ViewControllerQV of the window's scene):
// it builds the station screen from six child controllers, each made from a scene of its own and
// put in place of a placeholder; wires them to one another; mirrors about twenty user-defaults keys
// into properties whose setters lay the window out again; switches the layout modes (previewer
// mode, custom layout 1 with its kiosk presentation, portrait layout, right-hand column, cart mode);
// and keeps the administrator gate of the kiosk. It owns no photos and no orders. Main thread only.
//
// The properties mirrored from user defaults take QVariant values: a key without a value gives an
// invalid value, which the setters read as false, 0 or empty.
class WorkflowViewControllerQV : public ViewControllerQV
{
    Q_OBJECT
    Q_PROPERTY(QVariant widthRHSColumn READ widthRHSColumnValue WRITE setWidthRHSColumn)
    Q_PROPERTY(QVariant widthPanelPortrait READ widthPanelPortraitValue WRITE setWidthPanelPortrait)
    Q_PROPERTY(QVariant urlThumbnailTemplate READ urlThumbnailTemplateValue WRITE setUrlThumbnailTemplate)
    Q_PROPERTY(QVariant thumbnailAppliesTemplate READ thumbnailAppliesTemplate WRITE setThumbnailAppliesTemplate)
    Q_PROPERTY(QVariant thumbnailHidesExtraControls READ thumbnailHidesExtraControls WRITE setThumbnailHidesExtraControls)
    Q_PROPERTY(QVariant layoutMode READ layoutMode WRITE setLayoutMode)
    Q_PROPERTY(QVariant autoLaunchQAVOProcessor READ autoLaunchQAVOProcessor WRITE setAutoLaunchQAVOProcessor)
    Q_PROPERTY(QVariant showsNavigationButtons READ showsNavigationButtons WRITE setShowsNavigationButtons)
    Q_PROPERTY(QVariant photoEffect READ photoEffectValue WRITE setPhotoEffect)
    Q_PROPERTY(QVariant photoEffectIsEnabled READ photoEffectIsEnabledValue WRITE setPhotoEffectIsEnabled)
    Q_PROPERTY(QVariant allowTemplateImageSettings READ allowTemplateImageSettingsValue WRITE setAllowTemplateImageSettings)
    Q_PROPERTY(QVariant hidePreviewTemplates READ hidePreviewTemplates WRITE setHidePreviewTemplates)
    Q_PROPERTY(QVariant hideRHSColumn READ hideRHSColumn WRITE setHideRHSColumn)
    Q_PROPERTY(QVariant shoppingCartMode READ shoppingCartMode WRITE setShoppingCartMode)
    Q_PROPERTY(QVariant shoppingCartExpanded READ shoppingCartExpanded WRITE setShoppingCartExpanded)
    Q_PROPERTY(QVariant qavoPreviewerMode READ qavoPreviewerModeValue WRITE setQavoPreviewerMode)
    Q_PROPERTY(QVariant customLayoutMode1 READ customLayoutMode1 WRITE setCustomLayoutMode1)
    Q_PROPERTY(QVariant storeLocationID READ storeLocationIDValue WRITE setStoreLocationID)
    Q_PROPERTY(bool canOutputImages READ canOutputImages NOTIFY canOutputImagesChanged)
    Q_PROPERTY(qsizetype indexSelectedPhotoEffect READ indexSelectedPhotoEffect WRITE setIndexSelectedPhotoEffect NOTIFY indexSelectedPhotoEffectChanged)
    Q_PROPERTY(bool isAuthorizedUserOndrivu READ isAuthorizedUserOndrivu WRITE setIsAuthorizedUserOndrivu NOTIFY isAuthorizedUserOndrivuChanged)
    Q_PROPERTY(bool ondrivuAdminGateActive READ ondrivuAdminGateActive NOTIFY ondrivuAdminGateActiveChanged)
    Q_PROPERTY(bool showsOndrivuHamburger READ showsOndrivuHamburger NOTIFY showsOndrivuHamburgerChanged)
    Q_PROPERTY(bool showsOndrivuAdminButtons READ showsOndrivuAdminButtons NOTIFY showsOndrivuAdminButtonsChanged)

public:
    // The scene names of the six children (the storyboards of the original).
    static const QString kTemplateStoryboard;       // "QAVO_TemplateViewController"
    static const QString kTemplatesListStoryboard;  // "FileObjectViewController"
    static const QString kImageBrowserStoryboard;   // "ImageBrowser"
    static const QString kZoomShiftStoryboard;      // "ZoomShiftViewController"
    static const QString kShoppingCartStoryboard;   // "ShoppingCart"
    // The name under which the frame before kiosk presentation is saved.
    static const QString kFrameBeforeKioskName;     // "com.vantorel.qavo.window.frame.beforeKiosk"
    // The object name of the image browser's navigation panel, which the window slides in and out.
    static const QString kNavigationPanelName;      // "navigationPanel"
    static constexpr qsizetype kNotFound = -1;
    static constexpr double kAuthorizationWait = 60;

    // Registers this controller as the workflow window's content and the package-canvas tabs as the
    // scene "PackageButtons"; the application does it once at start-up.
    static void install();

    // The window's scene: the placeholders, the button row and the scene's buttons. Whatever builds
    // it gives the controller these before the controller loads; views left null are not there.
    struct Scene
    {
        QWidget* viewTVC = nullptr;
        QWidget* viewTemplatesList = nullptr;
        QWidget* viewImageBrowser = nullptr;
        QWidget* viewPackageCanvasTabView = nullptr;
        QWidget* viewZoomShift = nullptr;
        QWidget* viewShoppingCart = nullptr;
        QWidget* viewTabView = nullptr;
        QWidget* viewButtons = nullptr;
        QAbstractButton* buttonShowPreviewTemplates = nullptr;
        QAbstractButton* buttonShowRHSColumn = nullptr;
        QAbstractButton* buttonTakePhoto = nullptr;
        QAbstractButton* buttonNextCustomer = nullptr;
        QAbstractButton* buttonSettings = nullptr;
        QAbstractButton* buttonReturnToMain = nullptr;
        QComboBox* popUpPhotoEffect = nullptr;
        // Controls the initial layout makes when the scene has none.
        QLabel* labelImageCount = nullptr;
        QLabel* labelStoreLocation = nullptr;
        QLineEdit* fieldScanCode = nullptr;
        QAbstractButton* buttonHamburger = nullptr;
    };
    using SceneBuilder = std::function<Scene(WorkflowViewControllerQV* root)>;
    // The station's own scene.
    static Scene buildStandardScene(WorkflowViewControllerQV* root);

    // The visible frame and the frame of the screen that shows a window; none without a screen.
    struct ScreenFrames
    {
        QRect frame;
        QRect visibleFrame;
    };
    using ScreenProvider = std::function<std::optional<ScreenFrames>(const QWidget* window)>;
    // What the window needs of image items (the photo items of the image browser).
    struct ImageItemOperations
    {
        std::function<void(QAVO_ImageURL* item)> refresh;
        std::function<void(QAVO_ImageURL* item, bool show)> setShowCropMarks;
        std::function<void(QAVO_ImageURL* item, bool apply)> setApplyTemplate;
    };
    static void setImageItemOperations(ImageItemOperations operations);
    // All three operations are set (the start-up wiring sets them).
    static bool hasImageItemOperations();
    // Shows the visual searcher for a host button, with the image browser and the folder to search.
    using VisualSearcherPresenter = std::function<void(QWidget* host, ImageBrowserViewController* ibvc, const QUrl& urlDirectory)>;
    static void setVisualSearcherPresenter(VisualSearcherPresenter presenter);
    static bool hasVisualSearcherPresenter();

    explicit WorkflowViewControllerQV(QWidget* parent = nullptr, SceneBuilder scene = &buildStandardScene);
    ~WorkflowViewControllerQV() override;

    // ---- Children and regions.
    QAVO_TemplateViewController* templateViewController() const;
    TemplateFileObjectController* templatesListViewController() const;
    ImageBrowserViewController* imageBrowserViewController() const override;
    PackageCanvasTabViewController* packageCanvasTabViewController() const;
    QAVO_ZoomShiftPane* zoomShiftViewController() const;
    ShoppingCartViewController* shoppingCartViewController() const;
    PackageButtonsViewController* packagesButtonsViewController() const;
    PrintCanvasViewController* printCanvasViewController() const;
    QWidget* viewTVC() const { return m_viewTVC; }
    QWidget* viewTemplatesList() const { return m_viewTemplatesList; }
    QWidget* viewImageBrowser() const { return m_viewImageBrowser; }
    QWidget* viewPackageCanvasTabView() const { return m_viewPackageCanvasTabView; }
    QWidget* viewPackageCanvasTabViewActual() const { return m_viewPackageCanvasTabViewActual; }
    QWidget* viewZoomShift() const { return m_viewZoomShift; }
    QWidget* viewShoppingCart() const { return m_viewShoppingCart; }
    QWidget* viewTabView() const { return m_viewTabView; }
    QWidget* viewButtons() const { return m_viewButtons; }
    QAbstractButton* buttonShowPreviewTemplates() const { return m_buttonShowPreviewTemplates; }
    QAbstractButton* buttonShowRHSColumn() const { return m_buttonShowRHSColumn; }
    QAbstractButton* buttonTakePhoto() const { return m_buttonTakePhoto; }
    QAbstractButton* buttonNextCustomer() const { return m_buttonNextCustomer; }
    QAbstractButton* buttonSettings() const { return m_buttonSettings; }
    QAbstractButton* buttonReturnToMain() const { return m_buttonReturnToMain; }
    QLabel* labelImageCount() const { return m_labelImageCount; }
    QLabel* labelStoreLocation() const { return m_labelStoreLocation; }
    // The brief line that tells how the last order went (sent, in the cart, or why not); hidden
    // again after a few seconds. Null until the first order.
    QLabel* labelOrderStatus() const { return m_labelOrderStatus; }
    QWidget* viewScanCode() const { return m_viewScanCode; }
    QLineEdit* fieldScanCode() const { return m_fieldScanCode; }
    QAbstractButton* buttonSubmitScanCode() const { return m_buttonSubmitScanCode; }
    QAbstractButton* buttonHamburger() const { return m_buttonHamburger; }
    QComboBox* popUpPhotoEffect() const { return m_popUpPhotoEffect; }
    QMessageBox* alertSecurecodeRefusal() const { return m_alertSecurecodeRefusal; }
    // The first button of the window whose action is addMore: / visualSearch:, or null.
    QAbstractButton* buttonAddMore() const;
    QAbstractButton* buttonVisualSearch() const;

    // ---- Properties mirrored from user defaults.
    QVariant widthRHSColumnValue() const { return m_widthRHSColumn; }
    void setWidthRHSColumn(const QVariant& packageButtonsWidth);
    QVariant widthPanelPortraitValue() const { return m_widthPanelPortrait; }
    void setWidthPanelPortrait(const QVariant& width);
    QUrl urlThumbnailTemplate() const { return m_urlThumbnailTemplate; }
    QVariant urlThumbnailTemplateValue() const { return m_urlThumbnailTemplate; }
    void setUrlThumbnailTemplate(const QVariant& url);
    QVariant thumbnailAppliesTemplate() const { return m_thumbnailAppliesTemplate; }
    void setThumbnailAppliesTemplate(const QVariant& applies);
    QVariant thumbnailHidesExtraControls() const { return m_thumbnailHidesExtraControls; }
    void setThumbnailHidesExtraControls(const QVariant& hides);
    QVariant layoutMode() const { return m_layoutMode; }
    void setLayoutMode(const QVariant& mode);
    QVariant autoLaunchQAVOProcessor() const { return m_autoLaunchQAVOProcessor; }
    void setAutoLaunchQAVOProcessor(const QVariant& launch) { m_autoLaunchQAVOProcessor = launch; }
    QVariant showsNavigationButtons() const { return m_showsNavigationButtons; }
    void setShowsNavigationButtons(const QVariant& shows);
    QVariant photoEffectValue() const { return {}; }
    void setPhotoEffect(const QVariant& effect);
    QVariantMap photoEffectIsEnabled() const { return m_photoEffectIsEnabled; }
    QVariant photoEffectIsEnabledValue() const { return m_photoEffectIsEnabled; }
    void setPhotoEffectIsEnabled(const QVariant& enabled);
    bool allowTemplateImageSettings() const { return m_allowTemplateImageSettings; }
    QVariant allowTemplateImageSettingsValue() const { return m_allowTemplateImageSettings; }
    void setAllowTemplateImageSettings(const QVariant& allow);
    QVariant hidePreviewTemplates() const { return m_hidePreviewTemplates; }
    void setHidePreviewTemplates(const QVariant& hide);
    QVariant hideRHSColumn() const { return m_hideRHSColumn; }
    void setHideRHSColumn(const QVariant& hide);
    void setHideRHSColumnFromButton(const QVariant& hide, bool fromButton);
    QVariant shoppingCartMode() const { return m_shoppingCartMode; }
    void setShoppingCartMode(const QVariant& mode);
    QVariant shoppingCartExpanded() const { return m_shoppingCartExpanded; }
    void setShoppingCartExpanded(const QVariant& expanded);
    bool qavoPreviewerMode() const { return m_qavoPreviewerMode; }
    QVariant qavoPreviewerModeValue() const { return m_qavoPreviewerMode; }
    void setQavoPreviewerMode(const QVariant& on);
    QVariant customLayoutMode1() const { return m_customLayoutMode1; }
    void setCustomLayoutMode1(const QVariant& on);
    QString storeLocationID() const { return m_storeLocationID; }
    QVariant storeLocationIDValue() const { return m_storeLocationID; }
    void setStoreLocationID(const QVariant& identifier);

    // ---- Properties bound to other objects.
    QStringList supportedPhotoEffects() const { return m_supportedPhotoEffects; }
    void setSupportedPhotoEffects(const QStringList& effects);
    double cameraAppOffset() const { return m_cameraAppOffset; }
    void setCameraAppOffset(double offset);
    bool canAddCustomers() const { return m_canAddCustomers; }
    QAVO_TemplatePtr templateObject() const { return m_template; }
    QUrl urlImage() const { return m_urlImage; }

    // ---- Other properties.
    // True while no submission blocks output and a template and a photo are shown.
    bool canOutputImages() const override;
    bool disabledOutputImages() const { return m_disabledOutputImages; }
    void setDisabledOutputImages(bool disabled);
    QAVO_PackagePtr selectedPackage() const { return m_selectedPackage; }
    void setSelectedPackage(const QAVO_PackagePtr& package) { m_selectedPackage = package; }
    std::shared_ptr<QAVO_Destination> destination() const { return m_destination; }
    void setDestination(const std::shared_ptr<QAVO_Destination>& destination) { m_destination = destination; }
    QString selectedNameOfPackage() const { return m_selectedNameOfPackage; }
    void setSelectedNameOfPackage(const QString& name);
    QList<PopUpButtonItem> enabledPhotoEffects() const { return m_enabledPhotoEffects; }
    qsizetype indexSelectedPhotoEffect() const { return m_indexSelectedPhotoEffect; }
    void setIndexSelectedPhotoEffect(qsizetype index);
    QString tooltipButtonShowPreviewTemplates() const { return m_tooltipButtonShowPreviewTemplates; }
    QString tooltipButtonShowRHSColumn() const { return m_tooltipButtonShowRHSColumn; }
    static QColor backgroundColorMode1();            // "213F25"
    static QColor backgroundColorMode1Thumbnail();   // "476C5B"
    // The zoom/shift popover (made on first use by the popover hosting).
    QWidget* popoverZSR() const { return m_popoverZSR; }
    void setPopoverZSR(QWidget* popover) { m_popoverZSR = popover; }

    // ---- Operations the station calls on the workflow window.
    void compareImageItems(const QList<QAVO_ImageURL*>& items, QScreen* screen);
    void revertToSaved();
    void revealInFinder(QObject* sender);
    void deselectAll(QObject* sender);
    void addMore(QObject* sender);
    void visualSearch(QObject* sender);
    void refreshThumbnails();
    // Puts a separator in place of every item titled "–" of the photo-effect menu.
    void menuNeedsUpdate(QComboBox* menu);
    void sendToProcessor(QObject* sender) override;
    // Builds the job of a submission (after its prompts, or from a trigger) and hands it to the
    // package queue; `finished` hears where the bundle ended.
    void sendToProcessorWithImageItems(const QAVO_JobAssembly::Sender& sender, const QList<QAVO_ImageURL*>& imageItems,
                                       bool useKeyedImages, bool useImageItemsOnly, QAVO_JobHandOff::Finished finished = {});
    // The shopping cart's job for an add-on of the register, without prompts: the package of the
    // PLU for the photo the register named (none: no photo), written into Jobs/Outgoing and returned
    // at once; `completion` hears the bundle (empty when writing failed or no package has the PLU)
    // on the main queue.
    QAVO_JobDocumentPtr jobForPackagePLU(const QString& pluCode, const QUrl& image, qint64 quantity,
                                         std::function<void(const QUrl& bundle)> completion = {});

    // ---- Order submission and its prompts (WorkflowViewControllerQV_prompts.cpp). A submission
    // runs the package's prompts one popover at a time (0 custom message, 1 editable texts,
    // 2 quantity, 3 contact information; 4: all done) and then assembles the job. The controller
    // keeps nothing between the steps: the sender, the state and the host travel in the popovers'
    // close blocks.
    static constexpr uint kPromptCustom = 0;
    static constexpr uint kPromptEditTexts = 1;
    static constexpr uint kPromptQuantity = 2;
    static constexpr uint kPromptContactInfo = 3;
    static constexpr uint kPromptsDone = 4;
    // At this quantity and above the operator confirms the number of copies.
    static constexpr qint64 kQuantityNeedingConfirmation = 10;
    // "Really print <n> copies?" (OK, Cancel; the Return key does not confirm); `answered` hears
    // whether the operator confirmed.
    static void confirmQuantity(QObject* receiver, qint64 quantity, std::function<void(bool confirmed)> answered);
    static const QString kPrefPromptForEditTextsKey;        // "prefPromptForEditTexts"
    static const QString kPrefContactRequiresConfirmationKey;   // "prefPromptForContactInfoRequiresConfirmation"
    // The sender of a package button, the picker's send button, a package, or anything else.
    static QAVO_JobAssembly::Sender senderOf(QObject* sender);
    // One step of the submission (the first prompt still to consider is `state`).
    void sendToProcessor(const QAVO_JobAssembly::Sender& sender, bool skipPrompting, uint state = kPromptCustom,
                         QWidget* host = nullptr);
    // Submits the sender with the photo (none: an empty list of photos), without prompts.
    void sendToProcessorWithImage(const QAVO_JobAssembly::Sender& sender, const QUrl& image, bool useKeyedImages = true);
    bool verifyMarkedImagesForPackage(const QAVO_PackagePtr& package, Error* error) const;
    // A quantity prompt a control can use as its action: the sender's package is submitted with
    // the quantity chosen, without further prompts.
    void showPackageQuantityPopover(QObject* sender);

    // ---- Packages the station submits by itself at events of a sitting (WorkflowViewControllerQV_triggers.cpp).
    void sendPackageOnSetNewCustomer();
    void sendPackageOnReturnToMain();
    void sendPackageOnAddNewImage(const QUrl& image);
    void sendPackageOnEveryImportedImage(const QUrl& image);
    void sendPackageOnUploadVideo(const QUrl& thumbnail);
    void sendPackageOnCopyItems(const QAVO_PackagePtr& package, const QList<QAVO_ImageURL*>& imageItems);
    // The next template shown is matched to the photo's orientation again, and the list starts over.
    void resetTemplatesList();

    // ---- The zoom/shift popover (WorkflowViewControllerQV_popover.cpp): made on first use, in
    // layouts that want the editor there, and kept. Its shown state is followed only until it first
    // closes; the close button's hover is tracked while that lasts.
    // Shows it at the right edge of the rectangle (in the template view's coordinates).
    void showPopoverZSRForRect(const QRectF& rect);
    void hidePopoverZSR() override;
    // As the popover's delegate: the template area's edit focus ends with it.
    void popoverDidClose(QObject* popover);
    bool shownPopoverZSR() const { return m_shownPopoverZSR; }
    void setShownPopoverZSR(bool shown);
    // The popover's close button, which the zoom/shift editor's scene makes (weak).
    QAbstractButton* closeButtonPopoverZSR() const { return m_closeButtonPopoverZSR; }
    void setCloseButtonPopoverZSR(QAbstractButton* button) { m_closeButtonPopoverZSR = button; }
    bool mouseInGroup(const QObject* button) const override;
    void mouseEntered(QObject* control);
    void mouseExited(QObject* control);

    // ---- Lifecycle (the window's appearance calls these).
    void viewWillAppear();
    void viewDidAppear();
    // Also called by the image browser when it prepares to close.
    void viewWillDisappear();
    // Removes every observation and binding the load made.
    void teardown();

    // ---- Presented view controllers (sheets).
    void presentViewControllerAsSheet(QWidget* controller);
    void dismissViewController(QWidget* controller);
    QList<QWidget*> presentedViewControllers() const;

    // ---- Window layout.
    static constexpr double viewPadding() { return QAVO_WorkflowLayout::kViewPadding; }
    double widthRHSColumn() const { return m_widthRHSColumnPoints; }
    double paddedWidthRHSColumn() const;
    double portraitPanelWidthConstant() const;
    double shoppingCartHeight();
    double shoppingCartTopOffset();
    void resetImageBrowserConstraints(QWidget* view);
    static QImage imageToggleLowerLeftSidebar(const QSize& size);
    static QImage imageToggleLowerRightSidebar(const QSize& size);
    // The layout as it stands (what the window's views are given).
    QAVO_WorkflowLayout::Input layoutInput() const;
    // Which groups are in force.
    bool isLandscapeGroupActive() const { return m_landscapeGroupActive; }
    bool isPortraitGroupActive() const { return m_portraitGroupActive; }
    bool isCustomGroupActive() const { return m_customGroupActive; }
    bool isNavigationPanelShown() const { return m_navigationPanelShown; }
    double templatesListLeading() const { return m_templatesListLeading; }
    double shoppingCartLeading() const { return m_shoppingCartLeading; }
    double rhsColumnWidthConstant() const { return m_rhsColumnWidthConstant; }

    // ---- Layout modes.
    bool isCustomLayoutActive() const;
    bool wantsZoomShiftInPopover() const;
    bool isKioskPresentation() const { return m_isKioskPresentation; }
    bool kioskWindowWasMovable() const { return m_kioskWindowWasMovable; }
    bool kioskWindowWasResizable() const { return m_kioskWindowWasResizable; }
    bool hasPortraitDisplay() const { return m_hasPortraitDisplay; }
    void setKioskPresentationForCustomLayout(bool on);
    static void setKioskTitlebarHidden(bool hidden, QWidget* window);
    void showThumbnailNavigationButtons(bool show);
    void setPortraitLayout(bool portrait);
    void togglePortraitLayout();
    void setLayoutForScreenAspect();
    void updateZoomShiftHosting();
    // The full-screen window that shows the image browser in previewer mode, or null.
    QWidget* previewerWindow() const { return m_previewerWindow; }
    void setScreenProvider(ScreenProvider provider);
    // Windows have no movability flag here; the window property "movable" (true when unset) stands
    // for it.
    static bool isWindowMovable(const QWidget* window);
    static void setWindowMovable(QWidget* window, bool movable);

    // ---- Administrator gate and scanned secure code.
    bool isAuthorizedUserOndrivu() const override { return m_isAuthorizedUserOndrivu; }
    void setIsAuthorizedUserOndrivu(bool authorized);
    bool ondrivuAdminGateActive() const override;
    bool showsOndrivuHamburger() const;
    bool showsOndrivuAdminButtons() const;
    void requestOndrivuAuthorizationThen(std::function<void()> block) override;
    void showOndrivuAdminButtons(QObject* sender);
    void submitScannedCode(QObject* sender);
    void presentSecurecodeRefusal(const QString& message);
    // How long an authorisation lasts after its last grant (60 seconds; tests shorten it).
    void setAuthorizationWait(double seconds) { m_authorizationWait = seconds; }

Q_SIGNALS:
    void canOutputImagesChanged(bool canOutputImages);
    void enabledPhotoEffectsChanged();
    void indexSelectedPhotoEffectChanged(qsizetype index);
    void isAuthorizedUserOndrivuChanged(bool authorized);
    void ondrivuAdminGateActiveChanged(bool active);
    void showsOndrivuHamburgerChanged(bool shows);
    void showsOndrivuAdminButtonsChanged(bool shows);
    // A layout animation group has ended (or a layout was applied at once).
    void layoutApplied();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showOrderStatus(const QString& text, bool isError);
    void placeOrderStatus();
    // The steps of sendToProcessor() once no recording video holds the submission.
    void sendToProcessorSteps(const QAVO_JobAssembly::Sender& sender, bool skipPrompting, uint state, QWidget* host);
    struct Bindings;

    // Prompts.
    using QuantityAnswer = std::function<void(bool confirmed, const QAVO_PackagePtr& withQuantity)>;
    QSet<QString> editableTextKeysFor(const std::shared_ptr<QAVO_PackageDocument>& package) const;
    void askQuantity(const QAVO_PackagePtr& package, QWidget* host, QuantityAnswer answered);
    void askContactInfo(QWidget* host, std::function<void()> sent);

    // Loading.
    void loadScene(const SceneBuilder& builder);
    void viewDidLoad();
    QWidget* loadChild(QPointer<QWidget>& placeholder, const QString& storyboardName);
    void loadPackageCanvasTabs();
    void wireChildren();
    void bindToDefaults(const char* property, const QString& key);
    void bindFullScreenPreviewButton();
    void selectPackageCanvasTab();

    // Layout.
    void performInitialLayout();
    void makeCountLabel();
    void makeStoreLabel();
    void makeScanCodeRow();
    void makeAdministratorButton();
    void bindOndrivuAdminVisibility();
    void pinZoomShiftView();
    void applyLayout(double animationSeconds, std::function<void()> completion = {});
    void runAnimationGroup(double seconds, const std::function<void()>& changes, std::function<void()> completion = {});
    void setWidthRHSColumnPoints(double points);
    void updateCartTop();

    // Modes.
    void applyPreviewingToItems(bool active);
    void applyPreviewerSwap(bool active);
    void showPreviewerWindow();
    void closePreviewerWindow();
    void replaceView(QPointer<QWidget>& region, QWidget* replacement);
    void setCustomLayoutViewsHidden(bool active);
    void applyPortraitLayoutNow(bool portrait, bool columnClosed);
    void applyLandscapeLayoutNow();
    std::optional<ScreenFrames> screenFrames() const;

    // Gate.
    void notifyGateChange();
    void observeSecurecodeRefusals();

    // Photo effects.
    void rebuildEnabledPhotoEffects();
    void fillPhotoEffectMenu();
    void setCanOutputInputs(const std::function<void()>& change);

    // Children.
    QPointer<QWidget> m_templateViewController;
    QPointer<QWidget> m_templatesListViewController;
    QPointer<QWidget> m_imageBrowserViewController;
    QPointer<QWidget> m_packageCanvasTabViewController;
    QPointer<QWidget> m_zoomShiftViewController;
    QPointer<QWidget> m_shoppingCartViewController;
    QPointer<QWidget> m_packagesButtonsViewController;
    QPointer<QWidget> m_printCanvasViewController;

    // Regions and controls.
    QPointer<QWidget> m_viewTVC;
    QPointer<QWidget> m_viewTemplatesList;
    QPointer<QWidget> m_viewImageBrowser;
    QPointer<QWidget> m_viewPackageCanvasTabView;
    QPointer<QWidget> m_viewPackageCanvasTabViewActual;
    QPointer<QWidget> m_viewZoomShift;
    QPointer<QWidget> m_viewShoppingCart;
    QPointer<QWidget> m_viewTabView;
    QPointer<QWidget> m_viewButtons;
    QPointer<QAbstractButton> m_buttonShowPreviewTemplates;
    QPointer<QAbstractButton> m_buttonShowRHSColumn;
    QPointer<QAbstractButton> m_buttonTakePhoto;
    QPointer<QAbstractButton> m_buttonNextCustomer;
    QPointer<QAbstractButton> m_buttonSettings;
    QPointer<QAbstractButton> m_buttonReturnToMain;
    QPointer<QComboBox> m_popUpPhotoEffect;
    QPointer<QLabel> m_labelImageCount;
    QPointer<QLabel> m_labelStoreLocation;
    QPointer<QLabel> m_labelOrderStatus;
    QTimer* m_orderStatusTimer = nullptr;
    QPointer<QWidget> m_viewScanCode;
    QPointer<QLineEdit> m_fieldScanCode;
    QPointer<QAbstractButton> m_buttonSubmitScanCode;
    QPointer<QAbstractButton> m_buttonHamburger;
    QPointer<QMessageBox> m_alertSecurecodeRefusal;
    QPointer<QWidget> m_previewerWindow;
    QList<QPointer<QWidget>> m_previewerCovers;
    QPointer<QWidget> m_popoverZSR;
    QList<QPointer<QWidget>> m_presentedViewControllers;

    // Mirrored values.
    QVariant m_widthRHSColumn;
    double m_widthRHSColumnPoints = QAVO_WorkflowLayout::widthRHSColumnForPackageButtonsWidth(0);
    QVariant m_widthPanelPortrait;
    QUrl m_urlThumbnailTemplate;
    QVariant m_thumbnailAppliesTemplate;
    QVariant m_thumbnailHidesExtraControls;
    QVariant m_layoutMode;
    QVariant m_autoLaunchQAVOProcessor;
    QVariant m_showsNavigationButtons;
    QVariantMap m_photoEffectIsEnabled;
    bool m_allowTemplateImageSettings = false;
    QVariant m_hidePreviewTemplates;
    QVariant m_hideRHSColumn;
    QVariant m_shoppingCartMode;
    QVariant m_shoppingCartExpanded;
    bool m_qavoPreviewerMode = false;
    QVariant m_customLayoutMode1;
    QString m_storeLocationID;

    QStringList m_supportedPhotoEffects;
    double m_cameraAppOffset = 0;
    bool m_canAddCustomers = false;
    QAVO_TemplatePtr m_template;
    QUrl m_urlImage;
    bool m_disabledOutputImages = false;
    QAVO_PackagePtr m_selectedPackage;
    std::shared_ptr<QAVO_Destination> m_destination;
    QString m_selectedNameOfPackage;
    QList<PopUpButtonItem> m_enabledPhotoEffects;
    qsizetype m_indexSelectedPhotoEffect = 0;
    QString m_tooltipButtonShowPreviewTemplates;
    QString m_tooltipButtonShowRHSColumn;
    bool m_isAuthorizedUserOndrivu = false;
    bool m_isKioskPresentation = false;
    bool m_kioskWindowWasMovable = true;
    bool m_kioskWindowWasResizable = true;
    bool m_hasPortraitDisplay = false;
    double m_shoppingCartHeight = 0;
    double m_authorizationWait = kAuthorizationWait;
    bool m_shownPopoverZSR = false;
    QPointer<QAbstractButton> m_closeButtonPopoverZSR;
    QSet<const QObject*> m_setButtonGroup;
    QPointer<QObject> m_shownBindingZSR;      // follows the popover's shown state while it lives
    QPointer<QObject> m_trackingAreaZSR;      // the close button's hover tracking

    // The groups in force and the held constants.
    bool m_standardGroupActive = false;
    bool m_customGroupActive = false;
    bool m_landscapeGroupActive = false;
    bool m_portraitGroupActive = false;
    bool m_mode0GroupActive = false;   // layoutConstraintsMode1 (layout mode 0)
    bool m_mode1GroupActive = false;   // layoutConstraintsMode2 (any other layout mode)
    bool m_navigationPanelShown = true;
    double m_rhsColumnWidthConstant = QAVO_WorkflowLayout::widthRHSColumnForPackageButtonsWidth(0);
    double m_rhsColumnWidthPaddedConstant = QAVO_WorkflowLayout::kMinimumPackageButtonsWidth;
    double m_portraitPanelWidthConstant = QAVO_WorkflowLayout::widthRHSColumnForPackageButtonsWidth(0);
    double m_templatesListLeading = 0;
    double m_shoppingCartTopConstant = 0;
    double m_shoppingCartLeading = 0;
    double m_packageTabsPreferredHeight = 0;
    bool m_initialLayoutDone = false;
    bool m_tornDown = false;

    QPointer<QParallelAnimationGroup> m_animation;
    std::function<void()> m_animationFinish;
    ScreenProvider m_screenProvider;
    std::unique_ptr<Bindings> m_bindings;
};
