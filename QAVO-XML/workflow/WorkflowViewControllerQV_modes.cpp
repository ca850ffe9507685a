// The layout modes: previewer mode, custom layout 1 and its kiosk presentation, the columns, the
// cart, the portrait switch and the hosting of the zoom/shift editor.
#include "WorkflowViewControllerQV.h"

#include "ImageBrowserViewController.h"
#include "PackageButtonsViewController.h"
#include "QAVO.h"
#include "QAVO_TemplateViewController.h"
#include "QAVO_WindowFrameAutosave.h"
#include "QAVO_ZoomShiftPane.h"
#include "WorkflowViewControllerQV_p.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_NSColor.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

using namespace WorkflowValues;

namespace {

// This key and the next belong to two modes that exclude each other: setQavoPreviewerMode clears
// this one when it turns its mode on, and setCustomLayoutMode1 clears the other.
const QString kCustomSittingLayoutKey = QStringLiteral("prefCustomSittingLayoutOndv");
const QString kPreviewerModeKey = QStringLiteral("prefQavoPreviewerMode");
const QString kWallpaperKey = QStringLiteral("prefWallPaperStartSittingFullScreen");
const QString kPreviewerColourKey = QStringLiteral("prefQavoPreviewerModeColorCodeBackground");
const QString kObscuresExternalDisplaysKey = QStringLiteral("prefQavoPreviewerModeObscuresExternalDisplays");
constexpr char kBlankPlaceholderProperty[] = "qavoBlankPlaceholder";
constexpr char kMovableProperty[] = "movable";
// The window's own size limits wait in these two properties while kiosk presentation fixes the
// size, and are read back when it ends.
constexpr char kKioskMinimumSizeProperty[] = "qavoKioskMinimumSize";
constexpr char kKioskMaximumSizeProperty[] = "qavoKioskMaximumSize";
// A wallpaper larger than this many pixels is not drawn.
constexpr qint64 kMaxWallpaperPixels = 120'000'000;

QWidget* makeBlankView(const QRect& frame)
{
    auto* view = new QWidget;
    view->setProperty(kBlankPlaceholderProperty, true);
    view->setGeometry(frame);
    return view;
}

// The window that holds the image browser in previewer mode: the browser fills it, over the
// previewer's colour and wallpaper.
class PreviewerWindow : public QWidget
{
public:
    // The window has no parent, so closePreviewerWindow must delete it. The zero margins let the
    // browser cover the whole window.
    PreviewerWindow()
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("previewerWindow"));
        setAttribute(Qt::WA_StyledBackground, false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    void setBackground(const QColor& colour, const QImage& wallpaper)
    {
        m_colour = colour;
        m_wallpaper = wallpaper;
        update();
    }

protected:
    // An invalid colour falls back to the palette's window colour. The wallpaper is stretched to
    // the full window without keeping its proportions, and a null one leaves just the colour.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_colour.isValid() ? m_colour : palette().color(QPalette::Window));
        if (!m_wallpaper.isNull())
            painter.drawImage(rect(), m_wallpaper);
    }

private:
    QColor m_colour;
    QImage m_wallpaper;
};

// Returns a null image for a URL that is not a local file, for an image over the limit and for one
// that cannot be read; the window then shows its colour alone.
QImage readWallpaper(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    QImageReader reader(url.toLocalFile());
    reader.setAutoTransform(true);
    // The size is asked for before the pixels are decoded, so an oversized image costs no memory.
    // The product is taken in 64 bits because two int sides can overflow: 50000 x 50000 is
    // 2,500,000,000. An image of 12000 x 10000 is exactly at the limit and still passes. A size
    // the reader cannot tell is refused without a log line.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxWallpaperPixels) {
        if (size.isValid())
            Logger::error(QStringLiteral("Wallpaper %1 is too large (%2 x %3)").arg(Logger::escaped(url.toLocalFile())).arg(size.width()).arg(size.height()));
        return {};
    }
    return reader.read();
}

// A sheet hanging on a window: a visible window-modal child window.
QWidget* attachedSheet(QWidget* window)
{
    if (!window)
        return nullptr;
    // Ordinary child widgets are direct children too, so isWindow() is what tells a sheet from
    // them. The first match is taken.
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() && child->isVisible() && child->windowModality() == Qt::WindowModal)
            return child;
    }
    return nullptr;
}

// The sheet is hidden but stays alive, so that beginSheet can hang the same one on another window.
void endSheet(QWidget* sheet)
{
    if (sheet)
        sheet->hide();
}

