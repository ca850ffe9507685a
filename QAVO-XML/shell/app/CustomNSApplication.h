#pragma once

#include <QApplication>
#include <QVariantMap>

class AppDelegate;
class QAction;

// The application object: runs the delegate's start-up phases in order, then the event loop, and
// quits in order (the Quit command and the termination signal both come through terminate()).
class CustomNSApplication : public QApplication
{
    Q_OBJECT
public:
    CustomNSApplication(int& argc, char** argv);
    ~CustomNSApplication() override;

    static CustomNSApplication* sharedApplication();

    void setDelegate(AppDelegate* delegate);
    AppDelegate* delegate() const { return m_delegate; }

    // Will-finish-launching, did-finish-launching, the event loop, then will-terminate. Answers the
    // exit status.
    int run();

    // The orderly quit: the delegate is asked, then the event loop ends.
    static void terminate(QObject* sender);
    // The Quit command reads "Quit <process name>".
    static bool validateMenuItem(QAction* item);
    // The about panel, with the build's revision and date as credits.
    static void orderFrontStandardAboutPanelWithOptions(const QVariantMap& options);

private:
    AppDelegate* m_delegate = nullptr;
};
