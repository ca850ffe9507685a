// The workflow window's scene, its regions' geometry and the controls the initial layout makes.
#include "WorkflowViewControllerQV.h"

#include "AppDelegate.h"
#include "ImageBrowserViewController.h"
#include "QAVO_SymbolImage.h"
#include "QAVO_TemplateViewController.h"
#include "ShoppingCartViewController.h"
#include "WorkflowViewControllerQV_p.h"

#include "Defaults.h"
#include "PartialPathControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

using namespace WorkflowValues;

namespace {

// Builds the workflow window's widgets and places them whenever a width, a mode or the window size
// changes. Setters store derived widths and offsets in members, layoutInput() gathers these into
// one input, QAVO_WorkflowLayout::frames() turns that into rectangles, and applyLayout() moves the
// views there, at once or animated. Each completed placement fits the zoom view into its tab view,
// runs the caller's completion and emits layoutApplied. performInitialLayout() has to run first:
// until it sets m_initialLayoutDone, applyLayout() moves nothing and just runs the completion.
constexpr char kLayoutActionProperty[] = "action";
constexpr QSize kSidebarImageSize(20, 15);

QWidget* makePlaceholder(const QString& name, QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(name);
    return view;
}

QToolButton* makeSymbolButton(const QString& name, const QString& symbol, const QString& toolTip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    button->setIcon(QAVO_SymbolImage::icon(symbol, 22, QColor(0xE8, 0xE8, 0xE8)));
    button->setIconSize(QSize(22, 22));
    return button;
}

// Flips a user-defaults flag; the bound property follows.
void toggleDefault(const QString& key)
{
    Defaults::standard().setBool(key, !toBool(Defaults::standard().objectForKey(key)));
}

QFont systemFont(double points, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

} // namespace

// The scene only carries pointers: every widget made here has root or one of its descendants as
// parent, and Qt deletes it along with that parent. No region gets a position here; that is left
// to applyLayout(), which skips widgets that are not direct children of the window.
WorkflowViewControllerQV::Scene WorkflowViewControllerQV::buildStandardScene(WorkflowViewControllerQV* root)
{
    Scene scene;
    scene.viewImageBrowser = makePlaceholder(QStringLiteral("viewImageBrowser"), root);
    scene.viewTemplatesList = makePlaceholder(QStringLiteral("viewTemplatesList"), root);
    scene.viewTVC = makePlaceholder(QStringLiteral("viewTVC"), root);
    scene.viewPackageCanvasTabView = makePlaceholder(QStringLiteral("viewPackageCanvasTabView"), root);
    scene.viewTabView = makePlaceholder(QStringLiteral("viewTabView"), root);
    scene.viewZoomShift = makePlaceholder(QStringLiteral("viewZoomShift"), scene.viewTabView);
    scene.viewShoppingCart = makePlaceholder(QStringLiteral("viewShoppingCart"), root);

    // The button row: the current photo's path, the photo effect and the row's commands.
    auto* row = new QWidget(root);
    row->setObjectName(QStringLiteral("viewButtons"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    // The stretch of 1 gives the path control all the spare width, while the effect menu and the
    // buttons keep their own size.
    rowLayout->addWidget(new PartialPathControl(row), 1);
    auto* effects = new QComboBox(row);
    effects->setObjectName(QStringLiteral("popUpPhotoEffect"));
    effects->setToolTip(QStringLiteral("Photo Effect"));
    // activated is sent for a choice by the user, not for an index set in code, so updating the
    // menu from the model does not write the value back. Items without data are ignored.
    QObject::connect(effects, &QComboBox::activated, root, [root, effects](int index) {
        const QVariant item = effects->itemData(index);
        if (item.isValid())
            root->setIndexSelectedPhotoEffect(item.value<qsizetype>());
    });
    rowLayout->addWidget(effects);
    auto addRowButton = [row, rowLayout](const QString& title, const QString& action) {
        auto* button = new QPushButton(title, row);
        button->setObjectName(action);
        button->setProperty(kLayoutActionProperty, action);
        button->setFlat(true);
        rowLayout->addWidget(button);
        return button;
    };
    QObject::connect(addRowButton(QStringLiteral("Add More"), QStringLiteral("addMore:")), &QPushButton::clicked, root,
                     [root] { root->addMore(root->buttonAddMore()); });
    QObject::connect(addRowButton(QStringLiteral("Visual Search"), QStringLiteral("visualSearch:")), &QPushButton::clicked, root,
                     [root] { root->visualSearch(root->buttonVisualSearch()); });
    // Kept in a variable, unlike the two buttons above, because its handler passes the button
    // itself as the sender.
    QPushButton* preview = addRowButton(QStringLiteral("Preview"), QStringLiteral("showFullscreenPreview:"));
    QObject::connect(preview, &QPushButton::clicked, root, [root, preview] {
        if (QAVO_TemplateViewController* area = root->templateViewController())
            area->showFullscreenPreview(preview);
    });
    scene.viewButtons = row;
    scene.popUpPhotoEffect = effects;

    auto* showList = new QToolButton(root);
    showList->setObjectName(QStringLiteral("buttonShowPreviewTemplates"));
    showList->setAutoRaise(true);
    QObject::connect(showList, &QToolButton::clicked, root, [] { toggleDefault(QStringLiteral("prefHidePreviewTemplatesList")); });
    auto* showColumn = new QToolButton(root);
    showColumn->setObjectName(QStringLiteral("buttonShowRHSColumn"));
    showColumn->setAutoRaise(true);
    QObject::connect(showColumn, &QToolButton::clicked, root, [] { toggleDefault(QStringLiteral("prefHideRHSColumn")); });
    scene.buttonShowPreviewTemplates = showList;
    scene.buttonShowRHSColumn = showColumn;

    // The controls of custom layout 1.
    auto* takePhoto = new QPushButton(QStringLiteral("TAKE PHOTO"), root);
    takePhoto->setObjectName(QStringLiteral("buttonTakePhoto"));
    QObject::connect(takePhoto, &QPushButton::clicked, root, [takePhoto] {
        if (AppDelegate* delegate = AppDelegate::shared())
            delegate->sendGrabImage(takePhoto);
    });
    auto* nextCustomer = new QPushButton(QStringLiteral("NEXT CUSTOMER"), root);
    nextCustomer->setObjectName(QStringLiteral("buttonNextCustomer"));
    QObject::connect(nextCustomer, &QPushButton::clicked, root, [root, nextCustomer] {
        if (ImageBrowserViewController* browser = root->imageBrowserViewController())
            browser->promptNextCustomer(nextCustomer);
    });
    for (QPushButton* button : {takePhoto, nextCustomer}) {
        button->setFont(systemFont(17, QFont::Bold));
        button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #476C5B; border: 2px solid white; border-radius: 10px; }"
                                             "QPushButton:pressed { background: #213F25; }"));
    }
    auto* settings = makeSymbolButton(QStringLiteral("buttonSettings"), QStringLiteral("gearshape"), QStringLiteral("Settings"), root);
    QObject::connect(settings, &QToolButton::clicked, root, [settings] {
        if (AppDelegate* delegate = AppDelegate::shared())
            delegate->showPreferencesWindow(settings);
    });
    auto* returnToMain = makeSymbolButton(QStringLiteral("buttonReturnToMain"), QStringLiteral("house"), QStringLiteral("Return to Main"), root);
    QObject::connect(returnToMain, &QToolButton::clicked, root, [returnToMain] {
        if (AppDelegate* delegate = AppDelegate::shared())
            delegate->psuedoQuit(returnToMain);
    });
    scene.buttonTakePhoto = takePhoto;
    scene.buttonNextCustomer = nextCustomer;
    scene.buttonSettings = settings;
    scene.buttonReturnToMain = returnToMain;
    return scene;
}

// ---- Initial layout.

void WorkflowViewControllerQV::performInitialLayout()
{
    pinZoomShiftView();
    // Each control is made only while its member is empty, so one that already exists is kept and
    // a repeated call adds no second label, row or button.
    if (!m_labelImageCount)
        makeCountLabel();
    if (!m_labelStoreLocation)
        makeStoreLabel();
    if (!m_fieldScanCode)
        makeScanCodeRow();
    if (!m_buttonHamburger)
        makeAdministratorButton();
    m_standardGroupActive = true;
    if (m_buttonShowRHSColumn)
        m_buttonShowRHSColumn->setIcon(QIcon(QPixmap::fromImage(imageToggleLowerRightSidebar(kSidebarImageSize))));
    if (m_buttonShowPreviewTemplates)
        m_buttonShowPreviewTemplates->setIcon(QIcon(QPixmap::fromImage(imageToggleLowerLeftSidebar(kSidebarImageSize))));
    for (QAbstractButton* toggle : {m_buttonShowRHSColumn.data(), m_buttonShowPreviewTemplates.data()})
        if (toggle)
            toggle->setIconSize(kSidebarImageSize);
    // Must be set before the call below, which would otherwise return without placing anything.
    m_initialLayoutDone = true;
    applyLayout(0);
}

void WorkflowViewControllerQV::makeCountLabel()
{
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("labelImageCount"));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(systemFont(19, QFont::DemiBold));
    label->setStyleSheet(QStringLiteral("color: white;"));
    label->hide();
    m_labelImageCount = label;
    ImageBrowserViewController* browser = imageBrowserViewController();
    if (!browser)
        return;
    // The text is set later on the main queue, when the label may already be gone, hence the
    // guarded pointer. A count of 1 reads "1 image"; 0 and 5 read "0 images" and "5 images".
    auto show = [label = QPointer<QLabel>(label)](qint64 count) {
        DispatchQueue::main().async([label, count] {
            if (label)
                label->setText(QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("image") : QStringLiteral("images")));
        });
    };
    // The signal reports only changes, so the present count is shown once by hand.
    show(browser->countImagesDisplayed());
    m_bindings->countImages = connect(browser, &ImageBrowserViewController::countImagesDisplayedChanged, this, show);
}

