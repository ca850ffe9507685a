// The server tab: where the uploader values came from, and the access code written only into the
// keyring.
#include "QAVO_prefsServer.h"

#include "PrefsTestSupport.h"

#include "ControlSnapshot.h"
#include "PrivateKeyring.h"

#include "QAVO_ContactUpload.h"
#include "QAVO_CredentialPrefsApplier.h"

#include "MRVKLN_Keychain.h"

#include "Defaults.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using prefstest::ShownTab;

TEST(PrefsServer, LabelReadsManuallyEnteredWithoutACredentialsFile)
{
    // None of the source keys is set by this test, so the label has no file to name and the button
    // has nothing to reveal.
    ShownTab<QAVO_prefsServer> shown;
    EXPECT_EQ(shown.tab->labelSource()->text(), QStringLiteral("(manually entered)"));
    EXPECT_FALSE(shown.tab->buttonReveal()->isEnabled());
    shown.tab->revealCredentialSource();   // nothing to reveal, nothing happens
    EXPECT_EQ(shown.tab->fieldAccessCode()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(saveControlSnapshot(shown.window.get(), QStringLiteral("QAVO_prefsServer")).isEmpty());
}

TEST(PrefsServer, LabelFollowsTheObservedKeys)
{
    // The values as a credentials file left them.
    const QString file = QDir::temp().filePath(QStringLiteral("credentials.xml"));
    Defaults& defaults = Defaults::standard();
    // The label compares the account and location noted from the file with the values in use. Here
    // both pairs agree, "studio" and "42", so the values count as coming from the file. The test
    // sets just the path and writes no file there.
    defaults.setString(QAVO_CredentialPrefsApplier::kSourcePathKey, file);
    defaults.setString(QAVO_CredentialPrefsApplier::kSourceAccountKey, QStringLiteral("studio"));
    defaults.setString(QAVO_CredentialPrefsApplier::kSourceLocationIDKey, QStringLiteral("42"));
    defaults.setString(QAVO_CredentialPrefsApplier::kPhotographerKey, QStringLiteral("studio"));
    defaults.setString(QAVO_CredentialPrefsApplier::kLocationIDKey, QStringLiteral("42"));
    ShownTab<QAVO_prefsServer> shown;
    EXPECT_EQ(shown.tab->labelSource()->text(), QStringLiteral("Set from file \u2026"));
    EXPECT_TRUE(shown.tab->buttonReveal()->isEnabled());
    auto* photographer = shown.tab->findChild<QLineEdit*>(QStringLiteral("fieldPhotographer"));
    ASSERT_TRUE(photographer);
    // A changed photographer no longer matches the noted account, and the label has to follow at
    // once.
    photographer->setText(QStringLiteral("someone else"));
    EXPECT_EQ(shown.tab->labelSource()->text(), QStringLiteral("(manually entered)"));
    // Typing the old value back restores the label, so it depends on comparing the values and not
    // on whether the field was ever edited.
    photographer->setText(QStringLiteral("studio"));
    EXPECT_EQ(shown.tab->labelSource()->text(), QStringLiteral("Set from file \u2026"));
}

using PrefsServerKeyring = PrivateKeyringTest;

TEST_F(PrefsServerKeyring, AccessCodeGoesIntoTheKeyringOnly)
{
    ShownTab<QAVO_prefsServer> shown;
    QLineEdit* field = shown.tab->fieldAccessCode();
    field->setText(QStringLiteral("s3cret-code"));
    shown.tab->storeAccessCode();
    // The field is emptied once the code is stored, so the code does not stay in the window.
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(MRVKLN_Keychain::passwordForAccount(QAVO_ContactUpload::kKeyringAccount, QAVO_ContactUpload::kKeyringService),
              QStringLiteral("s3cret-code"));
    EXPECT_EQ(QAVO_ContactUpload::accessCode(), QStringLiteral("s3cret-code"));
    // Writes the settings to disk first, because the next lines search the file itself and not the
    // values in memory.
    ASSERT_TRUE(Defaults::standard().synchronize());
    QFile settings(Defaults::standard().filePath());
    const QByteArray stored = settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
    EXPECT_FALSE(stored.contains("s3cret-code"));
    // Checks the settings key as well, so the code is absent both from the file's bytes and from
    // the values in memory.
    EXPECT_FALSE(Defaults::standard().objectForKey(QAVO_ContactUpload::kPrefAccessCodeKey).isValid());
}
