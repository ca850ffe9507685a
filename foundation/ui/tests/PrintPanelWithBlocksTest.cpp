/*
 * Opens the print panel as a sheet on a shown window, once per dialog return code, and ends it
 * with that code, expecting one reply with the code and a freed panel.
 */
#include "PrintPanelWithBlocks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QWidget>

namespace {

TEST(PrintPanelWithBlocks, RepliesOnceWithTheReturnCode)
{
    for (const int code : {int(QDialog::Accepted), int(QDialog::Rejected)}) {
        QWidget window;
        window.show();
        QPrinter printer;
        QList<int> replies;
        PrintPanelWithBlocks::beginSheetWithPrintInfo(&printer, &window, [&](int returnCode) { replies.append(returnCode); });
        QPointer<QPrintDialog> panel = window.findChild<QPrintDialog*>();
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        panel->done(code);
        // No event loop runs in this test, so a pending deferred deletion has to be delivered by
        // hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(replies, QList<int>{code});
        EXPECT_TRUE(panel.isNull()) << "the panel is freed when it ends";
    }
}

} // namespace
