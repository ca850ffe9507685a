// Adding, removing, selecting and ordering the layers of a layout or container.
#include "QAVO_Template.h"

#include "MRVKLN_Dispatch.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// Keeps a template's child layers and the set of selected positions, announcing changes to either
// with will/did signals. Stacking follows the number at the start of each layer's z level text,
// lowest first in the list. Adding places and numbers each new layer, sorts the list, then selects
// the newcomers. Deleting stores the shorter list at once and leaves clearing the selection and
// renumbering to a later turn of the main queue. The selection holds positions, not layers, so
// code that reorders the list has to clear or rebuild it.
const QString kLayersChange = QStringLiteral("layers");
const QString kSelectionChange = QStringLiteral("layersSelected");
const QString kAbbreviatedDate = QStringLiteral("abrevDate");

// The whole number a z level starts with, after blanks and a sign; 0 when it starts with none.
qint64 zLevelValue(const QString& text)
{
    const QString trimmed = text.trimmed();
    qsizetype at = 0;
    bool negative = false;
    if (at < trimmed.size() && (trimmed[at] == u'-' || trimmed[at] == u'+'))
        negative = trimmed[at++] == u'-';
    qint64 value = 0;
    for (; at < trimmed.size() && trimmed[at].isDigit() && trimmed[at].unicode() < 128; ++at) {
        // The limit leaves room for one more digit: a value that passes the test, times ten plus
        // nine, still fits in 64 bits, and so does its negative. Text such as " -12b" gives -12,
        // "x5" gives 0.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            break;   // absurdly long numbers stop growing
        value = value * 10 + (trimmed[at].unicode() - u'0');
    }
    return negative ? -value : value;
}

} // namespace

void QAVO_Template::addLayers(const QList<QAVO_TemplatePtr>& newLayers)
{
    const QAVO_TemplatePtr container = self();
    Q_EMIT willChangeValueForKey(kLayersChange);
    for (const QAVO_TemplatePtr& layer : newLayers) {
        if (!layer || layer.get() == this)
            continue;
        const quint32 type = layer->layerType();
        // Null and empty differ here: an empty text set earlier stays, while a layer that has no
        // text at all gets its type's name, or a non-null empty text when the type has no name.
        if (layer->stringValue().isNull()) {
            const QString typeName = stringForLayerType(type);
            layer->setStringValue(typeName.isNull() ? QStringLiteral("") : typeName);
        }
        const QRectF bounds = frame();
        // This starting place lasts only for the first layer of its kind; otherwise the frame
        // copied below replaces it.
        layer->setX(0.1 * bounds.width());
        layer->setY(0.1 * bounds.height());

        // The last layer of the same kind, before this one joins the list.
        const QList<QAVO_TemplatePtr> sameKind = layersOfType(type);
        const QAVO_TemplatePtr previous = sameKind.isEmpty() ? nullptr : sameKind.last();
        QRectF previousFrame;
        if (previous) {
            previousFrame = previous->frame();
            // Copying the whole frame gives the new layer the size of the previous one; its
            // position is then shifted.
            layer->setFrame(previousFrame);
            // Each further layer steps 5% right and down. In a layout 300 wide, a previous x of 30
            // gives 45; once either step passes the far edge, both coordinates restart at 5%.
            const double cascadedX = std::floor(previousFrame.x() + 0.05 * bounds.width());
            const double cascadedY = std::floor(previousFrame.y() + 0.05 * bounds.height());
            if (cascadedX > bounds.width() || cascadedY > bounds.height()) {
                layer->setX(0.05 * bounds.width());
                layer->setY(0.05 * bounds.height());
            } else {
                layer->setX(cascadedX);
                layer->setY(cascadedY);
            }
        }
        if (type == LayerTypeStamp)
            layer->setStringValue(kAbbreviatedDate);
        if (type == LayerTypeImage)
            layer->setGraphicPath(kImageFilePlaceholder);
        if (type == LayerTypeImage || type == LayerTypeContainer) {
            // The layer is not in the list yet, hence the + 1: with three image layers counted,
            // the key is "image4".
            layer->setKey(QStringLiteral("image%1").arg(countOfImageLayers() + 1));
            if (previous) {
                // Beside the previous photo well on the right, else below it at the left edge.
                if (bounds.width() >= previousFrame.x() + 2 * previousFrame.width()) {
                    layer->setX(previousFrame.x() + previousFrame.width());
                    layer->setY(previousFrame.y());
                } else if (bounds.height() >= previousFrame.y() + 2 * previousFrame.height()) {
                    layer->setX(0);
                    layer->setY(previousFrame.y() + previousFrame.height());
                }
            }
        }
        layer->setParent(container);
        // Read afresh on each turn, because the previous turn stored a longer list.
        const QList<QAVO_TemplatePtr> current = layers();
        // Takes the last entry as the topmost, which holds for a list in ascending order as
        // sortLayers leaves it. After levels 100 and 200 the new layer gets 201, and the sort
        // below turns that into 300.
        const qint64 top = current.isEmpty() ? 0 : zLevelValue(current.last()->zLevelString());
        layer->setZLevelString(QString::number(top + 1));
        QList<QAVO_TemplatePtr> grown = current;
        grown.append(layer);
        storeLayers(grown);
    }
    // The old positions are dropped before the sort can move layers under them, and the new ones
    // are looked up only once the order is final.
    selectLayer(nullptr, false);
    sortLayers();
    selectLayers(newLayers, false);
    Q_EMIT didChangeValueForKey(kLayersChange);
}

