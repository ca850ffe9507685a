/*
 * Edits upgrade rules, which change the price of member packages from a cart total on, and the
 * package requirements, in one popover with a master list. A row below m_rules.size() is that
 * index in m_rules, and the row after the last rule stands for the requirements. reloadRules fills
 * the list, selectMasterRow makes a row current and refreshRuleForm shows it. Edits go straight
 * into the rule object in memory; saveRule passes it to PackageConditionalActionsWriter.
 * m_reloading is raised while code, not the user, changes the list's selection.
 */
#include "PackageBundleRulesEditor.h"
#include "PackageBundleRulesEditor_p.h"

#include "PackageConditionalActionsWriter.h"
#include "PackagesPicker.h"
#include "QAVO.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_TwoLineCellView.h"

#include "Defaults.h"
#include "MRVKLN_AlertNotification.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>

#include <cmath>

using namespace bundlerules;

// Holds either "requirements" or "rule:" followed by a rule's identifier. An identifier still
// finds its rule when the order of the list has changed, which a row number would not.
const QString PackageBundleRulesEditor::kSelectionKey = QStringLiteral("prefConditionalActionsSelection");
const QString PackageBundleRulesEditor::kLegacyDraftKey = QStringLiteral("prefUpgradeRuleDraft");

namespace {

const QString kRequirementsSelection = QStringLiteral("requirements");
const QString kRuleSelectionPrefix = QStringLiteral("rule:");
const QString kDraftLabel = QStringLiteral("Upgrade Special");
const QString kDraftSuffix = QStringLiteral("-U1");
constexpr double kDraftThreshold = 50;

// The editor shows and edits just the first condition of a rule. No rule, no conditions or a null
// first condition all read 0.
double firstConditionValue(const QAVO_PackageBundleRulePtr& rule)
{
    const QList<QAVO_BundleConditionPtr> conditions = rule ? rule->conditions() : QList<QAVO_BundleConditionPtr>();
    return conditions.isEmpty() || !conditions.first() ? 0.0 : conditions.first()->value();
}

// The rule gets one condition from the start, because ruleFieldChanged writes the threshold into
// an existing first condition and does not create one.
QAVO_PackageBundleRulePtr draftRule(const QString& identifier, const QString& label, const QString& suffix, double value)
{
    auto rule = std::make_shared<QAVO_PackageBundleRule>();
    rule->setIdentifier(identifier);
    rule->label = label;
    rule->pluSuffix = suffix;
    auto condition = std::make_shared<QAVO_BundleCondition>();
    condition->setValue(value);
    rule->setConditions({condition});
    return rule;
}

// The package's price as a number, none without a package or a price.
std::optional<double> priceOf(const QAVO_PackagePtr& package)
{
    // The cast gives null for a null package and for one that is not a QAVO_PackageDocument, so
    // both come out as having no price.
    const auto document = std::dynamic_pointer_cast<QAVO_PackageDocument>(package);
    return document ? document->priceNumber() : std::nullopt;
}

} // namespace

PackageBundleRulesEditor::PackageBundleRulesEditor(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    setObjectName(QStringLiteral("PackageBundleRulesEditor"));
}

PackageBundleRulesEditor::~PackageBundleRulesEditor() = default;

PackageBundleRulesEditor* PackageBundleRulesEditor::showForAnchor(QWidget* anchor)
{
    // Captured by reference, so the block must run before showPopoverForHostingView returns. If it
    // does not run, the answer is null.
    PackageBundleRulesEditor* shown = nullptr;
    showPopoverForHostingView<PackageBundleRulesEditor>(anchor, [&shown](PackageBundleRulesEditor* editor) { shown = editor; }, {});
    return shown;
}

// Makes a rule with a new identifier on each call and stores it nowhere; the caller has to put it
// into m_rules.
QAVO_PackageBundleRulePtr PackageBundleRulesEditor::freshDraftRule()
{
    return draftRule(QAVO_PackageBundle::newRuleIdentifier(), kDraftLabel, kDraftSuffix, kDraftThreshold);
}

