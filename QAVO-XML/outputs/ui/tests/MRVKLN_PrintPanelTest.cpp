/*
 * Drives the print panel through whole sessions and watches it from outside: a recording printer
 * counts the pages sent, guarded pointers show when panel and window are gone, and a completion
 * block captures the answer. Fades, slides and deletion need the event loop, so the tests spin
 * with a time limit between an action and its result. Two further tests check the colour profile
 * menu against profiles written to disk, and the pop-up width together with the gravity binding.
 */
#include "MRVKLN_PrintPanel.h"

#include "MRVKLN_PrintPage.h"
#include "MRVKLN_PrintPageWindow.h"

#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

#include <lcms2.h>

namespace {

// Counts the pages handed over and runs an optional hook at that very moment, so a test can sample
// the window's state in the middle of printPage.
class RecordingPrinter : public MRVKLN_USBPrinter
{
public:
    QString description() const override { return QStringLiteral("Booth DS620"); }
    void printPage(const std::shared_ptr<MRVKLN_PrintPage>& page) override
    {
        ++printed;
        if (onPrint)
            onPrint();
    }
    int printed = 0;
    std::function<void()> onPrint;
};

// The caller keeps its own reference to the printer, so the counter can still be read after the
// panel has gone.
std::shared_ptr<MRVKLN_PrintPage> pageWithPrinter(const std::shared_ptr<RecordingPrinter>& printer)
{
    const auto page = MRVKLN_PrintPage::create();
    page->setInputImages({QUrl::fromLocalFile(QStringLiteral("/photos/IMG 0001.jpg"))});
    page->setPrinter(printer);
    return page;
}

QRect screenGeometry()
{
    return QGuiApplication::primaryScreen()->geometry();
}

TEST(MRVKLN_PrintPanel, SlidesInFromAboveAndOutBelowWhenPrinting)
{
    const auto printer = std::make_shared<RecordingPrinter>();
    const auto page = pageWithPrinter(printer);
    QPointer<MRVKLN_PrintPanel> panel = new MRVKLN_PrintPanel(page);
    QPointer<MRVKLN_PrintPageWindow> window = panel->printPanel();
    ASSERT_TRUE(window);
    EXPECT_EQ(panel->title(), QStringLiteral("Booth DS620"));
    // It starts above the screen, faint, and settles in the middle.
    EXPECT_LE(window->y() + window->height(), screenGeometry().top());
    EXPECT_NEAR(window->windowOpacity(), 0.3, 0.05);
    // Top-left position that centres the window. On a 1920 x 1080 screen at the origin, center()
    // is (959, 539), so a 400 x 300 window belongs at (759, 389).
    const QPoint centre = screenGeometry().center() - QPoint(window->width() / 2, window->height() / 2);
    // The Manhattan length adds the x and y errors, so a limit of 2 allows one pixel on each axis.
    ASSERT_TRUE(spinUntil([&] { return window->windowOpacity() > 0.99 && (window->pos() - centre).manhattanLength() <= 2; }, 5000));

    int completions = 0;
    bool printedAnswer = false;
    QPoint whenPrinted;
    QPoint whenCompleted;
    // Samples the position while printPage is still running; it is compared below with the
    // position right after the call.
    printer->onPrint = [&] { whenPrinted = window->pos(); };
    panel->setCompletionBlock([&](bool printed) {
        ++completions;
        printedAnswer = printed;
        // The window pointer is guarded: a block that ran after the window's deletion would record
        // (0, 0) instead of reading a dead object.
        whenCompleted = window ? window->pos() : QPoint();
    });
    panel->printPage(nullptr);
    // The page is told to print before the window moves; the block waits for the slide.
    EXPECT_EQ(printer->printed, 1);
    EXPECT_EQ(whenPrinted, window->pos());
    EXPECT_EQ(completions, 0);
    // Later clicks change nothing: the decision is taken.
    panel->printPage(nullptr);
    panel->cancelPrint(nullptr);
    ASSERT_TRUE(spinUntil([&] { return completions > 0; }, 5000));
    EXPECT_TRUE(printedAnswer);
    EXPECT_GE(whenCompleted.y(), screenGeometry().bottom());   // out of sight below
    ASSERT_TRUE(spinUntil([&] { return !panel && !window; }, 5000));
    // Counted again after panel and window are deleted, so a second answer given during teardown
    // would show up here.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(printer->printed, 1);
}

TEST(MRVKLN_PrintPanel, CancellingFadesOutAndAnswersNo)
{
    const auto printer = std::make_shared<RecordingPrinter>();
    QPointer<MRVKLN_PrintPanel> panel = new MRVKLN_PrintPanel(pageWithPrinter(printer));
    QPointer<MRVKLN_PrintPageWindow> window = panel->printPanel();
    QList<bool> answers;
    double opacityAtEnd = 1;
    panel->setCompletionBlock([&](bool printed) {
        answers.append(printed);
        // The value -1 marks a window that is already gone, which then fails the check for an
        // opacity near zero.
        opacityAtEnd = window ? window->windowOpacity() : -1;
    });
    panel->cancelPrint(nullptr);
    // The answer must not come from within cancelPrint; it belongs to the end of the fade.
    EXPECT_TRUE(answers.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return !panel; }, 5000));
    // Comparing the whole list checks the value and that there was exactly one answer.
    EXPECT_EQ(answers, QList<bool>{false});
    EXPECT_NEAR(opacityAtEnd, 0, 0.01);
    EXPECT_EQ(printer->printed, 0);
}

