// The package editor as the Packages tab opens it: saving and renaming the package's file (never
// over another package, never leaving a name outside the Packages folder, a failed write shown with
// the editor kept open), Cancel, validation, and its upgrades and companion sections.
#include "PackagesTabTestSupport.h"

#include "CanvasEditor.h"
#include "CanvasPicker.h"
#include "ControlSnapshot.h"

#include "QAVO_BarcodeMonitor.h"

#include "Defaults.h"
#include "NotificationCenter.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace pkgtest;

namespace {

// Root writes anywhere; the main thread gives up the capabilities that let it while it lives, so
// that a folder without write permission refuses it too.
class PackageEditorFileOverridesDropped
{
public:
    // If the capabilities cannot be read, nothing is changed and dropped() stays false. The
    // effective bits alone are cleared; the permitted ones stay, and they are what lets the
    // destructor raise the effective bits again.
    PackageEditorFileOverridesDropped()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct data[2] = {m_saved[0], m_saved[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            data[capability / 32].effective &= ~(1u << (capability % 32));
        m_dropped = ::syscall(SYS_capset, &m_header, data) == 0;
    }
    // Restores the saved sets if they were changed. The object's scope is thus the span in which
    // the thread lacks these rights, so it should hold no more than the write under test.
    ~PackageEditorFileOverridesDropped()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    bool dropped() const { return m_dropped; }

private:
    // Process id 0 means the calling thread. Capabilities belong to a thread, so the write that
    // should be refused has to run on the thread that made this object.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface passes 64 capability bits as two entries of 32, so the array
    // needs two elements.
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

QStringList parkedIdentifiers()
{
    QStringList identifiers;
    for (const QAVO_PackageBundleRulePtr& parked : QAVO::parkedUpgradeRules())
        identifiers.append(parked->identifier());
    return identifiers;
}

// Keeps the order of the actions, so that comparing with a list checks the order of the menu as
// well as its wording. The menu must not be null.
QStringList menuTitles(const QMenu* menu)
{
    QStringList titles;
    for (const QAction* item : menu->actions())
        titles.append(item->text());
    return titles;
}

} // namespace

// The member prefs is constructed before SetUp runs, so the package file is written when the
// preferences window object already exists. The tests compare the whole list of package files,
// which needs a folder with nothing in it but what they wrote themselves.
class PackageEditorTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(writePackage(QStringLiteral("100"), QStringLiteral("Prints"))); }
    PreferencesWindow prefs;
};

