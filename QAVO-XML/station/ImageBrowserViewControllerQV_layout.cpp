// The browser's presentations besides the plain strip: custom layout 1 (the kiosk panel with its touch
// scroller) and the previewer's colours, wallpaper and name label; the layout passes of the browser's
// view and the sliding of the customer-information panel.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "CustomerInfoView.h"

#include "Defaults.h"
#include "ImageBrowserGrid.h"
#include "ImageBrowserGridController.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Image.h"
#include "MRVKLN_NSColor.h"
#include "MRVKLN_color.h"
#include "NewCustomerPanel.h"
#include "QAVO_InvisibleScroller.h"
#include "QAVO_PreviewerItem.h"
#include "QAVO_PreviewerItemCustom1.h"
#include "QAVO_TouchScroller.h"

#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>

// Switches the browser between its plain strip, the kiosk panel and the previewer's look, and
// draws the background they share. Colour, wallpaper, corner radius and masking live in
// m_viewLayer: setters change it, showViewLayer() applies it to the grid and the mask, and
// paintEvent() paints it. Layout requests go through setNeedsLayout(), which gathers them into one
// later pass of viewWillLayout() and viewDidLayout(), while a resize runs both at once. The height
// constraint ties the modes together: sizeHint() reports it while it is active, and the kiosk
// panel releases it.
const QString ImageBrowserViewControllerQV::kCustomLayoutBackgroundColorCode = QStringLiteral("476C5B");
const char* const ImageBrowserViewControllerQV::kNavigationStripName = "navigationStrip";
const char* const ImageBrowserViewControllerQV::kCustomerNameLabelName = "customerName";

namespace {

const QString kPrefCustomSittingLayoutKey = QStringLiteral("prefCustomSittingLayoutOndv");
constexpr double kCustomLayoutCornerRadius = 7;
// Room on the right of the grid for the touch scroller.
const QMarginsF kCustomLayoutSectionInset(4, 0, 38, 0);
constexpr double kTouchScrollerThumbHeight = 28;
constexpr double kTouchScrollerButtonHeight = 44;
constexpr double kNameShadowBlurRadius = 5;

// An amber that reads well on the green panel.
QColor touchScrollerAmber()
{
    return QColor::fromRgbF(0.9775f, 0.7504f, 0.0182f, 1.0f);
}

// The picture of a wallpaper setting; none for a folder or anything unreadable.
QImage wallpaperPicture(const QVariant& setting)
{
    QString path;
    if (setting.typeId() == QMetaType::QUrl)
        path = setting.toUrl().isLocalFile() ? setting.toUrl().toLocalFile() : QString();
    else if (setting.typeId() == QMetaType::QString)
        path = setting.toString().startsWith(QLatin1String("file:")) ? QUrl(setting.toString()).toLocalFile() : setting.toString();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {};
    const std::shared_ptr<MRVKLN_Image> image = MRVKLN_Image::imageWithObject(QUrl::fromLocalFile(path));
    return image ? image->cgImage() : QImage();
}

// Builds the set of callbacks through which the grid controller handles one tile class without
// knowing its type. Each callback casts the widget back to Cell and leaves a widget of another
// class alone.
template <typename Cell>
ImageBrowserGridController::CellClass previewerCellClass()
{
    ImageBrowserGridController::CellClass cellClass;
    cellClass.make = [](QWidget* parent) -> QWidget* { return new Cell(parent); };
    cellClass.configure = [](QWidget* cell, QAVO_ImageURLObserver* workflow, const QAVO_ImageURLPtr& item, int index) {
        if (auto* tile = qobject_cast<Cell*>(cell)) {
            tile->setWorkflow(workflow);
            tile->setImageItem(item);
            tile->setIndex(index);
        }
    };
    cellClass.setSelected = [](QWidget* cell, bool selected) {
        if (auto* tile = qobject_cast<Cell*>(cell))
            tile->setSelected(selected);
    };
    cellClass.prepareForReuse = [](QWidget* cell) {
        if (auto* tile = qobject_cast<Cell*>(cell))
            tile->prepareForReuse();
    };
    return cellClass;
}

} // namespace

