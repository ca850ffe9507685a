// The browser's keys, its Customer and Images menus, their validation, the take-photo request and
// the codes added to a multi-code session.
#include "ImageBrowserViewControllerQV.h"

#include "AddPrefixToCustomerName.h"
#include "ApplyImageSettings.h"
#include "Defaults.h"
#include "ImageBrowserGrid.h"
#include "MarkImageRange.h"
#include "QAVO_RegisteredDefaults.h"
#include "SpinUntil.h"
#include "StationPhotos.h"
#include "StationPopovers.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace StationTest;

namespace {

// Removed before and after each BrowserMenus test. A test that changes a setting outside this list
// has to put it back itself.
const QStringList kMenusKeysTouched = {QStringLiteral("prefCustomerOrderMode"), QStringLiteral("prefCustomerNameAllowsMixedCase"),
                                  QStringLiteral("prefSearchForMissingCustomer"), QStringLiteral("prefMultiCodeMode"),
                                  QStringLiteral("QAVO_currentCustomerName")};

// deleteLater only takes effect in a running event loop, hence the short spin. Without it the
// alerts would still exist when the next test looks for visible ones.
void closeMenusVisibleAlerts()
{
    for (QMessageBox* alert : visibleAlerts())
        alert->deleteLater();
    spinFor(10);
}

// Stores the command name, with its trailing colon, as the item's data. The browser picks the
// command by this data; the title is only what is shown, and validation may replace it.
QAction* addItem(QMenu& menu, const QString& title, const QString& action)
{
    QAction* item = menu.addAction(title);
    item->setData(action);
    return item;
}

// Each test gets a shown browser in customer order mode. The individual tests choose the operation
// mode and, where they need it, a folder of customers.
class BrowserMenus : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kMenusKeysTouched);
        // Written after the keys are cleared, which would remove it, and before the browser is
        // built, so it is in force from the start.
        Defaults::standard().setBool(QStringLiteral("prefSearchForMissingCustomer"), false);
        browser = std::make_unique<ImageBrowserViewControllerQV>();
        browser->resize(1000, 500);
        browser->show();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // window that never appeared; TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(browser.get()));
        browser->setCustomerOrderMode(true);
    }

    void TearDown() override
    {
        // The browser goes before the alerts are closed, so it can't raise new ones after the
        // sweep.
        browser.reset();
        closeMenusVisibleAlerts();
        removeDefaults(kMenusKeysTouched);
    }

    // Today's customers from photos in a folder of the test's own.
    void todaysCustomers(const QStringList& names)
    {
        const QString folder = freshFolderForCurrentTest();
        // One photo per customer is enough: the part before "_0001.jpg" becomes the customer, so
        // "101_0001.jpg" lists 101.
        for (const QString& name : names)
            makePhoto(folder, name + QStringLiteral("_0001.jpg"));
        browser->configureFolderWorkflow(QUrl::fromLocalFile(folder));
        // The folder is read in the background, so the names are awaited. A failed ASSERT leaves
        // only this helper; the calling test continues.
        ASSERT_TRUE(spinUntil([&] { return browser->todaysCustomersSorted().size() == names.size(); }));
    }

    std::unique_ptr<ImageBrowserViewControllerQV> browser;
};

} // namespace

// Walks the current customer through the list 101, 102, 103 and asks the browser to validate both
// commands at each place.
TEST_F(BrowserMenus, NextAndPreviousCustomerAreEnabledByThePlaceOfTheCurrentCustomer)
{
    todaysCustomers({QStringLiteral("101"), QStringLiteral("102"), QStringLiteral("103")});
    QMenu menu;
    QAction* next = addItem(menu, QStringLiteral("Next"), QStringLiteral("nextCustomer:"));
    QAction* previous = addItem(menu, QStringLiteral("Previous"), QStringLiteral("previousCustomer:"));

    struct Case { int mode; const char* customer; bool next; bool previous; };
    // 103 is last, so it has no next; 101 is first, so it has no previous; 102 has both. The last
    // row repeats 102 to show that the mode alone can switch both off.
    const Case cases[] = {
        {ImageBrowserViewController::kOperationModePreviewImages, "103", false, true},
        {ImageBrowserViewController::kOperationModePreviewImages, "999", true, false},   // not among them: before the first
        {ImageBrowserViewController::kOperationModePreviewImages, "101", true, false},
        {ImageBrowserViewController::kOperationModePreviewImages, "102", true, true},
        {ImageBrowserViewController::kOperationModeMainScreen, "102", false, false},    // only in preview-images mode
    };
    for (const Case& c : cases) {
        browser->setOperationMode(c.mode);
        browser->beginCustomer(QString::fromLatin1(c.customer));
        // beginCustomer may finish on a later turn, and validating earlier would judge the place
        // of the previous row's customer.
        ASSERT_TRUE(spinUntil([&] { return browser->customerName() == QLatin1String(c.customer); }));
        EXPECT_EQ(browser->validateMenuItem(next), c.next) << c.customer << " mode " << c.mode;
        EXPECT_EQ(browser->validateMenuItem(previous), c.previous) << c.customer << " mode " << c.mode;
        // Validation does two things: it returns the state and also applies it to the action.
        EXPECT_EQ(next->isEnabled(), c.next);
    }
}

