// The station's main window as the program wires it, driven as an operator drives it: the previewer
// shows crop marks and the preview template on the browser's photos and refreshes them when the
// template changes; the browser's own controls (search field, navigation strip, jump and add-photos
// buttons, group-code and photo-count labels, the customer's name, the older customer-information
// table and its switches); the package buttons' configure command; the photo adjustments' template
// settings.
#include "ProgramStart.h"
#include "ProgramStation.h"

#include "AppDelegate.h"
#include "CustomerInfoView.h"
#include "GridView.h"
#include "ImageBrowserGrid.h"
#include "ImageBrowserViewControllerQV.h"
#include "JumpToImage.h"
#include "LabeledGridView.h"
#include "NewCustomerPanel.h"
#include "NSURL_QAVOXMP.h"
#include "PackageButtonAction.h"
#include "PackageButtonsEditor.h"
#include "PackageCanvasTabViewController.h"
#include "PackagesPicker.h"
#include "PosPackageButtonsViewController.h"
#include "QAVO.h"
#include "QAVOPackageButton.h"
#include "QAVO_ImageURL.h"
#include "QAVO_PackageButtonLayout.h"
#include "QAVO_SavedFolderPath.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorView2.h"
#include "QAVO_TemplateViewController.h"
#include "QAVO_prefsPackageButtonSets.h"
#include "QAVO_WorkflowItem.h"
#include "StarterDataSet.h"
#include "ViewControllerQV.h"
#include "WorkflowViewControllerQV.h"
#include "ZoomShiftViewController.h"

#include "Fixtures.h"
#include "SpinUntil.h"
#include "VisibleDialogs.h"

#include "Defaults.h"
#include "MRVKLN_Extras_NSView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

const QString kSceneCustomer = QStringLiteral("SCENE");

NewCustomerPanel* sceneVisibleNewCustomerPanel()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<NewCustomerPanel*>(top); panel && panel->isVisible())
            return panel;
    return nullptr;
}

// Pixels of a thumbnail that the test looks for.
int sceneCountPixels(const QImage& thumbnail, const std::function<bool(QRgb pixel)>& wanted)
{
    const QImage image = thumbnail.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += wanted(image.pixel(x, y)) ? 1 : 0;
    return count;
}

// The red of the crop marks the tests ask for, on photos that are black: at least a line's worth.
bool sceneHasCropMarkPixels(const QImage& thumbnail)
{
    const int red = sceneCountPixels(thumbnail, [](QRgb pixel) { return qRed(pixel) > 180 && qGreen(pixel) < 90 && qBlue(pixel) < 90; });
    return red >= thumbnail.height();
}

// The white page of the 4x6 template: a tenth of the thumbnail at least.
bool sceneHasWhitePixels(const QImage& thumbnail)
{
    const int white = sceneCountPixels(thumbnail, [](QRgb pixel) { return qRed(pixel) > 240 && qGreen(pixel) > 240 && qBlue(pixel) > 240; });
    return white > thumbnail.width() * thumbnail.height() / 10;
}

class ProgramStationScene : public testing::Test
{
protected:
    void SetUp() override
    {
        startTheProgram();
        ASSERT_TRUE(scratch.isValid());
        const QDir root(scratch.path());
        StarterDataSet::Written written;
        QString why;
        ASSERT_TRUE(ProgramStation::writeStarterStation(scratch.path(), &written, &hotFolder, &why)) << why.toStdString();
        templateFile = written.templateFile;
        previewTemplateFile = written.previewTemplateFile;
        Defaults& defaults = Defaults::standard();
        defaults.setBool(QStringLiteral("prefAutoLaunchQAVOProcessor"), false);
        defaults.setBool(QStringLiteral("prefCustomerOrderMode"), true);
        defaults.setBool(QStringLiteral("prefShoppingCartMode"), false);
        QDir().mkpath(root.filePath(QStringLiteral("images")));
        QAVO_SavedFolderPath::withURL(QUrl::fromLocalFile(root.filePath(QStringLiteral("images"))))
            .saveToUserDefaultsWithKey(QStringLiteral("prefSavedFolderMainImages"));

        delegate = std::make_unique<AppDelegate>();
        delegate->applicationWillFinishLaunching();
        delegate->instantiateWorkflowWindowController();
        ASSERT_TRUE(delegate->windowControllerWorkflow());
    }
    void TearDown() override
    {
        if (delegate) {
            if (ImageBrowserViewControllerQV* images = browser())
                images->disableHotFolder();
            delegate.reset();
        }
        spinFor(100);
    }

