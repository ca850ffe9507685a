/*
 * Puts an optional print panel in front of PrintOperation::runOperation and passes the outcome to
 * a callback, which runs after either the sheet or a queued task.
 */
#include "MRVKLN_printOperationExtra.h"

#include "PrintOperation.h"

#include "DispatchQueue.h"
#include "PrintPanelWithBlocks.h"

#include <QDialog>

void MRVKLN_printOperationExtra::runOperationInWindow(PrintOperation* operation, QWidget* window,
                                                      std::function<void(PrintOperation*, bool)> result)
{
    // Painting into the printer stays on the main thread, where the view lives; the sheet keeps the
    // window responsive meanwhile.
    auto didRun = [operation, result = std::move(result)](bool success) mutable {
        // Emptying the callback before calling it keeps a second call from reporting again.
        if (result)
            std::exchange(result, nullptr)(operation, success);
    };
    if (operation && operation->showsPrintPanel() && operation->printInfo()) {
        PrintPanelWithBlocks::beginSheetWithPrintInfo(operation->printInfo(), window,
                                                      [operation, didRun = std::move(didRun)](int returnCode) mutable {
                                                          didRun(returnCode == QDialog::Accepted && operation->runOperation());
                                                      });
        return;
    }
    // Queued even without a panel, so the result never arrives before this function returns. A
    // null operation also ends up here and reports false.
    DispatchQueue::main().async([operation, didRun = std::move(didRun)]() mutable {
        didRun(operation && operation->runOperation());
    });
}
