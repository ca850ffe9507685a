/*
 * Builds an editor for a layout of grouped button grids, held as a flat dictionary: "g" is a
 * group's title, "g.r.c" the cell at row r and column c. Nothing but the views holds the working
 * state. Each add or delete reads it back through currentLayout, changes the dictionary, and
 * passes it to revertLayoutForDict, which rebuilds the grid and its side buttons. Adding a group
 * and changing rows go through a list with one dictionary per group, so that a group's number is
 * its position. m_dictFromDefaults is the baseline that unsaved changes are measured against, and
 * hasUnsavedChangesChanged makes the label and Revert button compare again.
 */
#include "PackageButtonsEditor.h"

#include "PackagesPicker.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "GridView.h"
#include "LabeledGridView.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Extras_NSView.h"
#include "PackageButtonAction.h"
#include "QAVO_PackageButtonLayout.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <optional>

namespace {

constexpr const char* kTagProperty = "tag";
constexpr int kRowHeight = 39;

// The numbers of a layout key split at the dots; empty when a part is no decimal number.
QList<int> keyNumbers(const QString& key)
{
    QList<int> numbers;
    for (const QString& part : key.split(QLatin1Char('.'))) {
        bool ok = false;
        const uint number = part.toUInt(&ok);
        // One bad part voids the whole key, so "1.x.0", "1..0" and an empty key all give an empty
        // list and callers need to test only the size. The upper bound keeps the cast to int from
        // turning negative.
        if (!ok || number > uint(std::numeric_limits<int>::max()))
            return {};
        numbers.append(int(number));
    }
    return numbers;
}

QString cellKey(int row, int column)
{
    return QStringLiteral("%1.%2").arg(row).arg(column);
}

// Group number carried by a clicked button. Group 0 is a valid tag, so a null sender or a missing,
// negative or non-numeric property gives nullopt instead of 0.
std::optional<qulonglong> tagOf(const QObject* sender)
{
    const QVariant tag = sender ? sender->property(kTagProperty) : QVariant();
    bool ok = false;
    const qlonglong value = tag.toLongLong(&ok);
    if (!tag.isValid() || !ok || value < 0)
        return std::nullopt;
    return qulonglong(value);
}

QString tagText(const QObject* sender)
{
    const std::optional<qulonglong> tag = tagOf(sender);
    return tag ? QString::number(*tag) : QStringLiteral("(null)");
}

// The highest row among the "r.c" keys of a group, or none.
std::optional<int> highestRow(const QVariantMap& group)
{
    std::optional<int> highest;
    for (auto entry = group.cbegin(); entry != group.cend(); ++entry) {
        const QList<int> numbers = keyNumbers(entry.key());
        // A title key such as "3" has one number and is passed over. With "3", "0.1" and "2.0" the
        // result is 2; with "3" alone it stays empty, which callers can tell from a highest row of
        // 0.
        if (numbers.size() == 2)
            highest = std::max(highest.value_or(0), numbers[0]);
    }
    return highest;
}

} // namespace

PackageButtonsEditor::PackageButtonsEditor(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    setObjectName(QStringLiteral("PackageButtonsEditor"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Package Buttons"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("gridScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::StyledPanel);
    scroll->setMinimumSize(360, 420);
    // Created without a parent because QScrollArea::setWidget takes ownership of it.
    m_gridHolder = new QWidget();
    m_gridHolder->setObjectName(QStringLiteral("gridHolder"));
    scroll->setWidget(m_gridHolder);
    layout->addWidget(scroll, 1);

    m_unsavedLabel = new QLabel(tr("Unsaved changes"), this);
    m_unsavedLabel->setForegroundRole(QPalette::PlaceholderText);
    auto* row = new QHBoxLayout();
    m_revertButton = new QPushButton(tr("Revert"), this);
    m_revertButton->setToolTip(tr("Show the stored layout again"));
    row->addWidget(m_revertButton);
    row->addWidget(m_unsavedLabel);
    layout->addLayout(row);
    const ButtonRow buttons = addCancelConfirmRow(layout, tr("Save"));
    m_saveButton = buttons.confirm;

    connect(m_revertButton, &QPushButton::clicked, this, &PackageButtonsEditor::revertPackagesButtons);
    connect(m_saveButton, &QPushButton::clicked, this, &PackageButtonsEditor::savePackagesButtons);
    connect(buttons.cancel, &QPushButton::clicked, this, &PackageButtonsEditor::cancel);
    // Every path that may alter the views or the baseline emits this signal, and the state is
    // worked out here by a fresh comparison. The first emission comes from the layout done in
    // viewDidLoad.
    connect(this, &PackageButtonsEditor::hasUnsavedChangesChanged, this, [this] {
        const bool unsaved = hasUnsavedChanges();
        m_unsavedLabel->setVisible(unsaved);
        m_revertButton->setEnabled(unsaved);
    });
}

PackageButtonsEditor::~PackageButtonsEditor() = default;

void PackageButtonsEditor::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    // Only Save leaves the editor not cancelled.
    setDidCancel(true);
    m_looseButtons.clear();
    // Replaces whatever baseline was there, so setLayoutToEdit has an effect only when called
    // after this has run.
    m_dictFromDefaults = Defaults::standard().dictionaryForKey(QAVO_PackageButtonLayout::kButtonsCurrentKey);
    Defaults::standard().observe(QAVO_PackageButtonLayout::kButtonsCurrentKey, this, [this](const QVariant& value) {
        // Checked at each notification, not at subscription, because setLayoutToEdit may be called
        // after the observer is in place.
        if (!m_editsGivenLayout)
            setDictFromDefaults(value.toMap());
    });
    revertPackagesButtons();
}

