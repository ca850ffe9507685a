#include "QAVO_Template.h"

#include "QAVO_TemplateTestSupport.h"
#include "QAVO_TemplateViewController.h"
#include "ZoomShiftViewController.h"

#include "NSURL_QAVOXMP.h"
#include "SpinUntil.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using templatetest::templateText;
using templatetest::writeFile;

namespace {

// The canvas of the workflow window as the photo adjustments see it: one focused layer, its photo
// placed in a 300 × 200 well.
class FakeCanvas : public QAVO_TemplateViewController
{
public:
    QAVO_TemplatePtr layer;
    QAVO_PhotoPlacement placement;
    QImage contents;
    // Counts the preview requests; the burst test takes the first one as its sign that the delayed
    // write has run.
    int previews = 0;
    // Times in milliseconds on this canvas's own clock, so they can be subtracted from other
    // readings of the same clock.
    QList<qint64> previewTimes;
    QElapsedTimer clock;

    FakeCanvas() { clock.start(); }
    QAVO_TemplatePtr templateWithEditFocus() const override { return layer; }
    QAVO_PhotoPlacement focussedPlacement() const override { return placement; }
    // Signals on every call, even when the value is unchanged. Tests that assign placement
    // directly bypass this signal and must tell the pane themselves.
    void setFocussedPlacement(const QAVO_PhotoPlacement& value) override
    {
        placement = value;
        Q_EMIT focussedPlacementChanged();
    }
    void setFocussedContents(const QImage& picture) override { contents = picture; }
    void updatePreview() override
    {
        ++previews;
        previewTimes.append(clock.elapsed());
    }
};

// One pane attached to one focused photo layer. The member order matters: members are destroyed in
// reverse, so the pane goes before the canvas it points to, and the folder with the photo goes
// last.
struct Station
{
    QTemporaryDir dir;
    QString photo;
    FakeCanvas canvas;
    ZoomShiftViewController controller;

    Station()
    {
        QAVO_Template::installImageItemOperations();
        // Layer, picture and well all measure 300 × 200, so the photo fills its well exactly and
        // an untouched placement means no crop.
        const QString card = writeFile(dir.filePath(QStringLiteral("card.xml")), templateText(R"(<layout size="{300, 200}">
    <layer type="image" key="image1" zindex="1" frame="{{0, 0}, {300, 200}}"><autorotate>no</autorotate></layer>
    </layout>)"));
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(QColor(120, 90, 60));
        photo = dir.filePath(QStringLiteral("customer_001.jpg"));
        EXPECT_TRUE(picture.save(photo, "JPEG", 90));
        const QAVO_TemplatePtr read = QAVO_Template::instanceWithXMLObject(QUrl::fromLocalFile(card));
        EXPECT_TRUE(read && !read->layers().isEmpty());
        canvas.layer = read->layers().first();
        // The layer, its photo and the placement are all in place before the canvas is handed to
        // the pane, so the pane meets a complete focus from the start.
        canvas.layer->setGraphicPath(photo);
        canvas.placement.wellBounds = QRectF(0, 0, 300, 200);
        canvas.placement.bounds = QRectF(0, 0, 300, 200);
        canvas.placement.name = canvas.layer->key();
        controller.setVcTemplate(&canvas);
        controller.resize(320, 480);
        controller.show();
    }
    QByteArray bytes() const
    {
        QFile file(photo);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The part of the photo's record kept under this layer's own key. A missing record or key
    // gives an empty map, so tests can poll it while a write is still pending.
    QVariantMap entry() const
    {
        return NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(photo)).value_or(QVariantMap()).value(canvas.layer->keyXMPCustom()).toMap();
    }
};

} // namespace

TEST(QAVO_TemplateZoomShift, OpeningAPhotoWithoutSettingsWritesNothing)
{
    Station station;
    // Taken before the test spins the event loop, so a write set off by loading the photo would
    // show up as a difference.
    const QByteArray before = station.bytes();
    ASSERT_TRUE(spinUntil([&] { return !station.canvas.contents.isNull(); }, 5000));
    EXPECT_EQ(station.controller.urlImage(), QUrl::fromLocalFile(station.photo));
    EXPECT_NEAR(station.controller.imageAspectRatio(), 1.5, 1e-9);
    // Long enough to outlast the delayed write, which would otherwise come after the comparison
    // and go unnoticed.
    spinFor(400);
    EXPECT_EQ(station.bytes(), before);
    EXPECT_TRUE(NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(station.photo)).value_or(QVariantMap()).isEmpty())
        << NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(station.photo)).value_or(QVariantMap()).keys().join(QLatin1Char(',')).toStdString();
    // The geometry that loads is the whole photo, unturned.
    EXPECT_TRUE(station.canvas.placement.transform.isIdentity());
    EXPECT_EQ(station.canvas.placement.anchorPoint, QPointF(0.5, 0.5));
}

