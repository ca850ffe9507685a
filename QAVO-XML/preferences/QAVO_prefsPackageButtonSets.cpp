/*
 * Edits the named sets of package buttons that the station can show: one set is picked in a
 * pop-up, drawn in a grid, and added, duplicated, renamed, deleted or rearranged. The working
 * state is a list of sets and a selected index, and pop-up and grid are refilled from these.
 * Changes are written to the defaults as a whole list, and an observer on the same key rebuilds
 * list and selection from it, looking up the selection by the stored current title. A caller that
 * makes another title current therefore has to store that title before the list. Dialogs answer
 * through callbacks, so their code looks sets up again by title or content instead of trusting an
 * earlier index. Deletion goes through the window's undo history when there is one.
 */
#include "QAVO_prefsPackageButtonSets.h"

#include "PackageButtonsEditor.h"
#include "PackagesPicker.h"
#include "QAVO_PackageButtonGridView.h"
#include "QAVO_WorkflowPreferences.h"
#include "Renamer.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "Logger.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_NSString.h"
#include "PackageButtonAction.h"
#include "QAVOPackageButton.h"
#include "QAVO_PackageButtonLayout.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>

const QString QAVO_prefsPackageButtonSets::kDeleteActionName = QStringLiteral("Delete Button Set");
const QString QAVO_prefsPackageButtonSets::kFirstSetTitle = QStringLiteral("Main");

namespace {

using Layout = QAVO_PackageButtonLayout;

// The leading decimal digits of a text as a number; 0 without any.
int leadingNumber(const QString& text)
{
    // Stops after nine digits, so the number always fits an int. "12abc" gives 12 and "1,1" gives
    // 1, which lets comma keys pass through the width calculation.
    qsizetype digits = 0;
    while (digits < text.size() && digits < 9 && text.at(digits).isDigit())
        ++digits;
    return digits ? text.left(digits).toInt() : 0;
}

// A layout as the station's grid shows it: its labelled groups that name a PLU code, in order, each
// with its filled cells only.
QList<QPair<QString, QVariantMap>> shownGroups(const QVariantMap& layout)
{
    // This form exists for comparing two layouts. Blank cells and groups without a filled cell
    // drop out, and group numbers are not kept, so two layouts that differ only in those count as
    // the same.
    QList<QPair<QString, QVariantMap>> groups;
    const Layout::Split split = Layout::splitLayout(layout);
    for (const QString& group : split.groupOrder()) {
        QVariantMap filled;
        const QVariantMap cells = split.cellsByGroup.value(group);
        for (auto cell = cells.cbegin(); cell != cells.cend(); ++cell) {
            int row = 0;
            int column = 0;
            Layout::slotPosition(cell.key(), &row, &column);
            if (!cell.value().toString().isEmpty())
                filled.insert(QStringLiteral("%1.%2").arg(row).arg(column), cell.value());
        }
        if (!filled.isEmpty())
            groups.append({split.labels.value(group).toString(), filled});
    }
    return groups;
}

// The keys make the map non-empty although it holds no button. setButtonGroup and reloadButtonSet
// treat an empty map as a set without a layout of its own, so this keeps a new set from showing
// the fallback buttons instead.
const QVariantMap kEmptySetLayout{{QStringLiteral("0,0"), QString(QLatin1String(""))},
                                  {QStringLiteral("0,1"), QString(QLatin1String(""))},
                                  {QStringLiteral("1,0"), QString(QLatin1String(""))},
                                  {QStringLiteral("1,1"), QString(QLatin1String(""))}};

// What the package button editor starts from for a set: its cells and labels, or one empty group
// for a set that has none (the four comma keys of an empty set name no slot).
QVariantMap editorLayoutForSet(const QVariantMap& layout)
{
    QVariantMap usable;
    for (auto entry = layout.cbegin(); entry != layout.cend(); ++entry) {
        const QStringList parts = entry.key().split(QLatin1Char('.'));
        const bool numeric = std::all_of(parts.cbegin(), parts.cend(), [](const QString& part) {
            return !part.isEmpty() && std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c.isDigit(); });
        });
        if (numeric && parts.size() <= 3)
            usable.insert(entry.key(), entry.value());
    }
    if (usable.isEmpty())
        usable = {{QStringLiteral("0"), QStringLiteral("Group 1")},
                  {QStringLiteral("0.0.0"), QString(QLatin1String(""))},
                  {QStringLiteral("0.0.1"), QString(QLatin1String(""))}};
    return usable;
}

} // namespace