void WorkflowViewControllerQV::makeStoreLabel()
{
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("labelStoreLocation"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFont(systemFont(19, QFont::DemiBold));
    label->setStyleSheet(QStringLiteral("color: white;"));
    label->hide();
    m_labelStoreLocation = label;
    bindToDefaults("storeLocationID", QStringLiteral("prefPackageUploaderLocationID"));
}

void WorkflowViewControllerQV::makeScanCodeRow()
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("viewScanCode"));
    row->setAttribute(Qt::WA_StyledBackground);
    // The selector names the row alone; a rule without it would also reach the field and the
    // button inside.
    row->setStyleSheet(QStringLiteral("#viewScanCode { background: white; border-radius: 10px; }"));
    row->hide();

    auto* field = new QLineEdit(row);
    field->setObjectName(QStringLiteral("fieldScanCode"));
    QFont font = systemFont(19, QFont::Bold);
    font.setStretch(QFont::Condensed);
    // Without a condensed face the placeholder would not fit the kiosk's row: the size gives way.
    const int room = int(QAVO_WorkflowLayout::kCustomImageBrowserWidth) - 14 - 6 - 46 - 8;
    // The room is the custom browser width less 74: the 14 margin, the 6 gap, the 46 button and 8
    // to spare. From 19 points the size falls by half a point at a time, at most 14 steps, and
    // stops at 12 even if the text is still too wide.
    while (font.pointSizeF() > 12 && QFontMetrics(font).horizontalAdvance(QStringLiteral("ENTER SECURECODE ™")) > room)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    field->setFont(font);
    field->setFrame(false);
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Text colours are fixed because the row is white whatever the application palette says; light
    // text from a dark palette would vanish on it.
    QPalette colours = field->palette();
    colours.setColor(QPalette::Text, Qt::black);
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::PlaceholderText, QColor::fromRgbF(0.72, 0.72, 0.72, 1));
    field->setPalette(colours);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    field->setPlaceholderText(QStringLiteral("ENTER SECURECODE ™"));
    connect(field, &QLineEdit::returnPressed, this, [this, field] { submitScannedCode(field); });

    auto* submit = new QToolButton(row);
    submit->setObjectName(QStringLiteral("buttonSubmitScanCode"));
    submit->setAutoRaise(true);
    submit->setAccessibleDescription(QStringLiteral("Submit securecode"));
    submit->setToolTip(QStringLiteral("Submit securecode"));
    submit->setIcon(QAVO_SymbolImage::icon(QStringLiteral("arrow.right"), 20, QColor::fromRgbF(0.12, 0.16, 0.13, 1)));
    submit->setIconSize(QSize(20, 20));
    // This width is also part of the room computed for the placeholder above, so the two have to
    // change together.
    submit->setFixedWidth(46);
    submit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The row clips its contents to its rounded corners; the button takes the trailing ones.
    submit->setStyleSheet(QStringLiteral("QToolButton { background: rgba(249, 191, 5, 255); border: none; "
                                         "border-top-right-radius: 10px; border-bottom-right-radius: 10px; }"));
    connect(submit, &QToolButton::clicked, this, [this, submit] { submitScannedCode(submit); });

    // Field 14 in from the row's leading edge and 6 before the button; the button fills the row's
    // height at its trailing edge, 46 wide.
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 0, 0, 0);
    layout->setSpacing(6);
    // Centring lets the field keep its natural height; the button is added without an alignment
    // and therefore stretches to the full height of the row.
    layout->addWidget(field, 1, Qt::AlignVCenter);
    layout->addWidget(submit);

    m_viewScanCode = row;
    m_fieldScanCode = field;
    m_buttonSubmitScanCode = submit;
    // Started along with the row, because the alert for a refusal returns the focus to this field
    // when it closes. The row is made once, so there is one observer.
    observeSecurecodeRefusals();
}

