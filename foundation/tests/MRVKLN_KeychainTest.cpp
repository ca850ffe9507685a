#include "MRVKLN_Keychain.h"

#include "SpinUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

const QString kSecretsService = QStringLiteral("org.freedesktop.secrets");
const QString kBusName = QStringLiteral("keychain-test-bus");

bool secretServiceRunning()
{
    QDBusConnectionInterface* bus = QDBusConnection(kBusName).interface();
    return bus && bus->isServiceRegistered(kSecretsService).value();
}

// Runs the tests against a real Secret Service: gnome-keyring-daemon with a login keyring in the
// test's temporary data folder, on a D-Bus session bus of the test's own (test programs run side by
// side, and one program's keyring must not vanish under another's tests).
class MRVKLN_KeychainTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (busDaemon.isEmpty() || keyring.isEmpty()) {
            s_skipReason = "dbus-daemon or gnome-keyring-daemon is not installed (scripts/setup-deps.sh installs them)";
            return;
        }
        s_bus = new QProcess;
        s_bus->start(busDaemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!s_bus->waitForStarted(10000) || !spinUntil([] { return s_bus->canReadLine(); }, 20000)) {
            s_skipReason = "the private D-Bus session bus did not start";
            return;
        }
        const QByteArray address = s_bus->readLine().trimmed();
        s_previousAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // The keyring library and the daemon both find the bus through the environment.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QDBusConnection::connectToBus(QString::fromUtf8(address), kBusName);

        s_daemon = new QProcess;
        s_daemon->start(keyring, {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                                  QStringLiteral("--unlock")});
        if (!s_daemon->waitForStarted(10000)) {
            s_skipReason = "gnome-keyring-daemon did not start";
            return;
        }
        // The login keyring's password, read once from standard input.
        s_daemon->write("test keyring");
        s_daemon->closeWriteChannel();
        if (!spinUntil(secretServiceRunning, 20000))
            s_skipReason = "gnome-keyring-daemon did not take the Secret Service name";
    }

    static void TearDownTestSuite()
    {
        for (QProcess** process : {&s_daemon, &s_bus}) {
            if (!*process)
                continue;
            (*process)->terminate();
            if (!(*process)->waitForFinished(10000))
                (*process)->kill();
            (*process)->waitForFinished(5000);
            delete *process;
            *process = nullptr;
        }
        QDBusConnection::disconnectFromBus(kBusName);
        if (s_previousAddress.isNull())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", s_previousAddress);
    }

    void SetUp() override
    {
        if (s_skipReason)
            GTEST_SKIP() << s_skipReason;
    }

    static inline QProcess* s_bus = nullptr;
    static inline QProcess* s_daemon = nullptr;
    static inline QByteArray s_previousAddress;
    static inline const char* s_skipReason = nullptr;
};

} // namespace

TEST_F(MRVKLN_KeychainTest, PasswordsByAccountAndService)
{
    const QString service = QStringLiteral("com.vantorel.test.accounts");
    EXPECT_FALSE(MRVKLN_Keychain::passwordForAccount(QStringLiteral("nobody"), service).has_value());

    Error error;
    ASSERT_TRUE(MRVKLN_Keychain::setPassword(QStringLiteral("first"), QStringLiteral("ann"), service, &error))
        << qPrintable(error.toLogString());
    EXPECT_EQ(MRVKLN_Keychain::passwordForAccount(QStringLiteral("ann"), service), QStringLiteral("first"));
    // A second password for the same account and service replaces the first.
    ASSERT_TRUE(MRVKLN_Keychain::setPassword(QStringLiteral("sëcond"), QStringLiteral("ann"), service));
    EXPECT_EQ(MRVKLN_Keychain::passwordForAccount(QStringLiteral("ann"), service), QStringLiteral("sëcond"));
    // Other accounts and services are other items.
    EXPECT_FALSE(MRVKLN_Keychain::passwordForAccount(QStringLiteral("bob"), service).has_value());
    EXPECT_FALSE(MRVKLN_Keychain::passwordForAccount(QStringLiteral("ann"), service + QStringLiteral(".other")).has_value());

    ASSERT_TRUE(MRVKLN_Keychain::setData(QByteArray("raw\0bytes", 9), QStringLiteral("data"), service));
    EXPECT_EQ(MRVKLN_Keychain::passwordForAccount(QStringLiteral("data"), service)->toUtf8(), QByteArray("raw\0bytes", 9));
    EXPECT_FALSE(MRVKLN_Keychain::dictionaryForAccount(QStringLiteral("ann"), service).has_value());
}

