/*
 * Opens the print dialog without blocking the caller and hands its result to a callback; closing
 * the dialog deletes it, together with the callback it stores.
 */
#include "PrintPanelWithBlocks.h"

#include <QPrintDialog>
#include <QPrinter>

void PrintPanelWithBlocks::beginSheetWithPrintInfo(QPrinter* printInfo, QWidget* window, std::function<void(int)> reply)
{
    auto* panel = new QPrintDialog(printInfo, window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(panel, &QDialog::finished, panel, [reply = std::move(reply)](int result) {
        if (reply)
            reply(result);
    });
    panel->open();
}
