/*
 * Animates widgets with nods, fades, flashes and turns, and searches a widget's descendants by
 * object name. A QavoViewLayer is a graphics effect that paints its widget faded, rotated about an
 * anchor and shifted; the animations drive its properties, or the widget's position for a nod.
 * Each effect is queued on the main queue, builds its animation there and hands it to runKeyed(),
 * which keeps one animation per widget and key and sees that the completion is called. The
 * repeating forms use that completion to start the next round, and they stop when the widget is
 * gone.
 */
#include "QavoNSViewAdditions.h"

#include "DispatchQueue.h"
#include "Logger.h"
#include "Paths.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QWidget>

#include <cmath>
#include <memory>

const QString QavoNSViewAdditions::kRecordingImageName = QStringLiteral("Recording_text.png");
const QString QavoNSViewAdditions::kCompleteImageName = QStringLiteral("Complete_text.png");

namespace {

const QString kKeyPrefix = QStringLiteral("qavo.animation.");
constexpr int kNodStepMs = 50;
constexpr int kNodDistance = 10;
constexpr int kFadeStepMs = 1000;
constexpr int kFlashOutMs = 200;
constexpr int kFlashInMs = 150;
constexpr int kTurnMs = 1000;
constexpr int kDefaultRepeats = 3;
constexpr int kFlashOnOffRepeats = 5;

using Completion = QavoNSViewAdditions::Completion;

QString describe(const QWidget* view)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(view->metaObject()->className()), view->objectName());
}

QString describeRect(const QRect& r)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Runs the animation on the widget under the key and calls the completion exactly once: when the
// animation finishes, or (on the main queue) when it is deleted before that, because the widget
// went away or the same key was started again.
void runKeyed(QWidget* view, const QString& key, QAbstractAnimation* animation, Completion completion)
{
    if (QAbstractAnimation* old = QavoNSViewAdditions::animationForKey(view, key)) {
        // Without its name the old animation is no longer found under the key, although
        // deleteLater() keeps it alive until the event loop runs.
        old->setObjectName({});
        old->stop();
        old->deleteLater();
    }
    // As a child of the widget the animation dies with it, and animationForKey() can find it by
    // name.
    animation->setParent(view);
    animation->setObjectName(kKeyPrefix + key);
    // Both handlers below share this one completion. Whichever comes first empties it before
    // calling, so the later one, such as the destroyed signal after a normal finish, finds nothing
    // to call.
    auto pending = std::make_shared<Completion>(std::move(completion));
    auto fire = [pending] {
        if (Completion once = std::exchange(*pending, nullptr))
            once();
    };
    QObject::connect(animation, &QAbstractAnimation::finished, animation, [animation, fire] {
        animation->setObjectName({});   // a completion may start the same key again
        animation->deleteLater();
        fire();
    });
    // There is no context object, as the animation itself is going away; the lambda holds only the
    // shared completion. Queueing it keeps the caller's code from running inside a destructor.
    QObject::connect(animation, &QObject::destroyed, [fire] { DispatchQueue::main().async(fire); });
    animation->start();
}

// No start value is set, so each step begins from whatever the property holds when the step
// starts. That lets steps be chained, and a new animation picks up where a stopped one left off.
QPropertyAnimation* step(QObject* target, const QByteArray& property, const QVariant& to, int ms)
{
    auto* animation = new QPropertyAnimation(target, property);
    animation->setEndValue(to);
    animation->setDuration(ms);
    return animation;
}

// The single form on the main queue; a widget that is gone by then still gets its block called.
void onMainQueue(QWidget* view, Completion completion, std::function<void(QWidget*, Completion)> body)
{
    QPointer<QWidget> guard(view);
    DispatchQueue::main().async([guard, completion = std::move(completion), body = std::move(body)]() mutable {
        if (!guard) {
            if (completion)
                completion();
            return;
        }
        body(guard, std::move(completion));
    });
}

using Single = std::function<void(QWidget*, Completion)>;

