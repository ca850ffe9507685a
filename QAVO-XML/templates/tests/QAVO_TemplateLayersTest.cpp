/*
 * Checks how a layout keeps its list of layers: placing and numbering new ones, sorting, deleting
 * and selecting. The selection is a set of indexes into that list, so it depends on the list's
 * order and has to be mended when layers go away. Z levels are texts that are renumbered in steps
 * of 100. Change signals are recorded to show what is announced and in which order. Part of a
 * deletion runs later on the main queue, so that test has to wait for it.
 */
#include "QAVO_Template.h"

#include "SpinUntil.h"

#include <gtest/gtest.h>

namespace {

// The z level is passed as text so that a test can also give one that is not a number. The label
// takes no part in the ordering and identifies the layer afterwards.
QAVO_TemplatePtr layerWithZ(const QString& zLevel, const QString& name)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(QAVO_Template::LayerTypeGraphic);
    layer->setZLevelString(zLevel);
    layer->setObject(name, QStringLiteral("label"));
    return layer;
}

// One comparison of the result checks both which layers are present and their order.
QStringList labels(const QList<QAVO_TemplatePtr>& layers)
{
    QStringList found;
    for (const QAVO_TemplatePtr& layer : layers)
        found << layer->objectForKeyedSubscript(QStringLiteral("label")).toString();
    return found;
}

// What observers heard, in order ("will:key" and "did:key").
struct Heard
{
    // Both lambdas capture this, so the object must stay at one address; its QObject member
    // already rules out copying. Create it after the set-up, so that only the changes under test
    // are recorded.
    explicit Heard(QAVO_Template* object)
    {
        QObject::connect(object, &QAVO_XML_object::willChangeValueForKey, &context, [this](const QString& key) { events << QStringLiteral("will:") + key; });
        QObject::connect(object, &QAVO_XML_object::didChangeValueForKey, &context, [this](const QString& key) { events << QStringLiteral("did:") + key; });
    }
    QObject context;   // the connections end with this
    QStringList events;
};

} // namespace

TEST(QAVO_TemplateLayers, NewImageLayersArePlacedKeyedAndNumbered)
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    EXPECT_EQ(layout->frame(), QRectF(0, 0, 1200, 900));
    EXPECT_EQ(layout->layerType(), 0u);

    const QAVO_TemplatePtr first = layout->addLayerOfType(4);
    // The frame follows from the layout's 1200 by 900: 10 % of each side for the origin, half the
    // width and a fifth of the height for the size.
    EXPECT_EQ(first->frame(), QRectF(120, 90, 600, 180));
    EXPECT_EQ(first->key(), QStringLiteral("image1"));
    EXPECT_EQ(first->graphicPath().toString(), QStringLiteral("ImageFile"));
    EXPECT_EQ(first->stringValue(), QStringLiteral("image"));
    EXPECT_EQ(first->parent(), layout);
    EXPECT_EQ(layout->zLevelStrings(), QStringList{QStringLiteral("100")});

    // Cascaded to (180, 135) from the first, then, with no room on the right, below it at the left edge.
    const QAVO_TemplatePtr second = layout->addLayerOfType(4);
    // The cascade step is 5 % of the layout, 60 and 45. The first layer ends at x = 720, which
    // leaves 480 for a width of 600, so the second goes below it at y = 90 + 180 = 270.
    EXPECT_EQ(second->frame(), QRectF(0, 270, 600, 180));
    EXPECT_EQ(second->key(), QStringLiteral("image2"));
    EXPECT_EQ(layout->zLevelStrings(), (QStringList{QStringLiteral("100"), QStringLiteral("200")}));
    // The added layers end up selected.
    EXPECT_EQ(layout->layersSelected(), std::optional<QList<QAVO_TemplatePtr>>(QList<QAVO_TemplatePtr>{second}));
}