void QAVO_Template::addLayer(const QAVO_TemplatePtr& layer)
{
    addLayers({layer});
}

QAVO_TemplatePtr QAVO_Template::addLayerOfType(quint32 type)
{
    const QAVO_TemplatePtr layer = makeForCopy();
    layer->setLayerType(type);
    // This size survives only when the template has no layer of the type yet; otherwise addLayers
    // overwrites it with the previous layer's frame.
    layer->setWidth(0.5 * width());
    layer->setHeight(height() / 5);
    addLayers({layer});
    return layer;
}

void QAVO_Template::deleteLayers(const QList<QAVO_TemplatePtr>& doomed)
{
    Q_EMIT willChangeValueForKey(kLayersChange);
    QList<QAVO_TemplatePtr> remaining = layers();
    for (const QAVO_TemplatePtr& layer : doomed) {
        if (!layer)
            continue;
        // An equal layer counts as a match too, so a copy of a layer can be passed in, and one
        // entry may remove several layers.
        remaining.removeIf([&](const QAVO_TemplatePtr& candidate) { return candidate == layer || candidate->isEqual(layer); });
    }
    storeLayers(remaining);
    // The selection and the order are mended later on the main queue, after observers heard of
    // the removal.
    const std::weak_ptr<QAVO_XML_object> weak = weak_from_this();
    MRVKLN_Dispatch::performAsyncOnMainQueue([weak] {
        if (const auto owner = std::static_pointer_cast<QAVO_Template>(weak.lock())) {
            owner->deselectAllLayers();
            owner->sortLayers();
        }
    });
    Q_EMIT didChangeValueForKey(kLayersChange);
}

void QAVO_Template::deleteLayer(const QAVO_TemplatePtr& layer)
{
    if (layer)
        deleteLayers({layer});
}

void QAVO_Template::sortLayers()
{
    QList<QAVO_TemplatePtr> list = layers();
    // With fewer than two layers there is no order to change and no signal is sent, but the
    // renumbering below still runs.
    if (list.size() >= 2) {
        Q_EMIT willChangeValueForKey(kLayersChange);
        // Stable: layers of equal z level keep the order the file gave them.
        std::stable_sort(list.begin(), list.end(), [](const QAVO_TemplatePtr& a, const QAVO_TemplatePtr& b) {
            return zLevelValue(a->zLevelString()) < zLevelValue(b->zLevelString());
        });
        storeLayers(list);
        Q_EMIT didChangeValueForKey(kLayersChange);
    }
    // Levels are respaced by position: "5", "5", "20" become 100, 200, 300.
    for (qsizetype i = 0; i < list.size(); ++i)
        list.at(i)->setZLevelString(QString::number(i * 100 + 100));
}