void beginSheet(QWidget* sheet, QWidget* window)
{
    if (!sheet || !window)
        return;
    // Changing the parent hides a widget, so show() has to come last. The modality is set before
    // it because a change on a visible window takes effect only when the window is shown again.
    sheet->setParent(window, Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
}

} // namespace

bool WorkflowViewControllerQV::isWindowMovable(const QWidget* window)
{
    // A window without the property, and no window at all, count as movable; only an explicit
    // false says otherwise.
    const QVariant movable = window ? window->property(kMovableProperty) : QVariant();
    return !movable.isValid() || movable.toBool();
}

// This stores a flag for code that asks isWindowMovable; it does not lock the platform's window.
void WorkflowViewControllerQV::setWindowMovable(QWidget* window, bool movable)
{
    if (window)
        window->setProperty(kMovableProperty, movable);
}

void WorkflowViewControllerQV::setScreenProvider(ScreenProvider provider)
{
    m_screenProvider = std::move(provider);
}

// Without a provider, or when the provider has no answer, there are no frames, and the kiosk
// presentation and the screen aspect code leave the window as it is.
std::optional<WorkflowViewControllerQV::ScreenFrames> WorkflowViewControllerQV::screenFrames() const
{
    return m_screenProvider ? m_screenProvider(window()) : std::nullopt;
}

// The stored setting alone is not enough: previewer mode takes precedence over it, and the browser
// must be in sitting mode. Code that needs the layout really in force asks here, not
// m_customLayoutMode1.
bool WorkflowViewControllerQV::isCustomLayoutActive() const
{
    const ImageBrowserViewController* browser = imageBrowserViewController();
    return !m_qavoPreviewerMode && toBool(m_customLayoutMode1) && browser
        && browser->operationMode() == ImageBrowserViewController::kOperationModeSitting;
}

bool WorkflowViewControllerQV::wantsZoomShiftInPopover() const
{
    return isCustomLayoutActive() || toBool(m_shoppingCartMode);
}

// Puts another view into a region, with the parent, frame and visibility of the old one. A null
// replacement or the view already there changes nothing. An old view that is a bare QWidget is
// deleted like a marked placeholder; any other is hidden and moved under this controller.
void WorkflowViewControllerQV::replaceView(QPointer<QWidget>& region, QWidget* replacement)
{
    QWidget* old = region;
    if (!replacement || old == replacement)
        return;
    if (old) {
        replacement->setParent(old->parentWidget());
        replacement->setGeometry(old->geometry());
        // isHidden() tells whether the view itself was hidden, whereas isVisible() would also be
        // false while the window is not up yet. It has to be read before the old view is hidden
        // below.
        replacement->setVisible(!old->isHidden());
        old->hide();
        // Placeholders go; a child controller's view is kept under the root for its next host.
        if (old->property(kBlankPlaceholderProperty).toBool() || old->metaObject() == &QWidget::staticMetaObject)
            old->deleteLater();
        else
            old->setParent(this);
    } else {
        replacement->setParent(this);
        replacement->show();
    }
    region = replacement;
}

// ---- Previewer mode.

void WorkflowViewControllerQV::setQavoPreviewerMode(const QVariant& on)
{
    // The flag is stored before the other mode's default is cleared, so anything that runs in
    // answer to that write already finds previewer mode on.
    m_qavoPreviewerMode = toBool(on);
    if (m_qavoPreviewerMode && Defaults::standard().boolForKey(kCustomSittingLayoutKey))
        Defaults::standard().setBool(kCustomSittingLayoutKey, false);

    ImageBrowserViewController* browser = imageBrowserViewController();
    // The mode can be on without being active: outside sitting mode the views are arranged as if
    // it were off.
    const bool active = m_qavoPreviewerMode && browser && browser->operationMode() == ImageBrowserViewController::kOperationModeSitting;
    // Whatever the setting says, the panel ends up off here, because
    // showThumbnailNavigationButtons refuses it while sitting in previewer mode. With no setting
    // stored the panel is left alone.
    if (active && m_showsNavigationButtons.isValid())
        showThumbnailNavigationButtons(toBool(m_showsNavigationButtons));

    // Active previewing shows crop marks and applies the preview template to the thumbnails.
    applyPreviewingToItems(active);
    applyPreviewerSwap(active);
    notifyGateChange();
}

