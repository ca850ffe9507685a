/*
 * Drives the application's life around one borrowed delegate: run() makes the launch calls, enters
 * the event loop and makes the closing call, while terminate() makes that loop return so that
 * run() can reach its last steps. The delegate is held as a plain pointer and not deleted here, so
 * it must outlive run(). Without one the loop still runs and quitting goes ahead unasked.
 */
#include "CustomNSApplication.h"

#include "AppDelegate.h"

#include "Logger.h"
#include "MRVKLN_NSBundle.h"
#include "MRVKLN_NSProcessInfo.h"

#include <QAction>
#include <QLocale>
#include <QMessageBox>

CustomNSApplication::CustomNSApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

CustomNSApplication::~CustomNSApplication() = default;

CustomNSApplication* CustomNSApplication::sharedApplication()
{
    // Null when no application object exists yet or when it is of another class.
    return qobject_cast<CustomNSApplication*>(QCoreApplication::instance());
}

void CustomNSApplication::setDelegate(AppDelegate* delegate)
{
    m_delegate = delegate;
}

int CustomNSApplication::run()
{
    if (m_delegate) {
        setQuitOnLastWindowClosed(m_delegate->applicationShouldTerminateAfterLastWindowClosed());
        m_delegate->applicationWillFinishLaunching();
        m_delegate->applicationDidFinishLaunching();
    }
    const int status = exec();
    if (m_delegate)
        m_delegate->applicationWillTerminate();
    // Flushed last, so that what applicationWillTerminate() logs is covered too.
    Logger::flush();
    return status;
}

void CustomNSApplication::terminate(QObject*)
{
    CustomNSApplication* application = sharedApplication();
    if (!application)
        return;
    // A refusal leaves the event loop running, with nothing closed yet.
    if (application->m_delegate && !application->m_delegate->applicationShouldTerminate())
        return;
    // Windows close as the loop ends; one that refuses (an alert without a cancel button) would
    // keep the whole application running, so the loops end whatever is open.
    application->quit();
    QCoreApplication::exit(0);
}

bool CustomNSApplication::validateMenuItem(QAction* item)
{
    // The item is recognised by its data, not its text; a null item answers false.
    if (item && item->data().toString() == QLatin1String("terminate:"))
        item->setText(QStringLiteral("Quit %1").arg(MRVKLN_NSProcessInfo::processName()));
    return item && item->isEnabled();
}

void CustomNSApplication::orderFrontStandardAboutPanelWithOptions(const QVariantMap&)
{
    const QString credits = QStringLiteral("( %1 )\nBuilt on %2")
                                .arg(MRVKLN_NSBundle::gitHash(),
                                     QLocale::c().toString(MRVKLN_NSBundle::gitBuildDate().toLocalTime(),
                                                           QStringLiteral("yyyy-MM-dd h:mm:ss AP t")));
    QMessageBox::about(nullptr, MRVKLN_NSBundle::bundleName(),
                       QStringLiteral("%1 %2\n\n%3").arg(MRVKLN_NSBundle::bundleName(), MRVKLN_NSBundle::shortVersion(), credits));
}
