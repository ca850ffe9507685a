// The shopping cart: totals in whole cents, removal to the Trash with undo and redo, the row
// keys, the requirement gate, and order processing without a backend and with the sibling
// point-of-sale program (release, changed cart, cancel).
#include "PosShoppingCartViewController.h"

#include "PackageFiles.h"
#include "PosTestSupport.h"
#include "QAVO_POSBackends.h"
#include "QAVO_POSOrderFile.h"
#include "QAVO_TransactBackend.h"

#include "CapturedStderr.h"
#include "Defaults.h"
#include "ImageBrowserViewControllerQV.h"
#include "NewCustomerPanel.h"
#include "TimeScale.h"
#include "QAVO_Storyboard.h"
#include "ViewControllerQV.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QUndoStack>
#include <QUrlQuery>

namespace {

// The cart reads prepaid and discount from the shared defaults under these keys, so a test changes
// the totals by writing here, without touching the cart object.
const QString kPrepaidKey = QStringLiteral("varCustomerInfo_prepaid");
const QString kDiscountKey = QStringLiteral("varCustomerInfo_discount");
const QString kCodeKey = QStringLiteral("varCustomerInfo_code");

// The workflow window as far as the cart needs it: the window holding the image browser.
class BrowserWindow : public ViewControllerQV
{
public:
    // The browser is borrowed, not owned: it has to outlive this window, so a test declares the
    // browser first.
    explicit BrowserWindow(ImageBrowserViewController* browser) : m_browser(browser) {}
    ImageBrowserViewController* imageBrowserViewController() const override { return m_browser; }

private:
    ImageBrowserViewController* m_browser;
};

// Searches the widgets of the whole application, because the panel is opened by the browser and no
// test holds a pointer to it. Hidden panels are passed over, and nullptr means that none is on
// screen yet, which lets a caller poll it with spinUntil.
NewCustomerPanel* visibleNewCustomerPanel()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* panel = qobject_cast<NewCustomerPanel*>(widget); panel && panel->isVisible())
            return panel;
    return nullptr;
}

// Customer values and the backend choice are put back after each test.
class CartTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Removes the keys instead of writing zeros, so the next test starts with nothing stored.
        // A test that sets a key not listed here has to remove it itself, as the find-customer
        // flag is.
        for (const QString& key : {kPrepaidKey, kDiscountKey, kCodeKey, QAVO_POSBackends::kBackendKey})
            Defaults::standard().removeObjectForKey(key);
        // The opener is shared by the whole program and holds a test's callback, which may refer
        // to locals of that test. Clearing it keeps a later order from calling into variables that
        // are gone.
        QAVO_TransactBackend::setURLOpener({});
        // The backend object is shared too; a session left waiting by a failed test would
        // otherwise still be there for the next one.
        QAVO_POSBackends::transactBackend().endSession();
        postest::closeAllAlerts();
        QDir(QAVO::qavoDirectoryJobsCart().toLocalFile()).removeRecursively();
    }

    // The three jobs of a cart, as bundles in the cart folder.
    QList<QAVO_JobDocumentPtr> threeJobs()
    {
        // The last arguments are the unit price and the quantity, which is one where it is left
        // out: the key ring is two pieces at 4.00. Each call writes the bundles a, b and c to
        // disk, so a test that calls this in a loop has to empty the cart folder between passes.
        return {postest::cartJob(QStringLiteral("a"), QStringLiteral("4x6"), QStringLiteral("Print 4x6"), QStringLiteral("K1_0001.jpg"), 5),
                postest::cartJob(QStringLiteral("b"), QStringLiteral("MUG"), QStringLiteral("Mug"), QStringLiteral("K1_0002.jpg"), 12.5),
                postest::cartJob(QStringLiteral("c"), QStringLiteral("KEY"), QStringLiteral("Key ring"), QStringLiteral("K1_0003.jpg"), 4, 2)};
    }

    // The spy is set up after the caller has started the removal, so this relies on
    // removalFinished arriving from the event loop and not from within the removing call. It
    // returns false when the signal does not come within the scaled ten seconds.
    static bool waitForRemoval(PosShoppingCartViewController& cart)
    {
        QSignalSpy finished(&cart, &PosShoppingCartViewController::removalFinished);
        return finished.wait(scaledTimeoutMs(10000));
    }
};

} // namespace

