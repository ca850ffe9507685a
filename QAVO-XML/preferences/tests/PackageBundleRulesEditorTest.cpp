// The conditional-actions editor as the Packages tab opens it: rules gathered from package files and
// the parking lot, the rule form, members and their price previews, Save into the package files
// (also when a file cannot be written), and the companion requirements mode.
#include "PackageBundleRulesEditor.h"

#include "CapturedStderr.h"
#include "ControlSnapshot.h"
#include "FileOverridesDropped.h"
#include "PackageFiles.h"
#include "SpinUntil.h"
#include "VisibleDialogs.h"

#include "PackageConditionalActionsWriter.h"
#include "PackagesPicker.h"
#include "QAVO_PackageBundleEngine.h"
#include "QAVO_TwoLineCellView.h"

#include "Defaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Runs the editor against real package files. The fixture adds packages 12, 13 and 14; the tests
// put rules or requirements into them, open the popover and work its widgets or call its methods.
// Results are read from the files, the defaults and the package catalogue. The catalogue follows
// the files with a delay, so rules are waited for there before the editor opens. Pickers and
// alerts are looked up among the top-level widgets. The tests share the packages folder and the
// defaults, which the fixture puts back in order.
const QString kFamilyDeal = QStringLiteral("R0000F00D");
const QString kOtherRule = QStringLiteral("R00000B0B");

// Builds a rule in memory with one condition and a discount of 5 for each member; writeRule puts
// it into the files. What is not set here keeps the class defaults, which the list shows as "cart
// total ≥" and the threshold.
QAVO_PackageBundleRulePtr makeRule(const QString& identifier, const QString& label, double threshold, const QStringList& members)
{
    auto rule = std::make_shared<QAVO_PackageBundleRule>();
    rule->setIdentifier(identifier);
    rule->label = label;
    rule->priority = identifier == kOtherRule ? 5 : 0;   // the other rule lists first
    auto condition = std::make_shared<QAVO_BundleCondition>();
    condition->setValue(threshold);
    rule->setConditions({condition});
    QList<QAVO_BundleAssignmentPtr> assignments;
    for (const QString& plu : members) {
        auto member = std::make_shared<QAVO_BundleAssignment>();
        member->setPluCode(plu);
        member->kind = QAVO_BundleAssignment::Discount;
        member->amount = 5;
        assignments.append(member);
    }
    rule->setAssignments(assignments);
    return rule;
}

// A package document read afresh from its file.
QAVO_PackageDocumentPtr readBack(const QString& plu)
{
    // The document is parsed here, before its elements or requirements are asked for. The result
    // may be null, and fragmentsInFile then returns an empty list.
    const auto document = QAVO_PackageDocument::withObject(postest::packageFilePath(plu));
    if (document)
        document->parseXML({});
    return document;
}

// The rule identifiers of the package file's upgrade elements, in file order.
QStringList fragmentsInFile(const QString& plu)
{
    QStringList identifiers;
    if (const auto document = readBack(plu))
        for (const XmlElement& element : document->upgradeElements())
            identifiers.append(QAVO_PackageBundle::ruleIdentifierOfUpgradeElement(element));
    return identifiers;
}

// The raw bytes, to show that a failed save left a file exactly as it was. A file that cannot be
// opened gives an empty array.
QByteArray fileBytes(const QString& plu)
{
    QFile file(postest::packageFilePath(plu));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Changes the package's file through a copy and waits until the catalogue holds the change.
bool rewritePackage(const QString& plu, const std::function<void(QAVO_PackageDocument&)>& change)
{
    // The change is made on a copy, so the listed package stays as it is until the catalogue has
    // read the file again. Returns false when the package is not listed, is no document, cannot be
    // saved or does not turn up in time.
    const QAVO_PackagePtr listed = QAVO::packageForPLU(plu);
    const auto copy = listed ? std::dynamic_pointer_cast<QAVO_PackageDocument>(listed->copy()) : nullptr;
    if (!copy)
        return false;
    change(*copy);
    Error failure;
    copy->saveChanges([&](const QUrl&, const Error& error) { failure = error; });
    // Taken after the change, as the content that the newly listed package must have.
    const QByteArray written = copy->contentsAsXMLData();
    // A different object with the same bytes is required. The object alone could stem from an
    // earlier change, and the bytes alone could match the old listing when the change alters
    // nothing.
    return !failure && spinUntil([&] {
        const auto now = std::dynamic_pointer_cast<QAVO_PackageDocument>(QAVO::packageForPLU(plu));
        return now && now != listed && now->contentsAsXMLData() == written;
    });
}

// A rule is stored as one fragment in the file of each member, and the catalogue puts the
// fragments together again. Fragments of other rules in the file stay, since the replacement goes
// by rule identifier. The first package that fails ends the loop, with the earlier ones already
// written.
bool writeRule(const QAVO_PackageBundleRulePtr& rule)
{
    for (const QAVO_BundleAssignmentPtr& member : rule->assignments()) {
        if (!rewritePackage(member->pluCode(), [&](QAVO_PackageDocument& package) {
                package.setUpgradeElements(QAVO_PackageBundle::upgradeElementsReplacingRuleID(
                    package.upgradeElements(), rule->identifier(), QAVO_PackageBundle::upgradeElementForRule(rule, member)));
            }))
            return false;
    }
    return true;
}

using prefstest::FileOverridesDropped;

// Looks once and does not wait, so callers put it inside spinUntil. It takes a message box with
// whatever text, which leaves the caller to check the message.
QMessageBox* visibleAlertAny()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
            return box;
    return nullptr;
}

// The picker shown from the editor, once it is visible.
PackagesPicker* shownPicker()
{
    // The picker comes up in a popover of its own, so it is looked for below the top-level widgets
    // until that popover is visible. On a timeout the result is null.
    PackagesPicker* found = nullptr;
    spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* picker : top->findChildren<PackagesPicker*>())
                if (picker->popover() && picker->popover()->isVisible())
                    found = picker;
        return found != nullptr;
    });
    return found;
}

// A cell without the expected view gives a text that no test expects, so the comparison fails with
// something readable instead of a crash.
QString cellTitle(QTableWidget* table, int row, int column)
{
    auto* cell = qobject_cast<QAVO_TwoLineCellView*>(table->cellWidget(row, column));
    return cell ? cell->textField()->text() : QStringLiteral("<no cell>");
}

// The placeholder also keeps a missing cell apart from an empty subtitle, which some tests expect.
QString cellSubtitle(QTableWidget* table, int row, int column)
{
    auto* cell = qobject_cast<QAVO_TwoLineCellView*>(table->cellWidget(row, column));
    return cell ? cell->subtitleField()->text() : QStringLiteral("<no cell>");
}