// Adding overwrites the content of stamps and photo wells, so a caller who wants other content
// must set it after adding. Both layers added in one call end up selected.
TEST(QAVO_TemplateLayers, AddedStampsAndPhotoWellsGetTheirStandardContent)
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    const QAVO_TemplatePtr stamp = QAVO_Template::makeForCopy();
    stamp->setLayerType(QAVO_Template::LayerTypeStamp);
    stamp->setStringValue(QStringLiteral("custom"));
    const QAVO_TemplatePtr image = QAVO_Template::makeForCopy();
    image->setLayerType(QAVO_Template::LayerTypeImage);
    image->setGraphicPath(QStringLiteral("/photos/a.jpg"));
    layout->addLayers({stamp, image});
    EXPECT_EQ(stamp->stringValue(), QStringLiteral("abrevDate"));
    EXPECT_EQ(image->graphicPath().toString(), QStringLiteral("ImageFile"));
    EXPECT_EQ(layout->layersSelected()->size(), 2);

    // A cascade that would leave the layout lands at 5 % of its size instead.
    const QAVO_TemplatePtr far = QAVO_Template::makeForCopy();
    far->setLayerType(QAVO_Template::LayerTypeGraphic);
    far->setFrame(QRectF(1190, 10, 100, 100));
    layout->addLayer(far);
    // The frame is set again because adding may have moved the layer, and the next one cascades
    // from where this one stands now.
    far->setFrame(QRectF(1190, 10, 100, 100));
    const QAVO_TemplatePtr next = QAVO_Template::makeForCopy();
    next->setLayerType(QAVO_Template::LayerTypeGraphic);
    layout->addLayer(next);
    // The cascade would start at 1190 + 60 = 1250, beyond the width of 1200, so the layer lands at
    // 60 and 45. It has no frame of its own and takes the 100 by 100 size of the layer before it.
    EXPECT_EQ(next->frame(), QRectF(60, 45, 100, 100));
}

// The order is by number: as text, "1000" would come before "20". The two layers at 20 keep their
// order, b before d, and "abc", which is no number, goes to the front. The whole sort is announced
// by a single will and did pair.
TEST(QAVO_TemplateLayers, SortingIsNumericStableAndRenumbers)
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    layout->setLayers({layerWithZ(QStringLiteral("300"), QStringLiteral("a")), layerWithZ(QStringLiteral("20"), QStringLiteral("b")),
                       layerWithZ(QStringLiteral("1000"), QStringLiteral("c")), layerWithZ(QStringLiteral("20"), QStringLiteral("d")),
                       layerWithZ(QStringLiteral("abc"), QStringLiteral("e")), layerWithZ(QStringLiteral("5"), QStringLiteral("f"))});
    Heard heard(layout.get());
    layout->sortLayers();
    EXPECT_EQ(labels(layout->layers()), (QStringList{"e", "f", "b", "d", "a", "c"}));
    EXPECT_EQ(layout->zLevelStrings(), (QStringList{"100", "200", "300", "400", "500", "600"}));
    EXPECT_EQ(heard.events, (QStringList{"will:layers", "did:layers"}));

    // A list of one has nothing to reorder but is still renumbered, from 7 to 100.
    const QAVO_TemplatePtr single = QAVO_Template::make();
    single->setLayers({layerWithZ(QStringLiteral("7"), QStringLiteral("x"))});
    single->sortLayers();
    EXPECT_EQ(single->zLevelStrings(), QStringList{QStringLiteral("100")});
    const QAVO_TemplatePtr empty = QAVO_Template::make();
    empty->sortLayers();
    EXPECT_TRUE(empty->layers().isEmpty());
    // A layer without a z level does not break the list.
    empty->setLayers({QAVO_Template::makeForCopy()});
    EXPECT_EQ(empty->zLevelStrings(), QStringList{QString()});
}

