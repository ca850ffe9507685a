// The package editor's two sections: the upgrades the package takes part in, with its own action in
// each, and its companion requirement.
#include "PackageEditor.h"

#include "PackagesPicker.h"
#include "QAVO.h"
#include "QAVO_SavedSettings.h"

#include "Logger.h"
#include "MRVKLN_AlertNotification.h"

#include "Error.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

// Marks the rules that addUpgrade takes from QAVO::parkedUpgradeRules(). The two leading spaces
// set it off from the amount that stands before it in the title.
const QString PackageEditor::kNotInAnyPackageSuffix = QStringLiteral("  (not in any package yet)");

namespace {

// Stays below kUpgradeRowHeight: the difference, 22 - 20 = 2, becomes the spacing between rows, so
// a row and its gap take the 22 pixels that upgradesBoxHeightForRowCount reckons with.
constexpr int kControlHeight = 20;

// Reads the threshold of the first condition alone. A rule with no conditions, or with a null
// first one, gives 0.0 and so shows as "$0.00".
double firstSectionConditionValue(const QAVO_PackageBundleRule& rule)
{
    const QList<QAVO_BundleConditionPtr> conditions = rule.conditions();
    return conditions.isEmpty() || !conditions.first() ? 0.0 : conditions.first()->value();
}

// Returns a copy scaled from the widget's present font (10 pt becomes 8.5 pt); the caller has to
// set it. Applying it twice to one widget would shrink the text twice.
QFont smallFont(const QWidget* widget)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

// Sets one role for all colour groups, so the tint also holds while the widget is disabled. The
// other roles keep the values the widget had.
void tint(QWidget* widget, QPalette::ColorRole role, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

// Borrows the text colour of the disabled state, so dimmed text follows the desktop theme while
// the widget itself stays enabled and clickable.
QColor secondaryLabelColor(const QWidget* widget)
{
    return widget->palette().color(QPalette::Disabled, QPalette::WindowText);
}

} // namespace

// A fixed 62 pixels plus 22 for each row: 3 upgrades give 128. An empty list counts as one row,
// for the "none" label, so 0 and 1 both give 84.
int PackageEditor::upgradesBoxHeightForRowCount(qsizetype count)
{
    return 62 + kUpgradeRowHeight * int(std::max<qsizetype>(1, count));
}

// With a threshold of 40 and a new price of 12.5 the text ends in "cart ≥ $40.00 → now $12.50"; a
// discount of 2 ends in "$2.00 off". The four parts go in through one arg() call, so a "%2" inside
// a rule's label is left as text and not filled in.
QString PackageEditor::upgradeRowText(const QAVO_PackageBundleRule& rule, const QAVO_BundleAssignment& assignment)
{
    const QString action = assignment.kind == QAVO_BundleAssignment::NewPrice ? QString::asprintf("now $%.2f", assignment.amount)
                                                                              : QString::asprintf("$%.2f off", assignment.amount);
    return QStringLiteral("%1 — cart ≥ $%2 → %3%4")
        .arg(rule.displayLabel(), QString::asprintf("%.2f", firstSectionConditionValue(rule)), action,
             assignment.enabled ? QString() : QStringLiteral("  (disabled)"));
}

// The suffix is appended as given, so callers bring their own leading spaces. It serves both the
// menu entries of addUpgrade and the header of the action popover.
QString PackageEditor::upgradeMenuTitle(const QAVO_PackageBundleRule& rule, const QString& suffix)
{
    return QStringLiteral("%1 — cart total ≥ $%2%3").arg(rule.displayLabel(), QString::asprintf("%.2f", firstSectionConditionValue(rule)), suffix);
}

// Takes the code from the package copy, not from the text in m_pluField. Without a package it is
// empty, which addUpgrade refuses and parkDroppedRules replaces with "?".
QString PackageEditor::savedPLU() const
{
    return m_package ? m_package->pluCode() : QString();
}

// Turns the pending element at this index into a rule with this package's action as its first
// assignment. An edit of that rule counts once it is turned back into an element and put into
// m_pendingUpgradeElements, as toggleUpgradeEnabled and saveUpgradeAction do.
QAVO_PackageBundleRulePtr PackageEditor::ruleAt(int tag) const
{
    if (tag < 0 || tag >= m_pendingUpgradeElements.size())
        return nullptr;
    QAVO_PackageBundleRulePtr rule = QAVO_PackageBundle::ruleFromUpgradeElement(m_pendingUpgradeElements.at(tag), savedPLU());
    // Callers dereference assignments().first() without a test of their own, so a rule that lacks
    // a first assignment has to count as no rule here.
    return rule && !rule->assignments().isEmpty() && rule->assignments().first() ? rule : nullptr;
}

// ---- Upgrades

void PackageEditor::rebuildUpgradesBoxAdjustingLayout()
{
    if (!m_upgradesBox)
        return;
    // The height depends on the number of elements alone, so this is the call to use after adding
    // or removing one. When an upgrade merely changes, populateUpgradesBoxContent is enough.
    const int height = upgradesBoxHeightForRowCount(m_pendingUpgradeElements.size());
    if (m_upgradesBox->height() != height || m_upgradesBox->minimumHeight() != height)
        m_upgradesBox->setFixedHeight(height);
    populateUpgradesBoxContent();
    // Comes last, because the document's size hint has to include the new box height before the
    // editor is fitted to it.
    if (m_upgradesDocument)
        applyEditorHeightForDocumentHeight(m_upgradesDocument->sizeHint().height());
}

// Builds the rows anew from m_pendingUpgradeElements. Their handlers capture the list index, so
// after a change of the list the rows must be rebuilt, or a click would act on the wrong upgrade.
// The old widgets are deleted at once, so a handler of a row widget must queue this call and not
// make it directly.
void PackageEditor::populateUpgradesBoxContent()
{
    if (!m_upgradesContent)
        return;
    // The layout goes first, since a widget that still has one does not accept another. Deleting a
    // layout leaves its widgets alive, hence the loop over the children.
    delete m_upgradesContent->layout();
    for (QWidget* child : m_upgradesContent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    // These are plain pointers to buttons deleted just above, so they must be dropped before
    // anything looks one up.
    m_upgradeRowButtons.clear();
    auto* layout = new QVBoxLayout(m_upgradesContent);
    layout->setContentsMargins(8, 0, 8, 4);
    layout->setSpacing(kUpgradeRowHeight - kControlHeight);

    if (m_pendingUpgradeElements.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("none — add one with +, or assign in Package Conditional Actions…"), m_upgradesContent);
        none->setObjectName(QStringLiteral("labelNoUpgrades"));
        none->setFont(smallFont(none));
        tint(none, QPalette::WindowText, secondaryLabelColor(none));
        none->setFixedHeight(18);
        layout->addWidget(none);
    }
    // Each pass appends one entry to m_upgradeRowButtons, a button or null, which keeps its
    // indexes equal to those of m_pendingUpgradeElements.
    for (int i = 0; i < m_pendingUpgradeElements.size(); ++i) {
        const QAVO_PackageBundleRulePtr rule = ruleAt(i);
        auto* row = new QWidget(m_upgradesContent);
        row->setFixedHeight(kControlHeight);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(row);
        if (!rule) {   // an element that gives no rule keeps its place but shows nothing
            // Without this null the buttons after it would move up by one, and
            // showUpgradeActionPopover would open beside the wrong row.
            m_upgradeRowButtons.append(nullptr);
            continue;
        }
        // The reference is good while rule lives, that is for this pass of the loop. The handlers
        // below therefore capture the index and parse the element again when they run.
        const QAVO_BundleAssignment& assignment = *rule->assignments().first();
        auto* check = new QCheckBox(row);
        check->setObjectName(QStringLiteral("upgradeEnabled%1").arg(i));
        // Set before the signal is connected, so that showing the stored state does not count as a
        // click and rewrite the element.
        check->setChecked(assignment.enabled);
        check->setToolTip(QStringLiteral("Enable/disable this upgrade for this package (stays saved in the package either way)"));
        connect(check, &QCheckBox::toggled, this, [this, i](bool on) { toggleUpgradeEnabled(i, on); });
        rowLayout->addWidget(check);

        const QString text = upgradeRowText(*rule, assignment);
        auto* button = new QPushButton(text, row);
        button->setObjectName(QStringLiteral("upgradeRow%1").arg(i));
        button->setFlat(true);
        button->setFont(smallFont(button));
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 0 2px;"));
        tint(button, QPalette::ButtonText, assignment.enabled ? button->palette().color(QPalette::Link) : secondaryLabelColor(button));
        // The tooltip repeats the whole text, which helps when the row is too narrow for it, and
        // adds the rule's PLU suffix if there is one.
        button->setToolTip(rule->pluSuffix.isEmpty() ? text : text + QStringLiteral("  (PLU %1)").arg(rule->pluSuffix));
        button->setProperty("tag", i);
        connect(button, &QPushButton::clicked, this, [this, i] { showUpgradeActionPopover(i); });
        rowLayout->addWidget(button, 1);
        m_upgradeRowButtons.append(button);

        auto* remove = new QPushButton(QStringLiteral("✕"), row);
        remove->setObjectName(QStringLiteral("upgradeRemove%1").arg(i));
        remove->setFlat(true);
        remove->setFixedWidth(20);
        remove->setFont(smallFont(remove));
        tint(remove, QPalette::ButtonText, secondaryLabelColor(remove));
        remove->setToolTip(QStringLiteral("Remove this upgrade from the package"));
        connect(remove, &QPushButton::clicked, this, [this, i] { removeUpgrade(i); });
        rowLayout->addWidget(remove);
    }
    layout->addStretch();
    auto* add = new QPushButton(QStringLiteral("+"), m_upgradesContent);
    add->setObjectName(QStringLiteral("buttonAddUpgrade"));
    add->setFixedSize(28, 22);
    add->setFont(smallFont(add));
    connect(add, &QPushButton::clicked, this, [this, add] { addUpgrade(add); });
    layout->addWidget(add, 0, Qt::AlignLeft);
}

// Offers the rules this package has not joined yet. popup() returns at once, so the choice arrives
// later in addUpgradeMenuPicked. A package without a PLU is turned away first, because the
// assignment made there is keyed by that code.
void PackageEditor::addUpgrade(QWidget* sender)
{
    if (savedPLU().isEmpty()) {
        MRVKLN_AlertNotification::displayErrorAlert(Error(QAVO_SavedSettings::kErrorDomain, QAVO_PackageBundle::kPackageWithoutPLUError,
                                                          QStringLiteral("This package needs a PLU before it can join an upgrade rule.")));
        return;
    }
    // Starts with the rules already in the pending list, edits not yet saved included, and grows
    // with each rule offered below.
    QSet<QString> attached;
    for (const XmlElement& element : std::as_const(m_pendingUpgradeElements))
        attached.insert(QAVO_PackageBundle::ruleIdentifierOfUpgradeElement(element));
    // The menu of an earlier click is a child of the editor and would otherwise stay until the
    // editor goes. On the first call the pointer is null and delete does nothing.
    delete m_addUpgradeMenu;
    m_addUpgradeMenu = new QMenu(this);
    m_addUpgradeMenu->setObjectName(QStringLiteral("addUpgradeMenu"));
    const auto offer = [&](const QList<QAVO_PackageBundleRulePtr>& rules, const QString& suffix) {
        for (const QAVO_PackageBundleRulePtr& rule : rules) {
            // A rule without an identifier is passed over, since the pending list is searched and
            // changed by identifier.
            if (!rule || rule->identifier().isEmpty() || attached.contains(rule->identifier()))
                continue;
            attached.insert(rule->identifier());   // a parked copy of a rule in a package is offered once
            QAction* item = m_addUpgradeMenu->addAction(upgradeMenuTitle(*rule, suffix));
            connect(item, &QAction::triggered, this, [this, rule] { addUpgradeMenuPicked(rule); });
        }
    };
    // Rules found in packages are offered first, so one that is also parked appears without the
    // "not in any package yet" suffix.
    offer(QAVO::upgradeRulesInPackages(), QString());
    offer(QAVO::parkedUpgradeRules(), kNotInAnyPackageSuffix);
    // A disabled entry tells the operator why there is nothing to choose, and having no handler it
    // cannot reach addUpgradeMenuPicked.
    if (m_addUpgradeMenu->isEmpty())
        m_addUpgradeMenu->addAction(QStringLiteral("No available upgrade rules — create one in Package Conditional Actions…"))->setEnabled(false);
    QWidget* anchor = sender ? sender : this;
    m_addUpgradeMenu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

// Joins the package to the rule with a first action and opens the popover to adjust it. The action
// starts enabled, as a new price equal to the package's own: a price of 12.5 begins as "now
// $12.50", a package without a price as "now $0.00". Closing the popover without OK keeps this
// starting action.
void PackageEditor::addUpgradeMenuPicked(const QAVO_PackageBundleRulePtr& rule)
{
    if (!rule)
        return;
    if (m_addUpgradeMenu)
        m_addUpgradeMenu->close();
    auto assignment = std::make_shared<QAVO_BundleAssignment>();
    assignment->setPluCode(savedPLU());
    assignment->kind = QAVO_BundleAssignment::NewPrice;
    assignment->amount = m_package->priceNumber().value_or(0.0);
    assignment->enabled = true;
    const XmlElement element = QAVO_PackageBundle::upgradeElementForRule(rule, assignment);
    // The identifier is read back from the finished element, the same way addUpgrade and
    // parkDroppedRules read it, so later lookups compare like with like.
    m_pendingUpgradeElements = QAVO_PackageBundle::upgradeElementsReplacingRuleID(
        m_pendingUpgradeElements, QAVO_PackageBundle::ruleIdentifierOfUpgradeElement(element), element);
    // Runs at once and not queued, because the popover needs the button of the new row. That is
    // possible here since the call comes from a menu entry and not from a row. The tag size() - 1
    // takes the new element to be the last: with 3 elements it is 2.
    rebuildUpgradesBoxAdjustingLayout();
    showUpgradeActionPopover(int(m_pendingUpgradeElements.size()) - 1);
}

// Reads the rule from its element, changes the flag and writes the element back, so kind and
// amount survive being switched off. The number of rows stays the same, hence a redraw without a
// new height.
void PackageEditor::toggleUpgradeEnabled(int tag, bool enabled)
{
    const QAVO_PackageBundleRulePtr rule = ruleAt(tag);
    if (!rule)
        return;
    const QAVO_BundleAssignmentPtr assignment = rule->assignments().first();
    assignment->enabled = enabled;
    m_pendingUpgradeElements = QAVO_PackageBundle::upgradeElementsReplacingRuleID(
        m_pendingUpgradeElements, rule->identifier(), QAVO_PackageBundle::upgradeElementForRule(rule, assignment));
    // The check box that called is among the rows redrawn: redraw once it has returned.
    QMetaObject::invokeMethod(this, &PackageEditor::populateUpgradesBoxContent, Qt::QueuedConnection);
}

// Takes the upgrade out of the pending list only. m_originalUpgradeElements still holds it, which
// is how parkDroppedRules later notices that it was dropped.
void PackageEditor::removeUpgrade(int tag)
{
    if (tag < 0 || tag >= m_pendingUpgradeElements.size())
        return;
    const QString identifier = QAVO_PackageBundle::ruleIdentifierOfUpgradeElement(m_pendingUpgradeElements.at(tag));
    // An element without an identifier cannot be named to upgradeElementsReplacingRuleID, so it
    // stays in the list.
    if (identifier.isEmpty())
        return;
    // The null XmlElement in place of a replacement asks for the entry to be dropped.
    m_pendingUpgradeElements = QAVO_PackageBundle::upgradeElementsReplacingRuleID(m_pendingUpgradeElements, identifier, XmlElement());
    // Queued because the ✕ button that sent the click is among the widgets the rebuild deletes;
    // the rebuild also adjusts the height, as there is now one row less.
    QMetaObject::invokeMethod(this, &PackageEditor::rebuildUpgradesBoxAdjustingLayout, Qt::QueuedConnection);
}

// Opens a small popup beside the row and returns without waiting. The rule being edited is kept in
// m_upgradeEditFragment until saveUpgradeAction reads the controls; closing the popup any other
// way leaves the pending list as it was.
void PackageEditor::showUpgradeActionPopover(int tag)
{
    const QAVO_PackageBundleRulePtr rule = ruleAt(tag);
    // value() gives null for an index outside the list, so a stale tag ends at the test below.
    QPushButton* rowButton = m_upgradeRowButtons.value(tag);
    if (!rule || !rowButton)
        return;
    if (m_upgradeEditPopover)
        m_upgradeEditPopover->close();
    const QAVO_BundleAssignment& assignment = *rule->assignments().first();

    auto* popover = new QWidget(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("upgradeEditPopover"));
    // The popup deletes itself when closed, also by a click outside it. The members that point
    // into it are QPointers for that reason and turn null by themselves.
    popover->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popover);
    auto* header = new QLabel(upgradeMenuTitle(*rule, rule->pluSuffix.isEmpty() ? QString() : QStringLiteral("  (PLU %1)").arg(rule->pluSuffix)), popover);
    header->setFont(smallFont(header));
    tint(header, QPalette::WindowText, secondaryLabelColor(header));
    layout->addWidget(header);
    auto* row = new QHBoxLayout;
    auto* kind = new QComboBox(popover);
    kind->setObjectName(QStringLiteral("upgradeEditKindPopup"));
    kind->addItems({QStringLiteral("$ off per use"), QStringLiteral("new price $")});
    // Index 0 is the discount and index 1 the new price. saveUpgradeAction reads the same numbers
    // back, so the order of the items above cannot change without it.
    kind->setCurrentIndex(assignment.kind == QAVO_BundleAssignment::NewPrice ? 1 : 0);
    kind->setFixedWidth(110);
    auto* amount = new QLineEdit(QString::asprintf("%.2f", assignment.amount), popover);
    amount->setObjectName(QStringLiteral("upgradeEditField"));
    amount->setFixedWidth(70);
    auto* ok = new QPushButton(QStringLiteral("OK"), popover);
    ok->setObjectName(QStringLiteral("buttonUpgradeOK"));
    ok->setDefault(true);
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, this, &PackageEditor::saveUpgradeAction);
    connect(amount, &QLineEdit::returnPressed, this, &PackageEditor::saveUpgradeAction);
    row->addWidget(kind);
    row->addWidget(amount);
    row->addStretch();
    row->addWidget(ok);
    layout->addLayout(row);
    // Leaves 24 pixels around the header within fixed limits: a header of 250 gives 300, one of
    // 400 gives 424, one of 600 gives 520.
    const int width = std::clamp(header->sizeHint().width() + 24, 300, 520);
    popover->setFixedSize(width, 88);