// Makes the given layout the baseline too, so Revert returns to it and unsaved changes are counted
// from it. The flag is never cleared again: from here on the observer leaves this baseline alone,
// even when Save writes the stored key.
void PackageButtonsEditor::setLayoutToEdit(const QVariantMap& layout)
{
    m_editsGivenLayout = true;
    m_dictFromDefaults = layout;
    revertPackagesButtons();
}

// Moves the baseline only. The views are not laid out again, so edits in progress survive a change
// of the stored value and are merely compared with the new one.
void PackageButtonsEditor::setDictFromDefaults(const QVariantMap& layout)
{
    m_dictFromDefaults = layout;
    Q_EMIT hasUnsavedChangesChanged();
}

QVariantMap PackageButtonsEditor::currentLayout() const
{
    return QAVO_PackageButtonLayout::dictionaryForGridHolder(m_gridHolder);
}

bool PackageButtonsEditor::hasUnsavedChanges() const
{
    return currentLayout() != m_dictFromDefaults;
}

// Only three-number keys count. "0.0.0", "2.1.0" and "5" give 3: the highest group with a cell is
// 2, and the lone title "5" is ignored. An empty layout still gives 1.
int PackageButtonsEditor::groupCountFromDict(const QVariantMap& layout)
{
    int highest = -1;
    for (auto entry = layout.cbegin(); entry != layout.cend(); ++entry) {
        const QList<int> numbers = keyNumbers(entry.key());
        if (numbers.size() == 3 && numbers[0] < kMaxGroups)
            highest = std::max(highest, numbers[0]);
    }
    return highest + 1 > 0 ? highest + 1 : 1;
}

QList<QVariantMap> PackageButtonsEditor::arrayOfDictsFromDict(const QVariantMap& layout)
{
    QList<QVariantMap> groups;
    // Grows the list on demand and returns a reference into it. A later append may move the
    // elements, so the reference is used at once and not kept.
    auto group = [&groups](int g) -> QVariantMap& {
        while (groups.size() <= g)
            groups.append(QVariantMap());
        return groups[g];
    };
    for (auto entry = layout.cbegin(); entry != layout.cend(); ++entry) {
        const QList<int> numbers = keyNumbers(entry.key());
        if (numbers.isEmpty() || numbers.size() > 3)
            continue;
        // "1.0" has no group part and goes to group 0, while "2.1.0" goes to element 2 as "1.0".
        // If "1.0" and "0.1.0" are both present they meet in the same cell, and the one later in
        // key order wins.
        const int g = numbers.size() == 2 ? 0 : numbers[0];
        // Without this bound a single key with a huge group number would make the list grow to
        // that size.
        if (g >= kMaxGroups) {
            Logger::error(QStringLiteral("-[PackageButtonsEditor arrayOfDictsFromDict:] key %1 lies beyond %2 groups, skipped")
                              .arg(Logger::escaped(entry.key())).arg(kMaxGroups));
            continue;
        }
        if (numbers.size() == 1)
            group(g).insert(QString::number(g), entry.value());
        else
            group(g).insert(cellKey(numbers[numbers.size() - 2], numbers[numbers.size() - 1]), entry.value());
    }
    return groups;
}

