// The queues templates render on, the sizes of thumbnails, and what renders decide on.
#include "QAVO_Template.h"

#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSProcessInfo.h"
#include "MRVKLN_SystemInfo.h"

#include <algorithm>

namespace {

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

DispatchQueue QAVO_Template::atomicQueue()
{
    static const DispatchQueue queue =
        MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("com.vantorel.qavo.queue.shared.atomic.template"));
    return queue;
}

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

void QAVO_Template::resetRenderingPool(qint64 count)
{
    MRVKLN_Dispatch::performSyncOnQueue(atomicQueue(), [count] { fillPool(renderingPool(), count); });
}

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

std::optional<double> QAVO_Template::scaleForSize(const QSizeF& size) const
{
    const QSizeF unscaled = frameUnscaled().size();
    if (size.width() <= 0 || size.height() <= 0 || unscaled.width() <= 0 || unscaled.height() <= 0)
        return std::nullopt;
    return std::min(size.width() / unscaled.width(), size.height() / unscaled.height());
}

QSizeF QAVO_Template::sizeScaledToSize(const QSizeF& size) const
{
    const QSizeF unscaled = frameUnscaled().size();
    const std::optional<double> scale = scaleForSize(size);
    return scale ? unscaled * *scale : unscaled;
}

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