// Moves the browser between its region in the workflow window and the previewer window, with a
// blank view keeping its place meanwhile. A repeated call with the same state finds the region
// already right and does not swap again.
void WorkflowViewControllerQV::applyPreviewerSwap(bool active)
{
    ImageBrowserViewController* browser = imageBrowserViewController();
    if (!browser)
        return;
    // Both windows are asked because the workflow window is hidden during previewing, when the
    // browser's window is the previewer.
    const bool browserWindowVisible = browser->window() && browser->window()->isVisible();
    const bool workflowVisible = window() && window()->isVisible();
    if (!browserWindowVisible && !workflowVisible) {
        // Before the window is first shown the views are swapped at once; full screen waits for the
        // mode to be set again when the view appears.
        QWidget* view = nullptr;
        if (!active) {
            view = browser;
            browser->setAutoFillBackground(false);
        } else {
            // If the region no longer holds the browser, its present view is kept, and the test
            // below then finds nothing to swap.
            view = m_viewImageBrowser == browser ? makeBlankView(m_viewImageBrowser->geometry()) : m_viewImageBrowser.data();
        }
        if (view && view != m_viewImageBrowser) {
            replaceView(m_viewImageBrowser, view);
            if (!active) {
                // replaceView has already taken the browser out of the previewer window, so
                // closing that window leaves the browser where it is.
                closePreviewerWindow();
                resetImageBrowserConstraints(view);
            } else {
                browser->hide();
                browser->setParent(this);
                const QColor colour = MRVKLN_NSColor::colorWithHexColor(Defaults::standard().stringForKey(kPreviewerColourKey));
                if (colour.isValid()) {
                    QPalette background = browser->palette();
                    background.setColor(QPalette::Window, colour);
                    browser->setPalette(background);
                }
            }
        }
        applyLayout(0);
        return;
    }

    // The sheet must be found before the swap, while browser->window() is still the window it
    // hangs on: the workflow window on the way in, the previewer on the way out. beginSheet hangs
    // it on the new window at the end.
    QWidget* sheet = attachedSheet(browser->window());
    QWidget* view = nullptr;
    if (active) {
        browser->deselectAll(nullptr);
        view = m_viewImageBrowser == browser ? makeBlankView(m_viewImageBrowser->geometry()) : m_viewImageBrowser.data();
        if (sheet && sheet->parentWidget() == window())
            endSheet(sheet);
        // A controller that is its own top-level widget is not hidden here.
        if (window() && window() != this)
            window()->hide();
    } else {
        view = browser;
        if (m_previewerWindow) {
            // The sheet is a child of the window about to be deleted. closePreviewerWindow defers
            // that deletion, which leaves time for beginSheet below to move the sheet to the
            // workflow window; an immediate delete would take the sheet with it.
            endSheet(sheet);
            closePreviewerWindow();
        }
        browser->setAutoFillBackground(false);
    }
    if (view && view != m_viewImageBrowser) {
        replaceView(m_viewImageBrowser, view);
        if (active) {
            showPreviewerWindow();
        } else {
            resetImageBrowserConstraints(view);
            if (QWidget* workflow = window()) {
                workflow->show();
                workflow->raise();
                workflow->activateWindow();
            }
        }
    } else if (active && !m_previewerWindow) {
        // Reached when the region was blanked before the window was first shown: the view needs no
        // swap then, but the previewer window has yet to be opened.
        showPreviewerWindow();
    }
    beginSheet(sheet, active ? m_previewerWindow.data() : window());
    // After previewing ends, the navigation panel returns to its stored setting. The pointer is
    // guarded because the controller may be gone when the block runs.
    runAnimationGroup(0.25, {}, [self = QPointer<WorkflowViewControllerQV>(this), active] {
        if (self && !active && self->m_showsNavigationButtons.isValid())
            self->showThumbnailNavigationButtons(toBool(self->m_showsNavigationButtons));
    });
}