// Repetitions one after another, each started from the end of the one before.
void runRepeated(QPointer<QWidget> view, int total, int remaining, Single single, QString name, bool logged)
{
    // Ends the chain. When the widget is deleted the completion is still called, which leads here
    // with a null view.
    if (!view || remaining <= 0)
        return;
    if (logged)
        Logger::debug(QStringLiteral("%1-> myloopcount[%2] start...").arg(name).arg(remaining));
    // The next round starts from this round's completion: a count of 3 runs with remaining 3, 2
    // and 1, and the call with 0 returns at once.
    single(view, [view, total, remaining, single, name, logged] {
        if (logged)
            Logger::debug(QStringLiteral("%1-> myloopcount[%2] ended...").arg(name).arg(remaining));
        runRepeated(view, total, remaining - 1, single, name, logged);
    });
}

void repeat(QWidget* view, int count, Single single, const QString& name, bool logged = false)
{
    // A count of 0 means the default of 3 rounds; a negative one passes through and runs none.
    const int times = count == 0 ? kDefaultRepeats : count;
    runRepeated(QPointer<QWidget>(view), times, times, std::move(single), name, logged);
}

QPixmap applicationImage(const QString& name)
{
    QPixmap image(Paths::resourceFile(name));
    if (image.isNull())
        Logger::debug(QStringLiteral("fadeImage: no image %1 among the resources").arg(name));
    return image;
}

} // namespace

QavoViewLayer::QavoViewLayer(QObject* parent)
    : QGraphicsEffect(parent)
{
}

void QavoViewLayer::setOpacity(qreal opacity)
{
    if (m_opacity == opacity)
        return;
    m_opacity = opacity;
    update();
    Q_EMIT opacityChanged(opacity);
}

void QavoViewLayer::setRotation(qreal radians)
{
    if (m_rotation == radians)
        return;
    m_rotation = radians;
    // The turned picture covers another area, and Qt must learn the new bounds to repaint its
    // corners. A change of opacity needs only a repaint.
    updateBoundingRect();
    update();
    Q_EMIT rotationChanged(radians);
}

// The anchor is a fraction of the size, (0.5, 0.5) being the centre. Changing it here moves a
// rotated picture; QavoNSViewAdditions::setAnchorPoint() adds the translation that holds it in
// place.
void QavoViewLayer::setAnchorPoint(const QPointF& anchor)
{
    m_anchorPoint = anchor;
    updateBoundingRect();
    update();
}

void QavoViewLayer::setTranslation(const QPointF& translation)
{
    m_translation = translation;
    updateBoundingRect();
    update();
}

// QTransform applies the last added step first: the anchor moves to the origin, the turn happens,
// and the anchor goes back with the translation added. For a size of 100 by 40 with a centre
// anchor and no translation, a rotation of pi/2 takes (100, 20) to (50, -30), so the middle of the
// right edge ends up on top.
QTransform QavoViewLayer::transformForSize(const QSizeF& size) const
{
    const QPointF anchor(size.width() * m_anchorPoint.x(), size.height() * m_anchorPoint.y());
    QTransform transform;
    transform.translate(anchor.x() + m_translation.x(), anchor.y() + m_translation.y());
    // Counter-clockwise on screen, where y grows downwards.
    transform.rotateRadians(-m_rotation);
    transform.translate(-anchor.x(), -anchor.y());
    return transform;
}

