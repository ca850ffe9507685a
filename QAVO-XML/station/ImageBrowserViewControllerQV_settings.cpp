// The images menu's commands that change the settings records of many photos at once, the saved
// default settings sets they read, and the favourite photo selected when a customer's photos load.
#include "ImageBrowserViewControllerQV.h"

#include "ApplyImageSettings.h"
#include "ImageBrowserGrid.h"
#include "ImageBrowserGridController.h"
#include "Logger.h"

#include <QPointer>

#include <algorithm>

namespace {

// Turns the store's raw pointers into shared ones, so that the bulk commands hold the photos
// themselves. An item for which the store gives no shared pointer is left out: the result keeps
// the order but can be shorter than the input.
QList<QAVO_ImageURLPtr> heldItems(const ImageBrowserItemStore* store, const ImageBrowserItemStore::ItemList& items)
{
    QList<QAVO_ImageURLPtr> held;
    for (const QAVO_ImageURL* item : items)
        if (QAVO_ImageURLPtr shared = store->sharedItem(item))
            held.append(std::move(shared));
    return held;
}

} // namespace

// ---- Bulk image settings --------------------------------------------------------------------------

void ImageBrowserViewControllerQV::applyCurrentSettings(QObject*)
{
    applyImageSettingsIsDefault(false);
}

void ImageBrowserViewControllerQV::applyDefaultSettingsTo(QObject*)
{
    applyImageSettingsIsDefault(true);
}

// Both menu commands end here. The current settings, both default sets, the marked photos and the
// available ones are all handed over; nothing is chosen between them at this point.
void ImageBrowserViewControllerQV::applyImageSettingsIsDefault(bool isDefault)
{
    ApplyImageSettings::Sources sources;
    sources.currentSettings = m_currentImageSettings;
    sources.defaultZSRF = m_defaultImageSettingsZSRF;
    sources.defaultCK = m_defaultImageSettingsCK;
    sources.marked = heldItems(m_store, imageItemsMarked());
    sources.available = heldItems(m_store, imagesAvailableForMarking());
    // The grid is passed when there is one, otherwise this view; the cast gives both branches of
    // the conditional one pointer type.
    ApplyImageSettings::applyImageSettingsIsDefault(m_collectionView ? static_cast<QWidget*>(m_collectionView) : this,
                                                    isDefault, sources);
}

void ImageBrowserViewControllerQV::removeImageSettings(QObject*)
{
    RemoveImageSettings::removeImageSettings(m_collectionView ? static_cast<QWidget*>(m_collectionView) : this,
                                             heldItems(m_store, imageItemsMarked()),
                                             heldItems(m_store, imagesAvailableForMarking()));
}

void ImageBrowserViewControllerQV::setDefaultImageSettingsZSRF(const QVariant& savedSettings)
{
    m_defaultImageSettingsZSRF = ApplyImageSettings::defaultSetOf(savedSettings);
}

void ImageBrowserViewControllerQV::setDefaultImageSettingsCK(const QVariant& savedSettings)
{
    m_defaultImageSettingsCK = ApplyImageSettings::defaultSetOf(savedSettings);
}

// ---- The favourite --------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::setItemFavorite(const QAVO_ImageURLPtr& item)
{
    m_itemFavorite = item;
    // Without a favourite the stored block is taken away too, so a later load cannot select the
    // photo of an earlier call.
    if (!item) {
        m_gridController->setBlockSelectMostRecentlyAdded(nullptr);
        return;
    }
    // Weak on both: the block may outlive the browser, and the favourite the store.
    auto select = [self = QPointer(this), favorite = std::weak_ptr<QAVO_ImageURL>(item)] {
        // The locked pointer keeps the photo alive to the end of the block.
        const QAVO_ImageURLPtr wanted = favorite.lock();
        if (!self || !wanted)
            return;
        const auto& arranged = self->m_store->arranged();
        // The search compares addresses, so another object for the same file does not count as the
        // favourite.
        const auto found = std::find(arranged.begin(), arranged.end(), wanted.get());
        if (found == arranged.end()) {
            Logger::debug(QStringLiteral("failed to select favorite because it was not found in arrangedObjects"));
            return;
        }
        const int index = int(found - arranged.begin());
        ImageBrowserGrid* grid = self->m_collectionView;
        // The position among the arranged photos serves as the item number in section 0, and the
        // grid may show fewer: with 12 arranged and 10 shown, index 11 is refused here.
        if (index >= grid->numberOfItemsInSection(0)) {
            Logger::debug(QStringLiteral("failed to select favorite because it was not found in thumbnail content"));
            return;
        }
        const ImageBrowserIndexPathSet paths{ImageBrowserIndexPath{0, index}};
        // Earlier selections go first, which leaves the favourite as the single selected photo.
        grid->deselectAll();
        Logger::debug(QStringLiteral("selecting favorite thumbnail at location %1").arg(ImageBrowserGridController::keyForIndexPaths(paths)));
        grid->selectItems(paths, ImageBrowserGrid::ScrollPosition::NearestVerticalEdge);
        self->setUrlImage(wanted->URL());
    };
    m_gridController->setBlockSelectMostRecentlyAdded(select);
    // Run once at once for photos already loaded; if the favourite is not there yet this just
    // logs, and the block stored above can still select it later.
    select();
}
