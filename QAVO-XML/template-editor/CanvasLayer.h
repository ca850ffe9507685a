#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <map>
#include <memory>

class CanvasLayer;
class QPainter;
class QVariantAnimation;
using CanvasLayerPtr = std::shared_ptr<CanvasLayer>;

// One layer of the template canvas's drawing: a picture (its contents) that shows unless the layer
// is hidden, placed in its superlayer by its bounds, position, anchor point and transform, clipping
// its sublayers when asked, its sublayers drawn in z order above it. Coordinates run down and to the
// right, as the canvas's and the template's do. Layers have no implicit animations: a change shows
// at the canvas's next paint, so the changes made in one call on the main thread appear together;
// animations run only where a layer is given one (addAnimation). A superlayer holds its sublayers
// (shared), anything else refers to a layer weakly. Main thread only.
class CanvasLayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QPointF position READ position WRITE setPosition)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)

public:
    // How the contents fill the bounds, by the platform's names: Top is the side of the greatest y
    // (so in the canvas's downward coordinates it lies at the bottom on screen), Bottom the least.
    enum class Gravity { Resize, ResizeAspect, ResizeAspectFill, Center, Top, Bottom, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight };

    explicit CanvasLayer(QObject* parent = nullptr);
    // The copy the canvas paints from (a presentation copy): name, visibility, contents and
    // geometry, without sublayers or animations.
    CanvasLayer(const CanvasLayer& source, QObject* parent);
    ~CanvasLayer() override;

    // A copy of the same class, made through its copying constructor.
    virtual std::unique_ptr<CanvasLayer> presentationCopy() const;

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    // A null picture is no contents.
    QImage contents() const { return m_contents; }
    virtual void setContents(const QImage& contents);
    Gravity contentsGravity() const { return m_contentsGravity; }
    void setContentsGravity(Gravity gravity);
    // The part of the contents shown, in unit coordinates of the picture.
    QRectF contentsRect() const { return m_contentsRect; }
    void setContentsRect(const QRectF& rect);

    // ---- Geometry
    // The layer's own coordinate space: its origin and size.
    QRectF bounds() const { return m_bounds; }
    void setBounds(const QRectF& bounds);
    // Where the anchor point lies in the superlayer.
    QPointF position() const { return m_position; }
    void setPosition(const QPointF& position);
    // The point of the bounds, in unit coordinates, that sits at the position and about which the
    // transform turns and scales.
    QPointF anchorPoint() const { return m_anchorPoint; }
    void setAnchorPoint(const QPointF& anchor);
    QTransform transform() const { return m_transform; }
    void setTransform(const QTransform& transform);
    bool masksToBounds() const { return m_masksToBounds; }
    void setMasksToBounds(bool masks);
    double zPosition() const { return m_zPosition; }
    void setZPosition(double z);
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);
    // Sets bounds and position so that the untransformed layer covers `frame` of the superlayer.
    void setFrame(const QRectF& frame);
    // The bounds' rectangle as the superlayer sees it (the bounding box when turned).
    QRectF frame() const;
    // From this layer's coordinates into the superlayer's.
    QTransform toSuperlayer() const;
    // From this layer's coordinates into the outermost layer's (whose own are the canvas's).
    QTransform toRoot() const;

    // ---- Appearance
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);
    // Rounds the corners of the background and the border.
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);

    // ---- The tree
    CanvasLayer* superlayer() const { return m_superlayer; }
    QList<CanvasLayerPtr> sublayers() const { return m_sublayers; }
    void addSublayer(const CanvasLayerPtr& layer);
    // At `index` of the sublayers (appended past the end); a layer already somewhere moves.
    void insertSublayer(const CanvasLayerPtr& layer, qsizetype index);
    void insertSublayerBelow(const CanvasLayerPtr& layer, const CanvasLayer* sibling);
    void insertSublayerAbove(const CanvasLayerPtr& layer, const CanvasLayer* sibling);
    qsizetype indexOfSublayer(const CanvasLayer* layer) const;
    // Leaves the superlayer; the layer lives on while someone else holds it.
    void removeFromSuperlayer();

    // ---- Animations, by key: a new one replaces the old one under its key.
    void addAnimation(QVariantAnimation* animation, const QString& key);
    QVariantAnimation* animationForKey(const QString& key) const;
    void removeAnimationForKey(const QString& key);
    void removeAllAnimations();
    QStringList animationKeys() const;

    // Draws the layer and its sublayers; the painter is in the superlayer's coordinates.
    void paint(QPainter& painter) const;
    // The contents placed in `bounds` by the gravity (the whole bounds for the resizing ones).
    static QRectF contentsPlacement(const QSizeF& picture, const QRectF& bounds, Gravity gravity);

Q_SIGNALS:
    // Anything shown changed (here or below): the canvas paints anew.
    void changed();

protected:
    // What a subclass draws above the contents and below the sublayers, in the layer's coordinates.
    virtual void paintOwnContent(QPainter& painter) const;
    void notifyChanged() { Q_EMIT changed(); }

private:
    void detachSublayer(qsizetype index);

    QString m_name;
    bool m_hidden = false;
    QImage m_contents;
    Gravity m_contentsGravity = Gravity::Resize;
    QRectF m_contentsRect{0, 0, 1, 1};
    QRectF m_bounds;
    QPointF m_position;
    QPointF m_anchorPoint{0.5, 0.5};
    QTransform m_transform;
    bool m_masksToBounds = false;
    double m_zPosition = 0;
    double m_opacity = 1;
    QColor m_backgroundColor;
    double m_borderWidth = 0;
    QColor m_borderColor = Qt::black;
    double m_cornerRadius = 0;
    QPointer<CanvasLayer> m_superlayer;
    QList<CanvasLayerPtr> m_sublayers;
    std::map<QString, QPointer<QVariantAnimation>> m_animations;
};
