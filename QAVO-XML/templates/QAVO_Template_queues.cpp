// The queues templates render on, the sizes of thumbnails, and what renders decide on.
#include "QAVO_Template.h"

#include "DispatchGroup.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSProcessInfo.h"
#include "MRVKLN_SystemInfo.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>

namespace {

// Renders on worker threads lay out text through Qt's font database, which goes with the
// application object: the application's end waits for the renders under way, within a bound, so a
// render that waits on the main thread cannot hold the exit for good.
const DispatchGroup& rendersUnderWay()
{
    // A local static is initialized once even if several threads arrive together. The routine asks
    // for the group again because qAddPostRoutine takes a plain function pointer, which a
    // capturing lambda cannot become.
    static const auto* group = [] {
        auto* made = new DispatchGroup;   // never destroyed: workers may outlive exit()
        qAddPostRoutine([] {
            if (!rendersUnderWay().wait(10))
                Logger::error(QStringLiteral("Template renders still running as the application ends"));
        });
        return made;
    }();
    return *group;
}

// Counts one render from its submission to the end of its block (held by the block).
std::shared_ptr<void> renderUnderWay()
{
    // enter() runs when the block is made, so a render still waiting in its queue counts too.
    rendersUnderWay().enter();
    // A shared_ptr runs its deleter even for a null pointer, once, when the last copy goes. So
    // leave() matches enter() exactly once, however often the block is copied, and also when the
    // block is dropped without running.
    return std::shared_ptr<void>(nullptr, [](void*) { rendersUnderWay().leave(); });
}

// next is the index of the queue to hand out next and stays below the number of queues.
struct RenderingPool
{
    QList<DispatchQueue> queues;
    qsizetype next = 0;
};

// Read and changed on atomicQueue() only.
RenderingPool& renderingPool()
{
    static RenderingPool* pool = new RenderingPool;
    return *pool;
}

// A count of zero or less means one queue for each logical processor, with at least one. The pool
// is therefore never empty after this, which nextRenderingQueue needs for its index and its
// modulo.
void fillPool(RenderingPool& pool, qint64 count)
{
    if (count <= 0)
        count = std::max<qint64>(1, MRVKLN_NSProcessInfo::systemInfo().cpuCountLogical());
    pool.queues.clear();
    pool.next = 0;
    for (qint64 i = 0; i < count; ++i)
        pool.queues.append(MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(
            QStringLiteral("com.vantorel.qavo.template.rendering.%1").arg(i)));
}

} // namespace

// Blocks on a serial queue run one at a time, so this queue acts as a lock, shared by all
// templates. It guards the rendering pool and each template's m_renderingQueue; pictures are drawn
// on other queues.
DispatchQueue QAVO_Template::atomicQueue()
{
    static const DispatchQueue queue =
        MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("com.vantorel.qavo.queue.shared.atomic.template"));
    return queue;
}

// Hands the queues out in turn: with three queues the calls get 0, 1, 2, 0 and so on. The pool is
// filled on first use, and the result is copied out before the lock is given up.
DispatchQueue QAVO_Template::nextRenderingQueue()
{
    DispatchQueue queue;
    MRVKLN_Dispatch::performSyncOnQueue(atomicQueue(), [&queue] {
        RenderingPool& pool = renderingPool();
        if (pool.queues.isEmpty())
            fillPool(pool, 0);
        queue = pool.queues.at(pool.next);
        pool.next = (pool.next + 1) % pool.queues.size();
    });
    return queue;
}

// Replaces the whole pool and starts again at its first queue. Callers that already got a queue
// hold their own copy of it.
void QAVO_Template::resetRenderingPool(qint64 count)
{
    MRVKLN_Dispatch::performSyncOnQueue(atomicQueue(), [count] { fillPool(renderingPool(), count); });
}

// Made on first request and then kept, so renders of one template follow each other on one serial
// queue. The isRendering flags rely on this: a block can set them and draw without another block
// on the queue changing them. The label takes the name at the first call; renaming the template
// later does not alter it.
DispatchQueue QAVO_Template::renderingQueue() const
{
    DispatchQueue queue;
    MRVKLN_Dispatch::performSyncOnQueue(atomicQueue(), [this, &queue] {
        if (m_renderingQueue.isNull())
            m_renderingQueue = MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(
                QStringLiteral("com.vantorel.qavo.queue.rendering.%1").arg(name()));
        queue = m_renderingQueue;
    });
    return queue;
}

// The smaller ratio wins, so the whole template fits inside the size with its proportions kept. A
// template of 1200 by 1800 in 300 by 300 has the ratios 0.25 and 0.167 and gets 0.167. An empty or
// negative side on either part gives no scale, which also avoids dividing by zero.
std::optional<double> QAVO_Template::scaleForSize(const QSizeF& size) const
{
    const QSizeF unscaled = frameUnscaled().size();
    if (size.width() <= 0 || size.height() <= 0 || unscaled.width() <= 0 || unscaled.height() <= 0)
        return std::nullopt;
    return std::min(size.width() / unscaled.width(), size.height() / unscaled.height());
}