// Needs a rule that is not null. With the display label "Special", a threshold of 50 and members
// 12 and 14 the row reads "Special — cart total ≥ $50.00  [12, 14]"; a drift mark goes in front
// and "(disabled)" after the label.
QString PackageBundleRulesEditor::ruleRowText(const QAVO_PackageBundleRulePtr& rule)
{
    QStringList members;
    for (const QAVO_BundleAssignmentPtr& member : rule->assignments())
        if (member)
            members.append(member->pluCode());
    const QString memberText = members.isEmpty() ? QStringLiteral("  [no packages]")
                                                 : QStringLiteral("  [%1]").arg(members.join(QStringLiteral(", ")));
    return QStringLiteral("%1%2%3 — cart total ≥ $%4%5")
        .arg(rule->hasDriftedDefinitions() ? QStringLiteral("⚠️ ") : QString(), rule->displayLabel(),
             rule->enabled ? QString() : QStringLiteral(" (disabled)"), QString::asprintf("%.2f", firstConditionValue(rule)),
             memberText);
}

QString PackageBundleRulesEditor::requirementsRowText(qsizetype count)
{
    if (count == 0)
        return QStringLiteral("Pkg-X requires Pkg-Y  [none yet]");
    return QStringLiteral("Pkg-X requires Pkg-Y  [%1 requirement%2]").arg(count).arg(plural(count));
}

// ---- Loading