// Checks the split of the total: a positive total is the amount due, a negative one becomes
// credit, and the other of the two is then zero.
TEST_F(CartTest, TotalsAreKeptInWholeCents)
{
    // Prices, prepaid and discount are amounts as the operator knows them; the four expected
    // results are whole cents.
    struct Case { QList<double> prices; double prepaid; double discount; qint64 subtotal; qint64 total; qint64 due; qint64 credit; };
    // The values are chosen to show rounding and sign. As doubles, 0.10 + 0.20 is not exactly
    // 0.30, and three times 0.1 less 0.3 leaves a tiny remainder; in cents they give 30 and 0. In
    // the second row 1200 - 1000 - 500 is -300, so nothing is due and 300 is credit.
    const Case cases[] = {
        {{0.10, 0.20}, 0, 0, 30, 30, 30, 0},
        {{12}, 10, 5, 1200, -300, 0, 300},
        {{}, 0, 0, 0, 0, 0, 0},
        {{0.1, 0.1, 0.1}, 0.3, 0, 30, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Both values are written on every pass, zeros included, so the amounts of the row before
        // do not carry over.
        Defaults::standard().setDouble(kPrepaidKey, c.prepaid);
        Defaults::standard().setDouble(kDiscountKey, c.discount);
        PosShoppingCartViewController cart;
        QList<QAVO_JobDocumentPtr> jobs;
        for (double price : c.prices)
            jobs.append(postest::job(QStringLiteral("P"), QStringLiteral("Print"), QStringLiteral("x.jpg"), price));
        cart.setJobs(jobs);
        EXPECT_EQ(cart.subtotalCents(), c.subtotal);
        EXPECT_EQ(cart.totalCents(), c.total);
        EXPECT_EQ(cart.amountDueCents(), c.due);
        EXPECT_EQ(cart.creditCents(), c.credit);
        // What counts is that the cart has items, not that money is due: the second and fourth
        // rows owe nothing and can still be processed.
        EXPECT_EQ(cart.canProcessOrder(), !c.prices.isEmpty());
    }
    // moneyText takes cents. A negative amount gets the true minus sign U+2212 in front of the
    // dollar sign, not a hyphen, so a comparison with "-$3.00" would fail.
    EXPECT_EQ(PosShoppingCartViewController::moneyText(30), QStringLiteral("$0.30"));
    EXPECT_EQ(PosShoppingCartViewController::moneyText(-300), QStringLiteral("\u2212$3.00"));

    PosShoppingCartViewController empty;
    EXPECT_TRUE(empty.savingsHidden());
    EXPECT_TRUE(empty.savingsSummary().isNull());
    EXPECT_EQ(empty.titleGoButton(), QStringLiteral("Process Order"));
    // The same cart object changes its button title, so the title has to be worked out from the
    // stored backend choice at each call and not kept from construction.
    Defaults::standard().setInteger(QAVO_POSBackends::kBackendKey, 3);
    EXPECT_EQ(empty.titleGoButton(), QStringLiteral("Send to POS"));
}

// Runs the same cart through both answers of the alert; only the confirmed pass may move bundles
// to the processor.
TEST_F(CartTest, ALineWithoutAPriceIsShownSoAndSoldOnlyWhenTheOperatorConfirms)
{
    // With this choice no register takes part, so a confirmed order goes straight to the pending
    // folder.
    Defaults::standard().setInteger(QAVO_POSBackends::kBackendKey, 5);
    for (const QString& choice : {QStringLiteral("Go Back"), QStringLiteral("Sell Anyway")}) {
        postest::PendingFolder pending;
        PosShoppingCartViewController cart;
        // The second and third jobs get price and quantity as raw texts, since a number could not
        // express the cases: "free" is no price, and "-3" is no usable quantity although its price
        // of 4.00 is fine.
        cart.setJobs({postest::cartJob(QStringLiteral("a"), QStringLiteral("4x6"), QStringLiteral("Print 4x6"), QStringLiteral("K1_0001.jpg"), 5),
                      postest::cartJobWithTexts(QStringLiteral("b"), QStringLiteral("MUG"), QStringLiteral("Mug"), QStringLiteral("K1_0002.jpg"),
                                                QStringLiteral("free"), QStringLiteral("1")),
                      postest::cartJobWithTexts(QStringLiteral("c"), QStringLiteral("KEY"), QStringLiteral("Key ring"), QStringLiteral("K1_0003.jpg"),
                                                QStringLiteral("4.00"), QStringLiteral("-3"))});
        const QAbstractItemModel* rows = cart.tableView()->model();
        // Column 3 shows the quantity and column 4 the line amount. Each unreadable value has its
        // own text, so the operator does not mistake it for a real zero.
        EXPECT_EQ(rows->index(0, 4).data().toString(), QStringLiteral("$5.00"));
        EXPECT_EQ(rows->index(1, 4).data().toString(), QStringLiteral("no price"));
        EXPECT_EQ(rows->index(2, 3).data().toString(), QStringLiteral("?"));
        // A quantity of -3 never makes a negative total.
        EXPECT_EQ(cart.subtotalCents(), 900);
        // The log keeps growing across passes and tests; remembering its length lets the later
        // checks look only at what this order wrote.
        const qsizetype mark = postest::transactionLogText().size();
        cart.processOrder();
        QMessageBox* alert = nullptr;
        // processOrder returns while the alert is still open, so the order goes on from the event
        // loop once it is answered. That is why the results below are waited for.
        ASSERT_TRUE(spinUntil([&] { return (alert = postest::alertWithText(QStringLiteral("Items of the cart have no price"))) != nullptr; }));
        // One line per unpriced item in cart order, then a blank line. Only the start is compared,
        // so the wording that follows may change freely.
        EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("Mug (K1_0002.jpg): no price\nKey ring (K1_0003.jpg): the quantity cannot "
                                                                       "be read\n\n")))
            << alert->informativeText().toStdString();
        ASSERT_TRUE(postest::answerAlert(QStringLiteral("Items of the cart have no price"), choice));
        if (choice == QStringLiteral("Sell Anyway")) {
            // All three bundles go out, the two without a price included; the log records how many
            // of them the operator let through.
            EXPECT_TRUE(spinUntil([&] { return pending.bundles().size() == 3; }));
            EXPECT_TRUE(postest::transactionLogSince(mark).contains(QStringLiteral("operator sold 2 items without a price")));
        } else {
            // Waits for the log line first. An empty folder on its own would prove nothing,
            // because it is also empty before the answer has been handled.
            EXPECT_TRUE(spinUntil([&] { return postest::transactionLogSince(mark).contains(QStringLiteral("operator went back")); }));
            EXPECT_TRUE(pending.bundles().isEmpty());
        }
        // After "Go Back" the bundles are still in the cart folder, and the next pass writes
        // bundles of the same names.
        QDir(QAVO::qavoDirectoryJobsCart().toLocalFile()).removeRecursively();
    }
}

