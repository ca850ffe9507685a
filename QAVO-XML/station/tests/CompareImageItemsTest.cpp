// The compare popover: its shape on the last screen and the rules of its two slots. The screen
// layouts run in a child test program started with Qt's offscreen platform and a screens file.
#include "CompareImageItems.h"

#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserGrid.h"
#include "RunProcess.h"
#include "StationPhotos.h"
#include "StationPopovers.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace StationTest;

namespace {

const char kScreensVariable[] = "QAVO_TEST_COMPARE_SCREENS";

class CompareTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = freshFolderForCurrentTest();
    }

    QAVO_ImageURLPtr photo(const QString& name) { return itemFor(makePhoto(m_folder, name)); }

    // An editor for `item` over `list`, with its view loaded and laid out.
    std::unique_ptr<CompareImageItems> editorFor(const QAVO_ImageURLPtr& item, const QList<QAVO_ImageURLPtr>& list)
    {
        auto editor = std::make_unique<CompareImageItems>();
        editor->setImageItem(item);
        editor->setImageItemsForCompare(list);
        editor->loadViewIfNeeded();
        editor->layout()->activate();
        return editor;
    }

    static QString shown(const QToolButton* button)
    {
        return button->property(CompareImageItems::kShownImageProperty).toString();
    }

    static QStringList names(const QList<QAVO_ImageURLPtr>& items)
    {
        QStringList result;
        for (const QAVO_ImageURLPtr& item : items)
            result.append(item->URL().fileName());
        return result;
    }

    QString m_folder;
};

// Runs this program's screen tests for one layout; the tests below skip unless it is theirs.
void runWithScreens(const char* layout, const QByteArray& screensJson, const char* filter = "CompareOnScreens.*",
                    int expectedToPass = 1)
{
    const QString config = QavoTest::tempPath(QStringLiteral("screens-%1.json").arg(QLatin1String(layout)));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"screens": [)" + screensJson + "]}");
    file.close();
    qputenv(kScreensVariable, layout);
    const QavoTest::ProcessResult result = QavoTest::runProcess(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=") + QLatin1String(filter), QStringLiteral("-platform"),
         QStringLiteral("offscreen:configfile=") + config},
        120000);
    qunsetenv(kScreensVariable);
    EXPECT_TRUE(result.succeeded()) << result.standardOutput.toStdString() << result.standardError.toStdString();
    const QByteArray passed = QByteArray("[  PASSED  ] ") + QByteArray::number(expectedToPass) + " test";
    EXPECT_TRUE(result.standardOutput.contains(passed))
        << result.standardOutput.toStdString();
}

bool screensAre(const char* layout)
{
    return qEnvironmentVariable(kScreensVariable) == QLatin1String(layout);
}

class CompareOnScreens : public CompareTest
{
};

// The comparison as the cells drive it through the browser, with the browser on screen.
class BrowserCompareOnScreens : public CompareTest
{
protected:
    void SetUp() override
    {
        CompareTest::SetUp();
        m_browser = std::make_unique<ImageBrowserViewControllerQV>();
        m_browser->resize(800, 300);
        m_browser->show();
    }
    void TearDown() override { m_browser.reset(); }

    std::unique_ptr<ImageBrowserViewControllerQV> m_browser;
};

} // namespace