// Meant to run once, after the grid controller exists: the connections are made to lambdas, which
// Qt does not recognise as duplicates, so a second call would double each reaction.
void ImageBrowserViewControllerQV::setUpViewLayer()
{
    // The previewer's tiles are the grid's cells in the previewer and in custom layout 1.
    m_gridController->setCellClass(ImageBrowserGridController::kPreviewerItem, previewerCellClass<QAVO_PreviewerItem>());
    m_gridController->setCellClass(ImageBrowserGridController::kPreviewerItemImageOnly,
                                   previewerCellClass<QAVO_PreviewerItemImageOnly>());
    m_gridController->setCellClass(ImageBrowserGridController::kPreviewerItemCustom1, previewerCellClass<QAVO_PreviewerItemCustom1>());
    // The name label's colour follows the customer's name as it changes (with the window title).
    connect(this, &ImageBrowserViewControllerQV::titleWindowChanged, this, [this] { qavoPreviewerModeLabelColor(); });
    // The previewer's look comes and goes with the sitting, not only when a setting changes.
    connect(this, &ImageBrowserViewControllerQV::operationModeChanged, this, [this] { applyPreviewerLook(); });
}

void ImageBrowserViewControllerQV::applyPreviewerLook()
{
    // The stored values are passed through their own setters again, because the setters keep a
    // value outside the previewer without showing it. Entering the mode is the moment they take
    // effect.
    if (qavoPreviewerMode()) {
        setQavoPreviewerModeBackgroundColor(m_qavoPreviewerModeBackgroundColor);
        setQavoPreviewerModeTextColor(m_qavoPreviewerModeTextColor);
    } else if (!m_customLayoutMode1) {
        // Outside the previewer the colour is cleared, except in custom layout 1, whose panel
        // colour belongs to setCustomLayoutMode1().
        m_viewLayer.backgroundColor = Qt::transparent;
    }
    // Called in either mode: outside the previewer it empties the picture, and its showViewLayer()
    // is also what makes the transparent colour above visible.
    setQavoPreviewerModeWallpaper(m_qavoPreviewerModeWallpaper);
    setNeedsLayout();
}

// ---- Mode predicates -----------------------------------------------------------------------------

bool ImageBrowserViewControllerQV::isCustomLayoutActive() const
{
    // Answers from the setting and the operation mode, not from m_customLayoutMode1, so it tells
    // whether the layout is wanted, not whether it has been switched on. The previewer takes
    // precedence over the setting.
    if (qavoPreviewerMode())
        return false;
    return Defaults::standard().boolForKey(kPrefCustomSittingLayoutKey) && m_operationMode == kOperationModeSitting;
}

// ---- Custom layout 1 -----------------------------------------------------------------------------

QAVO_TouchScroller* ImageBrowserViewControllerQV::touchScroller() const
{
    return d->m_touchScroller;
}

// Looked up by object name on each call; null when no such child exists, which callers must check.
QWidget* ImageBrowserViewControllerQV::navigationStrip() const
{
    return findChild<QWidget*>(QLatin1String(kNavigationStripName));
}

