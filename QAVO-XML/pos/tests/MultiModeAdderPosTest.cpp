/*
 * Opens the customer adder and the custom prompter over a host window and ends them through their
 * own buttons. A stub browser records the names the adder passes on, and the closing callbacks
 * record how often a popover closed and whether it counted as cancelled. Closing may need the
 * event loop, so the tests spin until the count reaches 1, and spin for a while before claiming
 * that a popover stayed open.
 */
#include "CustomPrompterPos.h"
#include "MultiModeAdderPos.h"

#include "ControlSnapshot.h"
#include "ImageBrowserStandIn.h"
#include "SalePromptHost.h"
#include "VisualSearcher.h"

#include <QApplication>

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// Records the names instead of adding customers. Overriding one addMoreCustomers hides any other
// overloads of that name in the base, so the using line brings them back.
class NamesBrowser : public ImageBrowserStandIn
{
public:
    void addMoreCustomers(const QString& names) override { added.append(names); }
    using ImageBrowserViewController::addMoreCustomers;
    QStringList added;
};

// Matches the whole text and returns the first hit, or null if there is none. The tests click the
// result without checking it, so a title must be given exactly, down to the ellipsis of Visual
// Search.
QPushButton* buttonTitled(QWidget* view, const QString& title)
{
    for (QPushButton* button : view->findChildren<QPushButton*>())
        if (button->text() == title)
            return button;
    return nullptr;
}

TEST(MultiModeAdderPosTest, AddPassesNamesAndStaysOpenUntilTheFieldIsEmpty)
{
    MultiModeAdderPos::install();
    posprompt::HostWindow host;
    NamesBrowser browser;
    QPointer<MultiModeAdder> made;
    posprompt::Closed closed;
    MultiModeAdder::showPopoverForHostingView(
        host.button,
        [&](MultiModeAdder* adder) {
            made = adder;
            adder->setIbvc(&browser);
        },
        [&](MultiModeAdder* adder) {
            ++closed.count;
            closed.didCancel = adder->didCancel();
        });
    auto* adder = qobject_cast<MultiModeAdderPos*>(made.data());
    ASSERT_NE(adder, nullptr) << "the registered adder is made";
    auto* names = adder->findChild<QLineEdit*>(MultiModeAdderPos::kCustomerNamesIdentifier);
    ASSERT_NE(names, nullptr);
    QTest::keyClicks(names, QStringLiteral("abc, 102"));
    EXPECT_FALSE(saveControlSnapshot(adder->popover(), QStringLiteral("MultiModeAdder")).isEmpty());

    buttonTitled(adder, QStringLiteral("Add"))->click();
    // The list arrives as one string, just as typed. Splitting it at the comma is left to the
    // browser.
    EXPECT_EQ(browser.added, QStringList{QStringLiteral("abc, 102")});
    EXPECT_TRUE(names->text().isEmpty());
    // Gives a close that was only queued the time to happen, otherwise the count of 0 would prove
    // nothing.
    spinFor(20);
    EXPECT_EQ(closed.count, 0);
    EXPECT_TRUE(adder->popover() && adder->popover()->isVisible());

    QTest::keyClicks(names, QStringLiteral("205"));
    // Return does the same as Add: the second entry is passed on and the field is left empty,
    // which the next click relies on.
    QTest::keyClick(names, Qt::Key_Return);
    EXPECT_EQ(browser.added.size(), 2);

    // The same button now finds an empty field and closes. So one click adds the names, and the
    // next one ends the popover.
    buttonTitled(adder, QStringLiteral("Add"))->click();
    ASSERT_TRUE(spinUntil([&] { return closed.count == 1; }));
    EXPECT_FALSE(closed.didCancel);
    EXPECT_EQ(browser.added.size(), 2) << "an empty field adds nobody";
}

TEST(MultiModeAdderPosTest, CancelClosesWithoutMarkingCancelled)
{
    MultiModeAdderPos::install();
    posprompt::HostWindow host;
    QPointer<MultiModeAdder> made;
    posprompt::Closed closed;
    MultiModeAdder::showPopoverForHostingView(
        host.button, [&](MultiModeAdder* adder) { made = adder; },
        [&](MultiModeAdder* adder) {
            ++closed.count;
            closed.didCancel = adder->didCancel();
        });
    ASSERT_NE(made, nullptr);
    buttonTitled(made, QStringLiteral("Cancel"))->click();
    ASSERT_TRUE(spinUntil([&] { return closed.count == 1; }));
    // Cancel here looks the same to the closing callback as a finished entry. This differs from
    // the custom prompter below, whose Cancel does set the flag.
    EXPECT_FALSE(closed.didCancel);
}