// Finds the first control of the given class inside the cell's widget, or null. The controls sit
// within a cell widget and are not the cell widget itself.
template <class T>
T* cellControl(QTableWidget* table, int row, int column)
{
    QWidget* cell = table->cellWidget(row, column);
    return cell ? cell->findChild<T*>() : nullptr;
}

// Types the text and ends editing, as leaving the field does.
void typeInto(QLineEdit* field, const QString& text)
{
    // setText() does not emit editingFinished(), and the editor takes the value over on that
    // signal, so it is emitted by hand.
    field->setText(text);
    Q_EMIT field->editingFinished();
}

} // namespace

// Gives each test three fresh packages, cleared defaults and a shown window with the button that
// the popover is anchored to. Its helpers open the editor, answer its pickers and wait for the
// popover to close or for a rule to reach the catalogue.
class PackageBundleRulesEditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the packages and the editor, which read and write their rules with it in
        // place.
        QAVO_PackageBundleEngine::install();
        // A parked rule, a remembered selection or an old draft left by an earlier test would
        // change which rows the editor lists and which one it selects.
        Defaults::standard().removeObjectForKey(QAVO::kUpgradeRuleParkingLotKey);
        Defaults::standard().removeObjectForKey(PackageBundleRulesEditor::kSelectionKey);
        Defaults::standard().removeObjectForKey(PackageBundleRulesEditor::kLegacyDraftKey);
        for (const auto& [plu, name] : {std::pair{"12", "Prints"}, {"13", "Keyring"}, {"14", "Album"}})
            ASSERT_TRUE(postest::addPackage(QLatin1String(plu), QLatin1String(name)));
        // Package 12 is the one with a price; 13 and 14 stay without. The price previews need both
        // kinds.
        ASSERT_TRUE(rewritePackage(QStringLiteral("12"), [](QAVO_PackageDocument& package) { package.setPrice(QStringLiteral("20.00")); }));

        window.resize(300, 200);
        auto* layout = new QVBoxLayout(&window);
        anchor = new QPushButton(QStringLiteral("Bundle Rules…"), &window);
        layout->addWidget(anchor);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // The editor is gone after a successful save, so it is closed here only if it still
        // exists.
        if (editor)
            editor->closePopover();
        // Two tests take the write permission from this folder, and a failed assertion may leave
        // them before they give it back. It has to be restored before the packages are removed
        // below.
        QFile::setPermissions(packagesFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const char* plu : {"12", "13", "14"})
            postest::removePackage(QLatin1String(plu));
    }

    static QString packagesFolder() { return QAVO::qavoDirectoryPackages().toLocalFile(); }

    // The editor as the Packages tab opens it: a popover at the tab's button.
    PackageBundleRulesEditor* open()
    {
        // Kept in the fixture's pointer so that the helpers and TearDown act on the same editor. A
        // second opening within a test replaces it.
        editor = PackageBundleRulesEditor::showForAnchor(anchor);
        spinUntil([&] { return editor && editor->popover() && editor->popover()->isVisible(); });
        return editor;
    }
    // Closing may delete the editor or merely detach its popover, and either one ends the wait.
    bool closed() { return spinUntil([&] { return editor.isNull() || !editor->popover(); }); }
    // The member count matters: the catalogue reads the packages' files one by one, so a rule with
    // two members may first appear with one. Opening the editor then would give it half a rule.
    bool ruleInCatalogue(const QString& identifier, qsizetype members)
    {
        return spinUntil([&] {
            for (const QAVO_PackageBundleRulePtr& rule : QAVO::upgradeRulesInPackages())
                if (rule->identifier() == identifier && rule->assignments().size() == members)
                    return true;
            return false;
        });
    }
    void selectMember(int row)
    {
        editor->membersTable()->selectRow(row);
    }
    // Selects the packages by PLU in the open picker and confirms them together. A failed ASSERT
    // leaves this helper but not the test that called it.
    void pickMultiple(const QStringList& plus)
    {
        PackagesPicker* picker = shownPicker();
        ASSERT_TRUE(picker);
        QList<QAVO_PackagePtr> packages;
        for (const QString& plu : plus)
            packages.append(QAVO::packageForPLU(plu));
        picker->setSelectedObjects(packages);
        picker->commitMultiplePick();
    }
    // An empty PLU stands for the picker's blank choice, which takes the requirement away; any
    // other PLU is handed over as its package.
    void pickSingle(const QString& plu)
    {
        PackagesPicker* picker = shownPicker();
        ASSERT_TRUE(picker);
        if (plu.isEmpty())
            picker->makeBlankButton();
        else
            picker->changeButtonPackage(QAVO::packageForPLU(plu));
    }

    QWidget window;
    QPushButton* anchor = nullptr;
    // Turns null when the editor is deleted, which closed() and TearDown rely on.
    QPointer<PackageBundleRulesEditor> editor;
};

TEST_F(PackageBundleRulesEditorTest, WithoutRulesShowsTheDraftAndParksItOnSave)
{
    // A remembered rule that no longer exists selects the first row.
    Defaults::standard().setString(PackageBundleRulesEditor::kSelectionKey, QStringLiteral("rule:RFFFFFFFF"));
    ASSERT_TRUE(open());
    QTableWidget* list = editor->rulesTable();
    // One draft rule and, after the rules, the fixed row for companion requirements. The later
    // tests count on that row being last.
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->item(0, 0)->text(), QStringLiteral("Upgrade Special — cart total ≥ $50.00  [no packages]"));
    EXPECT_EQ(list->item(1, 0)->text(), QStringLiteral("Pkg-X requires Pkg-Y  [none yet]"));
    EXPECT_EQ(editor->statusLabel()->text(), QStringLiteral("draft — not assigned to any package yet"));
    EXPECT_EQ(editor->thresholdField()->text(), QStringLiteral("50.00"));
    EXPECT_EQ(editor->suffixLabel()->text(), QStringLiteral("PLU tag: -U1"));
    EXPECT_EQ(editor->applyPopup()->currentIndex(), 1);
    EXPECT_FALSE(editor->conditionPopup()->isEnabled());
    EXPECT_FALSE(editor->removeRuleButton()->isEnabled());
    EXPECT_TRUE(editor->membersTable()->isVisible());
    EXPECT_FALSE(editor->ownersTable()->isVisible());
    // The draft has a complete identifier before it is saved. It is kept here to be compared with
    // the parked rule.
    const QString draft = editor->rule()->identifier();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^R[0-9A-F]{8}$")).match(draft).hasMatch()) << draft.toStdString();
    // The remembered rule was not found, so the fallback selection has already replaced it in the
    // defaults, with the prefix "rule:" before the identifier.
    EXPECT_EQ(Defaults::standard().stringForKey(PackageBundleRulesEditor::kSelectionKey), QStringLiteral("rule:") + draft);

    // The "+" under the list offers a new upgrade rule and the companion rule.
    editor->newConditionalAction();
    QMenu* menu = editor->findChild<QMenu*>(QStringLiteral("newConditionalActionMenu"));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("New Upgrade Rule"));
    EXPECT_TRUE(menu->actions().at(0)->isEnabled());
    EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("New Required-Companion Rule…"));
    // The menu is closed again so that it does not take the Return key meant for the label field.
    menu->close();

    // Return saves, also from a field being edited.
    QTest::keyClick(editor->labelField(), Qt::Key_Return);
    ASSERT_TRUE(closed());
    const QList<QAVO_PackageBundleRulePtr> parked = QAVO::parkedUpgradeRules();
    ASSERT_EQ(parked.size(), 1);
    EXPECT_EQ(parked.first()->identifier(), draft);
    const QVariantList lot = Defaults::standard().arrayForKey(QAVO::kUpgradeRuleParkingLotKey);
    // The draft was in no package before, so it is parked but not marked as orphaned. A rule that
    // loses its last member is marked, as RetiringARuleParksItOrphaned shows.
    EXPECT_FALSE(lot.first().toMap().value(QStringLiteral("orphaned")).toBool());
}