// Switches the whole presentation and can be called again with the same value: the touch scroller
// is created once, and the scroll bars are exchanged only if they have not been already.
void ImageBrowserViewControllerQV::setCustomLayoutMode1(bool on)
{
    m_customLayoutMode1 = on;

    // The grid: a vertical grid with room for the touch scroller, or the horizontal strip.
    m_collectionView->setSectionInset(on ? kCustomLayoutSectionInset : QMarginsF());
    applyGridScrollDirection();
    invalidateLayout();
    // The cells on screen are of the other layout's kind.
    reloadCollectionViewImages();

    // The panel behind the grid.
    m_viewLayer.backgroundColor = on ? MRVKLN_NSColor::colorWithHexColor(kCustomLayoutBackgroundColorCode) : QColor(Qt::transparent);
    // Radius and masking go together: with masking on, showViewLayer() cuts the widget to the
    // rounded shape and resizeEvent() renews the cut; with it off, the mask is removed.
    m_viewLayer.cornerRadius = on ? kCustomLayoutCornerRadius : 0;
    m_viewLayer.masksToBounds = on;
    showViewLayer();

    // The navigation strip gives up its room while hidden (a hidden widget takes none in a layout).
    if (QWidget* strip = navigationStrip()) {
        d->m_navStripVerticalConstraintsGathered = true;
        strip->setVisible(!on);
    }

    // The fixed height is released, so the browser yields to the surrounding layout.
    if (!m_constraintHeightOfCollectionView)
        m_constraintHeightOfCollectionView = HeightConstraint{m_heightOfCollectionView, false};
    if (on) {
        // Inactive, the constraint no longer decides sizeHint(), and the Ignored policy makes the
        // surrounding layout disregard the hint's height. Both are needed for the panel to take
        // whatever height it is given.
        m_constraintHeightOfCollectionView->active = false;
        setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
        m_collectionView->setSizePolicy(m_collectionView->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    } else {
        // The strip's own height is put back first; in the previewer, the layout pass requested at
        // the end replaces it with the window's height.
        m_constraintHeightOfCollectionView->constant = m_heightOfCollectionView;
        m_constraintHeightOfCollectionView->active = true;
        setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        m_collectionView->setSizePolicy(m_collectionView->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    }
    invalidateLayout();

    if (on) {
        // Kept after the layout is switched off, only detached and hidden, so its colours and
        // sizes are set once. As a child widget it is deleted with the browser.
        if (!d->m_touchScroller) {
            d->m_touchScroller = new QAVO_TouchScroller(this);
            d->m_touchScroller->setObjectName(QStringLiteral("touchScroller"));
            d->m_touchScroller->setArrowColor(touchScrollerAmber());
            d->m_touchScroller->setThumbColor(touchScrollerAmber());
            d->m_touchScroller->setBackgroundFillColor(MRVKLN_NSColor::colorWithHexColor(kCustomLayoutBackgroundColorCode));
            d->m_touchScroller->setThumbHeight(kTouchScrollerThumbHeight);
            d->m_touchScroller->setButtonHeight(kTouchScrollerButtonHeight);
        }
        d->m_touchScrollerConstraintsMade = true;
        // Must be set before placeTouchScroller(), which does nothing while it is false.
        m_touchScrollerConstraintsActive = true;
        placeTouchScroller();
        d->m_touchScroller->raise();   // above the grid
        d->m_touchScroller->show();
        // The grid's own scrollers go first: the touch scroller follows the scroll bar it finds.
        if (!qobject_cast<QAVO_InvisibleScroller*>(m_collectionView->horizontalScrollBar())) {
            // These flags remember that the grid's own bars were replaced, so switching off puts
            // plain bars back only after such an exchange. Testing for an invisible bar keeps a
            // repeated call from exchanging them again.
            d->m_nativeHorizontalScroller = true;
            d->m_nativeVerticalScroller = true;
            m_collectionView->setHorizontalScrollBar(new QAVO_InvisibleScroller(Qt::Horizontal));
            m_collectionView->setVerticalScrollBar(new QAVO_InvisibleScroller(Qt::Vertical));
        }
        // Attached after the exchange, because setting a new scroll bar deletes the old one and
        // the scroller would have followed a bar that is gone.
        d->m_touchScroller->attachToScrollView(m_collectionView);
        if (NewCustomerPanel* panel = currentPanelNewCustomer(); panel && !panel->keypadButton())
            panel->installKeypadButton();
    } else {
        if (d->m_touchScroller) {
            // Detached before the bars are replaced below, for the same reason: replacing them
            // deletes the ones it follows.
            d->m_touchScroller->detach();
            d->m_touchScroller->hide();
        }
        m_touchScrollerConstraintsActive = false;
        if (d->m_nativeHorizontalScroller)
            m_collectionView->setHorizontalScrollBar(new QScrollBar(Qt::Horizontal));
        if (d->m_nativeVerticalScroller)
            m_collectionView->setVerticalScrollBar(new QScrollBar(Qt::Vertical));
        d->m_nativeHorizontalScroller = false;
        d->m_nativeVerticalScroller = false;
        // The previewer's colour and wallpaper come back (the workflow window switches the layout
        // off each time it appears, which left the previewer without its look).
        if (qavoPreviewerMode())
            applyPreviewerLook();
    }
    refreshSceneControls();
    setNeedsLayout();
}

// Needed whenever the size changes, as the scroller is placed by hand and not by a layout. For a
// browser 400 wide it starts at 364 and covers the full height.
void ImageBrowserViewControllerQV::placeTouchScroller()
{
    // Trailing, top and bottom on the browser's edges, 36 wide.
    if (d->m_touchScroller && m_touchScrollerConstraintsActive)
        d->m_touchScroller->setGeometry(QRect(int(width() - kTouchScrollerWidth), 0, int(kTouchScrollerWidth), height()));
}

// ---- Layout passes -------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::setNeedsLayout()
{
    // The size hint is announced at once on each call; only the layout pass is gathered.
    updateGeometry();
    // Several requests before the main queue gets its turn lead to a single pass.
    if (d->m_layoutPending)
        return;
    d->m_layoutPending = true;
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this)] {
        if (!self)
            return;
        // Cleared before the pass runs, so that a request made during it queues another one
        // instead of being lost.
        self->d->m_layoutPending = false;
        self->viewWillLayout();
        self->viewDidLayout();
    });
}

