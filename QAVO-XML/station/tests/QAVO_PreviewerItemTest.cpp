// The previewer's photo tiles: labels, hero and compare switches, sizing, the selection border of
// custom layout 1, no context menu, full screen on a double click only, and the trash button.
#include "QAVO_PreviewerItem.h"
#include "QAVO_PreviewerItemCustom1.h"

#include "Defaults.h"
#include "ImageBrowserViewControllerQV.h"
#include "QAVO_FullScreenImageView.h"
#include "QAVO_RegisteredDefaults.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace StationTest;

namespace {

// Removed around each test, so that a colour or mode set by one does not show in the tiles of
// another.
const QStringList kPreviewerItemKeysTouched = {QStringLiteral("prefQavoPreviewerShowImageNumberOnly"), QStringLiteral("prefQavoPreviewerItemColorCodeText"),
                                               QStringLiteral("prefOndrivuHeroAccentColorCode"), QStringLiteral("prefQavoPreviewerMode"),
                                               QStringLiteral("prefThumbnailCropMarksColorCode"), QStringLiteral("prefThumbnailCropMarksAspectRatio")};

// Counts only views that are visible, so one that has been closed but not yet deleted does not
// disturb a test.
QList<QAVO_FullScreenImageView*> fullScreenViews()
{
    QList<QAVO_FullScreenImageView*> views;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* view = qobject_cast<QAVO_FullScreenImageView*>(window); view && view->isVisible())
            views.append(view);
    return views;
}

// Tiles stand side by side in one window, which is made with the first of them and owns them all.
// Each photo is written to the test's own folder.
class PreviewerItemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kPreviewerItemKeysTouched);
        m_folder = freshFolderForCurrentTest();
    }
    void TearDown() override
    {
        // Deferred deletion; the short spin at the end lets it happen before the next test starts.
        for (QAVO_FullScreenImageView* view : fullScreenViews())
            view->deleteLater();
        // Takes the tiles with it, before the keys are removed, so no tile reacts to the defaults
        // changing back. In a test that made no tile the pointer is null and this does nothing.
        delete m_window;
        removeDefaults(kPreviewerItemKeysTouched);
        spinFor(10);
    }

    // A tile of the given class, shown at 300 × 380 with a 160 × 120 photo of its own.
    template <typename Tile>
    Tile* makeTile(const QString& name = QStringLiteral("SMITH_0001.jpg"))
    {
        if (!m_window) {
            m_window = new QWidget;
            m_window->resize(1000, 400);
            m_window->show();
        }
        auto* tile = new Tile(m_window);
        // Tiles start 310 points apart, so three fit into the window's 1000: the third ends at 620
        // + 300 = 920.
        tile->setGeometry(QRect(QPoint(310 * m_tiles++, 0), QSize(300, 380)));
        tile->show();
        const QString path = m_folder + u'/' + name;
        EXPECT_TRUE(QavoTest::makeJpeg(path, QSize(160, 120)));
        // The photo comes last, when the tile already has the size its height is worked out from.
        tile->setImageItem(itemFor(path));
        return tile;
    }

    QString m_folder;
    QWidget* m_window = nullptr;
    int m_tiles = 0;
};

} // namespace

// The defaults are changed under a tile that is already showing, and its label and colours are
// read straight afterwards without running the event loop.
TEST_F(PreviewerItemTest, LabelFollowsTheNumberSettingAtOnce)
{
    auto* tile = makeTile<QAVO_PreviewerItem>(QStringLiteral("SMITH_0007.jpg"));
    const QAVO_ImageURLPtr item = tile->imageItem();
    EXPECT_TRUE(tile->showImageNumberOnly());   // the registered default
    EXPECT_EQ(tile->imageLabelField()->text(), item->imageNumber());
    Defaults::standard().setBool(QAVO_PreviewerItem::kPrefShowImageNumberOnlyKey, false);
    EXPECT_EQ(tile->imageLabelField()->text(), item->title());
    EXPECT_TRUE(item->showCropMarks());
    EXPECT_TRUE(item->applyTemplate());
    EXPECT_EQ(tile->heroSwitch()->toolTip(), QStringLiteral("Click here to set the 'Hero' image for this session."));
    // Button titles take the item text colour.
    EXPECT_EQ(tile->heroSwitch()->palette().color(QPalette::WindowText), QColor(Qt::white));
    // The colour is stored as six hex digits without a leading #.
    Defaults::standard().setString(QAVO_PreviewerItem::kPrefColorCodeTextKey, QStringLiteral("FFCC00"));
    EXPECT_EQ(tile->compareSwitch()->palette().color(QPalette::WindowText), QColor(0xFF, 0xCC, 0x00));
}

