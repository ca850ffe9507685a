// The template area's full-screen views: a photo through a template, the slide show of the
// browser's photos, and photos side by side for comparison. On one screen the view takes the
// screen; with more, it fills a frameless window on top over the last screen.
#include "EditorTemplateViewController.h"

#include "ImageBrowserViewController.h"
#include "ImageBrowserViewControllerQV.h"
#include "Logger.h"
#include "QAVO_FullScreenImageView.h"
#include "QAVO_ImageURL.h"
#include "QAVO_Job.h"
#include "QAVO_Output.h"
#include "QAVO_Package.h"
#include "QAVO_PreviewScreens.h"
#include "QAVO_SlideShow.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorView2.h"
#include "QAVO_TemplateFileCommands.h"

#include "Defaults.h"
#include "DispatchQueue.h"

#include <QAbstractButton>
#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

// The slide that is ready before its turn: the next photo renders while the current one shows.
struct EditorTemplateViewController::PrefetchedSlide
{
    // The picture is good only for the photo and effect stored beside it. The update step compares
    // both before taking it, so a changed effect or a jump to another photo leads to a fresh
    // render.
    QUrl photo;
    QString effect;
    QImage picture;
};

namespace {

// The count rises when a render is queued and falls when the last holder of its SlideRender lets
// go, which can happen on a worker thread, hence the atomic.
std::atomic<int> g_slideRenders{0};

// Counts a slide render on a worker for as long as it paints.
struct SlideRender
{
    SlideRender() { ++g_slideRenders; }
    ~SlideRender() { --g_slideRenders; }
    // A copied counter would subtract twice for one addition, so copying is barred and the holders
    // share one instance through a shared_ptr.
    SlideRender(const SlideRender&) = delete;
    SlideRender& operator=(const SlideRender&) = delete;
};

// Every image layer of the template, and every one directly inside its containers, shows the photo.
void putPhotoIntoImageLayers(QAVO_Template& layout, const QUrl& photo)
{
    // toLocalFile gives an empty string for a URL that is not a local file, so such a photo leaves
    // the layers with an empty path.
    for (const QAVO_TemplatePtr& layer : layout.layers()) {
        if (layer->layerType() == QAVO_Template::LayerTypeImage) {
            layer->setGraphicPath(photo.toLocalFile());
        } else if (layer->layerType() == QAVO_Template::LayerTypeContainer) {
            for (const QAVO_TemplatePtr& inner : layer->layers())
                if (inner->layerType() == QAVO_Template::LayerTypeImage)
                    inner->setGraphicPath(photo.toLocalFile());
        }
    }
}

} // namespace

// The number is a snapshot: workers may finish between this read and the caller's use of it.
int EditorTemplateViewController::slideRendersInFlight()
{
    return g_slideRenders;
}

// ---- Rendering a slide

QAVO_TemplatePtr EditorTemplateViewController::slideTemplate(const QAVO_TemplatePtr& base, const QUrl& photo, bool intoEveryImageLayer)
{
    if (!base)
        return nullptr;
    // The work goes on in a copy because the photo paths and, in renderSlide, the package and key
    // values are written into the result.
    QAVO_TemplatePtr chosen = base->copy();
    // The orientation's companion file, when there is one and it reads.
    const QUrl companion = base->filePathForTemplateNamedForMatchingOrientationOfImage(QVariant(photo));
    // When the companion is the base's own file, the copy is kept: it may hold edits that the file
    // does not have yet.
    if (!companion.isEmpty() && companion != base->documentURL()) {
        if (QAVO_TemplatePtr matched = QAVO_Template::instanceWithXMLObject(companion))
            chosen = matched;
    }
    // A slide show passes true and overrides the image layers. Otherwise they are filled only when
    // none is reported as set, which is how a comparison template keeps the separate photo of each
    // of its layers.
    if (intoEveryImageLayer || !chosen->hasAnyImageLayerSet())
        putPhotoIntoImageLayers(*chosen, photo);
    return chosen;
}