    QMainWindow* window() const { return delegate->windowControllerWorkflow(); }
    WorkflowViewControllerQV* workflow() const
    {
        return delegate ? qobject_cast<WorkflowViewControllerQV*>(delegate->vcqv()) : nullptr;
    }
    ImageBrowserViewControllerQV* browser() const
    {
        WorkflowViewControllerQV* content = workflow();
        return content ? qobject_cast<ImageBrowserViewControllerQV*>(content->imageBrowserViewController()) : nullptr;
    }

    // The start panel's Start Sitting, the new-customer sheet answered with the customer's code.
    bool startSitting()
    {
        delegate->startSitting(nullptr);
        NewCustomerPanel* sheet = nullptr;
        if (!spinUntil([&] { return (sheet = sceneVisibleNewCustomerPanel()) != nullptr; }, 20000))
            return false;
        sheet->nameField()->setText(kSceneCustomer);
        sheet->goButton()->click();
        return spinUntil(
            [&] {
                ImageBrowserViewControllerQV* images = browser();
                return images && images->customerName() == kSceneCustomer
                       && images->fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey);
            },
            20000);
    }
    // Photos arrive in the hot folder whole, as a camera writes them: black ones, or the fixtures'.
    bool dropPhotos(int first, int count, bool black = false)
    {
        return ProgramStation::dropPhotos(scratch.path(), hotFolder, kSceneCustomer, first, count, black);
    }
    bool waitForPhotos(int count)
    {
        return ProgramStation::waitForPhotos([this] { return browser(); }, count);
    }
    QAbstractButton* sceneButton(const QString& action) const
    {
        ImageBrowserViewControllerQV* images = browser();
        return images ? images->sceneButton(action) : nullptr;
    }
    // The first hidden widget from `widget` up, for a failure's message.
    static QString hiddenAncestor(QWidget* widget)
    {
        for (QWidget* view = widget; view; view = view->parentWidget())
            if (view->isHidden())
                return QStringLiteral("%1 \"%2\"").arg(QLatin1String(view->metaObject()->className()), view->objectName());
        return QStringLiteral("(none)");
    }
    // Clicks a button where the operator sees it.
    static void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString() << " is hidden in " << hiddenAncestor(button).toStdString();
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    bool scrollSettled() const
    {
        ImageBrowserViewControllerQV* images = browser();
        return images && !images->isScrollAnimating();
    }
    int scrollValue() const { return browser()->collectionView()->horizontalScrollBar()->value(); }

    QTemporaryDir scratch;
    QString hotFolder;
    QString templateFile;
    QString previewTemplateFile;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

TEST_F(ProgramStationScene, ThePreviewerMarksCropsAndAPreviewTemplateChangeRefreshesTheThumbnails)
{
    Defaults& defaults = Defaults::standard();
    defaults.setBool(QStringLiteral("prefThumbnailCropMarksShow"), true);
    defaults.setString(QStringLiteral("prefThumbnailCropMarksColorCode"), QStringLiteral("FF0000"));
    defaults.setDouble(QStringLiteral("prefThumbnailCropMarksAspectRatio"), 1.0);
    defaults.setBool(QStringLiteral("prefThumbnailViewerAppliesTemplate"), true);
    defaults.removeObjectForKey(QStringLiteral("prefURLThumbnailViewerTemplate"));
    ASSERT_TRUE(startSitting());
    ASSERT_TRUE(dropPhotos(1, 2, true));
    ASSERT_TRUE(waitForPhotos(2));
    ImageBrowserViewControllerQV* images = browser();
    for (QAVO_ImageURL* item : images->imagesAvailableForMarking())
        EXPECT_FALSE(sceneHasCropMarkPixels(item->thumbnail())) << "crop marks outside the previewer";

    // The previewer comes: its photos show the crop marks.
    defaults.setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    ASSERT_TRUE(spinUntil(
        [&] {
            for (QAVO_ImageURL* item : images->imagesAvailableForMarking())
                if (!item->showCropMarks() || !item->applyTemplate() || !sceneHasCropMarkPixels(item->thumbnail()))
                    return false;
            return true;
        },
        30000))
        << "the previewer's photos do not show their crop marks";
    QList<QImage> before;
    for (QAVO_ImageURL* item : images->imagesAvailableForMarking()) {
        EXPECT_FALSE(sceneHasWhitePixels(item->thumbnail()));
        before.append(item->thumbnail());
    }

    // The previewer template changes: every photo shows through the white 4x6 page, marks kept.
    defaults.setURL(QStringLiteral("prefURLThumbnailViewerTemplate"), QUrl::fromLocalFile(templateFile));
    ASSERT_TRUE(spinUntil(
        [&] {
            for (QAVO_ImageURL* item : images->imagesAvailableForMarking())
                if (!sceneHasWhitePixels(item->thumbnail()) || !sceneHasCropMarkPixels(item->thumbnail()))
                    return false;
            return true;
        },
        30000))
        << "the thumbnails were not refreshed through the new preview template";
    for (qsizetype i = 0; i < before.size(); ++i)
        EXPECT_NE(images->imagesAvailableForMarking().at(i)->thumbnail().size(), before.at(i).size());

    // A photo that comes while the previewer shows gets the marks and the template too.
    ASSERT_TRUE(dropPhotos(3, 1, true));
    ASSERT_TRUE(waitForPhotos(3));
    ASSERT_TRUE(spinUntil(
        [&] {
            for (QAVO_ImageURL* item : images->imagesAvailableForMarking())
                if (!sceneHasWhitePixels(item->thumbnail()) || !sceneHasCropMarkPixels(item->thumbnail()))
                    return false;
            return true;
        },
        30000))
        << "a photo that came in the previewer shows no crop marks";

    // Leaving the previewer takes the marks away again.
    defaults.setBool(QStringLiteral("prefQavoPreviewerMode"), false);
    ASSERT_TRUE(spinUntil(
        [&] {
            for (QAVO_ImageURL* item : images->imagesAvailableForMarking())
                if (item->showCropMarks() || sceneHasCropMarkPixels(item->thumbnail()))
                    return false;
            return true;
        },
        30000));
}

