// Finding and adding customers: the new-customer sheet, resuming a sitting, the registration
// browser and stepping through today's customers.
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "FindCustomerByDate.h"
#include "MRVKLN_DateSlider.h"
#include "NewCustomerPanel.h"
#include "PackageFiles.h"
#include "QAVO_Date.h"
#include "QAVO_RegisteredDefaults.h"
#include "SpinUntil.h"
#include "StationPhotos.h"
#include "StationPopovers.h"
#include "VisualSearcher.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace StationTest;

namespace {

// Drives a real, visible browser widget through the new-customer sheet, the resume chooser, the
// date-range and visual-search popovers and the stepping between customers, then checks the
// customer name, folders and range that result. The fixture gives a test a fresh browser in
// customer-order mode, and helpers find open sheets by scanning the application's widgets. Sheets
// and name changes arrive through the event loop, so checks wait with spinUntil. A find request
// holds off the next for a second, so tests that reopen the sheet first spin for 1100 ms. The
// preference keys listed here are removed before and after a test, so stored values don't carry
// over.
const QStringList kFindKeysTouched = {QStringLiteral("prefCustomerOrderMode"), QStringLiteral("prefCustomerNameAllowsMixedCase"),
                                  QStringLiteral("prefRemoteUrlForStartSitting"), QStringLiteral("prefRemoteUrlForPreviewImages"),
                                  QStringLiteral("QAVO_currentCustomerName"), QStringLiteral("prefShowCustomerQueueWindow")};

// allWidgets() also lists hidden widgets, so the visibility test keeps out a panel that has closed
// but is not yet deleted. The pointers are borrowed and the order is unspecified, so callers wait
// for the expected count before taking first() and fetch the list again after events have run.
QList<NewCustomerPanel*> shownPanels()
{
    QList<NewCustomerPanel*> panels;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* panel = qobject_cast<NewCustomerPanel*>(widget); panel && panel->isVisible())
            panels.append(panel);
    return panels;
}

// deleteLater() only queues the deletion, so nothing is destroyed while the list is being walked;
// the short spin afterwards lets the event loop carry the deletions out.
void closeVisibleAlerts()
{
    for (QMessageBox* alert : visibleAlerts())
        alert->deleteLater();
    spinFor(10);
}

class FindCustomerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kFindKeysTouched);
        browser = std::make_unique<ImageBrowserViewControllerQV>();
        browser->resize(600, 400);
        browser->show();
        // A failed assertion here makes googletest skip the test body but still run TearDown, so
        // TearDown has to cope with a browser that never got its customer-order mode.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(browser.get()));
        browser->setCustomerOrderMode(true);
    }

    void TearDown() override
    {
        // The browser goes before the alerts are swept, so one raised while it is torn down is
        // closed too. Resetting an already empty pointer does nothing, which the visual-search
        // test relies on.
        browser.reset();
        closeVisibleAlerts();
        // A find request holds the next one off for a second, across browsers.
        spinFor(1100);
        // The opener is static and outlives the browser. One test installs a lambda that captures
        // a local list by reference, so leaving it set would let a later test write to a variable
        // that is gone.
        ImageBrowserViewControllerQV::setAddressOpenerForTesting({});
        removeDefaults(kFindKeysTouched);
    }

    // Opens the sheet, types the text and presses the button with the tag.
    void typeAndPress(const QString& text, int tag)
    {
        browser->findCustomer(nullptr);
        // An ASSERT in this helper returns from the helper alone: the failure is recorded, but the
        // calling test carries on with its next line.
        ASSERT_TRUE(spinUntil([] { return shownPanels().size() == 1; }));
        NewCustomerPanel* panel = shownPanels().first();
        panel->nameField()->setText(text);
        panel->buttonWithTag(tag)->click();
        // The sheet's closing is watched through a fresh scan, not through the panel pointer,
        // which may dangle once the click has been handled.
        ASSERT_TRUE(spinUntil([] { return shownPanels().isEmpty(); }));
        spinFor(50);   // past the one-second collecting of the next request
    }

    std::unique_ptr<ImageBrowserViewControllerQV> browser;
};