// Runs on a worker in the preview and prefetch paths, so it takes its settings as arguments and
// touches no view. The result is a null image when there is no base template or when the product
// image cannot be made.
QImage EditorTemplateViewController::renderSlide(const QAVO_TemplatePtr& base, const QUrl& photo, bool intoEveryImageLayer,
                                                 const QString& photoEffect, const QUrl& watermark)
{
    const QAVO_TemplatePtr chosen = slideTemplate(base, photo, intoEveryImageLayer);
    if (!chosen)
        return {};
    // The keyed replacements as a preview package fills them (getReplacementPreviewImage), here on
    // the calling thread.
    const QVariantMap keyed = chosen->keyedImages();
    // A missing package or job does not stop the render: the replacements are also set on the
    // template itself below.
    const std::shared_ptr<QAVO_Package> package = QAVO_Package::makeEmpty();
    if (package) {
        package->setPluCode(QStringLiteral("preview"));
        if (const QAVO_JobPtr job = QAVO_Job::makeEmpty()) {
            job->addReplacements(keyed);
            package->setJob(job);
        }
        chosen->setPackage(package);
    }
    // The order matters: the replacements have to be set before replaceKeyValues uses them, and
    // both steps, like the preview flag, come before the image is painted.
    chosen->setReplacements(keyed);
    chosen->replaceKeyValues();
    chosen->isRenderingPreview = true;
    const QImage rendered = chosen->createProductImage();
    if (rendered.isNull())
        return {};
    return QAVO_Output::imageFilteredByPhotoEffect(rendered, photoEffect, watermark);
}

// Splits the area into equal slots along its longer side, one image layer for each photo. Three
// photos on 1920 x 1080 get slots 640 wide at x = 0, 640 and 1280; on 1080 x 1920 they get slots
// 640 high, one below the other. A square area is split side by side.
QAVO_TemplatePtr EditorTemplateViewController::compareTemplate(const QList<QUrl>& photos, const QSizeF& area)
{
    const QAVO_TemplatePtr container = QAVO_Template::containerWithFrame(QRectF(QPointF(0, 0), area));
    container->setHasBackground(true);
    container->setBackgroundColorCode(QStringLiteral("000000"));
    // Without photos the bare black container goes back, before the divisions by the photo count
    // below.
    if (photos.isEmpty())
        return container;
    const bool stacked = area.height() > area.width();
    QRectF slot(QPointF(0, 0), area);
    if (stacked)
        slot.setHeight(area.height() / photos.size());
    else
        slot.setWidth(area.width() / photos.size());
    for (const QUrl& photo : photos) {
        const QAVO_TemplatePtr layer = container->addLayerOfType(QAVO_Template::LayerTypeImage);
        // Skipping here also skips the shift of the slot, so the next photo takes the same place
        // and the unused slot ends up last.
        if (!layer)
            continue;
        layer->setAutorotate(false);
        layer->setGravity(QStringLiteral("resizeAspect"));
        layer->setGraphicPath(photo.toLocalFile());
        layer->setFrame(slot);
        if (stacked)
            slot.translate(0, slot.height());
        else
            slot.translate(slot.width(), 0);
    }
    container->deselectAllLayers();
    return container;
}

// ---- The preview

QAVO_FullScreenImageView* EditorTemplateViewController::fullScreenImageView() const
{
    return m_fullScreenImageView;
}

// Only the separate window counts as open here, so a view that fills the only screen leaves the
// title at its closed wording. The slide show is tested before the alternate template because a
// slide show with its own template sets that flag too.
QString EditorTemplateViewController::buttonTitleFullScreenPreview() const
{
    if (!m_windowFullScreenPreview)
        return QStringLiteral("Fullscreen Preview");
    if (m_fullScreenImageView && m_fullScreenImageView->isSlideshow())
        return QStringLiteral("Exit Slideshow");
    if (m_isUsingAlternateTemplate)
        return QStringLiteral("Exit From Alternate Template Fullscreen");
    return QStringLiteral("Exit Fullscreen");
}

// Only a button toggles: pressed while the window is open, it closes it. Other senders, such as a
// menu action, build a new preview. An image item supplies its own photo, and for the rest the
// empty variant means the current one.
void EditorTemplateViewController::showFullscreenPreview(QObject* sender)
{
    if (m_windowFullScreenPreview && qobject_cast<QAbstractButton*>(sender)) {
        closeFullScreenPreview();
        return;
    }
    QVariant image;
    if (const auto* item = qobject_cast<const QAVO_ImageURL*>(sender))
        image = item->URL();
    fullScreenPreviewImage(image, QVariant(), nullptr, false);
}