void QavoViewLayer::draw(QPainter* painter)
{
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    // Drawn from the widget's own picture in its coordinates, also when only faded, so that
    // rendering into an image places it as the screen does.
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
    QTransform transform;
    transform.translate(bounds.left(), bounds.top());
    // transformForSize() works from the picture's own top-left corner. The left factor of a
    // QTransform product applies first, so a point is moved from the bounds to the origin,
    // transformed and moved back.
    transform = transformForSize(bounds.size()) * transform;
    QTransform shifted;
    shifted.translate(-bounds.left(), -bounds.top());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setTransform(shifted * transform, true);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

// Must follow the same steps as draw(), or part of the picture is cut off. A 100 by 40 rectangle
// at the origin, turned pi/2 about its centre without translation, needs x from 30 to 70 and y
// from -30 to 70.
QRectF QavoViewLayer::boundingRectFor(const QRectF& rect) const
{
    QTransform shifted;
    shifted.translate(-rect.left(), -rect.top());
    QTransform back;
    back.translate(rect.left(), rect.top());
    return (shifted * transformForSize(rect.size()) * back).mapRect(rect);
}

QavoViewLayer* QavoNSViewAdditions::layer(const QWidget* view)
{
    return view ? qobject_cast<QavoViewLayer*>(view->graphicsEffect()) : nullptr;
}

// The widget owns its effect, and setting one deletes the one before, so an effect of another
// class is replaced here.
QavoViewLayer* QavoNSViewAdditions::makeLayerBacked(QWidget* view)
{
    if (QavoViewLayer* existing = layer(view))
        return existing;
    auto* made = new QavoViewLayer;
    view->setGraphicsEffect(made);
    return made;
}

QAbstractAnimation* QavoNSViewAdditions::animationForKey(const QWidget* view, const QString& key)
{
    return view ? view->findChild<QAbstractAnimation*>(kKeyPrefix + key, Qt::FindDirectChildrenOnly) : nullptr;
}

bool QavoNSViewAdditions::hasAnimations(const QWidget* view)
{
    for (QAbstractAnimation* animation : view->findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly))
        if (animation->objectName().startsWith(kKeyPrefix) && animation->state() == QAbstractAnimation::Running)
            return true;
    return false;
}

void QavoNSViewAdditions::nodLeftRightWithCompletionHandler(QWidget* view, Completion completion)
{
    onMainQueue(view, std::move(completion), [](QWidget* view, Completion completion) {
        // Read when the block runs. The steps are absolute positions around it: from x = 100 the
        // nod goes to 110, 100, 90 and 100 in 200 ms.
        const QPoint origin = view->pos();
        Logger::debug(QStringLiteral(" self.animator.frame = %1").arg(describeRect(view->geometry())));
        Logger::debug(QStringLiteral("          self.frame = %1").arg(describeRect(view->geometry())));
        auto* group = new QSequentialAnimationGroup;
        group->addAnimation(step(view, "pos", origin + QPoint(kNodDistance, 0), kNodStepMs));
        group->addAnimation(step(view, "pos", origin, kNodStepMs));
        group->addAnimation(step(view, "pos", origin - QPoint(kNodDistance, 0), kNodStepMs));
        group->addAnimation(step(view, "pos", origin, kNodStepMs));
        QObject::connect(group, &QSequentialAnimationGroup::currentAnimationChanged, group, [group](QAbstractAnimation* current) {
            static const char* const marks[] = {"111111...", "2222222...", "3333...", "4444..."};
            const int index = group->indexOfAnimation(current);
            if (index >= 0 && index < 4)
                Logger::debug(QLatin1String(marks[index]));
        });
        runKeyed(view, QStringLiteral("nod"), group, [completion = std::move(completion)] {
            Logger::debug(QStringLiteral("DONE..."));
            if (completion)
                completion();
        });
    });
}

void QavoNSViewAdditions::nodLeftRight(QWidget* view, int count)
{
    repeat(view, count, &nodLeftRightWithCompletionHandler, QStringLiteral("nodLeftRight"), true);
}