// Validates the same actions in preview-images mode and then in sitting mode. A call can also
// change the title, so one action may show different texts over the test.
TEST_F(BrowserMenus, EnabledStatesAndTitlesFollowTheModes)
{
    QMenu menu;
    QAction* grab = addItem(menu, QStringLiteral("Grab"), QStringLiteral("sendGrabImage:"));
    QAction* begin = addItem(menu, QStringLiteral("Begin"), QStringLiteral("customerStart:"));
    QAction* open = addItem(menu, QStringLiteral("Open"), QStringLiteral("openDocument:"));
    QAction* custom = addItem(menu, QStringLiteral("Custom"), QStringLiteral("openCustomFolder:"));
    QAction* back = addItem(menu, QStringLiteral("Quit"), QStringLiteral("terminate:"));
    QAction* addMore = addItem(menu, QStringLiteral("More"), QStringLiteral("addMore:"));
    QAction* removeMarked = addItem(menu, QStringLiteral("Remove"), QStringLiteral("removeMarkedImages:"));
    QAction* unknown = addItem(menu, QStringLiteral("Other"), QStringLiteral("somethingElse:"));

    browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    EXPECT_FALSE(browser->validateMenuItem(grab));   // no photo is taken in preview-images mode
    EXPECT_TRUE(browser->validateMenuItem(begin));
    EXPECT_EQ(begin->text(), QStringLiteral("Find Customer…"));
    EXPECT_FALSE(browser->validateMenuItem(addMore));
    browser->setMultiCodeMode(true);
    // In preview-images mode this command depends on multi-code mode, the only setting changed
    // between the two checks.
    EXPECT_TRUE(browser->validateMenuItem(addMore));
    EXPECT_FALSE(browser->validateMenuItem(removeMarked));   // nothing marked
    EXPECT_FALSE(browser->validateMenuItem(unknown));

    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    EXPECT_TRUE(browser->validateMenuItem(grab));
    // Only the new title matters here, so the returned state is ignored.
    browser->validateMenuItem(begin);
    EXPECT_EQ(begin->text(), QStringLiteral("Begin Customer…"));
    // Multi-code mode was switched on above, yet the command is unavailable in a sitting.
    EXPECT_FALSE(browser->validateMenuItem(addMore));

    // The ellipsis is the one character.
    EXPECT_TRUE(browser->validateMenuItem(open));
    EXPECT_EQ(open->text(), QStringLiteral("Open Images Folder\u2026"));
    // "Open Images Folder" has 18 characters and the ellipsis adds one; three separate dots would
    // give 21.
    EXPECT_EQ(open->text().size(), 19);
    browser->validateMenuItem(custom);
    EXPECT_EQ(custom->text(), QStringLiteral("Open Custom Images Folder\u2026"));
    browser->validateMenuItem(back);
    EXPECT_EQ(back->text(), QStringLiteral("Return to Main"));
}

// The customer information's items serve the previewer (and the registration browser's naming).
TEST_F(BrowserMenus, TheCustomerInformationItemsFollowThePreviewer)
{
    QMenu menu;
    QAction* info = addItem(menu, QStringLiteral("Info"), QStringLiteral("toggleCustomerInfo:"));
    QAction* layout = addItem(menu, QStringLiteral("Layout"), QStringLiteral("toggleCustomerInfoLayout:"));
    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    EXPECT_FALSE(browser->validateMenuItem(info));
    EXPECT_FALSE(browser->validateMenuItem(layout));
    browser->setQavoPreviewerModeDefault(true);
    EXPECT_TRUE(browser->validateMenuItem(info));
    EXPECT_TRUE(browser->validateMenuItem(layout));
    // Previewer mode isn't among the keys TearDown clears, so the test switches it off itself.
    browser->setQavoPreviewerModeDefault(false);
}

