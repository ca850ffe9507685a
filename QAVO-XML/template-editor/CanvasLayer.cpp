/*
 * Keeps a tree of layers and paints it: each layer maps its bounds into its superlayer, then draws
 * fill, picture, own content, sublayers and border, in that order. Setters emit changed, and a
 * superlayer passes on the signal of its sublayers, so a listener at the root hears of a change
 * anywhere below. Insertion and detaching keep three things in step: the list, the pointer upwards
 * and that signal connection. Animations belong to the layer as children and are found by key.
 */
#include "CanvasLayer.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

CanvasLayer::CanvasLayer(QObject* parent)
    : QObject(parent)
{
}

// Takes over appearance and geometry, but no place in the tree, no sublayers and no animations. A
// new appearance field has to be added here, or copies will show its default.
CanvasLayer::CanvasLayer(const CanvasLayer& source, QObject* parent)
    : QObject(parent), m_name(source.m_name), m_hidden(source.m_hidden), m_contents(source.m_contents),
      m_contentsGravity(source.m_contentsGravity), m_contentsRect(source.m_contentsRect), m_bounds(source.m_bounds),
      m_position(source.m_position), m_anchorPoint(source.m_anchorPoint), m_transform(source.m_transform),
      m_masksToBounds(source.m_masksToBounds), m_zPosition(source.m_zPosition), m_opacity(source.m_opacity),
      m_backgroundColor(source.m_backgroundColor), m_borderWidth(source.m_borderWidth), m_borderColor(source.m_borderColor),
      m_cornerRadius(source.m_cornerRadius)
{
}

CanvasLayer::~CanvasLayer()
{
    // Sublayers that live on elsewhere no longer point back here.
    for (const CanvasLayerPtr& layer : std::as_const(m_sublayers))
        layer->m_superlayer = nullptr;
}

// Makes a plain CanvasLayer whatever the class of this one, so a subclass with state of its own
// has to override it, as CALayerPreviewHider does.
std::unique_ptr<CanvasLayer> CanvasLayer::presentationCopy() const
{
    return std::make_unique<CanvasLayer>(*this, nullptr);
}

void CanvasLayer::setHidden(bool hidden)
{
    if (m_hidden == hidden)
        return;
    m_hidden = hidden;
    Q_EMIT changed();
}

void CanvasLayer::setContents(const QImage& contents)
{
    // Stored and signalled even when the picture is the same, since comparing two images can mean
    // comparing all their pixels.
    m_contents = contents;
    Q_EMIT changed();
}

void CanvasLayer::setContentsGravity(Gravity gravity)
{
    if (m_contentsGravity == gravity)
        return;
    m_contentsGravity = gravity;
    Q_EMIT changed();
}

void CanvasLayer::setContentsRect(const QRectF& rect)
{
    // Qt compares QRectF and QPointF approximately, so a tiny difference is neither stored nor
    // signalled, here and in the setters for bounds, position and anchor.
    if (m_contentsRect == rect)
        return;
    m_contentsRect = rect;
    Q_EMIT changed();
}

void CanvasLayer::setBounds(const QRectF& bounds)
{
    if (m_bounds == bounds)
        return;
    m_bounds = bounds;
    Q_EMIT changed();
}

void CanvasLayer::setPosition(const QPointF& position)
{
    if (m_position == position)
        return;
    m_position = position;
    Q_EMIT changed();
}

void CanvasLayer::setAnchorPoint(const QPointF& anchor)
{
    if (m_anchorPoint == anchor)
        return;
    m_anchorPoint = anchor;
    Q_EMIT changed();
}

void CanvasLayer::setTransform(const QTransform& transform)
{
    if (m_transform == transform)
        return;
    m_transform = transform;
    Q_EMIT changed();
}

void CanvasLayer::setMasksToBounds(bool masks)
{
    if (m_masksToBounds == masks)
        return;
    m_masksToBounds = masks;
    Q_EMIT changed();
}