void QavoNSViewAdditions::fadeImageWithCompletionHandler(QWidget* view, Completion completion)
{
    // A null view or any other kind of widget returns here without its completion being called,
    // and the static_cast below relies on this test.
    if (!qobject_cast<QLabel*>(view))
        return;
    onMainQueue(view, std::move(completion), [](QWidget* view, Completion completion) {
        auto* label = static_cast<QLabel*>(view);
        QavoViewLayer* layer = makeLayerBacked(label);
        auto* group = new QSequentialAnimationGroup;
        // Five seconds in all. When the layer is already opaque the first step shows no change,
        // and the last one leaves it opaque.
        for (qreal to : {1.0, 0.0, 1.0, 0.0, 1.0})
            group->addAnimation(step(layer, "opacity", to, kFadeStepMs));
        // Each fade in shows its image: recording, complete, recording again.
        auto showImage = [label](const QString& name) {
            const QPixmap image = applicationImage(name);
            label->hide();
            if (!image.isNull())
                label->setPixmap(image);
            label->show();
        };
        QObject::connect(group, &QSequentialAnimationGroup::currentAnimationChanged, label,
                         [group, showImage](QAbstractAnimation* current) {
                             // Steps 2 and 4 begin when the opacity has reached 0, so the picture
                             // changes unseen.
                             const int index = group->indexOfAnimation(current);
                             if (index == 0 || index == 4)
                                 showImage(kRecordingImageName);
                             else if (index == 2)
                                 showImage(kCompleteImageName);
                         });
        showImage(kRecordingImageName);
        runKeyed(label, QStringLiteral("fade"), group, std::move(completion));
    });
}

void QavoNSViewAdditions::fadeInOut(QWidget* view, int count)
{
    // Nothing would ever end a fade on another kind of widget: there is nothing to repeat.
    if (!qobject_cast<QLabel*>(view))
        return;
    repeat(view, count, &fadeImageWithCompletionHandler, QStringLiteral("fadeInOut"));
}

void QavoNSViewAdditions::flashOnOffWithCompletionHandler(QWidget* view, Completion completion)
{
    onMainQueue(view, std::move(completion), [](QWidget* view, Completion completion) {
        QavoViewLayer* layer = makeLayerBacked(view);
        auto* group = new QSequentialAnimationGroup;
        // One flash takes 350 ms and ends at full opacity, so the layer that stays on the widget
        // does not dim it.
        group->addAnimation(step(layer, "opacity", 0.0, kFlashOutMs));
        group->addAnimation(step(layer, "opacity", 1.0, kFlashInMs));
        runKeyed(view, QStringLiteral("flash"), group, std::move(completion));
    });
}

void QavoNSViewAdditions::flashOnOff(QWidget* view, int count)
{
    repeat(view, count, &flashOnOffWithCompletionHandler, QStringLiteral("flashOnOff"));
}

void QavoNSViewAdditions::flashOnOff(QWidget* view)
{
    flashOnOff(view, kFlashOnOffRepeats);
}

// The completion runs once the turning has begun, not at its end, and is not called when no turn
// was started.
void QavoNSViewAdditions::rotateViewWithCompletionBlock(QWidget* view, Completion completion)
{
    rotateViewWithCompletionBlock2(view, [completion = std::move(completion)](bool started) {
        if (started && completion)
            completion();
    });
}

void QavoNSViewAdditions::rotateViewWithCompletionBlock2(QWidget* view, std::function<void(bool)> completion)
{
    QPointer<QWidget> guard(view);
    DispatchQueue::main().async([guard, completion = std::move(completion)] {
        if (!guard) {
            if (completion)
                completion(false);
            return;
        }
        QavoViewLayer* layer = makeLayerBacked(guard);
        setAnchorPoint(guard, QPointF(0.5, 0.5));
        // A running animation started through runKeyed(), even a nod, refuses the turn; the layer
        // has been made and its anchor centred all the same.
        if (hasAnimations(guard)) {
            if (completion)
                completion(false);
            return;
        }
        auto* turn = new QPropertyAnimation(layer, "rotation");
        turn->setStartValue(0.0);
        // Positive rotation is counter-clockwise, so this turns clockwise.
        turn->setEndValue(-2 * M_PI);
        turn->setDuration(kTurnMs);
        // Repeats without end, so no completion could wait for it; true is reported as soon as it
        // starts.
        turn->setLoopCount(-1);
        runKeyed(guard, QStringLiteral("rotation"), turn, {});
        if (completion)
            completion(true);
    });
}