// Opens the previewer on the primary screen with the browser inside, reusing a window that exists.
// Colour and wallpaper are read again at each call, so changed settings show at the next opening.
void WorkflowViewControllerQV::showPreviewerWindow()
{
    ImageBrowserViewController* browser = imageBrowserViewController();
    if (!browser)
        return;
    // The cast holds because the previewer window is created just below as this very class.
    auto* window = static_cast<PreviewerWindow*>(m_previewerWindow.data());
    if (!window) {
        window = new PreviewerWindow;
        m_previewerWindow = window;
    }
    const QColor colour = MRVKLN_NSColor::colorWithHexColor(Defaults::standard().stringForKey(kPreviewerColourKey));
    window->setBackground(colour, readWallpaper(Defaults::standard().urlForKey(kWallpaperKey)));
    browser->setAutoFillBackground(false);
    // The change of parent hides the browser, hence the show() after it has joined the layout.
    browser->setParent(window);
    window->layout()->addWidget(browser);
    browser->show();
    QScreen* main = QGuiApplication::primaryScreen();
    if (main) {
        // The screen and frame are set first so that full screen is entered on the primary screen.
        window->setScreen(main);
        window->setGeometry(main->geometry());
    }
    window->showFullScreen();
    // The other screens are covered too when the setting asks for it.
    if (Defaults::standard().boolForKey(kObscuresExternalDisplaysKey)) {
        for (QScreen* screen : QGuiApplication::screens()) {
            if (screen == main)
                continue;
            // Each cover is a previewer window without browser or wallpaper, black when no valid
            // colour is set. The covers are kept in a list because closePreviewerWindow has to
            // delete them.
            auto* cover = new PreviewerWindow;
            cover->setBackground(colour.isValid() ? colour : QColor(Qt::black), {});
            cover->setScreen(screen);
            cover->setGeometry(screen->geometry());
            cover->showFullScreen();
            m_previewerCovers.append(cover);
        }
    }
}

// Takes down the covers and the previewer window; with neither present it does nothing.
void WorkflowViewControllerQV::closePreviewerWindow()
{
    for (const QPointer<QWidget>& cover : std::as_const(m_previewerCovers))
        if (cover)
            cover->deleteLater();
    m_previewerCovers.clear();
    if (!m_previewerWindow)
        return;
    // A deleted window deletes its children, so a browser still inside must move back under the
    // controller first. It stays hidden until a region takes it in.
    if (ImageBrowserViewController* browser = imageBrowserViewController(); browser && browser->parentWidget() == m_previewerWindow) {
        browser->hide();
        browser->setParent(this);
    }
    m_previewerWindow->hide();
    m_previewerWindow->deleteLater();
    // Deletion is deferred, so the pointer is cleared by hand; otherwise the next opening could
    // pick up the dying window.
    m_previewerWindow = nullptr;
}

// ---- Custom layout 1.

void WorkflowViewControllerQV::setCustomLayoutMode1(const QVariant& on)
{
    // The wish is stored even when it cannot take effect yet; what follows depends on whether the
    // layout is really active, which also needs sitting mode and no previewer mode.
    const bool turnOn = toBool(on);
    ImageBrowserViewController* browser = imageBrowserViewController();
    const bool sitting = browser && browser->operationMode() == ImageBrowserViewController::kOperationModeSitting;
    if (turnOn && Defaults::standard().boolForKey(kPreviewerModeKey))
        Defaults::standard().setBool(kPreviewerModeKey, false);
    if (turnOn && sitting && m_showsNavigationButtons.isValid())
        showThumbnailNavigationButtons(false);
    // The old value is compared here, before the next line overwrites it. The result later
    // separates a switch in a visible window from a setting applied before the window is up.
    const bool changedWhileVisible = turnOn != toBool(m_customLayoutMode1) && window() && window()->isVisible();
    m_customLayoutMode1 = on;
    // This reads the member just stored, so it must come after the assignment.
    const bool active = isCustomLayoutActive();

    runAnimationGroup(
        0.5,
        [this, active, browser] {
            if (active) {
                // The five standard groups go off before the custom one comes on, so that the
                // flags do not ask for both arrangements at once.
                m_standardGroupActive = false;
                m_mode0GroupActive = false;
                m_mode1GroupActive = false;
                m_landscapeGroupActive = false;
                m_portraitGroupActive = false;
                m_customGroupActive = true;
            } else {
                m_customGroupActive = false;
                m_standardGroupActive = true;
                // Group 0 needs a stored mode equal to 0. A stored 0 gives group 0, a stored 1
                // gives group 1, and no stored mode gives group 1 as well.
                m_mode0GroupActive = toInteger(m_layoutMode) == 0 && m_layoutMode.isValid();
                m_mode1GroupActive = !m_mode0GroupActive;
                m_landscapeGroupActive = true;
            }
            if (browser)
                browser->setCustomLayoutMode1(active);
            if (QAVO_TemplateViewController* area = templateViewController()) {
                const QUrl placeholder = active ? QAVO::qavoDirectoryPlaceholders().resolved(QUrl(QStringLiteral("ImageLayer.pdf"))) : QUrl();
                area->setPlaceholderImageLayerURL(placeholder);
            }
            // The hosting comes first, so that the next call hides or shows the view that now
            // stands in the zoom/shift region.
            updateZoomShiftHosting();
            setCustomLayoutViewsHidden(active);
            if (active && m_fieldScanCode)
                m_fieldScanCode->setFocus();
            const QColor background = active ? backgroundColorMode1() : QColor();
            for (QWidget* view : {static_cast<QWidget*>(this), window()}) {
                if (!view)
                    continue;
                // The window fills its background in both states, the controller only while the
                // layout colours it. Otherwise the application's own window colour is put back.
                view->setAutoFillBackground(active || view == window());
                QPalette colours = view->palette();
                colours.setColor(QPalette::Window, active ? background : QApplication::palette().color(QPalette::Window));
                view->setPalette(colours);
            }
            setKioskPresentationForCustomLayout(active);
            if (QAVO_TemplateViewController* area = templateViewController()) {
                if (active)
                    area->applyCanvasBorderWithRadius(6, 15, Qt::white);
            }
            if (!active) {
                // Leaving the layout also withdraws the authorized state, so it does not carry
                // over to the next time the layout is turned on.
                setIsAuthorizedUserOndrivu(false);
                if (QAVO_TemplateViewController* area = templateViewController())
                    area->removeCanvasBorder();
            }
        },
        [self = QPointer<WorkflowViewControllerQV>(this), changedWhileVisible, active] {
            // The browser is looked up again through the guarded pointer, since the controller or
            // the browser may be gone by now.
            ImageBrowserViewController* browser = self ? self->imageBrowserViewController() : nullptr;
            if (!browser)
                return;
            browser->refresh();
            // Sittings are named only when the layout was switched on in a visible window, not
            // when a stored setting is applied before that.
            if (changedWhileVisible && active)
                browser->nameUnnamedSittingForOndrivu();
        });
    notifyGateChange();
}

