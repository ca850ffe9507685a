// The barcode-scanner key monitor, fed with real key events offscreen: bursts typed into the
// workflow window, timed by the test.
#include "WorkflowFakes.h"

#include "QAVO_BarcodeMonitor.h"

#include "Defaults.h"
#include "NotificationCenter.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

namespace {

// The customer-queue panel's content, known to the monitor by its class name.
class CustomerQueue : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// Fixture for the tests below: keys are typed into a real widget, the monitor collects them in
// scanBuffer(), and each detected code lands in codes through the notification centre. Tests type
// a burst, let it close, and then compare codes.
class BarcodeMonitor : public WorkflowWindowTest
{
protected:
    void SetUp() override
    {
        // The limits live in the standard defaults and would carry over from another test, so both
        // are cleared before the monitor is fetched.
        Defaults::standard().removeObjectForKey(QAVO_BarcodeMonitor::kLengthMinimumKey);
        Defaults::standard().removeObjectForKey(QAVO_BarcodeMonitor::kLengthMaximumKey);
        WorkflowWindowTest::SetUp();
        delegate->barcodeKeyDownMonitor();
        monitor = qobject_cast<QAVO_BarcodeMonitor*>(delegate->eventMonitorKeyDown());
        ASSERT_TRUE(monitor);
        // The lambda writes to codes through this, so owner goes along with the registration; it
        // is declared after codes and is therefore destroyed before it.
        NotificationCenter::defaultCenter().addObserver(QAVO_BarcodeMonitor::kBarcodeDetectedNotification, {}, {},
                                                        [this](const Notification& notification) {
            codes.append(notification.object.toString());
        }, &owner);
        delegate->showWorkflowWindow(nullptr);
        workflow->field->setFocus();
    }
    void TearDown() override
    {
        // The maximum is not cleared here; the test that stores it removes it itself.
        Defaults::standard().removeObjectForKey(QAVO_BarcodeMonitor::kLengthMinimumKey);
        WorkflowWindowTest::TearDown();
    }

    // Types the characters 20 ms apart, then Return when asked. Answers false when the machine
    // stalled so long between two keys that the burst could have closed.
    bool type(QWidget* target, const QString& text, bool withReturn = true)
    {
        QElapsedTimer gap;
        qint64 longest = 0;
        gap.start();
        for (QChar c : text) {
            QTest::keyClick(target, c.toLatin1());
            // From the second character on, the measured gap includes the 20 ms wait after the
            // previous key as well as the handling of the key itself.
            longest = std::max(longest, gap.restart());
            QTest::qWait(20);
        }
        if (withReturn)
            QTest::keyClick(target, Qt::Key_Return);
        // Covers the stretch after the last character, including the Return when one was typed.
        longest = std::max(longest, gap.elapsed());
        // 250 ms leaves a margin of 80 ms below the 0.33 s after which a burst closes.
        return longest < 250;
    }
    // Waits until the burst has closed (the buffer empties 0.33 s after the last key).
    void waitForBurstToClose()
    {
        ASSERT_TRUE(spinUntil([&] { return monitor->scanBuffer().isEmpty(); }));
        // The buffer may be empty from the outset, for instance when no key was collected, so a
        // fixed wait longer than 0.33 s follows in either case.
        spinFor(450);
    }
    // Types until one burst went through without a stall (a loaded machine may pause).
    void typeBurst(QWidget* target, const QString& text, bool withReturn = true)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Codes from a stalled attempt are dropped, so the caller sees only those of the last
            // one. Text typed into the target by earlier attempts does stay there.
            codes.clear();
            const bool steady = type(target, text, withReturn);
            waitForBurstToClose();
            if (steady)
                return;
        }
        FAIL() << "the machine never typed a steady burst";
    }

    QAVO_BarcodeMonitor* monitor = nullptr;
    QStringList codes;
    QObject owner;
};

TEST_F(BarcodeMonitor, ScannerBurstEndingWithReturnIsOneCodeAndTheKeysStillArrive)
{
    typeBurst(workflow->field, QStringLiteral("12345678"));
    EXPECT_EQ(codes, QStringList{QStringLiteral("12345678")});
    // Only the end is compared, because a repeated attempt leaves its characters in front.
    EXPECT_TRUE(workflow->field->text().endsWith(QLatin1String("12345678")));
}

struct LengthCase
{
    const char* typed;
    bool withReturn;
    int storedMinimum;   // -1: nothing stored
    bool posted;
};

// GoogleTest finds this overload by the argument's type and uses it to name the case in failure
// messages.
void PrintTo(const LengthCase& c, std::ostream* out)
{
    *out << '"' << c.typed << '"' << (c.withReturn ? " + Return" : "") << ", minimum " << c.storedMinimum;
}

class BarcodeLengths : public BarcodeMonitor, public testing::WithParamInterface<LengthCase>
{
};

TEST_P(BarcodeLengths, OnlyPlausibleBurstsEndingWithReturnArePosted)
{
    const LengthCase c = GetParam();
    // The monitor already exists at this point, so the "123" case with minimum 2 passes only if
    // the stored limit is read after its creation.
    if (c.storedMinimum >= 0)
        Defaults::standard().setInteger(QAVO_BarcodeMonitor::kLengthMinimumKey, c.storedMinimum);
    typeBurst(workflow->field, QString::fromLatin1(c.typed), c.withReturn);
    EXPECT_EQ(codes, c.posted ? QStringList{QString::fromLatin1(c.typed)} : QStringList{});
    EXPECT_TRUE(monitor->scanBuffer().isEmpty());
}