// Wraps JSON as a Base64 data URI, the form in which a booking code reaches the name field.
// {"booking_id":"ab12"} becomes "data:application/json;base64,eyJib29raW5nX2lkIjoiYWIxMiJ9".
// Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
QString bookingCode(const QByteArray& json)
{
    return QStringLiteral("data:application/json;base64,") + QString::fromLatin1(json.toBase64());
}

} // namespace

TEST_F(FindCustomerTest, FindingTwiceWithinASecondOpensOneSheet)
{
    // The two calls come back to back, before a sheet has had time to show. The 300 ms spin below
    // gives a wrongly queued second sheet the chance to appear, and the third call then checks a
    // request made while the sheet is already open.
    browser->findCustomer(nullptr);
    browser->findCustomer(nullptr);
    ASSERT_TRUE(spinUntil([] { return !shownPanels().isEmpty(); }));
    spinFor(300);
    browser->findCustomer(nullptr);
    spinFor(100);
    ASSERT_EQ(shownPanels().size(), 1);
    NewCustomerPanel* panel = shownPanels().first();
    EXPECT_EQ(panel->objectName(), QStringLiteral("QAVO_NewCustomer"));
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Find Customer"));
    for (int tag : {1, 0, -1000, -1002})
        EXPECT_NE(panel->buttonWithTag(tag), nullptr) << tag;
}

