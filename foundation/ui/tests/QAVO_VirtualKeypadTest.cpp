/*
 * Covers an on-screen keypad that types into a line edit and clicks two ordinary buttons on the
 * user's behalf. A tap finds the key under the pointer, and on release over that same key it is
 * fired: it edits the focused field, clicks a button or switches between the digit and letter
 * layouts. The fixture puts keypad, field and buttons into an active window because typing depends
 * on the field having focus. The remaining tests build a keypad alone to check key geometry,
 * drawing and a field that is not on screen. Keys are addressed by row and column, which change
 * meaning with the layout.
 */
#include "ControlSnapshot.h"
#include "QAVO_VirtualKeypad.h"
#include "UiSpin.h"

#include <QImage>
#include <QLineEdit>
#include <QPointingDevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A new-customer screen: a name field, a go and a cancel button, and a keypad over dark green.
class VirtualKeypadTest : public ::testing::Test
{
protected:
    // The layout makes the window the parent of all four widgets, so it deletes them. The wait for
    // activation comes before setFocus() because a field in an inactive window does not get the
    // focus.
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit;
        submit = new QPushButton("Go");
        cancel = new QPushButton("Cancel");
        keypad = new QAVO_VirtualKeypad;
        keypad->setFixedSize(444, 560);
        keypad->setBackgroundFillColor(QColor(0x3A, 0x57, 0x4A));
        keypad->setTargetTextField(field);
        keypad->setSubmitButton(submit);
        keypad->setCancelButton(cancel);
        for (QWidget* widget : {static_cast<QWidget*>(field), static_cast<QWidget*>(submit), static_cast<QWidget*>(cancel),
                                static_cast<QWidget*>(keypad)})
            layout->addWidget(widget);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));
    }

    // Asks the keypad for the key's place, so the taps follow whichever layout is showing.
    QPoint centreOfKey(qint64 row, qint64 col) const { return keypad->rectForKeyAtRow(row, col).center().toPoint(); }
    void tap(qint64 row, qint64 col) { QTest::mouseClick(keypad, Qt::LeftButton, Qt::NoModifier, centreOfKey(row, col)); }

    QWidget window;
    QLineEdit* field = nullptr;
    QPushButton* submit = nullptr;
    QPushButton* cancel = nullptr;
    QAVO_VirtualKeypad* keypad = nullptr;
};

TEST_F(VirtualKeypadTest, APressTypesIntoTheFieldWhichKeepsTheFocus)
{
    // QLineEdit sends textEdited for user edits but not for setText(), so this count shows that
    // the keypad edits as a user would.
    QSignalSpy edited(field, &QLineEdit::textEdited);
    tap(0, 0);   // "1"
    EXPECT_EQ(field->text(), "1");
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), field);

    // A touch types as well, and the symbols type like digits.
    QPointingDevice* screen = touchScreen();
    // The touch is sent to the window, so the key's centre has to be mapped out of the keypad's
    // own coordinates.
    const QPoint at = keypad->mapTo(&window, centreOfKey(4, 2));   // "@"
    QTest::touchEvent(&window, screen).press(0, at, &window);
    EXPECT_EQ(keypad->pressedRow(), 4);
    EXPECT_EQ(keypad->pressedCol(), 2);
    QTest::touchEvent(&window, screen).release(0, at, &window);
    tap(3, 0);   // "*"
    tap(4, 3);   // "."
    EXPECT_EQ(field->text(), "1@*.");
    EXPECT_EQ(edited.count(), 4);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_FALSE(keypad->hasFocus());
    EXPECT_EQ(keypad->pressedRow(), -1);
    saveControlSnapshot(&window, "QAVO_VirtualKeypad-screen");
}

TEST_F(VirtualKeypadTest, TheFieldIsFocusedBeforeTyping)
{
    // Moves the focus away first, so the tap has to bring it back to the field for the "5" to
    // arrive.
    submit->setFocus();
    ASSERT_TRUE(spinUntil([&] { return submit->hasFocus(); }));
    tap(1, 1);   // "5"
    EXPECT_EQ(field->text(), "5");
    EXPECT_TRUE(field->hasFocus());
}