void WorkflowViewControllerQV::makeAdministratorButton()
{
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("buttonHamburger"));
    button->setAccessibleDescription(QStringLiteral("Settings"));
    button->setIcon(QAVO_SymbolImage::icon(QStringLiteral("line.3.horizontal"), 24, QColor(0xE8, 0xE8, 0xE8)));
    button->setIconSize(QSize(24, 24));
    // The look is copied only when the settings button really is a QToolButton, as other button
    // classes lack these properties.
    if (auto* settings = qobject_cast<QToolButton*>(m_buttonSettings.data())) {
        // The administrator button looks like the settings button it covers.
        button->setAutoRaise(settings->autoRaise());
        button->setToolButtonStyle(settings->toolButtonStyle());
        button->setStyleSheet(settings->styleSheet());
    }
    button->setToolTip(QStringLiteral("Settings (service code required)"));
    button->hide();
    connect(button, &QToolButton::clicked, this, [this, button] { showOndrivuAdminButtons(button); });
    // Assigned before the binding, which applies the current visibility through this member
    // straight away. With the member still empty, the button would stay hidden until the next
    // change signal.
    m_buttonHamburger = button;
    bindOndrivuAdminVisibility();
}

void WorkflowViewControllerQV::pinZoomShiftView()
{
    // Goes on only when the view in place is the zoom controller's own; a placeholder still
    // standing there is left alone.
    if (!m_viewZoomShift || !m_viewTabView || m_viewZoomShift != m_zoomShiftViewController)
        return;
    if (m_viewZoomShift->parentWidget() != m_viewTabView)
        m_viewZoomShift->setParent(m_viewTabView);
    // The tab view's rect() starts at 0,0 in its own coordinates, which is what a child needs; its
    // geometry() would shift the zoom view by the tab view's position in the window.
    m_viewZoomShift->setGeometry(m_viewTabView->rect());
    // Qt hides a widget when its parent changes, so visibility is set again here. The view ends up
    // hidden only when the custom group is active and the tab view is not visible.
    m_viewZoomShift->setVisible(m_viewTabView->isVisible() || !m_customGroupActive);
}