TEST(QAVO_TemplateLayers, DeletingByEqualityThenMendingOnTheMainQueue)
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    const QAVO_TemplatePtr a = layerWithZ(QStringLiteral("100"), QStringLiteral("a"));
    const QAVO_TemplatePtr b = layerWithZ(QStringLiteral("200"), QStringLiteral("b"));
    const QAVO_TemplatePtr c = layerWithZ(QStringLiteral("300"), QStringLiteral("c"));
    layout->setLayers({a, b, c});
    // c is selected at index 2, which no longer exists once b is gone. This gives the later
    // mending something to clear.
    layout->selectLayer(c, false);
    Heard heard(layout.get());
    layout->deleteLayers({b->copy()});   // an equal copy removes the layer itself
    EXPECT_EQ(labels(layout->layers()), (QStringList{"a", "c"}));
    EXPECT_EQ(heard.events, (QStringList{"will:layers", "did:layers"}));
    EXPECT_FALSE(layout->indexSetLayersSelected().empty());   // not yet: that runs later
    // The mending clears the selection and closes the gap in the z levels, so c goes from 300 to
    // 200. Both waits let the queued work run; checking straight after the deletion would still
    // see the old state.
    ASSERT_TRUE(spinUntil([&] { return layout->indexSetLayersSelected().empty(); }));
    ASSERT_TRUE(spinUntil([&] { return layout->zLevelStrings() == QStringList{"100", "200"}; }));
    // Deleting a null layer leaves the list as it is.
    layout->deleteLayer(nullptr);
    EXPECT_EQ(layout->layers().size(), 2);
}

TEST(QAVO_TemplateLayers, SelectionFollowsIndexOrder)
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    const QAVO_TemplatePtr a = layerWithZ(QStringLiteral("100"), QStringLiteral("a"));
    const QAVO_TemplatePtr b = layerWithZ(QStringLiteral("200"), QStringLiteral("b"));
    const QAVO_TemplatePtr c = layerWithZ(QStringLiteral("300"), QStringLiteral("c"));
    layout->setLayers({a, b, c});
    // Having no selection is reported as nullopt rather than as an empty list, so callers must
    // test the optional before they dereference it.
    EXPECT_EQ(layout->layersSelected(), std::nullopt);

    // The second argument decides between replacing the selection (false) and extending it (true).
    // c is chosen before a, yet the answer is a, c, because the indexes are kept in order and the
    // sequence of the calls is lost.
    layout->selectLayer(c, false);
    layout->selectLayer(a, true);
    EXPECT_EQ(labels(*layout->layersSelected()), (QStringList{"a", "c"}));

    Heard heard(layout.get());
    layout->selectLayers({}, true);   // nothing changes, but it is announced
    EXPECT_EQ(labels(*layout->layersSelected()), (QStringList{"a", "c"}));
    EXPECT_TRUE(heard.events.contains(QStringLiteral("did:layersSelected")));
    heard.events.clear();
    layout->deselectLayer(b);         // not selected: nothing announced
    EXPECT_TRUE(heard.events.isEmpty());
    layout->deselectLayer(c);
    EXPECT_EQ(labels(*layout->layersSelected()), QStringList{"a"});
    // An empty list without extending clears the selection, whereas the same list with extending
    // above left it alone.
    layout->selectLayers({}, false);
    EXPECT_EQ(layout->layersSelected(), std::nullopt);

    // Indexes past the end: alone they answer nothing, in a longer selection they are left out.
    layout->setIndexSetLayersSelected({7});
    EXPECT_EQ(layout->layersSelected(), std::nullopt);
    layout->setIndexSetLayersSelected({1, 7});
    EXPECT_EQ(labels(*layout->layersSelected()), QStringList{"b"});

    // Two layers with equal tables: selecting the second selects the first.
    const QAVO_TemplatePtr twin = a->copy();
    layout->setLayers({a, twin});
    layout->selectLayer(twin, false);
    EXPECT_EQ(layout->indexSetLayersSelected(), QAVO_Template::IndexSet{0});
}
