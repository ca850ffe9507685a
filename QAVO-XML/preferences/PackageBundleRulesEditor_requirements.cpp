// The requirements mode of the editor: the companion requirements of all packages in one table.
#include "PackageBundleRulesEditor.h"
#include "PackageBundleRulesEditor_p.h"

#include "PackageConditionalActionsWriter.h"
#include "PackagesPicker.h"
#include "QAVO.h"
#include "QAVO_SavedSettings.h"
#include "QAVO_TwoLineCellView.h"

#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_NSString.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace bundlerules;

namespace {

// Loads companion requirements from the package files, shows them as table rows and hands the
// edited list to the writer. Row n of the table stands for entry n of m_requirements, so a change
// to the list's length must be followed by reloadRequirements before a cell is used again. Cell
// edits look up their row with rowOfCell and write straight into the shared requirement objects.
// Adding, removing or picking a package rebuilds the table, then the rule list, then the status
// line. The owners recorded at load time go along to the save, next to the current list.
constexpr qint64 kSelfRequirementError = 32;
constexpr qint64 kDuplicateRequirementError = 33;

// The message field of a row: up to two wrapped lines; Return or leaving the field ends editing.
class MessageField : public QPlainTextEdit
{
public:
    // `finished` runs on Return and again whenever focus leaves, so one edit can report twice; the
    // handler has to cope with repeats.
    MessageField(QWidget* parent, std::function<void(MessageField*)> finished)
        : QPlainTextEdit(parent), m_finished(std::move(finished))
    {
        setFont(smallFont());
        setPlaceholderText(QStringLiteral("message (optional)"));
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
        // Tab moves on to the next control instead of typing a tab into the message.
        setTabChangesFocus(true);
        document()->setDocumentMargin(1);
        // Measured from the font set above, so setFont must come first. With a line spacing of 14
        // this is 32 pixels; with the cell layout's margins of 2 above and below it needs 36 of
        // the 42-pixel row.
        setFixedHeight(2 * QFontMetrics(font()).lineSpacing() + 4);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // The base class is not called for these keys, so no line break is typed. The text is
        // handed over before the event travels on, so a save that follows already sees it.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            finish();
            event->ignore();   // on to the editor: Return saves
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QPlainTextEdit::focusOutEvent(event);
        finish();
    }

private:
    void finish()
    {
        // The scroll bar is hidden but still works: after typing a third line the view would
        // otherwise stay scrolled down.
        verticalScrollBar()->setValue(0);   // the first two lines show
        // Calling an empty std::function throws, hence the test.
        if (m_finished)
            m_finished(this);
    }
    std::function<void(MessageField*)> m_finished;
};

} // namespace

// Fills the list and the map of owners as they were in the files. The map is keyed in lower case
// and keeps the original spelling as its value, so "Ab1" is found under "ab1". Requirements
// without an owner PLU stay in the list but leave no entry in the map.
void PackageBundleRulesEditor::loadRequirements()
{
    m_requirements = QAVO::companionRequirementsInPackages();
    // Sorts by owner, then by required item, ignoring case: owner "Cola" with "Fries" comes before
    // "cola" with "Mug". Full ties keep the order in which they were loaded. Rows added later are
    // appended, not sorted in.
    std::stable_sort(m_requirements.begin(), m_requirements.end(), [](const QAVO_PackageRequirementPtr& a, const QAVO_PackageRequirementPtr& b) {
        const int owner = a->displayOwner().compare(b->displayOwner(), Qt::CaseInsensitive);
        return owner != 0 ? owner < 0 : a->displayRequired().compare(b->displayRequired(), Qt::CaseInsensitive) < 0;
    });
    m_originalRequirementOwners.clear();
    for (const QAVO_PackageRequirementPtr& requirement : std::as_const(m_requirements))
        if (!requirement->ownerPLU.isEmpty())
            m_originalRequirementOwners.insert(requirement->ownerPLU.toLower(), requirement->ownerPLU);
}

void PackageBundleRulesEditor::reloadRequirements()
{
    // This also drops the selection, so a caller that wants a row selected must select it after
    // the rebuild.
    m_ownersTable->clearContents();
    m_ownersTable->setRowCount(int(m_requirements.size()));
    for (int row = 0; row < m_requirements.size(); ++row)
        fillRequirementRow(row);
}

