/*
 * Checks the administrator gate, which hides the settings behind a hamburger button and asks for a
 * service code, together with the scan field. makeKiosk puts the gate in force with a landscape
 * screen and custom layout 1. A request then presents a panel, the test ends that panel with
 * accepted or cancelled, and the outcome decides whether the waiting action runs. An authorisation
 * is withdrawn again after a set time, which the fixture shortens. Scanned text goes to the
 * browser or ends in a single refusal alert.
 */
#include "WorkflowFakes.h"

#include "AppDelegate.h"
#include "CapturedStderr.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "NotificationCenter.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Wider than it is high, and passed as both of the frames that the screen provider returns.
const QRect kLandscape(0, 0, 1920, 1080);

// Returns the first service code panel among the presented controllers, or null if there is none.
// The tests use null as the sign that no panel is up.
QAVO_ServiceCodePanel* presentedPanel(WorkflowViewControllerQV* workflow)
{
    for (QWidget* presented : workflow->presentedViewControllers())
        if (auto* panel = qobject_cast<QAVO_ServiceCodePanel*>(presented))
            return panel;
    return nullptr;
}

} // namespace

// Authorisations of every test end quickly: the withdrawal is keyed for the whole process.
constexpr double kShortWait = 0.3;

// Gives each workflow a short authorisation and waits it out after the test, so that a withdrawal
// still pending from one test cannot reach into the next.
class GateTest : public WorkflowTest
{
protected:
    void TearDown() override
    {
        WorkflowTest::TearDown();
        // The wait is 0.3 s plus 200 ms of slack, 500 ms in all. A test that sets a longer
        // authorisation has to wait for the rest itself.
        spinFor(int(kShortWait * 1000) + 200);
    }
    // Hides the base method of the same name. Tests that need another duration set it after this
    // call.
    WorkflowViewControllerQV* makeWorkflow()
    {
        WorkflowViewControllerQV* workflow = WorkflowTest::makeWorkflow();
        workflow->setAuthorizationWait(kShortWait);
        return workflow;
    }
    // The screen provider is set before the key, because switching the key on makes the workflow
    // look at the screen frames.
    WorkflowViewControllerQV* makeKiosk()
    {
        WorkflowViewControllerQV* workflow = makeWorkflow();
        workflow->setScreenProvider([](const QWidget*) { return WorkflowViewControllerQV::ScreenFrames{kLandscape, kLandscape}; });
        Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), true);
        return workflow;
    }
};

TEST_F(GateTest, ThreeStates)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    // Not in force: the two administrator buttons show and nothing is asked.
    EXPECT_FALSE(workflow->ondrivuAdminGateActive());
    EXPECT_TRUE(workflow->showsOndrivuAdminButtons());
    // isHidden() reads the button's own state and so gives an answer even while the window is not
    // shown, when isVisible() would be false for both buttons.
    EXPECT_TRUE(workflow->buttonHamburger()->isHidden());
    EXPECT_FALSE(workflow->buttonSettings()->isHidden());
    bool ran = false;

    // In force and closed.
    workflow->setScreenProvider([](const QWidget*) { return WorkflowViewControllerQV::ScreenFrames{kLandscape, kLandscape}; });
    // The closed state is set explicitly before the layout is switched on, so the gate starts out
    // without an authorisation.
    workflow->setIsAuthorizedUserOndrivu(false);
    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), true);
    EXPECT_TRUE(workflow->ondrivuAdminGateActive());
    EXPECT_TRUE(workflow->showsOndrivuHamburger());
    EXPECT_FALSE(workflow->buttonHamburger()->isHidden());
    EXPECT_TRUE(workflow->buttonSettings()->isHidden());
    EXPECT_TRUE(workflow->buttonReturnToMain()->isHidden());
    // The hamburger takes exactly the place of the settings button, so the row does not shift when
    // the gate opens or closes.
    EXPECT_EQ(workflow->buttonHamburger()->geometry(), workflow->buttonSettings()->geometry());

    // In force and open.
    workflow->setIsAuthorizedUserOndrivu(true);
    EXPECT_TRUE(workflow->buttonHamburger()->isHidden());
    EXPECT_FALSE(workflow->buttonSettings()->isHidden());
    // With the gate open the action runs at once, before the call returns, so it can be checked on
    // the next line.
    workflow->requestOndrivuAuthorizationThen([&ran] { ran = true; });
    EXPECT_TRUE(ran);

    // Custom layout 1 off ends the authorisation; on again shows the administrator button.
    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), false);
    EXPECT_FALSE(workflow->isAuthorizedUserOndrivu());
    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), true);
    EXPECT_FALSE(workflow->buttonHamburger()->isHidden());
    // Previewer mode takes the gate out of force.
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    EXPECT_FALSE(workflow->ondrivuAdminGateActive());
    EXPECT_TRUE(workflow->buttonHamburger()->isHidden());
}

