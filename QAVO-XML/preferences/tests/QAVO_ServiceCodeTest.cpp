// The daily service code: its form, where its fixed part comes from, the gate's count and lock-out
// (also across a restart), and the panel that asks for it.
#include "QAVO_ServiceCode.h"
#include "QAVO_ServiceCodeGate.h"
#include "QAVO_ServiceCodeLockPanel.h"

#include "CapturedStderr.h"
#include "ControlSnapshot.h"
#include "PrivateKeyring.h"
#include "RunProcess.h"
#include "SpinUntil.h"

#include "QAVO_VirtualKeypad.h"

#include "Defaults.h"
#include "Paths.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The expected codes in the tests are written out in full with these digits, so a change here has
// to be made there too.
const QString kFixedPart = QStringLiteral("4821");

// Writes the fixed part where the README puts it, with the given mode.
void writeSecretFile(const QByteArray& content, QFile::Permissions permissions)
{
    const QString path = QAVO_ServiceCode::secretFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    // Sets the exact mode whatever the umask is; creating the file alone would not guarantee that.
    ASSERT_TRUE(QFile::setPermissions(path, permissions));
}

void writePrivateSecret()
{
    // Readable by its owner only, and with the line end that a text editor or echo leaves behind.
    writeSecretFile(kFixedPart.toLatin1() + '\n', QFile::ReadOwner | QFile::WriteOwner);
}

QString codeFor(const QDateTime& date)
{
    // Takes the fixed part as an argument and not from the file, so the expected code does not
    // depend on the lookup under test.
    return QAVO_ServiceCode::codeForDate(date, kFixedPart);
}

// A clock the test moves by hand.
struct TestClock
{
    // The seventh of the month gives the code 482107. At 14:00 the few minutes the tests add stay
    // within the same day, so the code does not change midway.
    QDateTime now = QDateTime(QDate(2025, 3, 7), QTime(14, 0));
    QAVO_ServiceCodeGate::Clock clock()
    {
        // Reads now afresh at each call, so assigning to it moves the time for a gate already
        // made. The function holds a pointer to this object, which must therefore stay in place
        // and outlive its use.
        return [this] { return now; };
    }
};

} // namespace

TEST(ServiceCode, DayOfMonthFollowsTheFixedPartAndChangesAtLocalMidnight)
{
    // The day is padded to two digits: 4821 and the 7th give 482107, the 10th gives 482110.
    // Neither month nor year enters the code.
    const struct
    {
        QDate date;
        const char* code;
    } cases[] = {{{2025, 3, 7}, "482107"}, {{2025, 3, 10}, "482110"}, {{2025, 1, 31}, "482131"}, {{2024, 2, 29}, "482129"}};
    for (const auto& c : cases)
        EXPECT_EQ(codeFor(QDateTime(c.date, QTime(12, 0))), QLatin1String(c.code)) << c.date.toString().toStdString();

    // matches() is not given the fixed part and has to find it itself, so the file must exist
    // before the calls below.
    writePrivateSecret();
    const QDateTime beforeMidnight(QDate(2025, 3, 7), QTime(23, 59, 59));
    const QDateTime afterMidnight(QDate(2025, 3, 8), QTime(0, 0, 0));
    // The two times are one second apart: the old code ends and the new one begins at midnight,
    // with no overlap.
    EXPECT_TRUE(QAVO_ServiceCode::matches(QStringLiteral("482107"), beforeMidnight));
    EXPECT_FALSE(QAVO_ServiceCode::matches(QStringLiteral("482107"), afterMidnight));
    EXPECT_TRUE(QAVO_ServiceCode::matches(QStringLiteral("482108"), afterMidnight));
    // Same length, differing in the first or the last byte; shorter, longer and empty.
    for (const char* wrong : {"582107", "482108", "48210", "4821070", ""})
        EXPECT_FALSE(QAVO_ServiceCode::matches(QLatin1String(wrong), beforeMidnight)) << wrong;
}