TEST_F(PackageEditorTest, ChangingThePluWritesTheNewFileAndRemovesTheOld)
{
    PackageEditor* editor = prefs.openEditorFor(QStringLiteral("100"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Prints"));
    editor->pluField()->setText(QStringLiteral("101"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(prefs.editorClosed());
    // The file name is made of the PLU and the name, so a new PLU means a new file. Comparing the
    // full list shows both that 101_Prints.xml came and that 100_Prints.xml went.
    EXPECT_EQ(packageFiles(), QStringList{QStringLiteral("101_Prints.xml")});
    // The listed packages may follow the files with a delay, so both halves of the rename are
    // awaited: 101 known and 100 no longer known.
    ASSERT_TRUE(spinUntil([] { return QAVO::packageForPLU(QStringLiteral("101")) && !QAVO::packageForPLU(QStringLiteral("100")); }));
    EXPECT_EQ(QAVO::packageForPLU(QStringLiteral("101"))->name(), QStringLiteral("Prints"));
}

TEST_F(PackageEditorTest, SavingUnchangedRewritesTheSameFile)
{
    PackageEditor* editor = prefs.openEditorFor(QStringLiteral("100"));
    ASSERT_TRUE(editor);
    // The price is not part of the file name, so this save goes to the same file. It must not be
    // refused because that file exists.
    editor->priceField()->setText(QStringLiteral("14.00"));
    editor->saveChanges();
    ASSERT_TRUE(prefs.editorClosed());
    EXPECT_EQ(packageFiles(), QStringList{QStringLiteral("100_Prints.xml")});
    EXPECT_TRUE(bytesOf(packagePath(QStringLiteral("100_Prints.xml"))).contains("14.00"));
}

TEST_F(PackageEditorTest, CancelLeavesTheFileAndTheListedPackage)
{
    const QByteArray before = bytesOf(packagePath(QStringLiteral("100_Prints.xml")));
    PackageEditor* editor = prefs.openEditorFor(QStringLiteral("100"));
    ASSERT_TRUE(editor);
    editor->setPackageName(QStringLiteral("Renamed"));
    editor->pluField()->setText(QStringLiteral("999"));
    // The new name is on the editor's package at once, while the listed package still has the old
    // one after Cancel. The editor therefore works on an object of its own, and edits must not
    // reach the listed one before a save.
    EXPECT_EQ(editor->package()->name(), QStringLiteral("Renamed"));
    QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(prefs.editorClosed());
    EXPECT_EQ(bytesOf(packagePath(QStringLiteral("100_Prints.xml"))), before);
    EXPECT_EQ(QAVO::packageForPLU(QStringLiteral("100"))->name(), QStringLiteral("Prints"));
    EXPECT_EQ(packageFiles(), QStringList{QStringLiteral("100_Prints.xml")});
}

TEST_F(PackageEditorTest, NamesThatAreNoFileOfThePackagesFolderAreRefused)
{
    // The PLU and the name both go into the file name, so either can spoil it: a slash makes it a
    // path, ".x" makes it start with a dot, and the last name holds a tab between "tab" and
    // "here".
    const struct
    {
        const char* plu;
        const char* name;
    } cases[] = {{"100", "a/b"}, {"100", "../x"}, {".x", "Prints"}, {"100", "tab\there"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plu) + " " + c.name);
        PackageEditor* editor = prefs.openEditorFor(QStringLiteral("100"));
        ASSERT_TRUE(editor);
        editor->pluField()->setText(QLatin1String(c.plu));
        editor->setPackageName(QLatin1String(c.name));
        editor->saveChanges();
        // The refusal is recorded on the editor as well as shown, so it can be checked without
        // reading the alert's wording.
        EXPECT_FALSE(editor->lastSaveError().isNull());
        EXPECT_TRUE(spinUntil([] { return !alertsWith(QString()).isEmpty(); }));
        // The alert has to go before the next case; otherwise the next wait for an alert would be
        // met by this one.
        closeAlerts();
        EXPECT_TRUE(editor->popover());   // still open
        EXPECT_EQ(packageFiles(), QStringList{QStringLiteral("100_Prints.xml")});
        // Looks one level above the Packages folder, where a name such as "../x" could have put a
        // file.
        EXPECT_EQ(QDir(packagesFolder() + QStringLiteral("/..")).entryList({QStringLiteral("*x*.xml")}, QDir::Files), QStringList());
        // Each case needs an editor opened anew with the stored values, so this one is discarded
        // and its closing awaited.
        editor->discardChanges();
        ASSERT_TRUE(prefs.editorClosed());
    }
}

TEST_F(PackageEditorTest, RenameOntoAnotherPackagesFileIsRefusedAndBothFilesStay)
{
    // The other price makes the two files differ in more than the PLU, and the byte comparisons at
    // the end show whether either was rewritten.
    ASSERT_TRUE(writePackage(QStringLiteral("101"), QStringLiteral("Prints"), {}, {}, QStringLiteral("9.00")));
    const QByteArray first = bytesOf(packagePath(QStringLiteral("100_Prints.xml")));
    const QByteArray second = bytesOf(packagePath(QStringLiteral("101_Prints.xml")));
    PackageEditor* editor = prefs.openEditorFor(QStringLiteral("100"));
    ASSERT_TRUE(editor);
    editor->pluField()->setText(QStringLiteral("101"));
    editor->saveChanges();
    // The error code is the errno value for an existing file, which tells this refusal from a
    // write that failed for some other cause.
    EXPECT_EQ(editor->lastSaveError().code(), EEXIST);
    EXPECT_TRUE(spinUntil([] { return !alertsWith(QString()).isEmpty(); }));
    EXPECT_TRUE(editor->popover());
    EXPECT_EQ(bytesOf(packagePath(QStringLiteral("100_Prints.xml"))), first);
    EXPECT_EQ(bytesOf(packagePath(QStringLiteral("101_Prints.xml"))), second);
}

TEST_F(PackageEditorTest, AnOldFileThatIsAHardLinkOfTheNewNameIsKept)
{
    // Gives the same file a second name, the one the rename will ask for. The target name then
    // exists, but it belongs to the package being edited and not to another one, so the save must
    // not end with EEXIST.
    ASSERT_EQ(::link(QFile::encodeName(packagePath(QStringLiteral("100_Prints.xml"))).constData(),
                     QFile::encodeName(packagePath(QStringLiteral("101_Prints.xml"))).constData()),
              0);
    PackageEditor* editor = prefs.openEditorFor(QStringLiteral("100"));
    ASSERT_TRUE(editor);
    editor->pluField()->setText(QStringLiteral("101"));
    editor->saveChanges();
    ASSERT_TRUE(prefs.editorClosed());
    // Unlike an ordinary rename, the old name stays: when the save starts, both names lead to one
    // file, and removing the old one as a leftover could take the package with it.
    EXPECT_EQ(packageFiles(), QStringList({QStringLiteral("100_Prints.xml"), QStringLiteral("101_Prints.xml")}));
    EXPECT_TRUE(bytesOf(packagePath(QStringLiteral("101_Prints.xml"))).contains("plucode=\"101\""));
}

TEST_F(PackageEditorTest, AFailedWriteIsShownAndTheEditorStaysOpen)
{
    const QString folder = packagesFolder();
    const QByteArray before = bytesOf(packagePath(QStringLiteral("100_Prints.xml")));
    PackageEditor* editor = prefs.openEditorFor(QStringLiteral("100"));
    ASSERT_TRUE(editor);
    editor->pluField()->setText(QStringLiteral("101"));
    // Without write permission on the folder no entry can be added, renamed or removed in it,
    // while its files can still be listed and read for the checks.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    {
        // The block ends the object's life right after the save, so the thread has its rights back
        // before the folder's permissions are restored.
        PackageEditorFileOverridesDropped dropped;
        // A root process that kept its capabilities would write in spite of the permissions, and
        // the test would then prove nothing about a failed write.
        ASSERT_TRUE(dropped.dropped() || ::geteuid() != 0);
        editor->saveChanges();
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(editor->lastSaveError().isNull());
    EXPECT_TRUE(spinUntil([] { return !alertsWith(QString()).isEmpty(); }));
    EXPECT_TRUE(editor->popover());
    // The old file must still be there with its old bytes: a rename may not remove it before the
    // new file has been written.
    EXPECT_EQ(packageFiles(), QStringList{QStringLiteral("100_Prints.xml")});
    EXPECT_EQ(bytesOf(packagePath(QStringLiteral("100_Prints.xml"))), before);
}

TEST_F(PackageEditorTest, ANewPackageIsWrittenUnderItsPluAndName)
{
    QPushButton* add = prefs.tab->findChild<QPushButton*>(QStringLiteral("buttonNewPackage"));
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    PackageEditor* editor = prefs.waitForEditor();
    ASSERT_TRUE(editor);
    // Validation: the reasons in their order, and Save only beeps.
    editor->setPackageName(QString());
    EXPECT_EQ(editor->saveButton()->toolTip(), QStringLiteral("To save changes you must first enter a Package name"));
    editor->setPackageName(QStringLiteral("Frames"));
    EXPECT_EQ(editor->saveButton()->toolTip(), QStringLiteral("To save changes you must first set a PLU"));
    editor->pluField()->setText(QStringLiteral("200"));
    EXPECT_EQ(editor->saveButton()->toolTip(), QStringLiteral("To save changes you must add at least one output canvas"));
    // Called directly while a reason still stands, so the check has to be in saveChanges itself
    // and not only in the state of the button.
    editor->saveChanges();
    EXPECT_TRUE(editor->popover());
    EXPECT_FALSE(QFile::exists(packagePath(QStringLiteral("200_Frames.xml"))));

    // Turning on the expert features reaches the editor while it is open, and a package without an
    // output canvas may then be saved. That clears the last reason without adding an output.
    NotificationCenter::defaultCenter().post(QAVO_BarcodeMonitor::kShowExpertFeaturesDidChange, QVariant(true));
    ASSERT_TRUE(spinUntil([&] { return editor->showsExpertFeatures(); }));
    EXPECT_EQ(editor->saveButton()->toolTip(), QStringLiteral("Click to save changes"));
    editor->quantityField()->setText(QStringLiteral("abc"));
    // QLineEdit emits textEdited for a user's typing but not for setText, so the signal is sent by
    // hand for the editor to notice the text.
    Q_EMIT editor->quantityField()->textEdited(QStringLiteral("abc"));
    editor->saveChanges();
    ASSERT_TRUE(prefs.editorClosed());
    const QByteArray written = bytesOf(packagePath(QStringLiteral("200_Frames.xml")));
    EXPECT_TRUE(written.contains("plucode=\"200\"")) << written.constData();
    ASSERT_TRUE(spinUntil([] { return QAVO::packageForPLU(QStringLiteral("200")) != nullptr; }));
    // "abc" is no quantity, and neither is the 0 it reads as: the package has none (a quantity of 0
    // sold at full price and printed once).
    EXPECT_EQ(QAVO::packageForPLU(QStringLiteral("200"))->quantityMultiplier(), std::nullopt);
}

// ---- Upgrades and companion

class PackageEditorSectionsTest : public testing::Test
{
protected:
    // Sets up three packages that differ in their rules: 100 has none, 110 has the big rule and
    // 120 has both. The big rule is thus shared and the small one is in 120 alone, which the
    // parking test relies on. The last number of each upgrade is the new price, so 30 is shown as
    // "now $30.00".
    void SetUp() override
    {
        installMakers();
        big = rule(QStringLiteral("RBIG"), QStringLiteral("Big order"), 50);
        small = rule(QStringLiteral("RSMALL"), QStringLiteral("Small order"), 20);
        ASSERT_TRUE(writePackage(QStringLiteral("100"), QStringLiteral("Prints"), {}));
        ASSERT_TRUE(writePackage(QStringLiteral("110"), QStringLiteral("Mugs"), {upgrade(big, QStringLiteral("110"), 8)}));
        ASSERT_TRUE(writePackage(QStringLiteral("120"), QStringLiteral("Frames"),
                                 {upgrade(big, QStringLiteral("120"), 30), upgrade(small, QStringLiteral("120"), 18)}));
    }
    int boxHeight(PackageEditor* editor) { return editor->upgradesBox()->height(); }

    QAVO_PackageBundleRulePtr big;
    QAVO_PackageBundleRulePtr small;
    PreferencesWindow prefs;
};

TEST_F(PackageEditorSectionsTest, BoxHeightFollowsTheRowsAndAddingOffersRulesAndAttachesAtThePrice)
{
    // No rows take the same height as one, and the second row adds 22: 84 + 22 = 106.
    EXPECT_EQ(PackageEditor::upgradesBoxHeightForRowCount(0), 84);
    EXPECT_EQ(PackageEditor::upgradesBoxHeightForRowCount(1), 84);
    EXPECT_EQ(PackageEditor::upgradesBoxHeightForRowCount(2), 106);

    PackageEditor* editor = prefs.openEditorFor(QStringLiteral("100"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(boxHeight(editor), 84);
    EXPECT_TRUE(editor->findChild<QWidget*>(QStringLiteral("labelNoUpgrades")));
    QPushButton* add = editor->findChild<QPushButton*>(QStringLiteral("buttonAddUpgrade"));
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(editor->addUpgradeMenu());
    // Package 100 holds neither rule; they are offered because other packages have them. The
    // comparison also fixes their order in the menu.
    EXPECT_EQ(menuTitles(editor->addUpgradeMenu()),
              QStringList({QStringLiteral("Big order — cart total ≥ $50.00"), QStringLiteral("Small order — cart total ≥ $20.00")}));
    editor->addUpgradeMenu()->actions().at(0)->trigger();
    // The upgrade is so far pending in the editor; the package gets it with saveChanges.
    ASSERT_EQ(editor->pendingUpgradeElements().size(), 1);
    EXPECT_EQ(boxHeight(editor), 84);
    // The action popover opens at once on the new row, a new price of the package's price.
    ASSERT_TRUE(editor->upgradeEditPopover());
    EXPECT_EQ(editor->upgradeEditField()->text(), QStringLiteral("12.50"));
    // Index 1 of the kind is a new price and index 0 an amount off, which is why the row reads
    // "$2.00 off" after the change below and not "now $2.00".
    EXPECT_EQ(editor->upgradeEditKindPopup()->currentIndex(), 1);
    editor->upgradeEditKindPopup()->setCurrentIndex(0);
    editor->upgradeEditField()->setText(QStringLiteral("2"));
    editor->saveUpgradeAction();
    EXPECT_EQ(editor->upgradeRowButtons().at(0)->text(), QStringLiteral("Big order — cart ≥ $50.00 → $2.00 off"));

    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("buttonAddUpgrade")), Qt::LeftButton);
    // A rule that is already among the pending upgrades is not offered again, even though the
    // package has not been saved yet.
    ASSERT_EQ(menuTitles(editor->addUpgradeMenu()), QStringList{QStringLiteral("Small order — cart total ≥ $20.00")});
    editor->addUpgradeMenu()->actions().at(0)->trigger();
    EXPECT_EQ(boxHeight(editor), 106);
    // Accepts the second popover with its preset values, so this upgrade keeps what the popover
    // opened with.
    editor->saveUpgradeAction();
    saveControlSnapshot(editor, QStringLiteral("PackageEditor-two-upgrades"));

    editor->saveChanges();
    ASSERT_TRUE(prefs.editorClosed());
    // The lookup may still give the package as it was before the save, or none at all, so both the
    // pointer and the number of upgrades are awaited.
    ASSERT_TRUE(spinUntil([] {
        const QAVO_PackagePtr saved = QAVO::packageForPLU(QStringLiteral("100"));
        return saved && saved->upgradeElements().size() == 2;
    }));
}

TEST_F(PackageEditorSectionsTest, RowsToggleMoveToTheEndAndRemoveTheUpgradeTheyShow)
{
    PackageEditor* editor = prefs.openEditorFor(QStringLiteral("120"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(boxHeight(editor), 106);
    ASSERT_EQ(editor->upgradeRowButtons().size(), 2);
    EXPECT_EQ(editor->upgradeRowButtons().at(0)->text(), QStringLiteral("Big order — cart ≥ $50.00 → now $30.00"));

    // Disabling the first moves it last, written disabled.
    editor->findChild<QCheckBox*>(QStringLiteral("upgradeEnabled0"))->setChecked(false);
    // The rows are read again on every poll because their order is changing. value(1) gives null
    // when there are fewer than two rows, which guards the at(1) after it.
    ASSERT_TRUE(spinUntil([&] { return editor->upgradeRowButtons().value(1) && editor->upgradeRowButtons().at(1)->text().endsWith(QStringLiteral("  (disabled)")); }));
    EXPECT_EQ(editor->upgradeRowButtons().at(0)->text(), QStringLiteral("Small order — cart ≥ $20.00 → now $18.00"));
    // Each row then removes its own upgrade.
    editor->removeUpgrade(1);
    // Row 1 is now the disabled big rule, so the small one must be left. Had the row kept its
    // position from before the move, the small rule would have gone instead.
    ASSERT_TRUE(spinUntil([&] { return editor->upgradeRowButtons().size() == 1; }));
    EXPECT_TRUE(editor->upgradeRowButtons().at(0)->text().startsWith(QStringLiteral("Small order")));
    EXPECT_EQ(boxHeight(editor), 84);
    // Out-of-range tags do nothing.
    editor->removeUpgrade(5);
    editor->toggleUpgradeEnabled(-1, true);
    editor->showUpgradeActionPopover(7);
    // One row is left, so 0 is the sole valid index; 5, -1 and 7 must neither remove nor change
    // anything.
    EXPECT_EQ(editor->pendingUpgradeElements().size(), 1);
}

TEST_F(PackageEditorSectionsTest, ARuleDroppedFromItsOnlyPackageIsParkedAndOfferedAgain)
{
    // "Small" only in Frames: dropped and saved, it is parked; "Big" is also in Mugs: not parked.
    PackageEditor* editor = prefs.openEditorFor(QStringLiteral("120"));
    ASSERT_TRUE(editor);
    editor->removeUpgrade(0);
    // Lets the event loop run between the two removals, so that the first is finished before index
    // 0 is used again. The second call then means the rule that moved up from index 1.
    spinFor(20);
    editor->removeUpgrade(0);
    ASSERT_TRUE(spinUntil([&] { return editor->pendingUpgradeElements().isEmpty(); }));
    editor->saveChanges();
    ASSERT_TRUE(prefs.editorClosed());
    // Parking is checked once the editor has closed after the save, since the rules leave the
    // package with the save and not with their removal from the rows.
    EXPECT_TRUE(parkedIdentifiers().contains(QStringLiteral("RSMALL")));
    EXPECT_FALSE(parkedIdentifiers().contains(QStringLiteral("RBIG")));

    // The menu opened next depends on which packages hold the small rule, so the test waits until
    // the listed package 120 has lost its upgrades.
    ASSERT_TRUE(spinUntil([] { return QAVO::packageForPLU(QStringLiteral("120")) && QAVO::packageForPLU(QStringLiteral("120"))->upgradeElements().isEmpty(); }));
    editor = prefs.openEditorFor(QStringLiteral("100"));
    ASSERT_TRUE(editor);
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("buttonAddUpgrade")), Qt::LeftButton);
    // The small rule is offered from the parked ones and carries the suffix; the big rule is still
    // in 110 and appears without it.
    EXPECT_EQ(menuTitles(editor->addUpgradeMenu()),
              QStringList({QStringLiteral("Big order — cart total ≥ $50.00"),
                           QStringLiteral("Small order — cart total ≥ $20.00") + PackageEditor::kNotInAnyPackageSuffix}));
}

TEST_F(PackageEditorSectionsTest, NoSavedPluAndSelfRequirementAreRefusedWithTheirCodes)
{
    QTest::mouseClick(prefs.tab->findChild<QPushButton*>(QStringLiteral("buttonNewPackage")), Qt::LeftButton);
    PackageEditor* editor = prefs.waitForEditor();
    ASSERT_TRUE(editor);
    editor->pluField()->setText(QStringLiteral("300"));   // typed, not saved
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("buttonAddUpgrade")), Qt::LeftButton);
    // The PLU in the field is not enough, as the package has none saved. The alert comes in place
    // of the menu, and nothing is added.
    ASSERT_TRUE(spinUntil([] { return !alertsWith(QStringLiteral("needs a PLU before it can join an upgrade rule")).isEmpty(); }));
    EXPECT_TRUE(editor->pendingUpgradeElements().isEmpty());
    closeAlerts();
    editor->discardChanges();
    ASSERT_TRUE(prefs.editorClosed());

    editor = prefs.openEditorFor(QStringLiteral("110"));
    ASSERT_TRUE(editor);
    // The editor is on package 110, so this pick names the package itself. It is refused with an
    // alert, and the companion stays empty instead of taking the value.
    editor->pickedRequiredPackage(QAVO::packageForPLU(QStringLiteral("110")));
    ASSERT_TRUE(spinUntil([] { return !alertsWith(QStringLiteral("A package cannot require itself.")).isEmpty(); }));
    EXPECT_TRUE(editor->requiredCompanionPLU().isEmpty());
    closeAlerts();

    // A picked package is shown by code and name; the blank pick clears it again.
    EXPECT_FALSE(editor->requiresEnforceCheck()->isEnabled());
    editor->pickedRequiredPackage(QAVO::packageForPLU(QStringLiteral("120")));
    EXPECT_EQ(editor->requiresChooseButton()->text(), QStringLiteral("120 — Frames"));
    EXPECT_TRUE(editor->requiresEnforceCheck()->isEnabled());
    editor->requiresEnforceCheck()->setChecked(true);
    editor->requiresMessageField()->setText(QStringLiteral("Add a frame"));
    editor->saveChanges();
    ASSERT_TRUE(prefs.editorClosed());
    ASSERT_TRUE(spinUntil([] {
        // The listed package is of a general type, and the cast gives null when it is no document
        // or is missing. The condition therefore holds only once the saved companion can be read.
        const auto saved = std::dynamic_pointer_cast<QAVO_PackageDocument>(QAVO::packageForPLU(QStringLiteral("110")));
        return saved && saved->requiredCompanionPLU() == QStringLiteral("120");
    }));
    // Looked up again because the pointer inside the lambda was local to it. The wait above has
    // just shown that it is not null.
    const auto saved = std::dynamic_pointer_cast<QAVO_PackageDocument>(QAVO::packageForPLU(QStringLiteral("110")));
    EXPECT_TRUE(saved->requiredCompanionEnforced());
    EXPECT_EQ(saved->requiredCompanionMessage(), QStringLiteral("Add a frame"));
}

TEST_F(PackageEditorSectionsTest, AnEmptyCompanionLeavesASecondRequirementUntouched)
{
    // Frames requires 100 (enforced) and, second, 110 with a message.
    const auto frames = std::dynamic_pointer_cast<QAVO_PackageDocument>(QAVO::packageForPLU(QStringLiteral("120")));
    ASSERT_TRUE(frames);
    auto first = std::make_shared<QAVO_PackageRequirement>(QStringLiteral("100"));
    first->enforce = true;
    auto second = std::make_shared<QAVO_PackageRequirement>(QStringLiteral("110"));
    second->message = QStringLiteral("Mugs too");
    // The changes go to a copy, so the listed package is not altered directly; it is expected to
    // show them after the save.
    const QAVO_PackageDocumentPtr copy = std::dynamic_pointer_cast<QAVO_PackageDocument>(frames->copy());
    // The order matters: the editor shows and edits the first requirement, while the second has no
    // controls of its own and must survive a save unseen.
    copy->setCompanionRequirements({first, second});
    copy->saveChanges({});
    ASSERT_TRUE(spinUntil([] {
        const auto listed = QAVO::packageForPLU(QStringLiteral("120"));
        return listed && listed->companionRequirements().size() == 2;
    }));

    PackageEditor* editor = prefs.openEditorFor(QStringLiteral("120"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->requiredCompanionPLU(), QStringLiteral("100"));
    editor->pickedRequiredPackage(nullptr);   // "No Requirement"
    EXPECT_FALSE(editor->requiresEnforceCheck()->isEnabled());
    EXPECT_FALSE(editor->requiresMessageField()->isEnabled());
    editor->saveChanges();
    ASSERT_TRUE(prefs.editorClosed());
    // Clearing the companion removes the first requirement, so the count falls from two to one and
    // the former second becomes the first.
    ASSERT_TRUE(spinUntil([] {
        const auto listed = QAVO::packageForPLU(QStringLiteral("120"));
        return listed && listed->companionRequirements().size() == 1;
    }));
    const QAVO_PackageRequirementPtr kept = QAVO::packageForPLU(QStringLiteral("120"))->companionRequirements().first();
    EXPECT_EQ(kept->requiredPLU(), QStringLiteral("110"));
    EXPECT_EQ(kept->message, QStringLiteral("Mugs too"));
    // The first requirement was enforced and the second was not, so this shows that the first
    // one's setting was not carried over to the one that stayed.
    EXPECT_FALSE(kept->enforce);
}

TEST_F(PackageEditorTest, ItsOutputsOpenTheOutputEditorAndItsAddButtonThePicker)
{
    // The station names outputs automatically by default; a package's output keeps its name all
    // the same.
    Defaults::standard().setBool(QStringLiteral("canvasEditorUsesAutomaticName"), true);
    PackageEditor* editor = prefs.openEditorFor(QStringLiteral("100"));
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->outputsTable()->rowCount(), 1);
    // Emits the table's signal instead of sending a double click, so the test needs no position of
    // the cell on screen.
    Q_EMIT editor->outputsTable()->cellDoubleClicked(0, 0);
    CanvasEditor* canvas = nullptr;
    // The output editor may hang below the package editor or in a window of its own, so the other
    // top-level widgets are searched when the first lookup finds nothing. Being found is not
    // enough: its popover must be visible too.
    ASSERT_TRUE(spinUntil([&] {
        canvas = editor->findChild<CanvasEditor*>();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (!canvas)
                canvas = top->findChild<CanvasEditor*>();
        return canvas && canvas->popover() && canvas->popover()->isVisible();
    }));
    spinFor(300);   // the editor's queued loading steps
    // With automatic names on, a name made up by the station would show here, in the field or in
    // the output itself, so both are compared with the stored one.
    EXPECT_EQ(canvas->nameField()->text(), QStringLiteral("4x6 print"));
    EXPECT_EQ(canvas->model()->output()->name(), QStringLiteral("4x6 print"));
    EXPECT_TRUE(canvas->nameField()->isReadOnly());   // a package's output keeps its name here
    canvas->popover()->close();
    // The package editor stays open under it.
    ASSERT_TRUE(editor->popover() && editor->popover()->isVisible());

    auto* add = editor->findChild<QPushButton*>(QStringLiteral("buttonAddOutput"));
    ASSERT_TRUE(add);
    add->click();
    // Searches the top-level windows for a picker whose popover is visible, so one that exists but
    // is not yet shown keeps the wait going.
    EXPECT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* picker = top->findChild<CanvasPicker*>(); picker && picker->popover() && picker->popover()->isVisible())
                return true;
        return false;
    }));
}