TEST_F(ProgramStationScene, TheNavigationPanelAndStripSearchPageJumpAndAddPhotos)
{
    // The navigation panel shows as the settings ask (it is slid out by default).
    Defaults::standard().setBool(QStringLiteral("prefShowThumbnailButtons"), true);
    ASSERT_TRUE(startSitting());
    ASSERT_TRUE(dropPhotos(1, 12));
    ASSERT_TRUE(waitForPhotos(12));
    ImageBrowserViewControllerQV* images = browser();
    QWidget* panel = images->navigationPanel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(spinUntil([&] { return panel->isVisible() && panel->geometry().left() == 0; }));
    // The strip and the grid begin where the panel ends, the grid below the strip.
    QWidget* strip = images->navigationStrip();
    ASSERT_TRUE(strip && strip->isVisible());
    EXPECT_EQ(strip->geometry().left(), panel->geometry().right() + 1);
    EXPECT_EQ(images->collectionView()->mapTo(images, QPoint(0, 0)), QPoint(strip->geometry().left(), strip->geometry().bottom() + 1));
    QLabel* count = images->labelMissingCount();
    ASSERT_TRUE(spinUntil([&] { return count->isVisible() && count->text() == QStringLiteral("12 photos"); }))
        << count->text().toStdString();
    // Outside group and multi-code modes there is no group-code title.
    EXPECT_FALSE(images->labelGroupCode()->isVisible());

    // ---- The search field: a part of one photo's name leaves that photo alone.
    const QString third = QFileInfo(images->imagesAvailableForMarking().at(2)->URL().toLocalFile()).completeBaseName();
    QLineEdit* search = images->searchField();
    ASSERT_TRUE(search && search->isVisible() && images->navigationStrip()->isAncestorOf(search));
    QTest::keyClicks(search, third);
    ASSERT_TRUE(spinUntil([&] { return images->imagesAvailableForMarking().size() == 1; }));
    EXPECT_EQ(QFileInfo(images->imagesAvailableForMarking().first()->URL().toLocalFile()).completeBaseName(), third);
    ASSERT_TRUE(spinUntil([&] { return count->text() == QStringLiteral("1 photo"); })) << count->text().toStdString();
    search->clear();
    ASSERT_TRUE(spinUntil([&] { return images->imagesAvailableForMarking().size() == 12 && count->text() == QStringLiteral("12 photos"); }));
    ASSERT_TRUE(spinUntil([&] { return images->collectionView()->horizontalScrollBar()->maximum() > 0; }))
        << "twelve photos fit the strip: nothing to navigate";

    // ---- The navigation panel's paging buttons.
    for (const char* action : {"jumpToBeginning:", "pageBackwards:", "pageForwards:", "jumpToEnd:"})
        EXPECT_TRUE(panel->isAncestorOf(sceneButton(QLatin1String(action)))) << action;
    QScrollBar* scroller = images->collectionView()->horizontalScrollBar();
    click(sceneButton(QStringLiteral("jumpToEnd:")));
    ASSERT_TRUE(spinUntil([&] { return scrollSettled() && scrollValue() == scroller->maximum(); }));
    click(sceneButton(QStringLiteral("jumpToBeginning:")));
    ASSERT_TRUE(spinUntil([&] { return scrollSettled() && scrollValue() == 0; }));
    const QList<int> firstPage = images->actuallyVisibleItemsInSection(0);
    ASSERT_FALSE(firstPage.isEmpty());
    click(sceneButton(QStringLiteral("pageForwards:")));
    ASSERT_TRUE(spinUntil([&] { return scrollSettled() && scrollValue() > 0; }));
    // The photo just after the first page is now the first one shown.
    EXPECT_EQ(images->actuallyVisibleItemsInSection(0).value(0, -1), firstPage.last() + 1);
    click(sceneButton(QStringLiteral("pageBackwards:")));
    ASSERT_TRUE(spinUntil([&] { return scrollSettled() && scrollValue() == 0; }));

    // ---- Go to a photo by its number: the last one, then a number past the end, then 0.
    struct Jump
    {
        QString typed;
        int shownItem;
    };
    for (const Jump& jump : {Jump{QStringLiteral("12"), 11}, Jump{QStringLiteral("1"), 0}, Jump{QStringLiteral("99"), 11},
                             Jump{QStringLiteral("0"), 0}}) {
        click(sceneButton(QStringLiteral("jumpToImage:")));
        JumpToImage* popover = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* found = qobject_cast<JumpToImage*>(widget); found && found->isVisible())
                    popover = found;
            return popover != nullptr;
        })) << "no number popover for " << jump.typed.toStdString();
        // The number is typed at once: the field has the focus.
        EXPECT_EQ(popover->window()->focusWidget(), popover->indexField());
        QTest::keyClicks(popover->indexField(), jump.typed);
        QTest::keyClick(popover->indexField(), Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] { return scrollSettled() && images->actuallyVisibleItemsInSection(0).contains(jump.shownItem); }))
            << "typed " << jump.typed.toStdString();
            spinUntil([&] {
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* found = qobject_cast<JumpToImage*>(widget); found && found->isVisible())
                    return false;
            return true;
        });
    }

    // ---- Add photos from another folder: they join as extra photos; a cancelled panel changes nothing.
    const QString elsewhere = QDir(scratch.path()).filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QavoTest::makeJpeg(QDir(elsewhere).filePath(QStringLiteral("GUEST_0001.jpg")), {300, 200}));
    click(sceneButton(QStringLiteral("addExtraItems:")));
    ASSERT_TRUE(QavoTest::answerFilePanel(QStringLiteral("GUEST_0001.jpg"), elsewhere));
    ASSERT_TRUE(spinUntil([&] { return images->imageItemsExtra().size() == 1; }));
    EXPECT_TRUE(images->imageItemsExtra().contains(QDir(elsewhere).filePath(QStringLiteral("GUEST_0001.jpg"))));
    ASSERT_TRUE(spinUntil([&] { return images->collectionView()->numberOfItemsInSection(1) == 1; }));
    click(sceneButton(QStringLiteral("addExtraItems:")));
    ASSERT_TRUE(QavoTest::answerFilePanel(QString()));
    spinFor(200);
    EXPECT_EQ(images->imageItemsExtra().size(), 1);
    EXPECT_EQ(images->customerName(), kSceneCustomer);
    EXPECT_TRUE(window()->isVisible());
}