void EditorTemplateViewController::fullScreenPreviewImage(const QUrl& photo, const QAVO_TemplatePtr& layout, bool alternate, QScreen* screen)
{
    // The alternate marker wins over a given layout. With neither, the variant stays invalid,
    // which templateForMarker answers with null and the preview then takes the current template.
    const QVariant marker = alternate ? QVariant(kAlternateTemplateMarker) : layout ? QVariant::fromValue(layout) : QVariant();
    fullScreenPreviewImage(photo.isEmpty() ? QVariant() : QVariant(photo), marker, screen, false);
}

// Accepts either a template, which is copied, or one of two marker numbers, each of which names a
// setting that holds a template file. Null means that no special template applies, and the callers
// then use the current one.
QAVO_TemplatePtr EditorTemplateViewController::templateForMarker(const QVariant& layout) const
{
    if (layout.canConvert<QAVO_TemplatePtr>() && layout.value<QAVO_TemplatePtr>())
        return layout.value<QAVO_TemplatePtr>()->copy();
    bool isNumber = false;
    // Strings are ruled out first because QVariant would convert text made of digits into a
    // number, and it could then pass for a marker.
    const int marker = layout.typeId() == QMetaType::QString ? 0 : layout.toInt(&isNumber);
    if (!isNumber || (marker != kAlternateTemplateMarker && marker != kSlideshowTemplateMarker))
        return nullptr;
    const QUrl file = Defaults::standard().urlForKey(marker == kAlternateTemplateMarker ? kAlternatePreviewTemplateKey : kSlideshowTemplateKey);
    // An unset file gives null, so the preview does not count as using an alternate template. An
    // unreadable file gives a copy of the current template below, and the preview then does count
    // as using one.
    if (file.isEmpty())
        return nullptr;
    if (QAVO_TemplatePtr read = QAVO_TemplateFileCommands::readTemplate(file))
        return read;
    Logger::error(QStringLiteral("-[QAVO_TemplateViewController fullScreenPreviewImage:] cannot read %1: the current template stands in")
                      .arg(Logger::escaped(file.toString())));
    const QAVO_TemplatePtr current = templateObject();
    return current ? current->copy() : nullptr;
}

