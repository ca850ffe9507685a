/*
 * Tests the prompt for a customer's email and phone, first as a bare object for its phone test and
 * confirmation fields, then in a popover on a host window. The fixture's show() opens the popover
 * through the base class, and its close callback copies the requester's answers into fixture
 * members, where the tests read them. A send or a skip closes the prompt as not cancelled, while a
 * send that fails a test raises an alert and leaves it open. The closed record must be reset
 * before a second prompt in one test, because its count is compared with 1.
 */
#include "ContactInfoRequesterPos.h"

#include "ControlSnapshot.h"
#include "PosTestSupport.h"
#include "SalePromptHost.h"

#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

TEST(ContactInfoRequesterPosTest, PhonesOfTheThreeCountries)
{
    struct Phone
    {
        const char* text;
        bool valid;
    };
    // Brackets, dots, spaces and a country prefix are accepted in the forms below. ", anything"
    // passes because nothing stands before its comma and an empty number counts as valid, while
    // "555 123 45678" fails on one digit too many.
    const Phone phones[] = {
        {"(555) 123-4567", true},
        {"555.123.4567", true},
        {"+1 555 123 4567", true},
        {"02 9876 5432", true},
        {"+61 2 9876 5432", true},
        {"(02) 9876 5432", true},
        {"0412 345 678", true},
        {"+64 9 123 4567", true},
        {"", true},                          // nothing to test
        {"(555) 123-4567, mobile", true},    // only the part before the comma counts
        {", anything", true},
        {"123456789", false},                // nine digits in a row
        {"555 123 45678", false},
        {"phone", false},
        {"555 123 4567\n", false},           // the whole text must match, a trailing line break too
        {"+64 9 123 4567 x", false},
    };
    for (const Phone& phone : phones)
        EXPECT_EQ(ContactInfoRequesterPos::isValidPhoneNumber(QString::fromUtf8(phone.text)), phone.valid) << phone.text;
}

TEST(ContactInfoRequesterPosTest, LoadsCancelledAndFollowsConfirmation)
{
    ContactInfoRequesterPos requester;
    requester.loadViewIfNeeded();
    // didCancel starts as true, so a prompt closed by anything but a send or a skip counts as
    // cancelled without further work.
    EXPECT_TRUE(requester.didCancel());
    EXPECT_EQ(requester.constraintGap(), ContactInfoRequesterPos::kGapWithoutConfirmation);
    // The caller sets the confirmation after the view has loaded.
    requester.setRequiresConfirmation(true);
    // The gap and the confirmation field follow the setter at once, in both directions, with the
    // view already loaded.
    EXPECT_EQ(requester.constraintGap(), ContactInfoRequesterPos::kGapWithConfirmation);
    EXPECT_FALSE(requester.findChild<QLineEdit*>(QStringLiteral("emailConfirmed"))->isHidden());
    requester.setRequiresConfirmation(false);
    EXPECT_TRUE(requester.findChild<QLineEdit*>(QStringLiteral("emailConfirmed"))->isHidden());
}

// One row of the send table: the values of the four fields, whether confirmation is asked for, and
// the alert expected.
struct SendCase
{
    const char* name;
    bool confirm;
    const char* email;
    const char* emailConfirmed;
    const char* phone;
    const char* phoneConfirmed;
    const char* message;       // null: the send passes
    const char* informative;
};

class ContactInfoRequesterPosSendTest : public ::testing::Test
{
protected:
    // Registers the class that the base class's show function makes. Without it the cast in show()
    // would find another type and return null.
    void SetUp() override { ContactInfoRequesterPos::install(); }
    // A failed assertion can leave an alert open, which would then be counted among the visible
    // alerts of the next test.
    void TearDown() override { postest::closeAllAlerts(); }