TEST_F(PreviewerItemTest, PhotoIsSizedToTheTile)
{
    auto* tile = makeTile<QAVO_PreviewerItem>();
    // 300 wide: a 4:3 photo 225 high, within the 380 − 68 the controls leave.
    ASSERT_TRUE(spinUntil([&] { return tile->constraintImageHeight() > 0; }));
    // The width decides here: 300 × 3 / 4 = 225, well below the 380 − 68 = 312 that the height
    // would allow.
    EXPECT_DOUBLE_EQ(tile->constraintImageHeight(), 225);
    EXPECT_EQ(tile->imageItem()->thumbnailPreferredSize(), QSizeF(150, 150));
}

TEST_F(PreviewerItemTest, Custom1HeightIsSquareForNoAspectAndKeptForNoWidth)
{
    auto* tile = makeTile<QAVO_PreviewerItemCustom1>();
    const double margins = tile->layout()->contentsMargins().left() + tile->layout()->contentsMargins().right();
    // The photo gets the tile's width less the layout's side margins, so the expected heights are
    // worked out from that and not from 300.
    const double w = 300 - margins;
    tile->updateImageHeightConstraint();
    EXPECT_NEAR(tile->constraintImageHeight(), w * 3 / 4, 0.5);

    // An unreadable photo has no size of its own: square.
    const QString broken = makeFile(m_folder, QStringLiteral("SMITH_0002.jpg"));
    tile->setImageItem(itemFor(broken));
    // Setting the item is enough to work the height out again; no explicit update is called for
    // this photo.
    EXPECT_NEAR(tile->constraintImageHeight(), w, 0.5);

    // A tile with no width keeps what it had.
    const double before = tile->constraintImageHeight();
    // Without a width there is nothing to work a height out from, so the explicit update has to
    // leave the old value exactly as it was.
    tile->resize(0, 380);
    tile->updateImageHeightConstraint();
    EXPECT_EQ(tile->constraintImageHeight(), before);
}

TEST_F(PreviewerItemTest, Custom1HeroIsMarkedWithAWideBorderAndMarkedPhotosAThinOne)
{
    auto* hero = makeTile<QAVO_PreviewerItemCustom1>(QStringLiteral("SMITH_0001.jpg"));
    auto* other = makeTile<QAVO_PreviewerItemCustom1>(QStringLiteral("SMITH_0002.jpg"));
    // The registered accent colour, in force because the fixture removed the key.
    const QColor accent = QColor(0x39, 0xFF, 0x14);

    // Making a photo the hero also marks it and checks the switch; the test sets neither by hand.
    hero->setIsHeroImage(true);
    EXPECT_TRUE(hero->imageItem()->isHero());
    EXPECT_TRUE(hero->imageItem()->marked());
    EXPECT_TRUE(hero->heroSwitch()->isChecked());
    EXPECT_EQ(hero->layerSelectionBorder().borderWidth, 5);
    EXPECT_EQ(hero->layerSelectionBorder().borderColor, accent);
    // The frame grows by the border's width on each side, so the 5 points lie outside the photo
    // and cover none of it. The corner radius grows by the same 5 to keep the curves parallel.
    EXPECT_EQ(hero->layerSelectionBorder().frame, hero->layerHighlightFrame().adjusted(-5, -5, 5, 5));
    EXPECT_EQ(hero->layerSelectionBorder().cornerRadius, hero->layerHighlight().cornerRadius + 5);

    // Marking another photo (its item changes, not the tile): 2 points in the same colour.
    other->imageItem()->setMarked(true);
    EXPECT_EQ(other->layerSelectionBorder().borderWidth, 2);
    EXPECT_EQ(other->layerSelectionBorder().borderColor, accent);
    // The same rule with the thin border: 2 points wide, 2 points out.
    EXPECT_EQ(other->layerSelectionBorder().frame, other->layerHighlightFrame().adjusted(-2, -2, 2, 2));

    // A new accent colour shows at once.
    Defaults::standard().setString(QAVO_PreviewerItemCustom1::kPrefHeroAccentColorKey, QStringLiteral("FF8800"));
    EXPECT_EQ(hero->layerSelectionBorder().borderColor, QColor(0xFF, 0x88, 0x00));
}

