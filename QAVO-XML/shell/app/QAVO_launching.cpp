// Starting other programs by bundle identifier (the processor role, the print-center program) and
// the Rosetta prompt, which never applies on Linux.

#include "QAVO.h"
#include "QAVO_PrintCenterPath.h"

#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSProcessInfo.h"

#include "Defaults.h"
#include "Error.h"
#include "Paths.h"
#include "Workspace.h"

#include <QMutex>

namespace {

const QString kErrorDomain = QStringLiteral("QAVO_errors");
const QString kLaunchArgumentPrefix = QStringLiteral("--lauchedBy");
constexpr double kLaunchCollectingSeconds = 15;

QMutex g_printCenterHookLock;
// Guarded by g_printCenterHookLock. When empty, the real print-center folder is examined instead.
std::function<bool()> g_printCenterFolderIsRemote;

bool printCenterFolderIsRemote()
{
    // The test is copied under the lock and called after its release, so it may take its time or
    // even call setPrintCenterFolderIsRemoteTest() without deadlocking on this non-recursive
    // mutex.
    std::function<bool()> test;
    {
        QMutexLocker lock(&g_printCenterHookLock);
        test = g_printCenterFolderIsRemote;
    }
    if (test)
        return test();
    const QAVO_PrintCenterPath folder = QAVO_PrintCenterPath::defaultFolder();
    // A null folder counts as not remote, so launchPrintCenter() goes on.
    return !folder.isNull() && folder.isRemoteVolume();
}

} // namespace

QString QAVO::bundleIdentifierForQavoPrintCenter()
{
    return QStringLiteral("com.vantorel.QavoPrintCenter64");
}

// The prefix and name are joined without a separator: "print center" gives
// "--lauchedByPrintCenter", and "QAVO-Vantorel" gives "--lauchedByQavo-vantorel", because a hyphen
// does not start a new word.
QString QAVO::launchArgumentForProcessName(const QString& processName)
{
    // Each white-space separated word capitalised (first letter upper, the rest lower), then the
    // spaces taken out.
    QString name;
    name.reserve(processName.size());
    bool wordStart = true;
    for (const QChar c : processName) {
        if (c.isSpace()) {
            wordStart = true;
            // Other white space, such as a tab, also starts a new word but stays in the result.
            if (c != u' ')
                name.append(c);
            continue;
        }
        name.append(wordStart ? c.toUpper() : c.toLower());
        wordStart = false;
    }
    return kLaunchArgumentPrefix + name;
}

// The completion may be empty. Otherwise it is called once, before this method returns: with an
// invalid application and an error when nothing was found or started, or with the started
// application and an empty Error.
void QAVO::launchAppWithBundleIdentifier(const QString& bundleIdentifier, std::optional<int> architecture, bool activating,
                                         const LaunchCompletion& completion)
{
    Q_UNUSED(architecture)   // every program here runs natively
    const QUrl application = Workspace::urlForApplicationWithBundleIdentifier(bundleIdentifier);
    if (application.isEmpty()) {
        if (completion)
            completion({}, Error(kErrorDomain, kNoApplicationForBundleIdentifierError,
                                 QStringLiteral("No application found for bundle identifier '%1'").arg(bundleIdentifier)));
        return;
    }
    const QStringList arguments{launchArgumentForProcessName(MRVKLN_NSProcessInfo::processName())};
    Error error;
    const Workspace::RunningApplication started =
        Workspace::openApplicationAtURL(application, bundleIdentifier, arguments, activating, &error);
    // Validity of the returned application decides the outcome, so anything left in error after a
    // successful start is not passed on.
    if (completion)
        completion(started, started.isValid() ? Error() : error);
}