TEST(MultiModeAdderPosTest, VisualSearchOpensOnTheSameHostForTheBrowsersFolder)
{
    MultiModeAdderPos::install();
    posprompt::HostWindow host;
    // The browser leaves its window before the window goes.
    auto browserWindow = std::make_unique<QWidget>();
    // Declared after its window, so it is destroyed first and takes itself out of the parent. In
    // the other order the window would delete a child that lives on the stack.
    NamesBrowser browser;
    browser.setParent(browserWindow.get());
    // The folder to search comes from the file path of the browser's window. It is read back as a
    // local file URL below.
    browserWindow->setWindowFilePath(QStringLiteral("/srv/photos/2026-12-17"));
    QPointer<MultiModeAdder> made;
    MultiModeAdder::showPopoverForHostingView(
        host.button,
        [&](MultiModeAdder* adder) {
            made = adder;
            adder->setIbvc(&browser);
        },
        {});
    ASSERT_NE(made, nullptr);
    buttonTitled(made, QStringLiteral("Visual Search…"))->click();
    VisualSearcher* searcher = nullptr;
    // The test gets no pointer to the searcher, so it looks through the top-level windows until a
    // visible one contains it.
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = top->findChild<VisualSearcher*>(); found && top->isVisible())
                searcher = found;
        return searcher != nullptr;
    }));
    EXPECT_EQ(searcher->host(), host.button);
    EXPECT_EQ(searcher->ibvc(), &browser);
    EXPECT_EQ(searcher->urlDirectory(), QUrl::fromLocalFile(QStringLiteral("/srv/photos/2026-12-17")));
    // No button has ended either popover, so the test closes both while the host and the browser
    // still exist.
    searcher->closePopover();
    made->closePopover();
}

TEST(CustomPrompterPosTest, StaysOpenOnAClickOutsideAndReportsItsButton)
{
    CustomPrompterPos::install();
    struct Ending
    {
        const char* button;
        bool cancelled;
    };
    // Each round makes a new host, prompter and counter, so the second ending does not see what
    // the first left behind.
    for (const Ending& ending : {Ending{"Continue", false}, Ending{"Cancel", true}}) {
        SCOPED_TRACE(ending.button);
        posprompt::HostWindow host;
        QPointer<CustomPrompter> made;
        posprompt::Closed closed;
        CustomPrompter::showPopoverForHostingView(
            host.button,
            [&](CustomPrompter* prompter) {
                made = prompter;
                prompter->setTitle(QStringLiteral("Please choose the background for your photo"));
            },
            [&](CustomPrompter* prompter) {
                ++closed.count;
                closed.didCancel = prompter->didCancel();
            });
        ASSERT_NE(qobject_cast<CustomPrompterPos*>(made.data()), nullptr) << "the registered prompter is made";
        // The callback above sets only the title, so this behavior is the prompter's own choice.
        // It is what keeps the popover open during the click below.
        EXPECT_EQ(made->behavior(), PopoverHostedViewController::Behavior::ApplicationDefined);
        EXPECT_NE(made->findChild<QLabel*>()->text().indexOf(QStringLiteral("background")), -1);
        if (!ending.cancelled) {
            EXPECT_FALSE(saveControlSnapshot(made->popover(), QStringLiteral("CustomPrompter")).isEmpty());
        }

        // Clicks near the corner of the host and then activates it, so the popover both sees a
        // click outside and loses the active window.
        QTest::mouseClick(host.window.get(), Qt::LeftButton, {}, QPoint(5, 5));
        host.window->activateWindow();
        spinFor(50);
        EXPECT_EQ(closed.count, 0);
        // An assertion, as the next line would otherwise dereference null.
        ASSERT_NE(made->popover(), nullptr);
        EXPECT_TRUE(made->popover()->isVisible());

        buttonTitled(made, QString::fromLatin1(ending.button))->click();
        ASSERT_TRUE(spinUntil([&] { return closed.count == 1; }));
        EXPECT_EQ(closed.didCancel, ending.cancelled);
    }
}

} // namespace
