#pragma once

#include "CanvasLayer.h"
#include "CanvasShapeLayer.h"

#include <QCursor>
#include <QHash>
#include <QPainterPath>
#include <QPointer>
#include <QUndoStack>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAVO_Template;
class QAVO_TemplateCanvasOwner;
class QUndoCommand;
class QVariantAnimation;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

// What the two template canvases share (the editor canvas of the template editor window and the
// workflow canvas of the workflow window): the template fitted and scaled into the view, layers of
// the canvas's own drawn over it, conversions between view points and template units, hit testing,
// the resize cursors, path builders and animations, pointer and keyboard editing of the layers, and
// the one family of undoable changes through which every edit of the template goes.
//
// View points are the widget's own: origin at the top left, y growing downwards, as template units
// do. The canvas paints its layer tree (rootLayer()); nothing else is drawn. Main thread only.
class QAVO_TemplateCanvas : public QWidget
{
    Q_OBJECT

public:
    // Edge codes of hit testing: the edge at the least x, the least y, the greatest x, the greatest y.
    enum Edge : int { EdgeLeft = 0, EdgeTop = 1, EdgeRight = 2, EdgeBottom = 3 };
    // One edge, or an x edge followed by a y edge (a corner).
    using Edges = QList<int>;
    using Completion = std::function<void()>;
    using LayerListBlock = std::function<void(const QList<QAVO_TemplatePtr>& layers)>;

    explicit QAVO_TemplateCanvas(QWidget* parent = nullptr);
    ~QAVO_TemplateCanvas() override;

    // ---- Owner, template, undo
    QAVO_TemplateCanvasOwner* canvasOwner() const { return m_owner; }
    void setCanvasOwner(QAVO_TemplateCanvasOwner* owner) { m_owner = owner; }
    QAVO_TemplatePtr templateObject() const { return m_template; }
    virtual void setTemplate(const QAVO_TemplatePtr& templateObject) = 0;
    // The owner's stack for the template's file; none: edits are made without undo.
    QUndoStack* undoStack() const { return m_undoStack; }
    void setUndoStack(QUndoStack* stack) { m_undoStack = stack; }

    // ---- Fitting and conversions
    double insetTemplate() const { return m_insetTemplate; }
    void setInsetTemplate(double inset) { m_insetTemplate = inset; }
    // Template units per view point.
    double scaleTemplate() const { return m_scaleTemplate; }
    // The template's left edge from the view's left, its top edge from the view's top.
    QPointF translateTemplate() const { return m_translateTemplate; }
    QSizeF sizeImagePreview() const { return m_sizeImagePreview; }
    // Refits after the view or the preview changed size (the canvas calls it on resizes itself).
    virtual void boundsDidChange();
    // Recomputes the scale and places the template's layer container.
    void setObjectsScale();
    QPointF templateTranslatedFromViewPoint(const QPointF& point) const;
    QRectF translateRectFromViewToTemplate(const QRectF& rect) const;
    // A layer's unturned rectangle in view points.
    QRectF convertRectFromTemplate(const QAVO_TemplatePtr& layer) const;
    // Brings the canvas's layers up to date with the template.
    virtual void drawCurrentTemplateLayers() = 0;
    // Shows a rendered preview of the whole template (a null picture: none).
    virtual void setImagePreview(const QImage& image);
    // Renders what changed and shows it; `completion` runs once the new preview is shown.
    virtual void updatePreview(const Completion& completion = {}) = 0;
    // Layer changes show together at the next paint anyway; these keep the moments the changes are
    // made at: at once, or later on the main queue.
    void disabledAnimations(const std::function<void()>& block);
    void disabledAnimationsMainQueue(const std::function<void()>& block);

    // ---- Hit testing
    // The top-level layer drawn under a view point, front-most first, with the edges near the point
    // for a selected layer (none otherwise) and the point in template units.
    QAVO_TemplatePtr layerHitAtPoint(const QPointF& viewPoint, Edges* edges = nullptr, QPointF* templatePoint = nullptr) const;
    // The side or corner that stays while the edges are dragged, in the platform's naming, where
    // Top is the side of the greatest y; none for a list that names no edge.
    static std::optional<CanvasLayer::Gravity> gravityForEdges(const Edges& edges);
    // Whether a layer's turned outline meets a rectangle (template units, either orientation).
    static bool layerOutlineMeetsRect(const QAVO_Template& layer, const QRectF& rect);

    // ---- Layers of the canvas
    CanvasLayer* rootLayer() const { return m_rootLayer.get(); }
    CanvasShapeLayer* layerPreview() const { return m_layerPreview.get(); }
    CanvasShapeLayer* layerTemplateObjects() const { return m_layerTemplateObjects.get(); }
    CanvasShapeLayer* shapeLayerSelection() const { return m_shapeLayerSelection.get(); }
    // The canvas's layer of a template layer, when it has one.
    CanvasLayerPtr shapeLayerForTemplate(const QAVO_Template* layer) const;

