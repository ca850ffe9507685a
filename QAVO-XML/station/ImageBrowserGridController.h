#pragma once

#include "ImageBrowserGrid.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QAVO_ImageURL;
class QAVO_ImageURLObserver;
using QAVO_ImageURLPtr = std::shared_ptr<QAVO_ImageURL>;

// What the thumbnail grid reads and changes of the image browser that owns it. Main thread only.
class ImageBrowserGridHost
{
public:
    virtual ~ImageBrowserGridHost() = default;

    // The browser's settings as the grid needs them at this moment.
    struct Settings
    {
        bool previewerMode = false;
        bool customLayoutMode1 = false;
        bool previewerHideControls = false;        // "prefQavoPreviewerHideControls"
        bool previewerHideCustomerNameLabel = true; // "prefQavoPreviewerHideCustomerNameLabel"
        bool displayForMinDuration = false;         // the fixed-duration n-up display
        bool mostRecentlyAddedAutoMark = false;
        bool useFixedThumbnailAspectRatio = true;
        QVariant fixedThumbnailAspectRatio;         // a number, or nothing for 4/3
        int previewerRows = 4;
        int previewerColumns = 8;
        bool hasCustomerName = false;
        bool useNewCustomerInfoLayout = true;
    };
    virtual Settings gridSettings() const = 0;

    // Section 0 shows the arranged list (or the n-up list), section 1 the extra items. The items
    // belong to the browser's store; asked one at a time, so that no list is copied per item.
    enum class List { Arranged, Extra, NUp };
    virtual qsizetype gridCountOf(List list) const = 0;
    // None outside the list.
    virtual QAVO_ImageURLPtr gridItemAt(List list, qsizetype index) const = 0;
    // The owner the cells report to (marking, renaming, relayout).
    virtual QAVO_ImageURLObserver* gridWorkflow() { return nullptr; }

    virtual bool gridCanMarkImages() const = 0;
    // Tells observers of the items' marks and selection that they changed.
    virtual void gridObserveImageItems() = 0;
    // The current image: the photo the large preview shows.
    virtual QUrl gridUrlImage() const = 0;
    virtual void gridSetUrlImage(const QUrl& url) = 0;

    // The customer-information arrangements beside or below the grid (the legacy table and the
    // new panel). The grid decides when; the browser, which owns those views, does it.
    enum class Arrangement { Landscape, Portrait, LandscapeNew, PortraitTopNew, NewPanelOff };
    virtual bool gridHasNewCustomerInfoPanel() const { return false; }
    virtual void gridArrange(Arrangement arrangement) { Q_UNUSED(arrangement); }
};

// The browser's thumbnail grid: it fills the grid view from the browser's lists, sizes the items for
// the strip, the previewer and custom layout 1, makes the current image follow the selection,
// drags files, coalesces reloads and finds the thumbnail of a new photo once it shows.
//
// Cells come from makers registered per cell class; each maker makes any widget, and the cell's
// configure function gives it its item and its one-based position across both sections. Only cells
// on screen exist, and only they ask their item for its thumbnail.
class ImageBrowserGridController : public QObject, public ImageBrowserGridDataSource
{
    Q_OBJECT
public:
    // Cell classes by mode, registered under these identifiers.
    static const QString kWorkflowItem;              // "QAVO_WorkflowItem"
    static const QString kPreviewerItem;             // "QAVO_PreviewerItem"
    static const QString kPreviewerItemImageOnly;    // "QAVO_PreviewerItemImageOnly"
    static const QString kPreviewerItemCustom1;      // "QAVO_PreviewerItemCustom1"
    // Coalescing keys, shared with the rest of the station.
    static const QString kReloadKey;                 // "reloadCollectionViewImages"
    static const QString kSettingURLKey;             // "isSettingURL"
    static const QString kSetPortraitLayoutKey;      // "setPortraitLayout:"

    static constexpr double kReloadWait = 0.1;
    static constexpr double kSettingURLWait = 0.25;
    static constexpr double kSelectRetryWait = 0.5;
    static constexpr double kTallLimit = 140;

    using Block = std::function<void()>;
    struct CellClass
    {
        ImageBrowserGrid::ItemMaker make;
        // Gives a cell its owner, its item and its one-based position.
        std::function<void(QWidget* cell, QAVO_ImageURLObserver* workflow, const QAVO_ImageURLPtr& item, int index)> configure;
        // Shows the selection; unset, the cell's property "selected" is set.
        std::function<void(QWidget* cell, bool selected)> setSelected;
        // Lets go of the item when the cell scrolls out.
        std::function<void(QWidget* cell)> prepareForReuse;
    };

    ImageBrowserGridController(ImageBrowserGridHost* host, ImageBrowserGrid* grid, QObject* parent = nullptr);
    ~ImageBrowserGridController() override;

    ImageBrowserGrid* collectionView() const { return m_grid; }
    // Replaces the cell class of one identifier (the default shows the thumbnail and the position).
    void setCellClass(const QString& identifier, const CellClass& cellClass);
    QString cellIdentifierForCurrentMode() const;

