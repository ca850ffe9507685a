// The workflow controller: its children, their wiring, the mirrored properties and the operations
// the station calls on the workflow window.
#include "WorkflowViewControllerQV.h"

#include "ImageBrowserViewController.h"
#include "MultiModeAdder.h"
#include "PackageButtonsViewController.h"
#include "PackageCanvasTabViewController.h"
#include "PrintCanvasViewController.h"
#include "QAVO_ContactUpload.h"
#include "QAVO_Output.h"
#include "QAVO_Storyboard.h"
#include "QAVO_TemplateViewController.h"
#include "QAVO_ZoomShiftPane.h"
#include "ShoppingCartViewController.h"
#include "TemplateFileObjectController.h"
#include "WorkflowViewControllerQV_p.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "GeometryText.h"
#include "Logger.h"
#include "MRVKLN_Extras_NSView.h"
#include "MRVKLN_NSColor.h"
#include "MRVKLN_binding.h"
#include "PartialPathControl.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHideEvent>
#include <QLabel>
#include <QMetaProperty>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

using namespace WorkflowValues;

// Runs the workflow window by filling a scene's placeholder views with child controllers and
// keeping them in step. The constructor takes over the scene, then viewDidLoad makes the children
// by storyboard name, wires them with signal connections, binds properties to keys in Defaults and
// sets the first layout. The template from the list and the photo from the browser flow into the
// template area, whose signals feed the inputs of canOutputImages. Work that needs a native window
// or a finished show waits for showEvent. Teardown cuts the connections, bindings and observers
// once, and the destructor calls it first.
const QString WorkflowViewControllerQV::kTemplateStoryboard = QStringLiteral("QAVO_TemplateViewController");
const QString WorkflowViewControllerQV::kTemplatesListStoryboard = QStringLiteral("FileObjectViewController");
const QString WorkflowViewControllerQV::kImageBrowserStoryboard = QStringLiteral("ImageBrowser");
const QString WorkflowViewControllerQV::kZoomShiftStoryboard = QStringLiteral("ZoomShiftViewController");
const QString WorkflowViewControllerQV::kShoppingCartStoryboard = QStringLiteral("ShoppingCart");
const QString WorkflowViewControllerQV::kFrameBeforeKioskName = QStringLiteral("com.vantorel.qavo.window.frame.beforeKiosk");
const QString WorkflowViewControllerQV::kNavigationPanelName = QStringLiteral("navigationPanel");

namespace {

const QString kSelectedPhotoEffectKey = QStringLiteral("prefSelectedPhotoEffect");
const QString kSelectedNameOfPackageKey = QStringLiteral("selectedNameOfPackage");
const QString kFullscreenPreviewAction = QStringLiteral("showFullscreenPreview:");
const QString kAddMoreAction = QStringLiteral("addMore:");
const QString kVisualSearchAction = QStringLiteral("visualSearch:");
constexpr char kActionProperty[] = "action";

// The set of callbacks is one function-local static, built at first use and shared by the
// controllers, so it can be installed before a controller exists.
WorkflowViewControllerQV::ImageItemOperations& imageItemOperations()
{
    static WorkflowViewControllerQV::ImageItemOperations operations;
    return operations;
}

WorkflowViewControllerQV::VisualSearcherPresenter& visualSearcherPresenter()
{
    static WorkflowViewControllerQV::VisualSearcherPresenter presenter;
    return presenter;
}

// The first button below `root` whose action (the scene's property "action") is `action`.
QAbstractButton* firstButtonWithAction(QWidget* root, const QString& action)
{
    QAbstractButton* found = nullptr;
    if (!root)
        return nullptr;
    MRVKLN_Extras_NSView::enumerateSubviewsOfKind<QAbstractButton>(root, [&found, &action](QAbstractButton* button, bool* stop) {
        if (button->property(kActionProperty).toString() == action) {
            found = button;
            *stop = true;
        }
    });
    return found;
}

// Gives log lines a readable form of a placeholder, for example "<QWidget: viewTVC>" for a plain
// QWidget with that object name. Null is allowed because a scene may lack a region.
QString describeView(const QWidget* view)
{
    if (!view)
        return QStringLiteral("(null)");
    return QStringLiteral("<%1: %2>").arg(QLatin1String(view->metaObject()->className()), view->objectName());
}

// A scene whose library this build does not have yet (none registered its controller) is an
// expected state; one whose controller fails to come is an error.
void logFailedLoad(const QString& placeholder, const QString& storyboardName)
{
    const QString line = QStringLiteral("Failed to load %1 with storyboard named %2").arg(placeholder, storyboardName);
    if (QAVO_Storyboard::hasController(storyboardName))
        Logger::error(line);
    else
        Logger::debug(line + QStringLiteral(" (no controller in this build)"));
}

} // namespace

// Must run before the first controller is built: loadPackageCanvasTabs asks the storyboard
// registry for the name registered here, and without it the tabs are logged as failed and left
// out.
void WorkflowViewControllerQV::install()
{
    ViewControllerQV::setMaker([] { return new WorkflowViewControllerQV; });
    QAVO_Storyboard::registerController(PackageCanvasTabViewController::kStoryboardName,
                                        [] { return new PackageCanvasTabViewController; });
    PrintCanvasViewController::install();
}

