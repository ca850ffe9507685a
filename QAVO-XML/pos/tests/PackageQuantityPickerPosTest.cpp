/*
 * Types into the package quantity picker and checks the number that results. Digits join into one
 * number as long as each follows the last within a short window; after that the next digit starts
 * over. The window's timer goes through a static scheduler, which the fixture replaces with a fake
 * clock, so seconds pass only when a test says so. The open window is shared by the pickers and
 * outlives them, so it has to be ended between cases and between tests.
 */
#include "PackageQuantityPickerPos.h"

#include "ControlSnapshot.h"
#include "QAVO_FakeOrders.h"
#include "SalePromptHost.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// The picker's clock: the end of the digit window runs when the test lets 3 seconds pass after the
// last request, as the trailing coalesced run does.
struct FakeClock
{
    double now = 0;
    double due = 0;
    std::function<void()> pending;

    void schedule(std::function<void()> block)
    {
        // A new request replaces the waiting one and moves the end. With digits at 0 and 2.9
        // seconds, the window ends at 5.9 and not at 3.
        due = now + PackageQuantityPickerPos::kDigitWindowSeconds;
        pending = std::move(block);
    }
    void advance(double seconds)
    {
        now += seconds;
        // The block is taken out before it runs, so it can schedule a new one without that being
        // cleared afterwards.
        if (pending && now >= due)
            std::exchange(pending, nullptr)();
    }
};

// One key: a Qt key with its modifiers, then the seconds that pass before the next.
struct Key
{
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    double wait = 0.1;
};

struct QuantityCase
{
    const char* name;
    QVariant preset;
    std::vector<Key> keys;
    QVariant expected;   // invalid: no quantity
};

class PackageQuantityPickerPosTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The scheduler is static but holds this fixture's clock, so TearDown has to take it away
        // again.
        PackageQuantityPickerPos::setDigitWindowScheduler([this](std::function<void()> block) { clock.schedule(std::move(block)); });
        clock.advance(10);
    }
    void TearDown() override
    {
        // Ends a window that is still open while the clock exists. Otherwise the first digit of
        // the next test could be appended instead of starting a new number.
        clock.advance(10);
        PackageQuantityPickerPos::setDigitWindowScheduler({});
    }
    void press(QWidget* picker, const Key& key)
    {
        // The key comes first and the wait after it, so a key's wait is the gap before the next
        // key.
        QTest::keyClick(picker, Qt::Key(key.key), key.modifiers);
        clock.advance(key.wait);
    }

    FakeClock clock;
};

constexpr auto kKeypad = Qt::KeypadModifier;

TEST_F(PackageQuantityPickerPosTest, KeysChangeTheQuantity)
{
    // In the case where delete keeps the window open, 1 and 2 give 12, Backspace 2.9 seconds later
    // gives 1, and 5 another 2.9 seconds later gives 15. Had Backspace not restarted the window,
    // the 5 would have replaced the 1. Beyond four digits typing is ignored, so 1 to 6 leaves
    // 1234. The last case shows that the keypad's equal sign does not step up as the main one
    // does.
    const QuantityCase cases[] = {
        {"two digits within the window", 1, {{Qt::Key_1}, {Qt::Key_2}}, 12},
        {"a digit after the window replaces", 1, {{Qt::Key_1, {}, 3.5}, {Qt::Key_2}}, 2},
        {"the window restarts with each digit", 1, {{Qt::Key_1, {}, 2.9}, {Qt::Key_2, {}, 2.9}, {Qt::Key_3}}, 123},
        {"the first digit replaces the preset", 7, {{Qt::Key_3}}, 3},
        {"keypad digits", 1, {{Qt::Key_4, kKeypad}, {Qt::Key_2, kKeypad}}, 42},
        {"typing is capped at four digits", 1, {{Qt::Key_1}, {Qt::Key_2}, {Qt::Key_3}, {Qt::Key_4}, {Qt::Key_5}, {Qt::Key_6}}, 1234},
        {"delete drops the last digit", 12, {{Qt::Key_Backspace}}, 1},
        {"delete of one digit leaves 0", 7, {{Qt::Key_Backspace}}, 0},
        {"forward delete drops the first digit", 12, {{Qt::Key_Delete}}, 2},
        {"delete keeps the window open for the next digit", 1, {{Qt::Key_1}, {Qt::Key_2, {}, 2.9}, {Qt::Key_Backspace, {}, 2.9}, {Qt::Key_5}}, 15},
        {"down from 1 is 0", 1, {{Qt::Key_Down}}, 0},
        {"down from 0 stays 0", 0, {{Qt::Key_Down}}, 0},
        {"minus, keypad minus and left step down", 9, {{Qt::Key_Minus}, {Qt::Key_Minus, kKeypad}, {Qt::Key_Left}}, 6},
        {"equal, shifted plus, keypad plus, up and right step up", 1,
         {{Qt::Key_Equal}, {Qt::Key_Plus}, {Qt::Key_Plus, kKeypad}, {Qt::Key_Up}, {Qt::Key_Right}}, 6},
        {"up from no quantity is 1", QVariant(), {{Qt::Key_Up}}, 1},
        {"keypad clear leaves no quantity", 5, {{Qt::Key_Clear}}, QVariant()},
        {"other keys leave the quantity", 5, {{Qt::Key_A}, {Qt::Key_Equal, kKeypad}}, 5},
    };
    for (const QuantityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The window of the previous case may still be open although its picker is destroyed. Its
        // block runs here, so it cannot rely on that picker.
        clock.advance(10);
        PackageQuantityPickerPos picker;
        picker.loadViewIfNeeded();
        picker.setQuantity(c.preset);
        for (const Key& key : c.keys)
            press(&picker, key);
        // Validity is compared first because an invalid QVariant converts to 0, which would pass
        // for a real quantity of 0.
        EXPECT_EQ(picker.quantity().isValid(), c.expected.isValid());
        if (c.expected.isValid()) {
            EXPECT_EQ(picker.quantity().toLongLong(), c.expected.toLongLong());
        }
        // No quantity shows as an empty field, while 0 shows as the digit.
        EXPECT_EQ(picker.textField()->text(), c.expected.isValid() ? c.expected.toString() : QString());
        EXPECT_FALSE(picker.didCancel());
    }
}