// Builds four fresh cell widgets for one row, which the table then owns. `row` must be a valid
// index of m_requirements, and the table must already have that many rows.
void PackageBundleRulesEditor::fillRequirementRow(int row)
{
    const QAVO_PackageRequirementPtr& requirement = m_requirements.at(row);

    QAVO_TwoLineCellView* ownerCell = twoLineCell(false);
    // The stored name comes first, then the name of the package with that PLU, then the PLU
    // itself. In the last case the subtitle stays blank, so the PLU is not shown twice.
    QString title = requirement->ownerName;
    if (title.isEmpty())
        if (const QAVO_PackagePtr owner = QAVO::packageForPLU(requirement->ownerPLU))
            title = owner->name();
    ownerCell->textField()->setText(title.isEmpty() ? requirement->ownerPLU : title);
    ownerCell->subtitleField()->setText(title.isEmpty() ? QString() : requirement->ownerPLU);
    ownerCell->setToolTip(requirement->displayOwner());
    m_ownersTable->setCellWidget(row, OwnerName, ownerCell);

    QAVO_TwoLineCellView* requiredCell = twoLineCell(true);
    QAVO_ElidingLabel* requiredTitle = requiredCell->textField();
    QAVO_ElidingLabel* requiredSubtitle = requiredCell->subtitleField();
    // A group wins over a PLU when both are set, which is why a new pick in requiredPackageClicked
    // clears the group.
    if (!requirement->requiredGroup.isEmpty()) {
        requiredTitle->setText(requirement->requiredGroup);
        requiredSubtitle->setText(QStringLiteral("any item from the group"));
        requiredCell->setToolTip(QStringLiteral("Reserved group form - the checkout gate ignores it until group semantics ship"));
    } else if (!requirement->requiredPLU().isEmpty()) {
        const QAVO_PackagePtr required = QAVO::packageForPLU(requirement->requiredPLU());
        const QString name = required ? required->name() : QString();
        // A PLU that no package has, say 4011, becomes the title with an orange note beneath it. A
        // package without a name shows its PLU on both lines.
        requiredTitle->setText(name.isEmpty() ? requirement->requiredPLU() : name);
        requiredSubtitle->setText(required ? requirement->requiredPLU() : QStringLiteral("no package with this PLU"));
        setTone(requiredSubtitle, required ? Tone::Secondary : Tone::Orange);
        requiredCell->setToolTip(required ? QStringLiteral("Click to pick a different package")
                                          : QStringLiteral("No package on this machine has this PLU - the rule still runs against the cart"));
    } else {
        requiredTitle->setText(QStringLiteral("choose…"));
        setTone(requiredTitle, Tone::Secondary);
        requiredSubtitle->setText(QStringLiteral("no package yet"));
        requiredCell->setToolTip(QStringLiteral("Pick the package that must also be in the cart"));
    }
    // The click area covers the cell: the tooltip belongs on it.
    if (auto* click = requiredCell->findChild<QPushButton*>(QStringLiteral("chooserButton")))
        click->setToolTip(requiredCell->toolTip());
    m_ownersTable->setCellWidget(row, OwnerRequired, requiredCell);

    // Index 0 is "warn" and index 1 "refuse order"; ownerEnforceChanged reads the same positions
    // back, so the two must change together.
    QWidget* enforceCell = popupCell({QStringLiteral("warn"), QStringLiteral("refuse order")}, 104, requirement->enforce ? 1 : 0);
    auto* enforcePopup = enforceCell->findChild<QComboBox*>();
    // `activated` comes from the user's choice and not from setCurrentIndex, so filling the row
    // does not write back into the requirement.
    connect(enforcePopup, &QComboBox::activated, this, [this, enforcePopup] { ownerEnforceChanged(enforcePopup); });
    m_ownersTable->setCellWidget(row, OwnerEnforce, enforceCell);

    auto* messageCell = new QWidget;
    messageCell->setObjectName(QStringLiteral("requirementOwnerMessageCell"));
    auto* messageLayout = new QVBoxLayout(messageCell);
    messageLayout->setContentsMargins(2, 2, 2, 2);
    // The field keeps a plain callback, not a signal connection that Qt would cut when the editor
    // is destroyed, so the guarded pointer does that job.
    const QPointer<PackageBundleRulesEditor> self(this);
    auto* message = new MessageField(messageCell, [self](MessageField* field) {
        if (self)
            self->ownerMessageChanged(field);
    });
    // Setting the text does not run the callback, which waits for Return or loss of focus.
    message->setPlainText(requirement->message);
    messageLayout->addWidget(message, 0, Qt::AlignVCenter);
    m_ownersTable->setCellWidget(row, OwnerMessage, messageCell);
}