TEST_F(CompareTest, PhotoAlreadyComparedSwapsOrKeepsItsSlot)
{
    const QAVO_ImageURLPtr a = photo(QStringLiteral("A_0001.jpg"));
    const QAVO_ImageURLPtr b = photo(QStringLiteral("A_0002.jpg"));

    // With a partner, the other slot swaps the two; on one screen two photos are shown.
    auto editor = editorFor(b, {a, b});
    EXPECT_TRUE(editor->shouldHideInstructions());
    EXPECT_TRUE(editor->applyImage(editor->image1()));
    EXPECT_EQ(names(editor->imageItemsForCompare()), QStringList({"A_0002.jpg", "A_0001.jpg"}));
    EXPECT_EQ(shown(editor->image1()), "A_0002.jpg");
    EXPECT_EQ(shown(editor->image2()), "A_0001.jpg");

    // The slot that already holds it changes nothing and shows nothing new.
    EXPECT_FALSE(editor->applyImage(editor->image1()));
    EXPECT_EQ(names(editor->imageItemsForCompare()), QStringList({"A_0002.jpg", "A_0001.jpg"}));

    // Alone in the list: the other slot shows the placeholder and the list stays.
    for (QToolButton* (CompareImageItems::*slot)() const : {&CompareImageItems::image1, &CompareImageItems::image2}) {
        auto alone = editorFor(a, {a});
        QToolButton* clicked = (alone.get()->*slot)();
        QToolButton* other = clicked == alone->image1() ? alone->image2() : alone->image1();
        EXPECT_FALSE(alone->applyImage(clicked));
        EXPECT_EQ(shown(clicked), "A_0001.jpg");
        EXPECT_EQ(shown(other), CompareImageItems::kGenericImageName);
        EXPECT_EQ(names(alone->imageItemsForCompare()), QStringList({"A_0001.jpg"}));
    }

    // Other senders are ignored.
    EXPECT_FALSE(editor->applyImage(editor.get()));
    EXPECT_EQ(names(editor->imageItemsForCompare()), QStringList({"A_0002.jpg", "A_0001.jpg"}));
}

TEST_F(CompareTest, NewPhotoReplacesTheSlotAndClearsTheFormerFlag)
{
    const QAVO_ImageURLPtr a = photo(QStringLiteral("A_0001.jpg"));
    const QAVO_ImageURLPtr b = photo(QStringLiteral("A_0002.jpg"));
    const QAVO_ImageURLPtr c = photo(QStringLiteral("A_0003.jpg"));
    a->setIsCompareItem(true);
    b->setIsCompareItem(true);

    auto second = editorFor(c, {a, b});
    EXPECT_FALSE(second->shouldHideInstructions());
    EXPECT_TRUE(second->applyImage(second->image2()));
    EXPECT_EQ(names(second->imageItemsForCompare()), QStringList({"A_0001.jpg", "A_0003.jpg"}));
    EXPECT_TRUE(a->isCompareItem());
    EXPECT_FALSE(b->isCompareItem());
    EXPECT_TRUE(c->isCompareItem());
    EXPECT_TRUE(second->shouldHideInstructions());

    // The first slot of a one-photo list: replaced, and on one screen one photo is not shown.
    auto first = editorFor(b, {a});
    EXPECT_FALSE(first->applyImage(first->image1()));
    EXPECT_EQ(names(first->imageItemsForCompare()), QStringList({"A_0002.jpg"}));
    EXPECT_FALSE(a->isCompareItem());

    // The second slot of a one-photo list appends; two photos are shown.
    auto appended = editorFor(c, {a});
    EXPECT_TRUE(appended->applyImage(appended->image2()));
    EXPECT_EQ(names(appended->imageItemsForCompare()), QStringList({"A_0001.jpg", "A_0003.jpg"}));
}

TEST_F(CompareTest, ChangesTheBrowsersOwnList)
{
    const QAVO_ImageURLPtr a = photo(QStringLiteral("A_0001.jpg"));
    const QAVO_ImageURLPtr b = photo(QStringLiteral("A_0002.jpg"));
    ImageBrowserViewControllerQV browser;
    browser.setImageItemsForCompare({a});

    auto editor = std::make_unique<CompareImageItems>();
    editor->setIbvc(&browser);
    editor->setImageItem(b);
    editor->loadViewIfNeeded();
    EXPECT_EQ(shown(editor->image1()), "A_0001.jpg") << "the first slot shows the list's first photo";
    editor->applyImage(editor->image2());
    EXPECT_EQ(names(browser.imageItemsForCompare()), QStringList({"A_0001.jpg", "A_0002.jpg"}));
}