TEST_F(FindCustomerTest, GoBeginsTheTypedCustomer)
{
    struct Case
    {
        const char* name;
        QString typed;
        bool mixedCase;
        QString expected;
    };
    // The first two rows differ just in the preference: "c2041" becomes "C2041" unless mixed case
    // is allowed. The third leaves mixed case off and still expects "ab12", so an identifier read
    // out of a booking code must bypass the upper-casing applied to typed names.
    const Case cases[] = {
        {"lower case upper-cased", QStringLiteral("c2041"), false, QStringLiteral("C2041")},
        {"mixed case allowed", QStringLiteral("c2041"), true, QStringLiteral("c2041")},
        {"code keeps its case", bookingCode(R"({"booking_id":"ab12"})"), false, QStringLiteral("ab12")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults::standard().setBool(QStringLiteral("prefCustomerNameAllowsMixedCase"), c.mixedCase);
        typeAndPress(c.typed, NewCustomerPanel::kTagGo);
        EXPECT_TRUE(spinUntil([&] { return browser->customerName() == c.expected; }, 3000))
            << browser->customerName().toStdString();
        spinFor(1100);
    }
}

TEST_F(FindCustomerTest, CancelRestoresTheEarlierCustomerAndGoInQueueModeQueues)
{
    // A current customer stays; a customer cleared before the sheet comes back. (Cancel without any
    // earlier customer returns to main, which closes the window: the station has had one here.)
    browser->beginCustomer(QStringLiteral("A1"));
    // Z9 is a decoy. The first Cancel must leave the current A1 alone, and the second, after the
    // name is cleared, must bring back A1 and not Z9, so the customer just cleared takes
    // precedence over the most recent name set by hand.
    browser->setCustomerNameMostRecent(QStringLiteral("Z9"));
    typeAndPress(QStringLiteral("C3"), NewCustomerPanel::kTagCancel);
    EXPECT_EQ(browser->customerName(), QStringLiteral("A1"));
    spinFor(1100);
    browser->setCustomerName(QString());
    typeAndPress(QStringLiteral("C3"), NewCustomerPanel::kTagCancel);
    EXPECT_EQ(browser->customerName(), QStringLiteral("A1"));

    spinFor(1100);
    browser->setOperationMode(ImageBrowserViewControllerQV::kOperationModeSitting);
    browser->setCustomerQueueMode(true);
    browser->setCustomerName(QString());
    typeAndPress(QStringLiteral("d4"), NewCustomerPanel::kTagGo);
    // In queue mode Go puts the typed name in the queue, upper-cased like a directly begun one:
    // "d4" is queued as "D4". The comparison with a one-element list also rules out a duplicate
    // entry.
    EXPECT_TRUE(spinUntil([&] { return browser->customerNameQueue() == QStringList{QStringLiteral("D4")}; }));
    EXPECT_TRUE(browser->disableBarcodeDetection());
}

TEST_F(FindCustomerTest, ResumingOnAPhotoSetsItsCustomerAndFolder)
{
    // The customer is the part of the file name before the underscore, so C2041_0003.jpg gives
    // C2041. The badly named photo really exists on disk, so its later refusal comes from the name
    // and not from a missing file.
    const QString folder = freshFolder(QStringLiteral("ResumeSitting"));
    const QString photo = makePhoto(folder, QStringLiteral("C2041_0003.jpg"));
    makePhoto(folder, QStringLiteral("bad name!_0001.jpg"));

    browser->resumeSitting(nullptr);
    QFileDialog* dialog = nullptr;
    // The condition has a side effect: it stores the visible chooser in dialog, which the lines
    // below use once the wait has succeeded.
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible())
                dialog = found;
        return dialog != nullptr;
    }));
    // The chooser names what it takes: the station's photos.
    const QString filter = dialog->nameFilters().value(0);
    EXPECT_TRUE(filter.startsWith(QStringLiteral("Images (")) && filter.contains(QStringLiteral("*.jpg"))) << filter.toStdString();
    dialog->setDirectory(folder);
    dialog->selectFile(photo);
    // QFileDialog declares accept() protected, while QDialog has it public. The cast gets past the
    // access check, and virtual dispatch still runs the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(spinUntil([&] { return browser->customerName() == QStringLiteral("C2041"); }));
    EXPECT_EQ(browser->urlSittingFolderOverride(), QUrl::fromLocalFile(folder));
    EXPECT_EQ(browser->urlFolderImages(), QUrl::fromLocalFile(folder));

    // A name the checks refuse changes neither the customer nor the folders.
    const QString other = freshFolder(QStringLiteral("ResumeSittingRefused"));
    // From here the URLs are handed over directly, without the chooser.
    browser->setBindablePanelURLs({QUrl::fromLocalFile(folder + QStringLiteral("/bad name!_0001.jpg"))});
    // No change is expected, so there is no condition to wait for; a fixed spin gives a wrong
    // change time to show up before the values are compared.
    spinFor(300);
    closeVisibleAlerts();
    EXPECT_EQ(browser->customerName(), QStringLiteral("C2041"));
    EXPECT_EQ(browser->urlSittingFolderOverride(), QUrl::fromLocalFile(folder));

    // A folder changes only the folders.
    browser->setBindablePanelURLs({QUrl::fromLocalFile(other)});
    ASSERT_TRUE(spinUntil([&] { return browser->urlFolderImages() == QUrl::fromLocalFile(other); }));
    EXPECT_EQ(browser->urlSittingFolderOverride(), QUrl::fromLocalFile(other));
    EXPECT_EQ(browser->customerName(), QStringLiteral("C2041"));
}