// Each call builds a new view, gives it an update step and the effect keys, sets the photo and
// then places it. The image may be a URL or a path string; anything else means the current photo.
// The layout goes through templateForMarker.
void EditorTemplateViewController::fullScreenPreviewImage(const QVariant& image, const QVariant& layout, QScreen* screen, bool isSlideShow)
{
    Logger::debug(QStringLiteral("-[QAVO_TemplateViewController fullScreenPreviewImage:template:screen:isSlideShow:]"));
    QUrl photo;
    if (image.typeId() == QMetaType::QUrl)
        photo = image.toUrl();
    else if (image.typeId() == QMetaType::QString)
        photo = QUrl::fromLocalFile(image.toString());
    else
        photo = urlImage();

    QAVO_PreviewScreens* provider = QAVO_PreviewScreens::shared();
    const QList<QAVO_PreviewScreens::Screen> screens = provider->screens();
    const QAVO_PreviewScreens::Screen target = provider->screenFor(screen);

    // The view starts without a parent. placeFullScreenView either puts it into the window, which
    // then owns it, or arranges for its deletion when full screen ends.
    QAVO_FullScreenImageView* view = isSlideShow ? new QAVO_SlideShow : new QAVO_FullScreenImageView;
    view->setObjectName(QStringLiteral("fullScreenImageView"));
    view->resize(target.frame.size());
    m_fullScreenImageView = view;

    // The template is resolved once and captured by the update step, so a later change of the
    // template setting does not reach that step. The flag is also set for a slide show or
    // comparison that brings its own template.
    const QAVO_TemplatePtr alternate = templateForMarker(layout);
    m_isUsingAlternateTemplate = alternate != nullptr;

    // The update step: a fresh copy renders off the main thread; a picture for a photo the view no
    // longer shows is dropped.
    QPointer<EditorTemplateViewController> self(this);
    QPointer<QAVO_FullScreenImageView> weakView(view);
    auto prefetched = std::make_shared<PrefetchedSlide>();
    // The update step holds this slot strongly and the prefetches hold it weakly. Once a new
    // preview has replaced the member and the old view is gone, a late prefetch finds no slot and
    // its picture is dropped.
    m_prefetched = prefetched;
    view->setUpdateImage([self, weakView, alternate, isSlideShow, prefetched] {
        if (!self || !weakView)
            return;
        const QUrl shown = weakView->urlImage();
        const QString effect = self->photoEffect();
        if (prefetched->photo == shown && prefetched->effect == effect && !prefetched->picture.isNull()) {
            // The picture is moved out and the photo cleared, so a prefetched slide serves one
            // showing; the next update of the same photo renders again.
            weakView->setImage(std::exchange(prefetched->picture, {}));
            prefetched->photo.clear();
            Q_EMIT self->fullScreenImageShown();
            return;
        }
        const QAVO_TemplatePtr current = self->templateObject();
        // The worker gets a copy of the current template, not the one that is open for editing. A
        // special template is passed as it is, and slideTemplate makes the copy.
        const QAVO_TemplatePtr base = alternate ? alternate : current ? current->copy() : nullptr;
        const QUrl watermark = Defaults::standard().urlForKey(kWatermarkKey);
        // The worker's closure captures this only to keep the count up from queueing until the
        // closure is destroyed.
        auto counted = std::make_shared<SlideRender>();
        DispatchQueue::global().async([self, weakView, base, shown, isSlideShow, effect, watermark, counted] {
            const QImage picture = renderSlide(base, shown, isSlideShow, effect, watermark);
            // Widgets may be used only on the main thread, so the finished picture goes back there
            // before the guards are tested and the view is touched.
            DispatchQueue::main().async([self, weakView, shown, picture] {
                if (!self || !weakView || weakView->urlImage() != shown)
                    return;
                weakView->setImage(picture);
                Q_EMIT self->fullScreenImageShown();
            });
        });
    });
    // The arrow keys step through the photo effects.
    auto stepEffect = [self, weakView](bool following) {
        if (!self || !weakView)
            return;
        const QString current = self->photoEffect();
        const QString next = following ? QAVO_Output::photoEffectFollowing(current) : QAVO_Output::photoEffectPreceding(current);
        // The new effect is stored before the refresh, because the update step asks for
        // photoEffect() again when it runs.
        Defaults::standard().setString(kSelectedPhotoEffectKey, next);
        if (self->m_canvas)
            self->m_canvas->setPhotoEffect(next);
        // updateImage() returns the stored step, and the second pair of parentheses runs it.
        if (weakView->updateImage())
            weakView->updateImage()();
    };
    view->setImageNext([stepEffect] { stepEffect(true); });
    view->setImagePrevious([stepEffect] { stepEffect(false); });

    // The photo is set after the update step and the keys are installed, so the view has its means
    // of rendering by the time it gets something to show.
    view->setUrlImage(photo);

    QMenu* menu = view->contextMenu();
    if (!menu) {
        // The view is the parent of a new menu, so the menu goes when the view goes.
        menu = new QMenu(view);
        view->setContextMenu(menu);
    }
    QAction* exit = menu->addAction(QIcon::fromTheme(QStringLiteral("view-restore")), QStringLiteral("Exit Full Screen"));
    connect(exit, &QAction::triggered, view, [weakView] {
        if (weakView)
            weakView->exitFullScreenMode();
    });
    menu->addSeparator();

    // Fewer than two screens, an empty list included, selects the mode in which the view itself
    // takes the screen.
    placeFullScreenView(view, target.screen, target.frame, screens.size() < 2);
    // The signals come after the placement because the button title depends on the window, which
    // placeFullScreenView may just have created.
    Q_EMIT windowFullScreenPreviewChanged();
    Q_EMIT buttonTitleFullScreenPreviewChanged(buttonTitleFullScreenPreview());
}