// Replaces the whole set at once, so a member left empty in the new set clears the callback that
// was there.
void WorkflowViewControllerQV::setImageItemOperations(ImageItemOperations operations)
{
    imageItemOperations() = std::move(operations);
}

// True when the three callbacks are all present. The methods that use them test the callbacks they
// need one by one, so a partial set still does part of the work.
bool WorkflowViewControllerQV::hasImageItemOperations()
{
    const ImageItemOperations& operations = imageItemOperations();
    return operations.refresh && operations.setShowCropMarks && operations.setApplyTemplate;
}

void WorkflowViewControllerQV::setVisualSearcherPresenter(VisualSearcherPresenter presenter)
{
    visualSearcherPresenter() = std::move(presenter);
}

bool WorkflowViewControllerQV::hasVisualSearcherPresenter()
{
    return static_cast<bool>(visualSearcherPresenter());
}

WorkflowViewControllerQV::WorkflowViewControllerQV(QWidget* parent, SceneBuilder scene)
    : ViewControllerQV(parent)
    , m_bindings(std::make_unique<Bindings>())
{
    setObjectName(QStringLiteral("ViewControllerQV"));
    // Serves as the context object for the observers that bindToDefaults adds. It is separate from
    // this controller so that teardown can delete it while the controller is still alive.
    m_bindings->defaultsContext = new QObject(this);
    // Default source of screen frames: the full screen rectangle and the part left free by the
    // system's own bars. It gives nullopt when there is no window or the window has no screen, so
    // callers must handle a missing value.
    m_screenProvider = [](const QWidget* window) -> std::optional<ScreenFrames> {
        QScreen* screen = window ? window->screen() : nullptr;
        if (!screen)
            return std::nullopt;
        return ScreenFrames{screen->geometry(), screen->availableGeometry()};
    };
    // The scene comes first because viewDidLoad reads the placeholder and button pointers stored
    // by loadScene.
    loadScene(scene);
    viewDidLoad();
}

WorkflowViewControllerQV::~WorkflowViewControllerQV()
{
    // Qt deletes child widgets in the base class destructors, after this class's members are gone.
    // Cutting the connections here keeps a child's late signal from reaching a lambda that uses
    // those members.
    teardown();
    closePreviewerWindow();
    // The image browser may still live in its full-screen window; it goes with this controller.
    for (const QPointer<QWidget>& cover : std::as_const(m_previewerCovers))
        delete cover.data();
    delete m_previewerWindow.data();
}

// ---- Children.

QAVO_TemplateViewController* WorkflowViewControllerQV::templateViewController() const
{
    // This and the accessors below cast a guarded pointer on each call. They give null when the
    // child failed to load, has been deleted or is of another class, so callers check the result.
    return qobject_cast<QAVO_TemplateViewController*>(m_templateViewController.data());
}

TemplateFileObjectController* WorkflowViewControllerQV::templatesListViewController() const
{
    return qobject_cast<TemplateFileObjectController*>(m_templatesListViewController.data());
}

ImageBrowserViewController* WorkflowViewControllerQV::imageBrowserViewController() const
{
    return qobject_cast<ImageBrowserViewController*>(m_imageBrowserViewController.data());
}

PackageCanvasTabViewController* WorkflowViewControllerQV::packageCanvasTabViewController() const
{
    return qobject_cast<PackageCanvasTabViewController*>(m_packageCanvasTabViewController.data());
}

QAVO_ZoomShiftPane* WorkflowViewControllerQV::zoomShiftViewController() const
{
    return qobject_cast<QAVO_ZoomShiftPane*>(m_zoomShiftViewController.data());
}

ShoppingCartViewController* WorkflowViewControllerQV::shoppingCartViewController() const
{
    return qobject_cast<ShoppingCartViewController*>(m_shoppingCartViewController.data());
}

PackageButtonsViewController* WorkflowViewControllerQV::packagesButtonsViewController() const
{
    return qobject_cast<PackageButtonsViewController*>(m_packagesButtonsViewController.data());
}

PrintCanvasViewController* WorkflowViewControllerQV::printCanvasViewController() const
{
    return qobject_cast<PrintCanvasViewController*>(m_printCanvasViewController.data());
}

// Searches the whole top-level window at each call, not just this widget, so a button that lives
// outside the controller's own view is found too. Nothing is cached, and null means no such
// button.
QAbstractButton* WorkflowViewControllerQV::buttonAddMore() const
{
    return firstButtonWithAction(window(), kAddMoreAction);
}

QAbstractButton* WorkflowViewControllerQV::buttonVisualSearch() const
{
    return firstButtonWithAction(window(), kVisualSearchAction);
}

// ---- Loading.

void WorkflowViewControllerQV::loadScene(const SceneBuilder& builder)
{
    // The builder gets this controller so it can create its views under it. Without a builder a
    // default Scene is used, and the steps after this one test the pointers before relying on
    // them.
    const Scene scene = builder ? builder(this) : Scene();
    m_viewTVC = scene.viewTVC;
    m_viewTemplatesList = scene.viewTemplatesList;
    m_viewImageBrowser = scene.viewImageBrowser;
    m_viewPackageCanvasTabView = scene.viewPackageCanvasTabView;
    m_viewZoomShift = scene.viewZoomShift;
    m_viewShoppingCart = scene.viewShoppingCart;
    m_viewTabView = scene.viewTabView;
    m_viewButtons = scene.viewButtons;
    m_buttonShowPreviewTemplates = scene.buttonShowPreviewTemplates;
    m_buttonShowRHSColumn = scene.buttonShowRHSColumn;
    m_buttonTakePhoto = scene.buttonTakePhoto;
    m_buttonNextCustomer = scene.buttonNextCustomer;
    m_buttonSettings = scene.buttonSettings;
    m_buttonReturnToMain = scene.buttonReturnToMain;
    m_popUpPhotoEffect = scene.popUpPhotoEffect;
    m_labelImageCount = scene.labelImageCount;
    m_labelStoreLocation = scene.labelStoreLocation;
    m_fieldScanCode = scene.fieldScanCode;
    m_buttonHamburger = scene.buttonHamburger;
}