TEST(RegistrationBrowser, AddressCarriesTheSchemeOnce)
{
    const struct { QString setting; QString expected; } cases[] = {
        {QString(), QStringLiteral("qavobrowser://http://localhost:9090/registrationbookeo")},
        {QStringLiteral("https://example.org/reg"), QStringLiteral("qavobrowser://https://example.org/reg")},
        {QStringLiteral("qavobrowser://https://example.org/reg"), QStringLiteral("qavobrowser://https://example.org/reg")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageBrowserViewControllerQV::registrationBrowserAddress(c.setting), c.expected) << c.setting.toStdString();
}

TEST_F(FindCustomerTest, ARegistrationBrowserThatCannotOpenGivesError18)
{
    QStringList opened;
    // Returning false reports that the address could not be opened, which is what raises the
    // alert. Comparing the recorded list with a single address below also shows that opening was
    // tried just once.
    ImageBrowserViewControllerQV::setAddressOpenerForTesting([&opened](const QString& address) {
        opened.append(address);
        return false;
    });
    browser->setModeBaseName(3);
    browser->findCustomer(nullptr);   // names come from the registration browser: no sheet
    const std::optional<AnsweredAlert> alert = answerAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text, QStringLiteral("QAVO Browser could not be launched. Is it installed?"));
    EXPECT_EQ(opened, QStringList{QStringLiteral("qavobrowser://http://localhost:9090/registrationbookeo")});
    EXPECT_TRUE(shownPanels().isEmpty());
}

TEST_F(FindCustomerTest, TheKeypadOfCustomLayout1AddsItsHeightAndGivesItBack)
{
    browser->setCustomLayoutMode1(true);
    browser->findCustomer(nullptr);
    ASSERT_TRUE(spinUntil([] { return shownPanels().size() == 1; }));
    NewCustomerPanel* panel = shownPanels().first();
    ASSERT_NE(panel->keypadButton(), nullptr);
    // Shown at once, wired to the panel's field and buttons.
    EXPECT_TRUE(panel->showsKeypad());
    EXPECT_TRUE(panel->keypadButton()->isChecked());
    EXPECT_EQ(panel->keypadButton()->toolTip(), QStringLiteral("Hide on-screen keypad"));
    // The keypad is already showing, so this is the taller height. Measuring relative to it keeps
    // the test independent of the panel's other contents: the first click takes off exactly
    // kKeypadHeight and the second must restore the same value.
    const int withKeypad = panel->height();
    panel->keypadButton()->click();
    EXPECT_FALSE(panel->showsKeypad());
    EXPECT_EQ(panel->height(), withKeypad - NewCustomerPanel::kKeypadHeight);
    EXPECT_EQ(panel->keypadButton()->toolTip(), QStringLiteral("Show on-screen keypad"));
    panel->keypadButton()->click();
    EXPECT_EQ(panel->height(), withKeypad);
    panel->buttonWithTag(NewCustomerPanel::kTagCancel)->click();
}

TEST_F(FindCustomerTest, NextAndPreviousStepThroughTodaysCustomersAndStopAtTheEnds)
{
    const QString folder = freshFolder(QStringLiteral("TodaysCustomers"));
    for (const char* name : {"A1_0001.jpg", "B2_0001.jpg", "C3_0001.jpg"})
        makePhoto(folder, QString::fromLatin1(name));
    browser->configureFolderWorkflow(QUrl::fromLocalFile(folder));
    // The folder is read in the background, so stepping waits until the three file names have
    // yielded A1, B2 and C3.
    ASSERT_TRUE(spinUntil([&] { return browser->todaysCustomersSorted().size() == 3; }));

    struct Step { bool next; const char* expected; };
    // Not in the list: next begins the first one.
    browser->beginCustomer(QStringLiteral("Z9"));
    // From Z9 the steps go to A1, B2 and C3, and a further next stays on C3 instead of wrapping to
    // A1. Going back gives B2 and A1, and another previous stays on A1.
    const Step steps[] = {{true, "A1"}, {true, "B2"}, {true, "C3"}, {true, "C3"},
                          {false, "B2"}, {false, "A1"}, {false, "A1"}};
    for (const Step& step : steps) {
        step.next ? browser->nextCustomer(nullptr) : browser->previousCustomer(nullptr);
        EXPECT_TRUE(spinUntil([&] { return browser->customerName() == QLatin1String(step.expected); }, 3000))
            << (step.next ? "next " : "previous ") << step.expected << " got " << browser->customerName().toStdString();
    }
}

