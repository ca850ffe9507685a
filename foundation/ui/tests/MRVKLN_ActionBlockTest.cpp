/*
 * Exercises blocks attached to Qt controls: each test attaches one, fires the control through its
 * own Qt call (a click, a value change, a trigger) and reads what the block recorded. The blocks
 * capture locals by reference, so those locals have to outlive every firing. An ordinary clicked
 * connection runs beside the block to show that replacing or clearing the block leaves other
 * listeners alone.
 */
#include "MRVKLN_ActionBlock.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <memory>

TEST(MRVKLN_ActionBlock, ButtonRunsItsBlockWithItself)
{
    QPushButton button(QStringLiteral("Print"));
    QList<QObject*> senders;
    int otherClicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++otherClicks; });
    MRVKLN_ActionBlock::setActionBlock(&button, [&](QObject* sender) { senders.append(sender); });
    button.click();
    EXPECT_EQ(senders, QList<QObject*>{&button});

    // A new block replaces the old one; it is not run twice.
    int second = 0;
    MRVKLN_ActionBlock::setActionBlock(&button, [&](QObject*) { ++second; });
    button.click();
    EXPECT_EQ(senders.size(), 1);
    EXPECT_EQ(second, 1);

    // No block: the click does nothing of ours, and other connections stay.
    MRVKLN_ActionBlock::setActionBlock(&button, {});
    // The kept block is read as a bool, so clearing with an empty one must leave something that
    // tests false.
    EXPECT_FALSE(MRVKLN_ActionBlock::actionBlock(&button));
    button.click();
    EXPECT_EQ(second, 1);
    // The plain connection counted all three clicks: under the first block, under the second and
    // with none.
    EXPECT_EQ(otherClicks, 3);
    MRVKLN_ActionBlock::performActionBlock(&button);   // nothing kept, nothing run
}

TEST(MRVKLN_ActionBlock, SliderAndMenuItems)
{
    QSlider slider;
    int changes = 0;
    MRVKLN_ActionBlock::setActionBlock(&slider, [&](QObject* sender) {
        EXPECT_EQ(sender, &slider);
        ++changes;
    });
    // A new slider stands at 0 in a range of 0 to 99, so 10 is a real change and is signalled
    // once; setting the present value would signal nothing.
    slider.setValue(10);
    EXPECT_EQ(changes, 1);

    QMenu menu;
    QObject* triggeredBy = nullptr;
    QAction* item = MRVKLN_ActionBlock::addItemWithTitle(&menu, QStringLiteral("Start a Sitting"),
                                                         QKeySequence(QStringLiteral("Ctrl+N")),
                                                         [&](QObject* sender) { triggeredBy = sender; });
    ASSERT_TRUE(item);
    EXPECT_EQ(menu.actions(), QList<QAction*>{item});
    EXPECT_EQ(item->text(), QStringLiteral("Start a Sitting"));
    EXPECT_EQ(item->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
    item->trigger();
    EXPECT_EQ(triggeredBy, item);
}

TEST(MRVKLN_ActionBlock, ButtonsWithTitlesAndImages)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    int clicks = 0;
    const auto count = [&](QObject*) { ++clicks; };
    // The buttons are made without a parent, so the unique_ptrs delete them.
    std::unique_ptr<QPushButton> both(MRVKLN_ActionBlock::buttonWithTitle(QStringLiteral("OK"), image, count));
    std::unique_ptr<QPushButton> imageOnly(MRVKLN_ActionBlock::buttonWithTitle(QString(), image, count));
    // The fallback title appears only when both title and image are missing; the image-only button
    // above keeps its empty text.
    std::unique_ptr<QPushButton> untitled(MRVKLN_ActionBlock::buttonWithTitle(QString(), QImage(), count));
    EXPECT_EQ(both->text(), QStringLiteral("OK"));
    EXPECT_FALSE(both->icon().isNull());
    EXPECT_TRUE(imageOnly->text().isEmpty());
    EXPECT_FALSE(imageOnly->icon().isNull());
    EXPECT_EQ(untitled->text(), QStringLiteral("Untitled Button"));
    for (QPushButton* button : {both.get(), imageOnly.get(), untitled.get()})
        button->click();
    EXPECT_EQ(clicks, 3);
}