// The order matters. Children are loaded before they are wired, and both come before the bindings,
// because a binding can call a setter at once and setters such as setUrlThumbnailTemplate reach
// into the image browser.
void WorkflowViewControllerQV::viewDidLoad()
{
    // The six children, each in place of its placeholder.
    m_templateViewController = loadChild(m_viewTVC, kTemplateStoryboard);
    m_templatesListViewController = loadChild(m_viewTemplatesList, kTemplatesListStoryboard);
    m_imageBrowserViewController = loadChild(m_viewImageBrowser, kImageBrowserStoryboard);
    loadPackageCanvasTabs();
    m_zoomShiftViewController = loadChild(m_viewZoomShift, kZoomShiftStoryboard);
    m_shoppingCartViewController = loadChild(m_viewShoppingCart, kShoppingCartStoryboard);

    // The landscape group's preferred tab height and the cart's height are measured now.
    m_packageTabsPreferredHeight = 0.8 * height();
    shoppingCartHeight();

    wireChildren();
    // An upload access code still kept in the settings file goes into the keyring.
    QAVO_ContactUpload::moveAccessCodeIntoKeyring();

    // The path control is optional. The search stops at the first one found, and the control then
    // follows the template area's image.
    if (m_viewButtons) {
        PartialPathControl* path = nullptr;
        MRVKLN_Extras_NSView::enumerateSubviewsOfKind<PartialPathControl>(m_viewButtons, [&path](PartialPathControl* found, bool* stop) {
            path = found;
            *stop = true;
        });
        if (path) {
            path->setMaxComponentCount(2);
            path->setPlaceholderString(QStringLiteral("No Image Selected"));
            if (QAVO_TemplateViewController* area = templateViewController()) {
                // The signal reports later changes, so the present value has to be set by hand
                // before connecting. The same pair of steps recurs in wireChildren.
                path->setObjectValue(area->urlImageForPartialPath());
                m_bindings->connections.append(connect(area, &QAVO_TemplateViewController::urlImageForPartialPathChanged, path,
                                                       [path](const QUrl& url) { path->setObjectValue(url); }));
            }
        }
    }

    // The first argument names a Qt property of this class and the second a settings key. The
    // bindings are spread around the layout step, so moving one changes whether its setter first
    // runs before or after performInitialLayout.
    bindToDefaults("widthRHSColumn", QStringLiteral("packageButtonsWidth"));
    bindToDefaults("widthPanelPortrait", QStringLiteral("packageButtonsWidthPortrait"));
    bindToDefaults("urlThumbnailTemplate", QStringLiteral("prefURLThumbnailViewerTemplate"));
    bindToDefaults("thumbnailAppliesTemplate", QStringLiteral("prefThumbnailViewerAppliesTemplate"));
    bindToDefaults("thumbnailHidesExtraControls", QStringLiteral("prefQavoPreviewerHideControls"));
    bindToDefaults("layoutMode", QStringLiteral("prefLayoutModeOperationsWindow"));
    bindToDefaults("autoLaunchQAVOProcessor", QStringLiteral("prefAutoLaunchQAVOProcessor"));
    bindToDefaults("showsNavigationButtons", QStringLiteral("prefShowThumbnailButtons"));
    // Fills the list of effects before photoEffect is bound, since setPhotoEffect turns the stored
    // name into a position in that list. Against an empty list a stored name would not be found.
    setSupportedPhotoEffects(QAVO_Output::supportedPhotoEffects());
    bindToDefaults("photoEffect", kSelectedPhotoEffectKey);
    bindToDefaults("photoEffectIsEnabled", QStringLiteral("PhotoEffectIsEnabled"));
    bindToDefaults("allowTemplateImageSettings", QStringLiteral("prefAllowTemplateImageSettings"));

    bindFullScreenPreviewButton();

    performInitialLayout();

    bindToDefaults("hidePreviewTemplates", QStringLiteral("prefHidePreviewTemplatesList"));
    bindToDefaults("hideRHSColumn", QStringLiteral("prefHideRHSColumn"));
    bindToDefaults("shoppingCartMode", QStringLiteral("prefShoppingCartMode"));
    bindToDefaults("shoppingCartExpanded", QStringLiteral("prefShoppingCartExpanded"));
    if (ImageBrowserViewController* browser = imageBrowserViewController()) {
        // Applies the browser's present offset, which moves the cart and lays the window out
        // again, and then follows its changes.
        setCameraAppOffset(browser->shoppingCartOffset());
        m_bindings->connections.append(connect(browser, &ImageBrowserViewController::shoppingCartOffsetChanged, this,
                                               [this](double offset) { setCameraAppOffset(offset); }));
    }
    bindToDefaults("qavoPreviewerMode", QStringLiteral("prefQavoPreviewerMode"));

    // The screen-change observer needs the window's native handle: it is registered at appearance.
    selectPackageCanvasTab();
}