TEST_F(FindCustomerTest, CancelWithoutAnEarlierCustomerReturnsToMain)
{
    // With extra photos shown the sheet's Cancel keeps the window; without them and without an
    // earlier customer it returns to main, which closes it.
    ASSERT_TRUE(browser->customerOrderMode());
    ASSERT_TRUE(browser->customerNameMostRecent().isEmpty());
    typeAndPress(QString(), NewCustomerPanel::kTagCancel);
    EXPECT_TRUE(spinUntil([&] { return !browser->isVisible(); }));
}

// The date-range popover proposes the last hour the first time and the chosen range after that;
// closing it with Search lists that range and ends the sheet, Cancel changes nothing.
TEST_F(FindCustomerTest, DateRangePopoverProposesTheLastHourAndListsTheChosenRange)
{
    // Freezing the clock makes the proposals exact: the last hour is 14:30 to 15:30, with no drift
    // between opening the popover and comparing.
    const QDateTime now(QDate(2026, 6, 1), QTime(15, 30), Qt::LocalTime);
    QAVO_Date::setNowFunction([now] { return now; });
    browser->setCustomerNameMostRecent(QStringLiteral("Z9"));   // Cancel keeps the window
    // Returns null on failure because googletest's fatal assertions need a function returning
    // void; the callers assert on the pointer instead.
    const auto openPopover = [&]() -> FindCustomerByDate* {
        browser->findCustomer(nullptr);
        if (!spinUntil([] { return shownPanels().size() == 1; }))
            return nullptr;
        shownPanels().first()->findByDateButton()->click();
        return openEditor<FindCustomerByDate>();
    };

    FindCustomerByDate* popover = openPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->picker1()->dateTime(), now.addSecs(-3600));
    EXPECT_EQ(popover->picker2()->dateTime(), now);
    EXPECT_EQ(popover->dateSlider()->dateBegin(), now.addSecs(-3600));
    EXPECT_EQ(popover->dateSlider()->dateEnd(), now);

    // Slider and pickers follow each other.
    const QDateTime begin = now.addSecs(-2 * 3600);
    // The begin is moved through the slider and the end through its picker, so both directions of
    // the coupling are exercised. The chosen range becomes 13:30 to 15:20.
    popover->dateSlider()->setDateBegin(begin);
    EXPECT_EQ(popover->picker1()->dateTime(), begin);
    popover->picker2()->setDateTime(now.addSecs(-600));
    EXPECT_EQ(popover->dateSlider()->dateEnd(), now.addSecs(-600));

    // A QPointer turns null when its object is deleted, so the wait below works whether the
    // popover is merely hidden or destroyed.
    QPointer<FindCustomerByDate> held(popover);
    taggedButton(popover, 1)->click();
    ASSERT_TRUE(spinUntil([&] { return !held || !held->isVisible(); }));
    EXPECT_TRUE(spinUntil([] { return shownPanels().isEmpty(); }));
    EXPECT_EQ(browser->dateRangeStart(), begin);
    EXPECT_EQ(browser->dateRangeEnd(), now.addSecs(-600));

    spinFor(1100);
    popover = openPopover();
    ASSERT_NE(popover, nullptr);
    // The remembered 13:30 is proposed now, not the 14:30 that the last-hour rule would give. The
    // picker is then moved to 15:29, and cancelling must leave the stored start at 13:30.
    EXPECT_EQ(popover->picker1()->dateTime(), begin);
    popover->picker1()->setDateTime(now.addSecs(-60));
    held = popover;
    taggedButton(popover, 0)->click();
    ASSERT_TRUE(spinUntil([&] { return !held || !held->isVisible(); }));
    EXPECT_EQ(browser->dateRangeStart(), begin);
    // Unlike Search, the popover's Cancel leaves the sheet beneath it open.
    ASSERT_EQ(shownPanels().size(), 1);
    // Any button of the sheet clears the range.
    shownPanels().first()->buttonWithTag(NewCustomerPanel::kTagCancel)->click();
    EXPECT_TRUE(spinUntil([] { return shownPanels().isEmpty(); }));
    EXPECT_FALSE(browser->dateRangeStart().isValid());
    // The replaced clock is shared by the whole process, so it is put back here to keep later
    // tests from running at the frozen time.
    QAVO_Date::setNowFunction({});
}

