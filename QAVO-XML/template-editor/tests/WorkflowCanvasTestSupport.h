#pragma once

// A small template area for the workflow canvas's tests: the shell's template view controller
// that shows the canvas and hands its members on to it, and the owner interface the canvas asks,
// recording what the canvas asked of the workflow window.
#include "CanvasTestSupport.h"
#include "QAVO_TemplateEditorView2.h"
#include "QAVO_TemplateViewController.h"

#include "Fixtures.h"
#include "NSURL_QAVOXMP.h"

#include <QVBoxLayout>

namespace canvastest {

// Is both the canvas's parent widget and its owner, so the canvas holds a pointer back to the
// object that contains it. The fields are public: tests set mode and allowSettings as answers and
// read the rest as a log that is never cleared here.
struct WorkflowArea : QAVO_TemplateViewController, QAVO_WorkflowCanvasOwner
{
    QAVO_TemplateEditorView2* canvas = nullptr;
    int mode = kModeZoomShift;
    // Read afresh on each allowTemplateImageSettings() call, so a test can flip it at any time
    // without telling the canvas.
    bool allowSettings = true;
    QList<QRectF> popoverRects;
    int popoverHides = 0;
    int photoDeselections = 0;
    QList<QUrl> packagesSent;
    QList<QUrl> matchingURLs;
    // One fullScreenPreviewImage call. The member order matters, because the record is filled by
    // position from the call's arguments.
    struct FullScreen
    {
        QUrl photo;
        QAVO_TemplatePtr layout;
        bool alternate = false;
        // Borrowed from the caller and not owned.
        QScreen* screen = nullptr;
    };
    QList<FullScreen> fullScreens;
    // Only the latest layer is kept, unlike the lists, so a second call overwrites the first.
    QAVO_TemplatePtr selectedLayer;

    explicit WorkflowArea(QSize size = {600, 400})
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        canvas = new QAVO_TemplateEditorView2(this);
        layout->addWidget(canvas);
        canvas->setWorkflowOwner(this);
        // Hands over the same value that operationMode() returns, so the canvas and its owner
        // start out agreeing.
        canvas->setOperationMode(mode);
        canvas->kvoCustomTemplateSelection(true);
        // These connections pass the canvas's changes to the controller's members of the same
        // name, so code that knows only the shell's controller can follow the canvas. They are
        // made after the set-up calls above, so whatever those calls emit does not travel through
        // them.
        connect(canvas, &QAVO_TemplateEditorView2::templateWithEditFocusChanged, this, &QAVO_TemplateViewController::templateWithEditFocusChanged);
        connect(canvas, &QAVO_TemplateEditorView2::focussedPlacementChanged, this, &QAVO_TemplateViewController::focussedPlacementChanged);
        connect(canvas, &QAVO_TemplateEditorView2::focussedSublayerChanged, this, &QAVO_TemplateViewController::focussedSublayerChanged);
        connect(canvas, &QAVO_TemplateEditorView2::inputImageChanged, this, &QAVO_TemplateViewController::inputImageChanged);
        connect(canvas, &QAVO_TemplateEditorView2::ckAreaFinished, this, &QAVO_TemplateViewController::ckAreaFinished);
        connect(canvas, &QAVO_TemplateEditorView2::urlImageChanged, this, &QAVO_TemplateViewController::urlImageChanged);
        resize(size);
        show();
    }
    // The wait must happen here, while the owner's fields still exist. After this body the fields
    // go first, then the owner base, and the canvas, a child widget, is deleted last by the widget
    // base's destructor; a render ending in between could otherwise call into a destroyed owner.
    ~WorkflowArea() override { waitForRenders(*canvas); }

    void setMode(int newMode)
    {
        // Stored before the canvas is told, so that if it asks operationMode() during the switch
        // it gets the new mode.
        mode = newMode;
        canvas->setOperationMode(newMode);
    }