    // Shows the requester as the order submission does, filled by `fill`.
    ContactInfoRequesterPos* show(const std::function<void(ContactInfoRequester*)>& fill)
    {
        // The fill callback writes to this local by reference, so it has to run before the show
        // call returns. The close callback comes later and captures only the fixture. QPointer
        // turns null should the requester be destroyed meanwhile.
        QPointer<ContactInfoRequester> made;
        ContactInfoRequester::showPopoverForHostingView(
            host.button,
            [&](ContactInfoRequester* requester) {
                made = requester;
                requester->setBehavior(PopoverHostedViewController::Behavior::ApplicationDefined);
                fill(requester);
            },
            [this](ContactInfoRequester* requester) {
                // Counting the calls, instead of setting a flag, lets a test notice a prompt that
                // reports its end twice.
                ++closed.count;
                closed.didCancel = requester->didCancel();
                closedEmail = requester->email();
                closedPhone = requester->phone();
                closedValidPhone = requester->isValidPhone().toBool();
                closedValidEmail = requester->isValidEmail();
            });
        return qobject_cast<ContactInfoRequesterPos*>(made.data());
    }

    posprompt::HostWindow host;
    posprompt::Closed closed;
    QString closedEmail;
    QString closedPhone;
    bool closedValidPhone = false;
    bool closedValidEmail = false;
};

TEST_F(ContactInfoRequesterPosSendTest, TestsRunInOrderAndKeepThePromptOpen)
{
    // Several rows fail more than one test to fix their order. Row three has differing and invalid
    // emails and a bad phone, yet expects the message about the difference; row four expects the
    // invalid email to be named before the bad phone. Emails are compared with their case, so
    // "Ann" and "ann" differ.
    const SendCase cases[] = {
        {"empty fields, confirmation off", false, "", "", "", "", nullptr, nullptr},
        {"e-mails differing in case", true, "Ann@example.com", "ann@example.com", "", "", "Please verify the email address",
         "The email addresses do not match"},
        {"confirmation is tested before validity", true, "not an address", "other", "123456789", "", "Please verify the email address",
         "The email addresses do not match"},
        {"invalid e-mail", false, "not an address", "", "123456789", "", "Incorrect Email Adress", "The email address is not valid"},
        {"phones differ", true, "ann@example.com", "ann@example.com", "555 123 4567", "", "Please verify the phone number",
         "The phone numbers do not match"},
        {"nine digits", false, "", "", "123456789", "", "Incorrect Phone Number", "The phone number is not valid for AUS or NZ or USA"},
        {"both confirmed and valid", true, "ann@example.com", "ann@example.com", "+64 9 123 4567", "+64 9 123 4567", nullptr, nullptr},
        {"only the part before the comma counts", false, "ann@example.com, work", "", "02 9876 5432, home", "", nullptr, nullptr},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        closed = {};
        ContactInfoRequesterPos* requester = show([&](ContactInfoRequester* r) {
            r->setEmail(QString::fromUtf8(c.email));
            r->setPhone(QString::fromUtf8(c.phone));
            r->setRequiresConfirmation(c.confirm);
        });
        ASSERT_NE(requester, nullptr) << "the registered requester is made";
        // The confirmed values are set here, on the derived type, because the fill callback is
        // given the base type.
        requester->setEmailConfirmed(QString::fromUtf8(c.emailConfirmed));
        requester->setPhoneConfirmed(QString::fromUtf8(c.phoneConfirmed));
        requester->sendPackage();
        if (!c.message) {
            // Closing is reported through the event loop, so the test waits for it instead of
            // reading the count right after the send.
            ASSERT_TRUE(spinUntil([&] { return closed.count == 1; }));
            EXPECT_FALSE(closed.didCancel);
            EXPECT_EQ(postest::visibleAlertsCount(), 0);
            // The order submission reads the tests through the workflow's class.
            EXPECT_TRUE(closedValidEmail);
            EXPECT_TRUE(closedValidPhone);
            continue;
        }
        QMessageBox* alert = nullptr;
        // The condition also stores the alert it finds, which the following checks use; the
        // assertion stops the test before a null one is read.
        ASSERT_TRUE(spinUntil([&] { return (alert = postest::alertWithText(QString::fromUtf8(c.message))) != nullptr; }));
        EXPECT_EQ(alert->informativeText(), QString::fromUtf8(c.informative));
        EXPECT_EQ(postest::visibleAlertsCount(), 1) << "only the first failed test is shown";
        ASSERT_TRUE(postest::answerAlert(QString::fromUtf8(c.message), QStringLiteral("OK")));
        // Runs the event loop a little longer, so that a close still on its way would show up in
        // the count.
        spinFor(20);
        EXPECT_EQ(closed.count, 0) << "the prompt stays open";
        EXPECT_NE(requester->popover(), nullptr);
        // Ends the prompt before the next row opens its own, and shows that closing it this way
        // counts as cancelled.
        requester->closePopover();
        ASSERT_TRUE(spinUntil([&] { return closed.count == 1; }));
        EXPECT_TRUE(closed.didCancel) << "closed other than by send or skip";
    }
}