// The visual search opens on the window's folder, ends the sheet and holds off finding until it closes.
TEST_F(FindCustomerTest, VisualSearchEndsTheSheetAndHoldsOffFinding)
{
    const QString folder = freshFolder(QStringLiteral("VisualSearch"));
    makePhoto(folder, QStringLiteral("A1_0001.jpg"));
    makePhoto(folder, QStringLiteral("B2_0001.jpg"));
    // As in the workflow window, the browser's view sits in a window that stands for the folder.
    QWidget window;
    window.resize(700, 500);
    // The window is now the browser's Qt parent while the unique_ptr still owns it. If the window
    // were destroyed first it would delete its child, and the unique_ptr would delete it a second
    // time, which is why the test ends by resetting the browser.
    browser->setParent(&window);
    window.setWindowFilePath(folder);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    browser->findCustomer(nullptr);
    ASSERT_TRUE(spinUntil([] { return shownPanels().size() == 1; }));
    shownPanels().first()->visualSearchButton()->click();
    VisualSearcher* searcher = openEditor<VisualSearcher>();
    ASSERT_NE(searcher, nullptr);
    EXPECT_EQ(browser->visualSearcher(), searcher);
    EXPECT_EQ(searcher->urlDirectory(), QUrl::fromLocalFile(folder));
    EXPECT_EQ(searcher->countOfImageItems(), 2u);
    EXPECT_TRUE(spinUntil([] { return shownPanels().isEmpty(); }));
    EXPECT_EQ(browser->currentPanelNewCustomer(), nullptr);

    // Waiting out the one-second hold-off matters here: the sheet that fails to appear below is
    // then held back by the open searcher and not by the previous find request.
    spinFor(1100);
    browser->findCustomer(nullptr);
    spinFor(200);
    EXPECT_TRUE(shownPanels().isEmpty());

    searcher->closePopover();
    ASSERT_TRUE(spinUntil([&] { return browser->visualSearcher() == nullptr; }));
    browser->findCustomer(nullptr);
    EXPECT_TRUE(spinUntil([] { return shownPanels().size() == 1; }));
    shownPanels().first()->buttonWithTag(NewCustomerPanel::kTagGo)->click();
    browser.reset();   // before its window
}

TEST_F(FindCustomerTest, StandardSheetActionEndsTheSheetWithTheTag)
{
    auto* sheet = new QDialog(browser.get());
    auto* button = new QPushButton(QStringLiteral("Stop"), sheet);
    // The action takes the sheet's result from the button's dynamic "tag" property, so -1000 comes
    // back from result(). Both checks follow the call without spinning, so the sheet must end
    // within the call and still exist afterwards.
    button->setProperty("tag", -1000);
    browser->beginSheet(sheet, {});
    ASSERT_TRUE(spinUntil([&] { return sheet->isVisible(); }));
    browser->standardPresentedSheetAction(button);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), -1000);
    browser->standardPresentedSheetAction(nullptr);   // no control: nothing
}