// Checks that a line's saving is limited to the line's own price and that the row, the summary and
// the subtotal all use the limited figure.
TEST_F(CartTest, ASavingShowsWhatWasTakenOffTheLine)
{
    PosShoppingCartViewController cart;
    // Three key rings at 5.00 with a discount of 7.00 each: the line drops by its 15.00, no more.
    cart.setJobs({postest::cartJob(QStringLiteral("c"), QStringLiteral("KEY"), QStringLiteral("Key ring"), QStringLiteral("K1_0003.jpg"), 5, 3)});
    auto rule = std::make_shared<QAVO_PackageBundleRule>();
    rule->setIdentifier(QStringLiteral("R1"));
    rule->label = QStringLiteral("Keys");
    auto action = std::make_shared<QAVO_BundleAssignment>();
    action->setPluCode(QStringLiteral("KEY"));
    // The amount is taken off per piece: 3 x 7.00 would be 21.00, more than the 15.00 the line
    // costs, so the saving stops at 15.00 and the line at 0.00.
    action->amount = 7;
    rule->setAssignments({action});
    // The rules arrive after the jobs, so setting them has to price the rows already in the cart
    // again.
    cart.setUpgradeRules({rule});
    EXPECT_EQ(cart.tableView()->model()->index(0, 5).data().toString(), QStringLiteral("\u2212$15.00 Keys"));
    EXPECT_EQ(cart.tableView()->model()->index(0, 4).data().toString(), QStringLiteral("$0.00"));
    EXPECT_EQ(cart.savingsCents(), 1500);
    // The summary names the rule, the number of pieces it touched and the limited saving, not the
    // 21.00 the rule could have given.
    EXPECT_EQ(cart.savingsSummary(), QStringLiteral("Keys \u00D73 \u2212$15.00"));
    EXPECT_EQ(cart.subtotalCents(), 0);
}

TEST_F(CartTest, RemovedJobsGoToTheTrashAndComeBackWithUndo)
{
    PosShoppingCartViewController cart;
    const QList<QAVO_JobDocumentPtr> jobs = threeJobs();
    cart.setJobs(jobs);
    // The first and last jobs are taken and the middle one left, which shows that removal follows
    // the jobs passed in and not a range of rows.
    cart.removeObjects({jobs.at(0), jobs.at(2)});
    ASSERT_TRUE(waitForRemoval(cart));
    EXPECT_FALSE(postest::bundleExists(jobs.at(0)));
    EXPECT_TRUE(postest::bundleExists(jobs.at(1)));
    EXPECT_FALSE(postest::bundleExists(jobs.at(2)));
    // On a freedesktop system the home Trash keeps its contents under Trash/files in the data
    // folder. The path is built from XDG_DATA_HOME alone, so that variable has to be set when the
    // tests run.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files");
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/a.qavojob")));
    // Both jobs share one undo step, so the single undo below has to bring back two bundles.
    ASSERT_EQ(cart.undoStack()->undoText(), QStringLiteral("Remove items"));

    // Undo and redo finish before they return, unlike the first removal: the disk is checked
    // straight after each call without waiting.
    cart.undoStack()->undo();
    EXPECT_TRUE(postest::bundleExists(jobs.at(0)));
    EXPECT_TRUE(postest::bundleExists(jobs.at(2)));
    // A bundle is a folder, so its mere existence would not show that the contents came back;
    // job.xml inside it does.
    EXPECT_TRUE(QFileInfo::exists(QDir(jobs.at(0)->urlJobContainer().toLocalFile()).filePath(QStringLiteral("job.xml"))));
    cart.undoStack()->redo();
    EXPECT_FALSE(postest::bundleExists(jobs.at(0)));
    EXPECT_FALSE(postest::bundleExists(jobs.at(2)));

    // A job that was never written cannot be removed; the completion still runs.
    bool completed = false;
    // The callback writes to a local by reference, so the test has to stay here until it has run;
    // it comes from the event loop or earlier, and spinUntil covers both.
    cart.removeObjects({postest::job(QStringLiteral("P"), QStringLiteral("Print"), QStringLiteral("x.jpg"), 1)}, [&] { completed = true; });
    EXPECT_TRUE(spinUntil([&] { return completed; }));
}

TEST_F(CartTest, AJobAlreadyGoneCountsAsRemovedWithoutAnAlert)
{
    // The cart still lists jobs whose bundles left before their folder reported it.
    PosShoppingCartViewController cart;
    const QList<QAVO_JobDocumentPtr> jobs = threeJobs();
    cart.setJobs(jobs);
    // Deletes the bundle behind the cart's back, so the cart's list and the disk disagree at the
    // moment of the removal.
    ASSERT_TRUE(QDir(jobs.at(1)->urlJobContainer().toLocalFile()).removeRecursively());
    cart.removeObjects({jobs.at(1)});
    ASSERT_TRUE(waitForRemoval(cart));
    // The goal of the removal is already met, so there is nothing to report; and since nothing
    // went to the Trash, an undo step would have nothing to restore.
    EXPECT_EQ(postest::visibleAlertsCount(), 0);
    EXPECT_FALSE(cart.undoStack()->canUndo());

    // Among others, the rest go to the Trash and come back with one undo.
    cart.removeAllItems();
    ASSERT_TRUE(waitForRemoval(cart));
    EXPECT_FALSE(postest::bundleExists(jobs.at(0)));
    EXPECT_FALSE(postest::bundleExists(jobs.at(2)));
    EXPECT_EQ(postest::visibleAlertsCount(), 0);
    ASSERT_EQ(cart.undoStack()->undoText(), QStringLiteral("Remove items"));
    cart.undoStack()->undo();
    EXPECT_TRUE(postest::bundleExists(jobs.at(0)));
    EXPECT_TRUE(postest::bundleExists(jobs.at(2)));
}

