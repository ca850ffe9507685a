/*
 * Shows a message box that a delayed block on the main queue can end with a set response. The
 * timer block and the box's finished handler share one heap flag, so the completion runs only for
 * the first finish.
 */
#include "MRVKLN_AutoDismiss.h"

#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_Timer.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <memory>

void MRVKLN_AutoDismiss::beginSheetModalForWindow(QMessageBox* alert, QWidget* window, double seconds,
                                                  qint64 timeoutResponse, Completion completion)
{
    Q_ASSERT(alert);
    auto finished = std::make_shared<bool>(false);
    // The QPointer turns null if the box is deleted before the delay runs out, and the late block
    // then does nothing.
    MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(seconds, [target = QPointer(alert), finished, timeoutResponse] {
        if (*finished || !target)
            return;
        const bool sheet = target->windowModality() == Qt::WindowModal && target->parentWidget();
        if (sheet || QApplication::activeModalWidget() == target.data())
            target->done(int(timeoutResponse));
    });
    QObject::connect(alert, &QDialog::finished, alert, [alert, finished, completion](int result) {
        if (*finished)
            return;
        *finished = true;
        if (completion)
            completion(MRVKLN_NSObjectOpenSave::alertResponse(alert, result));
        alert->deleteLater();
    });
    if (window) {
        // setParent hides the widget and replaces its flags, so it comes before open(), and
        // Qt::Dialog keeps the box a window of its own.
        alert->setParent(window->window(), alert->windowFlags() | Qt::Dialog);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
    } else {
        alert->setWindowModality(Qt::ApplicationModal);
        alert->show();
    }
}