void CanvasLayer::setZPosition(double z)
{
    if (m_zPosition == z)
        return;
    m_zPosition = z;
    Q_EMIT changed();
}

void CanvasLayer::setOpacity(double opacity)
{
    if (m_opacity == opacity)
        return;
    m_opacity = opacity;
    Q_EMIT changed();
}

// Keeps the origin of the bounds and puts the position where the anchor falls: frame (10, 20, 100,
// 50) with anchor (0.5, 0.5) gives position (60, 45). Both fields are written directly, so
// listeners get one signal and never see half the change. The transform is not considered; with
// none set, frame() reads the same rectangle back.
void CanvasLayer::setFrame(const QRectF& frame)
{
    m_bounds = QRectF(m_bounds.topLeft(), frame.size());
    m_position = QPointF(frame.x() + m_anchorPoint.x() * frame.width(), frame.y() + m_anchorPoint.y() * frame.height());
    Q_EMIT changed();
}

// The upright rectangle around the mapped bounds: a 100 x 100 layer turned by 45 degrees has a
// frame about 141 wide.
QRectF CanvasLayer::frame() const
{
    return toSuperlayer().mapRect(m_bounds);
}

QTransform CanvasLayer::toSuperlayer() const
{
    const QPointF anchor(m_bounds.x() + m_anchorPoint.x() * m_bounds.width(), m_bounds.y() + m_anchorPoint.y() * m_bounds.height());
    // Qt applies the left factor first: the anchor moves to the origin, the transform acts there,
    // and the result moves to the position. In another order a rotation would no longer turn about
    // the anchor.
    return QTransform::fromTranslate(-anchor.x(), -anchor.y()) * m_transform
           * QTransform::fromTranslate(m_position.x(), m_position.y());
}

QTransform CanvasLayer::toRoot() const
{
    QTransform mapping = toSuperlayer();
    // Stops below the topmost layer, whose own mapping is left out, so the result is in that
    // layer's coordinates. Each further superlayer is multiplied on the right because it applies
    // later.
    for (const CanvasLayer* above = m_superlayer; above && above->m_superlayer; above = above->m_superlayer)
        mapping *= above->toSuperlayer();
    return mapping;
}

void CanvasLayer::setBackgroundColor(const QColor& color)
{
    if (m_backgroundColor == color)
        return;
    m_backgroundColor = color;
    Q_EMIT changed();
}

void CanvasLayer::setBorderWidth(double width)
{
    if (m_borderWidth == width)
        return;
    m_borderWidth = width;
    Q_EMIT changed();
}

void CanvasLayer::setBorderColor(const QColor& color)
{
    if (m_borderColor == color)
        return;
    m_borderColor = color;
    Q_EMIT changed();
}

void CanvasLayer::setCornerRadius(double radius)
{
    if (m_cornerRadius == radius)
        return;
    m_cornerRadius = radius;
    Q_EMIT changed();
}

// ---- The tree

void CanvasLayer::addSublayer(const CanvasLayerPtr& layer)
{
    insertSublayer(layer, m_sublayers.size());
}

void CanvasLayer::insertSublayer(const CanvasLayerPtr& layer, qsizetype index)
{
    if (!layer || layer.get() == this)
        return;
    const CanvasLayerPtr keep = layer;   // leaving the old superlayer must not end it
    if (layer->m_superlayer)
        layer->removeFromSuperlayer();
    // Clamped only after the layer has left its old place. Moving a layer to the end of its own
    // list of three asks for index 3, but two remain, so it becomes 2.
    index = std::clamp<qsizetype>(index, 0, m_sublayers.size());
    m_sublayers.insert(index, keep);
    keep->m_superlayer = this;
    // Signal to signal, which carries a change up the tree level by level. detachSublayer undoes
    // it; otherwise a layer put back would be reported twice.
    connect(keep.get(), &CanvasLayer::changed, this, &CanvasLayer::changed);
    Q_EMIT changed();
}

