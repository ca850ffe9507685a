#pragma once

#include <functional>

class PrintOperation;
class QWidget;

// Runs a print operation for a window: the print panel as a sheet on it (when the operation shows
// one), then the printing, and the result to a block.
class MRVKLN_printOperationExtra
{
public:
    // The block is called exactly once, on the main thread, after the sheet has ended: with the
    // operation and whether it printed (false when the panel was cancelled). The operation must
    // outlive the call of the block.
    static void runOperationInWindow(PrintOperation* operation, QWidget* window,
                                     std::function<void(PrintOperation* operation, bool success)> result);
};