// Deleting a set, in the window's history: the deletion itself ran before the command was pushed;
// undoing puts the same set back at its index and selects it, redoing asks again and removes
// exactly the set the undo put back.
class DeleteButtonSetCommand : public QUndoCommand
{
public:
    // The index and the flag live in shared pointers because a redo's confirmation callback holds
    // them too and may outlast this command. The flag starts as true since the set is already out
    // of the list here.
    DeleteButtonSetCommand(QAVO_prefsPackageButtonSets* owner, PackageButtonGroup set, int index)
        : QUndoCommand(QAVO_prefsPackageButtonSets::kDeleteActionName)
        , m_owner(owner)
        , m_set(std::move(set))
        , m_index(std::make_shared<int>(index))
        , m_deleted(std::make_shared<bool>(true))
    {}

    // QUndoStack::push calls redo at once. That first call is swallowed, otherwise the user would
    // be asked a second time about a set that is already gone.
    void redo() override
    {
        if (std::exchange(m_firstRedo, false) || !m_owner)
            return;
        // The answer may come after the history let the command go: it writes to shared state.
        m_owner->confirmDeletion(m_set, [index = m_index, deleted = m_deleted](int at) {
            *index = at;
            *deleted = true;
        });
    }

    // Clearing the flag while testing it means one deletion is put back at most once. It turns
    // true again when a later redo is confirmed and has really removed the set.
    void undo() override
    {
        // A redo answered "Cancel" left the set in place: there is nothing to put back.
        if (!m_owner || !std::exchange(*m_deleted, false))
            return;
        // The restored set may have been given another title. It is kept in that form because the
        // next redo searches the list for this very set.
        m_set = m_owner->restoreButtonSet(m_set, *m_index);
    }

private:
    // Becomes null when the tab is destroyed, after which undo and redo do nothing.
    QPointer<QAVO_prefsPackageButtonSets> m_owner;
    PackageButtonGroup m_set;
    std::shared_ptr<int> m_index;
    std::shared_ptr<bool> m_deleted;
    bool m_firstRedo = true;
};

// Builds the controls first, then reads the defaults, and makes the grid last. The order matters:
// loading the sets fills the pop-up and can update the unsaved label, and the first grid fill
// needs a selection to draw.
QAVO_prefsPackageButtonSets::QAVO_prefsPackageButtonSets(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("QAVO_prefsPackageButtonSets"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* controls = new QHBoxLayout();
    controls->addWidget(new QLabel(tr("Button set:"), this));
    m_popupButtonSets = new QComboBox(this);
    m_popupButtonSets->setObjectName(QStringLiteral("popupButtonSets"));
    m_popupButtonSets->setMinimumWidth(160);
    controls->addWidget(m_popupButtonSets);
    auto addControl = [&](const QString& title, const QString& toolTip, void (QAVO_prefsPackageButtonSets::*slot)()) {
        auto* button = new QPushButton(title, this);
        button->setToolTip(toolTip);
        connect(button, &QPushButton::clicked, this, slot);
        controls->addWidget(button);
        return button;
    };
    addControl(tr("Add"), tr("Add an empty button set"), &QAVO_prefsPackageButtonSets::addEmptyButtonSet);
    addControl(tr("Duplicate"), tr("Duplicate this set"), &QAVO_prefsPackageButtonSets::duplicateButtonSet);
    addControl(tr("Rename"), tr("Rename this set"), &QAVO_prefsPackageButtonSets::renameButtonSet);
    addControl(tr("Delete"), tr("Delete this set"), &QAVO_prefsPackageButtonSets::deleteButtonSet);
    controls->addStretch(1);
    m_editorButton = addControl(tr("Edit Groups\u2026"), tr("Arrange the groups and rows of this set"),
                                &QAVO_prefsPackageButtonSets::showPackageButtonsEditor);
    m_editButton = addControl(QString(), tr("Move and change buttons in the grid"), &QAVO_prefsPackageButtonSets::toggleEditing);
    m_saveButton = addControl(tr("Save"), tr("Store the grid as this set's layout"), &QAVO_prefsPackageButtonSets::savePackagesButtons);
    layout->addLayout(controls);

    m_unsavedLabel = new QLabel(tr("The grid has changes not saved in this set."), this);
    m_unsavedLabel->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_unsavedLabel);

    m_gridHolder = new QWidget(this);
    m_gridHolder->setObjectName(QStringLiteral("gridHolder"));
    m_gridHolder->setMinimumHeight(200);
    auto* gridRow = new QHBoxLayout();
    gridRow->addWidget(m_gridHolder, 1);
    gridRow->addStretch(0);
    layout->addLayout(gridRow, 1);

    // QComboBox emits activated for a choice by the user and not for setCurrentIndex, so
    // updatePopup can move the selection without coming back here.
    connect(m_popupButtonSets, &QComboBox::activated, this, [this](int index) { selectButtonGroup(index); });
    connect(this, &QAVO_prefsPackageButtonSets::hasUnsavedChangesChanged, this, [this] {
        m_unsavedLabel->setVisible(hasUnsavedChanges());
    });

    Defaults& defaults = Defaults::standard();
    m_dictFromDefaults = defaults.dictionaryForKey(Layout::kButtonsCurrentKey);
    // A change to the fallback layout is remembered and the unsaved state is worked out again, but
    // the grid is not refilled here. Buttons being arranged stay as they are.
    defaults.observe(Layout::kButtonsCurrentKey, this, [this](const QVariant& value) {
        m_dictFromDefaults = value.toMap();
        Q_EMIT hasUnsavedChangesChanged();
    });
    setArrayPackageButtonSets(defaults.arrayForKey(Layout::kButtonSetsKey));
    defaults.observe(Layout::kButtonSetsKey, this,
                     [this](const QVariant& value) { setArrayPackageButtonSets(value.toList()); });
    setupButtonGrid();
}