// Switches two sets of views in opposite directions: the standard ones show outside the layout,
// the image count, store location and scan view inside it. Missing views are skipped.
void WorkflowViewControllerQV::setCustomLayoutViewsHidden(bool active)
{
    const QList<QWidget*> standardViews = {m_viewButtons, m_viewZoomShift, m_viewTemplatesList, m_viewPackageCanvasTabView,
                                           m_viewPackageCanvasTabViewActual, m_viewShoppingCart, m_viewTabView,
                                           m_buttonShowPreviewTemplates, m_buttonShowRHSColumn, m_buttonNextCustomer};
    for (QWidget* view : standardViews)
        if (view)
            view->setHidden(active);
    for (QWidget* view : {static_cast<QWidget*>(m_labelImageCount.data()), static_cast<QWidget*>(m_labelStoreLocation.data()),
                          m_viewScanCode.data()})
        if (view)
            view->setHidden(!active);
}

QColor WorkflowViewControllerQV::backgroundColorMode1()
{
    return MRVKLN_NSColor::colorWithHexColor(QStringLiteral("213F25"));
}

QColor WorkflowViewControllerQV::backgroundColorMode1Thumbnail()
{
    return MRVKLN_NSColor::colorWithHexColor(QStringLiteral("476C5B"));
}

// ---- Kiosk presentation.

void WorkflowViewControllerQV::setKioskTitlebarHidden(bool hidden, QWidget* window)
{
    if (!window)
        return;
    // An unchanged frame is left alone, because setting the flag would hide and show the window
    // for nothing.
    const bool frameless = window->windowFlags().testFlag(Qt::FramelessWindowHint);
    if (frameless == hidden)
        return;
    // Changing the frame hides the window; it comes back as it was.
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::FramelessWindowHint, hidden);
    if (visible)
        window->show();
}