// With a rule in the packages, "New Upgrade Rule" makes another one, with a tag of its own; saved
// with a member it goes into that package beside the first rule.
TEST_F(PackageBundleRulesEditorTest, NewUpgradeRuleMakesAnotherRuleBesideTheExistingOnes)
{
    ASSERT_TRUE(writeRule(makeRule(kFamilyDeal, QStringLiteral("Family Deal"), 50, {QStringLiteral("12")})));
    // The editor collects its rules when it opens, so the catalogue has to know this one first.
    ASSERT_TRUE(ruleInCatalogue(kFamilyDeal, 1));
    ASSERT_TRUE(open());
    ASSERT_EQ(editor->rules().size(), 1);
    const QString firstTag = editor->rules().first()->pluSuffix;

    // After the first round there are two rules and after the second three. The existing rule
    // holds row 0, so the new one stands at row 1 and then at row 2.
    for (int made = 1; made <= 2; ++made) {
        editor->newConditionalAction();
        // The menu is looked up anew in each round, after the call that opens it.
        QMenu* menu = editor->findChild<QMenu*>(QStringLiteral("newConditionalActionMenu"));
        ASSERT_TRUE(menu);
        QAction* newRule = menu->actions().value(0);
        ASSERT_TRUE(newRule && newRule->isEnabled()) << made;
        newRule->trigger();
        menu->close();
        ASSERT_EQ(editor->rules().size(), 1 + made);
        EXPECT_EQ(editor->rule(), editor->rules().last()) << "the new rule is selected";
        EXPECT_EQ(editor->rulesTable()->currentRow(), made);
        EXPECT_EQ(editor->statusLabel()->text(), QStringLiteral("draft — not assigned to any package yet"));
    }
    QSet<QString> tags;
    for (const QAVO_PackageBundleRulePtr& rule : editor->rules())
        tags.insert(rule->pluSuffix);
    // A set drops duplicates, so three entries for three rules prove that no tag is used twice.
    EXPECT_EQ(tags.size(), 3) << "each rule tags its items with a suffix of its own";
    EXPECT_TRUE(tags.contains(firstTag));

    typeInto(editor->labelField(), QStringLiteral("Second Deal"));
    // This is the rule made in the last round, which is the selected one. The draft of the first
    // round gets no member and so has no fragment in the file below.
    const QString second = editor->rule()->identifier();
    editor->addMemberButton()->click();
    pickMultiple({QStringLiteral("12")});
    editor->saveButton()->click();
    ASSERT_TRUE(closed());
    // The existing fragment keeps its place and the new one is added behind it.
    EXPECT_EQ(fragmentsInFile(QStringLiteral("12")), QStringList({kFamilyDeal, second}));
    ASSERT_TRUE(ruleInCatalogue(second, 1));
}

TEST_F(PackageBundleRulesEditorTest, TheLegacyDraftIsParkedOnceAndItsKeyRemoved)
{
    // The old draft has an identifier, a label and a value but no tag. It becomes an ordinary rule
    // whose condition value is 30, and it is given the tag "-U1".
    Defaults::standard().setObject(PackageBundleRulesEditor::kLegacyDraftKey,
                                   QVariantMap{{QStringLiteral("identifier"), QStringLiteral("R0000ABCD")},
                                               {QStringLiteral("label"), QStringLiteral("Old Deal")},
                                               {QStringLiteral("value"), 30}});
    ASSERT_TRUE(open());
    // The move happens on opening, without a save: the old key is gone and the parking lot already
    // holds the rule.
    EXPECT_FALSE(Defaults::standard().objectForKey(PackageBundleRulesEditor::kLegacyDraftKey).isValid());
    ASSERT_EQ(editor->rules().size(), 1);
    // A parked rule fills the list, so no further draft is offered beside it.
    EXPECT_EQ(editor->rulesTable()->item(0, 0)->text(), QStringLiteral("Old Deal — cart total ≥ $30.00  [no packages]"));
    EXPECT_EQ(editor->rule()->pluSuffix, QStringLiteral("-U1"));
    EXPECT_EQ(QAVO::parkedUpgradeRules().size(), 1);
}

