#pragma once

#include "QAVO_Output.h"
#include "QAVO_PackageBundle.h"
#include "QAVO_PackageDocument.h"

#include "PopoverHostedViewController.h"
#include "XmlElement.h"

#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QUrl>

class Error;
class QAVOPackageButton;
class QCheckBox;
class QGroupBox;
class QLabel;
class QScrollArea;
class QTableWidget;

// The popover in which the operator edits one package: name, PLU code, price, quantity multiplier,
// priority, prepaid downloads, the prompts of a sale, its outputs, its upgrades and its companion
// requirement. It works on a copy of the listed package, so Cancel leaves the listed package and
// its file as they were. Save writes "<PLU>_<name>.xml" beside the current file (or into the
// Packages folder for a new package) and removes the old file after a rename; a name that is no
// file name of the Packages folder, a rename onto another package's file and a failed write are
// shown and keep the editor open. The body scrolls between the fixed header and the Save/Cancel
// row. Main thread only.
class PackageEditor : public PopoverHostedViewController
{
    Q_OBJECT
public:
    static constexpr int kUpgradeRowHeight = 22;
    static constexpr int kRequiresBoxHeight = 116;

    Q_INVOKABLE explicit PackageEditor(QWidget* parent = nullptr);
    ~PackageEditor() override;

    // The package edited (a copy of the listed one, made by the opener); fills every field.
    QAVO_PackageDocumentPtr package() const { return m_package; }
    void setPackage(const QAVO_PackagePtr& package);
    // The editor for a listed package (a copy of it) or a new one (none), as the tab opens it.
    static void configureForListedPackage(PackageEditor* editor, const QAVO_PackagePtr& listed);