QAVO_prefsPackageButtonSets::~QAVO_prefsPackageButtonSets() = default;

// Each stored element is a dictionary with the title as its key and the layout as its value. Were
// there several keys, the first in sort order would be taken. Skipped elements leave no gap, so
// positions here can differ from those in the stored array.
QList<PackageButtonGroup> QAVO_prefsPackageButtonSets::buttonGroupsFromArray(const QVariantList& array)
{
    QList<PackageButtonGroup> groups;
    for (const QVariant& element : array) {
        const QVariantMap entry = element.toMap();
        if (entry.isEmpty())
            continue;   // not a one-entry dictionary: no set
        groups.append({entry.firstKey(), entry.first().toMap()});
    }
    return groups;
}

// The inverse of buttonGroupsFromArray. An array of one-entry dictionaries keeps the order of the
// sets, which a single dictionary keyed by title would lose.
QVariantList QAVO_prefsPackageButtonSets::arrayFromButtonGroups(const QList<PackageButtonGroup>& groups)
{
    QVariantList array;
    for (const PackageButtonGroup& group : groups)
        array.append(QVariantMap{{group.title, group.buttonDict}});
    return array;
}

// Flattens the grid's list of groups into the stored key form, numbering groups by their place in
// the list. A second group "Prints" with cells "0.2" and "5.1.0" becomes "1" = "Prints", "1.0.2"
// and "1.1.0": the old group number 5 is replaced. An empty entry is skipped, but its number stays
// unused.
QVariantMap QAVO_prefsPackageButtonSets::layoutFromGroups(const QVariantList& groups)
{
    QVariantMap layout;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QVariantMap entry = groups[i].toMap();
        if (entry.isEmpty())
            continue;
        const QString group = QString::number(i);
        layout.insert(group, entry.firstKey());
        const QVariantMap cells = entry.first().toMap();
        for (auto cell = cells.cbegin(); cell != cells.cend(); ++cell) {
            const QStringList parts = cell.key().split(QLatin1Char('.'));
            if (parts.size() == 2)
                layout.insert(group + QLatin1Char('.') + parts[0] + QLatin1Char('.') + parts[1], cell.value());
            else if (parts.size() == 3)
                layout.insert(group + QLatin1Char('.') + parts[1] + QLatin1Char('.') + parts[2], cell.value());
            else if (parts.size() == 1)
                layout.insert(group, cell.value());
        }
    }
    return layout;
}

