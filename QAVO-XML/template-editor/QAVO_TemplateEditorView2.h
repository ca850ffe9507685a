#pragma once

#include "CALayerPreviewHider.h"
#include "QAVO_TemplateCanvas.h"
#include "QAVO_TemplateViewController.h"

#include "NotificationCenter.h"

#include <QSet>
#include <QUrl>

class QAVO_WorkflowCanvasOwner;
class QMenu;

// The canvas of the workflow window's template area: the template rendered with the customer's
// photo in its wells. A well given the edit focus gets live layers of its own (the photo between
// the template's layers below and above it), in which the operator frames the photo (zoom, shift,
// turn; written into the photo's settings record) and paints chroma-key override areas; photos are
// dropped onto wells, and a well's context menu offers the other photos of its folder, full-screen
// views and clearing. What the operator does depends on the owner's operation mode. Main thread only.
class QAVO_TemplateEditorView2 : public QAVO_TemplateCanvas
{
    Q_OBJECT

public:
    static const QString kDidUpdateImageNotification;     // "com.vantorel.qavo.didUpdateImage"
    static const QString kDidUpdateFileXMPNotification;   // "com.vantorel.qavo.didUpdate.fileXMP"
    static const QString kPrefZSRScrollWheelZoomsImageKey;       // "prefZSRScrollWheelZoomsImage"
    static const QString kPrefZSRSettingsChangeFileModDateKey;   // "prefZSRSettingsChangeFileModDate"
    static const QString kCropKey;                        // "crop"
    static const QString kRotationKey;                    // "rotation"
    // Zooms keep the shown part of the photo between these fractions of it (both exclusive).
    static constexpr double kMinimumContentsSize = 0.1;
    static constexpr double kMaximumContentsSize = 11;
    // The framing reaches the photo's record this long after the last change.
    static constexpr double kFramingWriteWait = 0.15;
    // The context menu lists at most this many photos of a folder, found at most this deep.
    static constexpr int kMaxMenuPhotos = 500;
    static constexpr int kMaxMenuFolderDepth = 8;

    explicit QAVO_TemplateEditorView2(QWidget* parent = nullptr);
    ~QAVO_TemplateEditorView2() override;

    QAVO_WorkflowCanvasOwner* workflowOwner() const { return m_workflowOwner; }
    void setWorkflowOwner(QAVO_WorkflowCanvasOwner* owner);
    // The owner's mode, kept here as the owner sets it.
    int operationMode() const { return m_operationMode; }
    void setOperationMode(int mode) { m_operationMode = mode; }

    // ---- Display
    // The same template again changes nothing; another one drops the focus and is shown later.
    void setTemplate(const QAVO_TemplatePtr& templateObject) override;
    void boundsDidChange() override;
    void drawCurrentTemplateLayers() override;
    void setImagePreview(const QImage& image) override;
    void updatePreview(const Completion& completion = {}) override;
    void enableMarchingAntsForLayer(CanvasShapeLayer* layer) override;
    // Colours (anything but numbers) run there and back.
    QVariantAnimation* animationForProperty(const QByteArray& property, const QVariant& from, const QVariant& to, double seconds,
                                            double repeatCount) const override;
    // The part of a rectangle that a layer's photo fills at the photo's shape.
    QRectF rectForTemplate(const QRectF& rect, const QAVO_Template& layer) const;
    // The photo well under a view point: an image layer, a container (or, when an image layer is
    // required, its first image layer), or a layer with a movable frame.
    QAVO_TemplatePtr imageHostingLayerUnderPoint(const QPointF& viewPoint, bool requiresImageLayer = false) const;
    QAVO_TemplatePtr imageLayerUnderPoint(const QPointF& viewPoint) const { return imageHostingLayerUnderPoint(viewPoint, true); }
    // The first layer drawn under the point (as rendered) whose pixel passes the test.
    QAVO_TemplatePtr layerAtPoint(const QPointF& viewPoint, const std::function<bool(const QAVO_Template& layer, const QByteArray& pixel)>& test);
    // A rounded border above the canvas, kept on the preview.
    CanvasLayer* canvasBorderLayer() const { return m_canvasBorderLayer.get(); }
    void applyCanvasBorder(double radius, double width, const QColor& color);
    void removeCanvasBorder();

