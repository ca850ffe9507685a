#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QTransform>
#include <QUrl>
#include <QWidget>

#include <memory>

class QAVO_Template;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

class QAVO_ImageURL;
class QColor;
class QScreen;

// Where the canvas puts the photo of the image layer with edit focus: the photo's own layer inside
// the layer's frame (its well). Bounds and anchor point are the photo layer's, in points and in its
// unit coordinates; the transform turns and scales it about the anchor point. `name` is the key of
// the layer the photo belongs to.
struct QAVO_PhotoPlacement
{
    QRectF bounds;
    QPointF anchorPoint{0.5, 0.5};
    QTransform transform;
    QRectF wellBounds;
    QString name;
    // No photo placed (no superlayer): the well has no area.
    bool hasWell() const { return wellBounds.width() > 0 && wellBounds.height() > 0; }
    bool operator==(const QAVO_PhotoPlacement& other) const = default;
};

// The template area of the workflow window: the template editor's controller of one template with
// the photo put into it. The controller is its own view; what the original split between the
// controller and its view (the template view's photo, the placeholder image) is reached here too.
// The template editor library implements it; the workflow window and the photo adjustments reach it
// through this interface. Every member answers nothing (and does nothing) until it is overridden.
// Main thread only.
class QAVO_TemplateViewController : public QWidget
{
    Q_OBJECT
public:
    explicit QAVO_TemplateViewController(QWidget* parent = nullptr);
    ~QAVO_TemplateViewController() override;

    // The template of the template area ("template").
    virtual QAVO_TemplatePtr templateObject() const;
    virtual void setTemplateObject(const QAVO_TemplatePtr& templateObject);

    // The photo shown in the template area (the template view's "urlImage").
    virtual QUrl urlImage() const;
    virtual void setUrlImage(const QUrl& url);
    // The photo's path as the button row's path control shows it.
    virtual QUrl urlImageForPartialPath() const;

    // The next template shown is matched to the photo's orientation again.
    virtual void setRematchOrientationOnNextTemplate(bool rematch);
    // The image drawn in empty photo wells (none for an empty URL).
    virtual void setPlaceholderImageLayerURL(const QUrl& url);

    virtual void clearTemplateEditFocus();
    virtual void compareImageItems(const QList<QAVO_ImageURL*>& items, QScreen* screen);
    // A border above the canvas with that corner radius, width and colour; removed again below.
    virtual void applyCanvasBorderWithRadius(double radius, double width, const QColor& color);
    virtual void removeCanvasBorder();

    // The thumbnail of the photo being adjusted ("viewTemplateEditor.thumbnailZoomShift").
    virtual QImage thumbnailZoomShift() const;
    // The title of the full-screen preview button, and its action.
    virtual QString buttonTitleFullScreenPreview() const;
    virtual void showFullscreenPreview(QObject* sender);

    // The workflow window tells the controller that its view left the screen.
    virtual void viewDidDisappear();

    // ---- What the photo adjustments use of the canvas
    // The image layer with edit focus ("viewTemplateEditor.templateWithEditFocus").
    virtual QAVO_TemplatePtr templateWithEditFocus() const;
    // Its photo as the layer renders it, before adjustments ("viewTemplateEditor.inputImage").
    virtual QImage inputImage() const;
    // The placement of that photo ("focussedSublayer"); an invalid one (no name) when there is none.
    virtual QAVO_PhotoPlacement focussedPlacement() const;
    // Moves, sizes and turns the photo; the canvas redraws and tells its observers.
    virtual void setFocussedPlacement(const QAVO_PhotoPlacement& placement);
    // The adjusted picture shown in the photo's place; a hidden photo keeps its place.
    virtual void setFocussedContents(const QImage& picture);
    virtual void setFocussedHidden(bool hidden);
    // The canvas's photo effect ("viewTemplateEditor.photoEffect").
    virtual QString photoEffect() const;
    // Reset the focused photo's shift, zoom or rotation on the canvas.
    virtual void shiftReset(QObject* sender);
    virtual void zoomReset(QObject* sender);
    virtual void rotationReset(QObject* sender);
    // Renders the canvas preview again.
    virtual void updatePreview();

    // ---- What the chroma-key overlay uses of the canvas
    // The type (0 R, 1 G, 2 A, 3 B) and shape (1 rectangle, 2 ellipse, 3 path) of the next
    // override area painted on the focused photo.
    virtual int ckObjectType() const;
    virtual void setCkObjectType(int type);
    virtual void setCkObjectShape(int shape);
    // A picture laid over the focused photo at half opacity (the masking map), and its visibility.
    virtual void setFocussedMap(const QImage& picture);
    virtual void setFocussedMapHidden(bool hidden);

Q_SIGNALS:
    void templateObjectChanged();
    void urlImageChanged(const QUrl& url);
    void urlImageForPartialPathChanged(const QUrl& url);
    void thumbnailZoomShiftChanged();
    void buttonTitleFullScreenPreviewChanged(const QString& title);
    void templateWithEditFocusChanged();
    void inputImageChanged();
    void focussedPlacementChanged();
    void photoEffectChanged();
    // The focused photo's layer was made anew (it shows the photo as rendered).
    void focussedSublayerChanged();
    // An override area painted on the focused photo was finished: its masking-map code, once.
    void ckAreaFinished(const QString& code);
};