// Columns count from zero, so the largest one found plus one is the number of columns. "0.1.4"
// asks for five column widths, the comma keys of an empty set for two, and an empty layout still
// gets one.
int QAVO_prefsPackageButtonSets::widthForLayout(const QVariantMap& layout)
{
    int largest = 0;
    for (auto entry = layout.cbegin(); entry != layout.cend(); ++entry)
        largest = std::max(largest, leadingNumber(entry.key().section(QLatin1Char('.'), -1)));
    // A stored layout is outside data: a huge number gives a wide area, not an overflow.
    return (std::min(largest, kMaxWidthColumns - 1) + 1) * kColumnWidth;
}

// Gives a null string when nothing is selected, and storeLayoutInSet never matches a null title to
// a set.
QString QAVO_prefsPackageButtonSets::selectedTitle() const
{
    return m_selected >= 0 && m_selected < m_buttonGroups.size() ? m_buttonGroups[m_selected].title : QString();
}

QString QAVO_prefsPackageButtonSets::titleEditButton() const
{
    return m_buttonGrid && m_buttonGrid->isEditing() ? tr("Done") : tr("Edit Layout");
}

// The grid reports a list of groups while the store holds flat keys, so both sides are brought to
// the shownGroups form first. Adding a blank row therefore does not count as a change. Without a
// selected set the comparison is with the fallback layout.
bool QAVO_prefsPackageButtonSets::hasUnsavedChanges() const
{
    if (!m_buttonGrid)
        return false;
    const QVariantMap stored = m_selected >= 0 ? m_buttonGroups[m_selected].buttonDict : m_dictFromDefaults;
    return shownGroups(layoutFromGroups(m_buttonGrid->currentGroups())) != shownGroups(stored);
}

// Rebuilds the list and finds the selection again by the stored current title, since indexes may
// have shifted. The first set with that title wins, an unknown title falls back to the first set,
// and -1 remains only for an empty list. The grid's buttons are left alone, so unsaved arranging
// survives a change in the defaults.
void QAVO_prefsPackageButtonSets::setArrayPackageButtonSets(const QVariantList& array)
{
    m_arrayPackageButtonSets = array;
    m_buttonGroups = buttonGroupsFromArray(array);
    m_selected = -1;
    const QString current = Defaults::standard().stringForKey(Layout::kButtonSetsCurrentKey);
    if (!current.isEmpty()) {
        for (qsizetype i = 0; i < m_buttonGroups.size() && m_selected < 0; ++i)
            if (m_buttonGroups[i].title == current)
                m_selected = int(i);
    }
    if (m_selected < 0 && !m_buttonGroups.isEmpty())
        m_selected = 0;
    updatePopup();
    Q_EMIT hasUnsavedChangesChanged();
}

void QAVO_prefsPackageButtonSets::updatePopup()
{
    // Clearing and refilling moves the current index several times. Blocking the signals keeps
    // those steps from being reported as selection changes.
    QSignalBlocker blocker(m_popupButtonSets);
    m_popupButtonSets->clear();
    for (const PackageButtonGroup& group : std::as_const(m_buttonGroups))
        m_popupButtonSets->addItem(group.title);
    m_popupButtonSets->setCurrentIndex(m_selected);
}

// Writes the whole list under the key that the constructor observes. When the change is reported,
// the selection is chosen anew from the stored current title, so a new or changed title has to be
// stored before this call.
void QAVO_prefsPackageButtonSets::saveButtonGroupSets()
{
    Defaults::standard().setObject(Layout::kButtonSetsKey, arrayFromButtonGroups(m_buttonGroups));
}

// An index outside the list selects nothing (-1) instead of being clamped, and the code that later
// reads the list by m_selected relies on that.
void QAVO_prefsPackageButtonSets::selectButtonGroup(int index)
{
    m_selected = index >= 0 && index < m_buttonGroups.size() ? index : -1;
    updatePopup();
    setButtonGroup();
}

// Shows the selected set and makes it the station's current one. A set with an empty layout gets
// neither: the grid keeps its buttons and the stored current title stays.
void QAVO_prefsPackageButtonSets::setButtonGroup()
{
    if (m_selected < 0 || m_buttonGroups[m_selected].buttonDict.isEmpty()) {
        Q_EMIT hasUnsavedChangesChanged();
        return;
    }
    reloadButtonSet();
    Defaults::standard().setString(Layout::kButtonSetsCurrentKey, m_buttonGroups[m_selected].title);
}