// Makes the controller registered under the storyboard name and puts it where the placeholder was.
// Returns null after logging when none can be made, and the window carries on without that child.
QWidget* WorkflowViewControllerQV::loadChild(QPointer<QWidget>& placeholder, const QString& storyboardName)
{
    QWidget* child = QAVO_Storyboard::instantiateInitialController(storyboardName);
    if (!child) {
        logFailedLoad(describeView(placeholder), storyboardName);
        return nullptr;
    }
    if (!placeholder) {
        // A scene without that region: the child lives hidden under the root.
        child->setParent(this);
        // An explicit hide is needed: Qt shows a child that was not hidden explicitly when its
        // parent is shown, and this one has no region to appear in.
        child->hide();
        return child;
    }
    replaceView(placeholder, child);
    return child;
}

// Unlike loadChild, this keeps the placeholder and lays the tabs over it. It also picks the
// package buttons and the print canvas out of the tabs, so it must run before wireChildren, which
// binds them.
void WorkflowViewControllerQV::loadPackageCanvasTabs()
{
    QWidget* tabs = QAVO_Storyboard::instantiateInitialController(PackageCanvasTabViewController::kStoryboardName);
    if (!tabs) {
        logFailedLoad(describeView(m_viewPackageCanvasTabView), PackageCanvasTabViewController::kStoryboardName);
        return;
    }
    m_packageCanvasTabViewController = tabs;
    // The placeholder stays as the frame the tabs follow; the tabs are a sibling of it.
    QWidget* superview = m_viewPackageCanvasTabView ? m_viewPackageCanvasTabView->parentWidget() : this;
    tabs->setParent(superview);
    if (m_viewPackageCanvasTabView)
        tabs->setGeometry(m_viewPackageCanvasTabView->geometry());
    // QWidget::setParent leaves a widget hidden, so the tabs have to be shown again after the
    // move.
    tabs->show();
    m_viewPackageCanvasTabViewActual = tabs;
    if (auto* controller = packageCanvasTabViewController()) {
        // Children are told apart by class, not by tab position, so the tabs can be reordered. If
        // two had the same class, the later one would be kept.
        for (QWidget* child : controller->childViewControllers()) {
            if (qobject_cast<PackageButtonsViewController*>(child))
                m_packagesButtonsViewController = child;
            else if (qobject_cast<PrintCanvasViewController*>(child))
                m_printCanvasViewController = child;
        }
    }
}

// Each link is made when the children it needs have loaded, so a missing child drops its own links
// and leaves the others. The connections are collected in m_bindings so that teardown can cut
// them.
void WorkflowViewControllerQV::wireChildren()
{
    QAVO_TemplateViewController* area = templateViewController();
    TemplateFileObjectController* list = templatesListViewController();
    ImageBrowserViewController* browser = imageBrowserViewController();
    QAVO_ZoomShiftPane* zoomShift = zoomShiftViewController();
    QList<QMetaObject::Connection>& connections = m_bindings->connections;

    if (zoomShift) {
        zoomShift->setVcTemplate(area);
        zoomShift->setVcQV(this);
    }
    if (browser)
        browser->setVcQV(this);
    if (ShoppingCartViewController* cart = shoppingCartViewController())
        cart->setVcQV(this);

    // A template chosen in the list opens in the template area.
    if (area && list) {
        area->setTemplateObject(list->templateObject());
        // The receiver is passed as the context object, so Qt drops the connection when either end
        // is destroyed. That is why the lambda can hold plain pointers to both.
        connections.append(connect(list, &TemplateFileObjectController::templateObjectChanged, area,
                                   [area, list] { area->setTemplateObject(list->templateObject()); }));
    }
    if (zoomShift && area) {
        zoomShift->setThumbnail(area->thumbnailZoomShift());
        connections.append(connect(area, &QAVO_TemplateViewController::thumbnailZoomShiftChanged, zoomShift,
                                   [zoomShift, area] { zoomShift->setThumbnail(area->thumbnailZoomShift()); }));
    }
    // The photo chosen in the browser goes into the template.
    if (area && browser) {
        // This has to come before the area's image is read into m_urlImage further down, so that
        // the first value of canOutputImages already takes the browser's photo into account.
        area->setUrlImage(browser->urlImage());
        connections.append(connect(browser, &ImageBrowserViewController::urlImageChanged, area,
                                   [area](const QUrl& url) { area->setUrlImage(url); }));
    }
    if (browser) {
        m_canAddCustomers = browser->canAddMoreCustomers();
        connections.append(connect(browser, &ImageBrowserViewController::canAddMoreCustomersChanged, this,
                                   [this](bool canAdd) { m_canAddCustomers = canAdd; }));
    }
    if (area) {
        // Both inputs change inside one call, so observers get one signal for the pair and do not
        // see a new photo with an old template.
        setCanOutputInputs([this, area] {
            m_urlImage = area->urlImage();
            m_template = area->templateObject();
        });
        // A photo chosen in the browser arrives here by way of the template area, not directly.
        // The output state therefore follows what the area really holds.
        connections.append(connect(area, &QAVO_TemplateViewController::urlImageChanged, this,
                                   [this](const QUrl& url) { setCanOutputInputs([this, url] { m_urlImage = url; }); }));
        connections.append(connect(area, &QAVO_TemplateViewController::templateObjectChanged, this, [this, area] {
            setCanOutputInputs([this, area] { m_template = area->templateObject(); });
        }));
    }
    // The package buttons and the print canvas follow canOutputImages (their parent's parent is this).
    if (PackageButtonsViewController* buttons = packagesButtonsViewController())
        buttons->bindCanOutputImages(this);
    if (PrintCanvasViewController* canvas = printCanvasViewController()) {
        canvas->bindCanOutputImages(this);
        canvas->bindDestination(this);
    }
}