TEST_F(PackageQuantityPickerPosTest, VirtualKeyCodesFollowTheStandardKeyboard)
{
    struct Code
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        int code;
    };
    // The main row's digit codes are not in order: a table that counts up would be wrong.
    const Code codes[] = {
        {Qt::Key_0, {}, 29}, {Qt::Key_1, {}, 18}, {Qt::Key_4, {}, 21}, {Qt::Key_5, {}, 23}, {Qt::Key_6, {}, 22},
        {Qt::Key_7, {}, 26}, {Qt::Key_8, {}, 28}, {Qt::Key_9, {}, 25}, {Qt::Key_0, kKeypad, 82}, {Qt::Key_7, kKeypad, 89},
        {Qt::Key_8, kKeypad, 91}, {Qt::Key_9, kKeypad, 92}, {Qt::Key_Return, {}, 36}, {Qt::Key_Enter, kKeypad, 76},
        {Qt::Key_Escape, {}, 53}, {Qt::Key_Backspace, {}, 51}, {Qt::Key_Delete, {}, 117}, {Qt::Key_Clear, kKeypad, 71},
        {Qt::Key_A, {}, -1},
    };
    for (const Code& c : codes) {
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(PackageQuantityPickerPos::virtualKeyCode(&event), c.code) << "key " << c.key;
    }
}

TEST_F(PackageQuantityPickerPosTest, WindowIsSharedByAllPickers)
{
    PackageQuantityPickerPos first;
    PackageQuantityPickerPos second;
    first.loadViewIfNeeded();
    second.loadViewIfNeeded();
    second.setQuantity(3);
    // Opens the window through the first picker only. The 2 then joins the second picker's preset
    // 3 as 32; with a window of its own, the second would show 2.
    press(&first, {Qt::Key_1});
    press(&second, {Qt::Key_2});
    EXPECT_EQ(second.quantity().toLongLong(), 32);
}

TEST_F(PackageQuantityPickerPosTest, KeyBufferKeepsTypedCharacters)
{
    PackageQuantityPickerPos picker;
    picker.loadViewIfNeeded();
    // Letters go into the buffer although they leave the quantity alone, and Backspace takes the
    // last character from the buffer as well.
    QTest::keyClicks(&picker, QStringLiteral("ab1"));
    EXPECT_EQ(picker.keybuffer(), QStringLiteral("ab1"));
    press(&picker, {Qt::Key_Backspace});
    EXPECT_EQ(picker.keybuffer(), QStringLiteral("ab"));
}

TEST_F(PackageQuantityPickerPosTest, ReturnSendsAndEscapeCancels)
{
    PackageQuantityPickerPos::install();
    auto package = std::make_shared<fakeorders::Package>();
    package->setObject(QStringLiteral("Wallets"), QStringLiteral("name"));
    package->setPluCode(QStringLiteral("W8"));

    struct Ending
    {
        int key;
        bool cancelled;
        QVariant quantity;
    };
    for (const Ending& ending : {Ending{Qt::Key_Return, false, 3}, Ending{Qt::Key_Enter, false, 3}, Ending{Qt::Key_Escape, true, QVariant()}}) {
        SCOPED_TRACE(ending.key);
        clock.advance(10);   // the window of the last round's digit has ended
        posprompt::HostWindow host;
        QPointer<PackageQuantityPicker> shown;
        posprompt::Closed closed;
        QVariant quantity;
        PackageQuantityPicker::showPopoverForHostingView(
            host.button,
            [&](PackageQuantityPicker* picker) {
                shown = picker;
                picker->setBehavior(PopoverHostedViewController::Behavior::ApplicationDefined);
                picker->setPackage(package);
                picker->setQuantity(1);
            },
            [&](PackageQuantityPicker* picker) {
                ++closed.count;
                closed.didCancel = picker->didCancel();
                // Read while the picker is closing, as it may be gone once the wait below ends.
                quantity = picker->quantity();
            });
        auto* picker = qobject_cast<PackageQuantityPickerPos*>(shown.data());
        ASSERT_NE(picker, nullptr) << "the registered picker is made";
        // The title is put together from the package's name and its PLU code.
        EXPECT_EQ(picker->title(), QStringLiteral("Wallets (W8)"));
        if (ending.key == Qt::Key_Escape) {
            EXPECT_FALSE(saveControlSnapshot(picker->popover(), QStringLiteral("PackageQuantityPicker")).isEmpty());
        }
        // Replaces the preset 1, as no window is open. Return and Enter report 3, while Escape
        // drops even the typed digit and reports no quantity.
        press(picker, {Qt::Key_3});
        QTest::keyClick(picker, Qt::Key(ending.key), ending.key == Qt::Key_Enter ? kKeypad : Qt::NoModifier);
        // The callbacks write to variables of this round, so the popover has to be closed before
        // the round ends.
        ASSERT_TRUE(spinUntil([&] { return closed.count == 1; }));
        EXPECT_EQ(closed.didCancel, ending.cancelled);
        EXPECT_EQ(quantity.isValid(), ending.quantity.isValid());
        if (ending.quantity.isValid()) {
            EXPECT_EQ(quantity.toLongLong(), ending.quantity.toLongLong());
        }
    }
}

} // namespace
