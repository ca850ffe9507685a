#pragma once

#include "QAVO_ImageURL.h"

#include <QColor>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUndoStack>
#include <QVariant>
#include <QWidget>

#include <optional>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QMouseEvent;

class QAVO_FullScreenImageView;
class QAVO_ImageURLObserver;
class QAVO_WorkflowItemThumbnailView;

// One photo of a grid as a thumbnail cell: the thumbnail with its shadow and highlight, the mark,
// the per-photo context menu with the photo's metadata and barcodes, and the per-photo actions
// (full screen, marking, rename, reveal, trash with undo, chroma-key editor, removal of the saved
// settings with undo, turning by a quarter). The image browser's cells and the visual searcher's
// derive from it; their grid makes the cells (a Maker) and sets imageItem, index, workflow,
// onDoubleClick and the highlight. The cell talks to its owner only through QAVO_ImageURLObserver.
// Main thread only.
class QAVO_WorkflowItem : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool canMarkImages READ canMarkImages WRITE setCanMarkImages NOTIFY canMarkImagesChanged)
    Q_PROPERTY(bool marked READ marked WRITE setMarked NOTIFY markedChanged)
    Q_PROPERTY(qint64 index READ index WRITE setIndex NOTIFY indexChanged)
public:
    // How a grid makes its cells.
    using Maker = std::function<QAVO_WorkflowItem*(QWidget* parent)>;
    using Callback = std::function<void()>;

    // Collection-view highlight states of setHighlightState().
    enum HighlightState { HighlightNone = 0, HighlightForSelection = 1, HighlightForDeselection = 2, HighlightAsDropTarget = 3 };

    // What a CALayer-like part of the cell shows; the thumbnail view paints from these.
    struct Layer
    {
        QColor backgroundColor = Qt::transparent;
        QColor borderColor = Qt::transparent;
        double borderWidth = 0;
        double cornerRadius = 0;
        QImage contents;
    };

    static const QString kDidUpdateFileXMPNotification;   // "com.vantorel.qavo.didUpdate.fileXMP"
    static const QString kPrefObscuresExternalDisplaysKey; // "prefQavoPreviewerModeObscuresExternalDisplays"
    static const QString kMoveToTrashActionName;           // "Move File to Trash"
    static const QString kRemoveSettingsActionName;        // "Remove All Custom Settings"

    Q_INVOKABLE explicit QAVO_WorkflowItem(QWidget* parent = nullptr);
    ~QAVO_WorkflowItem() override;

    // ---- Set by the owner
    QAVO_ImageURLPtr imageItem() const { return m_imageItem; }
    // Subclasses add what their photo needs (flags, label, sizing) after the base.
    virtual void setImageItem(const QAVO_ImageURLPtr& item);
    qint64 index() const { return m_index; }
    void setIndex(qint64 index);
    QString indexString() const { return QString::number(m_index); }
    // The owner, held weakly when it is a QObject.
    QAVO_ImageURLObserver* workflow() const;
    void setWorkflow(QAVO_ImageURLObserver* workflow);
    Callback onDoubleClick() const { return m_onDoubleClick; }
    void setOnDoubleClick(Callback callback) { m_onDoubleClick = std::move(callback); }
    // The undo stack of the cell's file operations; by default the window's (see undoStack()).
    void setUndoStack(QUndoStack* stack) { m_undoStack = stack; }

    // ---- Read by the owner and the subclasses
    QWidget* viewThumbnail() const;
    const Layer& layerHighlight() const { return m_layerHighlight; }
    const Layer& layerSuper() const { return m_layerSuper; }
    // Where layerHighlight lies in the thumbnail view: 95 % of its height, centred.
    QRectF layerHighlightFrame() const;
    // Where the thumbnail lies in that band (fitted, centred); empty without one.
    QRectF layerHighlightContentsFrame() const;
    bool showsHighlightBorder() const;
    QImage thumbnail() const { return m_thumbnail; }
    void setThumbnail(const QImage& thumbnail);
    bool marked() const { return m_marked; }
    void setMarked(bool marked);
    // A marked image can always be unmarked; otherwise what the owner allows.
    bool canMarkImages() const;
    void setCanMarkImages(bool canMark);
    QString toolTipMarked() const;
    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected);
    int highlightState() const { return m_highlightState; }
    virtual void setHighlightState(int state);
    // The auto-exit delay of the full-screen preview in seconds; none (invalid) for no auto exit.
    virtual QVariant fullScreenDuration() const { return {}; }
    bool isDoubleClickOnImageThumbnail(const QMouseEvent* event) const;
    // What a drag of the cell shows: the thumbnail at its size (null without one).
    QPixmap draggingImage() const;
    // The window's undo stack; a window that hosts cells always gets one, so undoable file
    // operations never silently do nothing.
    QUndoStack* undoStack();
    // Before the grid shows the cell for another photo: no image item, no thumbnail.
    virtual void prepareForReuse();

    // ---- The context menu, rebuilt each time it opens
    QMenu* contextMenu() const { return m_menu; }
    void menuNeedsUpdate(QMenu* menu);
    void menuWillHighlightItem(QAction* item);
    QString didUpdateMenu() const { return m_didUpdateMenu; }

    // ---- Actions (the sender is ignored unless said)
    void markAllImages(QObject* sender);
    void unmarkAllImages(QObject* sender);
    void markImageRange(QObject* sender);
    void didChangeMarkedImageItem(QObject* sender);
    // The sender (a QAction) carries a text or a barcode observation as its data.
    void copyBarcodeValue(QObject* sender);
    // The photo over the main screen (every screen with kPrefObscuresExternalDisplaysKey); the view
    // shown, or null without a photo. It deletes itself when it leaves full screen.
    virtual QAVO_FullScreenImageView* displayImageFullScreen(QObject* sender);
    void renameInFinder(QObject* sender);
    void revealInFinder(QObject* sender);
    void moveToTrash(QObject* sender);
    void refreshURLs(QObject* sender) { Q_UNUSED(sender); }
    void editCKSettings(QObject* sender);
    void removeQavoXMP(QObject* sender);
    // Asked and answered "OK": the removal itself, undoable.
    void removeQavoXMPConfirmed();
    void rotateImageRight(QObject* sender);
    void rotateImageLeft(QObject* sender);

    // The orientation after a quarter turn clockwise or counter-clockwise; a mirrored photo stays
    // mirrored (right: 2, 7, 4, 5, 2). None or anything unknown counts as 1.
    static int orientationTurnedRight(const QVariant& orientation);
    static int orientationTurnedLeft(const QVariant& orientation);

