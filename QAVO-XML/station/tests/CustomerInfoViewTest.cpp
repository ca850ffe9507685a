/*
 * Exercises the customer panel, KVZCustomerInfoView, as a live widget: which rows show for which
 * fields and handlers, when its layout is rebuilt, how the notes editor opens and closes, and
 * which banner picture is found. The panel has two forms, a tall column (Landscape) and a wide
 * band (PortraitTop), and many expectations depend on which one is set. Banner tests write
 * pictures to disk and tell them apart by size. The banner setting in Defaults is shared between
 * tests, so the fixture removes it after each one. The last test saves snapshots of both forms.
 */
#include "CustomerInfoView.h"

#include "ControlSnapshot.h"
#include "CustomerPanelControls.h"
#include "Defaults.h"
#include "QAVO.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A picture of the given size and colour, saved as PNG.
QString makeInfoViewPicture(const QString& folder, const QString& name, QSize size, const QColor& colour)
{
    // The size matters more than the content: later tests recognise the picture that was chosen by
    // its width and height.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = QDir(folder).filePath(name);
    // A failed save is reported, but the path is returned all the same.
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
    return path;
}

// A full set of fields, keyed by item title without any prefix. PACKAGES has two lines, so the
// panel also has to cope with multi-line text.
QHash<QString, QString> customerFields()
{
    return {{QStringLiteral("CUSTOMERNAME"), QStringLiteral("Maria Lopez")},
            {QStringLiteral("EMAIL"), QStringLiteral("maria@example.com")},
            {QStringLiteral("CHILDNAME"), QStringLiteral("Tomas")},
            {QStringLiteral("PACKAGES"), QStringLiteral("Gold Package\nKeychain")},
            {QStringLiteral("NOTES"), QStringLiteral("Loves the dinosaur backdrop")}};
}

class CustomerInfoViewTest : public testing::Test
{
protected:
    // Runs even when a fatal assertion has ended the test early, so a banner path set by one test
    // cannot steer the lookup in the next.
    void TearDown() override { StationTest::removeDefaults({KVZCustomerInfoView::kBannerSettingKey}); }
};

} // namespace

TEST_F(CustomerInfoViewTest, ANameAloneShowsOnlyTheNameAndTheNotesRowFollowsItsHandler)
{
    KVZCustomerInfoView panel;
    panel.resize(280, 800);
    // isVisible() is true only when the widget and all its parents are shown, so without this call
    // the positive checks would fail and the negative ones would prove nothing.
    panel.show();
    panel.setFields({{QStringLiteral("CUSTOMERNAME"), QStringLiteral("Maria Lopez")}});
    EXPECT_TRUE(panel.fieldCustomerName()->isVisible());
    EXPECT_FALSE(panel.cellChildName()->isVisible());
    EXPECT_FALSE(panel.cellPackages()->isVisible());
    EXPECT_FALSE(panel.fieldEmail()->isVisible());
    EXPECT_FALSE(panel.cellNotes()->isVisible());
    EXPECT_FALSE(panel.buttonEndSession()->isVisible());
    EXPECT_FALSE(panel.timerBox()->isVisible());

    // With a notes handler the empty notes row shows, so that notes can be added.
    panel.setNotesEditHandler([](const QString&) {});
    // Setting a handler takes effect at once; no new setFields() is needed for the row to appear.
    EXPECT_TRUE(panel.cellNotes()->isVisible());
    panel.setEndSessionHandler([] {});
    EXPECT_TRUE(panel.buttonEndSession()->isVisible());
    // The box follows the active flag alone here; no countdown view has been set.
    panel.setTimerActive(true);
    EXPECT_TRUE(panel.timerBox()->isVisible());
    // A missing key reads as the empty string.
    EXPECT_EQ(panel.field(QStringLiteral("EMAIL")), QStringLiteral(""));
}