// Selecting moves the colour to the outer border, and deselecting must clear it there without
// giving it back to the photo's own border.
TEST_F(PreviewerItemTest, Custom1SelectionIsDrawnOutsideThePhotoAndClearedOnDeselection)
{
    auto* tile = makeTile<QAVO_PreviewerItemCustom1>();
    tile->setSelected(true);
    // The selection colour moved from the photo's own border to the outer one.
    EXPECT_EQ(tile->layerHighlight().borderColor.alpha(), 0);
    // Only visibility is checked, as the colour used for a selection is not fixed here.
    EXPECT_GT(tile->layerSelectionBorder().borderColor.alpha(), 0);
    EXPECT_EQ(tile->layerSelectionBorder().borderWidth, 5);
    // The tile's background stays clear too, so the border alone shows the selection.
    EXPECT_EQ(tile->layerSuper().backgroundColor.alpha(), 0);
    tile->setSelected(false);
    EXPECT_EQ(tile->layerSelectionBorder().borderColor.alpha(), 0);
    EXPECT_EQ(tile->layerHighlight().borderColor.alpha(), 0);
}

TEST_F(PreviewerItemTest, NoContextMenuAndFullScreenOnlyOnADoubleClickOnThePhoto)
{
    auto* tile = makeTile<QAVO_PreviewerItem>();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(50, 50), tile->mapToGlobal(QPoint(50, 50)));
    // Sent straight to the tile; the spin after it gives a menu time to open if one were going to.
    QApplication::sendEvent(tile, &menuEvent);
    spinFor(20);
    EXPECT_FALSE(tile->contextMenu()->isVisible());

    // Events go to the tile itself, which has to tell from the position whether the photo was hit.
    const QPoint onPhoto = tile->viewThumbnail()->geometry().center();
    QTest::mouseClick(tile, Qt::LeftButton, {}, onPhoto);
    spinFor(20);
    EXPECT_TRUE(fullScreenViews().isEmpty());
    // A double click below the photo does nothing either.
    QTest::mouseDClick(tile, Qt::LeftButton, {}, QPoint(150, 375));
    spinFor(20);
    EXPECT_TRUE(fullScreenViews().isEmpty());
    QTest::mouseDClick(tile, Qt::LeftButton, {}, onPhoto);
    EXPECT_TRUE(spinUntil([] { return fullScreenViews().size() == 1; }));
    // The full-screen duration reads 3 once the view has been opened from the tile.
    EXPECT_EQ(tile->fullScreenDuration().toDouble(), 3);
}