Q_SIGNALS:
    void canMarkImagesChanged(bool canMark);
    void markedChanged(bool marked);
    void indexChanged(qint64 index);
    // The highlight or selection colours changed (for observers and tests).
    void highlightChanged();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Adds the fixed items of the menu; subclasses add their own after calling this.
    virtual void buildContextMenu(QMenu* menu);
    // Subclasses restyle the layers (custom layout 1 draws the selection outside the photo); they
    // repaint after a change.
    Layer& mutableLayerHighlight() { return m_layerHighlight; }
    Layer& mutableLayerSuper() { return m_layerSuper; }
    // Adds a fixed item wired to an action of the cell (or of a subclass); the action gets the item
    // as its sender. `actionName` names the action for menu updates ("markAllImages:", ...).
    QAction* addMenuItem(QMenu* menu, const QString& title, const QString& actionName,
                         std::function<void(QObject* sender)> action);
    template <typename Cell, typename Result>
    QAction* addMenuAction(QMenu* menu, const QString& title, const QString& actionName, Result (Cell::*action)(QObject*))
    {
        Cell* cell = static_cast<Cell*>(this);
        return addMenuItem(menu, title, actionName, [cell, action](QObject* sender) { (cell->*action)(sender); });
    }

private Q_SLOTS:
    void ownerCanMarkImagesChanged();

private:
    void applyHighlightState(int state);
    void followOwnerCanMarkImages();
    void imageItemChanged(const QString& key);
    void rotateImage(bool right);
    void applyQavoXMP(const QUrl& url, const std::optional<QVariantMap>& record);
    QAVO_ImageURLObserver* owner() const;
    QImage thumbnailShadow(QPoint* origin);

    QAVO_ImageURLPtr m_imageItem;
    qint64 m_index = 0;
    QAVO_ImageURLObserver* m_workflow = nullptr;
    QPointer<QObject> m_workflowObject;   // set when the owner is a QObject
    bool m_workflowIsObject = false;
    QMetaObject::Connection m_ownerCanMarkConnection;
    QMetaObject::Connection m_itemConnection;
    Callback m_onDoubleClick;
    QPointer<QUndoStack> m_undoStack;

    QAVO_WorkflowItemThumbnailView* m_viewThumbnail = nullptr;
    QCheckBox* m_markBox = nullptr;
    QLabel* m_indexLabel = nullptr;
    QMenu* m_menu = nullptr;
    QList<QAction*> m_menuAdditions;   // rows added by the last update; the fixed items stay
    QString m_didUpdateMenu;

    Layer m_layerHighlight;
    Layer m_layerSuper;
    QImage m_thumbnail;
    bool m_marked = false;
    bool m_canMarkImages = false;
    bool m_selected = false;
    int m_highlightState = HighlightNone;
    int m_appliedHighlightState = HighlightNone;
    // The blurred shadow and the shape it was made for.
    QImage m_shadow;
    QRectF m_shadowContents;
    QRectF m_shadowFrame;
    bool m_shadowBorder = false;
};
