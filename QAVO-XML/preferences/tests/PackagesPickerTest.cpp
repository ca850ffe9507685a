// The packages picker: search by name or PLU code (case and diacritics ignored), its three modes,
// its keys, and the send-on key written at every close.
#include "PackagesPicker.h"

#include "ControlSnapshot.h"
#include "PackageFiles.h"
#include "SpinUntil.h"

#include "QAVOPackageButton.h"

#include "Defaults.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Keeps the order of the given list, so the comparisons below check sorting as well as content.
QStringList packageNames(const QList<QAVO_PackagePtr>& packages)
{
    QStringList found;
    for (const QAVO_PackagePtr& package : packages)
        found.append(package->name());
    return found;
}

} // namespace

class PackagesPickerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The five packages are picked for the search cases: the digits 12 occur in two PLU codes
        // (12 and 412) and in one name (Poster 12x18), and one name carries accents.
        for (const auto& [plu, name] : {std::pair{"12", "Prints"}, {"300", "Poster 12x18"}, {"412", "Keyring"},
                                         {"500", "Crème brûlée"}, {"600", "Album"}})
            ASSERT_TRUE(postest::addPackage(QLatin1String(plu), QString::fromUtf8(name)));
        window.resize(400, 300);
        auto* layout = new QVBoxLayout(&window);
        host = new QAVOPackageButton(&window);
        // The last test expects a settings key that ends in this object name, so the two must
        // change together.
        host->setObjectName(QStringLiteral("AddNewImage"));
        layout->addWidget(host);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Shows the picker at the host and waits for its set-up after loading.
    PackagesPicker* show(const std::function<void(PackagesPicker*)>& configure = {}, const std::function<void(PackagesPicker*)>& onClose = {})
    {
        // picker is set before configure runs and before any waiting, so both the configure
        // callbacks and closed() refer to the picker just made.
        PopoverHostedViewController::showPopoverForHostingView<PackagesPicker>(host, [&](PackagesPicker* made) {
            picker = made;
            if (configure)
                configure(made);
        }, onClose);
        spinFor(50);
        return picker;
    }
    // The picker may be destroyed while the events run, which turns the QPointer null, so null is
    // tested before popover() is asked. Either state counts as closed.
    bool closed() { return spinUntil([&] { return picker.isNull() || !picker->popover(); }); }

    QWidget window;
    QAVOPackageButton* host = nullptr;
    // The fixture does not own the picker; the QPointer turns null once it is deleted, where a raw
    // pointer would dangle.
    QPointer<PackagesPicker> picker;
};

TEST_F(PackagesPickerTest, FindsByNameOrPluIgnoringCaseAndAccents)
{
    show();
    ASSERT_TRUE(picker);
    // The unfiltered list is sorted by name and not by PLU code: Album comes first although its
    // code, 600, is the highest.
    EXPECT_EQ(packageNames(picker->arrangedObjects()), QStringList({"Album", "Crème brûlée", "Keyring", "Poster 12x18", "Prints"}));
    // A star stands for any run of characters and the match may sit anywhere in the text: "p*s"
    // finds Prints from P to its last s, and Poster 12x18 by its first three letters alone.
    const struct
    {
        const char* typed;
        QStringList found;
    } cases[] = {
        {"12", {"Keyring", "Poster 12x18", "Prints"}},   // PLU 12 and 412, name 12x18
        {"CREME", {"Crème brûlée"}},
        {"brulee", {"Crème brûlée"}},
        {"LÉE", {"Crème brûlée"}},
        {"E", {"Crème brûlée", "Keyring", "Poster 12x18"}},
        {"p*s", {"Poster 12x18", "Prints"}},
        {"zz", {}},
    };
    for (const auto& c : cases) {
        // keyClicks adds to what the field already holds, hence the clear() at the end of each
        // round; without it the second case would search for "12CREME".
        QTest::keyClicks(picker->searchField(), QString::fromUtf8(c.typed));
        EXPECT_EQ(packageNames(picker->arrangedObjects()), c.found) << c.typed;
        // The table has to follow the filtered list row for row, so "zz" must leave no rows at
        // all.
        EXPECT_EQ(picker->tableView()->rowCount(), c.found.size()) << c.typed;
        picker->searchField()->clear();
    }
    EXPECT_FALSE(saveControlSnapshot(picker, QStringLiteral("PackagesPicker")).isEmpty());
    picker->cancel();
}

TEST_F(PackagesPickerTest, DeleteInSinglePickModeHandsBackNothing)
{
    int calls = 0;
    // Starts as a real package, so that the null found at the end can only have come from the
    // callback.
    QAVO_PackagePtr received = QAVO::packageForPLU(QStringLiteral("12"));
    show([&](PackagesPicker* made) {
        made->setOnPickSingle([&](const QAVO_PackagePtr& package) {
            ++calls;
            received = package;
        });
        made->setPreselectedPackage(QAVO::packageForPLU(QStringLiteral("600")));
    });
    EXPECT_EQ(picker->blankButton()->text(), QStringLiteral("No Requirement"));
    EXPECT_EQ(packageNames(picker->selectedObjects()), QStringList({"Album"}));
    // Album is still selected when Delete is pressed, so the null handed back means the blank
    // choice and not an empty selection.
    QTest::keyClick(picker->tableView(), Qt::Key_Delete);
    ASSERT_TRUE(closed());
    // Exactly one call: closing the popover after the choice must not report a second time.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(received, nullptr);

    // Return picks the selection.
    show([&](PackagesPicker* made) { made->setOnPickSingle([&](const QAVO_PackagePtr& package) { received = package; }); });
    picker->setSelectedObjects({QAVO::packageForPLU(QStringLiteral("300"))});
    QTest::keyClick(picker->tableView(), Qt::Key_Return);
    ASSERT_TRUE(closed());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->pluCode(), QStringLiteral("300"));
}