// A second grant has to restart the countdown. With a wait of 600 ms and the second grant at 5/6
// of it, 500 ms, the withdrawal is due at 1100 ms and not at 600 ms.
TEST_F(GateTest, EachGrantPostponesTheWithdrawal)
{
    WorkflowViewControllerQV* workflow = makeKiosk();
    constexpr double wait = 0.6;
    workflow->setAuthorizationWait(wait);
    QElapsedTimer clock;
    qint64 withdrawnAt = -1;
    QObject::connect(workflow, &WorkflowViewControllerQV::isAuthorizedUserOndrivuChanged, workflow, [&](bool authorized) {
        // Keeps the time of the first withdrawal only, so a later one could not cover up one that
        // came too early.
        if (!authorized && withdrawnAt < 0)
            withdrawnAt = clock.elapsed();
    });
    clock.start();
    workflow->setIsAuthorizedUserOndrivu(true);
    spinUntil([&] { return clock.elapsed() >= qint64(wait * 1000 * 5 / 6); }, 5000);
    workflow->setIsAuthorizedUserOndrivu(true);
    ASSERT_TRUE(spinUntil([&] { return withdrawnAt >= 0; }, 10000));
    // 11/6 of 600 ms is 1100 ms; 20 ms are allowed for timer inaccuracy.
    EXPECT_GE(withdrawnAt, qint64(wait * 1000 * 11 / 6) - 20);
    EXPECT_FALSE(workflow->isAuthorizedUserOndrivu());
    EXPECT_TRUE(workflow->showsOndrivuHamburger());
}

TEST_F(GateTest, ASecondRequestWhileThePanelIsUpIsDropped)
{
    WorkflowViewControllerQV* workflow = makeKiosk();
    // The counter is shared by all fake panels and has to start from zero here.
    FakeServiceCodePanel::made = 0;
    int ran = 0;
    workflow->showOndrivuAdminButtons(workflow->buttonHamburger());
    ASSERT_EQ(FakeServiceCodePanel::made, 1);
    ASSERT_TRUE(presentedPanel(workflow));
    CapturedStderr captured;
    // The action of the second request is dropped, not queued: it runs neither now nor after the
    // first panel ends.
    workflow->requestOndrivuAuthorizationThen([&ran] { ++ran; });
    EXPECT_TRUE(captured.text().contains(
        QStringLiteral("-[ViewControllerQV requestOndrivuAuthorizationThen:]: service code panel is already up - ignoring this request")));
    EXPECT_EQ(FakeServiceCodePanel::made, 1);

    // Cancelled: the gate stays closed and nothing runs.
    presentedPanel(workflow)->finish(false);
    // The panel leaves the presented controllers with a delay, so the checks wait for it.
    spinFor(400);
    EXPECT_FALSE(workflow->isAuthorizedUserOndrivu());
    EXPECT_FALSE(presentedPanel(workflow));
    EXPECT_EQ(ran, 0);
}

