#pragma once

// What the canvas tests share: templates of solid graphic layers, a small owner of the canvas's
// interface, and waits for the canvas's queued work.
#include "QAVO_Template.h"
#include "QAVO_TemplateCanvas.h"
#include "QAVO_TemplateCanvasOwner.h"
#include "SpinUntil.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

namespace canvastest {

// A picture file of one colour.
inline QString solidPicture(const QTemporaryDir& dir, const QString& name, const QColor& colour, QSize size = {40, 40})
{
    QImage picture(size, QImage::Format_RGBA8888);
    picture.fill(colour);
    const QString path = dir.filePath(name);
    picture.save(path, "PNG");
    return path;
}

// A graphic layer of one colour at that frame and turn, on top of the layout.
inline QAVO_TemplatePtr graphicLayer(const QAVO_TemplatePtr& layout, const QTemporaryDir& dir, const QRectF& frame,
                                     const QColor& colour, double rotation = 0)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(QAVO_Template::LayerTypeGraphic);
    layer->setGraphicPath(solidPicture(dir, colour.name().mid(1) + QStringLiteral(".png"), colour));
    layout->addLayer(layer);
    layer->setFrame(frame);   // adding places a new layer where the editor wants it
    layer->setGravity(QStringLiteral("resize"));
    if (rotation != 0)
        layer->setRotation(rotation);
    layout->deselectAllLayers();
    return layer;
}

inline QAVO_TemplatePtr layout(const QSizeF& size)
{
    const QAVO_TemplatePtr root = QAVO_Template::makeForCopy();
    root->setLayerType(QAVO_Template::LayerTypeContainer);
    root->setFrame(QRectF(QPointF(0, 0), size));
    return root;
}

// The owner of an editor canvas: frames shown or not, and the delete keys through the canvas.
struct Owner : QAVO_TemplateCanvasOwner
{
    QAVO_TemplateCanvas* canvas = nullptr;
    bool frames = false;
    int selectionChanges = 0;
    bool showsLayerFrames() const override { return frames; }
    void deleteSelectedLayers() override
    {
        const QAVO_TemplatePtr root = canvas->templateObject();
        if (const auto selected = root ? root->layersSelected() : std::nullopt)
            canvas->registerUndoDeleteLayers(*selected);
    }
    void selectedLayersDidChange() override { ++selectionChanges; }
};

// Waits until every render the canvas asked for has answered (a test never ends with one running).
inline bool waitForRenders(const QAVO_TemplateCanvas& canvas)
{
    return spinUntil([&] { return canvas.rendersInFlight() == 0; }, 20000);
}

// Lets the main queue run what the canvas queued (a moment, then until idle).
inline void settle(int milliseconds = 30)
{
    spinFor(milliseconds);
}

} // namespace canvastest