TEST(MRVKLN_PrintPanel, WithoutItsWindowTheDecisionStillAnswers)
{
    const auto page = MRVKLN_PrintPage::create();
    page->setInputImages({QUrl::fromLocalFile(QStringLiteral("/photos/IMG 0002.jpg"))});
    QPointer<MRVKLN_PrintPanel> panel = new MRVKLN_PrintPanel(page);
    EXPECT_EQ(panel->title(), QStringLiteral("IMG 0002.jpg"));
    // With the window deleted there is nothing left to animate, so the answer has to arrive before
    // printPage returns; the count is checked without spinning.
    delete panel->printPanel();
    int completions = 0;
    panel->setCompletionBlock([&](bool printed) {
        EXPECT_TRUE(printed);
        ++completions;
    });
    panel->printPage(nullptr);   // no printer, no window: only the answer
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(spinUntil([&] { return !panel; }));
}

// Builds an ICC profile in memory, grey with a gamma of 2.2 or sRGB, and replaces its description
// with the given text, which is what the menu shows as the item's title.
QByteArray profile(const char* description, bool grey)
{
    cmsHPROFILE made = nullptr;
    if (grey) {
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
        made = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
        // The profile keeps its own copy of the curve, so this one can be freed at once. The same
        // holds for the text written as a tag below.
        cmsFreeToneCurve(gamma);
    } else {
        made = cmsCreate_sRGBProfile();
    }
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(made, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    cmsUInt32Number size = 0;
    // Called without a buffer, this only reports the size needed; the second call fills an array
    // of exactly that size.
    cmsSaveProfileToMem(made, nullptr, &size);
    QByteArray data(qsizetype(size), '\0');
    cmsSaveProfileToMem(made, data.data(), &size);
    cmsCloseProfile(made);
    return data;
}

TEST(MRVKLN_PrintPanel, TheProfileMenuListsTheCatalogue)
{
    // Only the test's own profiles: none of the machine's shared folders.
    QTemporaryDir shares;
    qputenv("XDG_DATA_DIRS", QFile::encodeName(shares.path()));
    // XDG_DATA_HOME has to be set before this test runs, because the profile folder is built from
    // it.
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/icc");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The file described as "b" is written before "A", so a menu that merely followed the order of
    // writing would fail the comparison below.
    for (const auto& [name, description, grey] : {std::tuple{"b.icc", "b", false}, {"a.icc", "A", false}, {"g.icc", "Grey", true}}) {
        QFile file(folder + u'/' + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(profile(description, grey));
    }
    const QUrl grey = QUrl::fromLocalFile(folder + QStringLiteral("/g.icc"));
    // The catalogue may not be complete at the first call, so it is polled until the three
    // profiles are there.
    ASSERT_TRUE(spinUntil([] { return MRVKLN_PrintPage::colorProfiles().size() >= 3; }, 10000));

    const auto page = MRVKLN_PrintPage::create();
    QPointer<MRVKLN_PrintPanel> panel = new MRVKLN_PrintPanel(page);
    QMenu menu;
    // The menu is recognised by its object name; the unnamed menu at the end of this test is left
    // alone.
    menu.setObjectName(MRVKLN_PrintPanel::kProfileMenuIdentifier);
    MRVKLN_PrintPanel::colorProfilesMenuNeedsUpdate(&menu, panel, grey);
    QStringList entries;
    for (QAction* action : menu.actions())
        entries.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(entries, (QStringList{"A", "b", "-", "Grey", "-", "Other Color Profile…"}));
    // Separators are actions too and count in the index: A is 0, b is 1, the separator 2 and Grey
    // 3.
    QAction* greyItem = menu.actions().at(3);
    EXPECT_TRUE(greyItem->isChecked());
    EXPECT_FALSE(menu.actions().at(0)->isChecked());
    EXPECT_EQ(greyItem->property("tag").toInt(), MRVKLN_PrintPanel::kProfileItemTag);
    EXPECT_EQ(greyItem->data().toUrl(), grey);

    // Choosing an item sets the page's profile and custom colour management; the rebuilt menu marks it.
    QAction* a = menu.actions().at(0);
    a->trigger();
    EXPECT_EQ(page->printerProfileICC(), QUrl::fromLocalFile(folder + QStringLiteral("/a.icc")));
    EXPECT_EQ(page->colorManagement(), 2);
    panel->menuNeedsUpdate(&menu);
    // Items are fetched again by index, since pointers taken before the update may not outlast a
    // rebuild.
    EXPECT_TRUE(menu.actions().at(0)->isChecked());
    EXPECT_FALSE(menu.actions().at(3)->isChecked());

    // Another menu keeps its items.
    QMenu other;
    other.addAction(QStringLiteral("Keep me"));
    MRVKLN_PrintPanel::colorProfilesMenuNeedsUpdate(&other, panel, grey);
    ASSERT_EQ(other.actions().size(), 1);
    EXPECT_EQ(other.actions().first()->text(), QStringLiteral("Keep me"));
    panel->cancelPrint(nullptr);
    ASSERT_TRUE(spinUntil([&] { return !panel; }));
}

TEST(MRVKLN_PrintPanel, PopUpButtonsFitTheirTitles)
{
    QPointer<MRVKLN_PrintPanel> panel = new MRVKLN_PrintPanel(MRVKLN_PrintPage::create());
    QComboBox popUp;
    popUp.addItem(QStringLiteral("Fill the whole paper"));
    popUp.resize(300, 30);
    // The expected width is the rounded text width plus 40: a title 123.4 pixels wide gives 123 +
    // 40 = 163.
    const int expected = qRound(QFontMetricsF(popUp.font()).horizontalAdvance(popUp.currentText())) + 40;
    panel->adjustWidth(&popUp);
    ASSERT_TRUE(spinUntil([&] { return popUp.width() == expected; }, 5000)) << popUp.width() << " for " << expected;
    EXPECT_EQ(popUp.height(), 30);

    QLabel label(QStringLiteral("Not a pop-up"));
    label.resize(300, 30);
    QPushButton plain(QStringLiteral("No menu"));
    plain.resize(300, 30);
    panel->adjustWidth(&label);
    panel->adjustWidth(&plain);
    // A width change may come late, so the test lets the event loop run before it concludes that
    // label and plain button were left alone.
    spinFor(300);
    EXPECT_EQ(label.width(), 300);
    EXPECT_EQ(plain.width(), 300);

    // The panel's fill/fit choice is bound to the page's gravity.
    auto* gravity = panel->printPanel()->findChild<QComboBox*>(QStringLiteral("gravity"));
    ASSERT_TRUE(gravity);
    EXPECT_EQ(gravity->currentIndex(), 0);
    // The box starts at 0, so this is a real change; QComboBox sends no change signal when the
    // index stays the same.
    gravity->setCurrentIndex(1);
    EXPECT_EQ(panel->page()->imageGravity(), MRVKLN_PrintPage::kGravityResizeAspect);
    panel->cancelPrint(nullptr);
    ASSERT_TRUE(spinUntil([&] { return !panel; }));
}

} // namespace
