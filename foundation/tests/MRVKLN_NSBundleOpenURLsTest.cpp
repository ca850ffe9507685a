// The running instance takes URLs over the bus only from this user's own programs.
#include "MRVKLN_NSBundle.h"
#include "MRVKLN_NSBundle_p.h"

#include "PrivateSessionBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>

#include <unistd.h>

// Sends the same call twice over a private bus, first as another user and then as the test's own.
// The foreign call comes first so that an empty list proves the refusal, and the single entry
// afterwards can only come from the second call.
TEST(MRVKLN_NSBundleOpenURLs, AnotherUsersCallIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "calling as another user needs root";
    PrivateSessionBus bus(QStringLiteral("open-urls-test"), /*othersMayConnect=*/true);
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection connection = bus.connection();
    ASSERT_TRUE(connection.isConnected());
    MRVKLN_InstanceService service;
    ASSERT_TRUE(connection.registerService(QStringLiteral("com.vantorel.OpenURLsTest")));
    ASSERT_TRUE(connection.registerObject(QLatin1String(MRVKLN_InstanceService::kObjectPath), &service, QDBusConnection::ExportAllSlots));
    QList<QUrl> received;
    MRVKLN_NSBundle::setOpenURLsHandler([&received](const QList<QUrl>& urls) { received += urls; });

    auto callAs = [&](bool otherUser) {
        QStringList arguments;
        if (otherUser)
            arguments << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534") << QStringLiteral("--clear-groups");
        arguments << QStringLiteral("dbus-send") << QStringLiteral("--bus=") + bus.address() << QStringLiteral("--print-reply")
                  << QStringLiteral("--dest=com.vantorel.OpenURLsTest") << QLatin1String(MRVKLN_InstanceService::kObjectPath)
                  << QStringLiteral("com.vantorel.Application.OpenURLs") << QStringLiteral("array:string:qavovantorel://browse?photocode=K1");
        // The call runs in a process of its own while this thread serves the bus.
        QProcess caller;
        // For the other user the program is setpriv and the list holds its options followed by the
        // whole dbus-send command. Otherwise takeFirst() removes "dbus-send" from the list and
        // makes it the program; start() takes the list by reference, so it sees the shortened one.
        caller.start(otherUser ? QStringLiteral("setpriv") : arguments.takeFirst(), arguments);
        EXPECT_TRUE(spinUntil([&] { return caller.state() == QProcess::NotRunning; }));
        return std::make_pair(caller.exitCode(), QString::fromUtf8(caller.readAllStandardError()));
    };
    const auto [foreignCode, foreignError] = callAs(true);
    EXPECT_NE(foreignCode, 0);
    EXPECT_TRUE(foreignError.contains(QStringLiteral("AccessDenied"))) << foreignError.toStdString();
    // Handles events still queued, so that a late delivery would show up in the list.
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.isEmpty());

    const auto [ownCode, ownError] = callAs(false);
    EXPECT_EQ(ownCode, 0) << ownError.toStdString();
    EXPECT_TRUE(spinUntil([&] { return received.size() == 1; }));
    // The handler refers to the local list, so it has to go before the list does.
    MRVKLN_NSBundle::setOpenURLsHandler({});
}
