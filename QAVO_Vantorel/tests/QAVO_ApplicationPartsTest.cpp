// The start-up wiring as the program makes it: here, that a keying service that fails reaches the
// operator as one notice, through the notifier the wiring sets.
#include "QAVO_ApplicationParts.h"

#include "QAVO_KeyingScope.h"
#include "SpinUntil.h"
#include "VisibleDialogs.h"

#include "Error.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

namespace {

int visibleAlertsWithText(const QString& text)
{
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && box->text() == text)
            ++count;
    return count;
}

} // namespace

TEST(QAVO_ApplicationParts, AFailingKeyingServiceIsToldToTheOperatorOncePerFailurePeriod)
{
    QAVO_ApplicationParts::install();
    const QString text = QStringLiteral("The keying service did not answer.");
    const Error failure(QStringLiteral("com.vantorel.Spindrel"), 1, text);
    QAVO_KeyingScope::noteSuccess();
    // Failures of one period, as the renderer notes them, make one notice.
    QAVO_KeyingScope::noteFailure(failure);
    QAVO_KeyingScope::noteFailure(failure);
    ASSERT_TRUE(spinUntil([&] { return QavoTest::visibleAlert(text) != nullptr; }));
    spinFor(800);
    EXPECT_EQ(visibleAlertsWithText(text), 1);
    QavoTest::visibleAlert(text)->done(0);
}