// ---- Sidebar images.

QImage WorkflowViewControllerQV::imageToggleLowerLeftSidebar(const QSize& size)
{
    constexpr qreal scale = 2;
    // Twice the pixels at a device pixel ratio of 2: a size of 20 by 15 gives 40 by 30 pixels,
    // while the painter still works in 20 by 15 units.
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = QApplication::palette().color(QPalette::Mid);
    const QRectF bounds(QPointF(0, 0), QSizeF(size));
    // A tenth is taken off every side: 20 by 15 leaves a 16 by 12 rectangle starting at 2, 1.5.
    const QRectF inset = bounds.adjusted(bounds.width() * 0.1, bounds.height() * 0.1, -bounds.width() * 0.1, -bounds.height() * 0.1);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(inset, 1, 1);
    // The sidebar: from the inset rectangle's lower-left corner, a fifth of its width and 70 % of its
    // height; a line across at the sidebar's top.
    const QRectF sidebar(inset.left(), inset.bottom() - inset.height() * 0.7, inset.width() * 0.2, inset.height() * 0.7);
    // With that 16 by 12 rectangle the bar is 3.2 wide and 8.4 high, and the line across lies at
    // 13.5 - 8.4 = 5.1 from the top.
    painter.fillRect(sidebar, colour);
    painter.drawLine(QPointF(inset.left(), sidebar.top()), QPointF(inset.right(), sidebar.top()));
    painter.end();
    return image;
}