void PackageBundleRulesEditor::parkLegacyDraft()
{
    // Moves a draft stored under kLegacyDraftKey to the parked rules. The key is removed at the
    // end, so later calls stop at the type check below.
    Defaults& defaults = Defaults::standard();
    const QVariant stored = defaults.objectForKey(kLegacyDraftKey);
    if (stored.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap draft = stored.toMap();
    // A missing value or one that is not text gives the fallback; stored text is taken as it is,
    // even when empty.
    const auto text = [&draft](const QString& key, const QString& otherwise) {
        const QVariant value = draft.value(key);
        return value.typeId() == QMetaType::QString ? value.toString() : otherwise;
    };
    bool isNumber = false;
    const double value = draft.value(QStringLiteral("value")).toDouble(&isNumber);
    // The null string stands for "no identifier stored", and such a draft is given a new one
    // below.
    const QString identifier = text(QStringLiteral("identifier"), QString());
    QAVO::parkUpgradeRule(draftRule(identifier.isNull() ? QAVO_PackageBundle::newRuleIdentifier() : identifier,
                                    text(QStringLiteral("label"), kDraftLabel), text(QStringLiteral("pluSuffix"), kDraftSuffix),
                                    isNumber ? value : kDraftThreshold),
                          false);
    // Removed after the draft has been parked, so that it is held in one place or the other
    // throughout.
    defaults.removeObjectForKey(kLegacyDraftKey);
}

void PackageBundleRulesEditor::reloadRules()
{
    parkLegacyDraft();
    // Rules found in packages come first, then the parked ones; this order fixes the row numbers
    // of the list.
    m_rules = QAVO::upgradeRulesInPackages() + QAVO::parkedUpgradeRules();
    // With nothing stored, a draft fills the list, so row 0 is a rule in any case. It exists in
    // memory only until it is saved.
    if (m_rules.isEmpty())
        m_rules = {freshDraftRule()};
    // Must run before reloadRuleList, since the text of the last row contains the number of
    // requirements.
    loadRequirements();
    reloadRuleList();
    const int row = rememberedSelectionRow();
    m_reloading = true;
    m_rulesTable->selectRow(row);
    m_reloading = false;
    // Called directly rather than left to the selection change, because selecting a row that is
    // already selected emits no signal and the form would keep its old contents.
    selectMasterRow(row);
}

int PackageBundleRulesEditor::rememberedSelectionRow() const
{
    const QString stored = Defaults::standard().stringForKey(kSelectionKey);
    // With three rules in rows 0 to 2, the requirements are row 3.
    if (stored == kRequirementsSelection)
        return int(m_rules.size());
    if (stored.startsWith(kRuleSelectionPrefix)) {
        const QString identifier = stored.mid(kRuleSelectionPrefix.size());
        for (int index = 0; index < m_rules.size(); ++index)
            if (m_rules.at(index)->identifier() == identifier)
                return index;
    }
    // Nothing stored, or a rule that is no longer listed, such as a draft that was not saved,
    // leads back to the first row.
    return 0;
}

void PackageBundleRulesEditor::reloadRuleList()
{
    // Noted before the rows change and put back at the end, so that refreshing the texts does not
    // move the selection.
    const int selected = selectedRow(m_rulesTable);
    m_reloading = true;
    m_rulesTable->setRowCount(int(m_rules.size()) + 1);
    // The loop runs one step past the last rule, to the row of the requirements.
    for (int row = 0; row <= m_rules.size(); ++row) {
        const QString text = row < m_rules.size() ? ruleRowText(m_rules.at(row)) : requirementsRowText(m_requirements.size());
        QTableWidgetItem* item = m_rulesTable->item(row, 0);
        // Existing items are reused, and new ones are made only for added rows. Their flags leave
        // out editing, so the list is read-only.
        if (!item) {
            item = new QTableWidgetItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            m_rulesTable->setItem(row, 0, item);
        }
        item->setText(text);
    }
    if (selected >= 0)
        m_rulesTable->selectRow(selected);
    // Set to false rather than back to its earlier value, so a caller that selects a row
    // afterwards has to raise it again, as reloadRules and newUpgradeRule do.
    m_reloading = false;
}

// ---- Showing a row

void PackageBundleRulesEditor::selectMasterRow(int row)
{
    // A row within m_rules makes that rule current, and the row just after them the requirements.
    // Any other row, such as -1, leaves neither, and the form is then shown blank and disabled.
    if (row >= 0 && row < m_rules.size()) {
        m_rule = m_rules.at(row);
        m_requirementsSelected = false;
    } else {
        m_rule = nullptr;
        m_requirementsSelected = row == m_rules.size();
    }
    // Remembers the member PLUs from before the edits. If a rule has 12 and 14 and the user
    // removes 14, saveRule still hands both to the writer, next to a rule that now lists just 12.
    m_originalMemberPLUs.clear();
    if (m_rule)
        for (const QAVO_BundleAssignmentPtr& member : m_rule->assignments())
            if (member && !member->pluCode().isEmpty())
                m_originalMemberPLUs.insert(member->pluCode());
    // A rule without an identifier could not be found again, so the selection stored before it is
    // kept.
    if (m_requirementsSelected)
        Defaults::standard().setString(kSelectionKey, kRequirementsSelection);
    else if (m_rule && !m_rule->identifier().isEmpty())
        Defaults::standard().setString(kSelectionKey, kRuleSelectionPrefix + m_rule->identifier());

    m_removeRuleButton->setEnabled(false);
    // Hidden first, so that the window never has to hold both modes at once.
    const QList<QWidget*>& shown = m_requirementsSelected ? m_requirementDetailViews : m_ruleDetailViews;
    const QList<QWidget*>& hidden = m_requirementsSelected ? m_ruleDetailViews : m_requirementDetailViews;
    for (QWidget* view : hidden)
        view->hide();
    for (QWidget* view : shown)
        view->show();
    refreshRuleForm();
}

// Copies m_rule into the controls. Without a rule they are emptied and disabled, so no text of the
// previous rule stays behind.
void PackageBundleRulesEditor::refreshRuleForm()
{
    const bool shown = m_rule != nullptr;
    m_labelField->setText(shown ? m_rule->label : QString());
    m_enabledCheck->setChecked(shown && m_rule->enabled);
    const bool hasCondition = shown && !m_rule->conditions().isEmpty();
    // Blank, not "0.00", when the rule has no condition, since there is no threshold to edit.
    m_thresholdField->setText(hasCondition ? QString::asprintf("%.2f", firstConditionValue(m_rule)) : QString());
    m_suffixLabel->setText(shown && !m_rule->pluSuffix.isEmpty() ? QStringLiteral("PLU tag: %1").arg(m_rule->pluSuffix) : QString());
    // Index 1 is per eligible item and 0 per quantum; ruleFieldChanged reads the popup by the same
    // numbers, so both have to change together.
    m_applyPopup->setCurrentIndex(shown && m_rule->apply == QAVO_PackageBundleRule::PerEligibleItem ? 1 : 0);
    m_capField->setText(shown ? QString::number(m_rule->cap) : QString());
    for (QWidget* input : {static_cast<QWidget*>(m_labelField), static_cast<QWidget*>(m_enabledCheck),
                           static_cast<QWidget*>(m_thresholdField), static_cast<QWidget*>(m_applyPopup),
                           static_cast<QWidget*>(m_capField)})
        input->setEnabled(shown);
    reloadMembers();
    reloadRequirements();
    refreshStatus();
}

void PackageBundleRulesEditor::refreshStatus()
{
    if (m_requirementsSelected) {
        refreshRequirementsStatus();
        return;
    }
    // The messages go by priority: drifted definitions come before the member count, and the draft
    // text also covers the case of no rule. Disabled members are counted too.
    const qsizetype members = m_rule ? m_rule->assignments().size() : 0;
    if (m_rule && m_rule->hasDriftedDefinitions())
        m_statusLabel->setText(QStringLiteral("⚠️ definitions differ across packages — Save makes this one canonical"));
    else if (members > 0)
        m_statusLabel->setText(QStringLiteral("applies to %1 package%2 — Save writes them").arg(members).arg(plural(members)));
    else
        m_statusLabel->setText(QStringLiteral("draft — not assigned to any package yet"));
}

// ---- The form

void PackageBundleRulesEditor::ruleFieldChanged()
{
    // Writes the whole form into m_rule at once, whichever field changed. The packages hear of it
    // when saveRule runs.
    if (!m_rule)
        return;
    m_rule->label = m_labelField->text();
    m_rule->enabled = m_enabledCheck->isChecked();
    const QList<QAVO_BundleConditionPtr> conditions = m_rule->conditions();
    if (!conditions.isEmpty() && conditions.first())
        conditions.first()->setValue(leadingNumber(m_thresholdField->text()));   // no number reads 0
    m_rule->apply = m_applyPopup->currentIndex() == 1 ? QAVO_PackageBundleRule::PerEligibleItem : QAVO_PackageBundleRule::PerQuantum;
    // The cap is a whole number: 3.9 becomes 3, while 0.5 and -2 become 0. It is limited to 1e15
    // before the cast, because converting a double that does not fit the integer type is
    // undefined.
    const double cap = std::trunc(leadingNumber(m_capField->text()));
    m_rule->cap = cap < 1 ? 0 : quint64(qMin(cap, 1e15));
    // Only the text of this rule's row is replaced, so typing in the form does not rebuild the
    // list or touch its selection.
    const int row = int(m_rules.indexOf(m_rule));
    if (QTableWidgetItem* item = row >= 0 ? m_rulesTable->item(row, 0) : nullptr)
        item->setText(ruleRowText(m_rule));
}

// ---- Members

int PackageBundleRulesEditor::rowOfCell(QTableWidget* table, QWidget* view) const
{
    // Finds the row by looking for the cell that is, or contains, the given control. Handlers ask
    // at the time of the edit instead of keeping a row number, and a control no longer in the
    // table gives -1.
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column = 0; column < table->columnCount(); ++column) {
            QWidget* cell = table->cellWidget(row, column);
            if (cell && view && (cell == view || cell->isAncestorOf(view)))
                return row;
        }
    return -1;
}