// The writer's own isComplete decides what counts as unfinished. Three rows with one unfinished
// read "3 requirements — 1 still needs a required package (not saved)"; with two unfinished it is
// "2 still need", the verb taking its "s" in the singular.
void PackageBundleRulesEditor::refreshRequirementsStatus()
{
    const qsizetype rows = m_requirements.size();
    const qsizetype unfinished = std::count_if(m_requirements.cbegin(), m_requirements.cend(), [](const QAVO_PackageRequirementPtr& r) {
        return !PackageConditionalActionsWriter::isComplete(r);
    });
    if (rows == 0)
        m_statusLabel->setText(QStringLiteral("no package requires another yet — add one with +"));
    else if (unfinished > 0)
        m_statusLabel->setText(QStringLiteral("%1 requirement%2 — %3 still need%4 a required package (not saved)")
                                   .arg(rows).arg(plural(rows)).arg(unfinished).arg(unfinished == 1 ? QStringLiteral("s") : QString()));
    else
        m_statusLabel->setText(QStringLiteral("%1 requirement%2 — Save writes them").arg(rows).arg(plural(rows)));
}

void PackageBundleRulesEditor::newRequirement()
{
    // The requirements row comes after the rules, so with two rules it is row 2.
    const int row = int(m_rules.size());
    // The flag silences the selection handler, so selectMasterRow runs once, from here. The direct
    // call is also needed when the row was selected already, as no selection change is signalled
    // then.
    m_reloading = true;
    m_rulesTable->selectRow(row);
    m_reloading = false;
    selectMasterRow(row);
    // The box must have its place before the picker anchors at its button.
    layout()->activate();
    addRequirements();
}

// Each package picked becomes the owner of a new requirement whose required item is still open.
// The picker answers later, when the editor may be gone, hence the guarded pointer.
void PackageBundleRulesEditor::addRequirements()
{
    const QPointer<PackageBundleRulesEditor> self(this);
    showPopoverForHostingView<PackagesPicker>(m_addRequirementButton, [self](PackagesPicker* picker) {
        picker->setOnPickMultiple([self](const QList<QAVO_PackagePtr>& packages) {
            if (!self)
                return;
            int firstAppended = -1;
            for (const QAVO_PackagePtr& package : packages) {
                const QString plu = package ? package->pluCode() : QString();
                if (plu.isEmpty())
                    continue;
                // An owner may have several requirements but just one open row at a time. Rows
                // appended earlier in this loop are searched too, so a PLU that occurs twice among
                // the picks gets one row.
                const bool waiting = std::any_of(self->m_requirements.cbegin(), self->m_requirements.cend(), [&plu](const QAVO_PackageRequirementPtr& r) {
                    return r->ownerPLU.compare(plu, Qt::CaseInsensitive) == 0 && r->requiredPLU().isEmpty() && r->requiredGroup.isEmpty();
                });
                if (waiting)
                    continue;
                auto requirement = std::make_shared<QAVO_PackageRequirement>(QString(""));
                requirement->ownerPLU = plu;
                requirement->ownerName = package->name();
                // The size before the append is the index of the new row: with four rows present,
                // the first new one is row 4.
                if (firstAppended < 0)
                    firstAppended = int(self->m_requirements.size());
                self->m_requirements.append(requirement);
            }
            self->reloadRequirements();
            self->reloadRuleList();
            if (firstAppended >= 0) {
                self->m_ownersTable->selectRow(firstAppended);
                self->m_ownersTable->scrollToItem(self->m_ownersTable->item(firstAppended, 0));
                self->m_ownersTable->scrollTo(self->m_ownersTable->model()->index(firstAppended, 0));
            }
            self->refreshStatus();
        });
    }, {});
}

// Takes the row out of memory; the package file is untouched until Save.
// m_originalRequirementOwners keeps the owner, so the writer still hears of a package whose last
// requirement was removed.
void PackageBundleRulesEditor::removeRequirement()
{
    const int row = selectedRow(m_ownersTable);
    if (row < 0 || row >= m_requirements.size())
        return;
    m_requirements.removeAt(row);
    reloadRequirements();
    reloadRuleList();
    refreshStatus();
}

