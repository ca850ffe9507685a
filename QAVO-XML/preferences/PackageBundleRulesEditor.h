#pragma once

#include "QAVO_PackageBundle.h"

#include "PopoverHostedViewController.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>

class QAbstractButton;
class QAVO_TwoLineCellView;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The popover editor of the packages' conditional actions, "Package Conditional Actions": the
// upgrade rules gathered from the package files and the parking lot (one list row each), and a last
// row for the companion requirements of all packages. Selecting a rule shows its form and member
// packages; selecting the last row shows the requirements table. Edits stay in memory until Save,
// which writes the package files (PackageConditionalActionsWriter) and closes the popover when
// every file was written. The whole view is built in code. Main thread only.
class PackageBundleRulesEditor : public PopoverHostedViewController
{
    Q_OBJECT
public:
    static const QString kSelectionKey;   // "prefConditionalActionsSelection"
    static const QString kLegacyDraftKey; // "prefUpgradeRuleDraft"

    Q_INVOKABLE explicit PackageBundleRulesEditor(QWidget* parent = nullptr);
    ~PackageBundleRulesEditor() override;

    // Opens the editor in a popover beside `anchor` (the Packages tab's button) and answers it; the
    // editor deletes itself after its popover closed.
    static PackageBundleRulesEditor* showForAnchor(QWidget* anchor);

    QSize sizeHint() const override { return {660, 580}; }

    // ---- State
    QList<QAVO_PackageBundleRulePtr> rules() const { return m_rules; }
    QAVO_PackageBundleRulePtr rule() const { return m_rule; }
    QSet<QString> originalMemberPLUs() const { return m_originalMemberPLUs; }
    QList<QAVO_PackageRequirementPtr> requirements() const { return m_requirements; }
    QMap<QString, QString> originalRequirementOwners() const { return m_originalRequirementOwners; }
    bool requirementsSelected() const { return m_requirementsSelected; }

    // ---- Controls
    QTableWidget* rulesTable() const { return m_rulesTable; }
    QTableWidget* membersTable() const { return m_membersTable; }
    QTableWidget* ownersTable() const { return m_ownersTable; }
    QPushButton* addRuleButton() const { return m_addRuleButton; }
    QPushButton* removeRuleButton() const { return m_removeRuleButton; }
    QLineEdit* labelField() const { return m_labelField; }
    QCheckBox* enabledCheck() const { return m_enabledCheck; }
    QComboBox* conditionPopup() const { return m_conditionPopup; }
    QLineEdit* thresholdField() const { return m_thresholdField; }
    QLabel* suffixLabel() const { return m_suffixLabel; }
    QComboBox* applyPopup() const { return m_applyPopup; }
    QLineEdit* capField() const { return m_capField; }
    QPushButton* addMemberButton() const { return m_addMemberButton; }
    QPushButton* removeMemberButton() const { return m_removeMemberButton; }
    QPushButton* addRequirementButton() const { return m_addRequirementButton; }
    QPushButton* removeRequirementButton() const { return m_removeRequirementButton; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* revertButton() const { return m_revertButton; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QList<QWidget*> ruleDetailViews() const { return m_ruleDetailViews; }
    QList<QWidget*> requirementDetailViews() const { return m_requirementDetailViews; }

    // ---- Rule mode
    void reloadRules();
    void selectMasterRow(int row);
    void newConditionalAction();
    // "New Upgrade Rule": a fresh draft rule, listed after the others and selected.
    void newUpgradeRule();
    void ruleFieldChanged();
    void addMembers();
    void removeMember();
    void memberKindChanged(QWidget* sender);
    void memberAmountChanged(QWidget* sender);
    // Saves the shown rule (or the requirements); answers whether every package file was written.
    bool saveRule();
    void revertRule() { reloadRules(); }

    // ---- Requirements mode
    void newRequirement();
    void addRequirements();
    void removeRequirement();
    void requiredPackageClicked(QWidget* sender);
    void ownerEnforceChanged(QWidget* sender);
    void ownerMessageChanged(QWidget* sender);
    bool saveRequirements();

    // The text of a rule-list row.
    static QString ruleRowText(const QAVO_PackageBundleRulePtr& rule);
    static QString requirementsRowText(qsizetype count);
    // A new rule as the list shows it when there is no rule at all.
    static QAVO_PackageBundleRulePtr freshDraftRule();

protected:
    void viewDidLoad() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // View building (PackageBundleRulesEditor_view.cpp)
    QLabel* makeLabel(const QString& text);
    QLineEdit* makeField(const QString& placeholder);
    QPushButton* makeButton(const QString& title);
    QWidget* rowWithViews(const QList<QWidget*>& views);
    QTableWidget* makeTable(const QStringList& columns);
    void configureDetailTable(QTableWidget* table, const QStringList& titles, const QList<int>& widths, int flexible);
    QAVO_TwoLineCellView* twoLineCell(bool chooser);
    QWidget* popupCell(const QStringList& items, int width, int selected);
    QGroupBox* makeBox(const QString& title, QTableWidget* table, const QList<QWidget*>& buttons);

    // Rule mode (PackageBundleRulesEditor.cpp)
    int rememberedSelectionRow() const;
    void parkLegacyDraft();
    void reloadRuleList();
    void refreshRuleForm();
    void refreshStatus();
    void reloadMembers();
    void refreshMemberPriceInRow(int row);
    int rowOfCell(QTableWidget* table, QWidget* view) const;

    // Requirements mode (PackageBundleRulesEditor_requirements.cpp)
    void loadRequirements();
    void reloadRequirements();
    void fillRequirementRow(int row);
    void refreshRequirementsStatus();

    QList<QAVO_PackageBundleRulePtr> m_rules;
    QAVO_PackageBundleRulePtr m_rule;
    QSet<QString> m_originalMemberPLUs;
    QList<QAVO_PackageRequirementPtr> m_requirements;
    QMap<QString, QString> m_originalRequirementOwners;
    bool m_requirementsSelected = false;
    bool m_reloading = false;

    QTableWidget* m_rulesTable = nullptr;
    QTableWidget* m_membersTable = nullptr;
    QTableWidget* m_ownersTable = nullptr;
    QPushButton* m_addRuleButton = nullptr;
    QPushButton* m_removeRuleButton = nullptr;
    QLineEdit* m_labelField = nullptr;
    QCheckBox* m_enabledCheck = nullptr;
    QComboBox* m_conditionPopup = nullptr;
    QLineEdit* m_thresholdField = nullptr;
    QLabel* m_suffixLabel = nullptr;
    QComboBox* m_applyPopup = nullptr;
    QLineEdit* m_capField = nullptr;
    QPushButton* m_addMemberButton = nullptr;
    QPushButton* m_removeMemberButton = nullptr;
    QPushButton* m_addRequirementButton = nullptr;
    QPushButton* m_removeRequirementButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_revertButton = nullptr;
    QLabel* m_statusLabel = nullptr;
    QList<QWidget*> m_ruleDetailViews;
    QList<QWidget*> m_requirementDetailViews;
};