void PackageBundleRulesEditor::reloadMembers()
{
    const QList<QAVO_BundleAssignmentPtr> members = m_rule ? m_rule->assignments() : QList<QAVO_BundleAssignmentPtr>();
    // Drops the old cell widgets with the controls inside them. The new rows follow the order of
    // the rule's assignments, since the handlers use the row as an index into that list.
    m_membersTable->clearContents();
    m_membersTable->setRowCount(int(members.size()));
    for (int row = 0; row < members.size(); ++row) {
        const QAVO_BundleAssignmentPtr& member = members.at(row);
        const QAVO_PackagePtr package = QAVO::packageForPLU(member->pluCode());
        const QString name = package ? package->name() : QString();

        QAVO_TwoLineCellView* nameCell = twoLineCell(false);
        // A package that is not found, or has no name, shows its PLU in the upper line. The lower
        // line then has just "disabled" to say, or nothing.
        nameCell->textField()->setText(name.isEmpty() ? member->pluCode() : name);
        if (!name.isEmpty())
            nameCell->subtitleField()->setText(member->enabled ? member->pluCode()
                                                                : QStringLiteral("%1 — disabled").arg(member->pluCode()));
        else
            nameCell->subtitleField()->setText(member->enabled ? QString() : QStringLiteral("disabled"));
        setTone(nameCell->subtitleField(), member->enabled ? Tone::Secondary : Tone::Orange);
        m_membersTable->setCellWidget(row, MemberName, nameCell);

        QAVO_TwoLineCellView* priceCell = twoLineCell(false);
        priceCell->textField()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        priceCell->subtitleField()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_membersTable->setCellWidget(row, MemberPrice, priceCell);

        // Entry 0 is the discount and 1 the new price, the same numbering that memberKindChanged
        // reads back.
        QWidget* kindCell = popupCell({QStringLiteral("$ off"), QStringLiteral("new price")}, 92,
                                      member->kind == QAVO_BundleAssignment::NewPrice ? 1 : 0);
        auto* kindPopup = kindCell->findChild<QComboBox*>();
        // activated is emitted when the user picks an entry and not when code sets the index, so
        // filling the table does not count as an edit.
        connect(kindPopup, &QComboBox::activated, this, [this, kindPopup] { memberKindChanged(kindPopup); });
        m_membersTable->setCellWidget(row, MemberKind, kindCell);

        auto* amountCell = new QWidget;
        auto* amountLayout = new QHBoxLayout(amountCell);
        amountLayout->setContentsMargins(2, 0, 2, 0);
        auto* amount = new QLineEdit(QString::asprintf("%.2f", member->amount), amountCell);
        amount->setFont(smallFont());
        amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        amount->setFrame(false);
        // Fires on Return and when the field loses focus; the second is how an amount still being
        // typed gets into the rule when saveRule clears the focus.
        connect(amount, &QLineEdit::editingFinished, this, [this, amount] { memberAmountChanged(amount); });
        amountLayout->addWidget(amount, 1, Qt::AlignVCenter);
        m_membersTable->setCellWidget(row, MemberAmount, amountCell);
        // Comes last, because it looks up the price cell in the table and so needs it to be in
        // place.
        refreshMemberPriceInRow(row);
    }
}