TEST(ServiceCode, SecretFileIsTakenOnlyWhenPrivateAndFourDigits)
{
    // Has to come before the first write, as it expects that no fixed part is stored anywhere yet.
    EXPECT_FALSE(QAVO_ServiceCode::fixedPart());
    // The line end is optional and reading by the owner is enough. The third row holds the right
    // digits and is refused for its mode alone; the rows after it have a private mode and fail on
    // their content: too short, not all digits, far too long.
    const struct
    {
        QByteArray content;
        QFile::Permissions permissions;
        bool taken;
    } cases[] = {
        {"4821\n", QFile::ReadOwner | QFile::WriteOwner, true},
        {"4821", QFile::ReadOwner, true},
        {"4821\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, false},
        {"482", QFile::ReadOwner | QFile::WriteOwner, false},
        {"48a1", QFile::ReadOwner | QFile::WriteOwner, false},
        {QByteArray(4096, '1'), QFile::ReadOwner | QFile::WriteOwner, false},
    };
    for (const auto& c : cases) {
        writeSecretFile(c.content, c.permissions);
        // Made after the file is written and anew for each case, so the log holds only what this
        // one lookup reports.
        CapturedStderr captured;
        const std::optional<QString> fixed = QAVO_ServiceCode::fixedPart();
        const QString log = captured.text();
        EXPECT_EQ(fixed.has_value(), c.taken) << c.content.left(16).constData();
        if (c.taken)
            EXPECT_EQ(*fixed, kFixedPart);
        else
            EXPECT_TRUE(log.contains(QAVO_ServiceCode::secretFilePath()));
        // The log names the file, never what it holds.
        EXPECT_FALSE(log.contains(QStringLiteral("4821")));
    }
    // A link in its place is not followed.
    QFile::remove(QAVO_ServiceCode::secretFilePath());
    // The link's target has valid digits and a private mode, so the link itself is the only reason
    // left to refuse it.
    const QString elsewhere = QDir::temp().filePath(QStringLiteral("service-code-elsewhere"));
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("4821");
    target.close();
    QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(QFile::link(elsewhere, QAVO_ServiceCode::secretFilePath()));
    EXPECT_FALSE(QAVO_ServiceCode::fixedPart());
}

using ServiceCodeKeyring = PrivateKeyringTest;

// The README's line, typed as support staff would.
TEST_F(ServiceCodeKeyring, FixedPartStoredWithTheReadmeCommandUnlocks)
{
    const QString secretTool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
    ASSERT_FALSE(secretTool.isEmpty()) << "secret-tool is not installed (scripts/setup-deps.sh installs it)";
    // Starts before isConfigured(), because the log line of that first failed lookup is what the
    // end of the test looks for.
    CapturedStderr captured;
    EXPECT_FALSE(QAVO_ServiceCode::isConfigured());
    QProcess store;
    store.start(secretTool, {QStringLiteral("store"), QStringLiteral("--label=QAVO service code"), QStringLiteral("xdg:schema"),
                             QStringLiteral("com.morvikalune.keychain.GenericPassword"), QStringLiteral("service"),
                             QAVO_ServiceCode::kKeyringService, QStringLiteral("account"), QAVO_ServiceCode::kKeyringAccount});
    ASSERT_TRUE(store.waitForStarted(scaledTimeoutMs(10000)));
    // The secret goes in through standard input and so does not appear among the process
    // arguments. Closing the channel marks its end; without that secret-tool would go on waiting
    // for more. The digits differ from kFixedPart, so they cannot have come from a file written by
    // another test.
    store.write("7305");
    store.closeWriteChannel();
    ASSERT_TRUE(store.waitForFinished(scaledTimeoutMs(20000)));
    ASSERT_EQ(store.exitCode(), 0) << store.readAllStandardError().constData();

    // Compares an optional with a text, so a lookup that finds nothing fails here too.
    ASSERT_EQ(QAVO_ServiceCode::fixedPart(), QStringLiteral("7305"));
    // The time is taken once, so the code and its check use the same day even if midnight passes
    // between them.
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_TRUE(QAVO_ServiceCode::matches(QAVO_ServiceCode::codeForDate(now, QStringLiteral("7305")), now));
    const QString log = captured.text();
    // The missing setting was named by where it lives, and the secret never shows.
    EXPECT_TRUE(log.contains(QAVO_ServiceCode::kKeyringService));
    EXPECT_FALSE(log.contains(QStringLiteral("7305")));
}

TEST(ServiceCodeGate, FourWrongThenRightUnlocksAndTheFifthLocksForFiveMinutes)
{
    TestClock clock;
    const QString file = QDir::temp().filePath(QStringLiteral("gate-state"));
    QAVO_ServiceCodeGate gate(file, clock.clock(), [](const QString& entry, const QDateTime&) { return entry == QLatin1String("111111"); });
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(gate.submit(QStringLiteral("000000")), QAVO_ServiceCodeGate::WrongCode);
    EXPECT_EQ(gate.attemptsRemaining(), 1);
    EXPECT_EQ(gate.submit(QStringLiteral("111111")), QAVO_ServiceCodeGate::Accepted);
    // An accepted code sets the count back to zero, so it takes five more wrong ones to lock the
    // gate below.
    EXPECT_EQ(gate.failedAttempts(), 0);

    for (int i = 0; i < 4; ++i)
        gate.submit(QStringLiteral("000000"));
    // The fifth wrong entry itself reports the lock-out and not WrongCode, so a caller learns of
    // it at once.
    EXPECT_EQ(gate.submit(QStringLiteral("000000")), QAVO_ServiceCodeGate::LockedOut);
    EXPECT_TRUE(gate.isLocked());
    EXPECT_EQ(gate.lockRemainingSeconds(), 300);
    // Refused while locked, even the right code, and nothing changes.
    clock.now = clock.now.addMSecs(299'500);
    // Half a second is left of the 300, and it is rounded up to 1; a locked gate thus does not
    // show 0 seconds.
    EXPECT_EQ(gate.lockRemainingSeconds(), 1);
    EXPECT_EQ(gate.submit(QStringLiteral("111111")), QAVO_ServiceCodeGate::LockedOut);
    // An entry refused during the lock-out is not counted as a further failure.
    EXPECT_EQ(gate.failedAttempts(), 5);

    // A restart keeps the count and the lock-out; the state file is private.
    QAVO_ServiceCodeGate restarted(file, clock.clock(), [](const QString&, const QDateTime&) { return false; });
    EXPECT_TRUE(restarted.isLocked());
    EXPECT_EQ(restarted.lockRemainingSeconds(), 1);
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);

    // Once it has run out, the next submission starts again from five attempts.
    clock.now = clock.now.addSecs(1);
    // The clock now stands 300.5 seconds after the lock-out began, half a second past its end.
    EXPECT_FALSE(restarted.isLocked());
    EXPECT_EQ(restarted.submit(QStringLiteral("000000")), QAVO_ServiceCodeGate::WrongCode);
    // The old five failures are dropped before this one is counted: five attempts less one leaves
    // four.
    EXPECT_EQ(restarted.attemptsRemaining(), 4);
}

TEST(ServiceCodeGate, HostileStateFilesNeitherLockForeverNorGiveAttemptsBack)
{
    TestClock clock;
    const QString file = QDir::temp().filePath(QStringLiteral("gate-hostile"));
    // The file object goes out of scope at the end of the lambda, which flushes and closes it
    // before a gate reads the file.
    const auto write = [&file](const QByteArray& bytes) {
        QFile state(file);
        ASSERT_TRUE(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
        state.write(bytes);
    };
    // Values out of range are brought back to their limits: an end 100 years away becomes a lock
    // of 300 seconds, and a huge count becomes 5. That count alone does not lock, as no end time
    // is stored with it. A negative count and text that is not a number are read as zero.
    const struct
    {
        QByteArray content;
        qint64 failed;
        qint64 remaining;
    } cases[] = {
        {"lockedUntil=" + QByteArray::number(clock.now.addYears(100).toMSecsSinceEpoch()) + "\n", 0, 300},
        {"failedAttempts=99999999999\n", 5, 0},
        {"failedAttempts=-3\nlockedUntil=nonsense\n", 0, 0},
        {QByteArray(100000, 'x'), 0, 0},
        {"\0\0\0failedAttempts=2", 0, 0},
    };
    for (const auto& c : cases) {
        write(c.content);
        // The state is read when a gate is made, so each case needs a new one.
        QAVO_ServiceCodeGate gate(file, clock.clock(), [](const QString&, const QDateTime&) { return false; });
        EXPECT_EQ(gate.failedAttempts(), c.failed) << c.content.left(40).constData();
        EXPECT_EQ(gate.lockRemainingSeconds(), c.remaining) << c.content.left(40).constData();
    }
}

// Drives the panel through the gate shared by the whole process, with the clock in the test's
// hands. The shared gate outlives each test, so set-up gives it this clock and reads its stored
// state again, and tear-down has to undo the clock.
class ServiceCodePanel : public testing::Test
{
protected:
    void SetUp() override
    {
        gate().setClock(clock.clock());
        gate().reload();
    }
    void TearDown() override
    {
        // The gate's clock points into this fixture, so it is taken away before the fixture is
        // destroyed. The panel may already be gone by then; its pointer is null in that case and
        // the delete does nothing.
        gate().setClock({});
        delete panel.data();
    }
    static QAVO_ServiceCodeGate& gate() { return QAVO_ServiceCodeGate::sharedGate(); }
    QAVO_ServiceCodeLockPanel* showPanel()
    {
        panel = new QAVO_ServiceCodeLockPanel;
        panel->show();
        // An ASSERT cannot be used here, since it returns without a value and this method returns
        // the panel.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel));
        return panel;
    }
    void type(const QString& text)
    {
        panel->fieldEntry()->setFocus();
        QTest::keyClicks(panel->fieldEntry(), text);
    }
    TestClock clock;
    // Accepting a code closes the panel, which then goes by itself.
    QPointer<QAVO_ServiceCodeLockPanel> panel;
};

TEST_F(ServiceCodePanel, TypedAndPastedTextKeepsTheFirstSixDigits)
{
    writePrivateSecret();
    showPanel();
    EXPECT_FALSE(panel->buttonUnlock()->isEnabled());
    // The letter and the space are dropped, which leaves three digits; Unlock needs all six.
    type(QStringLiteral("4a8 2"));
    EXPECT_EQ(panel->fieldEntry()->text(), QStringLiteral("482"));
    EXPECT_FALSE(panel->buttonUnlock()->isEnabled());
    panel->fieldEntry()->clear();
    // Other characters are removed before the text is cut to six. Cutting first would keep
    // "12a345" and leave only five digits.
    QApplication::clipboard()->setText(QStringLiteral("12a3456789"));
    QTest::keySequence(panel->fieldEntry(), QKeySequence::Paste);
    EXPECT_EQ(panel->fieldEntry()->text(), QStringLiteral("123456"));
    EXPECT_TRUE(panel->buttonUnlock()->isEnabled());
    // The keypad types into the field like the keyboard.
    panel->fieldEntry()->clear();
    // 9 and 8 are entered, the delete key takes the 8 away again, and 7 makes it 97.
    for (const QString& key : {QStringLiteral("9"), QStringLiteral("8"), QString(QAVO_VirtualKeypad::kDeleteKey), QStringLiteral("7")})
        panel->keypad()->fireKey(key);
    EXPECT_EQ(panel->fieldEntry()->text(), QStringLiteral("97"));
}

TEST_F(ServiceCodePanel, WrongCodesCountDownToALockOutThatSurvivesARestart)
{
    writePrivateSecret();
    showPanel();
    const auto expectMessage = [this](const QString& text) { EXPECT_EQ(panel->labelMessage()->text(), text); };
    // Runs through the first four wrong codes, sent with Return; the fifth goes through the
    // button, so both ways of sending are covered. The last round expects the singular "attempt".
    for (int left = 4; left >= 1; --left) {
        type(QStringLiteral("000000"));
        QTest::keyClick(panel->fieldEntry(), Qt::Key_Return);
        // The field is emptied after a wrong code, so the next six digits do not add to the old
        // ones.
        EXPECT_TRUE(panel->fieldEntry()->text().isEmpty());
        expectMessage(left == 1 ? QStringLiteral("Wrong code. 1 attempt left.") : QStringLiteral("Wrong code. %1 attempts left.").arg(left));
    }
    type(QStringLiteral("000000"));
    panel->buttonUnlock()->click();
    expectMessage(QStringLiteral("Too many attempts. Try again in 300 seconds."));
    EXPECT_FALSE(panel->buttonUnlock()->isEnabled());
    // The countdown timer exists only during a lock-out; further down its absence is the sign that
    // the lock has ended.
    ASSERT_TRUE(panel->timerCountdown());
    EXPECT_EQ(panel->timerCountdown()->interval(), 1000);
    // Each tick shows the time left by the clock.
    clock.now = clock.now.addSecs(3);
    // The timer runs in real time but the message is worked out from the test's clock: 300 less 3
    // gives 297 at the next tick, where counting ticks would give 299.
    ASSERT_TRUE(spinUntil([&] { return panel->labelMessage()->text() == QStringLiteral("Too many attempts. Try again in 297 seconds."); }, 5000));
    // The right code is refused while locked.
    type(codeFor(clock.now));
    EXPECT_FALSE(panel->buttonUnlock()->isEnabled());
    // Called directly, so the refusal is shown not to rest on the disabled button alone.
    panel->submit();
    EXPECT_FALSE(panel->didAuthorize());
    EXPECT_FALSE(saveControlSnapshot(panel, QStringLiteral("QAVO_ServiceCodeLockPanel-locked")).isEmpty());

    // The station restarts: a new panel still counts down from the stored end.
    delete panel.data();
    // Reads the state file again, as a newly started program would. The clock has not moved, so
    // the new panel must show the same 297 seconds.
    gate().reload();
    showPanel();
    expectMessage(QStringLiteral("Too many attempts. Try again in 297 seconds."));

    // After the lock-out the right code unlocks and the count starts again.
    clock.now = clock.now.addSecs(297);
    // The 3 and 297 seconds add up to exactly 300, which already counts as the end of the lock.
    // The panel notices it at its next tick, so the test waits for the timer to go.
    ASSERT_TRUE(spinUntil([&] { return !panel->timerCountdown(); }, 5000));
    type(codeFor(clock.now));
    EXPECT_TRUE(panel->buttonUnlock()->isEnabled());
    panel->buttonUnlock()->click();
    // Asked straight after the click, while the panel still exists.
    EXPECT_TRUE(panel->didAuthorize());
    EXPECT_EQ(gate().failedAttempts(), 0);
}

TEST_F(ServiceCodePanel, WithoutAFixedPartThePanelSaysWhyAndUnlocksNothing)
{
    CapturedStderr captured;
    showPanel();
    EXPECT_EQ(panel->labelMessage()->text(), QAVO_ServiceCodeLockPanel::kNotConfiguredMessage);
    EXPECT_FALSE(panel->fieldEntry()->isEnabled());
    // Setting the text from code works on a disabled field too, so submit() is tried with six
    // digits present. With no code to compare against, the try must not count as a failure.
    panel->fieldEntry()->setText(QStringLiteral("123456"));
    panel->submit();
    EXPECT_FALSE(panel->didAuthorize());
    EXPECT_EQ(gate().failedAttempts(), 0);
    EXPECT_TRUE(captured.text().contains(QAVO_ServiceCode::secretFilePath()));
}

TEST_F(ServiceCodePanel, NeitherCodeNorSecretReachesTheLogOrTheSettings)
{
    writePrivateSecret();
    CapturedStderr captured;
    showPanel();
    // One wrong and one right code, so that the messages of both outcomes are in the log that is
    // searched below.
    type(QStringLiteral("999999"));
    panel->submit();
    type(codeFor(clock.now));
    panel->submit();
    EXPECT_TRUE(panel->didAuthorize());
    // Writes the settings out, so that the file read next holds their current state.
    ASSERT_TRUE(Defaults::standard().synchronize());
    QFile settings(Defaults::standard().filePath());
    const QByteArray stored = settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
    const QString log = captured.text();
    // Shows that the capture was working; without it an empty log would pass the checks that
    // follow.
    EXPECT_TRUE(log.contains(QStringLiteral("unlocked")));
    // The fixed part is looked for by itself as well, since it could show up without the day after
    // it.
    for (const QString& secret : {kFixedPart, codeFor(clock.now), QStringLiteral("999999")}) {
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(stored.contains(secret.toLatin1())) << secret.toStdString();
    }
}