TEST_F(ProgramStationScene, TheGroupCodeLabelAndThePhotoCountFollowTheSession)
{
    ASSERT_TRUE(startSitting());
    ASSERT_TRUE(dropPhotos(1, 3));
    ASSERT_TRUE(waitForPhotos(3));
    ImageBrowserViewControllerQV* images = browser();
    QLabel* group = images->labelGroupCode();
    QLabel* count = images->labelMissingCount();
    ASSERT_TRUE(spinUntil([&] { return count->text() == QStringLiteral("3 photos"); })) << count->text().toStdString();
    EXPECT_FALSE(group->isVisible());

    // Group codes on: no code yet, then the session's code.
    Defaults& defaults = Defaults::standard();
    defaults.setBool(QStringLiteral("prefGroupCodesMode"), true);
    defaults.setBool(QStringLiteral("prefGroupCodeMode"), true);
    ASSERT_TRUE(spinUntil([&] { return images->groupCodeMode(); }));
    ASSERT_TRUE(spinUntil([&] { return group->isVisible() && group->text() == QStringLiteral("No Group Code"); }))
        << group->text().toStdString();
    images->setGroupCodeCurrent(QStringLiteral("A1"));
    ASSERT_TRUE(spinUntil([&] { return group->text() == QStringLiteral("Group A1"); })) << group->text().toStdString();

    // Off again: the title goes.
    defaults.setBool(QStringLiteral("prefGroupCodeMode"), false);
    ASSERT_TRUE(spinUntil([&] { return !group->isVisible(); }));

    // A fourth photo of the customer counts at once.
    ASSERT_TRUE(dropPhotos(4, 1));
    ASSERT_TRUE(waitForPhotos(4));
    ASSERT_TRUE(spinUntil([&] { return count->text() == QStringLiteral("4 photos"); })) << count->text().toStdString();
}

