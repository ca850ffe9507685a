#pragma once

#include <QGraphicsEffect>
#include <QPointF>
#include <QString>

#include <functional>

class QAbstractAnimation;
class QWidget;
struct QMetaObject;

// The "layer" of a widget for the attention animations: its opacity and a turn about an anchor
// point (unit coordinates of the bounds, from the top left), drawn over the widget's own painting.
// Angles are in radians, positive counter-clockwise.
class QavoViewLayer : public QGraphicsEffect
{
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(qreal rotation READ rotation WRITE setRotation NOTIFY rotationChanged)
public:
    explicit QavoViewLayer(QObject* parent = nullptr);

    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);
    qreal rotation() const { return m_rotation; }
    void setRotation(qreal radians);
    QPointF anchorPoint() const { return m_anchorPoint; }
    // Moves the anchor as is: the drawing moves when it is turned (setAnchorPoint of the additions
    // keeps it in place).
    void setAnchorPoint(const QPointF& anchor);
    QPointF translation() const { return m_translation; }
    void setTranslation(const QPointF& translation);

    // The layer's transform in the widget's coordinates for a widget of the size.
    QTransform transformForSize(const QSizeF& size) const;

Q_SIGNALS:
    void opacityChanged(qreal opacity);
    void rotationChanged(qreal radians);

protected:
    void draw(QPainter* painter) override;
    QRectF boundingRectFor(const QRectF& rect) const override;

private:
    qreal m_opacity = 1.0;
    qreal m_rotation = 0;
    QPointF m_anchorPoint{0.5, 0.5};
    QPointF m_translation;
};

// Short attention animations for status displays: a sideways nod, a fade sequence on an image
// label, a flash, an endless and a single turn. Each single form may be called from any thread,
// runs on the main queue and calls its block there exactly once: when it ends, or at once after
// it was cut short (the widget was deleted, or the same animation was started again on it). The
// repeating forms run the single form count times in a row (0 means 3) and return at once.
class QavoNSViewAdditions
{
public:
    using Completion = std::function<void()>;

    static const QString kRecordingImageName;   // "Recording_text.png"
    static const QString kCompleteImageName;    // "Complete_text.png"

    static void nodLeftRightWithCompletionHandler(QWidget* view, Completion completion);
    static void nodLeftRight(QWidget* view, int count);
    // Only for an image label (QLabel); any other widget gets nothing and no call.
    static void fadeImageWithCompletionHandler(QWidget* view, Completion completion);
    static void fadeInOut(QWidget* view, int count);
    static void flashOnOffWithCompletionHandler(QWidget* view, Completion completion);
    static void flashOnOff(QWidget* view, int count);
    static void flashOnOff(QWidget* view);   // five times
    // The endless turn: the block runs once the turn was added; the second form's block learns
    // whether it was (false: the layer was animating already).
    static void rotateViewWithCompletionBlock(QWidget* view, Completion completion);
    static void rotateViewWithCompletionBlock2(QWidget* view, std::function<void(bool started)> completion);
    // One full turn; the block runs when it has ended.
    static void rotateNSViewWithCompletionHandler(QWidget* view, Completion completion);
    static void rotateImage(QWidget* view, int count);

    // Moves the layer's anchor point without moving the drawing; a widget without a layer is left
    // unchanged.
    static void setAnchorPoint(QWidget* view, const QPointF& anchor);
    // The subview with the identifier (object name, any case) and class; a subview of the class
    // whose identifier differs is not searched inside.
    static QWidget* findViewWithIdentifier(QWidget* view, const QString& identifier, const QMetaObject* viewType);

    static QavoViewLayer* layer(const QWidget* view);
    static QavoViewLayer* makeLayerBacked(QWidget* view);
    // The running animation of the widget under the key ("nod", "fade", "flash", "rotation",
    // "transform"), or null.
    static QAbstractAnimation* animationForKey(const QWidget* view, const QString& key);
    static bool hasAnimations(const QWidget* view);
};