TEST_F(PackageBundleRulesEditorTest, FormEditsAndPricePreviews)
{
    ASSERT_TRUE(writeRule(makeRule(kFamilyDeal, QStringLiteral("Family Deal"), 50, {QStringLiteral("12"), QStringLiteral("13")})));
    ASSERT_TRUE(ruleInCatalogue(kFamilyDeal, 2));
    ASSERT_TRUE(open());
    EXPECT_EQ(editor->rulesTable()->item(0, 0)->text(), QStringLiteral("Family Deal — cart total ≥ $50.00  [12, 13]"));
    EXPECT_EQ(editor->statusLabel()->text(), QStringLiteral("applies to 2 packages — Save writes them"));

    // The form: a cap below 1 and text that is no number read 0; an empty label lists as "Upgrade".
    typeInto(editor->capField(), QStringLiteral("-3"));
    // The value is corrected in the rule itself, which has an unsigned cap, and not just in the
    // field.
    EXPECT_EQ(editor->rule()->cap, 0u);
    typeInto(editor->thresholdField(), QStringLiteral("lots"));
    EXPECT_EQ(editor->rule()->conditions().first()->value(), 0.0);
    typeInto(editor->labelField(), QString());
    editor->enabledCheck()->click();
    EXPECT_EQ(editor->rulesTable()->item(0, 0)->text(), QStringLiteral("Upgrade (disabled) — cart total ≥ $0.00  [12, 13]"));
    // Row 1 is the requirements row. Going there and back fills the form again from the rule,
    // which shows that the edits are held in the rule and not merely in the fields.
    editor->rulesTable()->selectRow(1);
    editor->rulesTable()->selectRow(0);   // the unsaved edits stay with the rule
    EXPECT_EQ(editor->capField()->text(), QStringLiteral("0"));
    EXPECT_EQ(editor->thresholdField()->text(), QStringLiteral("0.00"));

    // Members: package 12 costs 20.00, 13 has no price.
    QTableWidget* members = editor->membersTable();
    ASSERT_EQ(members->rowCount(), 2);
    EXPECT_EQ(cellTitle(members, 0, 0), QStringLiteral("Prints"));
    EXPECT_EQ(cellSubtitle(members, 0, 0), QStringLiteral("12"));
    EXPECT_EQ(cellTitle(members, 0, 1), QStringLiteral("20.00"));
    // Kind 0 is a discount: 20.00 less 5 gives 15.00, while 20.00 less 25 stops at 0.00 and does
    // not go negative. A discount of 0 shows no charge. Kind 1 is a new price, so 12.5 is itself
    // the charge, whatever the package costs.
    const struct
    {
        int kind;
        const char* amount;
        const char* shown;
        const char* charge;
    } cases[] = {
        {0, "5", "5.00", "→ 15.00"},
        {0, "25", "25.00", "→ 0.00"},
        {0, "0", "0.00", ""},
        {1, "12.5", "12.50", "→ 12.50"},
    };
    for (const auto& c : cases) {
        // The controls are fetched again in each round and not kept, since an edit may fill the
        // row with new widgets.
        auto* kind = cellControl<QComboBox>(members, 0, 2);
        kind->setCurrentIndex(c.kind);
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the
        // user, so the signal is sent by hand.
        Q_EMIT kind->activated(c.kind);
        auto* amount = cellControl<QLineEdit>(members, 0, 3);
        typeInto(amount, QLatin1String(c.amount));
        EXPECT_EQ(amount->text(), QLatin1String(c.shown)) << c.amount;
        EXPECT_EQ(cellSubtitle(members, 0, 1), QString::fromUtf8(c.charge)) << c.amount;
    }
    auto* kind = cellControl<QComboBox>(members, 1, 2);
    kind->setCurrentIndex(1);
    Q_EMIT kind->activated(1);
    typeInto(cellControl<QLineEdit>(members, 1, 3), QStringLiteral("12"));
    // Without a package price there is nothing to take a discount from, but a new price still
    // gives a charge, so "→ 12.00" appears under the dash.
    EXPECT_EQ(cellTitle(members, 1, 1), QStringLiteral("—"));
    EXPECT_EQ(cellSubtitle(members, 1, 1), QStringLiteral("→ 12.00"));
    EXPECT_EQ(members->cellWidget(1, 1)->toolTip(), QStringLiteral("This package has no price set"));

    // Adding through the picker skips members already there and keeps the picker's order.
    editor->addMemberButton()->click();
    pickMultiple({QStringLiteral("12"), QStringLiteral("14")});
    // Package 12 was picked too but is already a member, so the two rows become three and not
    // four.
    ASSERT_EQ(members->rowCount(), 3);
    EXPECT_EQ(editor->rule()->assignments().at(2)->pluCode(), QStringLiteral("14"));
    EXPECT_EQ(editor->rule()->assignments().at(2)->kind, unsigned(QAVO_BundleAssignment::NewPrice));
    EXPECT_EQ(cellTitle(members, 2, 0), QStringLiteral("Album"));
    EXPECT_FALSE(saveControlSnapshot(editor->popover(), QStringLiteral("PackageBundleRulesEditor-rules")).isEmpty());

    // Revert drops every unsaved edit.
    editor->revertButton()->click();
    EXPECT_EQ(editor->rulesTable()->item(0, 0)->text(), QStringLiteral("Family Deal — cart total ≥ $50.00  [12, 13]"));
    // The added member 14 is gone as well, and the rule is again what the package files hold.
    EXPECT_EQ(editor->membersTable()->rowCount(), 2);
}

TEST_F(PackageBundleRulesEditorTest, SaveWritesNewMembersLastAndRemovesTheRuleFromFormerOnes)
{
    ASSERT_TRUE(writeRule(makeRule(kOtherRule, QStringLiteral("Other"), 10, {QStringLiteral("12"), QStringLiteral("14")})));
    ASSERT_TRUE(writeRule(makeRule(kFamilyDeal, QStringLiteral("Family Deal"), 50, {QStringLiteral("12"), QStringLiteral("13")})));
    // The later write decides the wait: once Family Deal is listed with both members, the files
    // written before it have been read too.
    ASSERT_TRUE(ruleInCatalogue(kFamilyDeal, 2));
    // Family Deal's fragment comes first in 12's file, so that "last" means moved.
    ASSERT_TRUE(rewritePackage(QStringLiteral("12"), [](QAVO_PackageDocument& package) {
        // The rules were written in the order Other, Family Deal. Turning the list round puts
        // Family Deal first, so a save that left it in place could not pass for one that moves it
        // to the end.
        QList<XmlElement> elements = package.upgradeElements();
        std::reverse(elements.begin(), elements.end());
        package.setUpgradeElements(elements);
    }));
    ASSERT_EQ(fragmentsInFile(QStringLiteral("12")), QStringList({kFamilyDeal, kOtherRule}));
    // A fragment from a shared folder without a rule identifier: no row, and kept.
    ASSERT_TRUE(rewritePackage(QStringLiteral("14"), [](QAVO_PackageDocument& package) {
        XmlElement stray = XmlElement::create(QStringLiteral("upgrade"));
        stray.addChildElement(QStringLiteral("rule")).setAttribute(QStringLiteral("label"), QStringLiteral("stray"));
        package.setUpgradeElements(QList<XmlElement>{stray} + package.upgradeElements());
    }));
    ASSERT_EQ(fragmentsInFile(QStringLiteral("14")), QStringList({QString(), kOtherRule}));
    // Other has the higher priority and takes the first row, so Family Deal has to be the
    // remembered selection for the editor to open on it.
    Defaults::standard().setString(PackageBundleRulesEditor::kSelectionKey, QStringLiteral("rule:") + kFamilyDeal);

    ASSERT_TRUE(open());
    EXPECT_EQ(editor->rules().size(), 2);
    ASSERT_EQ(editor->rule()->identifier(), kFamilyDeal);
    // These are the packages whose files held the rule on opening. Save compares them with the
    // present members to find the files from which the rule has to be removed.
    EXPECT_EQ(editor->originalMemberPLUs(), QSet<QString>({QStringLiteral("12"), QStringLiteral("13")}));
    // Row 1 is package 13. It is replaced by 14, so the save has one file to rewrite, one to add
    // the rule to and one to clear.
    selectMember(1);
    editor->removeMemberButton()->click();
    editor->addMemberButton()->click();
    pickMultiple({QStringLiteral("14")});
    editor->saveButton()->click();
    ASSERT_TRUE(closed());

    // A member that stays has its fragment taken out and added again at the end, so the order
    // changes for package 12 too.
    EXPECT_EQ(fragmentsInFile(QStringLiteral("12")), QStringList({kOtherRule, kFamilyDeal}));
    // The fragment without an identifier keeps its place at the front, since the save replaces by
    // identifier and matches nothing there.
    EXPECT_EQ(fragmentsInFile(QStringLiteral("14")), QStringList({QString(), kOtherRule, kFamilyDeal}));
    EXPECT_EQ(fragmentsInFile(QStringLiteral("13")), QStringList());
    ASSERT_TRUE(ruleInCatalogue(kFamilyDeal, 2));
}