QVariantMap PackageButtonsEditor::dictFromArrayOfDicts(const QList<QVariantMap>& groups)
{
    QVariantMap layout;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QVariantMap& group = groups[i];
        for (auto entry = group.cbegin(); entry != group.cend(); ++entry) {
            const QList<int> numbers = keyNumbers(entry.key());
            // The title's own number is ignored and the position is written instead. That is what
            // renumbers groups after an insertion: a title still held under "1" in element 2 comes
            // out as "2".
            if (numbers.size() == 1)
                layout.insert(QString::number(i), entry.value());
            else if (numbers.size() == 2 || numbers.size() == 3)
                layout.insert(QStringLiteral("%1.%2").arg(i).arg(cellKey(numbers[numbers.size() - 2], numbers[numbers.size() - 1])),
                              entry.value());
        }
    }
    return layout;
}

// Pads a copy, so the baseline stays as stored and the added groups exist only in the views until
// they are saved.
void PackageButtonsEditor::revertPackagesButtons()
{
    QVariantMap layout = m_dictFromDefaults;
    const qulonglong stored = qulonglong(groupCountFromDict(layout));
    const qulonglong wanted = std::min<qulonglong>(m_countGroups, kMaxGroups);
    // With one stored group and m_countGroups at 3, group 1 gets just the title "Group 2", while
    // group 2 gets "Group 3" and the cells "2.0.0" and "2.0.1". Keys already there are kept, which
    // matters because a group with a title but no cells is not counted as stored. A count of 0
    // pads nothing.
    for (qulonglong i = stored; i < wanted; ++i) {
        const QString group = QString::number(i);
        if (!layout.contains(group))
            layout.insert(group, QStringLiteral("Group %1").arg(i + 1));
        if (i >= 2) {
            for (const QString& cell : {QStringLiteral("%1.0.0").arg(i), QStringLiteral("%1.0.1").arg(i)})
                if (!layout.contains(cell))
                    layout.insert(cell, QString(QLatin1String("")));
        }
    }
    revertLayoutForDict(layout);
}

// Common end of each structural edit and of Revert. It replaces the buttons beside the grids, so a
// handler started by one of them must not run while that button is still handling its click.
void PackageButtonsEditor::revertLayoutForDict(const QVariantMap& layout)
{
    QAVO_PackageButtonLayout::configureEditingGridViewHolder(m_gridHolder, this, PackageButtonAction::kShowPackagesPopover,
                                                             layout);
    // The QPointer entries turn null if a button has already been destroyed along with its row, so
    // nothing is deleted twice.
    for (const QPointer<QAbstractButton>& button : std::as_const(m_looseButtons))
        delete button.data();
    m_looseButtons.clear();

    // Groups with cells: with fewer than two, the one there cannot be deleted.
    int groupsWithCells = 0;
    for (const QVariantMap& group : arrayOfDictsFromDict(layout)) {
        groupsWithCells += std::any_of(group.keyBegin(), group.keyEnd(),
                                       [](const QString& key) { return keyNumbers(key).size() == 2; });
    }
    // Collected before any are touched, because addGroupControls moves each view into a new parent
    // and would change the tree while it is being walked.
    QList<LabeledGridView*> views;
    MRVKLN_Extras_NSView::enumerateSubviewsOfKind<LabeledGridView>(m_gridHolder, [&views](LabeledGridView* view, bool*) {
        views.append(view);
    });
    for (qsizetype k = 0; k < views.size(); ++k) {
        LabeledGridView* view = views[k];
        view->setDelegate(this);
        view->setEditable(true);
        connect(view->label(), &QLineEdit::textEdited, this, &PackageButtonsEditor::controlTextDidChange);
        // The tag is the view's position in the enumeration, and the add and delete handlers use
        // it as the group number. The views therefore have to be found in group order.
        addGroupControls(view, qulonglong(k), groupsWithCells >= 2);
    }
    raiseCountTextChange();
}

