// Launch diagnostics of the application delegate: the translocation check and the relaunch test
// menu, which repeats the daily relaunch on demand. The menu is for developers only: it exists only
// while the setting "prefShowDebugMenu" is on, and no test relaunch continues while it is off.
#include "AppDelegate.h"

#include "LaunchLog.h"
#include "QAVO.h"
#include "Watchdog.h"

#include "Logger.h"
#include "MRVKLN_NSDateAdditions.h"
#include "MRVKLN_NSObjectOpenSave.h"

#include "Defaults.h"
#include "Paths.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QUrl>

#include <algorithm>
#include <atomic>

// Drives test relaunches from a menu, with the launch log as the record of what happened. Timed
// items go through one arming routine, which turns a delay into a wall-clock hour and minute, logs
// the result and hands both to the routine behind the daily relaunch. A series has to outlive the
// process that each relaunch ends, so its remaining count is kept in the defaults and
// qavo_continueRepeatsIfAny takes it up in a later process. Cancelling therefore works in two
// places: a flag in memory for the run already armed, and the stored count for the runs after it.
const QString AppDelegate::kShowDebugMenuKey = QStringLiteral("prefShowDebugMenu");
// Counts the runs still to be armed after the current one, not the total of the series.
const QString AppDelegate::kDupIconTestRepeatsRemainingKey = QStringLiteral("QAVODupIconTestRepeatsRemaining");

namespace {

// Arming passes on only an hour and a minute, so the seconds of the target are lost. With 10
// seconds at 10:15:50 the target 10:16:00 would work, but at 10:15:20 it would be 10:15, already
// past. A full minute always reaches a later minute.
constexpr double kMinimumArmingSeconds = 60.0;
// Far above the longest delay the menu offers, 300 seconds, so a normal arming stays below it and
// a roll to the next day exceeds it.
constexpr double kArmWarningSeconds = 3600.0;

// Set by the cancel item; an armed relaunch that finds it set stays put. Memory only.
std::atomic<bool> g_testRelaunchCancelled{false};

bool debugMenuIsOn()
{
    // The false value is registered here, on each call, so the answer does not depend on whether
    // the application's own defaults were registered earlier. A stored value still wins.
    Defaults& defaults = Defaults::standard();
    defaults.registerDefaults({{AppDelegate::kShowDebugMenuKey, false}});
    return defaults.boolForKey(AppDelegate::kShowDebugMenuKey);
}

void showAlert(const QString& routine, const QString& message, const QString& informative)
{
    MRVKLN_NSObjectOpenSave::alertPanelWithOptions(
        nullptr,
        {{MRVKLN_NSObjectOpenSave::kMessageTextKey, message},
         {MRVKLN_NSObjectOpenSave::kInformativeTextKey, informative},
         {MRVKLN_NSObjectOpenSave::kAlertStyleKey, MRVKLN_NSObjectOpenSave::kAlertStyleCritical}},
        [routine, message](QMessageBox*, qint64 response) {
            // Logged once the alert is answered; the routine name tells which menu action raised
            // it.
            Logger::setError(QStringLiteral("%1:alert %2 returned %3").arg(routine, Logger::escaped(message)).arg(response));
        });
}

} // namespace

void AppDelegate::MenuDeleter::operator()(QMenu* menu) const
{
    delete menu;
}

// Translocation (a copy run from a temporary, read-only place because it was not moved into
// place) does not happen on this platform, so there is nothing to check or report.
void AppDelegate::qavo_checkForAppTranslocation()
{
}