// Tries to create the grid inside its holder. If none can be made, the tab stays usable for
// managing sets, with the two grid buttons disabled, and the other methods test for the missing
// grid.
void QAVO_prefsPackageButtonSets::setupButtonGrid()
{
    m_buttonGrid = QAVO_PackageButtonGridView::make(m_gridHolder);
    if (!m_buttonGrid) {
        Logger::error(QStringLiteral("-[QAVO_prefsPackages setupButtonGrid] no package button grid is registered"));
        m_editButton->setEnabled(false);
        m_saveButton->setEnabled(false);
        m_editButton->setText(titleEditButton());
        m_unsavedLabel->hide();
        return;
    }
    QPointer<QAVO_prefsPackageButtonSets> self(this);
    m_buttonGrid->setMakeButton([self]() -> QAbstractButton* {
        QAVOPackageButton* button = QAVOPackageButton::buttonForPackage(nullptr);
        PackageButtonAction::setTargetAction(button, self, PackageButtonAction::kShowPackagesPopover);
        return button;
    });
    // Ending the edit mode is what stores the grid, so both the Done button and Save arrive at
    // didEndEditing.
    m_buttonGrid->setDidEndEditing([self](const QVariantList& groups) {
        if (self)
            self->didEndEditing(groups);
    });
    // The grid fills its holder without margins, so the width that applyGridWidth gives the holder
    // is the width of the grid.
    auto* pin = new QVBoxLayout(m_gridHolder);
    pin->setContentsMargins(0, 0, 0, 0);
    pin->addWidget(m_buttonGrid);
    connect(m_buttonGrid, &QAVO_PackageButtonGridView::isEditingChanged, this, [this] {
        m_editButton->setText(titleEditButton());
        applyGridWidth();
        Q_EMIT hasUnsavedChangesChanged();
    });
    m_editButton->setText(titleEditButton());
    reloadButtonSet();
}

// Refills the grid from the stored layout and so drops unsaved arranging. The fallback layout is
// used when no set is selected or the selected one is empty, the same choice that
// showPackageButtonsEditor makes.
void QAVO_prefsPackageButtonSets::reloadButtonSet()
{
    QVariantMap layout = m_dictFromDefaults;
    if (m_selected >= 0 && !m_buttonGroups[m_selected].buttonDict.isEmpty())
        layout = m_buttonGroups[m_selected].buttonDict;
    // The width is kept because applyGridWidth runs again whenever editing starts or ends, without
    // the layout at hand.
    m_packageButtonsWidth = widthForLayout(layout);
    applyGridWidth();
    if (m_buttonGrid)
        m_buttonGrid->fillFromLayout(this, PackageButtonAction::kShowPackagesPopover, layout);
    Q_EMIT hasUnsavedChangesChanged();
}

void QAVO_prefsPackageButtonSets::applyGridWidth()
{
    // Editing, the grid shows its group controls beside the buttons: it may take the tab's width.
    if (m_buttonGrid && m_buttonGrid->isEditing()) {
        m_gridHolder->setMinimumWidth(m_packageButtonsWidth);
        // setFixedWidth in the other branch sets the minimum and the maximum. The maximum has to
        // be lifted here, or the holder would stay at its former width while editing.
        m_gridHolder->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        m_gridHolder->setFixedWidth(m_packageButtonsWidth);
    }
}

void QAVO_prefsPackageButtonSets::toggleEditing()
{
    if (m_buttonGrid)
        m_buttonGrid->setIsEditing(!m_buttonGrid->isEditing());
}

// Saving means ending an edit. If the grid is not in edit mode it is put there first, so that
// there is an end to report. The switch back is queued on the main queue and runs after this call
// has returned, by which time the tab may be gone.
void QAVO_prefsPackageButtonSets::savePackagesButtons()
{
    if (!m_buttonGrid)
        return;
    if (!m_buttonGrid->isEditing())
        m_buttonGrid->setIsEditing(true);
    QPointer<QAVO_prefsPackageButtonSets> self(this);
    DispatchQueue::main().async([self] {
        if (self && self->m_buttonGrid)
            self->m_buttonGrid->setIsEditing(false);
    });
}