void PackageBundleRulesEditor::refreshMemberPriceInRow(int row)
{
    const QList<QAVO_BundleAssignmentPtr> members = m_rule ? m_rule->assignments() : QList<QAVO_BundleAssignmentPtr>();
    auto* cell = qobject_cast<QAVO_TwoLineCellView*>(m_membersTable->cellWidget(row, MemberPrice));
    if (row < 0 || row >= members.size() || !cell)
        return;
    const QAVO_BundleAssignmentPtr& member = members.at(row);
    const std::optional<double> price = priceOf(QAVO::packageForPLU(member->pluCode()));
    cell->textField()->setText(price ? QString::asprintf("%.2f", *price) : QStringLiteral("—"));
    // What a customer would pay under the rule. At a price of 40, a discount of 15 shows "→ 25.00"
    // and one of 60 stops at "→ 0.00"; a new price of 30 shows "→ 30.00", even if the package has
    // no price. A disabled member, a discount of 0 or one without a known price leaves the line
    // empty.
    std::optional<double> charge;
    if (member->enabled) {
        if (member->kind == QAVO_BundleAssignment::NewPrice)
            charge = member->amount;
        else if (price && member->amount > 0)
            charge = qMax(0.0, *price - member->amount);
    }
    cell->subtitleField()->setText(charge ? QString::asprintf("→ %.2f", *charge) : QString());
    cell->setToolTip(price ? QStringLiteral("The package's own price, and what this rule charges instead")
                           : QStringLiteral("This package has no price set"));
}

void PackageBundleRulesEditor::memberKindChanged(QWidget* sender)
{
    const int row = rowOfCell(m_membersTable, sender);
    const QList<QAVO_BundleAssignmentPtr> members = m_rule ? m_rule->assignments() : QList<QAVO_BundleAssignmentPtr>();
    auto* popup = qobject_cast<QComboBox*>(sender);
    if (row < 0 || row >= members.size() || !popup)
        return;
    // The amount stays and is read in the new sense: at a price of 40, the amount 30 goes from "→
    // 30.00" as a new price to "→ 10.00" as a discount.
    members.at(row)->kind = popup->currentIndex() == 1 ? QAVO_BundleAssignment::NewPrice : QAVO_BundleAssignment::Discount;
    refreshMemberPriceInRow(row);
}

void PackageBundleRulesEditor::memberAmountChanged(QWidget* sender)
{
    const int row = rowOfCell(m_membersTable, sender);
    const QList<QAVO_BundleAssignmentPtr> members = m_rule ? m_rule->assignments() : QList<QAVO_BundleAssignmentPtr>();
    auto* field = qobject_cast<QLineEdit*>(sender);
    if (row < 0 || row >= members.size() || !field)
        return;
    members.at(row)->amount = leadingNumber(field->text());
    // Shows what was understood, so "12.5" turns into "12.50". setText does not emit
    // editingFinished, so this handler is not called again.
    field->setText(QString::asprintf("%.2f", members.at(row)->amount));
    refreshMemberPriceInRow(row);
}

