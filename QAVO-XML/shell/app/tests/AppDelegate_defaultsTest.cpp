// The legacy migrations that run before the registration, and the keys Save Preferences exports.
#include "AppDelegate.h"

#include "MRVKLN_TokenizedString.h"
#include "QAVO_RegisteredDefaults.h"
#include "QAVO_SavedFolderPath.h"
#include "QAVO_SittingFolderTokens.h"
#include "QAVO_Token.h"

#include "Defaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// Reads the persistent domain alone, leaving out registered defaults. The tests need this to tell
// a value that a migration wrote from one that is merely registered.
QVariantMap stored()
{
    Defaults& defaults = Defaults::standard();
    return defaults.persistentDomainForName(defaults.domainName());
}

// Each test starts with none of the keys the migrations touch stored.
class AppDelegateDefaults : public testing::Test
{
protected:
    // Defaults::standard() is shared by the tests, and the migrations act on which keys are
    // present, so a key left by an earlier test would change the path taken.
    void SetUp() override
    {
        for (const char* key : {"QavoWorkflow_string_todaysDateFormat", "savedTokensSittingFolder",
                                "prefBasenameExtraTagValue", "savedTokensCustomerBaseNameTag",
                                "prefSavedFolderMainImages", "prefURLFolderMainImages", "packagesButtonSets",
                                "packagesButtonsCurrent", "packagesButtonSetsCurrent",
                                "prefQavoPreviewerItemColorCodeText", "prefQavoPreviewerModeColorCodeText"})
            defaults().removeObjectForKey(QString::fromLatin1(key));
    }
    static Defaults& defaults() { return Defaults::standard(); }
    AppDelegate delegate;
};

} // namespace

// Migration takes two runs. The first writes the archive and keeps the legacy key; the second
// finds the archive in place and removes the legacy key without altering the archive.
TEST_F(AppDelegateDefaults, SittingFolderDateFormatBecomesATokenArchiveAndTheLegacyKeyGoesNextTime)
{
    defaults().setString("QavoWorkflow_string_todaysDateFormat", "yyyy-MM-dd");

    const QVariantMap registered = delegate.recognizedDefaults();
    const QByteArray archive = stored().value("savedTokensSittingFolder").toByteArray();
    ASSERT_FALSE(archive.isEmpty());
    EXPECT_EQ(QAVO_Token::unarchivedPattern(archive).toList(), MRVKLN_TokenizedString::tokensForDateFormat("yyyy-MM-dd"));
    // The registered value must be the migrated archive too, not the built-in default pattern.
    EXPECT_EQ(registered.value("savedTokensSittingFolder").toByteArray(), archive);
    EXPECT_TRUE(stored().contains("QavoWorkflow_string_todaysDateFormat"));   // stays until the next run

    delegate.recognizedDefaults();
    EXPECT_FALSE(stored().contains("QavoWorkflow_string_todaysDateFormat"));
    EXPECT_EQ(stored().value("savedTokensSittingFolder").toByteArray(), archive);
}

// A format that cannot be converted must not be lost: "HH-mm" stays stored, no archive is written,
// and registration falls back to the default pattern.
TEST_F(AppDelegateDefaults, UnknownDateFormatStaysAndTheDefaultPatternIsRegistered)
{
    defaults().setString("QavoWorkflow_string_todaysDateFormat", "HH-mm");
    const QVariantMap registered = delegate.recognizedDefaults();
    EXPECT_FALSE(stored().contains("savedTokensSittingFolder"));
    EXPECT_EQ(stored().value("QavoWorkflow_string_todaysDateFormat"), QVariant("HH-mm"));
    EXPECT_EQ(registered.value("savedTokensSittingFolder").toByteArray(),
              QAVO_SittingFolderTokens::classObject()->defaultData());
}

// Follows the same two-run order as the sitting folder format: "studio" becomes a list holding
// that one string, and the legacy key goes on the second run.
TEST_F(AppDelegateDefaults, BaseNameTagTextBecomesAOneElementPattern)
{
    defaults().setString("prefBasenameExtraTagValue", "studio");

    const QVariantMap registered = delegate.recognizedDefaults();
    const QByteArray archive = stored().value("savedTokensCustomerBaseNameTag").toByteArray();
    EXPECT_EQ(QAVO_Token::unarchivedPattern(archive).toList(), QVariantList{QStringLiteral("studio")});
    EXPECT_EQ(registered.value("savedTokensCustomerBaseNameTag").toByteArray(), archive);
    EXPECT_TRUE(stored().contains("prefBasenameExtraTagValue"));

    delegate.recognizedDefaults();
    EXPECT_FALSE(stored().contains("prefBasenameExtraTagValue"));
}