void QAVO_prefsPackageButtonSets::revertPackagesButtons()
{
    Q_EMIT hasUnsavedChangesChanged();
}

// An empty result is ignored and the selected set keeps its layout. With a set selected, a grid of
// blank cells is stored like any other; with none selected, blank cells alone do not create a
// first set.
void QAVO_prefsPackageButtonSets::didEndEditing(const QVariantList& groups)
{
    const QVariantMap layout = layoutFromGroups(groups);
    if (layout.isEmpty())
        return;
    // With no set, a grid that shows buttons becomes the first set: what the tab shows is what the
    // point of sale shows.
    if (m_selected < 0 && shownGroups(layout).isEmpty())
        return;
    storeLayoutInSet(selectedTitle().isNull() ? QString(QLatin1String("")) : selectedTitle(), layout);
}

// The popover is anchored at the clicked button, or at the whole tab when the sender is no button.
// Closing it only works out the unsaved state again; nothing is stored until the grid is saved.
void QAVO_prefsPackageButtonSets::showPackagesPopover(QObject* sender)
{
    auto* host = qobject_cast<QAbstractButton*>(sender);
    QPointer<QAVO_prefsPackageButtonSets> self(this);
    PopoverHostedViewController::showPopoverForHostingView<PackagesPicker>(
        host ? static_cast<QWidget*>(host) : this, {}, [self](PackagesPicker* picker) {
            Logger::error(QStringLiteral("popver %1 did close").arg(QString::number(quintptr(picker->popover()), 16)));
            if (self)
                Q_EMIT self->hasUnsavedChangesChanged();
        });
}

// Calls done only when the user did not cancel and this tab still exists. Callers rely on that:
// the callbacks they pass capture this without a guard of their own. The titles in use are
// collected when the popover opens.
void QAVO_prefsPackageButtonSets::askForTitle(const QString& question, const QString& name,
                                              std::function<void(const QString& title)> done)
{
    QSet<QString> existing;
    for (const PackageButtonGroup& group : std::as_const(m_buttonGroups))
        existing.insert(group.title);
    QPointer<QAVO_prefsPackageButtonSets> self(this);
    PopoverHostedViewController::showPopoverForHostingView<Renamer>(
        m_popupButtonSets,
        [question, name, existing](Renamer* renamer) {
            renamer->setTitle(question);
            renamer->setName(name);
            renamer->setExistingNames(existing);
        },
        [self, done](Renamer* renamer) {
            if (self && !renamer->didCancel())
                done(renamer->name());
        });
}

// setButtonGroup stores the new title as current before the list is saved. In the other order, the
// observer could look for the former title and select that set instead of the new one.
void QAVO_prefsPackageButtonSets::addButtonSet(const QString& title, const QVariantMap& layout)
{
    m_buttonGroups.append({title, layout});
    m_selected = int(m_buttonGroups.size() - 1);
    updatePopup();
    setButtonGroup();
    saveButtonGroupSets();
}

void QAVO_prefsPackageButtonSets::addEmptyButtonSet()
{
    Logger::error(QStringLiteral("%1 %2").arg(QLatin1String("-[QAVO_prefsPackages addEmptyButtonSet:]"), Logger::escaped(selectedTitle())));
    askForTitle(tr("Add new button set"), QString(), [this](const QString& title) { addButtonSet(title, kEmptySetLayout); });
}

void QAVO_prefsPackageButtonSets::duplicateButtonSet()
{
    Logger::error(QStringLiteral("%1 %2").arg(QLatin1String("-[QAVO_prefsPackages duplicateButtonSet:]"), Logger::escaped(selectedTitle())));
    // The copy is taken from the stored layout before the title is asked for. Unsaved changes in
    // the grid are not part of it, and a later change of selection does not affect it.
    const QVariantMap layout = m_selected >= 0 ? m_buttonGroups[m_selected].buttonDict : QVariantMap();
    askForTitle(tr("Duplicate this set"), MRVKLN_NSString::withNumericIncrement(selectedTitle()),
                [this, layout](const QString& title) { addButtonSet(title, layout); });
}

