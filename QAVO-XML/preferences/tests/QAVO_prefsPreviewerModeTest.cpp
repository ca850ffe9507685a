// The previewer-mode popover: the crop-mark ratios, the order-mode interlock of the minimum display
// time, the banner menu's entries, and the template picker on the preview-templates list.
#include "QAVO_prefsPreviewerMode.h"

#include "PreviewTemplatesList.h"
#include "QAVO_DocumentListModel.h"
#include "QAVO_ImageMenu.h"
#include "QAVO_ImageURL.h"
#include "QAVO_MixedStateCheckBox.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateCategories.h"

#include "ControlSnapshot.h"
#include "SpinUntil.h"

#include "QAVO.h"

#include "Defaults.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Writes a separator as "-", so one comparison covers the entries, their order and where the menu
// is divided.
QStringList titles(QMenu* menu)
{
    QStringList found;
    for (QAction* action : menu->actions())
        found.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return found;
}

} // namespace

TEST(PrefsPreviewerMode, CropMarkRatiosReadAndWriteTheTable)
{
    const QString key = QAVO_prefsPreviewerMode::kCropMarksRatioKey;
    // The tag is the position of the ratio in the table. A value that matches no entry gives tag
    // 0: 1.6 is not listed, and 1.3333 is about 0.00003 short of 4/3, which is already too far to
    // count as tag 2.
    const struct
    {
        double stored;
        qint64 tag;
    } cases[] = {{1.5, 0}, {1.4, 1}, {4.0 / 3.0, 2}, {1.25, 3}, {1.0, 4}, {1.6, 0}, {1.3333, 0}};
    for (const auto& c : cases) {
        Defaults::standard().setDouble(key, c.stored);
        EXPECT_EQ(QAVO_prefsPreviewerMode::tagForCropValue(), c.tag) << c.stored;
    }
    // The tags 9 and -1 lie outside the table on both sides, and writing them must still store
    // what ratioForTag gives for them.
    for (qint64 tag : {0, 1, 2, 3, 4, 9, -1}) {
        QAVO_prefsPreviewerMode::setSelectedCropTag(tag);
        EXPECT_DOUBLE_EQ(Defaults::standard().doubleForKey(key), QAVO_prefsPreviewerMode::ratioForTag(tag));
    }
    // The loop above compares the code with its own ratioForTag, so these two lines pin real
    // numbers: an unknown tag gives 1.5, and tag 2 gives 4/3.
    EXPECT_DOUBLE_EQ(QAVO_prefsPreviewerMode::ratioForTag(9), 1.5);
    EXPECT_DOUBLE_EQ(QAVO_prefsPreviewerMode::ratioForTag(2), 4.0 / 3.0);
}

TEST(PrefsPreviewerMode, OrderModeMakesTheDisplayTimeMixedOnlyWhileItIsOn)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* host = new QPushButton(QStringLiteral("Previewer…"), &window);
    layout->addWidget(host);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Stored before the popover opens, so that it starts from known values. The ratio 1.25 has tag
    // 3, which is why the popup is expected at index 3 below.
    Defaults::standard().setDouble(QAVO_prefsPreviewerMode::kCropMarksRatioKey, 1.25);
    Defaults::standard().setBool(QStringLiteral("prefDisplayImagesForFixedDuration"), false);
    Defaults::standard().setBool(QStringLiteral("prefCustomerOrderMode"), false);
    QPointer<QAVO_prefsPreviewerMode> popover;
    // The pointer is checked on the next line without a wait, so the callback that delivers the
    // popover has to run inside this call.
    PopoverHostedViewController::showPopoverForHostingView<QAVO_prefsPreviewerMode>(host, [&](QAVO_prefsPreviewerMode* made) { popover = made; }, {});
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->popupCropMarks()->currentIndex(), 3);
    EXPECT_TRUE(popover->buttonChooseTemplate()->isEnabled());
    // The display time off: the order mode changes only the tooltip.
    QAVO_MixedStateCheckBox* display = popover->buttonDisplayImagesForMinDuration();
    // The settings change while the popover is open and the box is read at once, so it has to
    // follow them without the event loop running.
    Defaults::standard().setBool(QStringLiteral("prefCustomerOrderMode"), true);
    EXPECT_EQ(display->checkState(), Qt::Unchecked);
    EXPECT_EQ(display->toolTip(), QAVO_prefsPreviewerMode::kOrderModeOnTooltip);
    // Now the display time is on. With the order mode off the box is checked, and with it on the
    // box becomes partially checked, so the mixed state needs both settings.
    Defaults::standard().setBool(QStringLiteral("prefDisplayImagesForFixedDuration"), true);
    Defaults::standard().setBool(QStringLiteral("prefCustomerOrderMode"), false);
    EXPECT_EQ(display->checkState(), Qt::Checked);
    Defaults::standard().setBool(QStringLiteral("prefCustomerOrderMode"), true);
    EXPECT_EQ(display->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(saveControlSnapshot(popover->popover(), QStringLiteral("QAVO_prefsPreviewerMode")).isEmpty());
    popover->closePopover();
}