    // ---- Cursors, paths, animations
    // A black double arrow (one edge) or four-arrow cross (a corner) with a thin white rim, 36 × 36
    // points, turned with the layer so that it lies across the dragged edge; drawn at `scale` pixels
    // per point.
    static QImage resizeCursorImage(const Edges& edges, std::optional<double> rotation, double scale = 1);
    QCursor resizeCursor(const Edges& edges, std::optional<double> rotation) const;
    // A rectangle (negative sizes allowed), turned about its centre when a rotation is given.
    static QPainterPath rectPath(const QRectF& rect, std::optional<double> rotation = std::nullopt);
    static QPainterPath rectangularPath(const QPointF& from, const QPointF& to, std::optional<double> rotation = std::nullopt);
    static QPainterPath ellipsePath(const QPointF& from, const QPointF& to);
    // An animation of a layer's property (not yet started: a layer starts what it is given).
    virtual QVariantAnimation* animationForProperty(const QByteArray& property, const QVariant& from, const QVariant& to,
                                                    double seconds, double repeatCount) const;

    // ---- Pointer and keyboard editing
    QPointF pointMouseDown() const { return m_pointMouseDown; }
    QAVO_TemplatePtr templateLayerHit() const { return m_templateLayerHit; }
    Edges edgesHit() const { return m_edgesHit; }
    bool isDraggingObject() const { return m_isDraggingObject; }
    bool didDragObject() const { return m_didDragObject; }
    bool isDraggingSelectionMarquee() const { return m_isDraggingSelectionMarquee; }
    bool isAnimating() const { return m_isAnimating; }
    // Escape while moving: the layers glide back and presses wait until they are there.
    void abortDrag();
    // The offset from the press to a view point, in template units.
    QPointF translationEvent(const QPointF& viewPoint) const;
    // The frame of one resize step by `offset` (template units) of the edges; a list of neither one
    // nor two edges moves the frame instead.
    static QRectF layerModifiedByTranslation(const QAVO_Template& layer, const QPointF& offset, const Edges& edges);
    // The moving dashed outline of a selected or focused layer.
    virtual void enableMarchingAntsForLayer(CanvasShapeLayer* layer) = 0;
    // Follows the template's selection (and layer list) while on; the owner hears of each change.
    void kvoCustomTemplateSelection(bool observe);
    // One marquee step to a view point: the marquee drawn, the template's selection made exactly the
    // layers it meets.
    void marqueeStepToPoint(const QPointF& viewPoint);
    // The key and modifiers of the layer keys (see the README): arrows move, with Alt grow, with Ctrl
    // shrink, with Shift by ten.
    void nudgeSelectedLayers(int key, Qt::KeyboardModifiers modifiers);

