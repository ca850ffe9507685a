// The photo layer that hides its preview: arriving contents switch the layers only on a composed
// layer, clearing them never brings the preview back, and a presentation copy refers to the same
// three layers.
#include "CALayerPreviewHider.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

QImage keyedPicture()
{
    QImage picture(8, 6, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::green);
    return picture;
}

// The canvas's layers of one photo well, as the canvas makes them: the photo layer hidden, the
// flat preview showing, the composites' background hidden until the keyed picture is there.
struct Well
{
    CanvasLayer preview, background, foreground;
    CALayerPreviewHider photo;

    explicit Well(bool composite)
    {
        background.setHidden(true);
        photo.setHidden(true);
        photo.setPreviewLayer(&preview);
        photo.setLayerBG(&background);
        photo.setLayerFG(&foreground);
        photo.setHasCompositeLayers(composite);
    }
};

} // namespace

TEST(CALayerPreviewHider, ContentsSwitchTheLayersOnlyOnAComposedLayer)
{
    struct Case
    {
        bool composite;
        bool withContents;
        bool photoHidden, backgroundHidden, previewHidden;
    };
    for (const Case c : {Case{true, true, false, false, true}, Case{false, true, true, true, false},
                         Case{true, false, true, true, false}, Case{false, false, true, true, false}}) {
        SCOPED_TRACE(testing::Message() << "composite " << c.composite << ", contents " << c.withContents);
        Well well(c.composite);
        well.photo.setContents(c.withContents ? keyedPicture() : QImage());
        EXPECT_EQ(well.photo.contents().isNull(), !c.withContents);
        EXPECT_EQ(well.photo.isHidden(), c.photoHidden);
        EXPECT_EQ(well.background.isHidden(), c.backgroundHidden);
        EXPECT_EQ(well.preview.isHidden(), c.previewHidden);
        EXPECT_FALSE(well.foreground.isHidden());   // never switched here
    }
}

TEST(CALayerPreviewHider, ClearingTheContentsNeverBringsThePreviewBack)
{
    Well well(true);
    well.photo.setContents(keyedPicture());
    ASSERT_TRUE(well.preview.isHidden());
    QSignalSpy previewChanges(&well.preview, &CanvasLayer::changed);
    well.photo.setContents(QImage());
    EXPECT_TRUE(well.preview.isHidden());
    EXPECT_FALSE(well.photo.isHidden());
    EXPECT_FALSE(well.background.isHidden());
    EXPECT_EQ(previewChanges.count(), 0);
}

// The layers it refers to belong to the canvas: when they go first, arriving contents still show
// the photo layer and touch nothing gone.
TEST(CALayerPreviewHider, LayersThatWentAreNotTouched)
{
    auto preview = std::make_unique<CanvasLayer>();
    auto background = std::make_unique<CanvasLayer>();
    CALayerPreviewHider photo;
    photo.setHidden(true);
    photo.setHasCompositeLayers(true);
    photo.setPreviewLayer(preview.get());
    photo.setLayerBG(background.get());
    preview.reset();
    background.reset();
    EXPECT_EQ(photo.previewLayer(), nullptr);
    EXPECT_EQ(photo.layerBG(), nullptr);
    photo.setContents(keyedPicture());
    EXPECT_FALSE(photo.isHidden());
}

TEST(CALayerPreviewHider, APresentationCopyRefersToTheSameLayers)
{
    Well well(true);
    well.photo.setName(QStringLiteral("photo-1"));
    const std::unique_ptr<CanvasLayer> copy = well.photo.presentationCopy();
    auto* hider = qobject_cast<CALayerPreviewHider*>(copy.get());
    ASSERT_NE(hider, nullptr);
    EXPECT_EQ(hider->previewLayer(), &well.preview);
    EXPECT_EQ(hider->layerBG(), &well.background);
    EXPECT_EQ(hider->layerFG(), &well.foreground);
    EXPECT_FALSE(hider->hasCompositeLayers());   // not copied
    EXPECT_EQ(hider->name(), QStringLiteral("photo-1"));
    EXPECT_TRUE(hider->isHidden());

    // Made from a plain layer, the copy refers to no layers.
    CanvasLayer plain;
    plain.setContents(keyedPicture());
    const CALayerPreviewHider fromPlain(plain, nullptr);
    EXPECT_EQ(fromPlain.previewLayer(), nullptr);
    EXPECT_EQ(fromPlain.layerBG(), nullptr);
    EXPECT_EQ(fromPlain.layerFG(), nullptr);
    EXPECT_EQ(fromPlain.contents(), plain.contents());
}