void WorkflowViewControllerQV::setKioskPresentationForCustomLayout(bool on)
{
    QWidget* host = window();
    // A controller that is itself the top-level widget has no host window to present.
    if (!host || host == this)
        return;
    const std::optional<ScreenFrames> frames = screenFrames();
    if (!frames)
        return;
    if (on) {
        setKioskTitlebarHidden(true, host);
        // The state is recorded on the first entry alone. setLayoutForScreenAspect can ask for
        // kiosk again while it is on, and a second recording would save the fixed size and the
        // locked position as the window's own.
        if (!m_isKioskPresentation) {
            m_kioskWindowWasMovable = isWindowMovable(host);
            m_kioskWindowWasResizable = host->minimumSize() != host->maximumSize();
            host->setProperty(kKioskMinimumSizeProperty, host->minimumSize());
            host->setProperty(kKioskMaximumSizeProperty, host->maximumSize());
            // A window that already covers the screen is not saved, so an earlier saved frame
            // stays available for the way back.
            if (host->geometry() != frames->frame)
                QAVO_WindowFrameAutosave::saveFrameUsingName(host, kFrameBeforeKioskName);
        }
        setWindowMovable(host, false);
        if (host->geometry() != frames->frame)
            host->setGeometry(frames->frame);
        host->setFixedSize(frames->frame.size());
        m_isKioskPresentation = true;
        return;
    }
    // Ending a presentation that is not on must not touch the window; setLayoutForScreenAspect
    // makes this call whenever the custom layout is inactive.
    if (!m_isKioskPresentation)
        return;
    setKioskTitlebarHidden(false, host);
    setWindowMovable(host, m_kioskWindowWasMovable);
    // The window's own size limits come back (so a resizable window is resizable again).
    host->setMinimumSize(host->property(kKioskMinimumSizeProperty).toSize());
    const QSize maximum = host->property(kKioskMaximumSizeProperty).toSize();
    // The limits are lifted before the frame is restored below, since the fixed kiosk size would
    // refuse any other size. Without a recorded maximum the window becomes unlimited.
    host->setMaximumSize(maximum.isValid() ? maximum : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    m_isKioskPresentation = false;
    // If no saved frame can be restored, the window takes an inset of the screen's visible area.
    if (!QAVO_WindowFrameAutosave::setFrameUsingName(host, kFrameBeforeKioskName))
        host->setGeometry(QAVO_WorkflowLayout::insetVisibleFrame(frames->visibleFrame).toRect());
}

// ---- Columns, navigation panel, layout mode.

void WorkflowViewControllerQV::showThumbnailNavigationButtons(bool show)
{
    const ImageBrowserViewController* browser = imageBrowserViewController();
    const bool sitting = browser && browser->operationMode() == ImageBrowserViewController::kOperationModeSitting;
    // A request to show can be overruled: in sitting mode, with previewer mode or custom layout 1
    // set, true still gives a hidden panel, while in another operation mode the same request shows
    // it.
    const bool off = !show || (sitting && (m_qavoPreviewerMode || toBool(m_customLayoutMode1)));
    m_navigationPanelShown = !off;
}

void WorkflowViewControllerQV::setShowsNavigationButtons(const QVariant& shows)
{
    // The setting is kept even while a mode suppresses the panel, so that applyPreviewerSwap can
    // bring it back later.
    m_showsNavigationButtons = shows;
    runAnimationGroup(0.5, [this, shows] { showThumbnailNavigationButtons(toBool(shows)); });
}

void WorkflowViewControllerQV::setLayoutMode(const QVariant& mode)
{
    m_layoutMode = mode;
    runAnimationGroup(0.5, [this, mode] {
        // While the custom layout is active both groups stay off. The stored mode is not lost:
        // setCustomLayoutMode1 chooses the group from it when the layout ends.
        const bool custom = isCustomLayoutActive();
        if (toInteger(mode) == 0) {
            m_mode1GroupActive = false;
            m_mode0GroupActive = !custom;
        } else {
            m_mode0GroupActive = false;
            m_mode1GroupActive = !custom;
        }
    });
}

void WorkflowViewControllerQV::setHidePreviewTemplates(const QVariant& hide)
{
    m_hidePreviewTemplates = hide;
    const bool closed = toBool(hide);
    // The tooltip names what a click will do, so a closed list reads "Show Preview Templates".
    m_tooltipButtonShowPreviewTemplates = QStringLiteral("%1 Preview Templates").arg(closed ? QStringLiteral("Show") : QStringLiteral("Hide"));
    if (m_buttonShowPreviewTemplates)
        m_buttonShowPreviewTemplates->setToolTip(m_tooltipButtonShowPreviewTemplates);
    runAnimationGroup(0.5, [this, closed] {
        const double width = m_viewTemplatesList ? m_viewTemplatesList->width() : QAVO_WorkflowLayout::kTemplatesListWidth;
        // A closed list is shifted left by its own width: 200 points wide gives a leading of -200.
        m_templatesListLeading = closed ? -width : 0;
    });
}

void WorkflowViewControllerQV::setHideRHSColumn(const QVariant& hide)
{
    Logger::debug(QStringLiteral("%1:%2").arg(QStringLiteral("-[ViewControllerQV setHideRHSColumn:]"), describe(hide)));
    // Stored before the calls below, because setPortraitLayout reads it to learn whether the
    // column is closed.
    m_hideRHSColumn = hide;
    if (toBool(m_shoppingCartMode) && m_hasPortraitDisplay) {
        // With the cart on a portrait display, this setting chooses the arrangement instead of the
        // column: hide = false asks for portrait, hide = true for landscape. The column itself is
        // closed in both cases.
        setPortraitLayout(!toBool(hide));
        setHideRHSColumnFromButton(true, false);
        return;
    }
    setHideRHSColumnFromButton(hide, true);
}

void WorkflowViewControllerQV::setHideRHSColumnFromButton(const QVariant& hide, bool fromButton)
{
    const bool closed = toBool(hide);
    m_tooltipButtonShowRHSColumn = QStringLiteral("%1 Righthand Column").arg(closed ? QStringLiteral("Show") : QStringLiteral("Hide"));
    if (m_buttonShowRHSColumn)
        m_buttonShowRHSColumn->setToolTip(m_tooltipButtonShowRHSColumn);
    auto changes = [this, closed] {
        // A closed column keeps the view padding as its width rather than shrinking to zero.
        m_rhsColumnWidthConstant = closed ? viewPadding() : m_widthRHSColumnPoints;
        m_rhsColumnWidthPaddedConstant = paddedWidthRHSColumn();
    };
    if (fromButton) {
        runAnimationGroup(0.5, changes);
    } else {
        changes();
        applyLayout(0);
    }
    if (closed) {
        // With the column closed the cart is not widened. Its expanded state stays stored and is
        // applied again when the column opens.
        m_shoppingCartLeading = 0;
        applyLayout(0);
    } else {
        setShoppingCartExpanded(m_shoppingCartExpanded);
    }
}

// ---- Shopping cart.

void WorkflowViewControllerQV::setShoppingCartMode(const QVariant& mode)
{
    // A repeated value is ignored, but the first call goes through even with false, so that the
    // layout is set up once.
    if (m_shoppingCartMode.isValid() && toBool(m_shoppingCartMode) == toBool(mode))
        return;
    // The mode is stored first because setPortraitLayout and the zoom/shift hosting both read it.
    m_shoppingCartMode = mode;
    if (toBool(mode))
        setLayoutForScreenAspect();
    else
        setPortraitLayout(false);
    runAnimationGroup(0.25, [this] {
        updateZoomShiftHosting();
        updateCartTop();
    });
}

void WorkflowViewControllerQV::setShoppingCartExpanded(const QVariant& expanded)
{
    m_shoppingCartExpanded = expanded;
    // On a portrait display the cart is not widened; the wish is stored all the same for a later
    // landscape display.
    if (m_hasPortraitDisplay) {
        m_shoppingCartLeading = 0;
        applyLayout(0);
        return;
    }
    runAnimationGroup(0.25, [this, expanded] { m_shoppingCartLeading = toBool(expanded) ? -QAVO_WorkflowLayout::kCartWidening : 0; });
}

// ---- Portrait and landscape.

void WorkflowViewControllerQV::setPortraitLayout(bool portrait)
{
    Logger::debug(QStringLiteral("%1:%2 (hasPortraitDisplay = %3)")
                      .arg(QStringLiteral("-[ViewControllerQV setPortraitLayout:]"), yesNo(portrait), yesNo(m_hasPortraitDisplay)));
    if (isCustomLayoutActive())
        return;
    QPointer<WorkflowViewControllerQV> self(this);
    if (toBool(m_shoppingCartMode) && m_hasPortraitDisplay) {
        // The column state is taken now, not when the delayed block runs. Calls are gathered
        // because they come in pairs: setLayoutForScreenAspect calls this method directly and
        // again through setHideRHSColumn.
        const bool columnClosed = toBool(m_hideRHSColumn);
        MRVKLN_Coalesce::runOnceForKeyCollectingFor(QStringLiteral("setPortraitLayout:"), DispatchQueue::main(), 0.05,
                                                    [self, portrait, columnClosed] {
                                                        if (self)
                                                            self->applyPortraitLayoutNow(portrait, columnClosed);
                                                    });
        return;
    }
    // Without the cart or a portrait display the argument no longer matters: the result is
    // landscape, and nothing is left to do if that is already in force.
    if (m_landscapeGroupActive)
        return;
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("vcQV.setPortraitLayout:.forLandscape"), DispatchQueue::main(), 0.05, [self] {
        if (self)
            self->applyLandscapeLayoutNow();
    });
}