// Checks where each key starts when no row is selected, and that the selection stops at the end of
// the list instead of wrapping round.
TEST_F(CartTest, RowKeysMoveTheSelection)
{
    PosShoppingCartViewController cart;
    cart.scrollLineDown();   // empty: nothing
    cart.setJobs(threeJobs());
    auto selectedRows = [&] {
        QList<int> rows;
        for (const QModelIndex& index : cart.tableView()->selectionModel()->selectedRows())
            rows.append(index.row());
        return rows;
    };
    // With no selection the down key starts at the last row, index 2 of three jobs.
    cart.scrollLineDown();
    EXPECT_EQ(selectedRows(), QList<int>{2});
    EXPECT_TRUE(cart.canRemoveItem());
    // Already on the last row: a second press stays at 2.
    cart.scrollLineDown();
    EXPECT_EQ(selectedRows(), QList<int>{2});
    cart.scrollLineUp();
    EXPECT_EQ(selectedRows(), QList<int>{1});
    // Clearing the selection brings back the starting case; the up key then begins at row 0, the
    // opposite end from the down key.
    cart.tableView()->clearSelection();
    cart.scrollLineUp();
    EXPECT_EQ(selectedRows(), QList<int>{0});
}

TEST_F(CartTest, WithoutABackendEveryJobGoesToTheProcessorAndNoOrderFileIsWritten)
{
    postest::PendingFolder pending;
    const QString orderFile = QDir(QAVO::prefsFolderForMacPOS().toLocalFile()).filePath(QAVO_POSOrderFile::kOrderFileName);
    // A file left by an earlier run would make the check that none was written fail for the wrong
    // reason.
    QFile::remove(orderFile);
    Defaults::standard().setInteger(QAVO_POSBackends::kBackendKey, 5);
    // This flag makes the cart go on to the next customer after an order, which is what brings up
    // the panel awaited below.
    Defaults::standard().setBool(PosShoppingCartViewController::kFindCustomerAfterOrderKey, true);
    // The workflow window's image browser, with a customer in its sitting.
    ImageBrowserViewControllerQV browser;
    browser.resize(600, 400);
    browser.show();
    browser.setCustomerOrderMode(true);
    browser.setOperationMode(ImageBrowserViewControllerQV::kOperationModePreviewImages);
    // Gives the browser a customer whose end can be seen: the name set here has to be empty after
    // the order.
    browser.beginCustomer(QStringLiteral("A1"));
    BrowserWindow workflow(&browser);
    PosShoppingCartViewController cart;
    // The cart gets to the browser through this window. Without it the request for the next
    // customer would have no route to the browser.
    cart.setVcQV(&workflow);
    cart.setJobs(threeJobs());
    CapturedStderr captured;
    cart.processOrder();
    // With no alert and no register in the way the hand-off is complete when processOrder returns,
    // so no waiting is needed here.
    EXPECT_EQ(pending.bundles(), (QStringList{QStringLiteral("a.qavojob"), QStringLiteral("b.qavojob"), QStringLiteral("c.qavojob")}));
    EXPECT_FALSE(QFile::exists(orderFile));
    // Once the order is through the browser ends the customer and asks for the next one.
    EXPECT_TRUE(spinUntil([] { return visibleNewCustomerPanel() != nullptr; })) << captured.text().toStdString();
    EXPECT_TRUE(browser.customerName().isEmpty());
    EXPECT_FALSE(captured.text().contains(QStringLiteral("nothing in the responder chain took customerStart:")));
    // Cancels the panel so that it does not stay open into the next test. This is an if and not an
    // assertion, so the flag below is removed even when the panel never came.
    if (NewCustomerPanel* panel = visibleNewCustomerPanel())
        panel->buttonWithTag(NewCustomerPanel::kTagCancel)->click();
    Defaults::standard().removeObjectForKey(PosShoppingCartViewController::kFindCustomerAfterOrderKey);
}