void EditorTemplateViewController::placeFullScreenView(QAVO_FullScreenImageView* view, QScreen* screen, const QRect& frame, bool onlyOneScreen)
{
    QPointer<EditorTemplateViewController> self(this);
    QPointer<QAVO_FullScreenImageView> weakView(view);
    if (onlyOneScreen) {
        view->setOnExitingFullScreen([self, weakView] {
            // Deletion is deferred because the view may still be on the call stack when its exit
            // handler runs.
            if (weakView)
                weakView->deleteLater();
            if (self) {
                // The pointer is cleared at once, not when the deferred deletion happens, so no
                // later call uses a view that is on its way out.
                self->m_fullScreenImageView = nullptr;
                Q_EMIT self->windowFullScreenPreviewChanged();
            }
        });
        view->enterFullScreenMode(screen);
        return;
    }
    if (!m_windowFullScreenPreview) {
        auto* window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        window->setObjectName(QStringLiteral("windowFullScreenPreview"));
        // The window has no parent to delete it, so closing it must. The close() in
        // closeFullScreenPreview therefore frees the window and the view inside it.
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        window->setGeometry(frame);
        // The window goes while the station is in the background, unless the setting keeps it.
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, window, [window](Qt::ApplicationState state) {
            const QVariant hides = Defaults::standard().objectForKey(kPreviewHidesOnDeactivateKey);
            // An unset key counts as hiding. Only a stored value that reads as false keeps the
            // window up.
            if (hides.isValid() && !hides.toBool())
                return;
            window->setVisible(state == Qt::ApplicationActive);
        });
        connect(QAVO_PreviewScreens::shared(), &QAVO_PreviewScreens::screensChanged, window, [self] {
            if (self)
                self->screensChanged();
        });
        m_windowFullScreenPreview = window;
    }
    QWidget* window = m_windowFullScreenPreview;
    // The window is reused (with its frame); its view is replaced.
    for (QAVO_FullScreenImageView* old : window->findChildren<QAVO_FullScreenImageView*>(QString(), Qt::FindDirectChildrenOnly))
        if (old != view)
            old->deleteLater();
    // Reparenting comes after the loop, and both the window ownership and the layout then apply:
    // with zero margins the view fills the whole window.
    view->setParent(window);
    window->layout()->addWidget(view);
    view->setAfterScreenParameterChange([self] {
        if (self)
            self->screensChanged();
    });
    // Leaving full screen closes the whole window here, whereas on a single screen only the view
    // goes.
    view->setOnExitingFullScreen([self] {
        if (self)
            self->closeFullScreenPreview();
    });
    window->show();
    window->raise();
    view->show();
    // The view needs the keyboard focus for the arrow keys to reach it.
    view->setFocus(Qt::OtherFocusReason);
}

// Reached from the provider's signal and from the view's own handler, so it has to bear repeated
// calls. The window moves to the last screen in the list; with fewer than two screens left the
// preview closes instead. Without a window there is nothing to do.
void EditorTemplateViewController::screensChanged()
{
    if (!m_windowFullScreenPreview)
        return;
    const QList<QAVO_PreviewScreens::Screen> screens = QAVO_PreviewScreens::shared()->screens();
    if (screens.size() < 2) {
        closeFullScreenPreview();
        return;
    }
    m_windowFullScreenPreview->setGeometry(screens.last().frame);
    m_windowFullScreenPreview->update();
}

void EditorTemplateViewController::closeFullScreenPreview()
{
    // Noted before the pointers are cleared, so that a call with nothing open emits no signals.
    const bool had = m_windowFullScreenPreview || m_fullScreenImageView;
    if (m_windowFullScreenPreview) {
        QWidget* window = m_windowFullScreenPreview;
        // Cleared before close(), so a call that returns here while the window is closing does not
        // close it a second time.
        m_windowFullScreenPreview = nullptr;
        window->close();
    }
    m_fullScreenImageView = nullptr;
    if (had) {
        Q_EMIT windowFullScreenPreviewChanged();
        Q_EMIT buttonTitleFullScreenPreviewChanged(buttonTitleFullScreenPreview());
    }
}

// Follows the current photo only while the separate window is open and the dynamic setting is on.
// A view that fills the only screen is left alone.
void EditorTemplateViewController::updateFullScreenPreview()
{
    if (!m_windowFullScreenPreview || !Defaults::standard().boolForKey(kPreviewIsDynamicKey) || !m_fullScreenImageView)
        return;
    m_fullScreenImageView->setUrlImage(urlImage());
}

