#pragma once

// What the sale prompts' tests share: a shown window with a button the prompts open beside, and
// the record of one prompt's close.

#include "PopoverHostedViewController.h"
#include "SpinUntil.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace posprompt {

// A window with one button, shown; prompts point at the button.
struct HostWindow
{
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QPushButton* button = nullptr;
    bool exposed = false;

    HostWindow()
    {
        auto* layout = new QVBoxLayout(window.get());
        button = new QPushButton(QStringLiteral("Sell"), window.get());
        layout->addWidget(button);
        window->resize(400, 300);
        window->show();
        exposed = QTest::qWaitForWindowExposed(window.get());
    }
};

// Filled by the close block of the prompt the test opened.
struct Closed
{
    int count = 0;
    bool didCancel = false;
};

// Makes the popover of a shown editor the active window, so that focus moves can be checked.
inline bool activatePopover(PopoverHostedViewController* editor)
{
    QWidget* popover = editor ? editor->popover() : nullptr;
    if (!popover)
        return false;
    popover->activateWindow();
    // The popover's own window must have the focus: a popover that belongs to its host's window
    // counts as active while that window is.
    return QTest::qWaitFor([popover] { return QGuiApplication::focusWindow() == popover->windowHandle(); });
}

} // namespace posprompt