TEST_F(CustomerInfoViewTest, ThePortraitBandShowsTheBannerOrTheNotes)
{
    KVZCustomerInfoView panel;
    panel.resize(1400, 120);
    panel.show();
    panel.setOrientation(KVZCustomerInfoView::PortraitTop);
    // The handler alone would make an empty notes row show. It is set here to prove that in the
    // band a banner wins over an empty row, while real notes win over the banner.
    panel.setNotesEditHandler([](const QString&) {});
    QImage banner(300, 100, QImage::Format_RGB32);
    banner.fill(Qt::blue);
    panel.setBannerImage(banner);
    panel.setFields({{QStringLiteral("CUSTOMERNAME"), QStringLiteral("Maria Lopez")}});
    EXPECT_TRUE(panel.bannerBox()->isVisible());
    EXPECT_FALSE(panel.cellNotes()->isVisible());

    panel.setFields({{QStringLiteral("NOTES"), QStringLiteral("Wants the blue frame")}});
    EXPECT_TRUE(panel.cellNotes()->isVisible());
    EXPECT_FALSE(panel.bannerBox()->isVisible());

    // Without a banner and without notes, the notes row stays for the handler.
    panel.setBannerImage(QImage());
    // The null image set just before counts as no banner, so its box has to go even though a
    // picture was there earlier.
    panel.setFields({});
    EXPECT_FALSE(panel.bannerBox()->isVisible());
    EXPECT_TRUE(panel.cellNotes()->isVisible());
}

TEST_F(CustomerInfoViewTest, TheLayoutIsRebuiltForNewOrientationsAndHandlersOnly)
{
    KVZCustomerInfoView panel;
    panel.resize(1400, 120);
    panel.show();
    // layoutGeneration() goes up by one with each rebuild seen here, so differences from this
    // first value show which calls caused one.
    const quint64 first = panel.layoutGeneration();
    panel.setOrientation(KVZCustomerInfoView::Landscape);
    // A new panel already has the Landscape form, so asking for it again must not rebuild
    // anything.
    EXPECT_EQ(panel.layoutGeneration(), first);
    EXPECT_TRUE(panel.cellChildName()->isStacked());

    panel.setOrientation(KVZCustomerInfoView::PortraitTop);
    EXPECT_EQ(panel.layoutGeneration(), first + 1);
    EXPECT_FALSE(panel.cellChildName()->isStacked());
    // In the band the button is placed only when there is a handler at build time.
    EXPECT_NE(panel.buttonEndSession()->parentWidget(), panel.rootStack());
    int ended = 0;
    panel.setEndSessionHandler([&] { ++ended; });
    // The handler arrives after the band was built without a button, so a second rebuild is needed
    // to place it.
    EXPECT_EQ(panel.layoutGeneration(), first + 2);
    EXPECT_EQ(panel.buttonEndSession()->parentWidget(), panel.rootStack());
    EXPECT_TRUE(panel.buttonEndSession()->isVisible());
    EXPECT_EQ(panel.buttonEndSession()->height(), 52);
    // Qt's right() is left + width - 1. A 12 pixel margin in a 1400 pixel panel therefore puts it
    // at 1387.
    EXPECT_EQ(panel.buttonEndSession()->geometry().right(), 1400 - 12 - 1);
    panel.buttonEndSession()->click();
    EXPECT_EQ(ended, 1);
}

