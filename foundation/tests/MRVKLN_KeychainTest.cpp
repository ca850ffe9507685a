/*
 * Stores passwords, reads them back by account and service, and then does the same through an
 * object that mirrors a single item of its own. What one static call writes is checked through
 * another static call, and what the object writes is checked both statically and through a newly
 * built object. The default service is shared by the whole process, so the test that changes it
 * has to put the old one back.
 */
#include "MRVKLN_Keychain.h"

#include "PrivateKeyring.h"

#include <gtest/gtest.h>

// Runs the tests against a real Secret Service of the program's own.
using MRVKLN_KeychainTest = PrivateKeyringTest;

TEST_F(MRVKLN_KeychainTest, PasswordsByAccountAndService)
{
    const QString service = QStringLiteral("com.vantorel.test.accounts");
    // An item that was never stored reads as an optional without a value, not as an empty string.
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

    // The explicit length of 9 keeps the zero byte (3 + 1 + 5); without it QByteArray would stop
    // at the zero and hold only "raw".
    ASSERT_TRUE(MRVKLN_Keychain::setData(QByteArray("raw\0bytes", 9), QStringLiteral("data"), service));
    EXPECT_EQ(MRVKLN_Keychain::passwordForAccount(QStringLiteral("data"), service)->toUtf8(), QByteArray("raw\0bytes", 9));
    // The item for "ann" exists but holds plain text, so reading it as a dictionary gives no
    // value.
    EXPECT_FALSE(MRVKLN_Keychain::dictionaryForAccount(QStringLiteral("ann"), service).has_value());
}

TEST_F(MRVKLN_KeychainTest, NullAccountAndServiceUseTheDefaults)
{
    const QString service = QStringLiteral("com.vantorel.test.defaults");
    // A null account is stored under the name "any", which the next read uses to find it.
    ASSERT_TRUE(MRVKLN_Keychain::setPassword(QStringLiteral("for any"), QString(), service));
    EXPECT_EQ(MRVKLN_Keychain::passwordForAccount(QStringLiteral("any"), service), QStringLiteral("for any"));

    // Kept so that the setting can be restored below; it would otherwise outlive this test.
    const QString previous = MRVKLN_Keychain::defaultService();
    MRVKLN_Keychain::setDefaultService(QStringLiteral("com.vantorel.test.configured"));
    ASSERT_TRUE(MRVKLN_Keychain::setPassword(QStringLiteral("configured"), QStringLiteral("ann"), QString()));
    EXPECT_EQ(MRVKLN_Keychain::passwordForAccount(QStringLiteral("ann"), QStringLiteral("com.vantorel.test.configured")),
              QStringLiteral("configured"));
    MRVKLN_Keychain::setDefaultService(previous);
    // With the old default back, a null service no longer leads to the password stored under the
    // configured one.
    EXPECT_FALSE(MRVKLN_Keychain::passwordForAccount(QStringLiteral("ann"), QString()).has_value());
}

TEST_F(MRVKLN_KeychainTest, OwnItemMirrorsItsAttributesAndSecret)
{
    {
        // The inner scope destroys this object before the reads below, so they cannot depend on
        // its being alive.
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
    // A new object has to find the changed account and the untouched secret by itself.
    MRVKLN_Keychain reloaded;
    EXPECT_EQ(reloaded.myObjectForKey(MRVKLN_Keychain::kAccountKey), QVariant(QStringLiteral("kiosk")));
    EXPECT_EQ(reloaded.myObjectForKey(MRVKLN_Keychain::kValueDataKey), QVariant(QStringLiteral("s3cret")));
    // Nothing is left under the old account, so the item was moved and not copied.
    EXPECT_FALSE(MRVKLN_Keychain::passwordForAccount(QStringLiteral("Account"), QStringLiteral("Service")).has_value());

    // Resetting deletes the stored item; the next object starts fresh.
    reloaded.resetKeychainItem();
    // A stored secret would show up here as "s3cret"; the placeholder shows that none was found.
    EXPECT_EQ(MRVKLN_Keychain().myObjectForKey(MRVKLN_Keychain::kValueDataKey),
              QVariant(MRVKLN_Keychain::kPlaceholderSecret));
}