TEST_F(CompareTest, ComparisonShownUnlessOneScreenHasFewerThanTwo)
{
    const QAVO_ImageURLPtr a = photo(QStringLiteral("A_0001.jpg"));
    const QAVO_ImageURLPtr b = photo(QStringLiteral("A_0002.jpg"));
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    EXPECT_FALSE(CompareImageItems::compareImageItemsOnScreen(nullptr, {}, nullptr));
    EXPECT_FALSE(CompareImageItems::compareImageItemsOnScreen(nullptr, {a.get()}, nullptr));
    EXPECT_TRUE(CompareImageItems::compareImageItemsOnScreen(nullptr, {a.get(), b.get()}, nullptr));
}

TEST_F(CompareTest, TwoLandscapeScreens)
{
    runWithScreens("two", R"({"name": "left", "x": 0, "y": 0, "width": 1024, "height": 768},
                            {"name": "right", "x": 1024, "y": 0, "width": 1920, "height": 1080})");
}

TEST_F(CompareTest, PortraitLastScreen)
{
    runWithScreens("portrait", R"({"name": "tall", "x": 0, "y": 0, "width": 1080, "height": 1920})");
}

TEST_F(CompareTest, ThroughTheBrowserOnTwoScreens)
{
    runWithScreens("two", R"({"name": "left", "x": 0, "y": 0, "width": 1024, "height": 768},
                            {"name": "right", "x": 1024, "y": 0, "width": 1920, "height": 1080})",
                   "BrowserCompareOnScreens.*");
}

TEST_F(CompareTest, ThroughTheBrowserWithAPortraitLastScreen)
{
    // The screens come in the order of their names: "side" is the last.
    runWithScreens("two-portrait", R"({"name": "main", "x": 0, "y": 0, "width": 1920, "height": 1080},
                                     {"name": "side", "x": 1920, "y": 0, "width": 1080, "height": 1920})",
                   "BrowserCompareOnScreens.*");
}

TEST_F(CompareOnScreens, TwoScreens)
{
    if (!screensAre("two"))
        GTEST_SKIP() << "runs in the child program with two screens";
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QAVO_ImageURLPtr a = photo(QStringLiteral("A_0001.jpg"));
    const QAVO_ImageURLPtr b = photo(QStringLiteral("A_0002.jpg"));

    // The last screen's landscape shape at 600 points wide, the slots side by side.
    auto editor = editorFor(a, {});
    EXPECT_EQ(editor->size(), QSize(600, 338));
    EXPECT_EQ(editor->image1()->geometry(), QRect(0, 0, 300, 338));
    EXPECT_EQ(editor->image2()->geometry(), QRect(300, 0, 300, 338));

    // The second slot on an empty list: index 0, and with two screens one photo is shown.
    EXPECT_FALSE(editor->shouldHideInstructions());
    EXPECT_TRUE(editor->applyImage(editor->image2()));
    EXPECT_EQ(names(editor->imageItemsForCompare()), QStringList({"A_0001.jpg"}));
    EXPECT_EQ(shown(editor->image2()), "A_0001.jpg");
    EXPECT_TRUE(editor->shouldHideInstructions());

    auto partner = editorFor(b, editor->imageItemsForCompare());
    EXPECT_TRUE(partner->applyImage(partner->image2()));
    EXPECT_EQ(names(partner->imageItemsForCompare()), QStringList({"A_0001.jpg", "A_0002.jpg"}));
}