// Wraps one group view in a row with its buttons. The view must be a LabeledGridView, since the
// cast is unchecked, and the holder's layout must be a QBoxLayout that contains it.
void PackageButtonsEditor::addGroupControls(QWidget* groupView, qulonglong group, bool canDelete)
{
    auto* labeled = static_cast<LabeledGridView*>(groupView);
    auto* box = qobject_cast<QBoxLayout*>(m_gridHolder->layout());
    auto* row = new QWidget(m_gridHolder);
    // The row takes over the view's slot, which keeps the groups in order. replaceWidget hands
    // back the old layout item, and the caller has to delete it. The view itself lives on and gets
    // the row as parent when added to rowLayout below.
    delete box->replaceWidget(groupView, row);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);

    auto makeButton = [&](const QString& title, const QString& toolTip, bool mini) {
        auto* button = new QPushButton(title, row);
        button->setProperty(kTagProperty, group);
        button->setToolTip(toolTip);
        QFont font = button->font();
        font.setPointSizeF(font.pointSizeF() * (mini ? 0.8 : 0.9));
        button->setFont(font);
        return button;
    };
    QPushButton* addRow = makeButton(tr("+ Row"), tr("Add a row to this group"), true);
    QPushButton* deleteRow = makeButton(tr("- Row"), tr("Delete the last row from this group"), true);
    // Queued: each of these lays the grid out again, which deletes the clicked button; a click that
    // comes after another one already did is dropped.
    auto sendQueued = [](QPushButton* button, QObject* receiver, void (*send)(QObject*, QPushButton*)) {
        // The receiver is also the connection's context, so a queued click is discarded if the
        // receiver is destroyed first. The QPointer covers the other case, where only the button
        // is gone.
        connect(button, &QPushButton::clicked, receiver, [receiver, guarded = QPointer<QPushButton>(button), send] {
            if (guarded)
                send(receiver, guarded);
        }, Qt::QueuedConnection);
    };
    sendQueued(addRow, labeled, [](QObject* view, QPushButton* button) { static_cast<LabeledGridView*>(view)->addRow(button); });
    sendQueued(deleteRow, labeled,
               [](QObject* view, QPushButton* button) { static_cast<LabeledGridView*>(view)->deleteRow(button); });
    m_looseButtons.append(addRow);
    m_looseButtons.append(deleteRow);

    auto* groupButtons = new QVBoxLayout();
    QPushButton* addGroupButton = makeButton(QStringLiteral("+"), tr("Add a group after this one"), false);
    QPushButton* deleteGroupButton = makeButton(QStringLiteral("\u2212"), tr("Delete this group"), false);
    for (QPushButton* button : {addGroupButton, deleteGroupButton})
        button->setFixedWidth(28);
    sendQueued(addGroupButton, this,
               [](QObject* editor, QPushButton* button) { static_cast<PackageButtonsEditor*>(editor)->addGroup(button); });
    sendQueued(deleteGroupButton, this,
               [](QObject* editor, QPushButton* button) { static_cast<PackageButtonsEditor*>(editor)->deleteGroup(button); });
    deleteGroupButton->setHidden(!canDelete);
    groupButtons->addWidget(addGroupButton);
    groupButtons->addWidget(deleteGroupButton);
    groupButtons->addStretch(1);

    auto* rowButtons = new QVBoxLayout();
    rowButtons->addStretch(1);
    rowButtons->addWidget(addRow);
    rowButtons->addWidget(deleteRow);

    rowLayout->addLayout(groupButtons);
    rowLayout->addWidget(groupView, 0, Qt::AlignTop);
    rowLayout->addLayout(rowButtons);
    rowLayout->addStretch(1);
    row->show();
}

// Runs after each layout and after typing pauses. The counter goes up before the signal, so a slot
// reading countTextChange sees the new value.
void PackageButtonsEditor::raiseCountTextChange()
{
    ++m_countTextChange;
    Q_EMIT hasUnsavedChangesChanged();
}

void PackageButtonsEditor::addGroup(QObject* sender)
{
    Logger::error(QStringLiteral("should add group after %1").arg(tagText(sender)));
    const std::optional<qulonglong> tag = tagOf(sender);
    if (!tag)
        return;
    QList<QVariantMap> groups = arrayOfDictsFromDict(currentLayout());
    if (groups.size() >= kMaxGroups)
        return;
    // With tag 0 and three groups, the new one enters at position 1 titled "Group 2", and the
    // former groups 1 and 2 are written back as 2 and 3. Their title texts do not change. A tag at
    // or past the last group appends.
    const qulonglong g = *tag;
    const QVariantMap added{{QString::number(g + 1), QStringLiteral("Group %1").arg(g + 2)},
                            {QStringLiteral("0.0"), QString(QLatin1String(""))},
                            {QStringLiteral("0.1"), QString(QLatin1String(""))}};
    if (g + 1 < qulonglong(groups.size()))
        groups.insert(qsizetype(g + 1), added);
    else
        groups.append(added);
    revertLayoutForDict(dictFromArrayOfDicts(groups));
}