void CanvasLayer::insertSublayerBelow(const CanvasLayerPtr& layer, const CanvasLayer* sibling)
{
    const CanvasLayerPtr keep = layer;
    // With A, B, C and A going below C, C is at 1 once A has left, which gives B, A, C. The old
    // index 2 would give B, C, A.
    if (keep && keep->m_superlayer == this)
        keep->removeFromSuperlayer();   // the sibling's index is then final
    const qsizetype at = indexOfSublayer(sibling);
    // An unknown sibling puts the layer at the bottom of the list; insertSublayerAbove puts it at
    // the end. A layer named as its own sibling has just left the list and counts as unknown.
    insertSublayer(keep, at < 0 ? 0 : at);
}

void CanvasLayer::insertSublayerAbove(const CanvasLayerPtr& layer, const CanvasLayer* sibling)
{
    const CanvasLayerPtr keep = layer;
    if (keep && keep->m_superlayer == this)
        keep->removeFromSuperlayer();
    const qsizetype at = indexOfSublayer(sibling);
    insertSublayer(keep, at < 0 ? m_sublayers.size() : at + 1);
}

qsizetype CanvasLayer::indexOfSublayer(const CanvasLayer* layer) const
{
    for (qsizetype i = 0; i < m_sublayers.size(); ++i) {
        if (m_sublayers.at(i).get() == layer)
            return i;
    }
    return -1;
}

void CanvasLayer::removeFromSuperlayer()
{
    CanvasLayer* above = m_superlayer;
    if (!above)
        return;
    const qsizetype index = above->indexOfSublayer(this);
    if (index >= 0)
        above->detachSublayer(index);
    m_superlayer = nullptr;
}

void CanvasLayer::detachSublayer(qsizetype index)
{
    const CanvasLayerPtr leaving = m_sublayers.takeAt(index);   // held until the end of this call
    disconnect(leaving.get(), &CanvasLayer::changed, this, &CanvasLayer::changed);
    leaving->m_superlayer = nullptr;
    // The leaving layer is disconnected by now, so this layer itself has to report the change.
    Q_EMIT changed();
}

// ---- Animations

void CanvasLayer::addAnimation(QVariantAnimation* animation, const QString& key)
{
    if (!animation)
        return;
    // A key holds one animation, so the former one is stopped before the new one starts.
    removeAnimationForKey(key);
    // Must come before start: a CanvasAnimation writes its values to its parent.
    animation->setParent(this);
    m_animations[key] = animation;
    animation->start();
}

QVariantAnimation* CanvasLayer::animationForKey(const QString& key) const
{
    const auto found = m_animations.find(key);
    return found == m_animations.end() ? nullptr : found->second.data();
}

void CanvasLayer::removeAnimationForKey(const QString& key)
{
    const auto found = m_animations.find(key);
    if (found == m_animations.end())
        return;
    if (QVariantAnimation* animation = found->second) {
        animation->stop();
        // Deleted later from the event loop, so that a removal made from one of the animation's
        // own signals does not destroy it in the middle of the call.
        animation->deleteLater();
    }
    m_animations.erase(found);
}

void CanvasLayer::removeAllAnimations()
{
    // Each removal erases its entry, which would invalidate a running iterator, so the first entry
    // is looked up anew.
    while (!m_animations.empty())
        removeAnimationForKey(m_animations.begin()->first);
}

QStringList CanvasLayer::animationKeys() const
{
    QStringList keys;
    for (const auto& [key, animation] : m_animations) {
        // An entry can hold a null pointer. Its key is left out, in line with animationForKey,
        // which returns null for it.
        if (animation)
            keys.append(key);
    }
    return keys;
}

// ---- Drawing