TEST_F(ProgramStationScene, TheOlderCustomerInformationTableAndTheSwitchesThatShowIt)
{
    Defaults& defaults = Defaults::standard();
    ASSERT_TRUE(startSitting());
    ImageBrowserViewControllerQV* images = browser();
    // Customer names from the registration browser: customer information can show.
    defaults.setObject(QStringLiteral("prefBaseNameMode"), 3);
    ASSERT_TRUE(spinUntil([&] { return images->modeBaseName() == 3; }));
    // The registration browser reports its customer, as its notice does.
    QVariantMap notice = ImageBrowserViewControllerQV::customerInfoSample();
    images->applyRegistrationNotice(notice);
    const QString code = notice.value(QStringLiteral("QAVO-REG-CODE")).toString();
    ASSERT_TRUE(spinUntil([&] { return images->customerName() == code; })) << images->customerName().toStdString();
    ASSERT_TRUE(dropPhotos(1, 2));

    QTableWidget* table = images->customerInfoTableView();
    ASSERT_TRUE(table);
    QAbstractButton* toggle = sceneButton(QStringLiteral("toggleCustomerInfo:"));
    QAbstractButton* layoutSwitch = sceneButton(QStringLiteral("toggleUseNewCustomerInfoLayout"));
    ASSERT_TRUE(toggle && layoutSwitch);
    ASSERT_TRUE(spinUntil([&] { return toggle->isVisible(); }));
    // The choice of panel or table matters only in the previewer.
    EXPECT_FALSE(layoutSwitch->isVisible());
    // The table slides in at the grid's trailing edge, one item a row, the name first.
    ASSERT_TRUE(spinUntil([&] { return table->isVisible() && table->width() == 250; })) << table->width();
    QWidget* grid = images->collectionView();
    EXPECT_LE(grid->geometry().right(), table->geometry().left());
    ASSERT_GT(table->rowCount(), 3);
    QWidget* first = table->cellWidget(0, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("CUSTOMERNAME"));
    EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("stringValue"))->text(), QStringLiteral("Jane Sample"));
    // The toggle sits at the grid's top right.
    EXPECT_EQ(toggle->geometry().top(), grid->geometry().top() + 15);
    EXPECT_LE(toggle->geometry().right(), grid->geometry().right());

    // The toggle hides the information and the grid takes the width back; again shows it.
    const int gridWidthWithTable = grid->width();
    click(toggle);
    ASSERT_TRUE(spinUntil([&] { return !defaults.boolForKey(QStringLiteral("prefShowCustomerInfo")) && !table->isVisible(); }));
    ASSERT_TRUE(spinUntil([&] { return grid->width() >= gridWidthWithTable + 250; })) << grid->width();
    click(toggle);
    ASSERT_TRUE(spinUntil([&] { return table->isVisible() && table->width() == 250; }));

    // ---- The previewer: the panel in place of the table, and the switch between them.
    defaults.setBool(QStringLiteral("prefQavoPreviewerHideCustomerNameLabel"), false);
    defaults.setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    KVZCustomerInfoView* panel = images->customerInfoViewNew();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(spinUntil([&] { return panel->isVisible() && !table->isVisible() && layoutSwitch->isVisible(); }));
    // The customer's name above the previewer's grid, in the previewer's text colour.
    QLabel* name = images->labelCustomerName();
    ASSERT_TRUE(spinUntil([&] { return name->isVisible() && name->text() == code; }));
    EXPECT_LT(name->geometry().bottom(), grid->geometry().top() + 1);

    click(layoutSwitch);
    ASSERT_TRUE(spinUntil([&] { return !panel->isVisible() && table->isVisible() && table->width() == 250; }));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("prefUseNewCustomerInfoLayout")));
    click(layoutSwitch);
    ASSERT_TRUE(spinUntil([&] { return panel->isVisible() && !table->isVisible(); }));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("prefUseNewCustomerInfoLayout")));

    // The name label the previewer hides by default, and outside the previewer.
    defaults.setBool(QStringLiteral("prefQavoPreviewerHideCustomerNameLabel"), true);
    ASSERT_TRUE(spinUntil([&] { return !name->isVisible(); }));
    defaults.setBool(QStringLiteral("prefQavoPreviewerHideCustomerNameLabel"), false);
    ASSERT_TRUE(spinUntil([&] { return name->isVisible(); }));
    defaults.setBool(QStringLiteral("prefQavoPreviewerMode"), false);
    ASSERT_TRUE(spinUntil([&] { return !name->isVisible() && !panel->isVisible() && !layoutSwitch->isVisible(); }))
        << "name " << name->isVisible() << ", panel " << panel->isVisible() << ", switch " << layoutSwitch->isVisible();
    // The older table has the information again, beside the strip's grid.
    ASSERT_TRUE(spinUntil([&] { return table->isVisible() && table->width() == 250; }));
}