TEST_F(GateTest, WithoutARegisteredPanelTheStandInCanOnlyCancel)
{
    // With the maker cleared, the workflow falls back to a plain panel. It offers a cancel button,
    // so the gate stays closed and the action does not run.
    QAVO_ServiceCodePanel::setMaker({});
    WorkflowViewControllerQV* workflow = makeKiosk();
    bool ran = false;
    workflow->requestOndrivuAuthorizationThen([&ran] { ran = true; });
    QAVO_ServiceCodePanel* panel = presentedPanel(workflow);
    ASSERT_TRUE(panel);
    auto* cancel = panel->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    cancel->click();
    spinFor(400);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(workflow->isAuthorizedUserOndrivu());
}

// The delegate holds back the quit while the gate is closed, and repeats it once the code has been
// accepted.
TEST_F(GateTest, QuitWhileTheGateIsClosedAsksForTheCodeFirst)
{
    ViewControllerQV::setMaker([] { return new WorkflowViewControllerQV; });
    auto delegate = std::make_unique<AppDelegate>();
    delegate->instantiateWorkflowWindowController();
    auto* workflow = static_cast<WorkflowViewControllerQV*>(delegate->vcqv());
    // Long enough that the authorisation outlasts the 0.3-second delay of the quit.
    constexpr double wait = 1.0;
    workflow->setAuthorizationWait(wait);
    workflow->setScreenProvider([](const QWidget*) { return WorkflowViewControllerQV::ScreenFrames{kLandscape, kLandscape}; });
    delegate->showWorkflowWindow(nullptr);
    QWidget* workflowWindow = workflow->window();
    ASSERT_TRUE(spinUntil([&] { return workflowWindow->isVisible(); }, 2000));
    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), true);
    spinFor(100);
    // The delegate names a gate controller only while the gate is closed. Once authorised, it
    // returns null and the repeated quit goes through.
    ASSERT_EQ(delegate->ondrivuGateController(), workflow);

    delegate->psuedoQuit(nullptr);
    QAVO_ServiceCodePanel* panel = presentedPanel(workflow);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(workflowWindow->isVisible());
    QElapsedTimer clock;
    // The clock starts before the code is accepted, so the measured time includes the full delay
    // of 300 ms; 10 ms are allowed for timer inaccuracy.
    clock.start();
    panel->finish(true);
    ASSERT_TRUE(spinUntil([&] { return workflow->isAuthorizedUserOndrivu(); }, 2000));
    EXPECT_FALSE(delegate->ondrivuGateController());
    EXPECT_TRUE(workflowWindow->isVisible());
    // The quit runs again 0.3 seconds after the code was accepted: the workflow window closes.
    ASSERT_TRUE(spinUntil([&] { return !workflowWindow->isVisible(); }, 5000));
    EXPECT_GE(clock.elapsed(), 290);

    workflow->teardown();
    delegate.reset();
    ViewControllerQV::setMaker({});
    // This authorisation lasts 1 s, longer than the 500 ms that the fixture waits, so the test
    // waits for its withdrawal itself.
    spinFor(int(wait * 1000) + 100);
}