    // ---- The owner interface
    bool showsLayerFrames() const override { return false; }
    // The empty overrides leave no trace, so a test cannot tell from this object whether the
    // canvas called them.
    void deleteSelectedLayers() override {}
    void selectedLayersDidChange() override {}
    int operationMode() const override { return mode; }
    bool allowTemplateImageSettings() const override { return allowSettings; }
    void setSelectedLayer(const QAVO_TemplatePtr& layer) override { selectedLayer = layer; }
    void setUrlImageForPartialPath(const QUrl&) override {}
    void updateFullScreenPreview() override {}
    void fullScreenPreviewImage(const QUrl& photo, const QAVO_TemplatePtr& layout, bool alternate, QScreen* screen) override
    {
        fullScreens.append({photo, layout, alternate, screen});
    }
    void showPopoverZSRForRect(const QRectF& rect) override { popoverRects.append(rect); }
    void hidePopoverZSR() override { ++popoverHides; }
    void deselectAllPhotos() override { ++photoDeselections; }
    void sendPackageOnAddNewImage(const QUrl& photo) override { packagesSent.append(photo); }
    void setTemplatesListMatchingURL(const QUrl& file) override { matchingURLs.append(file); }

    // ---- The shell's template area, handed on to the canvas
    QAVO_TemplatePtr templateObject() const override { return canvas->templateObject(); }
    void setTemplateObject(const QAVO_TemplatePtr& templateObject) override { canvas->setTemplate(templateObject); }
    QUrl urlImage() const override { return canvas->urlImage(); }
    void setUrlImage(const QUrl& url) override { canvas->setUrlImage(url); }
    void clearTemplateEditFocus() override { canvas->clearTemplateEditFocus(); }
    QImage thumbnailZoomShift() const override { return canvas->thumbnailZoomShift(); }
    QAVO_TemplatePtr templateWithEditFocus() const override { return canvas->templateWithEditFocus(); }
    QImage inputImage() const override { return canvas->inputImage(); }
    QAVO_PhotoPlacement focussedPlacement() const override { return canvas->focussedPlacement(); }
    void setFocussedPlacement(const QAVO_PhotoPlacement& placement) override { canvas->setFocussedPlacement(placement); }
    void setFocussedContents(const QImage& picture) override { canvas->setFocussedContents(picture); }
    void setFocussedHidden(bool hidden) override { canvas->setFocussedHidden(hidden); }
    QString photoEffect() const override { return canvas->photoEffect(); }
    void shiftReset(QObject*) override { canvas->resetShift(); }
    void zoomReset(QObject*) override { canvas->resetZoom(); }
    void rotationReset(QObject*) override { canvas->resetRotation(); }
    void updatePreview() override { canvas->updatePreview(); }
    int ckObjectType() const override { return canvas->ckObjectType(); }
    void setCkObjectType(int type) override { canvas->setCkObjectType(type); }
    void setCkObjectShape(int shape) override { canvas->setCkObjectShape(shape); }
    void setFocussedMap(const QImage& picture) override { canvas->setFocussedMap(picture); }
    void setFocussedMapHidden(bool hidden) override { canvas->setFocussedMapHidden(hidden); }
};

// An image layer (a photo well) of the layout.
inline QAVO_TemplatePtr imageLayer(const QAVO_TemplatePtr& layout, const QRectF& frame, const QString& key, double rotation = 0)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(QAVO_Template::LayerTypeImage);
    // Added to the layout before the frame, key and rotation are set, so those setters act on a
    // layer that already belongs to it.
    layout->addLayer(layer);
    layer->setFrame(frame);
    layer->setKey(key);
    // With the default of 0, setRotation is not called at all, and the layer keeps the rotation it
    // was made with.
    if (rotation != 0)
        layer->setRotation(rotation);
    layout->deselectAllLayers();
    return layer;
}

// The canvas's view point at the centre of a layer.
inline QPointF centreOf(const QAVO_TemplateEditorView2& canvas, const QAVO_TemplatePtr& layer)
{
    return canvas.convertRectFromTemplate(layer).center();
}

// Focuses the well as a click does, and waits until its photo layer shows the photo.
inline bool focusWell(WorkflowArea& area, const QAVO_TemplatePtr& well)
{
    area.canvas->setTemplateWithEditFocus(well);
    area.canvas->drawFocussedLayer();
    // The photo layer may not exist yet on early rounds, hence the null test before its contents
    // are read. Callers should check the result: a well without a photo has no contents to wait
    // for, and the wait then ends at its limit.
    return spinUntil([&] { return area.canvas->sublayerCK() && !area.canvas->sublayerCK()->contents().isNull(); }, 20000);
}

// A photo whose pixels tell where they lie: red is x, green is y (fractions of the picture, 0..255).
inline QImage coordinatePicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 255 / (size.width() - 1), y * 255 / (size.height() - 1), 128));
    }
    return picture;
}

} // namespace canvastest