void QAVO_prefsPackageButtonSets::renameButtonSet()
{
    Logger::error(QStringLiteral("%1 %2").arg(QLatin1String("-[QAVO_prefsPackages renameButtonSet:]"), Logger::escaped(selectedTitle())));
    if (m_selected < 0)
        return;
    const QString former = selectedTitle();
    // The set is looked up by its former title because the list may have been rebuilt while the
    // popover was open, which makes an index taken earlier unreliable.
    askForTitle(tr("Rename this set"), former, [this, former](const QString& title) {
        const auto found = std::find_if(m_buttonGroups.begin(), m_buttonGroups.end(),
                                        [&former](const PackageButtonGroup& set) { return set.title == former; });
        int index = -1;
        if (found != m_buttonGroups.end()) {
            found->title = title;
            index = int(found - m_buttonGroups.begin());
        }
        // The station finds its current set by title: a renamed current set stays current.
        Defaults& defaults = Defaults::standard();
        if (index >= 0 && defaults.stringForKey(Layout::kButtonSetsCurrentKey) == former)
            defaults.setString(Layout::kButtonSetsCurrentKey, title);
        saveButtonGroupSets();
        if (index >= 0) {
            QPointer<QAVO_prefsPackageButtonSets> self(this);
            // Saving can rebuild the list and select the station's current set, which need not be
            // the renamed one. This queued step moves the selection back to the renamed set, after
            // checking that the index still lies within the list.
            DispatchQueue::main().async([self, index] {
                if (self && index < self->m_buttonGroups.size()) {
                    self->m_selected = index;
                    self->updatePopup();
                    Q_EMIT self->hasUnsavedChangesChanged();
                }
            });
        }
    });
}

// Can be null when no window offers a history. Deletion then still works but cannot be undone, so
// callers test the result.
QUndoStack* QAVO_prefsPackageButtonSets::undoStack() const
{
    return QAVO_WorkflowPreferences::undoStackFor(this);
}

// The command is pushed after the user has agreed and the set is gone, so a cancelled deletion
// leaves no entry in the history. It gets its own copy of the set and the index where the set
// stood.
void QAVO_prefsPackageButtonSets::deleteButtonSet()
{
    Logger::error(QStringLiteral("%1 %2").arg(QLatin1String("-[QAVO_prefsPackages deleteButtonSet:]"), Logger::escaped(selectedTitle())));
    if (m_selected < 0)
        return;
    const PackageButtonGroup set = m_buttonGroups[m_selected];
    QPointer<QAVO_prefsPackageButtonSets> self(this);
    confirmDeletion(set, [self, set](int index) {
        if (!self)
            return;
        if (QUndoStack* stack = self->undoStack())
            stack->push(new DeleteButtonSetCommand(self, set, index));
    });
}

// Serves both the first deletion and each redo. Response 1 is the Delete button, and any other
// answer leaves the set in place. The callback runs only when a set was really removed, with the
// index it had at that moment.
void QAVO_prefsPackageButtonSets::confirmDeletion(const PackageButtonGroup& set, std::function<void(int index)> deleted)
{
    using K = MRVKLN_NSObjectOpenSave;
    QVariantMap options{
        {K::kMessageTextKey, QStringLiteral("Are you sure you want to delete the '%1' button set?").arg(set.title)},
        {K::kButtonsKey, QVariantMap{{QStringLiteral("Delete"), 1}, {QStringLiteral("Cancel"), 0}}},
    };
    // Only a window with a history can take the deletion back.
    if (undoStack())
        options.insert(K::kInformativeTextKey, QStringLiteral("you can undo this action"));
    QPointer<QAVO_prefsPackageButtonSets> self(this);
    K::alertPanelWithOptions(this, options, [self, set, deleted](QMessageBox*, qint64 response) {
        Logger::error(QStringLiteral("%1:alert %2 returned %3")
                          .arg(QLatin1String("-[QAVO_prefsPackages registerUndoDeleteButtonSet:]"), Logger::escaped(set.title))
                          .arg(response));
        if (!self || response != 1)
            return;
        const int index = self->removeButtonSet(set);
        if (index >= 0 && deleted)
            deleted(index);
    });
}