TEST_F(ProgramStationScene, ConfigureDrawsTheEditorsButtonsAndTheSetChooserDrawsTheSetAgain)
{
    // The package-button editor's layout: two groups with the package, one without any.
    Defaults::standard().setObject(QAVO_PackageButtonLayout::kButtonsCurrentKey,
                                   QVariantMap{{QStringLiteral("0"), QStringLiteral("Prints")},
                                               {QStringLiteral("0.0.0"), QStringLiteral("STARTER")},
                                               {QStringLiteral("1"), QStringLiteral("More")},
                                               {QStringLiteral("1.0.0"), QStringLiteral("STARTER")},
                                               {QStringLiteral("1.0.1"), QStringLiteral("STARTER")},
                                               {QStringLiteral("2"), QStringLiteral("Empty")},
                                               {QStringLiteral("2.0.0"), QString()}});
    ASSERT_TRUE(startSitting());
    auto* buttons = qobject_cast<PosPackageButtonsViewController*>(workflow()->packagesButtonsViewController());
    ASSERT_TRUE(buttons);
    // The Packages tab of the right-hand column, as the operator picks it.
    PackageCanvasTabViewController* tabs = workflow()->packageCanvasTabViewController();
    ASSERT_TRUE(tabs);
    auto* bar = tabs->findChild<QTabBar*>();
    ASSERT_TRUE(bar);
    const int packagesTab = int(tabs->tabViewItemIdentifiers().indexOf(PackageCanvasTabViewController::kPackagesIdentifier));
    ASSERT_GE(packagesTab, 0);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(packagesTab).center());
    ASSERT_TRUE(spinUntil([&] { return buttons->isVisible(); })) << hiddenAncestor(buttons).toStdString();
    const auto drawn = [buttons] {
        QStringList groups;
        MRVKLN_Extras_NSView::enumerateSubviewsOfKind<LabeledGridView>(buttons->gridHolder(), [&groups](LabeledGridView* view, bool*) {
            int packages = 0;
            for (QAVOPackageButton* button : view->findChildren<QAVOPackageButton*>())
                packages += button->package() ? 1 : 0;
            groups.append(QStringLiteral("%1:%2").arg(view->label()->text()).arg(packages));
        });
        return groups;
    };
    // The current set of the station: one group, one package.
    ASSERT_TRUE(spinUntil([&] { return drawn().size() == 1; })) << drawn().join(u' ').toStdString();

    QAbstractButton* configure = buttons->buttonConfigure();
    ASSERT_TRUE(configure);
    EXPECT_EQ(configure->property("action").toString(), QStringLiteral("configure:"));
    click(configure);
    // A group without any package is not drawn.
    ASSERT_TRUE(spinUntil([&] { return drawn() == QStringList({QStringLiteral("Prints:1"), QStringLiteral("More:2")}); }))
        << drawn().join(u' ').toStdString();

    // Choosing the set in its chooser draws the set again.
    QComboBox* chooser = buttons->setChooser();
    ASSERT_TRUE(chooser && chooser->count() >= 1);
    chooser->activated(chooser->currentIndex());
    ASSERT_TRUE(spinUntil([&] { return drawn().size() == 1; })) << drawn().join(u' ').toStdString();
}