// ---- Slide show

QList<QAVO_ImageURL*> EditorTemplateViewController::slideShowImageItems() const
{
    // Without a browser the list is empty, and each caller has its own answer to that.
    ImageBrowserViewController* browser = imageBrowserViewController();
    return browser ? browser->imageItemsAll() : QList<QAVO_ImageURL*>();
}

void EditorTemplateViewController::beginSlideShow(QObject*)
{
    // A second start only brings the existing full-screen view to the front, so no second chain of
    // timers begins on it.
    if (m_fullScreenImageView) {
        if (QWidget* shown = m_fullScreenImageView->window()) {
            shown->raise();
            shown->activateWindow();
        }
        return;
    }
    fullScreenPreviewImage(QVariant(), QVariant(kSlideshowTemplateMarker), nullptr, true);
    if (!m_fullScreenImageView)
        return;
    const QList<QAVO_ImageURL*> items = slideShowImageItems();
    // The index of the slide to come is shared by the timers and the prefetch. If the shown photo
    // is at index 2, it becomes 3; if the photo is not in the list, it stays 0.
    auto next = std::make_shared<int>(0);
    const QUrl shown = m_fullScreenImageView->urlImage();
    for (qsizetype index = 0; index < items.size(); ++index) {
        if (!shown.isEmpty() && items.at(index)->URL() == shown) {
            *next = int(index) + 1;
            break;
        }
    }
    // Each series carries its own number. A timer still pending from an earlier show finds that
    // the number has moved on and stops, so two series do not step the same view.
    const quint64 generation = ++m_fullScreenGeneration;
    QPointer<EditorTemplateViewController> self(this);
    // The lower limit of 0.1 seconds keeps a zero or negative setting from making the steps run
    // without a pause.
    const double delay = std::max(0.1, Defaults::standard().doubleForKey(kSlideshowTransitionDelayKey));
    DispatchQueue::main().after(delay, [self, next, generation] {
        if (self)
            self->slideShowStep(next, generation);
    });
    slideShowPrefetch(next);
}

// Shows the slide at the shared index, moves the index on and schedules itself again. The early
// return schedules nothing, which is what ends the series, also when the view is hidden as the
// timer fires.
void EditorTemplateViewController::slideShowStep(const std::shared_ptr<int>& next, quint64 generation)
{
    QAVO_FullScreenImageView* view = m_fullScreenImageView;
    // The series ends with its view.
    if (!view || !view->isSlideshow() || generation != m_fullScreenGeneration || !view->isVisible())
        return;
    // The list is read anew at each step, so photos added or removed meanwhile count. With five
    // photos, index 4 is followed by 5, which wraps to 0 at the next step.
    const QList<QAVO_ImageURL*> items = slideShowImageItems();
    if (*next >= items.size())
        *next = 0;
    // This second test matters for an empty list, where 0 is still out of range. Nothing is shown
    // then, but the timer goes on and picks up photos that arrive later.
    if (*next < items.size() && view->updateImage()) {
        view->setUrlImage(items.at(*next)->URL());
        ++*next;
    }
    QPointer<EditorTemplateViewController> self(this);
    // The setting is read again for each wait, so a changed delay takes effect from the next step.
    const double delay = std::max(0.1, Defaults::standard().doubleForKey(kSlideshowTransitionDelayKey));
    DispatchQueue::main().after(delay, [self, next, generation] {
        if (self)
            self->slideShowStep(next, generation);
    });
    // Runs after the index has moved on, so it prepares the slide that follows the one just set.
    slideShowPrefetch(next);
}