TEST_F(ContactInfoRequesterPosSendTest, SkipGoesOnWithoutContactAndCancelCancels)
{
    ContactInfoRequesterPos* requester = show([](ContactInfoRequester* r) {
        // Both values would fail a send. Skipping has to pass all the same and to empty them, and
        // the emptied phone then counts as valid.
        r->setEmail(QStringLiteral("not an address"));
        r->setPhone(QStringLiteral("123"));
    });
    ASSERT_NE(requester, nullptr);
    EXPECT_FALSE(requester->isValidPhone().toBool());
    EXPECT_FALSE(saveControlSnapshot(requester->popover(), QStringLiteral("ContactInfoRequester")).isEmpty());
    requester->skip();
    ASSERT_TRUE(spinUntil([&] { return closed.count == 1; }));
    EXPECT_FALSE(closed.didCancel);
    EXPECT_TRUE(closedEmail.isEmpty());
    EXPECT_TRUE(closedPhone.isEmpty());
    EXPECT_TRUE(closedValidPhone);

    // Without this reset the second prompt would bring the count to 2 and the wait below would
    // fail.
    closed = {};
    requester = show([](ContactInfoRequester* r) { r->setEmail(QStringLiteral("ann@example.com")); });
    ASSERT_NE(requester, nullptr);
    for (QPushButton* button : requester->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Cancel"))
            button->click();
    ASSERT_TRUE(spinUntil([&] { return closed.count == 1; }));
    EXPECT_TRUE(closed.didCancel);
}

TEST_F(ContactInfoRequesterPosSendTest, TypedValuesReachTheProperties)
{
    ContactInfoRequesterPos* requester = show([](ContactInfoRequester* r) { r->setRequiresConfirmation(true); });
    ASSERT_NE(requester, nullptr);
    EXPECT_FALSE(saveControlSnapshot(requester->popover(), QStringLiteral("ContactInfoRequester_confirmation")).isEmpty());
    QTest::keyClicks(requester->findChild<QLineEdit*>(QStringLiteral("phone")), QStringLiteral("555 123"));
    EXPECT_EQ(requester->phone(), QStringLiteral("555 123"));
    EXPECT_FALSE(requester->isValidPhone().toBool());
    // The keys are added to the text already typed, so the field now holds "555 123 4567", and the
    // phone goes from invalid to valid.
    QTest::keyClicks(requester->findChild<QLineEdit*>(QStringLiteral("phone")), QStringLiteral(" 4567"));
    EXPECT_TRUE(requester->isValidPhone().toBool());
    QTest::keyClicks(requester->findChild<QLineEdit*>(QStringLiteral("phoneConfirmed")), QStringLiteral("555 123 4567"));
    EXPECT_TRUE(requester->isConfirmedPhone());
    // Return in the confirmation field sends the prompt. Both email fields are empty and therefore
    // equal, so the send passes.
    QTest::keyClick(requester->findChild<QLineEdit*>(QStringLiteral("phoneConfirmed")), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return closed.count == 1; }));
    EXPECT_FALSE(closed.didCancel);
    EXPECT_EQ(closedPhone, QStringLiteral("555 123 4567"));
}

} // namespace