// Ending a customer opens the sheet for the next one; Cancel there brings the customer back with
// the members the session had.
TEST_F(FindCustomerTest, CancelAfterEndingACustomerBringsItBackWithItsMembers)
{
    browser->setOperationMode(ImageBrowserViewControllerQV::kOperationModePreviewImages);
    browser->beginCustomer(QStringLiteral("A1"));
    browser->setMultiCodeMembers({QStringLiteral("M1"), QStringLiteral("M2")});
    // Called with a customer current, this ends that customer: name and members are empty while
    // the sheet is open, so Cancel has to restore them from what was kept aside.
    browser->customerStart(nullptr);
    ASSERT_TRUE(spinUntil([] { return shownPanels().size() == 1; }));
    EXPECT_TRUE(browser->customerName().isEmpty());
    EXPECT_TRUE(browser->multiCodeMembers().isEmpty());
    shownPanels().first()->buttonWithTag(NewCustomerPanel::kTagCancel)->click();
    ASSERT_TRUE(spinUntil([] { return shownPanels().isEmpty(); }));
    EXPECT_EQ(browser->customerName(), QStringLiteral("A1"));
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(browser->multiCodeMembers(), (QStringList{QStringLiteral("M1"), QStringLiteral("M2")}));
    EXPECT_TRUE(browser->isVisible());
}

namespace {

// A browser whose check of the marked photos refuses while `refusing` is set.
class RefusingBrowser : public ImageBrowserViewControllerQV
{
public:
    // The error pointer is optional, so it is filled in only when given. Its text is what the test
    // later expects in the alert.
    bool verifyMarkedImagesForPackage(const QAVO_PackagePtr&, Error* error) override
    {
        if (!refusing)
            return true;
        if (error)
            *error = Error(QStringLiteral("QAVO Errors"), 1, QStringLiteral("Mark a photo first"), QString());
        return false;
    }
    bool refusing = true;
};

} // namespace

// Stepping to another customer sends the package for a new customer first; a refused package keeps
// the current customer.
TEST_F(FindCustomerTest, NextAndPreviousKeepTheCustomerWhenTheNewCustomerPackageIsRefused)
{
    const QString key = QStringLiteral("packagePLUCodeForSendOnSetNewCustomer");
    ASSERT_TRUE(postest::addPackage(QStringLiteral("NC1"), QStringLiteral("New customer")));
    Defaults::standard().setString(key, QStringLiteral("NC1"));
    auto* refusing = new RefusingBrowser;
    // This destroys the fixture's browser and hands the new one to the unique_ptr. The raw pointer
    // is kept just to flip the flag and stays valid as long as the browser lives. The
    // customer-order mode from SetUp is not applied to the replacement.
    browser.reset(refusing);
    browser->resize(600, 400);
    browser->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(browser.get()));

    const QString folder = freshFolder(QStringLiteral("RefusedPackage"));
    for (const char* name : {"A1_0001.jpg", "B2_0001.jpg", "C3_0001.jpg"})
        makePhoto(folder, QString::fromLatin1(name));
    browser->configureFolderWorkflow(QUrl::fromLocalFile(folder));
    ASSERT_TRUE(spinUntil([&] { return browser->todaysCustomersSorted().size() == 3; }));
    // B2 sits in the middle, so both directions have a neighbour to go to, and staying on B2
    // cannot be mistaken for stopping at an end of the list.
    browser->beginCustomer(QStringLiteral("B2"));
    ASSERT_TRUE(spinUntil([&] { return !browser->imageItemsAll().isEmpty(); }));

    for (const bool next : {true, false}) {
        next ? browser->nextCustomer(nullptr) : browser->previousCustomer(nullptr);
        const std::optional<AnsweredAlert> alert = answerAlert();
        ASSERT_TRUE(alert) << (next ? "next" : "previous");
        EXPECT_EQ(alert->text, QStringLiteral("Mark a photo first"));
        spinFor(600);   // one alert per text every half second
        EXPECT_EQ(browser->customerName(), QStringLiteral("B2"));
    }
    // With the check now passing, the same step moves from B2 to C3, which shows that the refusal
    // alone was holding it back.
    refusing->refusing = false;
    browser->nextCustomer(nullptr);
    EXPECT_TRUE(spinUntil([&] { return browser->customerName() == QStringLiteral("C3"); }));

    // This key is not among those TearDown removes, and the package was added by this test, so
    // both are cleaned up here.
    Defaults::standard().removeObjectForKey(key);
    EXPECT_TRUE(postest::removePackage(QStringLiteral("NC1")));
}