    m_upgradeEditPopover = popover;
    m_upgradeEditFragment = rule;
    m_upgradeEditField = amount;
    m_upgradeEditKindPopup = kind;
    m_upgradeEditRowButton = rowButton;
    // Places the popup's top left corner at the top right corner of the row button, in screen
    // coordinates as a top-level window needs.
    popover->move(rowButton->mapToGlobal(QPoint(rowButton->width(), 0)));
    popover->show();
    amount->setFocus();
    amount->selectAll();
}

// Reached from the OK button and from Return in the amount field. The first call clears
// m_upgradeEditFragment, so a second one for the same popup ends at the test below.
void PackageEditor::saveUpgradeAction()
{
    if (!m_upgradeEditFragment || !m_upgradeEditField || !m_upgradeEditKindPopup)
        return;
    const QAVO_PackageBundleRulePtr rule = m_upgradeEditFragment;
    const QAVO_BundleAssignmentPtr assignment = rule->assignments().first();
    // Text that does not read as a number gives 0.0. The amount is taken as typed, without
    // rounding, though the row shows two decimals.
    assignment->amount = m_upgradeEditField->text().toDouble();
    assignment->kind = m_upgradeEditKindPopup->currentIndex() == 1 ? QAVO_BundleAssignment::NewPrice : QAVO_BundleAssignment::Discount;
    m_pendingUpgradeElements = QAVO_PackageBundle::upgradeElementsReplacingRuleID(
        m_pendingUpgradeElements, rule->identifier(), QAVO_PackageBundle::upgradeElementForRule(rule, assignment));
    if (m_upgradeEditPopover)
        m_upgradeEditPopover->close();
    m_upgradeEditPopover = nullptr;
    m_upgradeEditFragment.reset();
    // Can redraw directly, since the sender is a control of the popup and not one of the rows
    // deleted here.
    populateUpgradesBoxContent();
}

