// Windows, panels and menus of the application delegate. The workflow window, the simple-start
// panel and the first-screen actions are filled in with the windows they show.
#include "AppDelegate.h"

#include "CustomNSApplication.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

void AppDelegate::instantiateWorkflowWindowController()
{
    // Stand-in for the workflow window until the workflow subsystem provides it: an empty main
    // window with the Quit command.
    m_windowControllerWorkflow = std::make_unique<QMainWindow>();
    QMainWindow* window = m_windowControllerWorkflow.get();
    window->setObjectName(QStringLiteral("com.vantorel.qavo.window.autosave.workflow"));
    window->setWindowTitle(QCoreApplication::applicationName());
    window->resize(1024, 768);
    QAction* quit = window->menuBar()->addMenu(QCoreApplication::applicationName())->addAction(QString());
    quit->setData(QStringLiteral("terminate:"));
    quit->setShortcut(QKeySequence::Quit);
    CustomNSApplication::validateMenuItem(quit);
    connect(quit, &QAction::triggered, this, [] { CustomNSApplication::terminate(nullptr); });
}

void AppDelegate::showSimpleStart()
{
    // Until the simple-start panel exists, the workflow window stands in for it, so that the
    // station always shows a window.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            return;
    }
    if (m_windowControllerWorkflow)
        m_windowControllerWorkflow->show();
}

void AppDelegate::startSitting(QObject*)
{
}

void AppDelegate::previewImages(QObject*)
{
}

void AppDelegate::editTemplates(QObject*)
{
}
