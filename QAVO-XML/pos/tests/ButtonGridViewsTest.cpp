// The package button grid's views on the real model: what selling and editing show, the steppers,
// rows and their entries, slots hosting buttons, and drags of cells and groups with their payloads.
#include "ButtonCellButtonView.h"
#include "ButtonCellDragPayload.h"
#include "ButtonGridCellView.h"
#include "ButtonGridContainerView.h"
#include "ButtonGridViewModel.h"
#include "ButtonGroupDragPayload.h"
#include "ButtonGroupView.h"
#include "EmptySlotView.h"
#include "NilableButtonWrapper.h"
#include "RowCellsView.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

namespace {

// A button that sells a package as the grid asks it: through its property "package".
QPushButton* sellingButton(const QString& title)
{
    auto* button = new QPushButton(title);
    button->setProperty("package", title);
    return button;
}

ButtonCellPtr viewsCell(QAbstractButton* button, int span = 1)
{
    return std::make_shared<ButtonCell>(button, span);
}

// Hands the data straight to the target, with no drag running, and frees it afterwards, so the
// caller must pass data that nothing else owns. The result tells whether the target accepted the
// drop.
template <class Target>
bool dropOn(Target* target, QMimeData* data)
{
    std::unique_ptr<QMimeData> owned(data);
    return target->performDrop(data);
}

QStringList labelsOf(const ButtonGridViewModel& model)
{
    QStringList labels;
    for (const ButtonGroupPtr& group : model.groups())
        labels.append(group->label().value_or(QString()));
    return labels;
}

TEST(ButtonGridViews, EmptyStatesAndAddGroup)
{
    ButtonGridViewModel model;
    ButtonGridContainerView view(&model);
    EXPECT_EQ(view.emptyStateText()->text(), QStringLiteral("No groups configured."));
    // The view is not shown in this test, so isVisible() would be false for its parts whatever
    // their state. isHidden() still tells which of them are switched off.
    EXPECT_FALSE(view.emptyState()->isHidden());
    // The button is shown and hidden through its parent, so the parent is what has to be asked.
    EXPECT_TRUE(view.addGroupButton()->parentWidget()->isHidden());

    model.setIsEditing(true);
    EXPECT_EQ(view.emptyStateText()->text(), QStringLiteral("Tap \"Add Group\" to create your first group."));
    EXPECT_FALSE(view.addGroupButton()->parentWidget()->isHidden());
    // The maker has to be in place before the click, because the four slots of the new group are
    // expected to be filled.
    model.setMakeButton([] { return new QPushButton(QStringLiteral("new")); });
    view.addGroupButton()->click();
    ASSERT_EQ(model.groups().size(), 1);
    EXPECT_EQ(model.groups().first()->label(), std::optional<QString>(QStringLiteral("New Group")));
    EXPECT_EQ(model.groups().first()->rows(), 2);
    EXPECT_EQ(model.groups().first()->columns(), 2);
    for (const ButtonCellPtr& made : model.groups().first()->cells())
        EXPECT_NE(made, nullptr);
    EXPECT_TRUE(view.emptyState()->isHidden());
    ASSERT_EQ(view.groupViews().size(), 1);

    // Deleting the last group brings the empty state back.
    view.groupViews().first()->deleteButton()->click();
    EXPECT_TRUE(model.groups().isEmpty());
    EXPECT_FALSE(view.emptyState()->isHidden());
}

TEST(ButtonGridViews, SteppersResizeWithinTheirRangesAndNameTheirCounts)
{
    auto group = std::make_shared<ButtonGroup>(QStringLiteral("G"), 2, 2);
    ButtonGridViewModel model({group}, true);
    ButtonGroupView view(group, &model);
    EXPECT_EQ(view.columnsStepper()->minimum(), 1);
    EXPECT_EQ(view.columnsStepper()->maximum(), 3);
    EXPECT_EQ(view.rowsStepper()->maximum(), 20);
    EXPECT_EQ(ButtonGroupView::stepperTitle(1, QStringLiteral("column")), QStringLiteral("1 column"));
    EXPECT_EQ(ButtonGroupView::stepperTitle(2, QStringLiteral("column")), QStringLiteral("2 columns"));
    EXPECT_EQ(ButtonGroupView::stepperTitle(1, QStringLiteral("row")), QStringLiteral("1 row"));
    EXPECT_EQ(ButtonGroupView::stepperTitle(20, QStringLiteral("row")), QStringLiteral("20 rows"));

    view.columnsStepper()->setValue(5);   // stops at 3
    // The group is read here, not the spin box, so the whole way from the stepper to the group and
    // back to the title is covered.
    EXPECT_EQ(group->columns(), 3);
    EXPECT_EQ(view.columnsTitle()->text(), QStringLiteral("3 columns"));
    view.rowsStepper()->setValue(0);      // stops at 1
    EXPECT_EQ(group->rows(), 1);
    EXPECT_EQ(view.rowsTitle()->text(), QStringLiteral("1 row"));
}

TEST(ButtonGridViews, SellingHidesRowsWithoutPackagesAndEmptyTitles)
{
    // Each row holds one button, in slots 0 and 3, but the one in row 1 has no "package" property.
    // Having a button is therefore not enough for a row to be shown while selling; editing shows
    // both rows.
    auto group = std::make_shared<ButtonGroup>(QStringLiteral("Prints"), 2, 2,
                                               QList<ButtonCellPtr>{viewsCell(sellingButton("A")), nullptr, nullptr,
                                                                    viewsCell(new QPushButton(QStringLiteral("no package")))});
    ButtonGridViewModel model({group}, false);
    ButtonGroupView view(group, &model);
    EXPECT_EQ(view.shownRows(), QList<int>{0});
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Prints"));
    EXPECT_FALSE(view.titleLabel()->isHidden());
    model.setIsEditing(true);
    EXPECT_EQ(view.shownRows(), (QList<int>{0, 1}));

    // Clearing the title stores no label; selling then shows no title.
    view.labelField()->clear();
    QTest::keyClick(view.labelField(), Qt::Key_Backspace);
    // The field is already empty after clear(), so Backspace has nothing to delete. The signal
    // that QLineEdit sends for typed changes is emitted by hand to bring the empty text to the
    // group.
    view.labelField()->textEdited(QString());
    EXPECT_EQ(group->label(), std::nullopt);
    model.setIsEditing(false);
    EXPECT_TRUE(view.titleLabel()->isHidden());
}

TEST(ButtonGridViews, RowEntriesCutSpansAtTheRowsEndAndShareItsWidth)
{
    // GridState::make takes rows before columns, so this is 2 rows of 3; the ButtonGroup below is
    // given the same shape as 3, 2.
    const GridState spanning = GridState::make(2, 3, {viewsCell(sellingButton("wide"), 2), nullptr, viewsCell(sellingButton("C")),
                                                      nullptr, nullptr, viewsCell(sellingButton("long"), 5)});
    const QList<ColumnEntry> first = RowCellsView::columnEntries(spanning, 0);
    // The walk starts at column 0, takes a span of 2 and goes on at column 2. Slot 1 is covered
    // and gets no entry, so three slots make two entries.
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first.at(0).flatIndex, 0);
    EXPECT_EQ(first.at(0).span, 2);
    EXPECT_EQ(first.at(1).flatIndex, 2);
    const QList<ColumnEntry> second = RowCellsView::columnEntries(spanning, 1);
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second.at(2).span, 1);   // 5 cut to the one column left
    // A span of 0 takes its own slot, so the row still ends.
    EXPECT_EQ(RowCellsView::columnEntries(GridState::make(1, 2, {viewsCell(sellingButton("z"), 0)}), 0).size(), 2);

    auto group = std::make_shared<ButtonGroup>(std::nullopt, 3, 2, spanning.cells);
    ButtonGridViewModel model({group});
    RowCellsView row(group, 0, &model);
    row.setState(group->grid(), false);
    // The spacing of 4 leaves 300 of the 304 pixels, which two views can share as whole widths of
    // 150. A width that does not divide evenly could make them differ by a pixel and fail the
    // comparison.
    row.resize(304, 40);
    row.show();
    // Lets the pending show and layout events run, so that the widths read below are the ones the
    // layout has given.
    QCoreApplication::processEvents();
    const QList<ButtonGridCellView*> views = row.cellViews();
    ASSERT_EQ(views.size(), 2);
    // The first cell spans two columns and the second one, yet both are equally wide: a span takes
    // slots away but adds no width.
    EXPECT_EQ(views.at(0)->width(), views.at(1)->width());
}