TEST(PrefsPreviewerMode, BannersOfOneBaseNameAppearOnceAndTheDefaultIsRestored)
{
    // The registered default banner, as the application registers it (a URL's text).
    const QString registered = QDir(QAVO::qavoDirectoryBanners().toLocalFile()).filePath(QStringLiteral("customerInfoBanner.png"));
    // A registered default is a fallback and not a stored value, so the menu can still tell that
    // no banner has been chosen.
    Defaults::standard().registerDefaults({{QAVO_ImageMenu::kBannerKey, QUrl::fromLocalFile(registered).toString()}});
    const QString folder = QAVO::qavoDirectoryBanners().toLocalFile();
    QImage picture(200, 50, QImage::Format_RGB32);
    picture.fill(Qt::darkRed);
    // The two "summer" pictures differ just in the suffix for their orientation, so they count as
    // one banner and share one entry, titled "summer_landscape".
    for (const char* name : {"summer_portrait.png", "summer_landscape.png", "autumn.png"})
        ASSERT_TRUE(picture.save(QDir(folder).filePath(QLatin1String(name))));
    // No stored banner: no restore or remove item.
    Defaults::standard().removeObjectForKey(QAVO_ImageMenu::kBannerKey);
    // The menu is handed over without a parent and deleted by the test, as after each further
    // build below.
    QAVO_ImageMenu::Built built = QAVO_ImageMenu::bannerMenu(nullptr);
    ASSERT_TRUE(built.menu);
    EXPECT_EQ(titles(built.menu), QStringList({"autumn", "summer_landscape", "-", "Reveal Banners Folder"}));
    const QStringList plain = titles(built.menu);
    EXPECT_EQ(plain.count(QStringLiteral("autumn")), 1);
    EXPECT_EQ(plain.filter(QStringLiteral("summer")).size(), 1);
    EXPECT_EQ(plain.filter(QStringLiteral("summer")).first(), QStringLiteral("summer_landscape"));
    delete built.menu;

    // A chosen banner while the registered default is missing on disk: "Remove Banner".
    Defaults::standard().setURL(QAVO_ImageMenu::kBannerKey, QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("autumn.png"))));
    built = QAVO_ImageMenu::bannerMenu(nullptr);
    ASSERT_TRUE(built.menu);
    EXPECT_EQ(titles(built.menu).first(), QStringLiteral("Remove Banner"));
    // The result also points to the entry of the chosen banner, here "autumn", next to the menu
    // itself.
    ASSERT_TRUE(built.current);
    EXPECT_EQ(built.current->text(), QStringLiteral("autumn"));
    delete built.menu;

    // The default banner chosen and present: "Restore Default Banner", disabled.
    const QUrl defaultBanner = QAVO_ImageMenu::defaultBannerURL();
    ASSERT_FALSE(defaultBanner.isEmpty());
    QDir().mkpath(QFileInfo(defaultBanner.toLocalFile()).absolutePath());
    // Puts the default banner on disk, which turns the first entry from removing into restoring.
    // As the default is also the chosen banner, there is nothing to restore and the entry is
    // disabled.
    ASSERT_TRUE(picture.save(defaultBanner.toLocalFile()));
    Defaults::standard().setURL(QAVO_ImageMenu::kBannerKey, defaultBanner);
    built = QAVO_ImageMenu::bannerMenu(nullptr);
    ASSERT_TRUE(built.menu);
    EXPECT_EQ(built.menu->actions().first()->text(), QStringLiteral("Restore Default Banner"));
    EXPECT_FALSE(built.menu->actions().first()->isEnabled());
    delete built.menu;
}