TEST_F(ProgramStationScene, ThePreferencesButtonEditorMakesEveryEmptySlotAButtonThatPicksAPackage)
{
    // The current set: a package, an empty slot and a code no package has.
    Defaults::standard().setObject(QAVO_PackageButtonLayout::kButtonSetsKey,
                                   QVariantList{QVariantMap{{QStringLiteral("Main"),
                                                             QVariantMap{{QStringLiteral("0"), QStringLiteral("Prints")},
                                                                         {QStringLiteral("0.0.0"), QStringLiteral("STARTER")},
                                                                         {QStringLiteral("0.0.1"), QString()},
                                                                         {QStringLiteral("0.1.0"), QStringLiteral("GONE")}}}}});
    Defaults::standard().setString(QAVO_PackageButtonLayout::kButtonSetsCurrentKey, QStringLiteral("Main"));
    // The preferences as the menu opens them over the sitting (the station knows its packages), at
    // the package buttons' tab.
    ASSERT_TRUE(startSitting());
    ASSERT_TRUE(spinUntil([] { return QAVO::packageForPLU(QStringLiteral("STARTER")) != nullptr; }, 20000));
    delegate->showPreferencesWindow(nullptr);
    QWidget* preferences = delegate->panelPreferences();
    ASSERT_TRUE(preferences);
    ASSERT_TRUE(spinUntil([&] { return preferences->isVisible(); }));
    auto* tabs = preferences->findChild<QTabWidget*>(QStringLiteral("tabView"));
    ASSERT_TRUE(tabs);
    auto* sets = preferences->findChild<QAVO_prefsPackageButtonSets*>();
    ASSERT_TRUE(sets);
    for (int index = 0; index < tabs->count(); ++index)
        if (tabs->widget(index)->isAncestorOf(sets) || tabs->widget(index) == sets)
            tabs->setCurrentIndex(index);
    ASSERT_TRUE(spinUntil([&] { return sets->isVisible(); })) << hiddenAncestor(sets).toStdString();
    // The window the operator works in is the active one.
    preferences->activateWindow();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == preferences->window(); }));
    QPushButton* editGroups = nullptr;
    for (QPushButton* button : sets->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Edit Groups\u2026"))
            editGroups = button;
    click(editGroups);
    PackageButtonsEditor* editor = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* found = qobject_cast<PackageButtonsEditor*>(widget); found && found->isVisible())
                editor = found;
        return editor != nullptr;
    }));

    // Every slot is a package button sending the picker's command to the editor; the empty slot and
    // the missing package's slot are unset ones the operator can press.
    QList<QAVOPackageButton*> unset;
    int packages = 0;
    QStringList faults;
    const auto readSlots = [&] {
        unset.clear();
        packages = 0;
        faults.clear();
        MRVKLN_Extras_NSView::enumerateSubviewsOfKind<LabeledGridView>(editor->gridHolder(), [&](LabeledGridView* view, bool*) {
            GridView* grid = view->gridView();
            for (int row = 0; grid && row < grid->numberOfRows(); ++row)
                for (int column = 0; column < grid->numberOfColumns(); ++column) {
                    auto* button = qobject_cast<QAVOPackageButton*>(grid->contentView(column, row));
                    if (!button || PackageButtonAction::action(button) != PackageButtonAction::kShowPackagesPopover
                        || PackageButtonAction::target(button) != editor)
                        faults.append(QStringLiteral("%1.%2").arg(row).arg(column));
                    else if (button->package())
                        ++packages;
                    else
                        unset.append(button);
                }
        });
        return packages == 1 && unset.size() == 3;
    };
    ASSERT_TRUE(readSlots()) << packages << " packages, " << unset.size() << " unset, slots that are not the editor's package buttons: "
                                      << faults.join(u' ').toStdString();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u' ').toStdString();
    for (QAVOPackageButton* button : unset)
        EXPECT_TRUE(button->isEnabled());

    // Pressing the empty slot offers the packages to put there.
    QAVOPackageButton* empty = unset.first();
    ASSERT_TRUE(spinUntil([&] { return empty->isVisible(); })) << hiddenAncestor(empty).toStdString();
    click(empty);
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* picker = qobject_cast<PackagesPicker*>(widget); picker && picker->isVisible())
                return true;
        return false;
    })) << "no packages picker for the empty slot";
}