// Until this call the upgrade edits live in m_pendingUpgradeElements alone, which is why Cancel
// has nothing to undo. Elements that give no rule are handed over too.
void PackageEditor::storeUpgrades()
{
    m_package->setUpgradeElements(m_pendingUpgradeElements);
}

// Parks the rules this edit took out of the package when no other package holds them; otherwise
// addUpgrade could no longer offer them. Example: the package had A and B, the pending list has B,
// and no other package has A, so A is parked.
void PackageEditor::parkDroppedRules()
{
    QSet<QString> pending;
    for (const XmlElement& element : std::as_const(m_pendingUpgradeElements))
        pending.insert(QAVO_PackageBundle::ruleIdentifierOfUpgradeElement(element));
    // The listed package is this one until the folder watch reads the file just written.
    QSet<QString> heldElsewhere;
    for (const QAVO_PackagePtr& other : QAVO::packagesInQavoDirectory()) {
        // Left out under both its old and its new file, because after a rename the listed entry
        // still carries the upgrades from before the edit and would make a dropped rule look held.
        if (!other || other->documentURL() == m_listedURL || other->documentURL() == m_package->documentURL())
            continue;
        for (const XmlElement& element : other->upgradeElements())
            heldElsewhere.insert(QAVO_PackageBundle::ruleIdentifierOfUpgradeElement(element));
    }
    // An owner is passed just to read the element. The assignments are emptied before parking, so
    // the "?" of a package without a PLU is not kept in them.
    const QString owner = savedPLU().isEmpty() ? QStringLiteral("?") : savedPLU();
    for (const XmlElement& element : std::as_const(m_originalUpgradeElements)) {
        const QString identifier = QAVO_PackageBundle::ruleIdentifierOfUpgradeElement(element);
        if (identifier.isEmpty() || pending.contains(identifier) || heldElsewhere.contains(identifier))
            continue;
        const QAVO_PackageBundleRulePtr rule = QAVO_PackageBundle::ruleFromUpgradeElement(element, owner);
        if (!rule)
            continue;
        // The action belonged to this package; what is parked is the rule without any package in
        // it.
        rule->setAssignments({});
        QAVO::parkUpgradeRule(rule, true);
        pending.insert(identifier);   // parked once
    }
}