void QavoNSViewAdditions::rotateNSViewWithCompletionHandler(QWidget* view, Completion completion)
{
    onMainQueue(view, std::move(completion), [](QWidget* view, Completion completion) {
        QavoViewLayer* layer = makeLayerBacked(view);
        auto* turn = new QPropertyAnimation(layer, "rotation");
        turn->setStartValue(0.0);
        // A full turn ends on the picture it began with, so repeated turns join without a jump.
        turn->setEndValue(2 * M_PI);
        turn->setDuration(kTurnMs);
        turn->setEasingCurve(QEasingCurve::Linear);
        // Straight on the layer: the turn is about the centre from the first frame.
        layer->setAnchorPoint(QPointF(0.5, 1.0));
        layer->setAnchorPoint(QPointF(0.5, 0.5));
        // Taken now because the completion may run after the widget has been deleted.
        const QString name = describe(view);
        runKeyed(view, QStringLiteral("transform"), turn, [name, completion = std::move(completion)] {
            Logger::debug(QStringLiteral("%1-%2-> ...").arg(name, QStringLiteral("animationDidStop:finished:")));
            if (completion)
                completion();
        });
    });
}

void QavoNSViewAdditions::rotateImage(QWidget* view, int count)
{
    repeat(view, count, &rotateNSViewWithCompletionHandler, QStringLiteral("rotateImage"));
}

void QavoNSViewAdditions::setAnchorPoint(QWidget* view, const QPointF& anchor)
{
    QavoViewLayer* layer = QavoNSViewAdditions::layer(view);
    if (!layer)
        return;
    // Where the old and the new anchor are drawn now; the difference moves the layer back.
    const QSizeF size = view->size();
    const QTransform transform = layer->transformForSize(size);
    const QPointF oldAnchor(size.width() * layer->anchorPoint().x(), size.height() * layer->anchorPoint().y());
    const QPointF newAnchor(size.width() * anchor.x(), size.height() * anchor.y());
    const QPointF drawnOld = transform.map(oldAnchor);
    const QPointF drawnNew = transform.map(newAnchor);
    // With the new anchor the new point is drawn at newAnchor + translation; keep it at drawnNew.
    layer->setAnchorPoint(anchor);
    // The second bracket equals the present translation, so the result is drawnNew - newAnchor.
    // For 100 by 40 turned pi/2 without translation, moving the anchor from the centre to (0, 0)
    // finds that corner drawn at (30, 70), which becomes the new translation; without rotation the
    // translation stays as it was.
    layer->setTranslation(layer->translation() + (drawnNew - newAnchor) - (drawnOld - oldAnchor));
}

// Searches depth first below the view, which is not tested itself, and returns the first match in
// child order, or null.
QWidget* QavoNSViewAdditions::findViewWithIdentifier(QWidget* view, const QString& identifier, const QMetaObject* viewType)
{
    if (!view || !viewType)
        return nullptr;
    Logger::debug(QStringLiteral("%1-%2-> identifier[%3] classname[%4]")
                      .arg(describe(view), QStringLiteral("findViewWithIdentifier:viewType:"), identifier,
                           QLatin1String(viewType->className())));
    const QList<QWidget*> subviews = view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* subview : subviews) {
        Logger::debug(QStringLiteral("checking => aview[%1] = %2 (%3)")
                          .arg(subview->objectName(), describe(subview), QLatin1String(subview->metaObject()->className())));
        if (subview->metaObject()->inherits(viewType)) {
            if (subview->objectName().compare(identifier, Qt::CaseInsensitive) == 0)
                return subview;
            // A widget of the type but with another name is not searched further. With QWidget as
            // the type every child matches, so only the direct children are compared.
            continue;
        }
        if (QWidget* found = findViewWithIdentifier(subview, identifier, viewType))
            return found;
    }
    return nullptr;
}