TEST(QAVO_TemplateZoomShift, ABurstIsWrittenOnceAfterTheLastMoveAndKeepsOthersKeys)
{
    Station station;
    ASSERT_TRUE(spinUntil([&] { return !station.canvas.contents.isNull(); }, 5000));
    // Lets previews caused by opening the photo pass before the counter is cleared, so that only
    // the burst is counted.
    spinFor(300);
    station.canvas.previews = 0;
    station.canvas.previewTimes.clear();

    station.controller.setFilterEnabled(QStringLiteral("CIExposureAdjust"), true);
    qint64 lastMove = 0;
    // Eight moves about 20 ms apart, from 0.1 up to 0.8. The gaps are shorter than the 100 ms of
    // quiet expected before a write, so each move has to restart the wait, and only 0.8 may be
    // stored.
    for (int step = 1; step <= 8; ++step) {
        station.controller.setFilterValue(QStringLiteral("CIExposureAdjust"), QStringLiteral("inputEV"), step * 0.1);
        lastMove = station.canvas.clock.elapsed();
        spinFor(20);
    }
    // Another writer adds a key of its own while the write waits.
    ASSERT_TRUE(NSURL_QAVOXMP::updateQavoXMP(QUrl::fromLocalFile(station.photo),
                                             [](QVariantMap& record) { record.insert(QStringLiteral("keptByOthers"), 7); }));
    ASSERT_TRUE(spinUntil([&] { return station.canvas.previews >= 1; }, 3000));
    // Keeps spinning after the first preview, so that a second one from the same burst would still
    // be counted.
    spinFor(400);
    EXPECT_EQ(station.canvas.previews, 1);
    // With the last move at 500 ms, for example, the preview may not come before 600 ms. A delay
    // counted from the first move would fall short of this.
    EXPECT_GE(station.canvas.previewTimes.first() - lastMove, 100);

    const QVariantMap record = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(station.photo)).value_or(QVariantMap());
    // The key was added while the write was pending, so it survives only if the pane merges into
    // the record as it stands at writing time, not into a copy read earlier.
    EXPECT_EQ(record.value(QStringLiteral("keptByOthers")).toInt(), 7);
    const QVariantMap filters = station.entry().value(QStringLiteral("filters")).toMap();
    EXPECT_NEAR(filters.value(QStringLiteral("CIExposureAdjust")).toMap().value(QStringLiteral("inputEV")).toDouble(), 0.8, 1e-9);
    // The first filters written also go to the top level.
    EXPECT_EQ(record.value(QStringLiteral("filters")).toMap(), filters);
}