// Covers the life of an attached menu: what precedes the separator is kept, what follows is
// replaced by today's customers, and the kept items are wired to the browser.
TEST_F(BrowserMenus, TheCustomerMenuKeepsItsFixedItemsAndListsTodaysCustomers)
{
    todaysCustomers({QStringLiteral("101"), QStringLiteral("102"), QStringLiteral("103")});
    browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    browser->beginCustomer(QStringLiteral("102"));
    ASSERT_TRUE(spinUntil([&] { return browser->customerName() == QLatin1String("102"); }));

    QMenu menu(QStringLiteral("Customer"));
    QAction* a = addItem(menu, QStringLiteral("A"), QStringLiteral("nextCustomer:"));
    QAction* b = addItem(menu, QStringLiteral("B"), QStringLiteral("previousCustomer:"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("OLD1"));
    menu.addAction(QStringLiteral("OLD2"));
    bool shellRan = false;
    // Connected before the menu is attached, so it stands for a handler the item already had.
    // Attaching must disconnect it, or one click would run both.
    QObject::connect(a, &QAction::triggered, &menu, [&shellRan] { shellRan = true; });

    browser->attachMenu(&menu);
    browser->attachMenu(&menu);   // once only
    // Emitted by hand, so the list is built and the items are validated without a menu popping up
    // on screen.
    Q_EMIT menu.aboutToShow();
    Q_EMIT menu.aboutToShow();    // again: the list is made anew, not appended

    QStringList titles;
    for (QAction* item : menu.actions())
        titles.append(item->isSeparator() ? QStringLiteral("-") : item->text().trimmed());
    EXPECT_EQ(titles, QStringList({"A", "B", "-", "Today's Customers", "101", "102", "103"}));
    // Taken after the last aboutToShow, since each one makes the name items anew. Index 3 is the
    // heading, and 4, 5 and 6 are 101, 102 and 103.
    const QList<QAction*> items = menu.actions();
    EXPECT_FALSE(items.at(3)->isEnabled());
    EXPECT_TRUE(items.at(5)->isChecked());
    EXPECT_FALSE(items.at(4)->isChecked());
    EXPECT_TRUE(items.at(4)->text().startsWith(QStringLiteral("\u2003\u2003")));
    // Validated as the menu opens: 102 has one before and one after it.
    EXPECT_TRUE(a->isEnabled());
    EXPECT_TRUE(b->isEnabled());

    // A and B now run the browser's commands, not what they did before.
    a->trigger();
    EXPECT_FALSE(shellRan);
    // The current customer was 102, so the next one is 103.
    EXPECT_TRUE(spinUntil([&] { return browser->customerName() == QLatin1String("103"); }));
    // Choosing a name begins that customer.
    items.at(4)->trigger();
    EXPECT_TRUE(spinUntil([&] { return browser->customerName() == QLatin1String("101"); }));
}

// The two menus are told apart by title. Lower case "customer" and "&Images" with its mnemonic
// mark must both be recognised.
TEST_F(BrowserMenus, AMenuWithoutSeparatorGetsOneAndTheImagesMenuGetsMarkIcons)
{
    QMenu customer(QStringLiteral("customer"));
    addItem(customer, QStringLiteral("A"), QStringLiteral("customerStart:"));
    browser->attachMenu(&customer);
    Q_EMIT customer.aboutToShow();
    // Fatal because the lines below index into the list. Even with no customers today there must
    // be three entries: the item, the added separator and the heading.
    ASSERT_GE(customer.actions().size(), 3);
    EXPECT_TRUE(customer.actions().at(1)->isSeparator());
    EXPECT_EQ(customer.actions().at(2)->text(), QStringLiteral("Today's Customers"));

    QMenu images(QStringLiteral("&Images"));
    QAction* markAll = addItem(images, QStringLiteral("Mark All"), QStringLiteral("markAllImages:"));
    QAction* range = addItem(images, QStringLiteral("Range"), QStringLiteral("markImageRange:"));
    QAction* remove = addItem(images, QStringLiteral("Remove"), QStringLiteral("removeImageSettings:"));
    browser->attachMenu(&images);
    Q_EMIT images.aboutToShow();
    EXPECT_FALSE(markAll->icon().isNull());
    EXPECT_FALSE(range->icon().isNull());
    // Icons go to the marking commands only, so this item of the same menu stays without one.
    EXPECT_TRUE(remove->icon().isNull());
    EXPECT_TRUE(markAll->isEnabled());
    EXPECT_FALSE(remove->isEnabled());   // no photo in the list
}

// A maximized window's strip reaches the screen's edges: every editor the Images menu opens on it
// lies inside the screen's available area, never above its top.
TEST_F(BrowserMenus, TheImagesMenusEditorsOpenInsideTheScreenOfAMaximizedWindow)
{
    browser->showMaximized();
    const QRect area = browser->screen()->availableGeometry();
    // Window managers apply a maximize request asynchronously. Opening an editor sooner would
    // place it against the old, smaller frame and wouldn't test the screen's edges.
    ASSERT_TRUE(spinUntil([&] { return browser->frameGeometry() == area; }, 5000))
        << browser->frameGeometry().width() << "x" << browser->frameGeometry().height() << " in " << area.width() << "x" << area.height();
    const QString folder = freshFolderForCurrentTest();
    QList<QAVO_ImageURLPtr> photos;
    for (int i = 1; i <= 3; ++i)
        photos.append(itemFor(makePhoto(folder, QStringLiteral("A1_%1.jpg").arg(i, 4, 10, QLatin1Char('0')))));
    browser->itemStore()->setCustomerName(QStringLiteral("A1"));
    browser->itemStore()->insertItems(photos);
    // Gives the command for renaming marked images a marked photo to work on.
    photos[0]->setMarked(true);

    struct Case
    {
        const char* action;
        // A function, not a pointer, because the editor can be looked up only after the row's
        // action has opened it. Each lambda's concrete type converts to the common base class.
        std::function<PopoverHostedViewController*()> editor;
    };
    const Case cases[] = {
        {"markImageRange:", [] { return openEditor<MarkImageRange>(); }},
        {"renameMarkedImages:", [] { return openEditor<AddPrefixToCustomerName>(); }},
        {"applyCurrentSettings:", [] { return openEditor<ApplyImageSettings>(); }},
    };
    for (const Case& c : cases) {
        // Runs the command by the same name a menu item would carry in its data, so no menu has to
        // be built.
        browser->performMenuAction(QString::fromLatin1(c.action), nullptr);
        PopoverHostedViewController* editor = c.editor();
        ASSERT_NE(editor, nullptr) << c.action;
        ASSERT_TRUE(spinUntil([&] { return editor->popover()->isVisible(); })) << c.action;
        const QRect frame = editor->popover()->frameGeometry();
        // QRect::contains also accepts a frame that touches the area's edges, so a popover flush
        // with the border passes.
        EXPECT_TRUE(area.contains(frame)) << c.action << ": " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height() << " outside " << area.width() << "x" << area.height();
        editor->closePopover();
        // Waits until this editor is hidden before the next row opens its own, so two popovers are
        // never up together.
        ASSERT_TRUE(spinUntil([&] { return !editor->isVisible(); })) << c.action;
    }
}

// Three things can happen to a code: one among today's customers becomes a member, the current
// customer is passed over, and an unknown one is reported in an alert.
TEST_F(BrowserMenus, AddingCodesReportsUnknownOnesAndAddsTodaysCustomersOnce)
{
    todaysCustomers({QStringLiteral("101"), QStringLiteral("102"), QStringLiteral("103")});
    browser->beginCustomer(QStringLiteral("101"));
    ASSERT_TRUE(spinUntil([&] { return browser->customerName() == QLatin1String("101"); }));

    browser->addMoreCustomers(QStringLiteral("abc, 102;102"));
    // The text splits at commas, semicolons and spaces into abc, 102 and 102. The repeated 102
    // joins once, and abc is reported in upper case as ABC.
    EXPECT_EQ(browser->multiCodeMembers(), QStringList({"102"}));
    std::optional<AnsweredAlert> alert = answerAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text, QStringLiteral("No Customer Images were found for 'ABC' in today's folder."));
    // A second look must come back empty, which shows that no further alert was queued.
    EXPECT_FALSE(answerAlert({}, 300)) << "one alert per unknown code";

    // The current customer is skipped, members stay sorted, a code in both cases is one code.
    browser->addMoreCustomers(QStringLiteral("101 103 zz ZZ"));
    // 101 is the current customer and is skipped, 103 joins the 102 already there, and zz and ZZ
    // count as one unknown code.
    EXPECT_EQ(browser->multiCodeMembers(), QStringList({"102", "103"}));
    alert = answerAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text, QStringLiteral("No Customer Images were found for 'ZZ' in today's folder."));
    EXPECT_FALSE(answerAlert({}, 300));

    // No text: nothing at all.
    browser->addMoreCustomers(QString());
    EXPECT_FALSE(answerAlert({}, 200));
    EXPECT_EQ(browser->multiCodeMembers(), QStringList({"102", "103"}));
}