// Ties a property to a settings key in both cases: the binding delivers values, and the observer
// added here delivers an invalid QVariant when the key has none. Setters reached this way must
// accept an invalid value.
void WorkflowViewControllerQV::bindToDefaults(const char* property, const QString& key)
{
    // After teardown nothing may be bound again, which matters because viewWillAppear binds at
    // each appearance.
    if (m_tornDown || !MRVKLN_binding::bind(this, property, key))
        return;
    // The binding leaves a property alone while its key has no value; the setter hears of that too,
    // now and whenever the key loses its value.
    const QMetaProperty meta = metaObject()->property(metaObject()->indexOfProperty(property));
    if (!Defaults::standard().objectForKey(key).isValid())
        meta.write(this, QVariant());
    // customLayoutMode1 is bound again each time the window appears. This check keeps the repeat
    // from adding a second observer, and from listing the property twice for teardown.
    if (m_bindings->defaultsProperties.contains(property))
        return;
    m_bindings->defaultsProperties.append(property);
    Defaults::standard().observe(key, m_bindings->defaultsContext, [this, meta](const QVariant& value) {
        if (!value.isValid())
            meta.write(this, QVariant());
    });
}

// Keeps the preview button's text equal to the template area's title and colours it red while the
// title contains "alternate" in any letter case.
void WorkflowViewControllerQV::bindFullScreenPreviewButton()
{
    QAbstractButton* button = firstButtonWithAction(this, kFullscreenPreviewAction);
    QAVO_TemplateViewController* area = templateViewController();
    if (!button || !area)
        return;
    // Saved before the first title is applied, so that a later ordinary title can take the red
    // away again.
    const QPalette normal = button->palette();
    auto apply = [button = QPointer<QAbstractButton>(button), normal](const QString& title) {
        if (!button)
            return;
        button->setText(title);
        button->setPalette(normal);
        if (!title.toLower().contains(QLatin1String("alternate")))
            return;
        // The colour follows a tenth of a second after the text. In that time the button may be
        // deleted or get another title, so the block checks both and a stale one does nothing.
        DispatchQueue::main().after(0.1, [button, title] {
            if (!button || button->text() != title)
                return;
            QPalette red = button->palette();
            red.setColor(QPalette::ButtonText, QColor(255, 59, 48));
            button->setPalette(red);
        });
    };
    apply(area->buttonTitleFullScreenPreview());
    // With the button as context, the connection ends when the button is destroyed.
    m_bindings->connections.append(connect(area, &QAVO_TemplateViewController::buttonTitleFullScreenPreviewChanged, button, apply));
}

// Switches to the second tab and, half a second later, back to the first, so both have been
// selected once. It does nothing with fewer than two tabs or when another tab than the first is
// already selected.
void WorkflowViewControllerQV::selectPackageCanvasTab()
{
    PackageCanvasTabViewController* tabs = packageCanvasTabViewController();
    if (!tabs || tabs->selectedTabViewItemIndex() != 0 || tabs->tabViewItemCount() <= 1)
        return;
    tabs->setSelectedTabViewItemIndex(1);
    // The guarded pointer and the new count cover the half second in which the tabs may be deleted
    // or emptied.
    DispatchQueue::main().after(0.5, [tabs = QPointer<PackageCanvasTabViewController>(tabs)] {
        if (tabs && tabs->tabViewItemCount() > 0)
            tabs->setSelectedTabViewItemIndex(0);
    });
}

// ---- Mirrored properties.

void WorkflowViewControllerQV::setUrlThumbnailTemplate(const QVariant& url)
{
    // The setting may hold a URL or its text. An invalid value turns into an empty string and so
    // into an empty URL, meaning no thumbnail template.
    m_urlThumbnailTemplate = url.typeId() == QMetaType::QUrl ? url.toUrl() : QUrl(url.toString());
    refreshThumbnails();
}

void WorkflowViewControllerQV::setThumbnailAppliesTemplate(const QVariant& applies)
{
    // Kept as the raw variant, so a key without a value stays distinct from one set to false.
    m_thumbnailAppliesTemplate = applies;
    refreshThumbnails();
}

void WorkflowViewControllerQV::setThumbnailHidesExtraControls(const QVariant& hides)
{
    m_thumbnailHidesExtraControls = hides;
    if (ImageBrowserViewController* browser = imageBrowserViewController())
        browser->refresh();
}

void WorkflowViewControllerQV::setAllowTemplateImageSettings(const QVariant& allow)
{
    m_allowTemplateImageSettings = toBool(allow);
}

