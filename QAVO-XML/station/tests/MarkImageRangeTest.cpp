// The mark-range popover: the slider and the two numbers follow each other in whole numbers, and a
// confirmed popover hands the range to its opener.
#include "MarkImageRange.h"

#include "MRVKLN_RangeSlider.h"
#include "SpinUntil.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

namespace {

// Finds an editor that sits in a popover, whichever window holds it. Returns null until there is
// one, so callers ask again while the event loop runs.
MarkImageRange* openEditor()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* editor = window->findChild<MarkImageRange*>(); editor && editor->popover())
            return editor;
    return nullptr;
}

// Tag 0 cancels and tag 1 confirms. A button without the property reads as 0, so it would match a
// search for tag 0 too.
QPushButton* buttonTagged(MarkImageRange* editor, int tag)
{
    for (QPushButton* button : editor->findChildren<QPushButton*>())
        if (button->property("tag").toInt() == tag)
            return button;
    return nullptr;
}

} // namespace

TEST(MarkImageRange, SliderAndNumbersFollowEachOtherInWholeNumbers)
{
    MarkImageRange editor;
    editor.loadViewIfNeeded();
    NSRangeSlider* slider = editor.rangeSlider();
    EXPECT_TRUE(slider->onlyIntegers());
    EXPECT_TRUE(slider->isEnabled());
    slider->setMinValue(1);
    slider->setMaxValue(10);

    slider->setValue0(3.4);
    slider->setValue1(7.6);
    // Rounded to the nearest whole number and not cut off: 3.4 gives 3 and 7.6 gives 8.
    EXPECT_EQ(editor.firstIndex(), 3);
    EXPECT_EQ(editor.lastIndex(), 8);

    editor.setFirstIndex(2);
    editor.setLastIndex(9);
    EXPECT_EQ(slider->value0(), 2);
    EXPECT_EQ(slider->value1(), 9);
    EXPECT_EQ(slider->location(), 2);
    // The length is the distance between the knobs, 9 − 2 = 7, not the number of photos marked.
    EXPECT_EQ(slider->length(), 7);

    // Beyond the photos the knob stops at the last one, and the number follows it.
    slider->setValue1(14);
    EXPECT_EQ(editor.lastIndex(), 10);
}

TEST(MarkImageRange, ConfirmedRangeGoesToTheOpener)
{
    QWidget window;
    auto* host = new QPushButton(QStringLiteral("Mark Range"), &window);
    window.show();

    // The popover is opened anew for each button, with an empty result each time, so that a
    // cancelled round can be told by its missing value.
    for (const int tag : {0, 1}) {
        std::optional<std::tuple<qint64, qint64, bool>> chosen;
        // Opens on photos 4 to 6 of 12, with unmarking on and {0, 1} as the set to revert to.
        MarkImageRange::showForHostingView(host, 12, 4, 6, true, {0, 1},
                                           [&chosen](qint64 first, qint64 last, bool unmark) {
                                               chosen = std::make_tuple(first, last, unmark);
                                           });
        MarkImageRange* editor = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (editor = openEditor()) != nullptr; }));
        EXPECT_EQ(editor->rangeSlider()->maxValue(), 12);
        EXPECT_EQ(editor->rangeSlider()->value0(), 4);
        EXPECT_EQ(editor->rangeSlider()->value1(), 6);
        EXPECT_EQ(editor->revertSet(), MarkImageRange::IndexSet({0, 1}));
        // Only the end moves, so a confirmed popover hands back 4 to 11.
        editor->setLastIndex(11);

        // The editor is destroyed when its popover closes, and the guarded pointer then turns
        // null. The result is read only after that.
        QPointer<MarkImageRange> watched(editor);
        buttonTagged(editor, tag)->click();
        ASSERT_TRUE(spinUntil([&] { return watched.isNull(); }));
        if (tag == 0)
            EXPECT_FALSE(chosen.has_value()) << "cancelled";
        else
            EXPECT_EQ(chosen, std::make_tuple(qint64(4), qint64(11), true));
    }
}
