// The button grid's model: grid states, group operations, moves across groups and the edited
// layout it hands back.
#include "ButtonGridViewModel.h"

#include "PackageFiles.h"
#include "QAVOPackageButton.h"
#include "QAVO_PackageButtonLayout.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>

namespace {

ButtonCellPtr cell(const QString& title = QStringLiteral("x"))
{
    return std::make_shared<ButtonCell>(new QPushButton(title));
}

QAbstractButton* packageButton(const QString& pluCode)
{
    return QAVOPackageButton::buttonForPackage(QAVO::packageForPLU(pluCode));
}

// Renders a group as its button texts in flat order, with "-" for an empty slot, so that a whole
// grid can be compared at once.
QStringList titles(const ButtonGroup& group)
{
    QStringList result;
    for (const ButtonCellPtr& c : group.cells())
        result.append(c ? c->button()->text() : QStringLiteral("-"));
    return result;
}

TEST(ButtonGridViewModel, GridStatesHoldExactlyRowsTimesColumnsSlots)
{
    // Three cells in a grid of four slots are padded with a null one at the end, and six are cut
    // to four.
    EXPECT_EQ(GridState::make(2, 2, {cell(), cell(), cell()}).cells.size(), 4);
    EXPECT_EQ(GridState::make(2, 2, {cell(), cell(), cell()}).cells.last(), nullptr);
    EXPECT_EQ(GridState::make(2, 2, {cell(), cell(), cell(), cell(), cell(), cell()}).cells.size(), 4);

    // The constructor takes columns before rows, while resize(), setCell() and cellAt() take the
    // row first. This group has 3 columns and 2 rows, so column 3 is just past the end and (1, 0)
    // is flat index 3.
    ButtonGroup group(std::nullopt, 3, 2);
    EXPECT_EQ(group.cellAt(-1, 0), nullptr);
    EXPECT_EQ(group.cellAt(0, 3), nullptr);
    QSignalSpy changes(&group, &ButtonGroup::gridChanged);
    group.setCell(cell(), 0, 3);
    group.setCell(cell(), -1, 0);
    EXPECT_EQ(changes.count(), 0);
    const ButtonCellPtr placed = cell(QStringLiteral("A"));
    group.setCell(placed, 1, 0);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(group.cells().at(3), placed);

    // Fewer columns keep each cell's row and column: (1, 0) moves from index 3 to index 2.
    group.resize(2, 2);
    EXPECT_EQ(group.cells().at(2), placed);
    // Each count is raised to at least 1, so a group keeps one slot even for zero or negative
    // sizes.
    group.resize(-3, 0);
    EXPECT_EQ(group.rows(), 1);
    EXPECT_EQ(group.columns(), 1);
}

TEST(ButtonGridViewModel, GrowingWithAButtonMakerFillsOnlyTheNewSlots)
{
    ButtonGroup group(QStringLiteral("G"), 2, 2, {cell("a"), cell("b"), cell("c"), cell("d")});
    int made = 0;
    const MakeButton make = [&made] { return new QPushButton(QStringLiteral("new%1").arg(++made)); };
    // Two rows of three add one slot at the end of each row, so the maker runs for flat indexes 2
    // and 5. The cells c and d keep their row and column, although their indexes go from 2 and 3
    // to 3 and 4.
    group.resize(2, 3, make);
    EXPECT_EQ(titles(group), (QStringList{"a", "b", "new1", "c", "d", "new2"}));
    group.resize(2, 2, make);
    EXPECT_EQ(titles(group), (QStringList{"a", "b", "c", "d"}));

    group.swapCells(0, 3);
    EXPECT_EQ(titles(group), (QStringList{"d", "b", "c", "a"}));
    group.swapCells(0, 4);   // past the slots: nothing
    EXPECT_EQ(titles(group), (QStringList{"d", "b", "c", "a"}));
}

TEST(ButtonGridViewModel, GroupsAreCreatedRemovedAndMoved)
{
    ButtonGridViewModel model;
    EXPECT_FALSE(model.canEdit());
    // Without a maker the slots of a new group stay empty; the group created after setMakeButton
    // gets a made button in each slot.
    model.createGroup(QStringLiteral("Plain"), 2, 2);
    EXPECT_EQ(titles(*model.groups().first()), (QStringList{"-", "-", "-", "-"}));
    model.setMakeButton([] { return new QPushButton(QStringLiteral("made")); });
    model.createGroup(QStringLiteral("Made"), 2, 1);
    EXPECT_EQ(titles(*model.groups().last()), (QStringList{"made", "made"}));
    EXPECT_EQ(model.groups().last()->cells().first()->columnSpan(), 1);
    model.createGroup(QStringLiteral("Third"), 1, 1);

    auto labels = [&model] {
        QStringList result;
        for (const ButtonGroupPtr& group : model.groups())
            result.append(group->label().value_or(QString()));
        return result;
    };
    // The target is a position counted before the move: 3 means behind the last of three groups,
    // so Plain ends up last. Counting it after the removal would put the group in the wrong place.
    model.moveGroups({0}, 3);
    EXPECT_EQ(labels(), (QStringList{"Made", "Third", "Plain"}));
    model.moveGroups({2}, 0);
    EXPECT_EQ(labels(), (QStringList{"Plain", "Made", "Third"}));
    QSignalSpy changes(&model, &ButtonGridViewModel::groupsChanged);
    model.removeGroup(QUuid::createUuid());
    EXPECT_EQ(labels().size(), 3);
    model.removeGroup(model.groups().at(1)->id());
    EXPECT_EQ(labels(), (QStringList{"Plain", "Third"}));
    // Two calls to removeGroup, two signals expected, although the unknown id of the first call
    // takes no group out.
    EXPECT_EQ(changes.count(), 2);
}

TEST(ButtonGridViewModel, CellsMoveWithinAndAcrossGroups)
{
    auto first = std::make_shared<ButtonGroup>(QStringLiteral("A"), 2, 1, QList<ButtonCellPtr>{cell("a0"), cell("a1")});
    // One cell for two slots leaves slot 1 empty, which the second move below needs as its target.
    auto second = std::make_shared<ButtonGroup>(QStringLiteral("B"), 2, 1, QList<ButtonCellPtr>{cell("b0")});
    ButtonGridViewModel model({first, second});
    QSignalSpy changed(&model, &ButtonGridViewModel::changed);

    model.moveCell(first, 0, first, 1);
    EXPECT_EQ(titles(*first), (QStringList{"a1", "a0"}));
    model.moveCell(first, 0, second, 1);   // onto an empty slot: moved, old slot empty
    EXPECT_EQ(titles(*first), (QStringList{"-", "a0"}));
    EXPECT_EQ(titles(*second), (QStringList{"b0", "a1"}));
    model.moveCell(first, 1, second, 0);   // onto a cell: swapped
    EXPECT_EQ(titles(*first), (QStringList{"-", "b0"}));
    EXPECT_EQ(titles(*second), (QStringList{"a0", "a1"}));
    // A move within a group, one onto an empty slot and a swap across groups count one signal
    // each, even where two groups are touched.
    EXPECT_EQ(changed.count(), 3);
    model.moveCell(first, 2, second, 0);   // source index equal to the slot count: nothing
    model.moveCell(first, -1, second, 0);
    EXPECT_EQ(titles(*second), (QStringList{"a0", "a1"}));
    EXPECT_EQ(changed.count(), 3);
}

TEST(ButtonGridViewModel, TheEditedLayoutHasEverySlotAndKeepsCodesOfMissingPackages)
{
    ASSERT_TRUE(postest::addPackage(QStringLiteral("MA"), QStringLiteral("Model A")));
    // No package is added for this code, so the code expected in the layout has to come from the
    // mark set on the button itself.
    QAbstractButton* missing = packageButton(QStringLiteral("NOPE"));
    QAVO_PackageButtonLayout::setMadeForPLU(missing, QStringLiteral("NOPE"));
    // The four cells stand for four cases: a known package, a missing one, an empty slot and a
    // button without a package. Slots 4 and 5 are filled up as empty.
    auto group = std::make_shared<ButtonGroup>(std::nullopt, 3, 2,
                                               QList<ButtonCellPtr>{std::make_shared<ButtonCell>(packageButton(QStringLiteral("MA"))),
                                                                    std::make_shared<ButtonCell>(missing), nullptr,
                                                                    std::make_shared<ButtonCell>(new QPushButton)});
    ButtonGridViewModel model({group, std::make_shared<ButtonGroup>(QStringLiteral("Other"), 1, 1)});
    const EditedLayout layout = model.exportLayout();
    ASSERT_EQ(layout.size(), 2);
    EXPECT_EQ(layout.first().first, QString());
    // Keys are "row.column", so the 3 columns and 2 rows give six of them, empty slots included.
    EXPECT_EQ(layout.first().second.keys(), (QStringList{"0.0", "0.1", "0.2", "1.0", "1.1", "1.2"}));
    EXPECT_EQ(layout.first().second.value(QStringLiteral("0.0")), QStringLiteral("MA"));
    EXPECT_EQ(layout.first().second.value(QStringLiteral("0.1")), QStringLiteral("NOPE"));
    // value() also returns an empty string for a key that is absent, so it is the key list above
    // that proves this slot is written out.
    EXPECT_EQ(layout.first().second.value(QStringLiteral("1.0")), QString());
    EXPECT_EQ(layout.last().first, QStringLiteral("Other"));
    EXPECT_TRUE(ButtonGridViewModel().exportLayout().isEmpty());

    int handedOver = 0;
    model.notifyDidEndEditing();   // no receiver: nothing
    model.setDidEndEditing([&handedOver](const EditedLayout&) { ++handedOver; });
    model.notifyDidEndEditing();
    EXPECT_EQ(handedOver, 1);
}

} // namespace