TEST_F(PackageBundleRulesEditorTest, RetiringARuleParksItOrphaned)
{
    ASSERT_TRUE(writeRule(makeRule(kFamilyDeal, QStringLiteral("Family Deal"), 50, {QStringLiteral("12"), QStringLiteral("13")})));
    ASSERT_TRUE(ruleInCatalogue(kFamilyDeal, 2));
    ASSERT_TRUE(open());
    selectMember(0);
    editor->removeMember();
    // Row 0 again: after the first removal the remaining member has moved up.
    selectMember(0);
    editor->removeMember();
    EXPECT_EQ(editor->statusLabel()->text(), QStringLiteral("draft — not assigned to any package yet"));
    editor->saveButton()->click();
    ASSERT_TRUE(closed());
    EXPECT_TRUE(fragmentsInFile(QStringLiteral("12")).isEmpty());
    EXPECT_TRUE(fragmentsInFile(QStringLiteral("13")).isEmpty());
    const QVariantList lot = Defaults::standard().arrayForKey(QAVO::kUpgradeRuleParkingLotKey);
    ASSERT_EQ(lot.size(), 1);
    // The rule came from package files and has lost its last member, so it is kept in the parking
    // lot and marked as orphaned instead of being lost with its fragments.
    EXPECT_TRUE(lot.first().toMap().value(QStringLiteral("orphaned")).toBool());

    // The next opening lists it without members.
    ASSERT_TRUE(spinUntil([] { return QAVO::upgradeRulesInPackages().isEmpty(); }));
    ASSERT_TRUE(open());
    ASSERT_EQ(editor->rules().size(), 1);
    EXPECT_EQ(editor->rulesTable()->item(0, 0)->text(), QStringLiteral("Family Deal — cart total ≥ $50.00  [no packages]"));
}

TEST_F(PackageBundleRulesEditorTest, AMemberWhosePackageIsGoneIsLoggedAndSkipped)
{
    ASSERT_TRUE(writeRule(makeRule(kFamilyDeal, QStringLiteral("Family Deal"), 50, {QStringLiteral("12"), QStringLiteral("13")})));
    ASSERT_TRUE(ruleInCatalogue(kFamilyDeal, 2));
    ASSERT_TRUE(open());
    // The package goes while the editor is open, so the rule in the editor still has 13 as a
    // member.
    ASSERT_TRUE(postest::removePackage(QStringLiteral("13")));
    // Capturing starts just before the save, so the single line counted below belongs to it and
    // not to the opening.
    CapturedStderr captured;
    editor->saveButton()->click();
    ASSERT_TRUE(closed());
    const QString log = captured.text();
    EXPECT_EQ(log.count(QStringLiteral("-[PackageBundleRulesEditor saveRule:]: no package for PLU '13' - skipped")), 1) << log.toStdString();
    // The missing package does not stop the save: the other member is written and the popover
    // closes.
    EXPECT_EQ(fragmentsInFile(QStringLiteral("12")), QStringList({kFamilyDeal}));
}