TEST_F(AppDelegateDefaults, MainImagesFolderBecomesASavedFolderPathOnlyWhenItIsAFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The path lies inside an existing temporary folder but was never created, so the migration
    // must leave the saved folder key unset.
    defaults().setURL("prefURLFolderMainImages", QUrl::fromLocalFile(folder.path() + "/missing"));
    delegate.recognizedDefaults();
    EXPECT_FALSE(stored().contains("prefSavedFolderMainImages"));

    defaults().setURL("prefURLFolderMainImages", QUrl::fromLocalFile(folder.path()));
    delegate.recognizedDefaults();
    const QAVO_SavedFolderPath saved = QAVO_SavedFolderPath::restoreFromUserDefaultsWithKey("prefSavedFolderMainImages");
    ASSERT_FALSE(saved.isNull());
    // Both paths are cleaned so that a trailing slash or doubled separator does not count as a
    // difference.
    EXPECT_EQ(QDir::cleanPath(saved.URLWithoutResolving().toLocalFile()), QDir::cleanPath(folder.path()));

    // Once saved, another URL no longer replaces it.
    const QByteArray before = stored().value("prefSavedFolderMainImages").toByteArray();
    // The second folder really exists, so an unchanged value shows that the saved path blocks the
    // migration, not that the new URL was rejected.
    QTemporaryDir other;
    defaults().setURL("prefURLFolderMainImages", QUrl::fromLocalFile(other.path()));
    delegate.recognizedDefaults();
    EXPECT_EQ(stored().value("prefSavedFolderMainImages").toByteArray(), before);
}

// The result is a list with one map from set name to buttons. With no current set name stored, the
// name is "Main".
TEST_F(AppDelegateDefaults, PackageButtonsBecomeTheFirstNamedSet)
{
    const QVariantMap buttons{{"0", QVariantMap{{"plu", "101"}}}, {"1", QVariantMap{{"plu", "102"}}}};
    defaults().setObject("packagesButtonsCurrent", buttons);
    delegate.recognizedDefaults();
    EXPECT_EQ(stored().value("packagesButtonSets"), QVariant(QVariantList{QVariantMap{{"Main", buttons}}}));

    // A named current set keeps its name; existing sets are left alone.
    defaults().removeObjectForKey("packagesButtonSets");
    // The earlier sets were removed first, because the migration runs only while none are stored.
    // The buttons are still there and now go under "Evening".
    defaults().setString("packagesButtonSetsCurrent", "Evening");
    delegate.recognizedDefaults();
    EXPECT_EQ(stored().value("packagesButtonSets"), QVariant(QVariantList{QVariantMap{{"Evening", buttons}}}));
    // Changed buttons must not reach a set that already exists, so the list keeps the earlier
    // buttons.
    defaults().setObject("packagesButtonsCurrent", QVariantMap{{"0", "other"}});
    delegate.recognizedDefaults();
    EXPECT_EQ(stored().value("packagesButtonSets"), QVariant(QVariantList{QVariantMap{{"Evening", buttons}}}));

    // An empty list of buttons makes no set.
    defaults().removeObjectForKey("packagesButtonSets");
    defaults().setObject("packagesButtonsCurrent", QVariantMap());
    delegate.recognizedDefaults();
    EXPECT_FALSE(stored().contains("packagesButtonSets"));
}

TEST_F(AppDelegateDefaults, PreviewerItemTextColorIsSeededFromTheStoredModeColorOnly)
{
    // The registered value of the mode colour does not count.
    delegate.registerDefaults();
    delegate.migratePreviewerItemTextColorPreference();
    EXPECT_FALSE(stored().contains("prefQavoPreviewerItemColorCodeText"));

    defaults().setString("prefQavoPreviewerModeColorCodeText", "00FF00");
    delegate.migratePreviewerItemTextColorPreference();
    EXPECT_EQ(stored().value("prefQavoPreviewerItemColorCodeText"), QVariant("00FF00"));

    // The item colour is seeded once. Changing the mode colour to 0000FF afterwards must leave the
    // item colour at 00FF00.
    defaults().setString("prefQavoPreviewerModeColorCodeText", "0000FF");
    delegate.migratePreviewerItemTextColorPreference();
    EXPECT_EQ(stored().value("prefQavoPreviewerItemColorCodeText"), QVariant("00FF00"));
}

TEST_F(AppDelegateDefaults, SavePreferencesExportsTheRegisteredKeysAndTheJobFolders)
{
    // A stored key that is not registered, put here to show that the export does not simply take
    // everything in the domain.
    defaults().setString("someKeyOfAnotherPart", "x");
    const QStringList keys = delegate.savedPreferencesKeys();
    // The set comparison below ignores order and duplicates, so the length of the list is checked
    // separately. Registering or dropping a default changes this number.
    EXPECT_EQ(keys.size(), 160);
    const QStringList registeredKeys = QAVO_RegisteredDefaults::keys();
    QSet<QString> expected(registeredKeys.begin(), registeredKeys.end());
    expected.insert("QAVO_savedJobFolders");
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), expected);
    EXPECT_EQ(AppDelegate::preferencesRecordType(), QStringLiteral("AppDelegate"));
    defaults().removeObjectForKey("someKeyOfAnotherPart");
}