QRectF CanvasLayer::contentsPlacement(const QSizeF& picture, const QRectF& bounds, Gravity gravity)
{
    // Guards the divisions by width and height below.
    if (picture.isEmpty() || bounds.isEmpty())
        return bounds;
    const double w = picture.width(), h = picture.height();
    switch (gravity) {
    case Gravity::Resize:
        return bounds;
    case Gravity::ResizeAspect:
    case Gravity::ResizeAspectFill: {
        // A 400 x 200 picture in 100 x 100 bounds has factors 0.25 and 0.5. ResizeAspect takes
        // 0.25 and gives 100 x 50; ResizeAspectFill takes 0.5 and gives 200 x 100, which reaches
        // 50 beyond the bounds at each side.
        const double sx = bounds.width() / w, sy = bounds.height() / h;
        const double s = gravity == Gravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        const QSizeF size(w * s, h * s);
        return QRectF(bounds.center() - QPointF(size.width() / 2, size.height() / 2), size);
    }
    default:
        break;
    }
    // Unscaled, at the named side or corner; the platform's top is the side of the greatest y.
    double x = bounds.center().x() - w / 2;
    // A direction the gravity does not name stays centred: Top changes y alone.
    double y = bounds.center().y() - h / 2;
    if (gravity == Gravity::Left || gravity == Gravity::TopLeft || gravity == Gravity::BottomLeft)
        x = bounds.left();
    if (gravity == Gravity::Right || gravity == Gravity::TopRight || gravity == Gravity::BottomRight)
        x = bounds.right() - w;
    if (gravity == Gravity::Top || gravity == Gravity::TopLeft || gravity == Gravity::TopRight)
        y = bounds.bottom() - h;
    if (gravity == Gravity::Bottom || gravity == Gravity::BottomLeft || gravity == Gravity::BottomRight)
        y = bounds.top();
    return QRectF(x, y, w, h);
}

void CanvasLayer::paintOwnContent(QPainter&) const {}

void CanvasLayer::paint(QPainter& painter) const
{
    // Returns before the sublayers, so hiding a layer hides everything below it.
    if (m_hidden || m_opacity <= 0)
        return;
    // Transform, opacity and clip hold for this layer and its sublayers; the restore at the end
    // gives the next sibling a clean start.
    painter.save();
    painter.setTransform(toSuperlayer(), true);
    // Opacities multiply down the tree: 0.5 inside 0.5 paints at 0.25.
    painter.setOpacity(painter.opacity() * m_opacity);
    if (m_masksToBounds)
        painter.setClipRect(m_bounds, Qt::IntersectClip);
    if (m_backgroundColor.isValid() && m_backgroundColor.alpha() > 0) {
        QPainterPath area;
        area.addRoundedRect(m_bounds, m_cornerRadius, m_cornerRadius);
        painter.fillPath(area, m_backgroundColor);
    }
    if (!m_contents.isNull()) {
        // The contents rectangle is in fractions of the picture: (0.5, 0, 0.5, 1) of 400 x 200 is
        // its right half, 200 x 200. Gravity then places that part, not the whole picture.
        const QRectF part(m_contentsRect.x() * m_contents.width(), m_contentsRect.y() * m_contents.height(),
                          m_contentsRect.width() * m_contents.width(), m_contentsRect.height() * m_contents.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(contentsPlacement(part.size(), m_bounds, m_contentsGravity), m_contents, part);
    }
    paintOwnContent(painter);
    // Stable: equal z positions keep the order of the list.
    QList<CanvasLayerPtr> ordered = m_sublayers;
    // Sorts a copy, so that the indexes used for inserting stay those of the real list.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const CanvasLayerPtr& a, const CanvasLayerPtr& b) { return a->m_zPosition < b->m_zPosition; });
    for (const CanvasLayerPtr& layer : std::as_const(ordered))
        layer->paint(painter);
    if (m_borderWidth > 0 && m_borderColor.alpha() > 0) {
        // Drawn inside the bounds, above the sublayers.
        const double half = m_borderWidth / 2;
        // A pen is centred on its path, so the path moves in by half the width: a border of 4 runs
        // 2 inside and covers 0 to 4.
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(m_bounds.adjusted(half, half, -half, -half), m_cornerRadius, m_cornerRadius);
    }
    painter.restore();
}