void ImageBrowserViewControllerQV::viewWillLayout()
{
    // Created active here if setCustomLayoutMode1() has not made one yet, so the fixed height
    // holds from the first pass.
    if (!m_constraintHeightOfCollectionView)
        m_constraintHeightOfCollectionView = HeightConstraint{m_heightOfCollectionView, true};
    // In custom layout 1 the height belongs to the surrounding layout, so the constant is left
    // alone.
    if (!m_customLayoutMode1) {
        double constant = m_heightOfCollectionView;
        if (qavoPreviewerMode()) {
            // The previewer takes the height of its window, frame included. When the browser is
            // itself the window there is nothing to measure against, and 0 is used.
            const QWidget* top = window();
            constant = top && top != this ? top->frameGeometry().height() : 0;
        }
        // Only a real change is announced. updateGeometry() can bring a resize, which runs this
        // method again, so announcing an unchanged height could keep the layout going round.
        if (constant != m_constraintHeightOfCollectionView->constant) {
            m_constraintHeightOfCollectionView->constant = constant;
            updateGeometry();
        }
    }
    placeTouchScroller();
}

// Runs after the sizes are settled, so that the grid arranges its cells for the new size and not
// the old one.
void ImageBrowserViewControllerQV::viewDidLayout()
{
    if (m_collectionView)
        m_collectionView->invalidateLayout();
}

QSize ImageBrowserViewControllerQV::sizeHint() const
{
    // The grid's container and the navigation panel beside it (the browser lays them out itself).
    QSize hint = ImageBrowserViewController::sizeHint();
    if (const QWidget* container = d->m_gridContainer) {
        hint = container->sizeHint();
        // right() is the last column inside the panel, hence the 1: a panel at 0 with a width of
        // 60 ends at 59 and adds 60. isHidden() looks at the panel itself, whereas isVisible()
        // would also be false while a parent is not shown yet.
        if (const QWidget* panel = d->m_navigationPanel; panel && !panel->isHidden())
            hint.rwidth() += std::max(0, panel->geometry().right() + 1);
        if (const QWidget* strip = navigationStrip(); strip && !strip->isHidden())
            hint.rheight() += strip->height();
    }
    // An active constraint overrides the height added up above, but the width still comes from the
    // container and the panel.
    if (m_constraintHeightOfCollectionView && m_constraintHeightOfCollectionView->active)
        return {hint.width(), int(m_constraintHeightOfCollectionView->constant)};
    return hint;
}

// The order matters: height and touch scroller are brought up to date first, the base class then
// handles the resize, and the grid is laid out anew last.
void ImageBrowserViewControllerQV::resizeEvent(QResizeEvent* event)
{
    placeSceneViews();
    viewWillLayout();
    ImageBrowserViewController::resizeEvent(event);
    // A mask is a fixed region of pixels and does not grow with the widget, so it is rebuilt for
    // each size.
    if (m_viewLayer.masksToBounds) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_viewLayer.cornerRadius, m_viewLayer.cornerRadius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    viewDidLayout();
}

