#include "CustomerPanelControls.h"

#include "SpinUntil.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct TitleCase
{
    const char* name;
    QColor fill;
    QColor title;
};

class FilledButtonTitle : public testing::TestWithParam<TitleCase>
{
};

} // namespace

TEST_P(FilledButtonTitle, PicksBlackOnLightFillsAndWhiteOnDarkOnes)
{
    const TitleCase& c = GetParam();
    KVZFilledButton button;
    button.setTitle(QStringLiteral("End Session"));
    button.setFillColor(c.fill);
    EXPECT_EQ(button.titleColor(), c.title) << c.name << " luminance " << KVZFilledButton::luminance(c.fill);
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), c.title) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Fills, FilledButtonTitle,
    testing::Values(TitleCase{"white", Qt::white, Qt::black}, TitleCase{"black", Qt::black, Qt::white},
                    // The panel's default accent ("D06158") is dark enough for white.
                    TitleCase{"accent", QColor(0xD0, 0x61, 0x58), Qt::white},
                    // Just above and below the 0.6 threshold.
                    TitleCase{"light grey", QColor::fromRgbF(0.62f, 0.62f, 0.62f), Qt::black},
                    TitleCase{"mid grey", QColor::fromRgbF(0.58f, 0.58f, 0.58f), Qt::white},
                    // Green weighs most, blue least.
                    TitleCase{"green", QColor(0, 255, 0), Qt::black}, TitleCase{"blue", QColor(0, 0, 255), Qt::white},
                    // Other colour models are converted to sRGB first.
                    TitleCase{"hsv yellow", QColor::fromHsvF(1.0f / 6, 1, 1), Qt::black},
                    // An extended colour is measured as it stands: blue above 1 lifts it over 0.6,
                    // where clamping to sRGB would leave it below.
                    TitleCase{"extended", QColor::fromRgbF(0.0f, 0.7f, 3.0f), Qt::black},
                    // No fill is red, which takes white.
                    TitleCase{"none", QColor(), Qt::white}),
    [](const testing::TestParamInfo<TitleCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(KVZFilledButton, IsDrawnHalfClearWhilePressed)
{
    KVZFilledButton button;
    button.resize(200, 52);
    button.show();
    EXPECT_EQ(button.opacity(), 1.0);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(100, 26));
    EXPECT_EQ(button.opacity(), KVZFilledButton::kPressedOpacity);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(100, 26));
    EXPECT_EQ(button.opacity(), 1.0);
    // Styling again through a palette change does not loop and keeps the title colour.
    button.setFillColor(Qt::white);
    button.setPalette(QPalette(Qt::darkBlue));
    EXPECT_EQ(button.titleColor(), QColor(Qt::black));
}

TEST(KVZLabeledRowCell, TheWholeRowAnswersClicksOnlyOnceItHasAnAction)
{
    KVZLabeledRowCell row(QStringLiteral("note.text"), QStringLiteral("Notes:"), true);
    row.resize(280, 80);
    row.show();
    row.setValue(QStringLiteral("Allergic to flash"));
    const QPoint onValue = row.valueField()->geometry().center();

    // Without an action the parts answer for themselves and the cursor is the normal one.
    EXPECT_EQ(row.childAt(onValue), row.valueField());
    EXPECT_FALSE(row.testAttribute(Qt::WA_SetCursor));
    int clicks = 0;
    QTest::mouseClick(&row, Qt::LeftButton, {}, onValue);
    EXPECT_EQ(clicks, 0);

    // An action set later makes every part of the row the row itself.
    row.setOnClick([&] { ++clicks; });
    EXPECT_EQ(row.childAt(onValue), nullptr);
    EXPECT_EQ(row.childAt(row.iconView()->geometry().center()), nullptr);
    EXPECT_EQ(row.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&row, Qt::LeftButton, {}, onValue);
    EXPECT_EQ(clicks, 1);

    // No value clears the field.
    row.setValue(QString());
    EXPECT_EQ(row.value(), QStringLiteral(""));
}

TEST(KVZLabeledRowCell, StackedAndSideBySideRowsPlaceTheirParts)
{
    KVZLabeledRowCell stacked(QStringLiteral("gift"), QStringLiteral("Packages:"), true);
    KVZLabeledRowCell side(QStringLiteral("gift"), QStringLiteral("Packages:"), false);
    for (KVZLabeledRowCell* row : {&stacked, &side}) {
        row->setValue(QStringLiteral("Gold"));
        row->resize(400, row->sizeHint().height());
        row->show();
    }
    EXPECT_EQ(stacked.iconView()->size(), QSize(28, 28));
    EXPECT_EQ(side.iconView()->size(), QSize(22, 22));
    // Stacked: the value below the label, aligned with it; side by side: to its right.
    EXPECT_GT(stacked.valueField()->y(), stacked.labelField()->geometry().bottom());
    EXPECT_EQ(stacked.valueField()->x(), stacked.labelField()->x());
    EXPECT_GT(side.valueField()->x(), side.labelField()->geometry().right());
    // The icon is drawn from our own symbol.
    EXPECT_FALSE(stacked.iconView()->pixmap().isNull());
}

TEST(KVZNotesEditorViewController, ReturnBreaksTheLineCtrlReturnSavesEscapeCancels)
{
    KVZNotesEditorViewController editor(QStringLiteral("First line"));
    QStringList saved;
    int cancelled = 0;
    editor.setOnSave([&](const QString& text) { saved.append(text); });
    editor.setOnCancel([&] { ++cancelled; });
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.activateWindow();
    editor.focusTextView();
    QPlainTextEdit* text = editor.textView();

    // The insertion point starts at the end of the text.
    EXPECT_EQ(text->textCursor().position(), text->toPlainText().size());
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, QStringLiteral("second"));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("First line\nsecond"));
    EXPECT_TRUE(saved.isEmpty());

    QTest::keyClick(text, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(saved, QStringList({QStringLiteral("First line\nsecond")}));
    EXPECT_EQ(cancelled, 0);

    QTest::keyClick(text, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(saved.size(), 1);
    // The editor never closes itself.
    EXPECT_TRUE(editor.isVisible());
}

TEST(KVZNotesEditorViewController, OpensEmptyWithoutTextAndHasItsSize)
{
    KVZNotesEditorViewController editor{QString()};
    EXPECT_EQ(editor.initialText(), QStringLiteral(""));
    EXPECT_TRUE(editor.textView()->toPlainText().isEmpty());
    EXPECT_EQ(editor.size(), QSize(460, 300));
    // Saving an empty editor hands over the empty string, not nothing.
    QString saved = QStringLiteral("unset");
    editor.setOnSave([&](const QString& text) { saved = text; });
    editor.saveButton()->click();
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_FALSE(saved.isNull());
}