TEST(ButtonGridViews, SlotsHostTheirCellsButtonAndNameEmptyPlaces)
{
    auto group = std::make_shared<ButtonGroup>(std::nullopt, 5, 1);
    ButtonGridViewModel model({group}, true);
    ButtonGridCellView three(group, 3, &model);
    three.setState(nullptr, true);
    ButtonGridCellView four(group, 4, &model);
    four.setState(nullptr, true);
    const QString id = group->id().toString(QUuid::WithoutBraces);
    // The name joins the group's id, written without braces, and the flat index, which keeps the
    // empty slots of a group apart.
    EXPECT_EQ(three.objectName(), QStringLiteral("empty-%1-3").arg(id));
    EXPECT_EQ(four.objectName(), QStringLiteral("empty-%1-4").arg(id));
    EXPECT_TRUE(three.filledLayer()->isHidden());
    EXPECT_FALSE(three.emptyLayer()->isHidden());
    EXPECT_GE(three.sizeHint().height(), 28);

    // Heights: at least 28, else the button's own.
    auto* small = new QPushButton(QStringLiteral("small"));
    small->setFixedHeight(22);
    auto* tall = new QPushButton(QStringLiteral("tall"));
    tall->setFixedHeight(40);
    NilSafeButtonLayer layer(small);
    // The fixed height of 22 is below the minimum, so 28 wins; the 40 of the taller button is used
    // as it is. A layer without a button falls back to 28 as well.
    EXPECT_EQ(layer.height(), 28);
    layer.setButton(tall);
    EXPECT_EQ(layer.height(), 40);
    EXPECT_EQ(small->parentWidget(), nullptr);   // the old button left the container first
    // The count is taken after both buttons have been put in, so setting the same button again has
    // to leave it as it is.
    const int installs = layer.installCount();
    layer.setButton(tall);                       // unchanged: not put in again
    EXPECT_EQ(layer.installCount(), installs);
    layer.setButton(nullptr);
    EXPECT_EQ(layer.height(), 28);
    // The test frees both buttons itself. The layer let the small one go without a parent when the
    // tall one came in, and null has since taken the place of the tall one.
    delete small;
    delete tall;
}