void AppDelegate::installRelaunchTestMenu()
{
    // A second call keeps the existing menu, so the items are neither added nor connected twice.
    if (m_relaunchTestMenu || !debugMenuIsOn())
        return;
    m_relaunchTestMenu.reset(new QMenu(QStringLiteral("DEBUG")));
    QMenu* menu = m_relaunchTestMenu.get();
    const auto item = [this, menu](const QString& title, void (AppDelegate::*action)(QObject*)) {
        QAction* added = menu->addAction(title);
        // The delegate is the connection's context object, so Qt drops the connection when the
        // delegate is destroyed and the captured pointer is not used after that.
        connect(added, &QAction::triggered, this, [this, action, added] { (this->*action)(added); });
    };
    item(QStringLiteral("Quit & Relaunch NOW (no timer)"), &AppDelegate::qavo_testRelaunchNow);
    item(QStringLiteral("Relaunch in ~2 min (same routine as 06:26)"), &AppDelegate::qavo_testRelaunchIn2Min);
    item(QStringLiteral("Relaunch in ~5 min"), &AppDelegate::qavo_testRelaunchIn5Min);
    item(QStringLiteral("Relaunch in ~1 min"), &AppDelegate::qavo_testRelaunchIn1Min);
    item(QStringLiteral("Relaunch 3x, ~2 min apart"), &AppDelegate::qavo_testRelaunchRepeat3);
    item(QStringLiteral("Cancel pending relaunch"), &AppDelegate::qavo_testCancelPending);
    menu->addSeparator();
    item(QStringLiteral("Count my running instances now"), &AppDelegate::qavo_testCountInstances);
    item(QStringLiteral("Open QAVO-dup-icon.log"), &AppDelegate::qavo_testOpenLog);
    menu->addSeparator();
    menu->addAction(QStringLiteral("temporary diagnostics - remove before shipping"))->setEnabled(false);
    // The menu bar does not take ownership of the menu; it stays with m_relaunchTestMenu.
    if (QMenuBar* bar = mainMenu())
        bar->addMenu(menu);
    qavoLaunchLog(QStringLiteral("DEBUG test menu installed -- REMOVE BEFORE SHIPPING (QAVO_RELAUNCH_TEST_MENU)."));
}

void AppDelegate::qavo_continueRepeatsIfAny()
{
    Defaults& defaults = Defaults::standard();
    const qint64 remaining = defaults.integerForKey(kDupIconTestRepeatsRemainingKey);
    if (remaining <= 0)
        return;
    // A series left over from when the developer menu was on ends here.
    if (!debugMenuIsOn()) {
        // Dropping the count keeps the old series from resuming when the menu is turned on again
        // later.
        defaults.removeObjectForKey(kDupIconTestRepeatsRemainingKey);
        return;
    }
    // The count goes down before the run is armed, because the relaunch ends this process. A
    // series stored as 2 is read as 2, then 1, then 0 in successive processes: two more runs are
    // armed and the third start does nothing.
    defaults.setInteger(kDupIconTestRepeatsRemainingKey, remaining - 1);
    defaults.synchronize();
    qavo_armRelaunchInSeconds(120, QStringLiteral("repeat run, %1 left after this one").arg(remaining - 1));
}

QDateTime AppDelegate::relaunchTestFireDate(const QDateTime& now, double seconds, int* hour, int* minute)
{
    // At 10:15:40 a delay of 120 seconds gives 10:17:40, and the caller gets 10 and 17. The run is
    // thus due at 10:17, up to a minute sooner than asked.
    const QDateTime target = now.addMSecs(qint64(std::max(seconds, kMinimumArmingSeconds) * 1000.0));
    *hour = target.time().hour();
    *minute = target.time().minute();
    return MRVKLN_NSDateAdditions::nextDateAtHour(now, *hour, *minute);
}

void AppDelegate::qavo_armRelaunchInSeconds(double seconds, const QString& note)
{
    const QDateTime now = QDateTime::currentDateTime();
    int hour = 0;
    int minute = 0;
    const QDateTime fire = relaunchTestFireDate(now, seconds, &hour, &minute);
    // Without this reset, a cancel made earlier in the same process would also stop the new run at
    // its fire time.
    g_testRelaunchCancelled = false;
    const double untilFire = double(now.msecsTo(fire)) / 1000.0;
    qavoLaunchLog(QStringLiteral("ARM: %1 -- performAutoRelaunchAtHour:%2 minute:%3 resolves to %4 (%5s from now). %6")
                      .arg(note)
                      .arg(hour)
                      .arg(minute)
                      .arg(qavoDateDescription(fire), QString::number(untilFire, 'f', 0), qavoInstanceCensus()));
    if (untilFire > kArmWarningSeconds)
        qavoLaunchLog(QStringLiteral("ARM WARNING: that resolved MORE THAN AN HOUR out -- the wall time had already passed and "
                                     "nextDateAtHour: added a day. Not what you wanted."));
    // The flag is read when the time comes, not when arming, so a cancel made at any moment before
    // then takes effect. The timer itself keeps running.
    QAVO::performAutoRelaunchAtHour(hour, minute, [] {
        if (g_testRelaunchCancelled) {
            qavoLaunchLog(QStringLiteral("CANCELLED: armed test relaunch reached its fire time but was cancelled; staying put."));
            return;
        }
        qavoLaunchLog(QStringLiteral("EXIT: armed test relaunch firing -- calling [Watchdog quitAndRelaunch], identical to the 06:26 path. %1")
                          .arg(qavoInstanceCensus()));
        Watchdog::quitAndRelaunch();
    });
}