void PackageBundleRulesEditor::addMembers()
{
    // The picker may deliver its choice after the editor is gone, so the block checks this guarded
    // pointer before using it.
    const QPointer<PackageBundleRulesEditor> self(this);
    showPopoverForHostingView<PackagesPicker>(m_addMemberButton, [self](PackagesPicker* picker) {
        picker->setOnPickMultiple([self](const QList<QAVO_PackagePtr>& packages) {
            if (!self || !self->m_rule)
                return;
            // Read when the packages are picked, not when the picker opens: they go to the rule
            // that is current at that moment.
            const QAVO_PackageBundleRulePtr rule = self->m_rule;
            for (const QAVO_PackagePtr& package : packages) {
                // Members compare by normalised PLU, so " 12" and "12" are one package.
                if (!package || package->pluCode().isEmpty() || rule->assignmentForPLU(package->pluCode()))
                    continue;
                auto member = std::make_shared<QAVO_BundleAssignment>();
                member->setPluCode(package->pluCode());
                // A new member starts at the package's own price, so the rule changes nothing for
                // it until the amount is edited. A package without a price starts at 0.
                member->kind = QAVO_BundleAssignment::NewPrice;
                member->amount = priceOf(package).value_or(0.0);
                // Stored inside the loop, so that the duplicate check above also sees the members
                // added from this same pick.
                rule->setAssignments(rule->assignments() << member);
            }
            self->reloadMembers();
            self->refreshStatus();
        });
    }, {});
}

void PackageBundleRulesEditor::removeMember()
{
    if (!m_rule)
        return;
    // A local copy of the list; the removal reaches the rule through setAssignments below.
    QList<QAVO_BundleAssignmentPtr> members = m_rule->assignments();
    const int row = selectedRow(m_membersTable);
    if (row < 0 || row >= members.size())
        return;
    members.removeAt(row);
    m_rule->setAssignments(members);
    reloadMembers();
    refreshStatus();
}

// ---- Saving

bool PackageBundleRulesEditor::saveRule()
{
    // A field being edited hands its text over first.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    // The requirements have a save path of their own. As with a rule, the popover closes on
    // success and stays open on failure.
    if (m_requirementsSelected) {
        const bool saved = saveRequirements();
        if (saved)
            closePopover();
        return saved;
    }
    if (!m_rule)
        return false;
    const PackageConditionalActionsWriter::RuleOutcome outcome = PackageConditionalActionsWriter::saveRule(m_rule, m_originalMemberPLUs);
    // Taken over on failure as well, so that another attempt starts from the members the writer
    // reported and not from those of the first selection.
    m_originalMemberPLUs = outcome.rememberedMembers;
    // The popover stays open after an error, with the edits still in m_rule, so the user can
    // correct them and save again.
    if (outcome.error) {
        MRVKLN_AlertNotification::displayErrorAlert(outcome.error);
        return false;
    }
    closePopover();
    return true;
}

void PackageBundleRulesEditor::newConditionalAction()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("newConditionalActionMenu"));
    // popup() returns at once and does not wait for a choice, so the menu has to delete itself
    // when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(QStringLiteral("New Upgrade Rule")), &QAction::triggered, this, &PackageBundleRulesEditor::newUpgradeRule);
    connect(menu->addAction(QStringLiteral("New Required-Companion Rule…")), &QAction::triggered, this,
            &PackageBundleRulesEditor::newRequirement);
    // Opens the menu at the lower left corner of the button.
    menu->popup(m_addRuleButton->mapToGlobal(QPoint(0, m_addRuleButton->height())));
}

void PackageBundleRulesEditor::newUpgradeRule()
{
    // A fresh draft after the listed rules; like any draft it reaches packages (or the parked
    // rules) only when saved. Each rule tags its upgraded items with a suffix of its own.
    const QAVO_PackageBundleRulePtr rule = freshDraftRule();
    QSet<QString> taken;
    for (const QAVO_PackageBundleRulePtr& listed : std::as_const(m_rules))
        taken.insert(listed->pluSuffix);
    // Takes the first free number: with "-U1" and "-U3" in use the new rule gets "-U2". The loop
    // ends because the list holds a limited number of suffixes.
    for (int number = 2; taken.contains(rule->pluSuffix); ++number)
        rule->pluSuffix = QStringLiteral("-U%1").arg(number);
    m_rules.append(rule);
    reloadRuleList();
    // The new rule sits directly above the requirements, whose row has moved down by one.
    const int row = int(m_rules.size() - 1);
    m_reloading = true;
    m_rulesTable->selectRow(row);
    m_reloading = false;
    selectMasterRow(row);
}

void PackageBundleRulesEditor::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter save, and the event stops here, so the base class does not act on the same
    // key press as well.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        saveRule();
        return;
    }
    PopoverHostedViewController::keyPressEvent(event);
}