QStringList QAVO_Template::zLevelStrings() const
{
    QStringList levels;
    for (const QAVO_TemplatePtr& layer : layers())
        levels.append(layer->zLevelString());
    return levels;
}

qsizetype QAVO_Template::positionOfLayer(const QAVO_TemplatePtr& layer) const
{
    // The first match by identity or equality wins. Both callers in this file rule out a null
    // layer beforehand.
    const QList<QAVO_TemplatePtr> list = layers();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i) == layer || list.at(i)->isEqual(layer))
            return i;
    }
    return -1;
}

QAVO_Template::IndexSet QAVO_Template::indexSetLayersSelected() const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_indexSetLayersSelected;
}

void QAVO_Template::setIndexSetLayersSelected(const IndexSet& indexes)
{
    static const QStringList changed{QStringLiteral("indexSetLayersSelected"), kSelectionChange};
    // Both keys are named because layersSelected is worked out from this set. The lock covers only
    // the assignment, since readers take the same non-recursive mutex.
    announce(changed, [&] {
        QMutexLocker locker(&m_fieldsMutex);
        m_indexSetLayersSelected = indexes;
    });
}

std::optional<QList<QAVO_TemplatePtr>> QAVO_Template::layersSelected() const
{
    const IndexSet selected = indexSetLayersSelected();
    if (selected.empty())
        return std::nullopt;
    const QList<QAVO_TemplatePtr> list = layers();
    QList<QAVO_TemplatePtr> chosen;
    // Positions beyond the list are skipped. In a list of three, {1, 5} gives one layer, while {5}
    // alone counts as no selection.
    for (qsizetype index : selected) {
        if (index >= 0 && index < list.size())
            chosen.append(list.at(index));
    }
    if (selected.size() == 1 && chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

void QAVO_Template::selectLayer(const QAVO_TemplatePtr& layer, bool byExtendingSelection)
{
    if (layer)
        selectLayers({layer}, byExtendingSelection);
    else
        selectLayers({}, byExtendingSelection);
}

void QAVO_Template::selectLayers(const QList<QAVO_TemplatePtr>& chosen, bool byExtendingSelection)
{
    Q_EMIT willChangeValueForKey(kSelectionChange);
    IndexSet selection;
    // Extending starts from the current set, so an empty choice keeps it; without extending, the
    // set starts empty and the choice replaces it.
    if (byExtendingSelection) {
        selection = indexSetLayersSelected();
    } else if (chosen.isEmpty()) {
        setIndexSetLayersSelected({});
        Q_EMIT didChangeValueForKey(kSelectionChange);
        return;
    }
    for (const QAVO_TemplatePtr& layer : chosen) {
        const qsizetype position = layer ? positionOfLayer(layer) : -1;
        if (position >= 0)
            selection.insert(position);
    }
    setIndexSetLayersSelected(selection);
    Q_EMIT didChangeValueForKey(kSelectionChange);
}

void QAVO_Template::deselectLayer(const QAVO_TemplatePtr& layer)
{
    if (!layer)
        return;
    const qsizetype position = positionOfLayer(layer);
    IndexSet selection = indexSetLayersSelected();
    // A layer that is absent or not selected ends here, before anything is announced.
    if (position < 0 || !selection.count(position))
        return;
    Q_EMIT willChangeValueForKey(kSelectionChange);
    selection.erase(position);
    setIndexSetLayersSelected(selection);
    Q_EMIT didChangeValueForKey(kSelectionChange);
}

void QAVO_Template::deselectAllLayers()
{
    Q_EMIT willChangeValueForKey(kSelectionChange);
    setIndexSetLayersSelected({});
    Q_EMIT didChangeValueForKey(kSelectionChange);
}
