#pragma once

#include <functional>

class QPrinter;
class QWidget;

// The print panel shown window-modally over a window, answering through a block instead of a
// delegate.
class PrintPanelWithBlocks
{
public:
    // Shows the panel for the printer's settings over `window`; when it ends, `reply` is called once,
    // on the main thread, with the panel's result (QDialog::Accepted or Rejected). The printer must
    // outlive the panel.
    static void beginSheetWithPrintInfo(QPrinter* printInfo, QWidget* window, std::function<void(int returnCode)> reply);
};