QImage WorkflowViewControllerQV::imageToggleLowerRightSidebar(const QSize& size)
{
    // Flipped left to right only, so the bar moves to the right edge and stays at the bottom.
    QImage image = imageToggleLowerLeftSidebar(size).mirrored(true, false);
    image.setDevicePixelRatio(2);
    return image;
}

// ---- Named sizes.

double WorkflowViewControllerQV::paddedWidthRHSColumn() const
{
    return QAVO_WorkflowLayout::paddedWidthRHSColumn(m_widthRHSColumnPoints);
}

double WorkflowViewControllerQV::portraitPanelWidthConstant() const
{
    return QAVO_WorkflowLayout::portraitPanelWidthConstant(toDouble(m_widthPanelPortrait), m_widthRHSColumnPoints);
}

double WorkflowViewControllerQV::shoppingCartHeight()
{
    // Zero stands for "not measured yet": as long as no cart or view yields a height, each call
    // tries again, and the first non-zero result is kept. The larger value wins, so a fitting
    // height of 180 and a view 220 high give 220.
    if (m_shoppingCartHeight == 0) {
        double fitting = 0;
        if (ShoppingCartViewController* cart = shoppingCartViewController())
            fitting = cart->fittingHeight();
        m_shoppingCartHeight = std::max(fitting, m_viewShoppingCart ? double(m_viewShoppingCart->height()) : 0.0);
    }
    return m_shoppingCartHeight;
}

double WorkflowViewControllerQV::shoppingCartTopOffset()
{
    // With the cart mode off the height is not even measured. With it on, a cart of 200 and a
    // camera offset of 30 give 230.
    return toBool(m_shoppingCartMode) ? shoppingCartHeight() + m_cameraAppOffset : 0;
}

void WorkflowViewControllerQV::updateCartTop()
{
    // Only stores the offset; the views move at the next applyLayout(), so callers have to follow
    // up with one.
    m_shoppingCartTopConstant = shoppingCartTopOffset();
}

void WorkflowViewControllerQV::setWidthRHSColumn(const QVariant& packageButtonsWidth)
{
    m_widthRHSColumn = packageButtonsWidth;
    // Comes before the padded width and the portrait panel width, which are both computed from
    // this member.
    m_widthRHSColumnPoints = QAVO_WorkflowLayout::widthRHSColumnForPackageButtonsWidth(toDouble(packageButtonsWidth));
    // While the column is hidden, or the cart is shown on a portrait display, the width in use
    // stays as it is. The new width is still remembered in m_widthRHSColumnPoints.
    const bool portraitCart = toBool(m_shoppingCartMode) && m_hasPortraitDisplay;
    if (!toBool(m_hideRHSColumn) && !portraitCart)
        m_rhsColumnWidthConstant = m_widthRHSColumnPoints;
    m_rhsColumnWidthPaddedConstant = paddedWidthRHSColumn();
    m_portraitPanelWidthConstant = portraitPanelWidthConstant();
    applyLayout(0);
}

void WorkflowViewControllerQV::setWidthPanelPortrait(const QVariant& width)
{
    m_widthPanelPortrait = width;
    m_portraitPanelWidthConstant = portraitPanelWidthConstant();
    applyLayout(0);
}