TEST(PrefsPreviewerMode, TheTemplateButtonStoresTheTemplateChosenFromThePreviewTemplatesList)
{
    // The template catalogue makes templates as the running station does.
    QAVO_XML_object::setTemplateMaker([](const QUrl& url) -> QAVO_XML_objectPtr { return QAVO_Template::instanceWithXMLObject(url); });
    // cleanPath drops a trailing slash, so the appended folder name gives a path with single
    // separators. The same path is compared as a URL later on.
    const QString folder = QDir::cleanPath(QAVO::qavoDirectoryTemplatesPreviewTemplates().toLocalFile()) + QStringLiteral("/Previewer");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/thumbnails.xml");
    {
        // The block ends the file's life here, which closes it and flushes its content before the
        // list reads the template.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"(<?xml version="1.0" encoding="UTF-8"?><data type="QAVO_Template" version="1.0"><layout size="{600, 400}"/></data>)");
    }
    const QUrl chosen = QUrl::fromLocalFile(path);
    const QString key = QAVO_ImageURL::kPrefURLThumbnailViewerTemplateKey;
    // Points to a file that does not exist, so the list opens without a template and a later
    // change of the setting can come just from the choice made there.
    Defaults::standard().setURL(key, QUrl::fromLocalFile(QStringLiteral("/nowhere/else.xml")));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* host = new QPushButton(QStringLiteral("Previewer…"), &window);
    layout->addWidget(host);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The previewer's popover, then the list from its "Template…" button, as the operator opens them.
    const auto openList = [&] {
        QPointer<QAVO_prefsPreviewerMode> popover;
        PopoverHostedViewController::showPopoverForHostingView<QAVO_prefsPreviewerMode>(host, [&](QAVO_prefsPreviewerMode* made) { popover = made; }, {});
        QPointer<PreviewTemplatesList> list;
        // Gives back a null pointer when the popover or its enabled button is not there, so the
        // caller's assertion fails instead of the click.
        if (!popover || !popover->buttonChooseTemplate()->isEnabled())
            return list;
        popover->buttonChooseTemplate()->click();
        // The outcome of the wait is not used, because a list that was not found leaves the
        // pointer null. Hidden lists are skipped, so one left from an earlier opening is not taken
        // for the new one.
        spinUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* found = top->findChild<PreviewTemplatesList*>(); found && found->isVisible())
                    list = found;
            return list != nullptr;
        });
        return list;
    };

    // A chosen template is stored.
    QPointer<PreviewTemplatesList> list = openList();
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->templateObject()) << "the stored URL names no template";
    list->categories()->setIndexPopupTemplateCategory(QAVO_TemplateCategories::CategoryPreview);
    // Tried repeatedly, since the subfolder can be chosen only once the catalogue has read it.
    ASSERT_TRUE(spinUntil([&] { return list->categories()->chooseSubfolder(QUrl::fromLocalFile(folder)); }));
    // The row has to exist before it can be selected, and the folder holds the single template
    // written above.
    ASSERT_TRUE(spinUntil([&] { return list->controller()->rowCount() == 1; }));
    list->tableView()->selectRow(0);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return Defaults::standard().urlForKey(key) == chosen; }));
    // Waits until the first list is destroyed and not just closed, before the popover is opened a
    // second time.
    ASSERT_TRUE(spinUntil([&] { return !list; }));

    // Opened again, the list starts on it; closed without a template (Delete chooses none), the
    // setting stays.
    list = openList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->templateObject());
    // Shows that the list reads the stored URL when it opens, in contrast to the first opening,
    // where the URL named no template.
    EXPECT_EQ(list->templateObject()->documentURL(), chosen);
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_TRUE(spinUntil([&] { return !list || !list->isVisible(); }));
    // Allows a late write to reach the settings, so that the comparison after it would notice an
    // overwritten URL.
    spinFor(100);
    EXPECT_EQ(Defaults::standard().urlForKey(key), chosen);
}