// ---- Companion requirement

void PackageEditor::populateRequiresBoxContent()
{
    if (!m_requiresBox)
        return;
    // Layout first, then the children, as in populateUpgradesBoxContent. From here until they are
    // created again below, the three m_requires… control pointers must not be used.
    delete m_requiresBox->layout();
    for (QWidget* child : m_requiresBox->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    auto* layout = new QVBoxLayout(m_requiresBox);
    layout->setContentsMargins(8, 4, 8, 4);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Also requires:"), m_requiresBox);
    label->setFont(smallFont(label));
    label->setFixedWidth(92);
    row->addWidget(label);
    m_requiresChooseButton = new QPushButton(m_requiresBox);
    m_requiresChooseButton->setObjectName(QStringLiteral("requiresChooseButton"));
    m_requiresChooseButton->setFont(smallFont(m_requiresChooseButton));
    m_requiresChooseButton->setStyleSheet(QStringLiteral("text-align: left; padding: 1px 6px;"));
    connect(m_requiresChooseButton, &QPushButton::clicked, this, &PackageEditor::chooseRequiredPackage);
    row->addWidget(m_requiresChooseButton, 1);
    layout->addLayout(row);

    m_requiresEnforceCheck = new QCheckBox(QStringLiteral("Refuse the order until it is added"), m_requiresBox);
    m_requiresEnforceCheck->setObjectName(QStringLiteral("requiresEnforceCheck"));
    m_requiresEnforceCheck->setFont(smallFont(m_requiresEnforceCheck));
    // Checked state and message text are put in before their signals are connected, so filling the
    // controls does not write back to the members.
    m_requiresEnforceCheck->setChecked(m_requiredCompanionEnforced);
    m_requiresEnforceCheck->setToolTip(QStringLiteral("On: the order cannot be processed while the required item is missing.\n"
                                                      "Off: the operator is warned and may continue anyway."));
    connect(m_requiresEnforceCheck, &QCheckBox::toggled, this, [this](bool on) { m_requiredCompanionEnforced = on; });
    layout->addWidget(m_requiresEnforceCheck);

    m_requiresMessageField = new QLineEdit(m_requiredCompanionMessage, m_requiresBox);
    m_requiresMessageField->setObjectName(QStringLiteral("requiresMessageField"));
    m_requiresMessageField->setFont(smallFont(m_requiresMessageField));
    m_requiresMessageField->setPlaceholderText(QStringLiteral("Message shown to the operator (optional)"));
    // Keeps the member in step with each keystroke, so a rebuild of the box shows the text typed
    // so far. Empty text is stored as a null string.
    connect(m_requiresMessageField, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_requiredCompanionMessage = text.isEmpty() ? QString() : text; });
    layout->addWidget(m_requiresMessageField);
    // Both calls touch the controls made above and so have to come after them.
    updateRequiresChooseButtonTitle();
    updateRequiresBoxEnabledState();
}