TEST_F(VirtualKeypadTest, DeleteAndSelections)
{
    tap(3, 2);   // "⌫" on an empty field
    EXPECT_EQ(field->text(), "");
    // setText() leaves the cursor at the end, so the next delete removes the "5".
    field->setText("12345");
    tap(3, 2);
    EXPECT_EQ(field->text(), "1234");
    // Start and length, not start and end. With a selection, delete removes just the selected
    // text, leaving "14".
    field->setSelection(1, 2);   // "23"
    tap(3, 2);
    EXPECT_EQ(field->text(), "14");
    field->setSelection(0, 1);
    tap(2, 2);   // "9" replaces the selection
    EXPECT_EQ(field->text(), "94");

    // The field's own rules hold.
    field->setMaxLength(2);
    tap(0, 0);
    EXPECT_EQ(field->text(), "94");
    field->setReadOnly(true);
    tap(3, 2);
    EXPECT_EQ(field->text(), "94");
}

TEST_F(VirtualKeypadTest, AKeyCountsOnlyWhenReleasedOverTheKeyWhereThePressBegan)
{
    const QPoint one = centreOfKey(0, 0);
    const QPoint two = centreOfKey(0, 1);
    QTest::mousePress(keypad, Qt::LeftButton, Qt::NoModifier, one);
    QTest::mouseMove(keypad, two);
    EXPECT_EQ(keypad->pressedRow(), -1);   // popped up while off the key
    // The key where the press began is remembered separately from the one drawn as pressed, which
    // is how sliding back can press it again.
    EXPECT_EQ(keypad->downRow(), 0);
    QTest::mouseRelease(keypad, Qt::LeftButton, Qt::NoModifier, two);
    EXPECT_EQ(field->text(), "");

    QTest::mousePress(keypad, Qt::LeftButton, Qt::NoModifier, one);
    QTest::mouseMove(keypad, two);
    QTest::mouseMove(keypad, one + QPoint(5, 5));
    EXPECT_EQ(keypad->pressedRow(), 0);
    EXPECT_EQ(keypad->pressedCol(), 0);
    QTest::mouseRelease(keypad, Qt::LeftButton, Qt::NoModifier, one + QPoint(5, 5));
    // Only the second press counted: the first was released over "2" and typed neither key.
    EXPECT_EQ(field->text(), "1");

    // The gap between keys is nothing.
    const QRectF left = keypad->rectForKeyAtRow(0, 0);
    // Keys are 8 points apart, so 4 past the right edge is the middle of the gap.
    const QPoint gap(int(left.right() + 4), int(left.center().y()));
    // The three results are optional; null may be passed when only the hit matters.
    EXPECT_FALSE(keypad->key(nullptr, nullptr, nullptr, gap));
    QTest::mousePress(keypad, Qt::LeftButton, Qt::NoModifier, gap);
    EXPECT_EQ(keypad->pressedRow(), -1);
    EXPECT_EQ(keypad->downRow(), -1);
    QTest::mouseRelease(keypad, Qt::LeftButton, Qt::NoModifier, gap);
    EXPECT_EQ(field->text(), "1");
}

TEST_F(VirtualKeypadTest, SubmitAndCancelClickTheirButtons)
{
    QSignalSpy submitted(submit, &QPushButton::clicked);
    QSignalSpy cancelled(cancel, &QPushButton::clicked);
    // In the seven-row default layout, row 5 is submit and row 6 is cancel, each a single key.
    tap(5, 0);
    tap(6, 0);
    EXPECT_EQ(submitted.count(), 1);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_TRUE(field->hasFocus());

    keypad->setSubmitButton(nullptr);
    // The keypad is not told, so it has to notice the deletion itself; the tap on row 6 below
    // would otherwise reach a dead button.
    delete cancel;   // a button that went away is no longer clicked
    cancel = nullptr;
    tap(5, 0);
    tap(6, 0);
    EXPECT_EQ(submitted.count(), 1);
}