    // ---- Undoable changes. Each applies the change, files one step on the undo stack (or in the
    // group of the event being handled) under its action name, and refreshes the preview. Undo
    // and redo put back exactly what the step changed.
    void registerUndoLayerPrefixString(const QAVO_TemplatePtr& layer, const QString& actionName, const QString& text);
    void registerUndoLayerStringValue(const QAVO_TemplatePtr& layer, const QString& actionName, const QString& text);
    void registerUndoLayerTextColorCode(const QAVO_TemplatePtr& layer, const QString& code);
    void registerUndoLayerTextOpacity(const QAVO_TemplatePtr& layer, double opacity);
    void registerUndoLayerKey(const QAVO_TemplatePtr& layer, const QString& actionName, const QString& key);
    void registerUndoLayerGraphicPath(const QAVO_TemplatePtr& layer, const QString& path);
    void registerUndoLayerGravity(const QAVO_TemplatePtr& layer, const QString& gravity);
    void registerUndoLayerBarcode(const QAVO_TemplatePtr& layer, const QString& barcodeType);
    void registerUndoLayerFontName(const QAVO_TemplatePtr& layer, const QString& fontName);
    void registerUndoLayerFontSize(const QAVO_TemplatePtr& layer, const QString& fontSize);
    void registerUndoLayerTextAlignment(const QAVO_TemplatePtr& layer, int alignment);
    void registerUndoLayerBackgroundEnabled(const QAVO_TemplatePtr& layer, bool enabled);
    void registerUndoLayerBackgroundColorCode(const QAVO_TemplatePtr& layer, const QString& code);
    void registerUndoLayerBackgroundOpacity(const QAVO_TemplatePtr& layer, double opacity);
    void registerUndoLayerHideExtension(const QAVO_TemplatePtr& layer, bool hide);
    void registerUndoLayerHideImageNumber(const QAVO_TemplatePtr& layer, bool hide);
    void registerUndoLayerExcludeFromPrintToFile(const QAVO_TemplatePtr& layer, bool exclude);
    void registerUndoLayerBorderEnabled(const QAVO_TemplatePtr& layer, bool enabled);
    void registerUndoLayerBorderWidth(const QAVO_TemplatePtr& layer, double width);
    void registerUndoLayerBorderColorCode(const QAVO_TemplatePtr& layer, const QString& code);
    void registerUndoLayerBorderOpacity(const QAVO_TemplatePtr& layer, double opacity);
    void registerUndoLayerBorderClipsContent(const QAVO_TemplatePtr& layer, bool clips);
    void registerUndoLayerPerformChromaKey(const QAVO_TemplatePtr& layer, bool perform);
    void registerUndoLayerAutorotate(const QAVO_TemplatePtr& layer, bool autorotate);
    void registerUndoLayerShadowEnabled(const QAVO_TemplatePtr& layer, bool enabled);
    void registerUndoLayerShadowBlur(const QAVO_TemplatePtr& layer, double blur);
    void registerUndoLayerShadowColorCode(const QAVO_TemplatePtr& layer, const QString& code);
    void registerUndoLayerShadowOpacity(const QAVO_TemplatePtr& layer, double opacity);
    void registerUndoLayerShadowOffsetX(const QAVO_TemplatePtr& layer, double offset);
    void registerUndoLayerShadowOffsetY(const QAVO_TemplatePtr& layer, double offset);
    // Radians (a number), or none.
    void registerUndoLayerRotation(const QAVO_TemplatePtr& layer, const QVariant& rotation);
    void registerUndoTemplateSetWidth(const QAVO_TemplatePtr& templateObject, double width);
    void registerUndoTemplateSetHeight(const QAVO_TemplatePtr& templateObject, double height);
    // The frame rounded to whole units; `completion` runs after the first refresh only.
    void registerUndoMoveLayer(const QAVO_TemplatePtr& layer, const QRectF& frame, const Completion& completion = {});
    // No action name: "Select Layer(s)", or "Deselect Layer(s)" for an empty list.
    void registerUndoSelectLayers(const QList<QAVO_TemplatePtr>& layers, bool byExtendingSelection,
                                  const QString& actionName = {}, const LayerListBlock& extra = {});
    void registerUndoSetLayers(const QList<QAVO_TemplatePtr>& layers, const QString& actionName, const LayerListBlock& extra = {});
    void registerUndoDeleteLayers(const QList<QAVO_TemplatePtr>& layers, const LayerListBlock& extra = {});
    // Content of a new text box: a QString or an MRVKLN_AttributedString.
    void registerUndoAddLayerOfType(quint32 type, const QVariant& content = {}, const LayerListBlock& extra = {});
    void registerUndoAddTemplateLayer(const QAVO_TemplatePtr& layer, const LayerListBlock& extra = {});
    // Each layer gets the z level at its index ("0" past the end of the list); then the template
    // sorts its layers.
    void registerUndoLayersSetZLevels(const QList<QAVO_TemplatePtr>& layers, const QStringList& zLevels,
                                      const Completion& completion = {});

    // Steps filed while a group is open form one undo entry, named by its last step. The canvas
    // opens one around each event it handles; owners may too.
    class UndoGroup
    {
    public:
        explicit UndoGroup(QAVO_TemplateCanvas* canvas);
        ~UndoGroup();
        UndoGroup(const UndoGroup&) = delete;
        UndoGroup& operator=(const UndoGroup&) = delete;

    private:
        QPointer<QAVO_TemplateCanvas> m_canvas;
    };

    // Renders asked for and not yet answered (tests wait for none).
    int rendersInFlight() const { return *m_rendersInFlight; }

Q_SIGNALS:
    // The template shown changed (for owners and tests).
    void templateChanged();
    // A preview of the whole template reached the canvas.
    void previewShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