TEST(ButtonGridViews, TheEditingLayerClicksOnATapAndLetsClicksThroughWhileSelling)
{
    auto* button = sellingButton("A");
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    const ButtonCellPtr filled = viewsCell(button);
    auto group = std::make_shared<ButtonGroup>(std::nullopt, 1, 1, QList<ButtonCellPtr>{filled});
    ButtonGridViewModel model({group}, true);
    ButtonCellButtonView slot;
    slot.setState(filled, group->id(), 0, true);
    slot.resize(90, 39);
    slot.show();
    EXPECT_EQ(slot.buttonLayer()->installedButton(), button);
    EXPECT_FALSE(slot.editingLayer()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The click goes to the layer lying over the button, not to the button. The one click counted
    // shows that the layer passes a tap on while it holds the mouse for drags.
    QTest::mouseClick(slot.editingLayer(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(clicks, 1);

    slot.setState(filled, group->id(), 0, false);
    // With this attribute Qt skips the layer when it looks for the widget under the mouse, so
    // while selling a press reaches the button beneath.
    EXPECT_TRUE(slot.editingLayer()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(slot.editingLayer()->acceptDrops());
    // A payload names a place, by group id and flat index, and not the button. Whoever receives it
    // has to look the cell up in the model.
    EXPECT_EQ(slot.dragPayload(), (ButtonCellDragPayload{group->id(), 0}));
    EXPECT_FALSE(slot.dragImage().isNull());
}

TEST(ButtonGridViews, PayloadsTravelAsTwoMemberJsonAndOddDataIsRefused)
{
    const ButtonCellDragPayload payload{QUuid::createUuid(), 7};
    const QJsonObject object = QJsonDocument::fromJson(payload.encoded()).object();
    // QJsonObject returns its keys sorted, so cellIndex comes first whatever order they were
    // written in.
    EXPECT_EQ(object.keys(), (QStringList{"cellIndex", "groupID"}));
    // A UUID without braces has 32 hex digits and 4 hyphens, 36 characters; with braces it would
    // be 38.
    EXPECT_EQ(object.value(QStringLiteral("groupID")).toString().size(), 36);
    EXPECT_EQ(object.value(QStringLiteral("cellIndex")).toInt(), 7);
    EXPECT_EQ(ButtonCellDragPayload::decoded(payload.encoded()), payload);
    const ButtonGroupDragPayload group{QUuid::createUuid()};
    EXPECT_EQ(ButtonGroupDragPayload::decoded(group.encoded()), group);

    const QByteArray id = payload.groupID.toString(QUuid::WithoutBraces).toUtf8();
    // The entries cover empty bytes, text that is no JSON, an array in place of an object, a
    // missing member, an index given as text or as a fraction, an id that is no UUID or no string,
    // an index far beyond int, and brackets nested without an end. The last one has both members
    // in good form and differs by a third one of 2000 characters.
    const QByteArray hostile[] = {
        "", "not json", "[1, 2]", "{\"groupID\": \"" + id + "\"}", "{\"cellIndex\": 1}",
        "{\"groupID\": \"" + id + "\", \"cellIndex\": \"1\"}", "{\"groupID\": \"" + id + "\", \"cellIndex\": 1.5}",
        "{\"groupID\": \"nope\", \"cellIndex\": 1}", "{\"groupID\": 12, \"cellIndex\": 1}",
        "{\"groupID\": \"" + id + "\", \"cellIndex\": 1e300}", QByteArray(4096, '['),
        "{\"groupID\": \"" + id + "\", \"cellIndex\": 1, \"pad\": \"" + QByteArray(2000, 'x') + "\"}",
    };
    // Only the first 80 bytes go into the failure text, since two of the entries run to thousands
    // of characters.
    for (const QByteArray& bytes : hostile)
        EXPECT_EQ(ButtonCellDragPayload::decoded(bytes), std::nullopt) << bytes.left(80).constData();
    // QUuid itself can read an id in braces, but the payload refuses that form and takes the one
    // it writes.
    EXPECT_EQ(ButtonGroupDragPayload::decoded("{\"groupID\": \"{" + id + "}\"}"), std::nullopt);
}

TEST(ButtonGridViews, CellsDropOnSlotsAndGroupsOnGroupsOnly)
{
    const ButtonCellPtr moving = viewsCell(sellingButton("A"));
    auto first = std::make_shared<ButtonGroup>(QStringLiteral("one"), 2, 1, QList<ButtonCellPtr>{moving});
    auto second = std::make_shared<ButtonGroup>(QStringLiteral("two"), 2, 1);
    auto third = std::make_shared<ButtonGroup>(QStringLiteral("three"), 1, 1);
    ButtonGridViewModel model({first, second, third}, true);
    ButtonGridContainerView grid(&model);
    grid.resize(400, 500);
    grid.show();
    const QList<ButtonGroupView*> groups = grid.groupViews();
    ASSERT_EQ(groups.size(), 3);

    // A cell of the first group dropped on an empty slot of the second moves there.
    ButtonGridCellView* target = groups.at(1)->rowView(0)->cellViews().at(1);
    // Kinds are kept apart by the payload: a group's payload is refused by a slot, and further
    // down a cell's payload is refused by a group, although the group named exists in both cases.
    EXPECT_FALSE(dropOn(target->emptyLayer(), ButtonGroupDragPayload{first->id()}.mimeData()));   // group on a slot
    EXPECT_TRUE(dropOn(target->emptyLayer(), ButtonCellDragPayload{first->id(), 0}.mimeData()));
    EXPECT_EQ(first->cells().at(0), nullptr);
    // The same shared pointer is expected in the new place, so the cell itself has moved and is no
    // copy.
    EXPECT_EQ(second->cells().at(1), moving);
    // A payload naming a group that is gone is refused; one past the cells is accepted, changing nothing.
    ButtonGridCellView* other = grid.groupViews().at(1)->rowView(0)->cellViews().at(0);
    EXPECT_FALSE(dropOn(other->emptyLayer(), ButtonCellDragPayload{QUuid::createUuid(), 0}.mimeData()));
    EXPECT_TRUE(dropOn(other->emptyLayer(), ButtonCellDragPayload{first->id(), 9}.mimeData()));
    EXPECT_EQ(second->cells().at(1), moving);

    // Groups: the first dropped on the third, then the (new) third on the first.
    EXPECT_FALSE(dropOn(grid.groupViews().at(2), ButtonCellDragPayload{first->id(), 0}.mimeData()));
    // Dropped on a group further down, the moved group lands behind it; dropped on one further up,
    // it lands before it. So "one" goes from first to last over "three", and back to first over
    // "two". With a single rule for both directions one end of the list could not be reached.
    EXPECT_TRUE(dropOn(grid.groupViews().at(2), ButtonGroupDragPayload{first->id()}.mimeData()));
    EXPECT_EQ(labelsOf(model), (QStringList{"two", "three", "one"}));
    EXPECT_TRUE(dropOn(grid.groupViews().at(0), ButtonGroupDragPayload{first->id()}.mimeData()));
    EXPECT_EQ(labelsOf(model), (QStringList{"one", "two", "three"}));
    model.setIsEditing(false);
    // The payload is a good one and its group exists; editing being off is what makes the drop
    // fail.
    EXPECT_FALSE(dropOn(grid.groupViews().at(0), ButtonGroupDragPayload{third->id()}.mimeData()));
}

TEST(ButtonGridViews, EndingEditingHandsTheLayoutOverOnce)
{
    int handedOver = 0;
    ButtonGridViewModel model({std::make_shared<ButtonGroup>(std::nullopt, 3, 2)}, false);
    // The receiver is set before the container is made, so a handover during construction would be
    // counted too.
    model.setDidEndEditing([&handedOver](const EditedLayout&) { ++handedOver; });
    ButtonGridContainerView grid(&model);
    EXPECT_EQ(handedOver, 0);   // made with editing off: nothing
    model.setIsEditing(true);
    EXPECT_EQ(handedOver, 0);
    model.setIsEditing(false);
    EXPECT_EQ(handedOver, 1);
    // Only the change from editing to selling hands the layout over. Setting false again is no
    // change, so the count stays at 1.
    model.setIsEditing(false);
    EXPECT_EQ(handedOver, 1);
    EXPECT_DOUBLE_EQ(ButtonGridContainerView::springProgress(0), 0);
    EXPECT_DOUBLE_EQ(ButtonGridContainerView::springProgress(1), 1);
    // The curve is fixed at 0 and 1 at its ends and is past nine tenths by half of its time, so
    // most of the movement comes early.
    EXPECT_GT(ButtonGridContainerView::springProgress(0.5), 0.9);
}

} // namespace