void WorkflowViewControllerQV::setStoreLocationID(const QVariant& identifier)
{
    m_storeLocationID = identifier.toString();
    // The label is written later from the main queue and reads the member at that moment, so after
    // several quick changes it shows the newest identifier. Controller and label may both be gone
    // by then.
    DispatchQueue::main().async([self = QPointer<WorkflowViewControllerQV>(this)] {
        if (!self || !self->m_labelStoreLocation)
            return;
        self->m_labelStoreLocation->setText(self->m_storeLocationID.isEmpty() ? QStringLiteral("<Empty Store Location>")
                                                                              : self->m_storeLocationID);
    });
}

void WorkflowViewControllerQV::setCameraAppOffset(double offset)
{
    // The new offset is stored first, then the cart's top is updated and the layout applied again.
    // viewDidLoad and the browser's offset signal both come through here.
    m_cameraAppOffset = offset;
    updateCartTop();
    applyLayout(0);
}

void WorkflowViewControllerQV::setSelectedNameOfPackage(const QString& name)
{
    m_selectedNameOfPackage = name;
    Defaults::standard().setString(kSelectedNameOfPackageKey, name);
}

// ---- canOutputImages.

bool WorkflowViewControllerQV::canOutputImages() const
{
    // Derived at each call and not stored: output needs a template, a non-empty valid image URL
    // and no block from setDisabledOutputImages. Code that changes one of these inputs has to go
    // through setCanOutputInputs, or observers miss it.
    return !m_disabledOutputImages && m_template && m_urlImage.isValid() && !m_urlImage.isEmpty();
}

void WorkflowViewControllerQV::setDisabledOutputImages(bool disabled)
{
    setCanOutputInputs([this, disabled] { m_disabledOutputImages = disabled; });
}

void WorkflowViewControllerQV::setCanOutputInputs(const std::function<void()>& change)
{
    // The change runs before the signal, so the value sent is already the new one. The signal also
    // goes out when the result stays the same, for example when one photo replaces another.
    change();
    // Observers hear of every change of the three inputs, as they did of the derived key.
    Q_EMIT canOutputImagesChanged(canOutputImages());
}

// ---- Photo effects.

void WorkflowViewControllerQV::setSupportedPhotoEffects(const QStringList& effects)
{
    m_supportedPhotoEffects = effects;
    rebuildEnabledPhotoEffects();
}

// The setting maps an effect's name to a flag. An invalid value becomes an empty map, which leaves
// every supported effect enabled.
void WorkflowViewControllerQV::setPhotoEffectIsEnabled(const QVariant& enabled)
{
    m_photoEffectIsEnabled = enabled.toMap();
    rebuildEnabledPhotoEffects();
}

void WorkflowViewControllerQV::rebuildEnabledPhotoEffects()
{
    QList<PopUpButtonItem> items;
    for (const QString& effect : std::as_const(m_supportedPhotoEffects)) {
        // An effect is dropped when its flag is explicitly false; a missing or unreadable flag
        // keeps it. With effects A, B and C and B set to false, the list is A at 0 and C at 1.
        const std::optional<bool> enabled = booleanValue(m_photoEffectIsEnabled.value(effect));
        if (enabled.has_value() && !*enabled)
            continue;
        items.append(PopUpButtonItem::itemWithString(effect));
    }
    m_enabledPhotoEffects = items;
    Q_EMIT enabledPhotoEffectsChanged();
    // The stored effect is looked up in the new list, so the menu never shows another effect at the
    // old position.
    setPhotoEffect(Defaults::standard().objectForKey(kSelectedPhotoEffectKey));
    fillPhotoEffectMenu();
}

// Turns a stored name into a position in the enabled list. With Mono and Sepia enabled, "Sepia"
// gives 1, an empty name gives 0, and a name that is not in the list gives kNotFound. It does not
// write to the settings.
void WorkflowViewControllerQV::setPhotoEffect(const QVariant& effect)
{
    const QString name = effect.toString();
    qsizetype index = 0;
    if (!name.isEmpty()) {
        index = kNotFound;
        for (qsizetype i = 0; i < m_enabledPhotoEffects.size(); ++i) {
            if (m_enabledPhotoEffects.at(i) == name) {
                index = i;
                break;
            }
        }
    }
    // Stopping on an equal index also ends the round trip when setIndexSelectedPhotoEffect stores
    // a name and the binding hands it back.
    if (index == m_indexSelectedPhotoEffect)
        return;
    m_indexSelectedPhotoEffect = index;
    if (m_popUpPhotoEffect) {
        // Keeps the combo box from emitting its own change signals for a selection made by code.
        const QSignalBlocker blocker(m_popUpPhotoEffect);
        // Rows are found by the list position stored as their data. For kNotFound no row matches,
        // findData gives -1 and the menu shows no selection.
        m_popUpPhotoEffect->setCurrentIndex(m_popUpPhotoEffect->findData(QVariant::fromValue(index)));
    }
    Q_EMIT indexSelectedPhotoEffectChanged(index);
}

void WorkflowViewControllerQV::setIndexSelectedPhotoEffect(qsizetype index)
{
    // Set before the name is stored, so that a write coming back through the photoEffect binding
    // finds the index already in place.
    m_indexSelectedPhotoEffect = index;
    if (index >= 0 && index < m_enabledPhotoEffects.size())
        Defaults::standard().setString(kSelectedPhotoEffectKey, m_enabledPhotoEffects.at(index).title());
    else
        Defaults::standard().removeObjectForKey(kSelectedPhotoEffectKey);
    Q_EMIT indexSelectedPhotoEffectChanged(index);
}