void PackageBundleRulesEditor::requiredPackageClicked(QWidget* sender)
{
    const int row = rowOfCell(m_ownersTable, sender);
    if (row < 0 || row >= m_requirements.size())
        return;
    m_ownersTable->selectRow(row);
    // The callback holds the requirement itself and not its row number, which may have shifted by
    // the time the user picks.
    const QAVO_PackageRequirementPtr requirement = m_requirements.at(row);
    const QPointer<PackageBundleRulesEditor> self(this);
    showPopoverForHostingView<PackagesPicker>(sender, [self, requirement](PackagesPicker* picker) {
        picker->setPreselectedPackage(QAVO::packageForPLU(requirement->requiredPLU()));
        picker->setOnPickSingle([self, requirement](const QAVO_PackagePtr& package) {
            if (!self)
                return;
            // No package, or one without a PLU, gives an empty string. It skips both checks below
            // and leaves the requirement open again.
            const QString picked = package ? package->pluCode() : QString();
            if (!picked.isEmpty() && picked.compare(requirement->ownerPLU, Qt::CaseInsensitive) == 0) {
                MRVKLN_AlertNotification::displayErrorAlert(Error(QAVO_SavedSettings::kErrorDomain, kSelfRequirementError,
                                                                  QStringLiteral("A package cannot require itself."),
                                                                  QStringLiteral("Choose a different package as the required item.")));
                return;
            }
            // The row being edited is left out by pointer, so picking its present package again is
            // accepted. If one owner requires B and C in two rows, changing C to B is refused and
            // C stays.
            const bool duplicate = !picked.isEmpty()
                                   && std::any_of(self->m_requirements.cbegin(), self->m_requirements.cend(), [&](const QAVO_PackageRequirementPtr& other) {
                                          return other != requirement && other->ownerPLU.compare(requirement->ownerPLU, Qt::CaseInsensitive) == 0
                                                 && other->requiredPLU().compare(picked, Qt::CaseInsensitive) == 0;
                                      });
            if (duplicate) {
                MRVKLN_AlertNotification::displayErrorAlert(Error(QAVO_SavedSettings::kErrorDomain, kDuplicateRequirementError,
                                                                  QStringLiteral("That package already requires this item."),
                                                                  QStringLiteral("Edit the existing row, or choose a different required item.")));
                return;
            }
            requirement->setRequiredPLU(package ? picked : QString(""));
            requirement->setRequiredName(package ? package->name() : QString());
            requirement->requiredGroup.clear();
            // The rebuild replaces the cell that the picker was opened from, so `sender` must not
            // be used in this callback.
            self->reloadRequirements();
            self->reloadRuleList();
            self->refreshStatus();
        });
    }, {});
}

void PackageBundleRulesEditor::ownerEnforceChanged(QWidget* sender)
{
    const int row = rowOfCell(m_ownersTable, sender);
    auto* popup = qobject_cast<QComboBox*>(sender);
    if (row < 0 || row >= m_requirements.size() || !popup)
        return;
    // No rebuild is needed, as the popup already shows the new choice.
    m_requirements.at(row)->enforce = popup->currentIndex() == 1;
}

void PackageBundleRulesEditor::ownerMessageChanged(QWidget* sender)
{
    const int row = rowOfCell(m_ownersTable, sender);
    auto* field = qobject_cast<QPlainTextEdit*>(sender);
    if (row < 0 || row >= m_requirements.size() || !field)
        return;
    const QString text = field->toPlainText();
    // An emptied field is stored as a null string, the same as a message that was never set.
    m_requirements.at(row)->message = text.isEmpty() ? QString() : text;
}

bool PackageBundleRulesEditor::saveRequirements()
{
    const PackageConditionalActionsWriter::RequirementsOutcome outcome =
        PackageConditionalActionsWriter::saveRequirements(m_requirements, m_originalRequirementOwners);
    // Taken over before the error check, so after a failed save the next attempt starts from the
    // owners the writer reported and not from the older map.
    m_originalRequirementOwners = outcome.rememberedOwners;
    if (outcome.error) {
        MRVKLN_AlertNotification::displayErrorAlert(outcome.error);
        return false;
    }
    return true;
}