    // ---- Fields, as typed
    QString packageName() const;
    void setPackageName(const QString& name);
    QLineEdit* nameField() const { return m_nameField; }
    QLineEdit* pluField() const { return m_pluField; }
    QLineEdit* priceField() const { return m_priceField; }
    QLineEdit* quantityField() const { return m_quantityField; }
    QLineEdit* priorityField() const { return m_priorityField; }
    QLineEdit* prepaidField() const { return m_prepaidField; }
    QLineEdit* customMessageField() const { return m_customMessageField; }
    QCheckBox* promptCheck(const QString& key) const;
    QTableWidget* outputsTable() const { return m_outputsTable; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QAVOPackageButton* button() const { return m_button; }
    QScrollArea* editorScrollView() const { return m_editorScrollView; }

    // ---- Validation
    bool showsExpertFeatures() const { return m_expertFeatures; }
    void setShowsExpertFeatures(bool on);
    bool canSaveChanges() const;
    QString cannotSaveReason() const;

    // ---- Actions
    void saveChanges();
    void discardChanges();
    void deleteSelectedOutputCanvas();
    // The error of the last save that failed (null after a save that worked).
    Error lastSaveError() const;

    // ---- Upgrades
    QList<XmlElement> pendingUpgradeElements() const { return m_pendingUpgradeElements; }
    QList<XmlElement> originalUpgradeElements() const { return m_originalUpgradeElements; }
    static int upgradesBoxHeightForRowCount(qsizetype count);
    QGroupBox* upgradesBox() const { return m_upgradesBox; }
    QGroupBox* requiresBox() const { return m_requiresBox; }
    // "%@ — cart ≥ $%.2f → %@%@" and the menu's "%@ — cart total ≥ $%.2f%@".
    static QString upgradeRowText(const QAVO_PackageBundleRule& rule, const QAVO_BundleAssignment& assignment);
    static QString upgradeMenuTitle(const QAVO_PackageBundleRule& rule, const QString& suffix);
    static const QString kNotInAnyPackageSuffix;   // "  (not in any package yet)"
    void addUpgrade(QWidget* sender);
    QMenu* addUpgradeMenu() const { return m_addUpgradeMenu; }
    void addUpgradeMenuPicked(const QAVO_PackageBundleRulePtr& rule);
    void toggleUpgradeEnabled(int tag, bool enabled);
    void removeUpgrade(int tag);
    void showUpgradeActionPopover(int tag);
    QWidget* upgradeEditPopover() const { return m_upgradeEditPopover; }
    QLineEdit* upgradeEditField() const { return m_upgradeEditField; }
    QComboBox* upgradeEditKindPopup() const { return m_upgradeEditKindPopup; }
    void saveUpgradeAction();
    // The row buttons of the upgrades, in list order (null where an element gives no rule).
    QList<QPushButton*> upgradeRowButtons() const { return m_upgradeRowButtons; }

    // ---- Companion requirement
    QString requiredCompanionPLU() const { return m_requiredCompanionPLU; }
    bool requiredCompanionEnforced() const { return m_requiredCompanionEnforced; }
    QString requiredCompanionMessage() const { return m_requiredCompanionMessage; }
    QPushButton* requiresChooseButton() const { return m_requiresChooseButton; }
    QCheckBox* requiresEnforceCheck() const { return m_requiresEnforceCheck; }
    QLineEdit* requiresMessageField() const { return m_requiresMessageField; }
    void chooseRequiredPackage();
    // What the packages picker hands back (none: "No Requirement").
    void pickedRequiredPackage(const QAVO_PackagePtr& picked);

protected:
    void viewDidLoad() override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildBody(QWidget* body);
    void fillFields();
    void reloadOutputs();
    void updateSaveState();
    void applyEditorHeightForDocumentHeight(int documentHeight);
    // The output picker and the output editor open here.
    void pickOutput();
    void editOutput(const QAVO_OutputPtr& output);

    // Upgrades and companion (PackageEditor_sections.cpp).
    void populateUpgradesBoxContent();
    void rebuildUpgradesBoxAdjustingLayout();
    void populateRequiresBoxContent();
    void updateRequiresBoxEnabledState();
    void updateRequiresChooseButtonTitle();
    void commitRequiresFieldsFromControls();
    void storeRequirements();
    void storeUpgrades();
    void parkDroppedRules();
    QAVO_PackageBundleRulePtr ruleAt(int tag) const;
    QString savedPLU() const;

    QAVO_PackageDocumentPtr m_package;
    QUrl m_listedURL;   // the file of the listed package the copy was made from
    std::weak_ptr<QAVO_PackageDocument> m_listed;
    bool m_expertFeatures = false;
    std::shared_ptr<Error> m_lastSaveError;

    QLineEdit* m_nameField = nullptr;
    QLineEdit* m_pluField = nullptr;
    QLineEdit* m_priceField = nullptr;
    QLineEdit* m_quantityField = nullptr;
    QLineEdit* m_priorityField = nullptr;
    QLineEdit* m_prepaidField = nullptr;
    QLineEdit* m_customMessageField = nullptr;
    QList<QCheckBox*> m_promptChecks;
    QTableWidget* m_outputsTable = nullptr;
    QPushButton* m_removeOutputButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QAVOPackageButton* m_button = nullptr;
    QScrollArea* m_editorScrollView = nullptr;
    QWidget* m_upgradesDocument = nullptr;
    int m_editorChromeHeight = 0;
    bool m_packageQuantityIsNull = true;

    QList<XmlElement> m_pendingUpgradeElements;
    QList<XmlElement> m_originalUpgradeElements;
    QGroupBox* m_upgradesBox = nullptr;
    QWidget* m_upgradesContent = nullptr;
    QList<QPushButton*> m_upgradeRowButtons;
    QPointer<QMenu> m_addUpgradeMenu;
    QPointer<QWidget> m_upgradeEditPopover;
    QAVO_PackageBundleRulePtr m_upgradeEditFragment;
    QPointer<QLineEdit> m_upgradeEditField;
    QPointer<QComboBox> m_upgradeEditKindPopup;
    QPointer<QPushButton> m_upgradeEditRowButton;

    QString m_requiredCompanionPLU;
    bool m_requiredCompanionEnforced = false;
    QString m_requiredCompanionMessage;
    QGroupBox* m_requiresBox = nullptr;
    QPushButton* m_requiresChooseButton = nullptr;
    QCheckBox* m_requiresEnforceCheck = nullptr;
    QLineEdit* m_requiresMessageField = nullptr;
};
