#pragma once

#include "AppDelegate.h"
#include "QAVO_BarcodeMonitor.h"
#include "QAVO_TemplateEditor.h"

#include <QAction>
#include <QList>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

// Front-to-back order of the application's windows, learnt from their showing and activation:
// the platform layer does not tell the stacking order.
class QAVO_WindowOrder : public QObject
{
public:
    static QAVO_WindowOrder& shared();
    // The windows, front first; windows never seen shown come last, in their given order.
    QList<QWidget*> sorted(QList<QWidget*> windows) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    QList<QPointer<QWidget>> m_order;
};

// Tells the delegate when one of its windows is about to close.
class QAVO_WindowCloseObserver : public QObject
{
public:
    explicit QAVO_WindowCloseObserver(AppDelegate* delegate) : m_delegate(delegate) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<AppDelegate> m_delegate;
};

// The delegate's windows and the state of its menus and key monitor. Windows that may end up as
// children of another window (the preferences as a sheet) are watched, not blindly owned.
struct AppDelegate::WindowsState
{
    WindowsState() = default;
    ~WindowsState();

    QPointer<QWidget> panelSimpleStart;
    std::unique_ptr<QAVO_TemplateEditor> templateEditor;
    QPointer<QWidget> panelPreferences;
    QPointer<QPushButton> buttonClosePreferences;
    QPointer<QMenuBar> mainMenu;
    QPointer<QAction> quitItem;
    // Preferences and Quit, offered to the windows that have no menu bar.
    QList<QPointer<QAction>> applicationCommands;
    std::function<void(QObject* sender)> cameraCardSittingStarter;
    std::unique_ptr<QAVO_BarcodeMonitor> eventMonitorKeyDown;
    bool showExpertFeatures = false;
    bool hideExpertFeatures = false;
    std::unique_ptr<QAVO_WindowCloseObserver> closeObserver;
};
