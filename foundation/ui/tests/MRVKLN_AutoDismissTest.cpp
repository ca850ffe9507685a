/*
 * Shows message boxes with a timeout and collects every response in a list, so that a second
 * response would show up as an extra entry. One box is left to run out, the other is clicked
 * before its time.
 */
#include "MRVKLN_AutoDismiss.h"

#include "MRVKLN_NSObjectOpenSave.h"
#include "UiSpin.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

TEST(MRVKLN_AutoDismiss, AnAlertLeftAloneEndsWithTheTimeoutResponse)
{
    QMainWindow window;
    window.show();
    QPointer<QMessageBox> alert = new QMessageBox;
    alert->setText(QStringLiteral("Waiting"));
    alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QList<qint64> responses;
    MRVKLN_AutoDismiss::beginSheetModalForWindow(alert, &window, 0.2, -1000, [&](qint64 r) { responses.append(r); });
    ASSERT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(spinUntil([&] { return !responses.isEmpty(); }));
    // Keeps the event loop running after the first response, to catch a repeat and let the box be
    // deleted, which clears the QPointer.
    spinFor(200);
    EXPECT_EQ(responses, QList<qint64>{-1000});
    EXPECT_TRUE(alert.isNull());
}

TEST(MRVKLN_AutoDismiss, AnAnsweredAlertIsNotEndedAgain)
{
    QPointer<QMessageBox> alert = new QMessageBox;
    QPushButton* ok = alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    // The clicked button's tag is what arrives as the response.
    ok->setProperty("MRVKLN_tag", qint64(1000));
    QList<qint64> responses;
    MRVKLN_AutoDismiss::beginSheetModalForWindow(alert, nullptr, 0.3, -1000, [&](qint64 r) { responses.append(r); });
    ASSERT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    ok->click();
    // Runs past the 0.3 second timeout, so a timer still pending would add -1000.
    spinFor(600);
    EXPECT_EQ(responses, QList<qint64>{1000});
}