    // ---- The photo and the edit focus
    QUrl urlImage() const { return m_urlImage; }
    // Shows a photo in the template's wells (none: clears them), first matching the template's
    // layout to its orientation when asked.
    void setUrlImage(const QUrl& url, bool autoMatching = true);
    // Puts the photo into the wells keyed for it; true when any well took it.
    bool embedImageInTemplate();
    QString keyUpdatingImage() const { return m_keyUpdatingImage; }
    void setKeyUpdatingImage(const QString& key) { m_keyUpdatingImage = key; }
    bool didDropNewImage() const { return m_didDropNewImage; }
    QUrl placeholderImageLayerURL() const { return m_placeholderImageLayerURL; }
    void setPlaceholderImageLayerURL(const QUrl& url);
    QString photoEffect() const { return m_photoEffect; }
    void setPhotoEffect(const QString& effect);
    bool rematchOrientationOnNextTemplate() const { return m_rematchOrientationOnNextTemplate; }
    void setRematchOrientationOnNextTemplate(bool rematch) { m_rematchOrientationOnNextTemplate = rematch; }
    bool doubleClickForFullScreenPreview() const { return m_doubleClickForFullScreenPreview; }

    QAVO_TemplatePtr templateWithEditFocus() const { return m_templateWithEditFocus; }
    void setTemplateWithEditFocus(const QAVO_TemplatePtr& layer);
    // The focus outline (none, or in mode 0: removed, and the zoom/shift popover closed).
    void focusOnTemplate(const QAVO_TemplatePtr& layer);
    // Builds the focused well's layers: the photo between the composites of the layers around it.
    void drawFocussedLayer();
    // The composites around the focus rendered again, at most once per pause.
    void updateForegroundAndBackground();
    void clearTemplateEditFocus();
    QImage thumbnailZoomShift() const { return m_thumbnailZoomShift; }
    // The focused photo as its layer renders it, before framing.
    QImage inputImage() const { return m_inputImage; }
    CanvasShapeLayer* shapeLayerFocussed() const { return m_shapeLayerFocussed.get(); }
    CALayerPreviewHider* sublayerCK() const { return m_sublayerCK.get(); }
    CanvasLayer* sublayerBG() const { return m_sublayerBG.get(); }
    CanvasLayer* sublayerFG() const { return m_sublayerFG.get(); }
    // The focused photo's placement in its well (what the zoom/shift popover reads and sets).
    QAVO_PhotoPlacement focussedPlacement() const;
    void setFocussedPlacement(const QAVO_PhotoPlacement& placement);
    void setFocussedContents(const QImage& picture);
    void setFocussedHidden(bool hidden);
    // A picture laid over the focused photo at half opacity (the chroma key's masking map).
    void setFocussedMap(const QImage& picture);
    void setFocussedMapHidden(bool hidden);
    CanvasLayer* focussedMapLayer() const { return m_mapLayer.get(); }

    // ---- Framing the focused photo
    // Insets the shown part by dx and dy on each side (positive zooms in), within the limits.
    void zoom(const QPointF& delta);
    // Moves the shown part by the delta as seen on screen (unit fractions of the photo).
    void shift(const QPointF& delta);
    void rotateByRadians(double angle);
    void rotateToRadians(double angle);
    void resetShift();
    void resetZoom();
    void resetRotation();
    // The part of the photo its well shows, in unit fractions of the photo.
    QRectF contentsRectForSublayer(const CanvasLayer& photo) const;
    // Sizes and anchors the photo layer so that `contentsRect` fills the well at the photo's shape.
    void adjustSublayer(CanvasLayer& photo, const QRectF& contentsRect);
    void adjustSublayer(CanvasLayer& photo, double imageAspectRatio, const QRectF& contentsRect);
    // Writes the framing shown by `photo` into the record of the layer's photo, once the changes
    // pause; each photo and layer has its own pending write.
    void templateLayerSetXMPForSublayer(const QAVO_TemplatePtr& layer, const CanvasLayer& photo);

    // ---- Chroma-key painting
    // Type 0 R, 1 G, 2 A, 3 B; shape 1 F (rectangle), 2 E (ellipse), 3 B (path).
    int ckObjectType() const { return m_ckObjectType; }
    void setCkObjectType(int type) { m_ckObjectType = type; }
    int ckObjectShape() const { return m_ckObjectShape; }
    void setCkObjectShape(int shape) { m_ckObjectShape = shape; }
    // The code of the area being dragged, and of the last one finished.
    QString ckMask() const { return m_ckMask; }
    QString ckMaskingMap() const { return m_ckMaskingMap; }
    // One drag step of painting to a view point.
    void mouseDraggedForCK(const QPointF& viewPoint);
    // A number of an area's code: two decimals, ",%.2f" from 0.995 on.
    static QString mapCodeNumber(double value);