// ---- The browser view's layer ----------------------------------------------------------------------

void ImageBrowserViewControllerQV::showViewLayer()
{
    // Dropped on each change of the layer, because paintEvent() compares sizes only and would go
    // on showing the old wallpaper at an unchanged size. This comes before the early return, so
    // the cache is emptied even without a grid.
    d->m_viewLayerContentsScaled = QPixmap();
    // The grid lets the layer show through while there is one.
    const bool shows = m_viewLayer.backgroundColor.alpha() > 0 || !m_viewLayer.contents.isNull();
    if (!m_collectionView)   // settings followed before the grid exists
        return;
    // The grid's viewport lies above the browser's own painting and would cover colour and
    // wallpaper if it filled its background.
    m_collectionView->viewport()->setAutoFillBackground(!shows);
    if (m_viewLayer.masksToBounds) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_viewLayer.cornerRadius, m_viewLayer.cornerRadius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    } else {
        clearMask();
    }
    update();
}

void ImageBrowserViewControllerQV::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath shape;
    // A radius of 0 gives a plain rectangle, so the same path serves both layouts.
    shape.addRoundedRect(bounds, m_viewLayer.cornerRadius, m_viewLayer.cornerRadius);
    // The colour goes below the wallpaper and remains visible only where the picture is
    // transparent.
    if (m_viewLayer.backgroundColor.alpha() > 0)
        painter.fillPath(shape, m_viewLayer.backgroundColor);
    if (!m_viewLayer.contents.isNull()) {
        // Layer contents fill the bounds; a large wallpaper is scaled once per size, not per paint
        // (the previewer's cells repaint over it all the time).
        if (d->m_viewLayerContentsScaled.size() != size())
            d->m_viewLayerContentsScaled = QPixmap::fromImage(
                m_viewLayer.contents.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // The wallpaper is stretched to the full rectangle regardless of its proportions, so the
        // corners have to be clipped here.
        painter.setClipPath(shape);
        painter.drawPixmap(0, 0, d->m_viewLayerContentsScaled);
    }
}

// ---- Previewer colours and wallpaper ---------------------------------------------------------------

void ImageBrowserViewControllerQV::setQavoPreviewerModeBackgroundColor(const QColor& color)
{
    // Kept even outside the previewer, where nothing is shown yet; applyPreviewerLook() brings it
    // back when the mode is entered.
    m_qavoPreviewerModeBackgroundColor = color;
    if (!qavoPreviewerMode())
        return;
    m_viewLayer.backgroundColor = color;
    showViewLayer();
    applyPreviewerColorsToCustomerInfoViewNew(color, m_qavoPreviewerModeTextColor);
}

// Touches only the customer-information panel; the stored background goes along because both
// colours are set in one call.
void ImageBrowserViewControllerQV::setQavoPreviewerModeTextColor(const QColor& color)
{
    m_qavoPreviewerModeTextColor = color;
    if (qavoPreviewerMode())
        applyPreviewerColorsToCustomerInfoViewNew(m_qavoPreviewerModeBackgroundColor, color);
}

void ImageBrowserViewControllerQV::setQavoPreviewerModeWallpaper(const QVariant& url)
{
    m_qavoPreviewerModeWallpaper = url;
    // Outside the previewer the picture is emptied while the setting is kept, so the wallpaper can
    // return with the mode.
    m_viewLayer.contents = qavoPreviewerMode() ? wallpaperPicture(url) : QImage();
    showViewLayer();
}

void ImageBrowserViewControllerQV::setQavoPreviewerModeColorCodeText(const QString& code)
{
    // Stored first, since the call below reads the code from this field.
    m_qavoPreviewerModeColorCodeText = code;
    qavoPreviewerModeLabelColor();
}

// ---- The customer's name label -------------------------------------------------------------------

