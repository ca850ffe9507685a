// The browser's thumbnail grid: the browser as the grid's host, and the grid operations the
// workflow window and the station call.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "ImageBrowserGrid.h"
#include "ImageBrowserGridController.h"

#include <QVBoxLayout>

namespace {

// What the grid reads of the browser, answered from its store and followed settings.
class BrowserGridHost : public QObject, public ImageBrowserGridHost
{
public:
    // The browser is the parent, so the host is deleted along with it and the plain pointer does
    // not outlive the object it points to.
    explicit BrowserGridHost(ImageBrowserViewControllerQV* browser)
        : QObject(browser)
        , m_browser(browser)
    {
    }

    // Builds a fresh copy of the settings on every call, so the grid has to ask again to see a
    // change.
    Settings gridSettings() const override
    {
        Settings settings;
        settings.previewerMode = m_browser->qavoPreviewerMode();
        settings.customLayoutMode1 = m_browser->customLayoutMode1();
        // Settings without an accessor used here are read as Qt properties by name. Renaming such
        // a property would still compile, but the lookup would give an invalid value that reads as
        // false.
        settings.previewerHideControls = m_browser->property("qavoPreviewerModeHideControlsDefault").toBool();
        settings.previewerHideCustomerNameLabel = m_browser->property("qavoPreviewerModeHideCustomerNameLabelDefault").toBool();
        settings.displayForMinDuration = m_browser->displayForMinDuration();
        settings.mostRecentlyAddedAutoMark = m_browser->property("mostRecentlyAddedAutoMark").toBool();
        settings.useFixedThumbnailAspectRatio = m_browser->useFixedThumbnailAspectRatio();
        settings.fixedThumbnailAspectRatio = m_browser->fixedThumbnailAspectRatio();
        settings.previewerRows = int(m_browser->qavoPreviewerModeCountRows());
        settings.previewerColumns = int(m_browser->qavoPreviewerModeCountColumns());
        settings.hasCustomerName = !m_browser->customerName().isEmpty();
        settings.useNewCustomerInfoLayout = m_browser->property("useNewCustomerInfoLayout").toBool();
        return settings;
    }

    // Gives the length of one of the three lists the grid can show. The n-up list is optional, and
    // when it is absent it counts as empty.
    qsizetype gridCountOf(List list) const override
    {
        const ImageBrowserItemStore* store = m_browser->itemStore();
        switch (list) {
        case List::Arranged:
            return qsizetype(store->arranged().size());
        case List::Extra:
            return qsizetype(store->arrangedExtra().size());
        case List::NUp:
            return m_browser->arrangedNUpImages().value_or(QList<QAVO_ImageURLPtr>()).size();
        }
        return 0;
    }

    QAVO_ImageURLPtr gridItemAt(List list, qsizetype index) const override
    {
        const ImageBrowserItemStore* store = m_browser->itemStore();
        // Checked before the switch because the index is cast to an unsigned type below, where -1
        // would turn into a huge position.
        if (index < 0)
            return nullptr;
        switch (list) {
        case List::Arranged:
            // An index past the end gives null instead of reading beyond the list: with three
            // items, 2 is the last valid index and 3 gives null. The grid can therefore ask with
            // an index that has become stale.
            return index < qsizetype(store->arranged().size()) ? store->sharedItem(store->arranged()[size_t(index)]) : nullptr;
        case List::Extra:
            return index < qsizetype(store->arrangedExtra().size()) ? store->sharedItem(store->arrangedExtra()[size_t(index)])
                                                                    : nullptr;
        case List::NUp:
            // QList::value() does its own range check and returns a null pointer for an index
            // outside the list.
            return m_browser->arrangedNUpImages().value_or(QList<QAVO_ImageURLPtr>()).value(index);
        }
        return nullptr;
    }