// One field is taken through an empty scan, an accepted code and refusals, in that order. The
// refusal is set in the fake browser halfway through, so the order matters.
TEST_F(GateTest, ScannedSecureCodes)
{
    WorkflowViewControllerQV* workflow = makeKiosk();
    FakeBrowser* browser = browserOf(workflow);
    QLineEdit* field = workflow->fieldScanCode();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("ENTER SECURECODE ™"));

    // An empty scan does nothing.
    workflow->submitScannedCode(field);
    EXPECT_TRUE(browser->applied.isEmpty());

    // Accepted: the code the text carries goes to the browser, the field empties, no alert.
    field->setText(QStringLiteral("https://example.test/booking/AB12CD/"));
    workflow->submitScannedCode(field);
    // Out of the whole address only the last path part, "AB12CD", is passed on, without the
    // closing slash.
    EXPECT_EQ(browser->applied, QStringList{QStringLiteral("AB12CD")});
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(workflow->alertSecurecodeRefusal());

    // Refused twice in quick succession: one alert, the field emptied at once.
    browser->refusal = QStringLiteral("Code AB12CD has already been used today");
    field->setText(QStringLiteral("AB12CD"));
    workflow->submitScannedCode(field);
    EXPECT_TRUE(field->text().isEmpty());
    // A guarded pointer is used because the alert can be deleted after it is dismissed; it then
    // reads as null.
    QPointer<QMessageBox> alert = workflow->alertSecurecodeRefusal();
    ASSERT_TRUE(alert);
    field->setText(QStringLiteral("AB12CD"));
    workflow->submitScannedCode(field);
    // The second refusal finds the alert still up and must not open another.
    EXPECT_EQ(workflow->alertSecurecodeRefusal(), alert.data());
    ASSERT_TRUE(spinUntil([&] { return alert && alert->isVisible(); }, 2000));
    EXPECT_EQ(alert->text(), QStringLiteral("SecureCode™ not accepted"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Code AB12CD has already been used today"));
    ASSERT_EQ(MRVKLN_NSObjectOpenSave::alertButtons(alert).size(), 1);
    MRVKLN_NSObjectOpenSave::alertButtons(alert).first()->click();
    ASSERT_TRUE(spinUntil([&] { return !workflow->alertSecurecodeRefusal(); }, 2000));

    // The browser's refusal notification without a text says "Code refused".
    NotificationCenter::defaultCenter().post(ImageBrowserViewController::kSecurecodeRefusedNotification, QVariant(42));
    // The notification carries a number instead of a text, so the alert falls back to its general
    // wording.
    ASSERT_TRUE(spinUntil([&] { return workflow->alertSecurecodeRefusal() && workflow->alertSecurecodeRefusal()->isVisible(); }, 2000));
    EXPECT_EQ(workflow->alertSecurecodeRefusal()->informativeText(), QStringLiteral("Code refused"));
    workflow->alertSecurecodeRefusal()->reject();
    ASSERT_TRUE(spinUntil([&] { return !workflow->alertSecurecodeRefusal(); }, 2000));
}

// A typed code that could be read two ways never reaches the browser; the refusal says why.
TEST_F(GateTest, AmbiguousTypedCodesAreRefusedBeforeTheBrowser)
{
    WorkflowViewControllerQV* workflow = makeKiosk();
    FakeBrowser* browser = browserOf(workflow);
    QLineEdit* field = workflow->fieldScanCode();
    ASSERT_TRUE(field);
    // The encoded object holds a different code under each of two accepted keys, so there is no
    // single right reading.
    const QString bothKeys = QStringLiteral("data:application/json;base64,")
                             + QString::fromLatin1(QByteArray(R"({"b":"K1111","booking_id":"K2222"})").toBase64());
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("K4711") + QChar(0) + QStringLiteral("../../x"), QStringLiteral("Oops - Glitch with scanning for ID ...")},
        {bothKeys, QStringLiteral("The code holds both \"b\" and \"booking_id\"; it cannot be used")},
    };
    for (const auto& [text, message] : cases) {
        field->setText(text);
        workflow->submitScannedCode(field);
        // Nothing is applied in either round, so the list stays empty throughout the loop.
        EXPECT_TRUE(browser->applied.isEmpty()) << browser->applied.join(u' ').toStdString();
        EXPECT_TRUE(field->text().isEmpty());
        ASSERT_TRUE(spinUntil([&] { return workflow->alertSecurecodeRefusal() && workflow->alertSecurecodeRefusal()->isVisible(); }, 2000));
        EXPECT_EQ(workflow->alertSecurecodeRefusal()->informativeText(), message);
        workflow->alertSecurecodeRefusal()->reject();
        // The alert has to be gone before the next case, because a refusal that arrives while one
        // is up does not open a new one and the next message could not be checked.
        ASSERT_TRUE(spinUntil([&] { return !workflow->alertSecurecodeRefusal(); }, 2000));
    }
}