// Covers the three outcomes for companion items: going back, overriding a recommendation, and a
// refusal that cannot be overridden.
TEST_F(CartTest, TheRequirementGate)
{
    postest::PendingFolder pending;
    // The owner code is that of the 4x6 print in the cart, so the requirement applies, while the
    // FRAME codes asked for are not in the cart, so it stays unmet.
    auto requirement = [](bool enforce, const QString& required) {
        auto made = std::make_shared<QAVO_PackageRequirement>(required);
        made->ownerPLU = QStringLiteral("4x6");
        made->enforce = enforce;
        return QAVO_PackageRequirementPtr(made);
    };
    // The list holds one entry per requirement, true where it is enforced; released is the number
    // of bundles expected at the processor after the button is pressed.
    struct Case { QList<bool> enforced; QString message; QString button; QString logLine; int released; };
    // One requirement gives the singular wording and two the plural. A single enforced one turns
    // the whole order into a refusal, even though the other is only recommended.
    const Case cases[] = {
        {{false}, QStringLiteral("A recommended item is missing from the cart"), QStringLiteral("Go Back"),
         QStringLiteral("operator went back to add 1 missing companion item\n"), 0},
        {{false, false}, QStringLiteral("Recommended items are missing from the cart"), QStringLiteral("Continue Anyway"),
         QStringLiteral("operator OVERRODE 2 unmet companion requirements and processed the order anyway\n"), 3},
        {{true, false}, QStringLiteral("Required items are missing from the cart"), QStringLiteral("OK"),
         QStringLiteral("order refused: 2 companion requirements not met\n"), 0},
    };
    for (const Case& c : cases) {
        PosShoppingCartViewController cart;
        cart.setJobs(threeJobs());
        QList<QAVO_PackageRequirementPtr> requirements;
        for (qsizetype i = 0; i < c.enforced.size(); ++i)
            requirements.append(requirement(c.enforced.at(i), QStringLiteral("FRAME%1").arg(i)));
        // The cart is given a function, not a list, and asks it when it needs the requirements;
        // the lambda holds its own copy of the list.
        cart.setRequirementsSource([requirements] { return requirements; });
        const qsizetype mark = postest::transactionLogText().size();
        cart.processOrder();
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (alert = postest::alertWithText(c.message)) != nullptr; })) << c.message.toStdString();
        // A refusal offers one button only, so there is no way past it. The list marks the
        // enforced and the recommended item with different signs, and both must appear because
        // this case has one of each.
        if (c.enforced.contains(true)) {
            EXPECT_EQ(alert->buttons().size(), 1);
            EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("\u26D4\uFE0F  ")));
            EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("\u26A0\uFE0F  ")));
        }
        ASSERT_TRUE(postest::answerAlert(c.message, c.button));
        EXPECT_TRUE(spinUntil([&] { return postest::transactionLogSince(mark).contains(c.logLine); }))
            << postest::transactionLogSince(mark).toStdString();
        // The trailing space matters: the summary line of the refusal says "requirements", which
        // does not match, so this finds the separate line written about a single requirement.
        EXPECT_TRUE(postest::transactionLogSince(mark).contains(QStringLiteral("companion requirement ")));
        EXPECT_EQ(pending.bundles().size(), c.released);
        // The pending folder is shared by all cases, so it is emptied and made again. Otherwise
        // the 3 bundles of the second case would still be counted in the third, which expects 0.
        QDir(pending.path()).removeRecursively();
        QDir().mkpath(pending.path());
        QDir(QAVO::qavoDirectoryJobsCart().toLocalFile()).removeRecursively();
    }
}

namespace {

// Processes the order with the sibling program selected; `answer` runs once the order URL went out
// (inside the wait dialog's loop), given the URL's nonce.
void processWithSibling(PosShoppingCartViewController& cart, std::function<void(const QString& nonce)> answer)
{
    Defaults::standard().setInteger(QAVO_POSBackends::kBackendKey, QAVO_POSBackends::kTypeTransact);
    // The order carries this customer code, and the replies in the tests name it again as
    // photocode.
    Defaults::standard().setString(kCodeKey, QStringLiteral("K1"));
    // Stands in for opening the address on the desktop. The answer is put off by 50 ms because the
    // opener runs inside processOrder, before the wait dialog is up; callbacks that use
    // waitDialog() need it to be there.
    QAVO_TransactBackend::setURLOpener([answer](const QUrl& url) {
        const QString nonce = QUrlQuery(url).queryItemValue(QStringLiteral("nonce"));
        QTimer::singleShot(50, qApp, [answer, nonce] { answer(nonce); });
        return true;
    });
    // Never wait for ever: a test that goes wrong cancels the wait.
    QPointer<PosShoppingCartViewController> guard(&cart);
    // The timer is not stopped when the order ends, so it can fire after the cart is destroyed or
    // during a later test. QPointer turns null by then and the callback does nothing.
    QTimer::singleShot(15000, qApp, [guard] {
        if (guard && guard->waitDialog() && !guard->waitDialog()->buttons().isEmpty())
            guard->waitDialog()->buttons().first()->click();
    });
    // Returns only when the wait is over, so callers can check the result directly and their
    // callbacks may refer to their locals.
    cart.processOrder();
}

bool reply(const QString& address, const QString& nonce)
{
    // The nonce is appended with "&", so the address must already have a query. The result says
    // that the address was recognised, not that it changed anything: it is also true when no
    // session is waiting.
    return QAVO_POSBackends::handleInboundURL(QUrl(address + QStringLiteral("&nonce=") + nonce));
}

} // namespace

TEST_F(CartTest, ACompleteReleasePrintsTheWholeCart)
{
    postest::PendingFolder pending;
    PosShoppingCartViewController cart;
    cart.setJobs(threeJobs());
    processWithSibling(cart, [](const QString& nonce) {
        // Host, type and photocode differ in case from what was sent (k1 against K1), so the
        // comparison must not depend on case.
        reply(QStringLiteral("qavovantorel://Release?TYPE=Complete&photocode=k1"), nonce);
    });
    EXPECT_EQ(pending.bundles().size(), 3);
    EXPECT_FALSE(QAVO_POSBackends::transactBackend().isWaiting());
    // The same release again finds no session.
    const qsizetype mark = postest::transactionLogText().size();
    // The session ended with the first release, so even a well-formed repeat is only logged and
    // nothing is printed twice.
    EXPECT_TRUE(reply(QStringLiteral("qavovantorel://release?type=complete&photocode=K1"), QStringLiteral("x")));
    EXPECT_TRUE(postest::transactionLogSince(mark).contains(QStringLiteral("no session is listening")));
}