QColor ImageBrowserViewControllerQV::qavoPreviewerModeLabelColor()
{
    const QColor color = MRVKLN_color::colorForHexcode(m_qavoPreviewerModeColorCodeText);
    // Asking for the colour also schedules the styling of the label. Requests under the same key
    // are gathered, so a run of title or colour changes does not restyle the label each time. The
    // caller gets the colour at once, before the label shows it.
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(runOnceKey("qavoPreviewerModeLabelColor"), DispatchQueue::main(), kLabelStylingWait,
                                               [self = QPointer(this), color] {
                                                   if (self)
                                                       self->styleCustomerNameLabel(color);
                                               });
    return color;
}

void ImageBrowserViewControllerQV::styleCustomerNameLabel(const QColor& color)
{
    const QString name = QLatin1String(kCustomerNameLabelName);
    QWidget* field = nullptr;
    // Other widgets may carry the same name, so the type decides: the first label or line edit
    // found is the one styled. Without one, nothing happens.
    for (QWidget* candidate : findChildren<QWidget*>(name))
        if (qobject_cast<QLabel*>(candidate) || qobject_cast<QLineEdit*>(candidate)) {
            field = candidate;
            break;
        }
    if (!field)
        return;
    QPalette palette = field->palette();
    // A QLabel draws its text with WindowText and a QLineEdit with Text; setting both serves
    // either kind.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    field->setPalette(palette);
    if (qavoPreviewerMode()) {
        // An existing shadow is reused and only adjusted. Otherwise a new one is set, which the
        // field then owns and which replaces an effect of another kind.
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(field->graphicsEffect());
        if (!shadow) {
            shadow = new QGraphicsDropShadowEffect(field);
            field->setGraphicsEffect(shadow);
        }
        shadow->setBlurRadius(kNameShadowBlurRadius);
        // Without an offset the blur surrounds the letters evenly, and the inverted colour sets
        // them off against a wallpaper: white text gets a black halo.
        shadow->setOffset(0, 0);
        shadow->setColor(MRVKLN_NSColor::invertedColor(color));
    } else if (qobject_cast<QGraphicsDropShadowEffect*>(field->graphicsEffect())) {
        field->setGraphicsEffect(nullptr);
    }
}

// ---- Sliding the customer-information panel --------------------------------------------------------

void ImageBrowserViewControllerQV::setUpdatedWidth(const QVariant& width)
{
    // The stored value changes at once, while the panel follows later on the main queue. A value
    // that is no number gives a target of 0.
    m_updatedWidth = width;
    const double target = width.toDouble();
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this), target] {
        if (!self)
            return;
        // Two slides running together would both write the leading position, so the earlier one is
        // stopped first.
        if (self->d->m_customerInfoSlide)
            self->d->m_customerInfoSlide->stop();
        auto* slide = new QVariantAnimation(self);
        slide->setDuration(int(kCustomerInfoSlideSeconds * 1000));
        // Starts from where the panel stands now, not from the earlier target: a slide from 0 to
        // 300 interrupted at 120 and sent back to 0 runs from 120 to 0 without a jump.
        slide->setStartValue(self->m_constraintCustomerInfoLeading);
        slide->setEndValue(target);
        // Each step stores the position before placing the views, as the placing works from the
        // stored position. The browser is the connection's context, so the steps end with it.
        QObject::connect(slide, &QVariantAnimation::valueChanged, self, [self](const QVariant& value) {
            self->m_constraintCustomerInfoLeading = value.toDouble();
            self->placeCustomerInfoViews();
            self->updateGeometry();
            self->update();
        });
        self->d->m_customerInfoSlide = slide;
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// The customer information panel takes the previewer's colours (no background colour keeps its own).
void ImageBrowserViewControllerQV::applyPreviewerColorsToCustomerInfoViewNew(const QColor& background, const QColor& text)
{
    if (!m_customerInfoViewNew)
        return;
    if (background.isValid())
        m_customerInfoViewNew->setBackgroundColor(background);
    // Set even when the background is skipped above, so an unset background does not hold back the
    // text colour.
    m_customerInfoViewNew->setTextColor(text);
}