void WorkflowViewControllerQV::resetImageBrowserConstraints(QWidget* view)
{
    // The browser's own view is back in the window: it is placed like the standard browser again,
    // and the layout mode's group is applied anew.
    if (view && view->parentWidget() != this) {
        // Qt hides a widget on reparenting, so show() has to follow. The layout mode is applied
        // again even when the view was in place or null.
        view->setParent(this);
        view->show();
    }
    setLayoutMode(m_layoutMode);
}

// ---- Applying the geometry.

QAVO_WorkflowLayout::Input WorkflowViewControllerQV::layoutInput() const
{
    QAVO_WorkflowLayout::Input input;
    input.root = size();
    input.arrangement = m_customGroupActive ? QAVO_WorkflowLayout::Arrangement::Custom1 : QAVO_WorkflowLayout::Arrangement::Standard;
    // Landscape wins when both groups are active; with neither, the input keeps its default
    // orientation. Mode 0 likewise takes precedence over mode 1 below.
    if (m_portraitGroupActive && !m_landscapeGroupActive)
        input.orientation = QAVO_WorkflowLayout::Orientation::Portrait;
    else if (m_landscapeGroupActive)
        input.orientation = QAVO_WorkflowLayout::Orientation::Landscape;
    if (m_mode0GroupActive)
        input.modeGroup = QAVO_WorkflowLayout::ModeGroup::Mode0;
    else if (m_mode1GroupActive)
        input.modeGroup = QAVO_WorkflowLayout::ModeGroup::Mode1;
    else
        input.modeGroup = QAVO_WorkflowLayout::ModeGroup::None;
    input.navigationPanelShown = m_navigationPanelShown;
    input.rhsColumnWidth = m_rhsColumnWidthConstant;
    input.rhsColumnWidthPadded = m_rhsColumnWidthPaddedConstant;
    input.templatesListLeading = m_templatesListLeading;
    input.shoppingCartTopOffset = m_shoppingCartTopConstant;
    input.shoppingCartLeading = m_shoppingCartLeading;
    input.portraitPanelWidth = m_portraitPanelWidthConstant;
    // Takes the stored height, since shoppingCartHeight() may measure and store and so cannot be
    // called from a const method. It stays 0 until something has called that method.
    input.shoppingCartHeight = m_shoppingCartHeight;
    input.packageTabsPreferredHeight = m_packageTabsPreferredHeight;
    // The size hint of this one button is passed as the size for the custom controls. Where a
    // widget is missing, the input keeps its default.
    if (m_buttonTakePhoto)
        input.customControlSize = m_buttonTakePhoto->sizeHint();
    if (m_labelStoreLocation)
        input.storeLabelSize = m_labelStoreLocation->sizeHint();
    if (m_labelImageCount)
        input.countLabelHeight = m_labelImageCount->sizeHint().height();
    return input;
}

void WorkflowViewControllerQV::runAnimationGroup(double seconds, const std::function<void()>& changes, std::function<void()> completion)
{
    // The changes only need to alter the members that layoutInput() reads; the animation then runs
    // to the resulting frames. A change that calls applyLayout(0) itself, as setWidthRHSColumn()
    // does, has already moved the views and leaves nothing to animate.
    if (changes)
        changes();
    applyLayout(seconds, std::move(completion));
}