void WorkflowViewControllerQV::applyPortraitLayoutNow(bool portrait, bool columnClosed)
{
    // Portrait needs an open column. The paired calls from setLayoutForScreenAspect agree on this:
    // an open column gives portrait for both, a closed one landscape for both, so it does not
    // matter whose block runs.
    const bool portraitCase = portrait && !columnClosed;
    runAnimationGroup(0.5, [this, portraitCase] {
        m_landscapeGroupActive = !portraitCase;
        m_portraitGroupActive = portraitCase;
        if (PackageButtonsViewController* buttons = packagesButtonsViewController()) {
            buttons->setLayoutGroupsHorizontally(portraitCase);
            buttons->setWidthGrid(paddedWidthRHSColumn());
        }
    });
}

void WorkflowViewControllerQV::applyLandscapeLayoutNow()
{
    runAnimationGroup(0.25, [this] {
        if (PackageButtonsViewController* buttons = packagesButtonsViewController()) {
            buttons->setLayoutGroupsHorizontally(false);
            buttons->setWidthGrid(m_widthRHSColumnPoints - 16);
        }
        m_portraitGroupActive = false;
        // From here on setPortraitLayout returns early until the portrait group takes over.
        m_landscapeGroupActive = true;
    });
}

void WorkflowViewControllerQV::togglePortraitLayout()
{
    // Asks for portrait when landscape is in force and the reverse; without the cart and a
    // portrait display it still ends in landscape.
    setPortraitLayout(m_landscapeGroupActive);
}

