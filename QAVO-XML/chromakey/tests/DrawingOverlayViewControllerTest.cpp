// The chroma-key overlay's panel on its own: the values it shows, the type and shape it chooses,
// its message, and the chroma-key editor it opens. (Over the workflow canvas it is tested with the
// canvas, in the template editor's tests.)
#include "DrawingOverlayViewController.h"

#include "CIFilter.h"
#include "CIPlugIn.h"
#include "Paths.h"
#include "QAVO_Template.h"
#include "ZoomShiftViewController.h"

#include <gtest/gtest.h>

namespace {

class DrawingOverlay : public testing::Test
{
protected:
    static void SetUpTestSuite() { CIPlugIn::loadPlugInsFromFolder(Paths::resourcesFolder(), {QStringLiteral("Verdalume")}); }
};

// A template area whose canvas has a focused layer, and notes what the overlay sets on it.
struct Area : QAVO_TemplateViewController
{
    QAVO_TemplatePtr focus;
    int type = -1, shape = -1;
    QAVO_TemplatePtr templateWithEditFocus() const override { return focus; }
    void setCkObjectType(int value) override { type = value; }
    void setCkObjectShape(int value) override { shape = value; }
};

} // namespace

TEST_F(DrawingOverlay, TheLimitsShowAsWholeThousandths)
{
    DrawingOverlayViewController overlay;
    ASSERT_NE(overlay.filter(), nullptr) << "the chroma-key plug-in is staged with the build";
    struct Case
    {
        double aMax, bMin;
        int shownA, shownB;
    };
    for (const Case& c : {Case{0.1335, 0.9999, 133, 999}, Case{0.2, 0, 200, 0}, Case{1, 0.0009, 1000, 0}}) {
        EXPECT_TRUE(overlay.setFilterValue(QStringLiteral("inputColorAMax"), c.aMax));
        EXPECT_TRUE(overlay.setFilterValue(QStringLiteral("inputColorBMin"), c.bMin));
        EXPECT_EQ(overlay.sliderDisplayValue(), c.shownA);
        EXPECT_EQ(overlay.sliderDisplayValueB(), c.shownB);
    }
    // The areas as the map reader reads them.
    overlay.setMaskingMap(QStringLiteral("FG.10.20.30.40"));
    overlay.setMaskingMap(QString());   // nothing is added for no code
    overlay.setMaskingMap(QStringLiteral("ER.50.50.10.10"));
    const std::vector<ckfilter::CKMapToken> areas = overlay.mapObjects();
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas.at(0).shapeLetter(), 'F');
    EXPECT_EQ(areas.at(1).typeLetter(), 'R');
    overlay.removeAllZones();
    EXPECT_TRUE(overlay.mapObjects().empty());
}

TEST_F(DrawingOverlay, TheTypeAndShapeControlsChooseTheCanvasesPainting)
{
    Area area;
    DrawingOverlayViewController overlay;
    overlay.setVcTemplate(&area);
    EXPECT_EQ(area.type, 0);
    EXPECT_EQ(area.shape, 1);
    overlay.setIsCustomType(false);   // the control switched on chooses, whatever it passes
    EXPECT_EQ(overlay.type(), 3);
    EXPECT_TRUE(overlay.isCustomType());
    EXPECT_FALSE(overlay.isExcludeType());
    EXPECT_FALSE(overlay.isIncludeType());
    EXPECT_EQ(area.type, 3);
    overlay.setIsRound(true);
    EXPECT_TRUE(overlay.isRound());
    EXPECT_FALSE(overlay.isRect());
    EXPECT_EQ(area.shape, 2);
    overlay.setIsIncludeType(true);
    overlay.setIsFreeform(true);
    EXPECT_EQ(area.type, 1);
    EXPECT_EQ(area.shape, 3);
}

TEST_F(DrawingOverlay, TheMessageSaysWhatToDo)
{
    Area area;
    DrawingOverlayViewController overlay;
    overlay.setVcTemplate(&area);
    EXPECT_EQ(overlay.messageControlsHidden(), QStringLiteral("Click on the image layer that you want to CK"));
    area.focus = QAVO_Template::makeForCopy();
    EXPECT_TRUE(overlay.messageControlsHidden().startsWith(QStringLiteral("CK is not available because this Template image is NOT set for CK.\n\n")));
}

TEST_F(DrawingOverlay, EditOpensTheChromaKeyEditorForThePhotoAlone)
{
    struct Opened
    {
        QUrl photo;
        int edge = 0;
        QAVO_TemplateViewController* canvas = reinterpret_cast<QAVO_TemplateViewController*>(1);
    } opened;
    ZoomShiftViewController::setChromaKeyEditorOpener([&](const QUrl& photo, QWidget*, int edge, QAVO_TemplateViewController* canvas) {
        opened = {photo, edge, canvas};
    });
    Area area;
    DrawingOverlayViewController overlay;
    overlay.setVcTemplate(&area);
    overlay.editCKSettings(nullptr);
    EXPECT_EQ(opened.edge, 1);
    EXPECT_EQ(opened.canvas, nullptr);
    ZoomShiftViewController::setChromaKeyEditorOpener({});
}