void EditorTemplateViewController::slideShowPrefetch(const std::shared_ptr<int>& next)
{
    QAVO_FullScreenImageView* view = m_fullScreenImageView;
    const QList<QAVO_ImageURL*> items = slideShowImageItems();
    if (!view || items.isEmpty())
        return;
    const std::weak_ptr<PrefetchedSlide> slot = m_prefetched;
    if (!m_prefetched)
        return;
    // Wraps for this lookup only and leaves the shared index to slideShowStep: with five photos
    // and an index of 5, photo 0 is prepared.
    const QUrl photo = items.at(*next < items.size() ? *next : 0)->URL();
    const QString effect = photoEffect();
    // Follows the same order as the update step, the slide show template first and then a copy of
    // the current one, so a prefetched slide uses the same kind of template as one rendered on its
    // turn.
    const QAVO_TemplatePtr base = templateForMarker(QVariant(kSlideshowTemplateMarker));
    const QAVO_TemplatePtr current = templateObject();
    const QAVO_TemplatePtr layout = base ? base : current ? current->copy() : nullptr;
    const QUrl watermark = Defaults::standard().urlForKey(kWatermarkKey);
    auto counted = std::make_shared<SlideRender>();
    DispatchQueue::global().async([slot, layout, photo, effect, watermark, counted] {
        const QImage picture = renderSlide(layout, photo, true, effect, watermark);
        DispatchQueue::main().async([slot, photo, effect, picture] {
            // The slot is filled on the main thread, where the update step also reads it, so it
            // needs no lock.
            if (const std::shared_ptr<PrefetchedSlide> ready = slot.lock())
                *ready = {photo, effect, picture};
        });
    });
}

// Goes one back and wraps: in a list of five, index 0 leads to index 4. An unknown URL gives the
// first photo and an empty list gives the URL back. If a URL occurs twice, its first place counts.
QUrl EditorTemplateViewController::nextImageBeforeImage(const QUrl& url) const
{
    const QList<QAVO_ImageURL*> items = slideShowImageItems();
    if (items.isEmpty())
        return url;
    for (qsizetype index = 0; index < items.size(); ++index)
        if (items.at(index)->URL() == url)
            return items.at(index == 0 ? items.size() - 1 : index - 1)->URL();
    return items.first()->URL();
}

// The forward counterpart: in a list of five, index 4 leads to index 0, with the same answers for
// an unknown URL and an empty list.
QUrl EditorTemplateViewController::nextImageAfterImage(const QUrl& url) const
{
    const QList<QAVO_ImageURL*> items = slideShowImageItems();
    if (items.isEmpty())
        return url;
    for (qsizetype index = 0; index < items.size(); ++index)
        if (items.at(index)->URL() == url)
            return items.at(index + 1 == items.size() ? 0 : index + 1)->URL();
    return items.first()->URL();
}

// ---- Compare

void EditorTemplateViewController::compareImageItems(const QList<QAVO_ImageURL*>& items, QScreen* screen)
{
    // An empty list is the request to end the comparison.
    if (items.isEmpty()) {
        if (m_fullScreenImageView)
            m_fullScreenImageView->exitFullScreenMode();
        return;
    }
    QAVO_PreviewScreens* provider = QAVO_PreviewScreens::shared();
    const QAVO_PreviewScreens::Screen target = provider->screenFor(screen);
    QList<QUrl> photos;
    for (const QAVO_ImageURL* item : items)
        if (item)
            photos.append(item->URL());
    const QAVO_TemplatePtr layout = compareTemplate(photos, target.visibleFrame.size());
    // The finished template travels in the marker argument. The empty image stands for the current
    // photo, which does not replace the compared ones because their layers are already set.
    fullScreenPreviewImage(QVariant(), QVariant::fromValue(layout), screen, false);
    QAVO_FullScreenImageView* view = m_fullScreenImageView;
    if (!view)
        return;
    QPointer<QAVO_FullScreenImageView> weakView(view);
    view->setOnDoubleClick([weakView] {
        if (weakView)
            weakView->exitFullScreenMode();
    });
    if (provider->screens().size() == 1) {
        QPointer<EditorTemplateViewController> self(this);
        // Takes the place of the handler from placeFullScreenView, so the deletion, the pointer
        // reset and the signal are repeated here around the clearing of the browser's comparison.
        view->setOnExitingFullScreen([self, weakView] {
            if (weakView)
                weakView->deleteLater();
            if (!self)
                return;
            // Cleared before the browser is told, so that a resulting call with an empty list
            // finds no view to leave again.
            self->m_fullScreenImageView = nullptr;
            if (auto* browser = qobject_cast<ImageBrowserViewControllerQV*>(self->imageBrowserViewController()))
                browser->clearComparedImages();
            Q_EMIT self->windowFullScreenPreviewChanged();
        });
    }
}