TEST_F(MRVKLN_KeychainTest, NullAccountAndServiceUseTheDefaults)
{
    const QString service = QStringLiteral("com.vantorel.test.defaults");
    ASSERT_TRUE(MRVKLN_Keychain::setPassword(QStringLiteral("for any"), QString(), service));
    EXPECT_EQ(MRVKLN_Keychain::passwordForAccount(QStringLiteral("any"), service), QStringLiteral("for any"));

    const QString previous = MRVKLN_Keychain::defaultService();
    MRVKLN_Keychain::setDefaultService(QStringLiteral("com.vantorel.test.configured"));
    ASSERT_TRUE(MRVKLN_Keychain::setPassword(QStringLiteral("configured"), QStringLiteral("ann"), QString()));
    EXPECT_EQ(MRVKLN_Keychain::passwordForAccount(QStringLiteral("ann"), QStringLiteral("com.vantorel.test.configured")),
              QStringLiteral("configured"));
    MRVKLN_Keychain::setDefaultService(previous);
    EXPECT_FALSE(MRVKLN_Keychain::passwordForAccount(QStringLiteral("ann"), QString()).has_value());
}

TEST_F(MRVKLN_KeychainTest, OwnItemMirrorsItsAttributesAndSecret)
{
    {
        MRVKLN_Keychain fresh;
        EXPECT_EQ(fresh.myObjectForKey(MRVKLN_Keychain::kLabelKey), QVariant(QStringLiteral("Item label")));
        EXPECT_EQ(fresh.myObjectForKey(MRVKLN_Keychain::kAccountKey), QVariant(QStringLiteral("Account")));
        EXPECT_EQ(fresh.myObjectForKey(MRVKLN_Keychain::kCommentKey), QVariant(QStringLiteral("Your comment here.")));
        EXPECT_EQ(fresh.genericPasswordQuery().value(MRVKLN_Keychain::kGenericKey).toByteArray(),
                  QByteArray("com.morvikalune.keychain.id"));
        fresh.mySetObject(QStringLiteral("s3cret"), MRVKLN_Keychain::kValueDataKey);
    }
    EXPECT_EQ(MRVKLN_Keychain::passwordForKey(MRVKLN_Keychain::kValueDataKey), QVariant(QStringLiteral("s3cret")));
    EXPECT_EQ(MRVKLN_Keychain::passwordForAccount(QStringLiteral("Account"), QStringLiteral("Service")),
              QStringLiteral("s3cret"));

    // A changed attribute rewrites the one item rather than adding another.
    MRVKLN_Keychain::setPasswordForKey(QStringLiteral("kiosk"), MRVKLN_Keychain::kAccountKey);
    MRVKLN_Keychain reloaded;
    EXPECT_EQ(reloaded.myObjectForKey(MRVKLN_Keychain::kAccountKey), QVariant(QStringLiteral("kiosk")));
    EXPECT_EQ(reloaded.myObjectForKey(MRVKLN_Keychain::kValueDataKey), QVariant(QStringLiteral("s3cret")));
    EXPECT_FALSE(MRVKLN_Keychain::passwordForAccount(QStringLiteral("Account"), QStringLiteral("Service")).has_value());

    // Resetting deletes the stored item; the next object starts fresh.
    reloaded.resetKeychainItem();
    EXPECT_EQ(MRVKLN_Keychain().myObjectForKey(MRVKLN_Keychain::kValueDataKey),
              QVariant(MRVKLN_Keychain::kPlaceholderSecret));
}
