#pragma once

#include <QUrl>

#include <memory>

class QAVO_Template;
class QMenu;
class QRectF;
class QScreen;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

// What a template canvas asks of the window that owns it: the template editor window for the editor
// canvas, the workflow window's template area for the workflow canvas. The owner gives the canvas its
// template, its undo stack and (on the workflow canvas) its mode, and outlives the canvas, which is
// its view. Main thread only.
class QAVO_TemplateCanvasOwner
{
public:
    virtual ~QAVO_TemplateCanvasOwner();

    // Whether outlines of unselected layers are drawn.
    virtual bool showsLayerFrames() const = 0;
    // The delete keys: the owner deletes the selected layers (through the canvas's undoable delete).
    virtual void deleteSelectedLayers() = 0;
    // The template's selection changed (told later on the main queue).
    virtual void selectedLayersDidChange() = 0;
    // A graphic layer was just added: the editor window lets the operator choose its file (as an
    // undoable change of its own). Nothing by default.
    virtual void chooseGraphicPathForLayer(const QAVO_TemplatePtr& layer);
};

// What the workflow canvas asks of the workflow window's template area, beyond the above.
class QAVO_WorkflowCanvasOwner : public QAVO_TemplateCanvasOwner
{
public:
    // The operation modes of the template area.
    static constexpr int kModeNone = 0;
    static constexpr int kModeZoomShift = 1;
    static constexpr int kModeArrange = 2;
    static constexpr int kModeEdit = 4;
    static constexpr int kModeCK = 8;

    virtual int operationMode() const = 0;
    // Whether templates may keep image settings of their own (user default
    // "prefAllowTemplateImageSettings").
    virtual bool allowTemplateImageSettings() const = 0;
    // The first selected layer, for the attribute panes (none when nothing is selected).
    virtual void setSelectedLayer(const QAVO_TemplatePtr& layer) = 0;
    // The photo of the well with edit focus, for the path control.
    virtual void setUrlImageForPartialPath(const QUrl& url) = 0;
    // An open full-screen preview shows the canvas's current photo again.
    virtual void updateFullScreenPreview() = 0;
    // Shows the photo full screen on the screen (the last one when none), placed in `layout`, or in
    // the alternate preview template when `alternate` is set.
    virtual void fullScreenPreviewImage(const QUrl& photo, const QAVO_TemplatePtr& layout, bool alternate, QScreen* screen) = 0;
    // What the canvas asks of the workflow window, through its template area:
    // the zoom/shift popover beside a rectangle (view points of the canvas), and closing it;
    virtual void showPopoverZSRForRect(const QRectF& rect) = 0;
    virtual void hidePopoverZSR() = 0;
    // the image browser's photos all deselected;
    virtual void deselectAllPhotos() = 0;
    // the package configured for newly added photos sent with this photo (when there is one);
    virtual void sendPackageOnAddNewImage(const QUrl& photo) = 0;
    // the templates list choosing the template file that fits a photo's orientation.
    virtual void setTemplatesListMatchingURL(const QUrl& templateFile) = 0;
    // The canvas's context menu before it opens (after the canvas filled it): the owner's items.
    // Nothing by default.
    virtual void canvasMenuNeedsUpdate(QMenu* menu);
};