// With nothing stored, "123" is refused and "1234" accepted, which puts the built-in minimum at 4.
// Eight digits without Return are no code, while plain letters with Return are.
INSTANTIATE_TEST_SUITE_P(Scans, BarcodeLengths,
                         testing::Values(LengthCase{"123", true, -1, false}, LengthCase{"123", true, 2, true},
                                         LengthCase{"1234", true, -1, true}, LengthCase{"12345678", false, -1, false},
                                         LengthCase{"secret", true, -1, true}),
                         [](const testing::TestParamInfo<LengthCase>& info) {
                             // Test names must be unique and alphanumeric: the two "123" cases
                             // become 123Return and 123ReturnMinimum2.
                             return std::string(info.param.typed) + (info.param.withReturn ? "Return" : "NoReturn")
                                    + (info.param.storedMinimum >= 0 ? "Minimum" + std::to_string(info.param.storedMinimum) : "");
                         });

TEST_F(BarcodeMonitor, LongerThanTheMaximumIsNotACode)
{
    // Six characters are typed against a maximum of five, so the whole burst is rejected rather
    // than cut to length.
    Defaults::standard().setInteger(QAVO_BarcodeMonitor::kLengthMaximumKey, 5);
    typeBurst(workflow->field, QStringLiteral("123456"));
    EXPECT_TRUE(codes.isEmpty());
    Defaults::standard().removeObjectForKey(QAVO_BarcodeMonitor::kLengthMaximumKey);
}

TEST_F(BarcodeMonitor, APauseStartsTheBufferAfresh)
{
    // Both halves must be steady in the same attempt, so the pair is repeated as a whole instead
    // of through typeBurst().
    for (int attempt = 0; attempt < 5; ++attempt) {
        codes.clear();
        const bool steady = type(workflow->field, QStringLiteral("9999"), false);
        waitForBurstToClose();
        const bool steadyAgain = type(workflow->field, QStringLiteral("5678"));
        waitForBurstToClose();
        if (steady && steadyAgain)
            break;
    }
    // Had the pause not emptied the buffer, the code would read 99995678.
    EXPECT_EQ(codes, QStringList{QStringLiteral("5678")});
}

TEST_F(BarcodeMonitor, KeysWithControlOrInOtherWindowsAreNotCollected)
{
    // A window of its own, such as the preferences.
    QWidget other;
    auto* field = new QLineEdit(&other);
    other.show();
    field->setFocus();
    typeBurst(field, QStringLiteral("12345678"));
    EXPECT_TRUE(codes.isEmpty());

    // These keys go to the window that does collect, so only the Control modifier keeps them out;
    // the plain Return then finds nothing to complete.
    for (QChar c : QStringLiteral("12345678"))
        QTest::keyClick(workflow->field, c.toLatin1(), Qt::ControlModifier);
    QTest::keyClick(workflow->field, Qt::Key_Return);
    waitForBurstToClose();
    EXPECT_TRUE(codes.isEmpty());
}

TEST_F(BarcodeMonitor, NewCustomerAndFullScreenWindowsCollect)
{
    QWidget newCustomer;
    // The monitor can tell this window only by its autosave name; the slide show below has no name
    // and counts because it is full screen.
    QAVO_WindowFrameAutosave::setFrameAutosaveName(&newCustomer, QAVO_WindowFrameAutosave::kNewCustomerName);
    auto* field = new QLineEdit(&newCustomer);
    newCustomer.show();
    typeBurst(field, QStringLiteral("C0FFEE"));
    EXPECT_EQ(codes, QStringList{QStringLiteral("C0FFEE")});

    QWidget slideShow;
    auto* view = new QLineEdit(&slideShow);
    slideShow.showFullScreen();
    typeBurst(view, QStringLiteral("GROUP42"));
    EXPECT_EQ(codes, QStringList{QStringLiteral("GROUP42")});
}

// With a child window on the workflow window, only the customer-queue panel lets scans through.
TEST_F(BarcodeMonitor, ChildWindowsOfTheWorkflowWindow)
{
    auto* queuePanel = new QWidget(delegate->windowControllerWorkflow(), Qt::Tool);
    new CustomerQueue(queuePanel);
    queuePanel->show();
    typeBurst(workflow->field, QStringLiteral("12345678"));
    EXPECT_EQ(codes, QStringList{QStringLiteral("12345678")});

    // The queue panel is still open here, so its presence does not outweigh another child window.
    auto* otherChild = new QDialog(delegate->windowControllerWorkflow());
    otherChild->show();
    typeBurst(workflow->field, QStringLiteral("87654321"));
    EXPECT_TRUE(codes.isEmpty());
    delete otherChild;
    delete queuePanel;
}

TEST_F(BarcodeMonitor, ShiftAloneHidesExpertFeatures)
{
    QVariantList posted;
    NotificationCenter::defaultCenter().addObserver(QAVO_BarcodeMonitor::kShowExpertFeaturesDidChange, {}, {},
                                                    [&](const Notification& n) { posted.append(n.object); }, &owner);
    delegate->setShowExpertFeatures(true);
    // Shift goes down and up with no other key between, which is what sets this apart from typing
    // a capital letter.
    QTest::keyPress(workflow->field, Qt::Key_Shift);
    QTest::keyRelease(workflow->field, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_TRUE(workflow->browser.hideExpertFeatures());
    EXPECT_EQ(workflow->browser.hideExpertFeaturesCalls, 1);
    EXPECT_FALSE(delegate->showExpertFeatures());
    // The observer was registered before expert features were switched on, so a single false also
    // shows that switching them on posted nothing here.
    EXPECT_EQ(posted, QVariantList{QVariant(false)});
    EXPECT_TRUE(monitor->scanBuffer().isEmpty());
}

} // namespace

#include "QAVO_BarcodeMonitorTest.moc"