    bool gridCanMarkImages() const override { return m_browser->canMarkImages(); }
    void gridObserveImageItems() override { m_browser->observeQAVO_imageItems(); }
    // The browser itself acts as the observer handed to the grid.
    QAVO_ImageURLObserver* gridWorkflow() override { return m_browser; }
    QUrl gridUrlImage() const override { return m_browser->urlImage(); }
    void gridSetUrlImage(const QUrl& url) override { m_browser->setUrlImage(url); }
    // The customer information's arrangements (ImageBrowserViewControllerQV_customerinfo.cpp).
    bool gridHasNewCustomerInfoPanel() const override { return m_browser->customerInfoViewNew() != nullptr; }
    // Translates the grid's arrangement into two flags for the browser: whether it is portrait,
    // and whether the new customer-information layout is meant. Landscape gives false and false,
    // PortraitTopNew gives true and true; switching the new panel off has a call of its own.
    void gridArrange(Arrangement arrangement) override
    {
        switch (arrangement) {
        case Arrangement::Landscape:
        case Arrangement::Portrait:
            m_browser->arrangeCustomerInfo(arrangement == Arrangement::Portrait, false);
            break;
        case Arrangement::LandscapeNew:
        case Arrangement::PortraitTopNew:
            m_browser->arrangeCustomerInfo(arrangement == Arrangement::PortraitTopNew, true);
            break;
        case Arrangement::NewPanelOff:
            m_browser->arrangeCustomerInfoNewPanelOff();
            break;
        }
    }

private:
    ImageBrowserViewControllerQV* m_browser;
};

// Translates Qt's orientation into the grid's own type; whatever is not vertical counts as
// horizontal.
ImageBrowserGrid::ScrollDirection scrollDirectionOf(Qt::Orientation orientation)
{
    return orientation == Qt::Vertical ? ImageBrowserGrid::ScrollDirection::Vertical
                                       : ImageBrowserGrid::ScrollDirection::Horizontal;
}

} // namespace

// Builds the container, the grid, its host and its controller, in that order, and connects the
// browser's signals to them. It must run before the grid operations below, which use the
// controller without checking it, except for setLayoutForScreenAspect.
void ImageBrowserViewControllerQV::setUpGrid()
{
    // The grid lies in a container of its own beside the navigation panel; the container's box
    // layout is the grid's top pin, and the older customer-information table and the information
    // panel share the container with it.
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("gridContainer"));
    d->m_gridContainer = container;
    m_collectionView = new ImageBrowserGrid(container);
    m_collectionView->setObjectName(QStringLiteral("collectionView"));
    // Sets the starting direction; later changes arrive through layoutInvalidated below.
    m_collectionView->setScrollDirection(scrollDirectionOf(m_gridScrollDirection));
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch factor of 1 gives the grid the height that widgets added to the layout without a
    // stretch leave over.
    layout->addWidget(m_collectionView, 1);
    // Made after the grid, so that the grid goes first when the browser does.
    auto* host = new BrowserGridHost(this);
    // The controller reaches the browser's data through the host and draws into the grid view; the
    // browser is its parent and so deletes it.
    m_gridController = new ImageBrowserGridController(host, m_collectionView, this);
    // The controller is the context object, so the connection ends with it and the block cannot
    // run on a deleted controller.
    connect(this, &ImageBrowserViewControllerQV::reloadRequested, m_gridController,
            [this] { m_gridController->reloadCollectionViewImages(); });
    // The direction is read afresh from the browser and set before the layout is invalidated, so
    // that the new layout is worked out for the current direction.
    connect(this, &ImageBrowserViewControllerQV::layoutInvalidated, m_collectionView, [this] {
        m_collectionView->setScrollDirection(scrollDirectionOf(m_gridScrollDirection));
        m_collectionView->invalidateLayout();
    });
}

// Reloads through the controller, as the reloadRequested signal does, for callers that hold the
// browser itself; findCustomerByVisualSearch calls it shortly after its popover closes.
void ImageBrowserViewControllerQV::reloadCollectionViewImages()
{
    m_gridController->reloadCollectionViewImages();
}

void ImageBrowserViewControllerQV::refresh()
{
    m_gridController->refresh();
}

void ImageBrowserViewControllerQV::deselectAll(QObject*)
{
    m_gridController->deselectAll();
}

void ImageBrowserViewControllerQV::setLayoutForScreenAspect()
{
    // Tolerates a missing controller, so a change of screen shape that arrives before setUpGrid is
    // ignored.
    if (m_gridController)
        m_gridController->setLayoutForScreenAspect();
}

// Passes the remaining number of attempts on unchanged; the counting is left to the controller.
void ImageBrowserViewControllerQV::selectThumbnailForURL(const QUrl& url, qint64 attemptsRemaining)
{
    m_gridController->selectThumbnailForURL(url, attemptsRemaining);
}

// The controller holds the portrait state and the browser keeps no copy here, so reading, setting
// and toggling it go to the same place.
bool ImageBrowserViewControllerQV::portraitLayout() const
{
    return m_gridController->portraitLayout();
}

void ImageBrowserViewControllerQV::setPortraitLayout(bool portrait)
{
    m_gridController->setPortraitLayout(portrait);
}

void ImageBrowserViewControllerQV::togglePortraitLayout()
{
    m_gridController->togglePortraitLayout();
}