TEST_F(CartTest, AChangedCartAsksTheOperator)
{
    for (const QString& choice : {QStringLiteral("Print Nothing"), QStringLiteral("Continue")}) {
        postest::PendingFolder pending;
        PosShoppingCartViewController cart;
        const QList<QAVO_JobDocumentPtr> jobs = threeJobs();
        cart.setJobs(jobs);
        const qsizetype mark = postest::transactionLogText().size();
        QString informative;
        // Items are separated by semicolons, their fields by commas: code, quantity, file name,
        // unit price, line total. So KEY,3,K1_0003.jpg,4.00,12.00 is three at 4.00, and the frame
        // has an empty file name because no photo belongs to it.
        processWithSibling(cart, [&informative, choice](const QString& nonce) {
            // "MUG" removed at the register, the key ring paid three times, a frame added.
            reply(QStringLiteral("qavovantorel://release?type=update&photocode=K1&items=4x6,1,K1_0001.jpg,5.00,5.00;KEY,3,K1_0003.jpg,4.00,12.00;"
                                 "FRAME,1,,9.00,9.00"),
                  nonce);
            // The alert comes up only after reply has returned, so the callback spins the event
            // loop here, nested inside the loop of the wait dialog.
            QMessageBox* alert = nullptr;
            if (spinUntil([&] { return (alert = postest::alertWithText(QStringLiteral("The register returned a different cart"))) != nullptr; }))
                informative = alert->informativeText();
            postest::answerAlert(QStringLiteral("The register returned a different cart"), choice);
        });
        // The mug is in the cart but not in the reply, so it counts as removed at the register.
        // The key ring was sent as 2 and paid as 3 and keeps its own 2. That leaves two of the
        // three jobs to print.
        EXPECT_TRUE(informative.contains(QStringLiteral("WILL NOT PRINT  Mug \u2014 K1_0002.jpg  (removed at the POS)")));
        EXPECT_TRUE(informative.contains(QStringLiteral("QUANTITY  Key ring \u2014 K1_0003.jpg  \u2014 sent 2, paid 3, will print 2")));
        EXPECT_TRUE(informative.contains(QStringLiteral("Continuing prints the 2 items")));
        const QString log = postest::transactionLogSince(mark);
        // The two discrepancies are the missing mug and the changed quantity. The frame is not
        // counted among them; it has no job to print and gets a log line of its own.
        EXPECT_TRUE(log.contains(QStringLiteral("release: 2 discrepancies between the cart we sent")));
        EXPECT_TRUE(log.contains(QStringLiteral("added at the POS with no QAVO job, nothing to print: FRAME x1 ")));
        // Continuing releases the print and the key ring only. The mug's bundle stays in the cart
        // folder, and the higher quantity paid is not written into the key ring's job.
        if (choice == QStringLiteral("Continue")) {
            EXPECT_EQ(pending.bundles(), (QStringList{QStringLiteral("a.qavojob"), QStringLiteral("c.qavojob")}));
            EXPECT_TRUE(postest::bundleExists(jobs.at(1)));
            EXPECT_EQ(jobs.at(2)->packageQuantity().value_or(0), 2.0);
        } else {
            EXPECT_TRUE(pending.bundles().isEmpty());
            EXPECT_TRUE(log.contains(QStringLiteral("chose to print NOTHING")));
        }
        // One bundle is left after "Continue" and all three after "Print Nothing"; both would mix
        // with the next pass.
        QDir(QAVO::qavoDirectoryJobsCart().toLocalFile()).removeRecursively();
    }
}

TEST_F(CartTest, AfterCancelALateReleaseChangesNothing)
{
    postest::PendingFolder pending;
    PosShoppingCartViewController cart;
    cart.setJobs(threeJobs());
    const qsizetype mark = postest::transactionLogText().size();
    QString lateNonce;
    // Keeps the real nonce of the order, so the late reply below fails to release because the wait
    // was cancelled and not because its nonce is wrong.
    processWithSibling(cart, [&cart, &lateNonce](const QString& nonce) {
        lateNonce = nonce;
        EXPECT_EQ(cart.waitDialog()->text(), QStringLiteral("Waiting for QAVO Zerezazi ..."));
        EXPECT_TRUE(cart.waitDialog()->findChild<QWidget*>(QStringLiteral("spinner")));
        cart.waitDialog()->buttons().first()->click();
    });
    EXPECT_TRUE(postest::transactionLogSince(mark).contains(QStringLiteral("operator cancelled the wait - the POS may still hold this order")));
    // The late address is still accepted as one of ours, but no bundle moves and the cart keeps
    // its three jobs for another try.
    EXPECT_TRUE(reply(QStringLiteral("qavovantorel://release?type=complete&photocode=K1"), lateNonce));
    EXPECT_TRUE(pending.bundles().isEmpty());
    EXPECT_EQ(cart.jobs().size(), 3);
}

TEST_F(CartTest, TheSessionEndsOnTheBackendThatOpenedIt)
{
    // The setting changes to MacPOS while the sibling program holds the order: its release still
    // prints the cart, and its session ends.
    {
        // The braces end this cart and its pending folder before the second half starts with a new
        // cart.
        postest::PendingFolder pending;
        PosShoppingCartViewController cart;
        cart.setJobs(threeJobs());
        processWithSibling(cart, [](const QString& nonce) {
            // The switch has to happen inside the callback: processWithSibling selects the sibling
            // program itself at the start, so a change made before it would be overwritten.
            Defaults::standard().setInteger(QAVO_POSBackends::kBackendKey, QAVO_POSBackends::kTypeMacPOS);
            reply(QStringLiteral("qavovantorel://release?type=complete&photocode=K1"), nonce);
        });
        EXPECT_EQ(pending.bundles().size(), 3);
        EXPECT_FALSE(QAVO_POSBackends::transactBackend().isWaiting());
    }
    QDir(QAVO::qavoDirectoryJobsCart().toLocalFile()).removeRecursively();
    // The same for Cancel: the sibling program's session ends, not MacPOS's.
    PosShoppingCartViewController cart;
    cart.setJobs(threeJobs());
    processWithSibling(cart, [&cart](const QString&) {
        Defaults::standard().setInteger(QAVO_POSBackends::kBackendKey, QAVO_POSBackends::kTypeMacPOS);
        cart.waitDialog()->buttons().first()->click();
    });
    // Asks the sibling backend directly. Had Cancel gone by the current setting, MacPOS would have
    // been told and this session would still be waiting.
    EXPECT_FALSE(QAVO_POSBackends::transactBackend().isWaiting());
}