// Rebuilds the menu from the enabled list. rebuildEnabledPhotoEffects calls it after
// setPhotoEffect, because the last step here selects the row for m_indexSelectedPhotoEffect.
void WorkflowViewControllerQV::fillPhotoEffectMenu()
{
    if (!m_popUpPhotoEffect)
        return;
    // Clearing and filling a combo box moves its current row several times; blocking keeps those
    // steps from being reported as choices.
    const QSignalBlocker blocker(m_popUpPhotoEffect);
    m_popUpPhotoEffect->clear();
    for (qsizetype i = 0; i < m_enabledPhotoEffects.size(); ++i)
        m_popUpPhotoEffect->addItem(m_enabledPhotoEffects.at(i).description(), QVariant::fromValue(i));
    // Separators are put in before the row is selected, since removing a row could otherwise
    // disturb the selection.
    menuNeedsUpdate(m_popUpPhotoEffect);
    m_popUpPhotoEffect->setCurrentIndex(m_popUpPhotoEffect->findData(QVariant::fromValue(m_indexSelectedPhotoEffect)));
}

// Turns entries whose whole text is an en dash into separators. One row goes out and one comes in
// at the same place, so the count and the positions of the other rows hold while the loop runs.
void WorkflowViewControllerQV::menuNeedsUpdate(QComboBox* menu)
{
    if (!menu)
        return;
    const QString dash(QChar(0x2013));
    for (int i = 0; i < menu->count(); ++i) {
        if (menu->itemText(i) != dash)
            continue;
        menu->removeItem(i);
        menu->insertSeparator(i);
    }
}

// ---- Operations.

void WorkflowViewControllerQV::compareImageItems(const QList<QAVO_ImageURL*>& items, QScreen* screen)
{
    // This and the next three methods pass the call to the child that does the work. If that child
    // did not load, the call has no effect.
    if (QAVO_TemplateViewController* area = templateViewController())
        area->compareImageItems(items, screen);
}

void WorkflowViewControllerQV::revertToSaved()
{
    if (TemplateFileObjectController* list = templatesListViewController())
        list->revertToSavedTemplate();
}

void WorkflowViewControllerQV::revealInFinder(QObject* sender)
{
    if (ImageBrowserViewController* browser = imageBrowserViewController())
        browser->revealInFinder(sender);
}

void WorkflowViewControllerQV::deselectAll(QObject* sender)
{
    if (ImageBrowserViewController* browser = imageBrowserViewController())
        browser->deselectAll(sender);
}

void WorkflowViewControllerQV::addMore(QObject* sender)
{
    // The sender may be a menu item or null; then the window's own button serves as the anchor.
    // That search can also fail, so host may still be null below.
    auto* host = qobject_cast<QAbstractButton*>(sender);
    if (!host)
        host = buttonAddMore();
    ImageBrowserViewController* browser = imageBrowserViewController();
    MultiModeAdder::showPopoverForHostingView(host, [browser](MultiModeAdder* adder) { adder->setIbvc(browser); }, {});
    if (browser)
        browser->addMoreCustomers(host);
}

void WorkflowViewControllerQV::visualSearch(QObject* sender)
{
    auto* host = qobject_cast<QAbstractButton*>(sender);
    if (!host)
        host = buttonVisualSearch();
    const VisualSearcherPresenter& present = visualSearcherPresenter();
    // The presenter comes from outside through setVisualSearcherPresenter. Calling an empty
    // std::function would throw, so a missing one is logged and the action ends.
    if (!present) {
        Logger::error(QStringLiteral("-[ViewControllerQV visualSearch:] no visual searcher is installed"));
        return;
    }
    const QString represented = window() ? window()->windowFilePath() : QString();
    present(host, imageBrowserViewController(), represented.isEmpty() ? QUrl() : QUrl::fromLocalFile(represented));
}

// Called from setters that can run while the bindings are being made, so a missing browser or
// callback simply ends it.
void WorkflowViewControllerQV::refreshThumbnails()
{
    ImageBrowserViewController* browser = imageBrowserViewController();
    const ImageItemOperations& operations = imageItemOperations();
    if (!browser || !operations.refresh)
        return;
    for (QAVO_ImageURL* item : browser->imageItemsAll())
        operations.refresh(item);
}

void WorkflowViewControllerQV::applyPreviewingToItems(bool active)
{
    ImageBrowserViewController* browser = imageBrowserViewController();
    const ImageItemOperations& operations = imageItemOperations();
    if (!browser)
        return;
    for (QAVO_ImageURL* item : browser->imageItemsAll()) {
        if (operations.setShowCropMarks)
            operations.setShowCropMarks(item, active);
        if (operations.setApplyTemplate)
            operations.setApplyTemplate(item, active);
        // Comes last for each item, so that the refresh already sees the new crop mark and
        // template flags.
        if (operations.refresh)
            operations.refresh(item);
    }
}

// ---- Lifecycle.