TEST_F(ProgramStationScene, ThePhotoAdjustmentsLoadSaveAndRemoveTheTemplatesSettings)
{
    ASSERT_TRUE(startSitting());
    ASSERT_TRUE(dropPhotos(1, 1));
    ASSERT_TRUE(waitForPhotos(1));
    // The photo's settings record holds a turn of its own.
    const QUrl photo = browser()->imagesAvailableForMarking().first()->URL();
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(photo, QVariantMap{{QStringLiteral("rotation"), 0.5}}));
    QMainWindow* main = window();
    // The photo goes into the template area, then gets the focus there.
    QAVO_WorkflowItem* cell = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QAVO_WorkflowItem* candidate : main->findChildren<QAVO_WorkflowItem*>())
            if (candidate->isVisible() && candidate->imageItem())
                cell = candidate;
        return cell != nullptr;
    }));
    QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
    ASSERT_TRUE(spinUntil([&] { return workflow()->canOutputImages(); }, 20000));
    auto* pane = main->findChild<ZoomShiftViewController*>();
    ASSERT_TRUE(pane);
    const auto focusPhoto = [&] {
        QAVO_TemplateEditorView2* canvas = nullptr;
        for (auto* view : main->findChildren<QAVO_TemplateEditorView2*>())
            if (view->isVisible())
                canvas = view;
        if (!canvas)
            return false;
        QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->rect().center());
        return spinUntil([&] { return pane->hasPhoto() && pane->isVisible(); }, 5000);
    };
    ASSERT_TRUE(focusPhoto());
    EXPECT_EQ(pane->urlImage(), photo);
    auto* load = pane->findChild<QAbstractButton*>(QStringLiteral("loadSettingsFromTemplate:"));
    auto* save = pane->findChild<QAbstractButton*>(QStringLiteral("saveSettingsToTemplate:"));
    auto* remove = pane->findChild<QAbstractButton*>(QStringLiteral("removeSettingsFromTemplate:"));
    ASSERT_TRUE(load && save && remove);
    // The template keeps no settings yet: only saving can be done.
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(load->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    const auto templateText = [&] {
        QFile file(previewTemplateFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    EXPECT_FALSE(templateText().contains(QStringLiteral("imageSettings"), Qt::CaseInsensitive));

    // The photo's settings saved with its layer in the template file.
    QAVO_TemplateViewController* area = workflow()->templateViewController();
    const QAVO_TemplatePtr edited = area->templateObject();
    click(save);
    ASSERT_TRUE(spinUntil([&] { return templateText().contains(QStringLiteral("imageSettings"), Qt::CaseInsensitive); }));
    // The template being edited keeps its old answer until it is loaded again.
    EXPECT_FALSE(load->isEnabled());

    // The templates list sees the file rewritten and loads the template again: its layer has the
    // settings now, and load and remove come.
    ASSERT_TRUE(spinUntil([&] { return area->templateObject() && area->templateObject() != edited; }, 20000))
        << "the template was not loaded again";
    // Meanwhile the photo's own turn is taken away.
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(photo, QVariantMap{}));
    // The photo goes into the fresh template again, and gets the focus there.
    ASSERT_TRUE(spinUntil([&] {
        QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
        return focusPhoto();
    }, 60000));
    ASSERT_TRUE(spinUntil([&] { return pane->templateHasSavedSettings() && load->isEnabled() && remove->isEnabled(); }, 20000));

    // Loading applies the layer's stored settings to the photo: they are written into the photo's
    // own record, under the layer's key.
    const auto layerEntries = [&] {
        int entries = 0;
        const QVariantMap record = NSURL_QAVOXMP::qavoXMP(photo).value_or(QVariantMap());
        for (auto entry = record.cbegin(); entry != record.cend(); ++entry)
            entries += entry.value().typeId() == QMetaType::QVariantMap ? 1 : 0;
        return entries;
    };
    EXPECT_EQ(layerEntries(), 0);
    click(load);
    ASSERT_TRUE(spinUntil([&] { return layerEntries() == 1; }, 10000))
        << QJsonDocument::fromVariant(NSURL_QAVOXMP::qavoXMP(photo).value_or(QVariantMap())).toJson().toStdString();

    // Removing clears the layer's settings in the file.
    click(remove);
    ASSERT_TRUE(spinUntil([&] { return !templateText().contains(QStringLiteral("imageSettings"), Qt::CaseInsensitive); }));
}