TEST_F(CartTest, TheSceneIsTheCart)
{
    // Comes before the scene is built, so that the storyboard can produce the cart class; the cast
    // below gives null for a plain widget.
    PosShoppingCartViewController::install();
    std::unique_ptr<QWidget> scene(QAVO_Storyboard::instantiateInitialController(QStringLiteral("ShoppingCart")));
    EXPECT_TRUE(qobject_cast<PosShoppingCartViewController*>(scene.get()));
}

TEST_F(CartTest, AQuantityThatCannotBeSavedLeavesTheBundleAlone)
{
    // No package of this code exists, so the job's document cannot be written whole again.
    const QAVO_JobDocumentPtr job = postest::cartJob(QStringLiteral("lone"), QStringLiteral("NOPKG-7"), QStringLiteral("Lone"),
                                                     QStringLiteral("K1_0009.jpg"), 3, 2);
    ASSERT_TRUE(job);
    const QString document = QDir(job->urlJobContainer().toLocalFile()).filePath(QStringLiteral("job.xml"));
    QFile before(document);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // Keeps the document byte for byte, so that a failed save which rewrote it with other
    // formatting or fewer elements would be noticed as well.
    const QByteArray original = before.readAll();
    Error error;
    // On failure saveQuantity returns false, fills in the error and has to leave both the file and
    // the job in memory at the old quantity of 2.
    EXPECT_FALSE(PosShoppingCartViewController::saveQuantity(job, 5, &error));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("was not released")));
    QFile after(document);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), original);
    EXPECT_EQ(job->packageQuantity().value_or(0), 2.0) << "the job in memory is as it was";

    // The document cannot be written (something else stands at its name): memory stays as the
    // bundle is, so what is charged and what is printed do not differ.
    ASSERT_TRUE(postest::addPackage(QStringLiteral("4x6"), QStringLiteral("Print 4x6")));
    const QAVO_JobDocumentPtr other = postest::cartJob(QStringLiteral("blocked"), QStringLiteral("4x6"), QStringLiteral("Print 4x6"),
                                                       QStringLiteral("K1_0008.jpg"), 3, 2);
    ASSERT_TRUE(other);
    const QString otherDocument = QDir(other->urlJobContainer().toLocalFile()).filePath(QStringLiteral("job.xml"));
    // A folder at the name of the file makes the write fail for every user, while taking away
    // write permission would not stop a test running as root.
    ASSERT_TRUE(QFile::remove(otherDocument));
    ASSERT_TRUE(QDir().mkpath(otherDocument));
    // An empty optional stands for a job without packages, so the comparison below also notices a
    // package that appears or disappears, not only a changed multiplier.
    auto multiplier = [&] { return other->packages().isEmpty() ? std::optional<qint64>() : other->packages().first()->quantityMultiplier(); };
    const std::optional<qint64> multiplierBefore = multiplier();
    const qsizetype packagesBefore = other->packages().size();
    EXPECT_FALSE(PosShoppingCartViewController::saveQuantity(other, 7, &error));
    // Quantity, number of packages and multiplier are checked separately, since a save that fails
    // halfway could restore one of them and leave another at 7.
    EXPECT_EQ(other->packageQuantity().value_or(0), 2.0);
    EXPECT_EQ(other->packages().size(), packagesBefore);
    EXPECT_EQ(multiplier(), multiplierBefore);
    // The package was added to the shared list only for the second half; other tests expect it not
    // to be there.
    EXPECT_TRUE(postest::removePackage(QStringLiteral("4x6")));
}

// The image browser's registration values are the customer of the cart's orders.
TEST_F(CartTest, TheCustomerOfAnOrderIsTheRegistrationTheBrowserReceived)
{
    // Browser and cart are never connected here. The registration reaches the cart through stored
    // values, so the order of creation does not matter.
    ImageBrowserViewControllerQV browser;
    QVariantMap info = ImageBrowserViewControllerQV::customerInfoSample();
    info.insert(QStringLiteral("QAVO-REG-PROMOCODE"), QStringLiteral("SPRING"));
    browser.setCustomerInfo(info);
    PosShoppingCartViewController cart;
    const QAVO_POSCustomer who = cart.customer();
    EXPECT_EQ(who.code, QStringLiteral("123456"));
    EXPECT_EQ(who.name, QStringLiteral("Jane Sample"));
    EXPECT_EQ(who.email, QStringLiteral("jane.sample@example.com"));
    EXPECT_TRUE(who.hasFastPass);
    EXPECT_EQ(who.promoCode, QStringLiteral("SPRING"));
    EXPECT_EQ(who.prepaid, 25);
    EXPECT_EQ(who.discount, 5);

    // An amount that is none is not prepaid; no registration leaves an anonymous customer.
    info.insert(QStringLiteral("QAVO-REG-TOTAL"), QStringLiteral("abc"));
    browser.setCustomerInfo(info);
    // The same cart sees the new value, so customer() reads the registration at each call. Only
    // the unreadable amount drops to 0; the discount next to it stays at 5.
    EXPECT_EQ(cart.customer().prepaid, 0);
    EXPECT_EQ(cart.customer().discount, 5);
    // An empty map has to clear the earlier values, or the next order would be booked to the
    // previous customer.
    browser.setCustomerInfo({});
    const QAVO_POSCustomer nobody = cart.customer();
    EXPECT_TRUE(nobody.code.isEmpty() && nobody.name.isEmpty() && nobody.email.isEmpty() && nobody.promoCode.isEmpty());
    EXPECT_FALSE(nobody.hasFastPass);
    EXPECT_EQ(nobody.prepaid + nobody.discount, 0);
}