TEST_F(PackagesPickerTest, ReturnInMultiPickModeHandsBackEverySelectedPackage)
{
    QList<QAVO_PackagePtr> received;
    int calls = 0;
    // Used for both rounds, so calls keeps counting across them and the second round can show that
    // nothing was added.
    const auto configure = [&](PackagesPicker* made) {
        made->setOnPickMultiple([&](const QList<QAVO_PackagePtr>& packages) {
            ++calls;
            received = packages;
        });
    };
    show(configure);
    // In this mode the add button exists, while the blank button is still there but hidden, since
    // an empty choice has no meaning here.
    ASSERT_TRUE(picker->addButton());
    EXPECT_TRUE(picker->blankButton()->isHidden());
    EXPECT_EQ(picker->tableView()->selectionMode(), QAbstractItemView::ExtendedSelection);
    // Selected in the order Prints, Keyring, Album, but handed back below in the order of the
    // list: Album, Keyring, Prints.
    picker->setSelectedObjects({QAVO::packageForPLU(QStringLiteral("12")), QAVO::packageForPLU(QStringLiteral("412")),
                                QAVO::packageForPLU(QStringLiteral("600"))});
    // Key_Enter is the key on the number pad and Key_Return the main one; this round uses the
    // first and the next round the second, as both must accept.
    QTest::keyClick(picker->tableView(), Qt::Key_Enter);
    ASSERT_TRUE(closed());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(packageNames(received), QStringList({"Album", "Keyring", "Prints"}));

    // With nothing selected the picker just closes.
    show(configure);
    picker->tableView()->clearSelection();
    QTest::keyClick(picker->tableView(), Qt::Key_Return);
    ASSERT_TRUE(closed());
    // Still 1 from the first round: an empty selection is not reported as an empty list.
    EXPECT_EQ(calls, 1);
}

TEST_F(PackagesPickerTest, SendOnButtonKeyIsWrittenAtEveryClose)
{
    // A fixed beginning followed by the host button's object name, so each button has a key of its
    // own.
    const QString key = QStringLiteral("packagePLUCodeForSendOnAddNewImage");
    host->setPackage(QAVO::packageForPLU(QStringLiteral("412")));
    PackagesPicker::for_sendPackageOn_Button(host);
    // The picker is opened here without show(), so nothing has set the fixture's pointer, and the
    // test has to look for the picker among the top-level windows.
    ASSERT_TRUE(spinUntil([] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->findChild<PackagesPicker*>())
                return true;
        return false;
    }));
    PackagesPicker* shown = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = top->findChild<PackagesPicker*>())
            shown = found;
    ASSERT_TRUE(shown);
    picker = shown;
    spinFor(50);
    // The button's package is selected; closing without a choice writes it all the same.
    EXPECT_EQ(packageNames(picker->selectedObjects()), QStringList({"Keyring"}));
    picker->closePopover();
    ASSERT_TRUE(closed());
    EXPECT_EQ(Defaults::standard().stringForKey(key), QStringLiteral("412"));

    // Picking another package changes the button and the key; the blank entry removes the key.
    PackagesPicker::for_sendPackageOn_Button(host);
    spinFor(50);
    // The first picker may still await deletion, so it is passed over. shown is only compared here
    // and never dereferenced, as it may already point to a deleted object.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = top->findChild<PackagesPicker*>(); found && found != shown)
            picker = found;
    ASSERT_TRUE(picker);
    // Makes the choice by a direct call; it has to close the popover and update both the button
    // and the stored key.
    picker->changeButtonPackage(QAVO::packageForPLU(QStringLiteral("600")));
    ASSERT_TRUE(closed());
    EXPECT_EQ(Defaults::standard().stringForKey(key), QStringLiteral("600"));
    EXPECT_EQ(host->package()->pluCode(), QStringLiteral("600"));

    PackagesPicker::for_sendPackageOn_Button(host);
    spinFor(50);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = top->findChild<PackagesPicker*>())
            picker = found;
    ASSERT_TRUE(picker);
    // Backspace acts here as Delete does in the single-pick test: it takes the blank entry, which
    // empties the button.
    QTest::keyClick(picker->tableView(), Qt::Key_Backspace);
    ASSERT_TRUE(closed());
    EXPECT_FALSE(host->package());
    // Passes when the key is absent and also when it holds an empty text, as both mean that no
    // package is stored.
    EXPECT_FALSE(Defaults::standard().objectForKey(key).isValid() && !Defaults::standard().stringForKey(key).isEmpty());
}