// No folder is set up here, so not one of the 5000 codes belongs to a customer of today. With one
// alert per code, the list would fill the screen with windows.
TEST_F(BrowserMenus, HostileCodeListsShowABoundedNumberOfAlerts)
{
    QString codes;
    for (int i = 0; i < 5000; ++i)
        codes += QStringLiteral("X%1,").arg(i);
    browser->addMoreCustomers(codes);
    spinFor(50);
    // Checks an upper bound only, so the exact number of alerts may change below it. TearDown
    // closes those still open.
    EXPECT_LE(visibleAlerts().size(), 100);
}

// Watches the session bus from a separate dbus-monitor process, so a request counts only if it
// really left this one. The second half sends one refused and one permitted request and counts
// what arrives.
TEST_F(BrowserMenus, TheTakePhotoRequestReachesTheBus)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus (scripts/test.sh provides a private one)";
    // The monitor is given the address explicitly so that it listens on the same bus as this
    // process.
    const QString address = QProcessEnvironment::systemEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (address.isEmpty())
        GTEST_SKIP() << "the session bus has no address to monitor";
    QProcess monitor;
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--address"), address,
                   QStringLiteral("type='signal',interface='com.vantorel.qavo.DistributedNotifications'")});
    ASSERT_TRUE(monitor.waitForStarted(scaledTimeoutMs(5000)));
    QByteArray seen;

    QMenu customer(QStringLiteral("Customer"));
    QAction* grab = addItem(customer, QStringLiteral("Grab Image"), QStringLiteral("sendGrabImage:"));
    browser->attachMenu(&customer);
    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    // Opening the menu validates the item. That must happen after the mode is set, because
    // grabbing is disabled in preview-images mode, and a disabled action ignores trigger().
    Q_EMIT customer.aboutToShow();
    ASSERT_TRUE(grab->isEnabled());
    // The monitor needs a moment to listen: the request is repeated until it is seen.
    const bool arrived = spinUntil([&] {
        // The predicate acts as well as tests: each poll sends another request, so several signals
        // may reach the bus before the first is seen.
        grab->trigger();
        spinFor(100);
        // Output is accumulated because one signal's text may be split over several reads.
        seen += monitor.readAllStandardOutput();
        return seen.contains("grabimage") && seen.contains("QavoNikonAppNotification");
    }, 10000);
    EXPECT_TRUE(arrived) << seen.toStdString();
    EXPECT_TRUE(seen.contains("qavovantorel"));

    // A session at its photo limit asks for no photo.
    struct FullSession : ImageBrowserViewControllerQV
    {
        // Answers that the session is full and counts the questions, so the test can tell a
        // refusal from a check that was never made.
        bool refusesTakePhotoForSessionLimit() override
        {
            ++asked;
            return true;
        }
        int asked = 0;
    } full;
    full.setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    spinFor(300);
    // Assigned, not appended: this drops the signals of the repeated requests above, which the
    // pause has let through, so the count below starts from zero.
    seen = monitor.readAllStandardOutput();
    // The refused request must come first. The permitted one after it then marks the point by
    // which a wrongly sent signal would have arrived.
    full.sendGrabImage(nullptr);
    // The bus keeps order: the control request posted after it arrives, the refused one never did.
    browser->sendGrabImage(nullptr);
    // The result isn't checked here, because a timeout shows up as a count of 0 in the final
    // comparison.
    spinUntil([&] {
        seen += monitor.readAllStandardOutput();
        return seen.count("grabimage") >= 1;
    }, 5000);
    // Stopping at the first match could hide a second signal still on its way, so the output is
    // read once more after a pause.
    spinFor(200);
    seen += monitor.readAllStandardOutput();
    monitor.terminate();
    // Lets the process finish before its QProcess object is destroyed, which would otherwise kill
    // it.
    monitor.waitForFinished(scaledTimeoutMs(3000));
    // The hook was asked once, and the single signal counted is the permitted one. If both had
    // been sent, the count would be 2.
    EXPECT_EQ(full.asked, 1);
    EXPECT_EQ(seen.count("grabimage"), 1) << seen.toStdString();
}

