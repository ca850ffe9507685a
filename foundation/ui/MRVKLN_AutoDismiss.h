#pragma once

#include <QtGlobal>

#include <functional>

class QMessageBox;
class QWidget;

// An alert that ends itself with a given response when nobody answered it in time.
class MRVKLN_AutoDismiss
{
public:
    using Completion = std::function<void(qint64 response)>;

    // Shows the alert as a sheet on the window (application-modal without one); after `seconds` an
    // alert still showing ends with `timeoutResponse`. The completion runs once, on the main thread,
    // with the chosen button's tag or the time-out response; the alert is deleted after it.
    // Main thread only.
    static void beginSheetModalForWindow(QMessageBox* alert, QWidget* window, double seconds, qint64 timeoutResponse,
                                         Completion completion);
};