// Without a companion the check box and the message are disabled but keep their values, so
// choosing a package again brings them back. The choose button stays enabled, being the way to set
// one.
void PackageEditor::updateRequiresBoxEnabledState()
{
    const bool on = !m_requiredCompanionPLU.isEmpty();
    if (m_requiresEnforceCheck)
        m_requiresEnforceCheck->setEnabled(on);
    if (m_requiresMessageField)
        m_requiresMessageField->setEnabled(on);
}

// Shows one of three states: a dimmed prompt without a requirement, "PLU — name" for a known
// package (the PLU alone if it has no name), or the PLU in orange when packageForPLU finds none.
void PackageEditor::updateRequiresChooseButtonTitle()
{
    if (!m_requiresChooseButton)
        return;
    // Starts from the palette of the box and not of the button, so the orange or dimmed text of an
    // earlier call does not linger.
    QPalette palette = m_requiresBox->palette();
    if (m_requiredCompanionPLU.isEmpty()) {
        m_requiresChooseButton->setText(QStringLiteral("Choose a package…"));
        palette.setColor(QPalette::ButtonText, secondaryLabelColor(m_requiresChooseButton));
        m_requiresChooseButton->setToolTip(QStringLiteral("Pick the package that must also be in the cart"));
    } else {
        const QAVO_PackagePtr required = QAVO::packageForPLU(m_requiredCompanionPLU);
        const bool named = required && !required->name().isEmpty();
        m_requiresChooseButton->setText(named ? QStringLiteral("%1 — %2").arg(m_requiredCompanionPLU, required->name()) : m_requiredCompanionPLU);
        if (!required)
            palette.setColor(QPalette::ButtonText, QColor(255, 149, 0));
        m_requiresChooseButton->setToolTip(required ? QString()
                                                    : QStringLiteral("No package on this machine has this PLU - the rule still runs against the cart"));
    }
    m_requiresChooseButton->setPalette(palette);
}

