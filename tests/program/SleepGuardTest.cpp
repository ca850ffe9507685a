// The machine's idle sleep as the program's launch arranges it, against python3-dbusmock's logind on
// a private bus: once the session is idle, sleep is vetoed while a job is processed or a sitting is
// open, and allowed otherwise.
#include "ProgramStart.h"

#include "AppDelegate.h"
#include "ImageBrowserViewController.h"
#include "QAVO.h"
#include "QAVO_SleepGuard.h"
#include "ViewControllerQV.h"

#include "DbusMockBus.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>

#include <memory>

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");

class ProgramSleep : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(logind.start(kLogindService, {QStringLiteral("--template"), QStringLiteral("logind")}));
        // Before the power events' first use: they follow this bus from then on.
        qputenv("QAVO_LOGIND_BUS_ADDRESS", logind.address().toUtf8());
        startTheProgram();
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationWillFinishLaunching();
        // The windows' show and hide reach the delegate as the launch arranges it.
        qApp->installEventFilter(delegate.get());
    }
    void TearDown() override
    {
        QAVO::setJobActivity({});
        delegate.reset();
        spinFor(100);
    }

    // The session going idle, as logind announces it, and whether the idle sleep is then vetoed
    // once the guard was asked (allowed: no idle lock after the answer had time to come).
    bool idleSleepIsVetoed()
    {
        setIdle(true);
        bool vetoed = spinUntil([&] { return idleLocks() > 0; }, 3000);
        setIdle(false);
        spinUntil([&] { return idleLocks() == 0; });
        return vetoed;
    }
    void setIdle(bool idle)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                           QStringLiteral("EmitSignal"));
        QVariantList arguments{kLogindManager, QVariantMap{{QStringLiteral("IdleHint"), idle}}, QStringList{}};
        QVariantList wrapped;
        for (const QVariant& argument : arguments)
            wrapped << QVariant::fromValue(QDBusVariant(argument));
        call << QStringLiteral("org.freedesktop.DBus.Properties") << QStringLiteral("PropertiesChanged") << QStringLiteral("sa{sv}as")
             << QVariant::fromValue(wrapped);
        const QDBusMessage reply = logind.connection().call(call);
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }
    int idleLocks()
    {
        const QDBusMessage reply =
            logind.connection().call(QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, QStringLiteral("ListInhibitors")));
        int found = 0;
        if (reply.type() != QDBusMessage::ReplyMessage)
            return found;
        const QDBusArgument argument = reply.arguments().value(0).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            argument.beginStructure();
            argument >> what >> who >> why >> mode >> uid >> pid;
            argument.endStructure();
            found += what == QLatin1String("idle") && mode == QLatin1String("block");
        }
        argument.endArray();
        return found;
    }

    DbusMockBus logind{QStringLiteral("program-sleep")};
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

TEST_F(ProgramSleep, IdleSleepWaitsForAJobOrAnOpenSitting)
{
    ASSERT_TRUE(delegate->sleepGuard()) << "the launch registers no sleep guard";
    EXPECT_TRUE(delegate->reasonToStayAwake().isEmpty());
    EXPECT_FALSE(idleSleepIsVetoed()) << "an idle station with nothing to do may sleep";

    // The job queue reports a job in progress.
    QAVO::setJobActivity({[] { return true; }, nullptr});
    EXPECT_EQ(delegate->reasonToStayAwake(), QStringLiteral("a job is being processed"));
    EXPECT_TRUE(idleSleepIsVetoed());
    QAVO::setJobActivity({[] { return false; }, nullptr});
    EXPECT_FALSE(idleSleepIsVetoed());

    // The workflow window with the browser in a sitting; previewing photos holds nothing off.
    delegate->instantiateWorkflowWindowController();
    delegate->showWorkflowWindow(nullptr);
    ViewControllerQV* content = delegate->vcqv();
    ImageBrowserViewController* browser = content ? content->imageBrowserViewController() : nullptr;
    ASSERT_TRUE(browser);
    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    ASSERT_TRUE(spinUntil([&] { return delegate->workflowWindowIsVisible(); }));
    EXPECT_EQ(delegate->reasonToStayAwake(), QStringLiteral("a sitting is open"));
    EXPECT_TRUE(idleSleepIsVetoed());
    browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    EXPECT_TRUE(delegate->reasonToStayAwake().isEmpty());
    EXPECT_FALSE(idleSleepIsVetoed());
}