    // ---- For the two canvases
    // Fits the preview of that aspect ratio (width over height) into the view and rescales.
    void fitToPreviewAspect(double aspect);
    // Renders a copy of the template (made here, `prepare`d first) on its queue and shows it; a
    // picture older than the one shown is dropped. `completion` runs once it is there.
    void renderWholePreview(const std::function<void(QAVO_Template& copy)>& prepare, const Completion& completion);
    // Counts a render until its reply has run: wraps the reply.
    template<class Reply>
    auto countedRender(Reply reply)
    {
        const std::shared_ptr<int> counter = m_rendersInFlight;
        ++*counter;
        return [counter, reply = std::move(reply)](auto&&... arguments) {
            reply(std::forward<decltype(arguments)>(arguments)...);
            --*counter;
        };
    }
    // Layers that follow the preview's place when the canvas is refitted.
    virtual void placeBesidePreview();
    // The rectangle the conversions fit a layer into: its frame, or its frame in the root's units.
    virtual QRectF layerRectForConversion(const QAVO_Template& layer) const = 0;
    // Whether the canvas shows outlines of unselected layers.
    bool showsLayerFrames() const;
    // Makes the template's container when there is none (a new one starts an empty shape map), and
    // gives it the template's frame.
    void ensureTemplateContainer();
    void dropTemplateContainer();
    void setShapeLayerForTemplate(const QAVO_Template* layer, const CanvasLayerPtr& shape);
    // Keeps the template (and follows its selection while asked to).
    void setTemplateStored(const QAVO_TemplatePtr& templateObject);
    bool isLayerSelected(const QAVO_Template& layer) const;
    // The hover cursor for a layer hit without edges: the open hand for layers that move.
    virtual bool layerMovesUnderHand(const QAVO_Template& layer) const;
    virtual void handleHover(const QPointF& viewPoint);
    // Press, drag and release of layer arranging (the editor canvas; the workflow canvas in mode 2).
    void pressForArranging(const QPointF& viewPoint, Qt::KeyboardModifiers modifiers);
    void dragForArranging(const QPointF& viewPoint);
    void releaseForArranging(const QPointF& viewPoint, Qt::KeyboardModifiers modifiers);
    // Steps of dragging that the canvases do differently.
    // The shape shows the layer at the new frame (rendered from a copy: the model waits).
    virtual void resizeStep(const QAVO_TemplatePtr& layer, CanvasLayer* shape, const QRectF& rect);
    virtual void moveStep(const QPointF& offset);
    // Commits a move of the selected layers (later on the main queue, as one step with what
    // commitFocusMove adds).
    void commitMove(const QPointF& offset);
    virtual void commitFocusMove(const QPointF& offset);
    // The marquee layer, made on first use.
    CanvasShapeLayer* ensureSelectionLayer();
    void dropSelectionLayer(bool release);
    void pushClosedHand();
    void popClosedHand();
    // Adds the shape layer of a selected layer at its place in the container, or makes it.
    CanvasShapeLayerPtr shapeLayerInContainer(const QAVO_Template* layer, qsizetype index);
    virtual void selectedLayersDidChange();

    // The state of one press, drag and release.
    QPointF m_pointMouseDown;
    QAVO_TemplatePtr m_templateLayerHit;
    Edges m_edgesHit;
    bool m_isDraggingObject = false;
    bool m_didDragObject = false;
    bool m_isDraggingSelectionMarquee = false;
    bool m_isAnimating = false;

    CanvasLayerPtr m_rootLayer;
    CanvasShapeLayerPtr m_layerPreview;
    CanvasShapeLayerPtr m_layerTemplateObjects;
    CanvasShapeLayerPtr m_shapeLayerSelection;

private:
    friend class UndoGroup;
    class UndoStep;
    void fileStep(QUndoCommand* step);
    void endUndoGroup();
    // One attribute change: `apply` sets the value; the step keeps the value tables of the layer
    // (and of `alsoChanged`) to put back.
    void changeLayer(const QAVO_TemplatePtr& layer, const QString& actionName, const std::function<void()>& apply,
                     const QList<QAVO_TemplatePtr>& alsoChanged = {});
    void changeCanvasSize(const QAVO_TemplatePtr& templateObject, const QString& actionName, std::optional<double> width,
                          std::optional<double> height);
    // One change of the template's layer list or selection.
    void changeList(const QString& actionName, const std::function<void()>& apply, const LayerListBlock& extra,
                    const std::function<QList<QAVO_TemplatePtr>()>& extraArgument);
    void observeTemplate();

    QAVO_TemplateCanvasOwner* m_owner = nullptr;
    QAVO_TemplatePtr m_template;
    QPointer<QUndoStack> m_undoStack;
    double m_insetTemplate = 0;
    double m_scaleTemplate = 1;
    QPointF m_translateTemplate;
    QSizeF m_sizeImagePreview;
    struct ShapeEntry
    {
        std::weak_ptr<QAVO_Template> layer;
        std::weak_ptr<CanvasLayer> shape;
    };
    std::map<const QAVO_Template*, ShapeEntry> m_mapShapeLayerForTemplate;

    bool m_closedHandPushed = false;
    QPointF m_lastHoverPoint;
    QPointF m_lastDragPoint;
    mutable QHash<QString, QCursor> m_cursorCache;

    bool m_observesSelection = false;
    QList<QMetaObject::Connection> m_templateConnections;

    std::shared_ptr<int> m_rendersInFlight = std::make_shared<int>(0);   // main thread only
    quint64 m_previewGeneration = 0;
    quint64 m_previewShownGeneration = 0;

    int m_undoGroupDepth = 0;
    QUndoCommand* m_openGroup = nullptr;
};