TEST(QAVO_TemplateZoomShift, ATurnOf120DegreesIsStoredWithItsCropAndFilters)
{
    Station station;
    ASSERT_TRUE(spinUntil([&] { return !station.canvas.contents.isNull(); }, 5000));
    station.controller.setFilterEnabled(QStringLiteral("CISepiaTone"), true);
    // Set behind the pane's back, without the change signal, which is why the next call is needed.
    // The uniform scale of 1.2 must not affect the angle that is read from the matrix.
    station.canvas.placement.transform = QTransform().rotate(120).scale(1.2, 1.2);
    station.controller.updateAllImageSettings();
    ASSERT_TRUE(spinUntil([&] { return station.entry().contains(QStringLiteral("rotation")); }, 3000));
    const QVariantMap entry = station.entry();
    // The angle is stored in radians: 120 × π / 180 = 2.0944, within 0.001 of 2.094.
    EXPECT_NEAR(entry.value(QStringLiteral("rotation")).toDouble(), 2.094, 1e-3);
    // The crop is in fractions of the photo, not pixels: origin 0, 0 and size 1, 1 is the whole
    // picture.
    EXPECT_EQ(entry.value(QStringLiteral("crop")).toString(), QStringLiteral("{{0, 0}, {1, 1}}"));
    EXPECT_TRUE(entry.value(QStringLiteral("filters")).toMap().contains(QStringLiteral("CISepiaTone")));

    // Loading the stored settings turns the photo back to the same angle; writing again changes
    // nothing.
    spinFor(300);
    const QByteArray written = station.bytes();
    // Back to no rotation, so the angle checked below can only have come from the loaded settings.
    station.canvas.placement.transform = QTransform();
    station.controller.loadSettings(entry, true);
    spinFor(400);
    EXPECT_NEAR(ZoomShiftViewController::rotationOfTransform(station.canvas.placement.transform), 2.0944, 1e-3);
    EXPECT_EQ(station.bytes(), written);
}

TEST(QAVO_TemplateZoomShift, SettingsAreStoredInTheTemplateFileNotInTheTemplateBeingEdited)
{
    Station station;
    ASSERT_TRUE(spinUntil([&] { return !station.canvas.contents.isNull(); }, 5000));
    // Written straight into the photo, past the pane, so saving has to pick the settings up from
    // the file. The rotation sits under the layer's key and the chroma-key settings at the top
    // level; the template is expected to hold both side by side.
    ASSERT_TRUE(NSURL_QAVOXMP::updateQavoXMP(QUrl::fromLocalFile(station.photo), [&](QVariantMap& record) {
        record.insert(station.canvas.layer->keyXMPCustom(),
                      QVariantMap{{QStringLiteral("rotation"), 0.5}, {QStringLiteral("crop"), QStringLiteral("{{0, 0}, {1, 1}}")}});
        record.insert(QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("inputApplyBlur"), true}});
    }));
    const QUrl card = station.canvas.layer->documentURL();
    station.controller.saveSettingsToTemplate();

    // Read afresh from disk, because the layer on the canvas would not show what was written to
    // the file.
    const QAVO_TemplatePtr reread = QAVO_Template::instanceWithXMLObject(card);
    ASSERT_TRUE(reread && !reread->layers().isEmpty());
    const QVariantMap stored = reread->layers().first()->imageAdjustments().value_or(QVariantMap());
    EXPECT_DOUBLE_EQ(stored.value(QStringLiteral("rotation")).toDouble(), 0.5);
    // The chroma-key settings travel unchanged.
    EXPECT_EQ(stored.value(QStringLiteral("CKSettings")).toMap().value(QStringLiteral("inputApplyBlur")), QVariant(true));
    // The layer being edited keeps its own settings empty; only the file has changed.
    EXPECT_TRUE(station.canvas.layer->imageSettings().isEmpty());

    // Applied from the template: the rotation reaches the canvas.
    station.canvas.layer = reread->layers().first();
    station.controller.loadSettingsFromTemplate();
    spinFor(100);
    EXPECT_NEAR(ZoomShiftViewController::rotationOfTransform(station.canvas.placement.transform), 0.5, 1e-9);

    station.controller.removeSettingsFromTemplate();
    // The adjustments must be absent altogether, which an empty map would not satisfy.
    EXPECT_FALSE(QAVO_Template::instanceWithXMLObject(card)->layers().first()->imageAdjustments().has_value());
}