TEST_F(CustomerInfoViewTest, EndingTheSessionDiscardsOpenNotesAndOneEditorAtATime)
{
    QWidget window;
    window.resize(1200, 800);
    // Made with new so that the test can delete the panel itself at the end, while the window is
    // still alive; deleting a child also takes it off its parent's list, so the window does not
    // delete it again.
    auto* panel = new KVZCustomerInfoView(&window);
    panel->setGeometry(920, 0, 280, 800);
    QStringList saved;
    QList<bool> editing;
    QStringList order;
    panel->setFields(customerFields());
    panel->setNotesEditHandler([&](const QString& text) { saved.append(text); });
    panel->setNotesEditingChangedHandler([&](bool on) { editing.append(on); });
    // The fields above hold a different NOTES text, so the editor check below shows that the
    // provider takes precedence over the field.
    panel->setNotesValueProvider([] { return QStringLiteral("From the record"); });
    panel->setEndSessionHandler([&] { order.append(QStringLiteral("end")); });
    window.show();
    // The click below is sent to a real position in the row, so the window has to be on screen and
    // laid out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // A click on the notes row opens the editor with the provider's text.
    QTest::mouseClick(panel->cellNotes(), Qt::LeftButton, {}, panel->cellNotes()->valueField()->geometry().center());
    // QPointer turns null when the object is destroyed, so the test never holds a dangling editor.
    QPointer<KVZNotesEditorViewController> editor = panel->notesPopover();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->textView()->toPlainText(), QStringLiteral("From the record"));
    // The owner is told true when the editor opens, and false once it has closed.
    EXPECT_EQ(editing, QList<bool>({true}));
    // A second click opens no second editor.
    panel->beginEditingNotes();
    EXPECT_EQ(panel->notesPopover(), editor);
    EXPECT_EQ(editing.size(), 1);

    // Saving hands the text over and closes the editor.
    editor->textView()->setPlainText(QStringLiteral("Wants prints by noon"));
    editor->saveAction();
    EXPECT_EQ(saved, QStringList({QStringLiteral("Wants prints by noon")}));
    EXPECT_EQ(panel->notesPopover(), nullptr);
    EXPECT_EQ(editing.last(), false);

    // End Session with the editor open: the typed notes are dropped before the session ends.
    panel->beginEditingNotes();
    ASSERT_TRUE(panel->notesPopover());
    panel->notesPopover()->textView()->setPlainText(QStringLiteral("never saved"));
    // The handler itself records whether an editor is still open at the moment it is called. "end"
    // therefore proves the order: the editor is gone before the session ends, not just some time
    // after.
    panel->setEndSessionHandler([&] { order.append(panel->notesPopover() ? QStringLiteral("open") : QStringLiteral("end")); });
    panel->endSessionAction();
    // Still the one text saved earlier, so "never saved" did not reach the notes handler.
    EXPECT_EQ(saved.size(), 1);
    EXPECT_EQ(order.last(), QStringLiteral("end"));
    EXPECT_EQ(editing.last(), false);
    EXPECT_EQ(panel->notesPopover(), nullptr);

    // A panel that goes while its editor is open takes the editor along and tells its owner nothing.
    panel->beginEditingNotes();
    QPointer<KVZNotesEditorViewController> open = panel->notesPopover();
    ASSERT_TRUE(open);
    // Taken before the delete, because the handler could add to the list while the panel is being
    // destroyed. The panel must not be used after that.
    const qsizetype told = editing.size();
    delete panel;
    // Waits for the editor to go instead of demanding it at once, so a deferred deletion passes as
    // well.
    EXPECT_TRUE(spinUntil([&] { return open.isNull(); }));
    EXPECT_EQ(editing.size(), told);
}

TEST_F(CustomerInfoViewTest, BannerNamesLoseTheirOrientationSuffix)
{
    struct Case
    {
        QString name;
        QString base;
    };
    // Case does not matter, and only the last part is cut: "summer_fair_LS" keeps "summer_fair".
    // The underscore is part of the suffix, so a bare "p" stays, and an unknown ending such as
    // "_x" stays too. A name that is nothing but a suffix gives an empty base.
    const QList<Case> cases = {{"customerInfoBanner_p", "customerInfoBanner"},
                               {"customerInfoBanner_P", "customerInfoBanner"},
                               {"summer_fair_Landscape", "summer_fair"},
                               {"summer_fair_LS", "summer_fair"},
                               {"summer_fair", "summer_fair"},
                               {"_prt", ""},
                               {"banner_x", "banner_x"},
                               {"p", "p"}};
    for (const Case& c : cases)
        EXPECT_EQ(KVZCustomerInfoView::baseNameWithoutOrientationSuffix(c.name), c.base) << c.name.toStdString();
}