void WorkflowViewControllerQV::setLayoutForScreenAspect()
{
    const std::optional<ScreenFrames> frames = screenFrames();
    if (!frames)
        return;
    // Set before anything else, because the cart, portrait and column setters called below all
    // read it.
    m_hasPortraitDisplay = QAVO_WorkflowLayout::isPortraitScreen(frames->visibleFrame);
    QWidget* host = window();
    if (isCustomLayoutActive()) {
        setKioskPresentationForCustomLayout(true);
    } else {
        // Kiosk has to end before the window gets a new frame, since its fixed size would hold the
        // window back.
        setKioskPresentationForCustomLayout(false);
        if (host && host != this) {
            if (m_hasPortraitDisplay) {
                // A visible area of 1080 x 1920 gives a window of 1068 x 1908, six points in on
                // each side.
                host->setGeometry(frames->visibleFrame.adjusted(6, 6, -6, -6));
                m_shoppingCartLeading = 0;
            } else {
                setShoppingCartExpanded(m_shoppingCartExpanded);
                QAVO_WindowFrameAutosave::setFrameUsingName(host, QAVO_WindowFrameAutosave::frameAutosaveName(host));
            }
        }
    }
    setPortraitLayout(m_hasPortraitDisplay);
    setHideRHSColumn(m_hideRHSColumn);
}

// ---- Zoom/shift hosting.

void WorkflowViewControllerQV::updateZoomShiftHosting()
{
    QAVO_ZoomShiftPane* zoomShift = zoomShiftViewController();
    if (!zoomShift || !m_viewZoomShift)
        return;
    const bool wanted = wantsZoomShiftInPopover();
    const bool inWindow = m_viewZoomShift == zoomShift;
    // Pane in the window and popover not wanted, or popover wanted and pane already out of the
    // window: both are settled states with nothing to move.
    if (wanted != inWindow)
        return;
    QWidget* putIn = nullptr;
    if (wanted) {
        putIn = makeBlankView(m_viewZoomShift->geometry());
        // The popover may not exist yet; showPopoverZSRForRect then hands the pane over when it
        // creates one.
        zoomShift->setPopover(m_popoverZSR);
    } else {
        zoomShift->setPopover(nullptr);
        putIn = zoomShift;
    }
    zoomShift->adjustLayout();
    // The pane leaves the popover before that is hidden, and replaceView then gives it the
    // region's parent and frame.
    if (putIn == zoomShift)
        zoomShift->setParent(this);
    if (m_popoverZSR)
        m_popoverZSR->hide();
    replaceView(m_viewZoomShift, putIn);
    if (putIn == zoomShift)
        pinZoomShiftView();
}