// Continuing that example, 1200 by 1800 comes out as 200 by 300. Without a usable scale the size
// is returned unscaled.
QSizeF QAVO_Template::sizeScaledToSize(const QSizeF& size) const
{
    const QSizeF unscaled = frameUnscaled().size();
    const std::optional<double> scale = scaleForSize(size);
    return scale ? unscaled * *scale : unscaled;
}

// An image layer is judged by its own path alone. Any other layer is searched through its
// children, and one without children gives false, which ends the recursion.
bool QAVO_Template::hasAnyImageLayerSet() const
{
    const QList<QAVO_TemplatePtr> children = layers();
    return std::any_of(children.cbegin(), children.cend(), [](const QAVO_TemplatePtr& layer) {
        if (layer->layerType() == LayerTypeImage) {
            const QVariant path = layer->graphicPath();
            return path.typeId() == QMetaType::QString && !path.toString().isEmpty()
                   && MRVKLN_Extras_NSURL::conformsToUTType(QUrl::fromLocalFile(path.toString()), QStringLiteral("public.image"));
        }
        return layer->hasAnyImageLayerSet();
    });
}

// The result is a container with a single image layer. Its key "image1" is the one
// readPropertyElement gives to a layer with the placeholder path and no key.
QAVO_TemplatePtr QAVO_Template::templateForSavingCKTemplateAsis()
{
    const QAVO_TemplatePtr container = makeForCopy();
    container->setLayerType(LayerTypeContainer);
    const QAVO_TemplatePtr image = makeForCopy();
    image->setLayerType(LayerTypeImage);
    image->setKey(QStringLiteral("image1"));
    container->addLayer(image);
    return container;
}

// ---- Pictures of the whole template

QImage QAVO_Template::createProductImage()
{
    return newOutputImageForSize(frame().size());
}

QImage QAVO_Template::imageForPrintToFile()
{
    // The flag has to be up during the whole render and down again afterwards, so that the next
    // ordinary picture is not drawn as one for print to file.
    isRenderingPrintToFile = true;
    QImage picture = createProductImage();
    isRenderingPrintToFile = false;
    return picture;
}

QImage QAVO_Template::imageUncached()
{
    // The main thread never waits on a rendering queue: a copy of its own renders there, so the
    // template's flags are not touched while its queue may be rendering it.
    if (MRVKLN_Dispatch::isMainQueue()) {
        const QAVO_TemplatePtr copied = copy();
        copied->isRenderingPreview = false;
        copied->isRenderingUnrotated = false;
        return copied->createProductImage();
    }
    QImage picture;
    // The flags are set inside the block, not before it: the queue is serial, so a render already
    // under way finishes before they change. The caller waits here until the picture is done.
    MRVKLN_Dispatch::performSyncOnQueue(renderingQueue(), [this, &picture] {
        isRenderingPreview = false;
        isRenderingUnrotated = false;
        picture = createProductImage();
    });
    return picture;
}

QImage QAVO_Template::composedImageWithOnlyImageLayers()
{
    // Layers are removed from a copy, so this template keeps its own. Only the top level is
    // filtered: a container stays with everything inside it.
    const QAVO_TemplatePtr copied = copy();
    QList<QAVO_TemplatePtr> kept = copied->layers();
    kept.removeIf([](const QAVO_TemplatePtr& layer) {
        return !layer || (layer->layerType() != LayerTypeContainer && layer->layerType() != LayerTypeImage);
    });
    copied->setLayers(kept);
    return copied->imageUncached();
}

void QAVO_Template::getUnrotatedPreviewImage(bool unrotated, const ImageCompletion& completion)
{
    if (!completion)
        return;
    const DispatchQueue queue = renderingQueue();
    if (queue.isNull()) {
        Logger::error(QStringLiteral("Q is NIL!"));
        return;
    }
    const QAVO_TemplatePtr me = self();
    // me is a strong reference that keeps the template alive until the block has run. Both flags
    // are set anew, because an earlier render on this queue may have left them at other values.
    queue.async([me, unrotated, completion, underWay = renderUnderWay()] {
        me->isRenderingPreview = true;
        me->isRenderingUnrotated = unrotated;
        const QImage picture = me->createProductImage();
        me->isRenderingPreview = false;
        // The picture is delivered on the main queue, unlike in getComposedImage and
        // getThumbnailImage, which call back on the rendering queue.
        MRVKLN_Dispatch::performAsyncOnMainQueue([completion, picture] { completion(picture); });
    });
}