TEST_F(PackageBundleRulesEditorTest, AFailedSaveKeepsThePopoverAndTheNextSaveFinishesTheJob)
{
    ASSERT_TRUE(writeRule(makeRule(kFamilyDeal, QStringLiteral("Family Deal"), 50, {QStringLiteral("12"), QStringLiteral("13")})));
    ASSERT_TRUE(ruleInCatalogue(kFamilyDeal, 2));
    ASSERT_TRUE(open());
    // Row 1 is package 13. With 14 added, the save has to write 12 and 14 and clear 13, and with
    // the folder closed to writing none of the three can succeed.
    selectMember(1);
    editor->removeMember();
    editor->addMembers();
    pickMultiple({QStringLiteral("14")});

    const QByteArray before12 = fileBytes(QStringLiteral("12")), before13 = fileBytes(QStringLiteral("13")),
                     before14 = fileBytes(QStringLiteral("14"));
    // The listed object is held on to, so that its content can be compared after the failed save.
    // It must not carry edits that did not reach the file.
    const QAVO_PackagePtr listed12 = QAVO::packageForPLU(QStringLiteral("12"));
    const auto listedBytes = [](const QAVO_PackagePtr& package) {
        return std::dynamic_pointer_cast<QAVO_PackageDocument>(package)->contentsAsXMLData();
    };
    const QByteArray listedBefore = listedBytes(listed12);
    // The folder keeps read and search permission, so the packages can still be found and read
    // while no file can be created or replaced in it.
    ASSERT_TRUE(QFile::setPermissions(packagesFolder(), QFile::ReadOwner | QFile::ExeOwner));
    {
        // Root ignores permission bits, so the capabilities for that are given up for this block
        // and come back at its end. For another user there is nothing to drop, and dropped() is
        // true at once.
        FileOverridesDropped dropped;
        ASSERT_TRUE(dropped.dropped());
        EXPECT_FALSE(editor->saveRule());
    }
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (alert = visibleAlertAny()) != nullptr; }));
    // The first letter is left out so that both "Permission" and "permission" match.
    EXPECT_TRUE(alert->text().contains(QStringLiteral("ermission"))) << alert->text().toStdString();
    EXPECT_TRUE(editor && editor->popover() && editor->popover()->isVisible());
    EXPECT_EQ(fileBytes(QStringLiteral("12")), before12);
    EXPECT_EQ(fileBytes(QStringLiteral("13")), before13);
    EXPECT_EQ(fileBytes(QStringLiteral("14")), before14);
    EXPECT_EQ(listedBytes(listed12), listedBefore);   // the listed package was not changed either
    // 13's removal failed: it stays remembered for the next Save.
    EXPECT_EQ(editor->originalMemberPLUs(), QSet<QString>({QStringLiteral("12"), QStringLiteral("13"), QStringLiteral("14")}));
    // The alert is dismissed through its own buttons, so that it is not in the way of the second
    // save.
    for (QAbstractButton* button : alert->buttons())
        button->click();

    ASSERT_TRUE(QFile::setPermissions(packagesFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Nothing is edited in between. The same rule and the remembered packages are enough to finish
    // the work.
    EXPECT_TRUE(editor->saveRule());
    ASSERT_TRUE(closed());
    EXPECT_EQ(fragmentsInFile(QStringLiteral("12")), QStringList({kFamilyDeal}));
    EXPECT_EQ(fragmentsInFile(QStringLiteral("14")), QStringList({kFamilyDeal}));
    // 13 is no longer a member, so this removal happens only because the failed save left 13 among
    // the remembered packages.
    EXPECT_EQ(fragmentsInFile(QStringLiteral("13")), QStringList());
}

TEST_F(PackageBundleRulesEditorTest, WhatTheFormDoesNotShowIsWrittenBackUnchanged)
{
    QAVO_PackageBundleRulePtr rule = makeRule(kFamilyDeal, QStringLiteral("Family Deal"), 50, {QStringLiteral("14")});
    // The values from here on are chosen to differ from what the editor gives a new rule or shows
    // in its form, so a field lost on the way would be noticed.
    rule->priority = 7;
    rule->excludeAssigned = false;
    rule->apply = QAVO_PackageBundleRule::PerQuantum;
    rule->cap = 2;
    rule->pluSuffix = QStringLiteral("-FD");
    // A second condition, for which the form has no fields: its threshold field belongs to the
    // first one. It has to survive the save as it is.
    auto second = std::make_shared<QAVO_BundleCondition>();
    second->scope = QAVO_BundleCondition::Plus;
    second->measure = QAVO_BundleCondition::Count;
    second->comparator = QAVO_BundleCondition::Equal;
    second->setValue(3);
    second->plus = {QStringLiteral("13")};
    rule->setConditions(rule->conditions() + QList<QAVO_BundleConditionPtr>{second});
    const QAVO_BundleAssignmentPtr member = rule->assignments().first();
    member->kind = QAVO_BundleAssignment::NewPrice;
    member->amount = 9;
    member->enabled = false;
    member->pluSuffixOverride = QStringLiteral("-X");
    ASSERT_TRUE(writeRule(rule));
    ASSERT_TRUE(ruleInCatalogue(kFamilyDeal, 1));

    ASSERT_TRUE(open());
    EXPECT_EQ(editor->suffixLabel()->text(), QStringLiteral("PLU tag: -FD"));
    // Index 0 is the per-quantum choice; the new draft in the first test stands at index 1.
    EXPECT_EQ(editor->applyPopup()->currentIndex(), 0);
    EXPECT_EQ(editor->capField()->text(), QStringLiteral("2"));
    // A disabled member says so in orange and shows no charge.
    QTableWidget* members = editor->membersTable();
    EXPECT_EQ(cellSubtitle(members, 0, 0), QStringLiteral("14 — disabled"));
    auto* name = qobject_cast<QAVO_TwoLineCellView*>(members->cellWidget(0, 0));
    EXPECT_EQ(name->subtitleField()->palette().color(QPalette::WindowText), QColor(255, 149, 0));
    // The member has a new price of 9, which would show as a charge if it were enabled.
    EXPECT_EQ(cellSubtitle(members, 0, 1), QString());
    // Two fields that the form does show are changed, so the rule is really written anew and not
    // left as it was.
    typeInto(editor->labelField(), QStringLiteral("Family Deal 2"));
    typeInto(editor->thresholdField(), QStringLiteral("60"));
    editor->saveButton()->click();
    ASSERT_TRUE(closed());

    const QList<XmlElement> written = readBack(QStringLiteral("14"))->upgradeElements();
    ASSERT_EQ(written.size(), 1);
    // The rule is built from the one fragment in this file, so it has a single member, for the PLU
    // given here.
    const QAVO_PackageBundleRulePtr back = QAVO_PackageBundle::ruleFromUpgradeElement(written.first(), QStringLiteral("14"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->identifier(), kFamilyDeal);
    EXPECT_EQ(back->label, QStringLiteral("Family Deal 2"));
    EXPECT_EQ(back->priority, 7);
    EXPECT_FALSE(back->excludeAssigned);
    EXPECT_EQ(back->apply, unsigned(QAVO_PackageBundleRule::PerQuantum));
    EXPECT_EQ(back->cap, 2u);
    EXPECT_EQ(back->pluSuffix, QStringLiteral("-FD"));
    ASSERT_EQ(back->conditions().size(), 2);
    EXPECT_EQ(back->conditions().at(0)->value(), 60.0);
    // The descriptions are compared as text, which covers the second condition without a check for
    // each of its fields.
    EXPECT_EQ(back->conditions().at(1)->debugDescription(), second->debugDescription());
    ASSERT_EQ(back->assignments().size(), 1);
    EXPECT_FALSE(back->assignments().first()->enabled);
    EXPECT_EQ(back->assignments().first()->kind, unsigned(QAVO_BundleAssignment::NewPrice));
    EXPECT_EQ(back->assignments().first()->amount, 9.0);
    EXPECT_EQ(back->assignments().first()->pluSuffixOverride, QStringLiteral("-X"));
}

TEST_F(PackageBundleRulesEditorTest, SpareWidthGoesToTheFlexibleColumnsAndLongTextsAreCut)
{
    ASSERT_TRUE(rewritePackage(QStringLiteral("12"), [](QAVO_PackageDocument& package) {
        package.setObject(QStringLiteral("Prints 4x6 and 5x7 on lustre paper with a folder and a second set for the family"), QStringLiteral("name"));
        auto requirement = std::make_shared<QAVO_PackageRequirement>(QStringLiteral("14"));
        requirement->message = QStringLiteral("Offer the album: the prints go into it, and the customer asked for it at the "
                                              "sitting, so please add it before checkout and mention the frame as well; the frame comes in "
                                              "black, white and natural wood, and the album in two sizes, so ask which they prefer");
        package.setCompanionRequirements({requirement});
    }));
    ASSERT_TRUE(writeRule(makeRule(kFamilyDeal, QStringLiteral("Family Deal"), 50, {QStringLiteral("12")})));
    ASSERT_TRUE(ruleInCatalogue(kFamilyDeal, 1));
    ASSERT_TRUE(open());
    QWidget* popover = editor->popover();
    // Collects the column widths from left to right, so that the fixed columns can be compared as
    // one list.
    const auto widths = [](QTableWidget* table) {
        QList<int> found;
        for (int column = 0; column < table->columnCount(); ++column)
            found.append(table->columnWidth(column));
        return found;
    };
    for (const int wide : {700, 900}) {
        popover->resize(wide, popover->height());
        // The new size reaches the editor through the event loop. The 40 pixels leave room for the
        // popover's own border.
        spinUntil([&] { return editor->width() > wide - 40; });
        const QList<int> members = widths(editor->membersTable());
        // Price, kind and amount keep their widths, 92 + 100 + 84 = 276 pixels in all, and the
        // name column takes the rest. With a viewport of 660, for example, it has to be at least
        // 660 - 2 - 276 = 382 wide.
        EXPECT_EQ(members.mid(1), QList<int>({92, 100, 84})) << wide;
        EXPECT_GE(members.first(), 100);
        EXPECT_GE(members.first() + 92 + 100 + 84, editor->membersTable()->viewport()->width() - 2) << wide;
        // The cut is checked at the smaller width alone; a wider column may have room for more of
        // the name.
        if (wide == 700) {
            auto* name = qobject_cast<QAVO_TwoLineCellView*>(editor->membersTable()->cellWidget(0, 0));
            ASSERT_TRUE(name);
            EXPECT_TRUE(name->textField()->displayedText().endsWith(QStringLiteral("…")))
                << name->textField()->displayedText().toStdString();
        }
    }

    // Row 1 is the requirements row behind the one rule. It is a mode of the editor and no rule,
    // so it cannot be removed.
    editor->rulesTable()->selectRow(1);
    EXPECT_FALSE(editor->removeRuleButton()->isEnabled());
    // The owners table has just become visible, and its columns get their widths once the layout
    // has run.
    spinFor(50);
    const QList<int> owners = widths(editor->ownersTable());
    // Here the first three columns are fixed and the message column takes the spare width, with at
    // least 160 pixels.
    EXPECT_EQ(owners.mid(0, 3), QList<int>({168, 158, 92}));
    EXPECT_GE(owners.last(), 160);
    auto* message = cellControl<QPlainTextEdit>(editor->ownersTable(), 0, 3);
    ASSERT_TRUE(message);
    const QFontMetrics metrics(message->font());
    EXPECT_LE(message->height(), 2 * metrics.lineSpacing() + 4);   // the first two lines show
    // Shows that the text would really need more than two lines: set on one line it is wider than
    // two viewports. With a shorter text the height check above would prove nothing.
    EXPECT_GT(metrics.horizontalAdvance(message->toPlainText()), 2 * message->viewport()->width());
}

// ---- Requirements mode

TEST_F(PackageBundleRulesEditorTest, AddingRequirementsAppendsUnfinishedRowsThatAreNeverWritten)
{
    ASSERT_TRUE(open());
    // Switches to the requirements and opens the picker for the owners at once. The checks up to
    // pickMultiple therefore see the mode with no rows yet.
    editor->newRequirement();
    EXPECT_TRUE(editor->requirementsSelected());
    EXPECT_TRUE(editor->ownersTable()->isVisible());
    EXPECT_FALSE(editor->membersTable()->isVisible());
    EXPECT_EQ(Defaults::standard().stringForKey(PackageBundleRulesEditor::kSelectionKey), QStringLiteral("requirements"));
    EXPECT_EQ(editor->statusLabel()->text(), QStringLiteral("no package requires another yet — add one with +"));
    pickMultiple({QStringLiteral("12"), QStringLiteral("14")});
    QTableWidget* owners = editor->ownersTable();
    ASSERT_EQ(owners->rowCount(), 2);
    // The first of the new rows is selected, ready to be given its required package.
    EXPECT_EQ(owners->selectedRanges().value(0).topRow(), 0);
    // The picker hands its packages back in its own order, by name.
    EXPECT_EQ(cellTitle(owners, 0, 0), QStringLiteral("Album"));
    EXPECT_EQ(cellSubtitle(owners, 0, 0), QStringLiteral("14"));
    EXPECT_EQ(cellTitle(owners, 1, 0), QStringLiteral("Prints"));
    EXPECT_EQ(cellTitle(owners, 0, 1), QStringLiteral("choose…"));
    EXPECT_EQ(cellSubtitle(owners, 0, 1), QStringLiteral("no package yet"));
    // A row without a required package is counted both in the total and as unfinished.
    EXPECT_EQ(editor->statusLabel()->text(), QStringLiteral("2 requirements — 2 still need a required package (not saved)"));
    EXPECT_EQ(editor->rulesTable()->item(1, 0)->text(), QStringLiteral("Pkg-X requires Pkg-Y  [2 requirements]"));

    editor->addRequirementButton()->click();
    // 12 already has an unfinished row, so it does not get a second one and the count stays at
    // two.
    pickMultiple({QStringLiteral("12")});
    EXPECT_EQ(owners->rowCount(), 2);

    // Package 12's row gets a required package.
    auto* chooser = owners->cellWidget(1, 1)->findChild<QPushButton*>(QStringLiteral("chooserButton"));
    ASSERT_TRUE(chooser);
    chooser->click();
    pickSingle(QStringLiteral("13"));
    EXPECT_EQ(cellTitle(owners, 1, 1), QStringLiteral("Keyring"));
    EXPECT_EQ(editor->statusLabel()->text(), QStringLiteral("2 requirements — 1 still needs a required package (not saved)"));
    // Index 1 is the enforcing choice, as the file shows after the save. The signal on the next
    // line is what tells the editor about it.
    cellControl<QComboBox>(owners, 1, 2)->setCurrentIndex(1);
    Q_EMIT cellControl<QComboBox>(owners, 1, 2)->activated(1);
    auto* message = cellControl<QPlainTextEdit>(owners, 1, 3);
    message->setPlainText(QStringLiteral("Add the keyring"));
    // Called directly with the text box, from which the editor finds the row that the message
    // belongs to.
    editor->ownerMessageChanged(message);
    EXPECT_FALSE(saveControlSnapshot(editor->popover(), QStringLiteral("PackageBundleRulesEditor-requirements")).isEmpty());

    editor->saveButton()->click();
    ASSERT_TRUE(closed());
    const auto written12 = readBack(QStringLiteral("12"))->companionRequirements();
    ASSERT_EQ(written12.size(), 1);
    EXPECT_EQ(written12.first()->requiredPLU(), QStringLiteral("13"));
    EXPECT_TRUE(written12.first()->enforce);
    EXPECT_EQ(written12.first()->message, QStringLiteral("Add the keyring"));
    EXPECT_TRUE(readBack(QStringLiteral("14"))->companionRequirements().isEmpty());   // unfinished: not written
}

TEST_F(PackageBundleRulesEditorTest, SelfAndDuplicateRequirementsAreRefused)
{
    ASSERT_TRUE(rewritePackage(QStringLiteral("12"), [](QAVO_PackageDocument& package) {
        auto requirement = std::make_shared<QAVO_PackageRequirement>(QStringLiteral("14"));
        package.setCompanionRequirements({requirement});
    }));
    // The stored selection makes the editor open in requirements mode, with no click on the row.
    Defaults::standard().setString(PackageBundleRulesEditor::kSelectionKey, QStringLiteral("requirements"));
    ASSERT_TRUE(open());
    ASSERT_TRUE(editor->requirementsSelected());
    QTableWidget* owners = editor->ownersTable();
    ASSERT_EQ(owners->rowCount(), 1);
    EXPECT_EQ(cellTitle(owners, 0, 1), QStringLiteral("Album"));
    EXPECT_EQ(cellSubtitle(owners, 0, 1), QStringLiteral("14"));
    editor->addRequirements();
    pickMultiple({QStringLiteral("12")});
    // 12 gets a second row here because its first one is finished; a new row is held back only
    // while the owner still has an unfinished one.
    ASSERT_EQ(owners->rowCount(), 2);

    // Row 1 belongs to package 12, so picking 12 would make it require itself, and picking 14
    // would repeat what row 0 already says.
    const struct
    {
        const char* picked;
        const char* alert;
    } cases[] = {
        {"12", "A package cannot require itself."},
        {"14", "That package already requires this item."},
    };
    for (const auto& c : cases) {
        // The editor works out the row from the cell's widget, which is therefore fetched again
        // for each pick.
        editor->requiredPackageClicked(owners->cellWidget(1, 1));
        pickSingle(QLatin1String(c.picked));
        EXPECT_TRUE(QavoTest::answerAlert(QLatin1String(c.alert), QStringLiteral("OK"))) << c.alert;
        // A refused pick leaves the row unfinished, as it was before, and the next case starts
        // from the same state.
        EXPECT_TRUE(editor->requirements().at(1)->requiredPLU().isEmpty()) << c.picked;
        EXPECT_EQ(cellTitle(owners, 1, 1), QStringLiteral("choose…"));
    }

    // "No Requirement" empties a finished row, which then counts as unfinished.
    editor->requiredPackageClicked(owners->cellWidget(0, 1));
    pickSingle(QString());
    EXPECT_TRUE(editor->requirements().at(0)->requiredPLU().isEmpty());
    // The emptied row stays in the table and joins the one that was never finished, which makes
    // two.
    EXPECT_EQ(editor->statusLabel()->text(), QStringLiteral("2 requirements — 2 still need a required package (not saved)"));
}

TEST_F(PackageBundleRulesEditorTest, RemovingAnOwnersLastRowClearsItsFileAlsoAfterAFailedSave)
{
    // 13 requires a PLU that no package has: shown as such, and still saved.
    for (const auto& [owner, required] : {std::pair{"12", "14"}, {"13", "99"}})
        ASSERT_TRUE(rewritePackage(QLatin1String(owner), [required](QAVO_PackageDocument& package) {
            package.setCompanionRequirements({std::make_shared<QAVO_PackageRequirement>(QLatin1String(required))});
        }));
    Defaults::standard().setString(PackageBundleRulesEditor::kSelectionKey, QStringLiteral("requirements"));
    ASSERT_TRUE(open());
    ASSERT_EQ(editor->ownersTable()->rowCount(), 2);
    // The owners found on opening are remembered, so that a save also reaches the files of owners
    // that have no row left.
    EXPECT_EQ(editor->originalRequirementOwners().size(), 2);
    // Rows sort by owner: "Keyring (13)" before "Prints (12)".
    EXPECT_EQ(editor->requirements().at(1)->ownerPLU, QStringLiteral("12"));
    // With no package there is no name to show, so the PLU itself becomes the title.
    EXPECT_EQ(cellTitle(editor->ownersTable(), 0, 1), QStringLiteral("99"));
    EXPECT_EQ(cellSubtitle(editor->ownersTable(), 0, 1), QStringLiteral("no package with this PLU"));
    // Row 1 is the single row of package 12. Once it is removed, nothing in the table mentions 12
    // any more.
    editor->ownersTable()->selectRow(1);
    editor->removeRequirementButton()->click();
    ASSERT_EQ(editor->ownersTable()->rowCount(), 1);

    const QByteArray before12 = fileBytes(QStringLiteral("12"));
    ASSERT_TRUE(QFile::setPermissions(packagesFolder(), QFile::ReadOwner | QFile::ExeOwner));
    {
        FileOverridesDropped dropped;
        ASSERT_TRUE(dropped.dropped());
        // The click has to fall within this block, while the capabilities are dropped; as root the
        // save would succeed outside it.
        editor->saveButton()->click();
    }
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (alert = visibleAlertAny()) != nullptr; }));
    EXPECT_TRUE(editor && editor->popover());
    EXPECT_EQ(fileBytes(QStringLiteral("12")), before12);
    // This entry is the one remaining sign that the file of 12 still has to be cleared. If the
    // failed save dropped it, the next one would leave the old requirement in the file.
    EXPECT_TRUE(editor->originalRequirementOwners().contains(QStringLiteral("12")));
    for (QAbstractButton* button : alert->buttons())
        button->click();

    ASSERT_TRUE(QFile::setPermissions(packagesFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    editor->saveButton()->click();
    ASSERT_TRUE(closed());
    EXPECT_TRUE(readBack(QStringLiteral("12"))->companionRequirements().isEmpty());
    // A requirement for a PLU without a package counts as finished and is kept; what is left out
    // of a save is a row with no PLU at all.
    const auto kept13 = readBack(QStringLiteral("13"))->companionRequirements();
    ASSERT_EQ(kept13.size(), 1);
    EXPECT_EQ(kept13.first()->requiredPLU(), QStringLiteral("99"));
}