// ---- Keys --------------------------------------------------------------------------------------

namespace {

// Shows thirty photos in a fixed-size window, so there is something to scroll, and sends key
// presses straight to the browser.
class BrowserKeys : public testing::Test
{
protected:
    void SetUp() override
    {
        const QString folder = freshFolderForCurrentTest();
        QList<QAVO_ImageURLPtr> items;
        for (int i = 0; i < 30; ++i)
            items.append(itemFor(makePhoto(folder, QStringLiteral("IMG_%1.jpg").arg(i, 2, 10, QLatin1Char('0')))));
        window.resize(1000, 500);
        // The window owns the browser as its child and deletes it, which is why this is a plain
        // pointer and there is no TearDown.
        browser = new ImageBrowserViewControllerQV(&window);
        browser->setGeometry(0, 0, 1000, 500);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        browser->setCustomerOrderMode(false);
        browser->setSelectedTagViewableImageType(0);
        browser->itemStore()->insertItems(items);
        // Keys pressed before the grid holds all thirty photos would meet a shorter scroll range.
        // The spin after this gives the layout time to settle.
        ASSERT_TRUE(spinUntil([&] { return browser->collectionView()->numberOfItemsInSection(0) == 30; }));
        spinFor(50);
    }

    int offset() const { return browser->collectionView()->horizontalScrollBar()->value(); }
    // Key presses start an animated scroll, so the offset is final only when the animation ends.
    // After the time limit it returns whatever value has been reached.
    int settledOffset() const
    {
        spinUntil([&] { return !browser->isScrollAnimating(); }, 3000);
        return offset();
    }
    // Delivers the press synchronously and needs no keyboard focus. `text` is what the key would
    // type, which a test can set independently of the key code.
    void press(int key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {})
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(browser, &event);
    }