TEST_F(CompareOnScreens, Portrait)
{
    if (!screensAre("portrait"))
        GTEST_SKIP() << "runs in the child program with one portrait screen";
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    const QAVO_ImageURLPtr a = photo(QStringLiteral("A_0001.jpg"));

    // 600 high, the screen's aspect, the slots stacked.
    auto editor = editorFor(a, {});
    EXPECT_EQ(editor->size(), QSize(338, 600));
    EXPECT_EQ(editor->image1()->geometry(), QRect(0, 0, 338, 300));
    EXPECT_EQ(editor->image2()->geometry(), QRect(0, 300, 338, 300));

    // One screen, one photo: nothing is shown.
    EXPECT_FALSE(editor->applyImage(editor->image1()));
    EXPECT_EQ(names(editor->imageItemsForCompare()), QStringList({"A_0001.jpg"}));
}

TEST_F(BrowserCompareOnScreens, AddingOpensThePopoverAndItsSlotsPlaceThePhotos)
{
    if (!screensAre("two"))
        GTEST_SKIP() << "runs in the child program with two screens";
    const QAVO_ImageURLPtr a = photo(QStringLiteral("A_0001.jpg"));
    const QAVO_ImageURLPtr b = photo(QStringLiteral("A_0002.jpg"));
    const QAVO_ImageURLPtr c = photo(QStringLiteral("A_0003.jpg"));
    QWidget* host = m_browser->collectionView();

    // The second slot clicked while the browser's list is empty: the photo goes to index 0.
    m_browser->showCompareImageItems()(m_browser.get(), a, host, false);
    CompareImageItems* editor = openEditor<CompareImageItems>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->applyImage(editor->image2()));
    EXPECT_EQ(names(m_browser->imageItemsForCompare()), QStringList({"A_0001.jpg"}));
    EXPECT_EQ(shown(editor->image2()), "A_0001.jpg");
    editor->closePopover();
    ASSERT_TRUE(spinUntil([&] { return openEditor<CompareImageItems>(0) == nullptr; }));

    // Adding the next photo: appended, and the popover opens for it, shaped by the last screen.
    m_browser->addCompareItem(b, host);
    EXPECT_EQ(names(m_browser->imageItemsForCompare()), QStringList({"A_0001.jpg", "A_0002.jpg"}));
    editor = openEditor<CompareImageItems>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->imageItem(), b);
    EXPECT_FALSE(editor->isPortraitDisplay());
    EXPECT_EQ(editor->size(), QSize(600, 338));
    EXPECT_EQ(editor->host(), host);
    EXPECT_TRUE(editor->shouldHideInstructions());
    // Its first slot swaps the two in the browser's own list.
    EXPECT_TRUE(editor->applyImage(editor->image1()));
    EXPECT_EQ(names(m_browser->imageItemsForCompare()), QStringList({"A_0002.jpg", "A_0001.jpg"}));

    // A third photo is not added; removing one closes the popover.
    m_browser->addCompareItem(c, host);
    EXPECT_EQ(names(m_browser->imageItemsForCompare()), QStringList({"A_0002.jpg", "A_0001.jpg"}));
    m_browser->removeCompareItem(a.get());
    EXPECT_EQ(names(m_browser->imageItemsForCompare()), QStringList({"A_0002.jpg"}));
    EXPECT_FALSE(a->isCompareItem());
    EXPECT_TRUE(spinUntil([&] { return openEditor<CompareImageItems>(0) == nullptr; }));
}

TEST_F(BrowserCompareOnScreens, PortraitLastScreenStacksTheSlots)
{
    if (!screensAre("two-portrait"))
        GTEST_SKIP() << "runs in the child program with a portrait last screen";
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ASSERT_EQ(QGuiApplication::screens().last()->name(), QStringLiteral("side"));
    const QAVO_ImageURLPtr a = photo(QStringLiteral("A_0001.jpg"));

    m_browser->addCompareItem(a, m_browser->collectionView());
    CompareImageItems* editor = openEditor<CompareImageItems>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isPortraitDisplay());
    EXPECT_EQ(editor->size(), QSize(338, 600));
    EXPECT_EQ(editor->image1()->geometry(), QRect(0, 0, 338, 300));
    EXPECT_EQ(editor->image2()->geometry(), QRect(0, 300, 338, 300));
}