QImage QAVO_Template::previewImageUnrotated(bool unrotated)
{
    // Flags and replacements are set on a copy, so the drawing happens on the caller's thread
    // without changing this template.
    const QAVO_TemplatePtr copied = copy();
    copied->setReplacements(copied->keyedImages());
    copied->isRenderingPreview = true;
    copied->isRenderingUnrotated = unrotated;
    return copied->createProductImage();
}

void QAVO_Template::getComposedImage(const ImageCompletion& completion)
{
    if (!completion)
        return;
    const QAVO_TemplatePtr me = self();
    renderingQueue().async([me, completion, underWay = renderUnderWay()] {
        me->isRenderingPreview = false;
        me->isRenderingUnrotated = false;
        // This runs on the rendering queue. A completion that touches the user interface has to
        // move to the main thread itself.
        completion(me->createProductImage());
    });
}

void QAVO_Template::getThumbnailImage(const ImageCompletion& completion)
{
    if (!completion)
        return;
    const DispatchQueue queue = renderingQueue();
    if (queue.isNull()) {
        Logger::error(QStringLiteral("NO Q!"));
        return;
    }
    const QAVO_TemplatePtr me = self();
    queue.async([me, completion, underWay = renderUnderWay()] {
        // Copying inside the block places it between two renders on this queue, not in the middle
        // of one. Background, scale and flags then change only on the copy.
        const QAVO_TemplatePtr copied = me->copy();
        copied->isRenderingPreview = true;
        copied->isRenderingUnrotated = false;
        copied->setHasBackground(true);
        copied->setScale(me->scaleForSize(sizeThumbnail()));
        completion(copied->createProductImage());
    });
}

// Does not wait for a render: it returns the thumbnail there is, possibly a null image, and starts
// a render if none is under way. The test and the raising of isRenderingThumbnail happen in one
// block on the main queue, so two callers at once start only one.
QImage QAVO_Template::cachedThumbnail()
{
    QImage current;
    bool start = false;
    MRVKLN_Dispatch::performSyncOnMainQueue([this, &current, &start] {
        current = thumbnail();
        if (!current.isNull() || isRenderingThumbnail)
            return;
        isRenderingThumbnail = true;
        start = true;
    });
    if (!start)
        return current;
    const std::weak_ptr<QAVO_Template> weak = self();
    getThumbnailImage([weak](const QImage& picture) {
        MRVKLN_Dispatch::performSyncOnMainQueue([weak, picture] {
            const QAVO_TemplatePtr me = weak.lock();
            if (!me)
                return;
            // A null picture is not stored, but the flag below is lowered in either case, so a
            // later call can try again.
            if (!picture.isNull())
                me->announce({QStringLiteral("thumbnail")}, [&] { me->setThumbnail(picture); });
            me->isRenderingThumbnail = false;
        });
    });
    return thumbnail();
}

// Splits the layers around the given one: of five layers with the given one at index 2, below gets
// 0 and 1, above gets 3 and 4. If the layer is null or not in the list, all of them go below.
void QAVO_Template::getCompositeSublayersSurrounding(const QAVO_TemplatePtr& layer, const CompositeReply& reply)
{
    if (!reply)
        return;
    const QList<QAVO_TemplatePtr> list = layers();
    const qsizetype at = layer ? list.indexOf(layer) : -1;
    IndexSet below, above;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i == at)
            continue;
        if (at < 0 || i < at)
            below.insert(i);
        else
            above.insert(i);
    }
    const QAVO_TemplatePtr lower = below.empty() ? nullptr : copyWithLayersFromIndexSet(below);
    const QAVO_TemplatePtr upper = above.empty() ? nullptr : copyWithLayersFromIndexSet(above);
    const QRectF target = layer ? layer->frameTopLevel() : QRectF();

    // Each task writes only its own member, and the reply reads them after both tasks are done, so
    // no lock is needed. The shared pointer keeps the pictures alive until then.
    struct Halves
    {
        QImage below, above;
    };
    const auto halves = std::make_shared<Halves>();
    const DispatchGroup group;
    const DispatchQueue interactive = DispatchQueue::global(DispatchQueue::kQOSUserInteractive);
    if (lower)
        group.async(interactive, [lower, halves] {
            lower->isRenderingPreview = true;
            lower->isRenderingCompositeLayers = false;
            lower->setHasBackground(true);
            halves->below = lower->createProductImage();
        });
    if (upper)
        group.async(interactive, [upper, halves, target] {
            // The upper half is drawn without a background, so what lies beneath it can show
            // through when the parts are stacked. The lower half carries the background.
            upper->isRenderingPreview = true;
            upper->isRenderingCompositeLayers = true;
            upper->setHasBackground(false);
            upper->setCompositeLayersTargetFrame(target);
            halves->above = upper->createProductImage();
        });
    // A side without layers has no task and arrives as a null image.
    group.notify(DispatchQueue::main(), [halves, reply] { reply(halves->below, halves->above); });
}