TEST_F(CustomerInfoViewTest, TheBannerFitsTheShapeOfItsBox)
{
    const QString folder = StationTest::freshFolderForCurrentTest();
    // The two pictures have swapped sizes, 40 x 80 and 80 x 40, so one size check is enough to
    // tell which was picked.
    makeInfoViewPicture(folder, QStringLiteral("customerInfoBanner_p.png"), {40, 80}, Qt::red);
    makeInfoViewPicture(folder, QStringLiteral("customerInfoBanner_ls.png"), {80, 40}, Qt::green);
    // Not pictures, or not looked at: a text file, a hidden file, a picture in a subfolder.
    QFile text(QDir(folder).filePath(QStringLiteral("customerinfobanner_prt.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    makeInfoViewPicture(folder, QStringLiteral(".customerInfoBanner_portrait.png"), {10, 10}, Qt::black);
    QDir(folder).mkdir(QStringLiteral("sub"));
    makeInfoViewPicture(folder + QStringLiteral("/sub"), QStringLiteral("customerInfoBanner_portrait.png"), {10, 10}, Qt::black);

    const QHash<QString, QUrl> map = KVZCustomerInfoView::imagesByBaseNameInFolder(QUrl::fromLocalFile(folder));
    // The keys keep the orientation suffix: both pictures share the base customerInfoBanner and
    // would collapse into one entry without it.
    EXPECT_EQ(map.size(), 2);
    // The base name is matched without regard to case. The last argument picks the shape: true for
    // the tall picture, false for the wide one.
    EXPECT_EQ(KVZCustomerInfoView::urlForBaseName(QStringLiteral("CustomerInfoBanner"), map, true).fileName(),
              QStringLiteral("customerInfoBanner_p.png"));
    EXPECT_EQ(KVZCustomerInfoView::urlForBaseName(QStringLiteral("customerinfobanner"), map, false).fileName(),
              QStringLiteral("customerInfoBanner_ls.png"));

    // A configured file that is gone still finds its siblings by base name.
    Defaults::standard().setObject(KVZCustomerInfoView::kBannerSettingKey,
                                   QDir(folder).filePath(QStringLiteral("customerInfoBanner_P.jpg")));
    // The setting names customerInfoBanner_P.jpg, which does not exist. Its folder and its base
    // name without "_P" are enough to find the two PNG files, and the "_P" does not tie the result
    // to the tall one.
    EXPECT_EQ(KVZCustomerInfoView::resolveBannerImagePortraitShaped(true).size(), QSize(40, 80));
    EXPECT_EQ(KVZCustomerInfoView::resolveBannerImagePortraitShaped(false).size(), QSize(80, 40));
    // The Landscape form is the tall column, so it takes the portrait-shaped picture; orientation
    // and picture shape run opposite ways.
    EXPECT_EQ(KVZCustomerInfoView::resolveBannerImageForOrientation(KVZCustomerInfoView::Landscape).size(), QSize(40, 80));

    // The panel asks for the shape of its banner box: tall in the column, wide in the band.
    KVZCustomerInfoView panel;
    panel.resize(280, 900);
    panel.show();
    panel.reloadBannerImage();
    EXPECT_EQ(panel.bannerImage().size(), QSize(40, 80));
    panel.resize(1400, 120);
    // The new orientation fetches the fitting picture by itself; reloadBannerImage() is not called
    // a second time.
    panel.setOrientation(KVZCustomerInfoView::PortraitTop);
    EXPECT_EQ(panel.bannerImage().size(), QSize(80, 40));
}

TEST_F(CustomerInfoViewTest, WithoutAFittingConfiguredBannerTheDataTreeBannersAreUsed)
{
    const QString configured = StationTest::freshFolderForCurrentTest();
    // The configured folder exists and holds a picture, but none with the base name "missing", so
    // the lookup has to move on to the data tree instead of taking any image it finds.
    makeInfoViewPicture(configured, QStringLiteral("other.png"), {30, 30}, Qt::gray);
    Defaults::standard().setObject(KVZCustomerInfoView::kBannerSettingKey,
                                   QDir(configured).filePath(QStringLiteral("missing.png")));
    const QString banners = QAVO::qavoDirectoryBanners().toLocalFile();
    ASSERT_TRUE(QDir().mkpath(banners));
    // An unsuffixed picture serves both shapes.
    const QString plain = makeInfoViewPicture(banners, QStringLiteral("customerInfoBanner.png"), {50, 20}, Qt::yellow);
    EXPECT_EQ(KVZCustomerInfoView::resolveBannerImagePortraitShaped(true).size(), QSize(50, 20));
    EXPECT_EQ(KVZCustomerInfoView::resolveBannerImagePortraitShaped(false).size(), QSize(50, 20));
    // The data tree folder is not the fresh folder of this test, so what is put there is removed
    // again. The name is also needed for the fake below.
    QFile::remove(plain);

    // A file that only pretends to be a picture gives none, and no crash.
    QFile fake(QDir(banners).filePath(QStringLiteral("customerInfoBanner.png")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    // The file name fits, so the lookup picks it; reading these bytes as an image is what fails,
    // and the result must be a null image.
    fake.write(QByteArray(4096, '\xff'));
    fake.close();
    EXPECT_TRUE(KVZCustomerInfoView::resolveBannerImagePortraitShaped(true).isNull());
    EXPECT_TRUE(KVZCustomerInfoView::imageAtURL(QUrl()).isNull());
    EXPECT_TRUE(KVZCustomerInfoView::imagesByBaseNameInFolder(QUrl()).isEmpty());
    QFile::remove(fake.fileName());
}

TEST_F(CustomerInfoViewTest, RendersBothOrientations)
{
    QImage banner(600, 200, QImage::Format_RGB32);
    banner.fill(QColor(0x2E, 0x6F, 0xA8));
    {
        // The painter has its own block so that it has finished with the image before the panel
        // receives it.
        QPainter painter(&banner);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPointSize(40);
        painter.setFont(font);
        painter.drawText(banner.rect(), Qt::AlignCenter, QStringLiteral("Summer Fair"));
    }
    // Gives both forms the same content. A fixed "12:34" label takes the place of a running
    // countdown, which keeps the snapshots the same from run to run.
    const auto dress = [&](KVZCustomerInfoView& panel) {
        panel.setAccentColor(QColor(0xD0, 0x61, 0x58));
        panel.setNotesEditHandler([](const QString&) {});
        panel.setEndSessionHandler([] {});
        auto* clock = new QLabel(QStringLiteral("12:34"));
        clock->setAlignment(Qt::AlignCenter);
        QFont font = clock->font();
        font.setPointSize(20);
        font.setBold(true);
        clock->setFont(font);
        clock->setStyleSheet(QStringLiteral("color: white"));
        panel.setCountdownView(clock);
        panel.setTimerActive(true);
        panel.setFields(customerFields());
        panel.setBannerImage(banner);
    };

    KVZCustomerInfoView column;
    column.resize(280, 1000);
    dress(column);
    column.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
    // Gives pending layout and paint events a moment to run before sizes are read and the snapshot
    // is taken.
    QTest::qWait(20);
    EXPECT_EQ(column.timerBox()->height(), 90);
    // A non-empty result is all that is asked for; the picture is not compared with a stored one
    // here.
    EXPECT_FALSE(saveControlSnapshot(&column, QStringLiteral("customer-info-panel-landscape")).isEmpty());

    KVZCustomerInfoView band;
    // At 1600 pixels wide the middle is at 800, which the name check below expects within 2
    // pixels.
    band.resize(1600, 120);
    band.setOrientation(KVZCustomerInfoView::PortraitTop);
    dress(band);
    // NOTES is left out this time: in the band, notes would take the place of the banner, whose
    // position is checked below.
    band.setFields({{QStringLiteral("CUSTOMERNAME"), QStringLiteral("Maria Lopez")},
                    {QStringLiteral("EMAIL"), QStringLiteral("maria@example.com")},
                    {QStringLiteral("CHILDNAME"), QStringLiteral("Tomas")},
                    {QStringLiteral("PACKAGES"), QStringLiteral("Gold Package")}});
    band.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&band));
    QTest::qWait(20);
    // The name sits in the middle; the countdown box is 90 wide.
    EXPECT_NEAR(band.fieldCustomerName()->mapTo(&band, band.fieldCustomerName()->rect().center()).x(), 800, 2);
    EXPECT_EQ(band.timerBox()->width(), 90);
    // The banner stops before the End Session button.
    EXPECT_LT(band.bannerBox()->geometry().right(), band.buttonEndSession()->geometry().left());
    // Guards against the e-mail being squeezed to nothing between its neighbours in the single
    // row.
    EXPECT_GT(band.fieldEmail()->width(), 100);
    EXPECT_FALSE(saveControlSnapshot(&band, QStringLiteral("customer-info-panel-portrait-top")).isEmpty());
}