TEST_F(VirtualKeypadTest, LettersAndBack)
{
    tap(4, 0);   // "ABC"
    EXPECT_TRUE(keypad->showsLetters());
    // The taps below rely on the five-row letter layout, where row 2 starts with "123" and then
    // "Z". Hence ASSERT, which stops before wrong keys are tapped.
    ASSERT_EQ(keypad->rows().size(), 5);
    tap(0, 0);   // "Q"
    tap(2, 1);   // "Z"
    EXPECT_EQ(field->text(), "QZ");
    saveControlSnapshot(keypad, "QAVO_VirtualKeypad-letters");
    tap(2, 0);   // "123"
    EXPECT_FALSE(keypad->showsLetters());
    EXPECT_EQ(keypad->rows().size(), 7);

    keypad->setShowsLetters(true);
    // Digits only overrides the letters shown just before. It also drops the row with "ABC" and
    // the symbols, which leaves six rows instead of seven.
    keypad->setDigitsOnly(true);
    EXPECT_FALSE(keypad->showsLetters());
    EXPECT_EQ(keypad->rows().size(), 6);
}

TEST(VirtualKeypad, LayoutGeometry)
{
    QAVO_VirtualKeypad keypad;
    keypad.resize(600, 400);

    // The default layout: 420 wide, centred; seven rows with 8-point gaps.
    EXPECT_EQ(keypad.keyAreaRect(), QRectF(90, 12, 420, 376));
    // Seven rows have six gaps between them, so each is 328 / 7, about 46.9 high.
    const double rowHeight = (376 - 6 * 8) / 7.0;
    EXPECT_EQ(keypad.rectForKeyAtRow(0, 0), QRectF(90, 12, (420 - 16) / 3.0, rowHeight));
    EXPECT_EQ(keypad.rectForKeyAtRow(6, 0), QRectF(90, 12 + 6 * (rowHeight + 8), 420, rowHeight));
    // Rows and columns outside the layout, negative ones included, give a null rectangle.
    EXPECT_TRUE(keypad.rectForKeyAtRow(7, 0).isNull());
    EXPECT_TRUE(keypad.rectForKeyAtRow(0, 3).isNull());
    EXPECT_TRUE(keypad.rectForKeyAtRow(-1, 0).isNull());

    // Digits only: "0" and "⌫" take half their row each, submit and cancel the whole width.
    keypad.setDigitsOnly(true);
    EXPECT_EQ(keypad.rows()[3], QStringList({"0", QString(QChar(0x232B))}));
    EXPECT_DOUBLE_EQ(keypad.rectForKeyAtRow(3, 0).width(), (420 - 8) / 2.0);
    // The first key is (420 - 8) / 2 = 206 wide, so the second starts at 90 + 206 + 8 = 304.
    EXPECT_DOUBLE_EQ(keypad.rectForKeyAtRow(3, 1).left(), 90 + (420 - 8) / 2.0 + 8);
    EXPECT_DOUBLE_EQ(keypad.rectForKeyAtRow(4, 0).width(), 420);
    EXPECT_DOUBLE_EQ(keypad.rectForKeyAtRow(5, 0).width(), 420);

    // Letters: at least 560 wide; full rows fill the area, the nine-key row is centred.
    keypad.setDigitsOnly(false);
    keypad.setShowsLetters(true);
    const QRectF area = keypad.keyAreaRect();
    EXPECT_EQ(area, QRectF(20, 12, 560, 376));
    // Ten keys and nine gaps of 8 fill the 560, so a letter key is 48.8 wide.
    const double unit = (560 - 72) / 10.0;
    EXPECT_DOUBLE_EQ(keypad.rectForKeyAtRow(0, 0).left(), 20);
    EXPECT_DOUBLE_EQ(keypad.rectForKeyAtRow(0, 9).right(), 580);
    // Nine keys fill this row because its two end keys are wider, 77.2 each. Check: 2 * 77.2 + 7 *
    // 48.8 + 8 * 8 = 560.
    EXPECT_DOUBLE_EQ(keypad.rectForKeyAtRow(2, 0).width(), 1.5 * unit + 0.5 * 8);
    EXPECT_DOUBLE_EQ(keypad.rectForKeyAtRow(2, 0).left(), 20);
    EXPECT_DOUBLE_EQ(keypad.rectForKeyAtRow(2, 8).right(), 580);
    // Nine plain keys take 9 * 48.8 + 64 = 503.2, so the left and right margins must both be 28.4.
    EXPECT_DOUBLE_EQ(keypad.rectForKeyAtRow(1, 0).left() - 20, 580 - keypad.rectForKeyAtRow(1, 8).right());
    EXPECT_DOUBLE_EQ(keypad.rectForKeyAtRow(3, 0).width(), 560);

    // Narrower than the letters need: the area is the inset bounds, never wider.
    keypad.resize(500, 300);
    EXPECT_EQ(keypad.keyAreaRect(), QRectF(12, 12, 476, 276));

    QString found;
    qint64 row = -1;
    qint64 col = -1;
    ASSERT_TRUE(keypad.key(&found, &row, &col, keypad.rectForKeyAtRow(2, 8).center()));
    EXPECT_EQ(found, QString(QChar(0x232B)));
    EXPECT_EQ(row, 2);
    EXPECT_EQ(col, 8);
    // Lies in the 12-point margin, outside the key area.
    EXPECT_FALSE(keypad.key(&found, &row, &col, QPointF(2, 2)));
}