    QWidget window;
    ImageBrowserViewControllerQV* browser = nullptr;
};

} // namespace

TEST_F(BrowserKeys, NavigationKeysPageAndJump)
{
    const int maximum = browser->collectionView()->horizontalScrollBar()->maximum();
    // If all photos fitted into the window, the offset could never change and the checks below
    // would have nothing to measure.
    ASSERT_GT(maximum, 0);
    struct Case { int key; Qt::KeyboardModifiers modifiers; const char* direction; };
    const Case forwards[] = {{Qt::Key_Down, {}, "forwards"}, {Qt::Key_Down, Qt::ShiftModifier, "forwards"},
                             {Qt::Key_Right, {}, "forwards"}, {Qt::Key_PageDown, {}, "forwards"}};
    // Every round starts from Home at offset 0, so any increase comes from the key under test. The
    // distance is left open, as it depends on the layout.
    for (const Case& c : forwards) {
        press(Qt::Key_Home);
        ASSERT_EQ(settledOffset(), 0);
        press(c.key, c.modifiers);
        EXPECT_GT(settledOffset(), 0) << "key " << c.key;
    }
    // The mirror image: from End at the maximum, each key must lower the offset.
    const Case backwards[] = {{Qt::Key_Up, {}, "backwards"}, {Qt::Key_Left, {}, "backwards"}, {Qt::Key_PageUp, {}, "backwards"}};
    for (const Case& c : backwards) {
        press(Qt::Key_End);
        ASSERT_EQ(settledOffset(), maximum);
        press(c.key, c.modifiers);
        EXPECT_LT(settledOffset(), maximum) << "key " << c.key;
    }
}

// The typed text counts as well as the key code: Down and End scroll elsewhere in these tests, but
// not when they carry two characters.
TEST_F(BrowserKeys, AKeyGivingTwoCharactersDoesNothing)
{
    press(Qt::Key_Down, {}, QStringLiteral("ab"));
    // There is no event to wait for when nothing should happen, so a fixed pause gives a wrong
    // scroll time to show.
    spinFor(600);
    EXPECT_EQ(offset(), 0);
    press(Qt::Key_End, {}, QStringLiteral("xy"));
    spinFor(600);
    EXPECT_EQ(offset(), 0);
    // Another single character is left to the widget (and so to its parents).
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, {}, QStringLiteral("a"));
    QApplication::sendEvent(browser, &other);
    // Qt delivers key events as accepted and passes ignored ones on to the parent. False means
    // that neither the browser nor its window took the key.
    EXPECT_FALSE(other.isAccepted());
}