void QAVO::launchQAVOProcessor()
{
    MRVKLN_Coalesce::runOnceForKeyCollectingFor(QStringLiteral("launchQAVOProcessor"), MRVKLN_Dispatch::dispatchQueueGlobal(),
                                                kLaunchCollectingSeconds, [] {
        // The running check is inside the block so that it sees the state when the work runs, not
        // when the launch was requested. A processor already running ends the work without a log
        // line.
        const QString identifier = bundleIdentifierForQAVOProcessor();
        if (!Workspace::runningApplicationsWithBundleIdentifier(identifier).isEmpty())
            return;
        // The processor is started without activation. The identifier is captured by value, so the
        // completion does not depend on this block's local variable.
        launchAppWithBundleIdentifier(identifier, std::nullopt, false,
                                      [identifier](const Workspace::RunningApplication& application, const Error& error) {
            if (!application.isValid())
                Logger::error(QStringLiteral("Failed to launch app with bundle ID '%1' (%2)").arg(Logger::escaped(identifier), Logger::escaped(error.toLogString())));
        });
    });
}

void QAVO::launchQAVOProcessorOld()
{
    // Uses a different key from launchQAVOProcessor(), so the two requests are not merged with
    // each other; the running check is what they share.
    MRVKLN_Coalesce::runOnceForKeyCollectingFor(QStringLiteral("launchQAVOProcessorOld"), MRVKLN_Dispatch::dispatchQueueGlobal(),
                                                kLaunchCollectingSeconds, [] {
        const QString identifier = bundleIdentifierForQAVOProcessor();
        if (!Workspace::runningApplicationsWithBundleIdentifier(identifier).isEmpty())
            return;
        const QUrl application = Workspace::urlForApplicationWithBundleIdentifier(identifier);
        // Unlike launchArgumentForProcessName(), this keeps the case and turns spaces into
        // underscores: "Print Center" becomes "Print_Center".
        const QString name = MRVKLN_NSProcessInfo::processName().replace(u' ', u'_');
        // Filled in beforehand because an empty URL skips openApplicationAtURL() below, and the
        // log line still needs a reason. If the open is tried, it gets this same object to report
        // into.
        Error error(kErrorDomain, kNoApplicationForBundleIdentifierError,
                    QStringLiteral("No application found for bundle identifier '%1'").arg(identifier));
        if (!application.isEmpty()
            && Workspace::openApplicationAtURL(application, identifier, {kLaunchArgumentPrefix + name}, false, &error).isValid())
            return;
        Logger::error(QStringLiteral("Failed to launch app at %1 (%2)").arg(Logger::escaped(application.toLocalFile()), Logger::escaped(error.toLogString())));
    });
}

// Passing an empty function brings back the check of the real folder.
void QAVO::setPrintCenterFolderIsRemoteTest(std::function<bool()> test)
{
    QMutexLocker lock(&g_printCenterHookLock);
    g_printCenterFolderIsRemote = std::move(test);
}

// Runs directly on the caller's thread, without the coalescing used for the processor. Nothing is
// started when the folder is remote or an instance already runs.
void QAVO::launchPrintCenter()
{
    if (printCenterFolderIsRemote())
        return;
    const QString identifier = bundleIdentifierForQavoPrintCenter();
    const QList<Workspace::RunningApplication> running = Workspace::runningApplicationsWithBundleIdentifier(identifier);
    // Several instances are reported with their paths, to show which copies are running, and none
    // is added or stopped.
    if (running.size() > 1) {
        Logger::error(QStringLiteral("Too many QAVO PrintCenter instances (%1 running but should be 1)").arg(running.size()));
        for (const Workspace::RunningApplication& instance : running)
            Logger::error(Logger::escaped(instance.executablePath));
        return;
    }
    if (running.size() == 1)
        return;
    // The print-center program takes no launch argument.
    const QUrl application = Workspace::urlForApplicationWithBundleIdentifier(identifier);
    // One message covers both a program that was not found and one that did not start; no Error is
    // requested, so the log gives no further cause.
    if (application.isEmpty() || !Workspace::openApplicationAtURL(application, identifier, {}, false).isValid())
        Logger::error(QStringLiteral("Failed to launch QAVO PrintCenter. Is it installed?"));
}

bool QAVO::needsRosetta()
{
    return false;   // no x86_64 translation layer exists, nor is one needed, on Linux
}

void QAVO::showNeedsRosettaAlert()
{
    // No x86_64 program needs a translation layer here (needsRosetta() is always false), so there is
    // nothing to ask and no prompter program to unpack or start.
}