    // ---- Drops and the context menu
    // Puts a dropped photo into the well under the point; false (nothing changed) when the photo is
    // no local picture file or no well is there.
    bool dropPhoto(const QUrl& photo, const QPointF& viewPoint);
    // Fills the menu for the well under the point.
    void menuNeedsUpdate(QMenu* menu, const QPointF& viewPoint);
    // The title of a screen's part of the menu.
    static QString menuTitleForScreen(int index, int count);
    // Image files under a folder, at most kMaxMenuPhotos found at most kMaxMenuFolderDepth deep,
    // ordered by name as people count.
    static QList<QUrl> photosInFolder(const QString& folder);

Q_SIGNALS:
    void urlImageChanged(const QUrl& url);
    void templateWithEditFocusChanged();
    void focussedSublayerChanged();
    void focussedPlacementChanged();
    void thumbnailZoomShiftChanged();
    void inputImageChanged();
    void photoEffectChanged();
    // A painted area was finished: its code, once.
    void ckAreaFinished(const QString& code);
    // The framing of a photo reached its record (or was already there).
    void framingWritten(const QUrl& photo);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    QRectF layerRectForConversion(const QAVO_Template& layer) const override;
    void placeBesidePreview() override;
    bool layerMovesUnderHand(const QAVO_Template& layer) const override;
    void resizeStep(const QAVO_TemplatePtr& layer, CanvasLayer* shape, const QRectF& rect) override;
    void moveStep(const QPointF& offset) override;
    void commitFocusMove(const QPointF& offset) override;

private:
    int ownerMode() const;
    void pressInMode(const QPointF& viewPoint, bool doubleClick);
    void dragPhoto(const QPointF& viewPoint);
    void finishPaintedArea();
    // The focused layer's well and photo layers; null when there are none.
    CanvasShapeLayer* focusedWell() const;
    CanvasLayer* focusedPhoto() const;
    // Applies what a framing operation changed and schedules the write.
    void framingChanged(bool write);
    void applyStoredFraming(CanvasLayer& photo, const QAVO_Template& layer, const QSizeF& imageSize);
    void removeFocusLayers();
    void removeWellLayer(const QAVO_TemplatePtr& layer);
    void endFocusOnReplacedPhoto(const QAVO_TemplatePtr& focus, const QVariantList& photosBefore);
    void putPhotoIntoLayer(const QUrl& photo, const QAVO_TemplatePtr& layer);
    void sendPackageOnce(const QUrl& photo);
    // The focused photo as its layer renders it before framing (keyed as its record says): the
    // photo layer shows it, and it is the input of the photo adjustments, which show it again with
    // their filters and the photo effect.
    void showFocussedPhoto(const QImage& image);
    void observeDefaultsAndNotifications();

    QAVO_WorkflowCanvasOwner* m_workflowOwner = nullptr;
    int m_operationMode = 0;
    QUrl m_urlImage;
    QString m_keyUpdatingImage;
    bool m_didDropNewImage = false;
    bool m_rematchOrientationOnNextTemplate = false;
    bool m_doubleClickForFullScreenPreview = false;
    QUrl m_placeholderImageLayerURL;
    QString m_photoEffect;
    // Photos the window was asked to send the package for new photos for: asked once per photo.
    QSet<QString> m_packageSentFor;

    QAVO_TemplatePtr m_templateWithEditFocus;
    QImage m_thumbnailZoomShift;
    QImage m_inputImage;
    QRectF m_contentsRectZoomShift;
    QPointF m_anchorPointZoomShift;
    CanvasLayerPtr m_canvasBorderLayer;
    CanvasShapeLayerPtr m_shapeLayerFocussed;
    CanvasShapeLayerPtr m_shapeLayerFocussedBackground;
    std::shared_ptr<CALayerPreviewHider> m_sublayerCK;
    CanvasLayerPtr m_sublayerBG;
    CanvasLayerPtr m_sublayerFG;
    CanvasLayerPtr m_mapLayer;
    bool m_mapHidden = false;
    // Each focus build takes the next number; replies of an older one are dropped.
    quint64 m_focusGeneration = 0;

    int m_ckObjectType = 0;
    int m_ckObjectShape = 1;
    QString m_ckMask;
    QString m_ckMaskingMap;
    // The focused photo's quarter turns in its well, for the photo named.
    QString m_ckTurnPhoto;
    int m_ckTurns = 0;
    QList<std::weak_ptr<CanvasLayer>> m_ckMapShapeLayers;

    NotificationCenter::Token m_observerDidUpdateImage;
    NotificationCenter::Token m_observerDidUpdateImageAtPath;
};