TEST(VirtualKeypad, AFieldNotOnScreenGetsNothing)
{
    QLineEdit field;
    QAVO_VirtualKeypad keypad;
    keypad.resize(444, 560);
    keypad.setTargetTextField(&field);
    // The field was never shown, so the key must be dropped; the same call after the target is
    // cleared must be harmless too.
    keypad.fireKey("7");
    EXPECT_EQ(field.text(), "");
    keypad.setTargetTextField(nullptr);
    keypad.fireKey("7");
    EXPECT_EQ(keypad.focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(keypad.testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST(VirtualKeypad, DrawsKeysTitlesAndTheAccentedSubmitKey)
{
    QAVO_VirtualKeypad keypad;
    keypad.resize(444, 560);
    keypad.setBackgroundFillColor(QColor(0x3A, 0x57, 0x4A));
    keypad.setDigitsOnly(true);
    keypad.setSubmitTitle("UNLOCK");
    const QString path = saveControlSnapshot(&keypad, "QAVO_VirtualKeypad-digits");
    ASSERT_FALSE(path.isEmpty());
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    const QColor background(0x3A, 0x57, 0x4A);
    // Inside the 12-point margin, where no key is drawn.
    EXPECT_EQ(image.pixelColor(3, 3), background);
    // The submit key is yellow away from its title.
    const QRectF submitKey = keypad.rectForKeyAtRow(4, 0);
    EXPECT_EQ(image.pixelColor(int(submitKey.left() + 12), int(submitKey.center().y())), QColor(255, 204, 0));
    // An ordinary key is lighter than the background, and its title is drawn in white.
    const QRectF five = keypad.rectForKeyAtRow(1, 1);
    EXPECT_GT(qGray(image.pixel(int(five.left() + 6), int(five.top() + 20))), qGray(background.rgb()));
    // Counts near-white pixels over the whole key, so the check does not depend on where the font
    // puts the strokes of the "5".
    int whitePixels = 0;
    for (int x = int(five.left()); x < int(five.right()); ++x)
        for (int y = int(five.top()); y < int(five.bottom()); ++y)
            whitePixels += qGray(image.pixel(x, y)) > 230;
    EXPECT_GT(whitePixels, 20);
}

} // namespace