// The order is the cart as it was sent: a job that enters the cart while the register has the order
// (a package for every imported photo) is not released by a "complete" reply, and stays to be sold.
// Every released bundle is named in the transaction log with how its hand-off went.
TEST_F(CartTest, ACompleteReleaseReleasesTheOrderThatWasSentNotTheCartAsItIsNow)
{
    postest::PendingFolder pending;
    PosShoppingCartViewController cart;
    const QList<QAVO_JobDocumentPtr> jobs = threeJobs();
    cart.setJobs(jobs);
    const qsizetype mark = postest::transactionLogText().size();
    // The bundle is already on disk but not in the cart's list, so the order goes out with three
    // jobs.
    const QAVO_JobDocumentPtr late = postest::cartJob(QStringLiteral("late"), QStringLiteral("4x6"), QStringLiteral("Print 4x6"),
                                                      QStringLiteral("K1_0004.jpg"), 5);
    processWithSibling(cart, [&cart, jobs, late](const QString& nonce) {
        // Replaces the cart's list with four jobs while the order is out. A release that took the
        // current list would now hand on "late" as well, unpaid.
        cart.setJobs(jobs + QList<QAVO_JobDocumentPtr>{late});   // the cart folder grew during the wait
        reply(QStringLiteral("qavovantorel://release?type=complete&photocode=K1"), nonce);
    });
    EXPECT_EQ(pending.bundles(), (QStringList{QStringLiteral("a.qavojob"), QStringLiteral("b.qavojob"), QStringLiteral("c.qavojob")}));
    EXPECT_TRUE(postest::bundleExists(late));
    // The mark is kept with the bundle and means that it is paid; on "late" it would keep the job
    // from being sold later.
    EXPECT_FALSE(QAVO_JobHandOff::isMarkedReleased(late->urlJobContainer()));
    const QString log = postest::transactionLogSince(mark);
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        EXPECT_TRUE(log.contains(QStringLiteral("release: %1.qavojob handed to the processor").arg(name))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("late.qavojob")));
}

// A release whose move fails leaves the paid jobs in the cart, marked as paid: the operator is told,
// the log says it, a later order does not sell them again, and the next start hands them on.
TEST_F(CartTest, PaidJobsThatCouldNotBeMovedAreFinishedNotSoldAgain)
{
    postest::PendingFolder pending;
    bool reachable = false;
    // Takes the folders in use and replaces only the check that the processor can be reached, so
    // the jobs still land in pending once it says yes. The check refers to the local flag, so
    // changing the flag later is enough.
    QAVO_JobHandOff::ProcessorFolders folders = QAVO_JobHandOff::processorFolders();
    folders.preflight = [&reachable] { return reachable; };
    QAVO_JobHandOff::setProcessorFolders(folders);
    PosShoppingCartViewController cart;
    const QList<QAVO_JobDocumentPtr> jobs = threeJobs();
    // Only the first job is in the order; the other two bundles lie in the cart folder unpaid and
    // serve the later steps.
    cart.setJobs({jobs.at(0)});
    const qsizetype mark = postest::transactionLogText().size();
    cart.processOrder();   // no backend: released at once, but the processor cannot be reached
    EXPECT_TRUE(spinUntil([] { return postest::visibleAlertsCount() > 0; }));
    EXPECT_TRUE(pending.bundles().isEmpty());
    EXPECT_TRUE(postest::bundleExists(jobs.at(0)));
    // The mark is what tells a paid job from an unpaid one after a restart, when nothing in memory
    // says so any more.
    EXPECT_TRUE(QAVO_JobHandOff::isMarkedReleased(jobs.at(0)->urlJobContainer()));
    EXPECT_TRUE(postest::transactionLogSince(mark).contains(QStringLiteral("release: a.qavojob NOT handed to the processor")))
        << postest::transactionLogSince(mark).toStdString();
    postest::closeAllAlerts();

    // The next start: the paid job goes on, the unpaid one stays in the cart.
    reachable = true;
    // Needs no cart object: it goes by the marks on the bundles in the cart folder, so a goes on
    // and the unmarked b stays.
    PosShoppingCartViewController::finishReleasedJobs(false);
    EXPECT_EQ(pending.bundles(), QStringList{QStringLiteral("a.qavojob")});
    EXPECT_TRUE(postest::bundleExists(jobs.at(1)));
    EXPECT_TRUE(postest::transactionLogSince(mark).contains(QStringLiteral("release: a.qavojob was paid before the station ended")));

    // A paid job still in the cart when the next order is processed is not sold again.
    ASSERT_TRUE(QAVO_JobHandOff::markReleased(jobs.at(1)->urlJobContainer(), QStringLiteral("earlier")));
    // The cart now holds b, marked as paid, and c, which is not.
    cart.setJobs({jobs.at(1), jobs.at(2)});
    processWithSibling(cart, [&cart](const QString& nonce) {
        // Only c is sent to the register, although the cart lists two jobs.
        EXPECT_EQ(cart.orderJobs().size(), 1);
        reply(QStringLiteral("qavovantorel://release?type=complete&photocode=K1"), nonce);
    });
    // Both b and c end up at the processor: c through the release, b because it was already paid
    // and only its hand-off was outstanding.
    EXPECT_EQ(pending.bundles(), (QStringList{QStringLiteral("a.qavojob"), QStringLiteral("b.qavojob"), QStringLiteral("c.qavojob")}));
}