void WorkflowViewControllerQV::applyLayout(double animationSeconds, std::function<void()> completion)
{
    // The completion still runs, so a caller that continues its work there is not left waiting.
    if (!m_initialLayoutDone) {
        if (completion)
            completion();
        return;
    }
    if (m_animation) {
        // A newer layout takes over: the running group ends its work now, and the geometry below
        // is the final one.
        std::function<void()> interrupted = std::exchange(m_animationFinish, {});
        // Stopping a group midway does not make it report that it finished, so its closing work is
        // called by hand. That work was taken out of the member first and therefore cannot run
        // twice.
        m_animation->stop();
        if (interrupted)
            interrupted();
    }
    const QAVO_WorkflowLayout::Frames frames = QAVO_WorkflowLayout::frames(layoutInput());
    const QList<std::pair<QWidget*, QRectF>> placed = {
        {m_viewImageBrowser, frames.imageBrowser},
        {m_viewButtons, frames.buttonRow},
        {m_buttonShowPreviewTemplates, frames.previewTemplatesToggle},
        {m_buttonShowRHSColumn, frames.rhsColumnToggle},
        {m_viewTemplatesList, frames.templatesList},
        {m_viewTVC, frames.templateArea},
        {m_viewPackageCanvasTabView, frames.packageTabsPlaceholder},
        {m_viewPackageCanvasTabViewActual, frames.packageTabs},
        {m_viewTabView, frames.tabContainer},
        {m_viewShoppingCart, frames.shoppingCart},
        {m_buttonTakePhoto, frames.takePhoto},
        {m_buttonNextCustomer, frames.nextCustomer},
        {m_buttonSettings, frames.settings},
        {m_buttonReturnToMain, frames.returnToMain},
        {m_buttonHamburger, frames.administrator},
        {m_labelStoreLocation, frames.storeLabel},
        {m_labelImageCount, frames.countLabel},
        {m_viewScanCode, frames.scanCode},
    };
    QList<std::pair<QWidget*, QRect>> moves;
    // A null rectangle leaves the view where it is. The frames are in this widget's coordinates,
    // so a view that has been moved to another parent is skipped too.
    for (const auto& [view, rect] : placed) {
        if (view && !rect.isNull() && view->parentWidget() == this)
            moves.append({view, rect.toRect()});
    }
    // The navigation panel lies inside the image browser; only its x and width are the window's.
    if (ImageBrowserViewController* browser = imageBrowserViewController()) {
        if (auto* panel = browser->findChild<QWidget*>(kNavigationPanelName)) {
            QRect rect = panel->geometry();
            // QRect::setX() moves the left edge and keeps the right one, which changes the width:
            // x 0 and width 100 become x 20 and width 80. The width is therefore set afterwards; y
            // and height stay as they were.
            rect.setX(qRound(frames.navigationPanelX));
            rect.setWidth(qRound(frames.navigationPanelWidth));
            moves.append({panel, rect});
        }
    }
    // The last one raised lies on top, so the order is package tabs, then cart, then the
    // administrator button above both.
    for (QWidget* overlay : {m_viewPackageCanvasTabViewActual.data(), m_viewShoppingCart.data(), static_cast<QWidget*>(m_buttonHamburger.data())})
        if (overlay)
            overlay->raise();

    // Shared by the immediate and the animated path. The zoom view is fitted first because it
    // copies the tab view's size, which is final only by then; the signal goes out after the
    // completion.
    auto finish = [self = QPointer<WorkflowViewControllerQV>(this), completion = std::move(completion)] {
        if (!self)
            return;
        self->pinZoomShiftView();
        if (completion)
            completion();
        Q_EMIT self->layoutApplied();
    };
    // A hidden window is placed directly as well, and the completion has then already run when
    // this method returns.
    if (animationSeconds <= 0 || !isVisible()) {
        for (const auto& [view, rect] : moves)
            view->setGeometry(rect);
        finish();
        return;
    }
    auto* group = new QParallelAnimationGroup(this);
    for (const auto& [view, rect] : moves) {
        if (view->geometry() == rect)
            continue;
        auto* animation = new QPropertyAnimation(view, "geometry", group);
        animation->setDuration(qRound(animationSeconds * 1000));
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        // No start value is given, so each animation begins at the view's current geometry. A
        // layout that interrupts another thus carries on from where the views stand.
        animation->setEndValue(rect);
        group->addAnimation(animation);
    }
    m_animation = group;
    // Stored before the group starts, because both the handler below and an interrupting
    // applyLayout() take the closing work from this member. Whichever comes first empties it.
    m_animationFinish = finish;
    connect(group, &QAbstractAnimation::finished, this, [this] {
        if (std::function<void()> done = std::exchange(m_animationFinish, {}))
            done();
    });
    // The group deletes itself, with its child animations, both at its natural end and when a
    // newer layout stops it.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void WorkflowViewControllerQV::resizeEvent(QResizeEvent* event)
{
    ViewControllerQV::resizeEvent(event);
    // The offset has to be current before applyLayout(), which reads the stored value. The zero
    // duration also ends a running animation, whose target frames belonged to the old size.
    updateCartTop();
    placeOrderStatus();
    applyLayout(0);
}