// Searches for the set instead of taking an index, because the list can change while the question
// is open. Answers -1 and stores nothing when it is no longer there.
int QAVO_prefsPackageButtonSets::removeButtonSet(const PackageButtonGroup& set)
{
    const int index = int(m_buttonGroups.indexOf(set));
    if (index < 0)
        return -1;
    m_buttonGroups.removeAt(index);
    saveButtonGroupSets();
    if (m_buttonGroups.isEmpty()) {
        // Nothing is left to show: the grid empties and no set is current any more.
        Defaults::standard().removeObjectForKey(Layout::kButtonSetsCurrentKey);
        m_selected = -1;
        updatePopup();
        if (m_buttonGrid)
            m_buttonGrid->fillFromLayout(this, PackageButtonAction::kShowPackagesPopover, {});
        Q_EMIT hasUnsavedChangesChanged();
        return index;
    }
    // Selects the set before the removed one. From three sets, removing index 2 selects index 1,
    // while removing index 0 selects the last of the two left, also index 1.
    selectButtonGroup(index > 0 ? index - 1 : int(m_buttonGroups.size() - 1));
    return index;
}

PackageButtonGroup QAVO_prefsPackageButtonSets::restoreButtonSet(PackageButtonGroup set, int index)
{
    // Sets are found by title (the station's current set too): a set made meanwhile under the
    // deleted one's title keeps it, and the restored one takes the next free title.
    const auto titleTaken = [this](const QString& title) {
        return std::any_of(m_buttonGroups.cbegin(), m_buttonGroups.cend(), [&title](const PackageButtonGroup& group) { return group.title == title; });
    };
    // The attempts are limited so that the loop ends even if the titles keep colliding. Three sets
    // hold at most three titles, so four different candidates are sure to include a free one.
    for (qsizetype tries = 0; titleTaken(set.title) && tries <= m_buttonGroups.size(); ++tries)
        set.title = MRVKLN_NSString::withNumericIncrement(set.title);
    // The list may have become shorter since the deletion. An index of 5 in a list of three
    // becomes 3, which appends the set.
    const int at = int(std::clamp<qsizetype>(index, 0, m_buttonGroups.size()));
    m_buttonGroups.insert(at, set);
    saveButtonGroupSets();
    selectButtonGroup(at);
    return set;
}

void QAVO_prefsPackageButtonSets::showPackageButtonsEditor()
{
    // The editor gets the layout the grid shows; nothing is stored unless it saves.
    const QVariantMap shown = m_selected >= 0 && !m_buttonGroups[m_selected].buttonDict.isEmpty() ? m_buttonGroups[m_selected].buttonDict
                                                                                                 : m_dictFromDefaults;
    const QVariantMap edited = editorLayoutForSet(shown);
    // The title is remembered now, so the edited layout goes to the set the editor was opened for
    // even if another one is selected by the time it closes.
    const QString title = selectedTitle();
    QPointer<QAVO_prefsPackageButtonSets> self(this);
    PopoverHostedViewController::showPopoverForHostingView<PackageButtonsEditor>(
        m_editorButton, [edited](PackageButtonsEditor* editor) { editor->setLayoutToEdit(edited); },
        [self, title](PackageButtonsEditor* editor) {
            if (!self || editor->didCancel() || editor->savedLayout().isEmpty())
                return;
            self->storeLayoutInSet(title, editor->savedLayout());
            // Storing changes the set but not the buttons on screen, so the grid has to be filled
            // again.
            self->reloadButtonSet();
        });
}

// Replaces the layout of the first set with this title. If sets exist but none matches, for
// instance because it was renamed or deleted meanwhile, the layout is dropped instead of being put
// into another set.
void QAVO_prefsPackageButtonSets::storeLayoutInSet(const QString& title, const QVariantMap& layout)
{
    for (PackageButtonGroup& set : m_buttonGroups) {
        if (set.title == title && !title.isNull()) {
            set.buttonDict = layout;
            saveButtonGroupSets();
            return;
        }
    }
    // The point of sale shows button sets only: a layout saved while there is none becomes the
    // current set, under the current set's name (the registered "Main" after the last one went).
    if (!m_buttonGroups.isEmpty())
        return;
    QString name = Defaults::standard().stringForKey(Layout::kButtonSetsCurrentKey);
    if (name.isEmpty())
        name = kFirstSetTitle;
    addButtonSet(name, layout);
}