    // ---- Data source and flow-layout delegate
    int numberOfSections(ImageBrowserGrid* grid) override;
    int numberOfItemsInSection(ImageBrowserGrid* grid, int section) override;
    QWidget* itemForIndexPath(ImageBrowserGrid* grid, const ImageBrowserIndexPath& path) override;
    QSizeF sizeForItem(ImageBrowserGrid* grid, const ImageBrowserIndexPath& path) override;
    QMarginsF insetForSection(ImageBrowserGrid* grid, int section) override;
    QSizeF referenceSizeForHeader(ImageBrowserGrid* grid, int section) override;
    void layoutWillBegin(ImageBrowserGrid* grid) override;
    void layoutDidEnd(ImageBrowserGrid* grid) override;
    ImageBrowserIndexPathSet shouldSelect(ImageBrowserGrid* grid, const ImageBrowserIndexPathSet& paths) override;
    ImageBrowserIndexPathSet shouldDeselect(ImageBrowserGrid* grid, const ImageBrowserIndexPathSet& paths) override;
    bool canDrag(ImageBrowserGrid* grid, const ImageBrowserIndexPathSet& paths) override;
    QUrl pasteboardWriterForItem(ImageBrowserGrid* grid, const ImageBrowserIndexPath& path) override;
    void draggingSessionWillBegin(ImageBrowserGrid* grid, const ImageBrowserIndexPathSet& paths) override;
    void draggingSessionEnded(ImageBrowserGrid* grid, Qt::DropAction action) override;
    void setItemSelected(ImageBrowserGrid* grid, QWidget* cell, bool selected) override;
    void didEndDisplayingItem(ImageBrowserGrid* grid, QWidget* cell) override;

    // ---- Browser operations
    // Reloads 0.1 s after the latest request, then runs the deferred blocks.
    void reloadCollectionViewImages();
    void refresh() { reloadCollectionViewImages(); }
    QVariant dummyVal1();
    void selectThumbnailForURL(const QUrl& url, qint64 attemptsRemaining);
    void deselectAll();
    void selectItemsAtIndexPaths(const ImageBrowserIndexPathSet& paths);
    void deselectItemsAtIndexPaths(const ImageBrowserIndexPathSet& paths);
    static QString keyForIndexPaths(const ImageBrowserIndexPathSet& paths);
    // The grid's selection as last seen (it follows the grid, and is logged).
    ImageBrowserIndexPathSet selectionIndexPaths() const { return m_selectionIndexPaths; }
    void setSelectionIndexPaths(const ImageBrowserIndexPathSet& paths);
    bool qavoPreviewerModeHideCustomerNameLabel() const;

    // Run once after the next reload; the select block waits for a reload with a customer.
    void setBlockSelectMostRecentlyAdded(Block block) { m_blockSelectMostRecentlyAdded = std::move(block); }
    void setBlockAfterLoadingCustomerImages(Block block) { m_blockAfterLoadingCustomerImages = std::move(block); }
    bool hasBlockSelectMostRecentlyAdded() const { return bool(m_blockSelectMostRecentlyAdded); }

    // Each item is considered for auto-marking once; a new session starts a new set.
    void resetImagesDidAutoMark() { m_imagesDidAutoMark.clear(); }
    int countOfImagesDidAutoMark() const;

    double maxDivider0() const { return m_maxDivider0; }

    // ---- Portrait and landscape
    bool portraitLayout() const { return m_portrait; }
    // The newest layout asked for: one waiting to be applied, else the one applied. Re-applying the
    // layout must start from this, or a waiting decision is overridden by the older applied one.
    bool wantedPortraitLayout() const { return m_pendingPortrait.value_or(m_portrait); }
    void setPortraitLayout(bool portrait);
    void togglePortraitLayout();
    bool hasPortraitDisplay() const { return m_hasPortraitDisplay; }
    void setLayoutForScreenAspect();
    // The screen-aspect rule on a visible frame: narrower than high is a portrait display.
    static bool isPortraitFrame(const QRectF& visibleFrame);

    // The list an index path's section shows.
    ImageBrowserGridHost::List listForSection(int section) const;
    QAVO_ImageURLPtr itemAtIndexPath(const ImageBrowserIndexPath& path) const;

Q_SIGNALS:
    void portraitLayoutChanged(bool portrait);

private:
    void reloadNow();
    void applyPortraitLayout(bool portrait);
    void setSelectedFlags(const ImageBrowserIndexPathSet& paths, bool selected);
    ImageBrowserGridHost::Settings layoutSettings() const;

    ImageBrowserGridHost* m_host;
    // The host's settings, read once for a layout pass of thousands of items.
    std::optional<ImageBrowserGridHost::Settings> m_layoutSettings;
    QPointer<ImageBrowserGrid> m_grid;
    QHash<QString, CellClass> m_cellClasses;
    // Weak: an item that went is no longer counted, and a new one at its address is new.
    QHash<const QAVO_ImageURL*, QPointer<QAVO_ImageURL>> m_imagesDidAutoMark;
    Block m_blockSelectMostRecentlyAdded;
    Block m_blockAfterLoadingCustomerImages;
    ImageBrowserIndexPathSet m_selectionIndexPaths;
    bool m_dragging = false;
    // Until an arrangement is applied the landscape one is not active, which reads as portrait.
    bool m_portrait = true;
    // The layout of the arrangement waiting to run, until it runs.
    std::optional<bool> m_pendingPortrait;
    bool m_hasPortraitDisplay = false;
    double m_maxDivider0 = 0;
};