// The pane acts on the photo that has the focus, and on no other: when the focus leaves the photo
// (to nothing, or to a layer with an empty well) it lets go of it and its photo controls go off.
TEST(QAVO_TemplateZoomShift, ThePaneFollowsTheFocusAndActsOnNoPhotoWithoutIt)
{
    Station station;
    ASSERT_TRUE(spinUntil([&] { return !station.canvas.contents.isNull(); }, 5000));
    spinFor(300);
    const QUrl photo = QUrl::fromLocalFile(station.photo);
    int opened = 0;
    QUrl openedFor;
    QWidget* anchoredAt = nullptr;
    int edge = -1;
    // The opener is shared by the whole class and captures this test's locals by reference, so it
    // is cleared at the end, before they go out of scope.
    ZoomShiftViewController::setChromaKeyEditorOpener([&](const QUrl& url, QWidget* at, int preferredEdge, QAVO_TemplateViewController*) {
        ++opened;
        openedFor = url;
        anchoredAt = at;
        edge = preferredEdge;
    });

    auto button = [&](const QString& text) {
        for (QPushButton* found : station.controller.findChildren<QPushButton*>())
            if (found->text() == text)
                return found;
        // The cast gives both return statements the same type, which the lambda's deduced return
        // type requires.
        return static_cast<QPushButton*>(nullptr);
    };
    QCheckBox* exposure = station.controller.findChild<QCheckBox*>(QStringLiteral("CIExposureAdjust"));
    const QList<QWidget*> photoControls = {button(QStringLiteral("Reset")), button(QStringLiteral("Chroma Key…")),
                                           button(QStringLiteral("Presets")), exposure};
    for (QWidget* control : photoControls)
        ASSERT_NE(control, nullptr);
    auto enabledControls = [&] {
        int count = 0;
        // Asks whether the control would be enabled if the pane were, so a disabled container
        // between the two counts as off while the state of the pane itself does not matter.
        for (QWidget* control : photoControls)
            count += control->isEnabledTo(&station.controller) ? 1 : 0;
        return count;
    };
    ASSERT_EQ(station.controller.urlImage(), photo);
    EXPECT_EQ(enabledControls(), photoControls.size());

    const QAVO_TemplatePtr photoLayer = station.canvas.layer;
    // A second reading of the same card gives a separate layer object with the same key, so
    // emptying its well leaves the photo's layer untouched.
    const QAVO_TemplatePtr emptyWell = QAVO_Template::instanceWithXMLObject(photoLayer->documentURL())->layers().first();
    emptyWell->setGraphicPath(QString());
    const struct
    {
        const char* focus;
        QAVO_TemplatePtr layer;
    } cases[] = {{"no layer", nullptr}, {"a layer with an empty well", emptyWell}};
    for (const auto& focus : cases) {
        SCOPED_TRACE(focus.focus);
        // Taken anew in each round, so each case is measured from its own start.
        const QByteArray before = station.bytes();
        station.canvas.layer = focus.layer;
        // The layer is swapped before the signal, since the pane asks the canvas for it. The
        // checks follow without spinning, so the pane must let go of the photo within the signal
        // itself.
        Q_EMIT station.canvas.templateWithEditFocusChanged();
        EXPECT_TRUE(station.controller.urlImage().isEmpty());
        EXPECT_FALSE(station.controller.hasPhoto());
        EXPECT_EQ(enabledControls(), 0);
        // Driven anyway, they leave the photo that had the focus as it was.
        station.controller.setFilterEnabled(QStringLiteral("CISepiaTone"), true);
        station.controller.updateAllImageSettings();
        station.controller.editCKSettings(button(QStringLiteral("Chroma Key…")));
        spinFor(400);
        EXPECT_EQ(station.bytes(), before);
        EXPECT_EQ(opened, 0);
        // Switched off again while no photo has the focus, so the filter is not left on when the
        // photo comes back.
        station.controller.setFilterEnabled(QStringLiteral("CISepiaTone"), false);

        // The photo takes the focus again: the pane loads it and its controls come back.
        station.canvas.layer = photoLayer;
        Q_EMIT station.canvas.templateWithEditFocusChanged();
        EXPECT_EQ(station.controller.urlImage(), photo);
        EXPECT_EQ(enabledControls(), photoControls.size());
    }
    // With the photo focused, the editor opens on it, below the button.
    station.controller.editCKSettings(button(QStringLiteral("Chroma Key…")));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(openedFor, photo);
    EXPECT_EQ(anchoredAt, button(QStringLiteral("Chroma Key…")));
    EXPECT_EQ(edge, 1);
    ZoomShiftViewController::setChromaKeyEditorOpener({});
}