void PackageButtonsEditor::deleteGroup(QObject* sender)
{
    Logger::error(QStringLiteral("should delete group %1").arg(tagText(sender)));
    const std::optional<qulonglong> tag = tagOf(sender);
    if (!tag)
        return;
    const QString group = QString::number(*tag);
    QVariantMap layout = currentLayout();
    for (auto entry = layout.begin(); entry != layout.end();) {
        // The dot keeps group 1 from matching group 10: tag 1 removes "1" and "1.0.0" but leaves
        // "10.0.0". The remaining keys go on to the layout with their numbers unchanged.
        if (entry.key() == group || entry.key().startsWith(group + QLatin1Char('.')))
            entry = layout.erase(entry);
        else
            ++entry;
    }
    revertLayoutForDict(layout);
}

void PackageButtonsEditor::addRowForGroup(qulonglong group)
{
    Logger::error(QStringLiteral("%1 %2").arg(QLatin1String("-[PackageButtonsEditor addRowForGroup:]")).arg(group));
    QList<QVariantMap> groups = arrayOfDictsFromDict(currentLayout());
    if (group >= qulonglong(groups.size()))
        return;
    QVariantMap& cells = groups[qsizetype(group)];
    // The row after the last one; the first row of a group without any.
    const std::optional<int> last = highestRow(cells);
    // Rows count from 0, so a highest row of 1 gives the new cells "2.0" and "2.1". The limit is
    // tested on the new index, which makes kMaxRows - 1 the last row that can be added.
    const int row = last ? *last + 1 : 0;
    if (row >= QAVO_PackageButtonLayout::kMaxRows)
        return;
    cells.insert(cellKey(row, 0), QString(QLatin1String("")));
    cells.insert(cellKey(row, 1), QString(QLatin1String("")));
    revertLayoutForDict(dictFromArrayOfDicts(groups));
}

void PackageButtonsEditor::deleteRowForGroup(qulonglong group)
{
    Logger::error(QStringLiteral("%1 %2").arg(QLatin1String("-[PackageButtonsEditor deleteRowForGroup:]")).arg(group));
    QList<QVariantMap> groups = arrayOfDictsFromDict(currentLayout());
    if (group >= qulonglong(groups.size()))
        return;
    QVariantMap& cells = groups[qsizetype(group)];
    // For a highest row of 1 the prefix is "1.", which removes "1.0" and "1.1" but spares the
    // title key "1", as it has no dot. A group without cells falls back to "0.", which matches
    // nothing.
    const QString prefix = QString::number(highestRow(cells).value_or(0)) + QLatin1Char('.');
    for (auto entry = cells.begin(); entry != cells.end();) {
        if (entry.key().startsWith(prefix))
            entry = cells.erase(entry);
        else
            ++entry;
    }
    revertLayoutForDict(dictFromArrayOfDicts(groups));
}

void PackageButtonsEditor::savePackagesButtons()
{
    const QVariantMap layout = currentLayout();
    // An empty layout is not stored, and the editor then closes still marked as cancelled, as
    // viewDidLoad left it. Otherwise the mark is cleared before closePopover, so that code
    // reacting to the close finds the final result.
    if (!layout.isEmpty()) {
        m_savedLayout = layout;
        Defaults::standard().setObject(QAVO_PackageButtonLayout::kButtonsCurrentKey, layout);
        setDidCancel(false);
    }
    closePopover();
}

// Typing changes what currentLayout returns without a new layout pass, so the comparison has to be
// triggered from here. The editor may be destroyed during the wait, hence the guarded pointer.
void PackageButtonsEditor::controlTextDidChange()
{
    QPointer<PackageButtonsEditor> self(this);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("controlTextDidChange:"), DispatchQueue::main(), 0.3, [self] {
        if (self)
            self->raiseCountTextChange();
    });
}

void PackageButtonsEditor::showPackagesPopover(QObject* sender)
{
    auto* host = qobject_cast<QAbstractButton*>(sender);
    QPointer<PackageButtonsEditor> self(this);
    // A sender that is not a button makes the editor itself the host. When the picker closes, the
    // signal prompts a new comparison, since a changed button would not announce itself otherwise;
    // the editor may be gone by then.
    PopoverHostedViewController::showPopoverForHostingView<PackagesPicker>(
        host ? static_cast<QWidget*>(host) : this, {}, [self](PackagesPicker* picker) {
            Logger::error(QStringLiteral("popver %1 did close").arg(QString::number(quintptr(picker->popover()), 16)));
            if (self)
                Q_EMIT self->hasUnsavedChangesChanged();
        });
}