void PackageEditor::chooseRequiredPackage()
{
    // The picker's callback may run after the editor is gone; the QPointer is then null and the
    // choice is dropped.
    const QPointer<PackageEditor> self(this);
    const QAVO_PackagePtr preselected = m_requiredCompanionPLU.isEmpty() ? nullptr : QAVO::packageForPLU(m_requiredCompanionPLU);
    PopoverHostedViewController::showPopoverForHostingView<PackagesPicker>(
        m_requiresChooseButton,
        [self, preselected](PackagesPicker* picker) {
            picker->setPreselectedPackage(preselected);
            // Setting this callback is what puts the picker into its single-pick mode, where it
            // reports the package instead of setting it on a button.
            picker->setOnPickSingle([self](const QAVO_PackagePtr& picked) {
                if (self)
                    self->pickedRequiredPackage(picked);
            });
        },
        {});
}

// A null package clears the requirement. A refused choice leaves the earlier one in place.
void PackageEditor::pickedRequiredPackage(const QAVO_PackagePtr& picked)
{
    const QString owner = savedPLU();
    // Compared without regard to case, so "ab1" cannot require "AB1". A package that has no PLU
    // yet skips the test, as there is nothing to compare with.
    if (!owner.isEmpty() && picked && picked->pluCode().compare(owner, Qt::CaseInsensitive) == 0) {
        QVariantMap info{{Error::kLocalizedDescriptionKey, QStringLiteral("A package cannot require itself.")},
                         {Error::kLocalizedRecoverySuggestionKey, QStringLiteral("Choose a different package as the required item.")}};
        MRVKLN_AlertNotification::displayErrorAlert(Error(QAVO_SavedSettings::kErrorDomain, QAVO_PackageBundle::kPackageRequiresItselfError, info));
        return;
    }
    // A requirement is known by its PLU alone, so picking a package without one amounts to picking
    // none.
    m_requiredCompanionPLU = picked && !picked->pluCode().isEmpty() ? picked->pluCode() : QString();
    updateRequiresChooseButtonTitle();
    updateRequiresBoxEnabledState();
}

// Reads the controls once more before saving. If the box was never built the pointers are null and
// the members keep what they held.
void PackageEditor::commitRequiresFieldsFromControls()
{
    if (m_requiresEnforceCheck)
        m_requiredCompanionEnforced = m_requiresEnforceCheck->isChecked();
    if (m_requiresMessageField)
        m_requiredCompanionMessage = m_requiresMessageField->text().isEmpty() ? QString() : m_requiresMessageField->text();
}

// Writes PLU, enforcement and message together when a companion is chosen. If there was none
// before and none is chosen now, the package is not touched.
void PackageEditor::storeRequirements()
{
    commitRequiresFieldsFromControls();
    if (!m_requiredCompanionPLU.isEmpty()) {
        m_package->setRequiredCompanionPLU(m_requiredCompanionPLU);
        m_package->setRequiredCompanionEnforced(m_requiredCompanionEnforced);
        m_package->setRequiredCompanionMessage(m_requiredCompanionMessage);
    } else if (!m_package->requiredCompanionPLU().isEmpty()) {
        // Cleared here: the first requirement goes; a second one is left as it is.
        m_package->setRequiredCompanionPLU(QString());
    }
}