TEST_F(PreviewerItemTest, TrashButtonSitsBesideMarkedAndAnUnansweredQuestionKeepsThePhoto)
{
    auto* tile = makeTile<QAVO_PreviewerItemCustom1>();
    QPushButton* trash = tile->trashButton();
    ASSERT_NE(trash, nullptr);
    EXPECT_EQ(trash->toolTip(), QStringLiteral("Delete this photo"));
    EXPECT_FALSE(trash->icon().isNull());
    // The first check box directly below the tile; the text check makes sure it is the one meant.
    auto* marked = tile->findChild<QCheckBox*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(marked->text(), QStringLiteral("Marked"));
    EXPECT_EQ(trash->parentWidget(), marked->parentWidget());
    // QRect's right edge is its last column inside, so the two may touch but the button may not
    // start further left.
    EXPECT_GE(trash->geometry().left(), marked->geometry().right());

    const QString path = tile->imageItem()->URL().toLocalFile();
    // Cuts the question's time limit to 0.3 seconds so that the test can wait for it to run out.
    tile->setDeleteConfirmationSeconds(0.3);
    trash->click();
    ASSERT_TRUE(spinUntil([&] { return tile->deleteConfirmation() && tile->deleteConfirmation()->isVisible(); }));
    EXPECT_EQ(tile->deleteConfirmation()->text(), QStringLiteral("Delete this photo?"));
    EXPECT_EQ(tile->deleteConfirmation()->informativeText(), QStringLiteral("It will be moved to the Trash."));
    // The question goes away by itself when nobody answers, and that counts as a no: the file must
    // still be there.
    ASSERT_TRUE(spinUntil([&] { return !tile->deleteConfirmation(); }, 3000));
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(PreviewerItemTest, DeletePutsThePhotoInTheTrash)
{
    // The desktop trash lies below XDG_DATA_HOME. Pointing it at a folder of the test's own keeps
    // the photo out of the user's trash and gives a known place to look.
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    const QString dataHome = freshFolder(QStringLiteral("PreviewerTrashDataHome"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    auto* tile = makeTile<QAVO_PreviewerItemCustom1>(QStringLiteral("SMITH_0003.jpg"));
    const QString path = tile->imageItem()->URL().toLocalFile();

    tile->trashButton()->click();
    ASSERT_TRUE(spinUntil([&] { return tile->deleteConfirmation() && tile->deleteConfirmation()->isVisible(); }));
    // Found by its text, because the question has more than one button.
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* button : tile->deleteConfirmation()->buttons())
        if (button->text() == QStringLiteral("Delete"))
            remove = button;
    ASSERT_NE(remove, nullptr);
    remove->click();
    EXPECT_TRUE(spinUntil([&] { return !QFileInfo::exists(path); }));
    // The trash keeps the file itself under Trash/files, here with its name unchanged.
    EXPECT_TRUE(QFileInfo::exists(dataHome + QStringLiteral("/Trash/files/SMITH_0003.jpg")));
    // A variable that was unset comes back empty, which the XDG rules treat as not set.
    qputenv("XDG_DATA_HOME", savedDataHome);
}

TEST_F(PreviewerItemTest, OneHeroPerSessionAndTheCompareSwitchReachesTheBrowser)
{
    auto* first = makeTile<QAVO_PreviewerItemCustom1>(QStringLiteral("SMITH_0001.jpg"));
    auto* second = makeTile<QAVO_PreviewerItemCustom1>(QStringLiteral("SMITH_0002.jpg"));
    // Owned by the window, so it goes together with the tiles in TearDown.
    auto* browser = new ImageBrowserViewControllerQV(m_window);
    browser->setCustomerOrderMode(false);
    browser->setSelectedTagViewableImageType(0);
    browser->itemStore()->insertItems({first->imageItem(), second->imageItem()});
    // Both tiles share one browser that holds both photos. This is how a hero chosen on one tile
    // can take the mark from the other.
    first->setWorkflow(browser);
    second->setWorkflow(browser);

    first->setIsHeroImage(true);
    // Goes through the switch and not the setter, as a user would. The first tile is not touched,
    // yet its switch must go off.
    second->heroSwitch()->click();
    EXPECT_FALSE(first->imageItem()->isHero());
    EXPECT_FALSE(first->heroSwitch()->isChecked());
    EXPECT_TRUE(second->imageItem()->isHero());
    // The former hero stays marked, now with the thin border.
    EXPECT_TRUE(first->imageItem()->marked());
    EXPECT_EQ(first->layerSelectionBorder().borderWidth, 2);

    first->compareSwitch()->click();
    // The compare list holds the item itself, and a second click on the same switch takes it out
    // again.
    EXPECT_EQ(browser->imageItemsForCompare(), QList<QAVO_ImageURLPtr>({first->imageItem()}));
    first->compareSwitch()->click();
    EXPECT_TRUE(browser->imageItemsForCompare().isEmpty());
    EXPECT_FALSE(first->imageItem()->isCompareItem());
}

TEST_F(PreviewerItemTest, TileNeverLowersTheThumbnailSizeTheGridAskedFor)
{
    auto* tile = makeTile<QAVO_PreviewerItem>();
    const QAVO_ImageURLPtr item = tile->imageItem();
    // Far above the 150 × 150 that a tile 300 wide asks for, as PhotoIsSizedToTheTile shows.
    item->setThumbnailPreferredSize({400, 400});
    int changes = 0;
    QObject::connect(item.get(), &QAVO_ImageURL::didChangeValueForKey, tile, [&](const QString& key) {
        // Adds one for this key and nothing for the others. The tile is the connection's context,
        // so the connection ends with it.
        changes += key == QLatin1String("thumbnailPreferredSize");
    });
    // Resizing, taking the item away and giving it back are the occasions on which the tile might
    // ask for its own size again.
    tile->resize(280, 380);
    tile->setImageItem(nullptr);
    tile->setImageItem(item);
    spinFor(20);
    EXPECT_EQ(item->thumbnailPreferredSize(), QSizeF(400, 400));
    // No change may be reported at all; comparing the final size alone would miss one that was
    // lowered and then put back.
    EXPECT_EQ(changes, 0);
}

TEST_F(PreviewerItemTest, APhotoThatComesInThePreviewerShowsItsCropMarks)
{
    Defaults& defaults = Defaults::standard();
    // The mode, colour and ratio are set before the photo is loaded, so its first thumbnail lacks
    // the marks only because no tile shows it yet.
    defaults.setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    defaults.setString(QStringLiteral("prefThumbnailCropMarksColorCode"), QStringLiteral("FF0000"));
    defaults.setDouble(QStringLiteral("prefThumbnailCropMarksAspectRatio"), 1.0);
    // A black photo, whose thumbnail the strip drew before the tile showed it.
    const QString path = m_folder + QStringLiteral("/SMITH_0002.jpg");
    // A square as high as this photo takes 200 of its 300 columns, so its two sides cross the
    // middle row and should give at least two red columns.
    QImage black(300, 200, QImage::Format_RGB32);
    black.fill(Qt::black);
    ASSERT_TRUE(black.save(path, "JPG", 95));
    const QAVO_ImageURLPtr item = itemFor(path);
    ASSERT_TRUE(spinUntil([&] { return !item->thumbnail().isNull(); }));
    // Counts the clearly red pixels in the thumbnail's middle row. The limits are loose because
    // scaling blends a thin line with the black around it.
    const auto redColumns = [](const QImage& thumbnail) {
        int columns = 0;
        const QImage image = thumbnail.convertToFormat(QImage::Format_RGB32);
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, image.height() / 2);
            columns += qRed(pixel) > 180 && qGreen(pixel) < 90 && qBlue(pixel) < 90 ? 1 : 0;
        }
        return columns;
    };
    EXPECT_EQ(redColumns(item->thumbnail()), 0);

    // The tile first shows a photo of its own under another name, and then the black one replaces
    // it.
    auto* tile = makeTile<QAVO_PreviewerItem>();
    tile->setImageItem(item);
    // The item's switch is set at once, while the thumbnail has to be drawn again and is therefore
    // waited for.
    EXPECT_TRUE(item->showCropMarks());
    // The square's two marks across a 3:2 photo.
    ASSERT_TRUE(spinUntil([&] { return redColumns(item->thumbnail()) >= 2; })) << redColumns(item->thumbnail());
}