void WorkflowViewControllerQV::showEvent(QShowEvent* event)
{
    ViewControllerQV::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. They are not a new appearance, so the steps below are skipped.
    if (event->spontaneous())
        return;
    // The native handle may not exist before the window is shown. The stored connection tests true
    // once made, so later appearances do not connect a second time.
    if (QWindow* handle = window()->windowHandle(); handle && !m_bindings->screenChange) {
        m_bindings->screenChange = connect(handle, &QWindow::screenChanged, this, [this](QScreen*) {
            const std::optional<ScreenFrames> frames = screenFrames();
            Logger::error(QStringLiteral("%1 userInfo=%2 frame %3")
                              .arg(QStringLiteral("NSWindowDidChangeScreenNotification"), QStringLiteral("(null)"),
                                   GeometryText::stringFromRect(frames ? QRectF(frames->visibleFrame) : QRectF())));
            setLayoutForScreenAspect();
            if (ImageBrowserViewController* browser = imageBrowserViewController())
                browser->setLayoutForScreenAspect();
        });
    }
    viewWillAppear();
    // Deferred so that the rest of the show handling finishes first; the guarded pointer covers a
    // controller deleted in between.
    DispatchQueue::main().async([self = QPointer<WorkflowViewControllerQV>(this)] {
        if (self)
            self->viewDidAppear();
    });
}

void WorkflowViewControllerQV::hideEvent(QHideEvent* event)
{
    ViewControllerQV::hideEvent(event);
    // Hiding by the window system, such as minimising, does not count as disappearing, which
    // matches the test in showEvent.
    if (!event->spontaneous())
        viewWillDisappear();
}

void WorkflowViewControllerQV::viewWillAppear()
{
    bindToDefaults("customLayoutMode1", QStringLiteral("prefCustomSittingLayoutOndv"));
    // A block on output lasts until the next appearance at the latest. This goes through
    // setCanOutputInputs, so observers are told as well.
    setDisabledOutputImages(false);
    DispatchQueue::main().async([self = QPointer<WorkflowViewControllerQV>(this)] {
        if (!self)
            return;
        // Previewer mode wins over a custom layout: the custom one is applied again when the
        // previewer is off and a value is stored.
        if (self->m_qavoPreviewerMode)
            self->setQavoPreviewerMode(true);
        else if (self->m_customLayoutMode1.isValid())
            self->setCustomLayoutMode1(self->m_customLayoutMode1);
    });
}

void WorkflowViewControllerQV::viewDidAppear()
{
    setLayoutForScreenAspect();
    // Landscape is the fallback when the screen's shape has not led to a layout, so the window
    // does not stay without an active group. A custom, portrait or landscape layout already in
    // force is left alone.
    if (isCustomLayoutActive() || m_portraitGroupActive || m_landscapeGroupActive)
        return;
    m_landscapeGroupActive = true;
    applyLayout(0);
}

void WorkflowViewControllerQV::viewWillDisappear()
{
    if (QAVO_TemplateViewController* area = templateViewController())
        area->viewDidDisappear();
}

// Runs once; later calls return at the flag. The flag is set before anything is undone and also
// makes bindToDefaults refuse new bindings from then on.
void WorkflowViewControllerQV::teardown()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    QObject::disconnect(m_bindings->countImages);
    for (const QMetaObject::Connection& connection : std::as_const(m_bindings->connections))
        QObject::disconnect(connection);
    m_bindings->connections.clear();
    // These two children hold bindings to this controller that are not in the connections list, so
    // they have to be released through the children themselves.
    if (PackageButtonsViewController* buttons = packagesButtonsViewController())
        buttons->unbindCanOutputImages();
    if (PrintCanvasViewController* canvas = printCanvasViewController()) {
        canvas->unbindCanOutputImages();
        canvas->unbindDestination();
    }
    for (const QByteArray& property : std::as_const(m_bindings->defaultsProperties))
        MRVKLN_binding::unbind(this, property.constData());
    m_bindings->defaultsProperties.clear();
    // Deleted after the properties are unbound, and reset to null because the controller may live
    // on after teardown.
    delete m_bindings->defaultsContext;
    m_bindings->defaultsContext = nullptr;
    NotificationCenter::defaultCenter().removeObserver(m_bindings->securecodeRefused);
    m_bindings->securecodeRefused = {};
    QObject::disconnect(m_bindings->screenChange);
}

// ---- Presented view controllers.

void WorkflowViewControllerQV::presentViewControllerAsSheet(QWidget* controller)
{
    if (!controller)
        return;
    // Makes the top-level window the owner, so Qt deletes the sheet with it if it is not
    // dismissed. Changing the parent also hides the widget, hence the show at the end.
    controller->setParent(window(), Qt::Sheet);
    // Has to be set before the sheet is shown, since Qt ignores a change of modality on a visible
    // window. It blocks input to the window that owns the sheet, not to the whole application.
    controller->setWindowModality(Qt::WindowModal);
    m_presentedViewControllers.append(controller);
    controller->show();
}

void WorkflowViewControllerQV::dismissViewController(QWidget* controller)
{
    if (!controller)
        return;
    m_presentedViewControllers.removeAll(controller);
    controller->hide();
    // The request may come from one of the controller's own buttons. Deferred deletion lets that
    // signal handler return before the object goes.
    controller->deleteLater();
}

QList<QWidget*> WorkflowViewControllerQV::presentedViewControllers() const
{
    QList<QWidget*> presented;
    // The guarded pointers turn null when a sheet is deleted without dismissViewController. Such
    // entries stay in the list and are skipped here, and the rest keep the order of presentation.
    for (const QPointer<QWidget>& controller : m_presentedViewControllers)
        if (controller)
            presented.append(controller);
    return presented;
}