void AppDelegate::qavo_testRelaunchNow(QObject*)
{
    // Written before the call, since the process is about to be replaced.
    qavoLaunchLog(QStringLiteral("EXIT: INSTANT test relaunch (no timer) -- calling [Watchdog quitAndRelaunch] directly, the same call "
                                 "the 06:26 block makes. %1")
                      .arg(qavoInstanceCensus()));
    Watchdog::quitAndRelaunch();
}

void AppDelegate::qavo_testRelaunchIn2Min(QObject*)
{
    qavo_armRelaunchInSeconds(120, QStringLiteral("menu: relaunch in ~2 min"));
}

void AppDelegate::qavo_testRelaunchIn5Min(QObject*)
{
    qavo_armRelaunchInSeconds(300, QStringLiteral("menu: relaunch in ~5 min"));
}

void AppDelegate::qavo_testRelaunchIn1Min(QObject*)
{
    // Often fires sooner than a minute: chosen at 10:15:50, it resolves to 10:16, ten seconds
    // away.
    qavo_armRelaunchInSeconds(60, QStringLiteral("menu: relaunch in ~1 min"));
}

void AppDelegate::qavo_testRelaunchRepeat3(QObject*)
{
    // Two, not three, because the first run of the series is armed right here. The count is stored
    // first so that the next process finds it.
    Defaults::standard().setInteger(kDupIconTestRepeatsRemainingKey, 2);
    Defaults::standard().synchronize();
    qavo_armRelaunchInSeconds(120, QStringLiteral("menu: relaunch in ~2 min, then 2 more (3 total)"));
}

void AppDelegate::qavo_testCancelPending(QObject*)
{
    g_testRelaunchCancelled = true;
    // The flag dies with the process; with the count left in place, the next start would arm
    // another run.
    Defaults::standard().removeObjectForKey(kDupIconTestRepeatsRemainingKey);
    Defaults::standard().synchronize();
    qavoLaunchLog(QStringLiteral("CANCEL requested: pending test relaunch disarmed and repeat counter cleared."));
    showAlert(QStringLiteral("-[AppDelegate qavo_testCancelPending:]"), QStringLiteral("Pending test relaunch cancelled"),
              QStringLiteral("Any armed relaunch will no-op when it reaches its fire time, and the repeat counter is cleared.\n\n"
                             "The real 06:26 daily relaunch is untouched."));
}

void AppDelegate::qavo_testCountInstances(QObject*)
{
    // One snapshot feeds both the census and the number in the alert, so the two cannot disagree.
    const QList<QavoRunningInstance> instances = qavoRunningInstances();
    const QString census = qavoInstanceCensus(instances, Paths::bundleIdentifier(), QDateTime::currentDateTimeUtc());
    qavoLaunchLog(QStringLiteral("MANUAL CHECK %1").arg(census));
    showAlert(QStringLiteral("-[AppDelegate qavo_testCountInstances:]"),
              QStringLiteral("%1 running instance%2").arg(instances.size()).arg(instances.size() == 1 ? QString() : QStringLiteral("s")),
              QStringLiteral("%1\n\n%2\n\n1 = normal.\n2 or more = the duplicate-Dock-icon bug is happening RIGHT NOW.\n\n"
                             "Written to %3")
                  .arg(census, qavoBuildLine(), qavoLaunchLogPath()));
}

void AppDelegate::qavo_testOpenLog(QObject*)
{
    // The log line is written first so that there is a file for the desktop to open.
    if (!QFile::exists(qavoLaunchLogPath()))
        qavoLaunchLog(QStringLiteral("log file requested before it existed; this line creates it."));
    QDesktopServices::openUrl(QUrl::fromLocalFile(qavoLaunchLogPath()));
}
