// Saved settings files: the format, the checks on reading, and loading exported preferences.
#include "QAVO_SavedSettings.h"

#include "AppDelegate.h"
#include "QAVO.h"
#include "QAVO_RegisteredDefaults.h"

#include "Logger.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_PropertyListText.h"

#include "CapturedStderr.h"
#include "Defaults.h"
#include "Paths.h"
#include "Plist.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>

namespace {

using S = QAVO_SavedSettings;

// The two texts of an alert, copied while it is on screen. The box is closed soon afterwards and
// may be destroyed, so the tests keep strings and not a pointer to it.
struct ShownAlert
{
    QString text, informativeText;
};

// The alerts that appear within the time, in order, each answered once seen.
QList<ShownAlert> alertsShownWithin(int milliseconds)
{
    QList<ShownAlert> shown;
    QList<QMessageBox*> seen;
    QElapsedTimer clock;
    clock.start();
    // The condition turns true only when the time is up, not at the first alert. An empty result
    // therefore means that nothing appeared during the whole period, and a second alert is
    // collected as well. The limit given to spinUntil lies 5000 ms higher, for example 6500 for a
    // period of 1500, so the clock normally ends the wait.
    spinUntil([&] {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* alert = qobject_cast<QMessageBox*>(widget);
            // An answered alert can still be visible on the next pass, because its click is only
            // queued. The list of seen boxes keeps it from being recorded and clicked twice.
            if (!alert || !alert->isVisible() || seen.contains(alert))
                continue;
            seen.append(alert);
            shown.append({alert->text(), alert->informativeText()});
            // The click is queued and not made here, since closing a box may destroy widgets while
            // the loop still walks over their pointers. With the alert as context object, the call
            // is dropped if the box is destroyed first. The alert needs at least one button, as
            // first() must not be called on an empty list.
            QMetaObject::invokeMethod(alert, [alert] { MRVKLN_NSObjectOpenSave::alertButtons(alert).first()->click(); },
                                      Qt::QueuedConnection);
        }
        return clock.elapsed() >= milliseconds;
    }, milliseconds + 5000);
    return shown;
}

QStringList texts(const QList<ShownAlert>& alerts)
{
    QStringList list;
    for (const ShownAlert& alert : alerts)
        list.append(alert.text);
    return list;
}

// A file that cannot be opened gives the same empty array as an empty file, so use it for files
// that the test has already written or whose start it checks.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file and answers true only when every byte was accepted. The QFile closes on
// return, so the bytes can be read back straight afterwards.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs the block as another program (the processor role) would.
template<typename Block>
void asProgram(const QByteArray& bundleIdentifier, Block block)
{
    // qgetenv gives a null array for a variable that is not set and an empty one for a variable
    // set to nothing. Keeping that difference lets the end of the function unset the variable
    // again instead of leaving it empty.
    const QByteArray before = qgetenv("QAVO_BUNDLE_IDENTIFIER");
    qputenv("QAVO_BUNDLE_IDENTIFIER", bundleIdentifier);
    // A failed ASSERT inside the block returns from the lambda only, so the variable is still put
    // back and the calling test goes on.
    block();
    if (before.isNull())
        qunsetenv("QAVO_BUNDLE_IDENTIFIER");
    else
        qputenv("QAVO_BUNDLE_IDENTIFIER", before);
}

// Each test gets a new object of this class and with it a temporary folder of its own, which is
// deleted at the end. The defaults are shared by the whole process, however, so a test has to set
// or remove the keys it depends on and clear up what it stores.
class SavedSettings : public testing::Test
{
protected:
    QUrl fileURL(const QString& name) const { return QUrl::fromLocalFile(m_dir.filePath(name)); }
    static Defaults& defaults() { return Defaults::standard(); }
    QTemporaryDir m_dir;
    const QVariantMap m_settings{{"1", "Welcome"}, {"2", "Thank you"}, {"skip_prompting_for_2", "Y"}};
};

} // namespace

TEST(QAVO_SavedSettingsKey, CheckKeyIsTheMiddlePieceOfTheText)
{
    struct Case { QString encoded; QString key; };
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123");   // 56 characters
    // The piece starts at half the length and has at most 10 characters in these cases. Ten
    // characters give index 5 and the four characters "5678", leaving out the last one; "abcd"
    // gives index 2 and "c"; the 56 characters give index 28 and ten characters. Two characters
    // are too few for any piece.
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral("ab"), QString()},
        {QStringLiteral("abcd"), QStringLiteral("c")},
        {QStringLiteral("0123456789"), QStringLiteral("5678")},
        {alphabet, alphabet.mid(28, 10)},   // characters 28 to 37
    };
    for (const Case& c : cases)
        EXPECT_EQ(S::keyFromEncoded(c.encoded), c.key) << c.encoded.toStdString();
    // QString equality treats null and empty as the same, so the loop above cannot tell them
    // apart. This line asks for the null string.
    EXPECT_TRUE(S::keyFromEncoded(QStringLiteral("ab")).isNull());
}

TEST_F(SavedSettings, RoundTripKeepsTheSettingsAndDescribesTheFile)
{
    const QUrl url = fileURL("texts.plist");
    Error error;
    ASSERT_TRUE(S::saveDictionary(m_settings, "QAVO_EditableText", url, &error)) << error.toLogString().toStdString();

    // An XML property list of two Base64 texts.
    EXPECT_TRUE(contents(url.toLocalFile()).startsWith("<?xml"));
    const QVariantMap root = Plist::readFile(url.toLocalFile()).toMap();
    EXPECT_EQ(QSet<QString>(root.keyBegin(), root.keyEnd()), QSet<QString>({"value", "meta"}));
    // If the meta text cannot be decoded, the empty map makes the checks below fail one by one
    // instead of reading an optional without a value.
    const QVariantMap meta = MRVKLN_PropertyListText::fromBase64EncodedString(root.value("meta")).value_or(QVariantMap());
    EXPECT_EQ(meta.value("class"), QVariant("QAVO_EditableText"));
    EXPECT_EQ(meta.value("bundleID"), QVariant(Paths::bundleIdentifier()));
    // The check key is taken from the Base64 text of the value, not from the decoded settings. It
    // ties the two entries together: changing one without the other can be noticed on reading.
    EXPECT_EQ(meta.value("key"), QVariant(S::keyFromEncoded(root.value("value").toString())));
    EXPECT_EQ(meta.value("saveDate").typeId(), QMetaType::QDateTime);
    // The absolute difference is taken, so up to a minute is tolerated in either direction. The
    // test needs no exact time, only a date that was set at the moment of saving.
    EXPECT_LE(std::abs(meta.value("saveDate").toDateTime().secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_EQ(MRVKLN_PropertyListText::fromBase64EncodedString(root.value("value")), m_settings);

    EXPECT_EQ(S::dictForClass("QAVO_EditableText", url, true), m_settings);
    EXPECT_EQ(S::dictForClass("QAVO_EditableText", url, false), m_settings);
    const QStringList shown = texts(alertsShownWithin(300));
    EXPECT_TRUE(shown.isEmpty()) << shown.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(SavedSettings, ValuesNoPropertyListCanHoldAreDroppedAndLogged)
{
    const QUrl url = fileURL("dropped.plist");
    // The capture has to exist before the save, because the message is written during it. The save
    // itself still succeeds: one entry is dropped and the other is written.
    CapturedStderr captured;
    ASSERT_TRUE(S::saveDictionary({{"kept", 7}, {"missing", QVariant()}}, "AppDelegate", url));
    EXPECT_TRUE(captured.text().contains(
        "Removing object of class null for key 'missing' because it is not a property-list compatible object;"));
    EXPECT_EQ(S::dictForClass("AppDelegate", url, false), QVariantMap({{"kept", 7}}));
}

TEST_F(SavedSettings, NothingToSaveIsErrorFiveAndWritesNoFile)
{
    // The empty value hides inside a list, which the writer does not look into.
    const QUrl url = fileURL("nothing.plist");
    Error error;
    CapturedStderr captured;
    EXPECT_FALSE(S::saveDictionary({{"list", QVariantList{QVariant()}}}, "AppDelegate", url, &error));
    // The same failure is checked in four places: the error's domain and code, the log, the absent
    // file and the alert. The alert is given 1500 ms because alerts are collected for half a
    // second before they are shown.
    EXPECT_TRUE(error.is("QAVO_errors", 5));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("there was nothing to save"));
    EXPECT_TRUE(captured.text().contains("Tried to save AppDelegate but there was nothing to save"));
    EXPECT_FALSE(QFile::exists(url.toLocalFile()));
    EXPECT_EQ(texts(alertsShownWithin(1500)), QStringList{"there was nothing to save"});
}

TEST_F(SavedSettings, FailedWriteLeavesTheOldFileWhole)
{
    const QUrl url = fileURL("kept.plist");
    ASSERT_TRUE(S::saveDictionary(m_settings, "QAVO_EditableText", url));
    const QByteArray before = contents(url.toLocalFile());
    // A missing folder, and a target that a folder occupies, cannot be written.
    Error error;
    EXPECT_FALSE(S::saveDictionary(m_settings, "QAVO_EditableText", fileURL("no-such-folder/x.plist"), &error));
    EXPECT_FALSE(error.isNull());
    // A folder now has the name of the target file. The save must fail and leave that folder in
    // place, which the isDir() check confirms.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("blocked.plist"));
    EXPECT_FALSE(S::saveDictionary(m_settings, "QAVO_EditableText", fileURL("blocked.plist"), &error));
    EXPECT_TRUE(QFileInfo(m_dir.filePath("blocked.plist")).isDir());
    EXPECT_EQ(contents(url.toLocalFile()), before);
    // The result is not needed, but the alerts of the failed saves have to be answered here.
    // alertsShownWithin() looks at all widgets of the application, so a box left open would be
    // counted by a later test.
    alertsShownWithin(1500);
}

TEST_F(SavedSettings, ReaderRefusesOtherRecordTypesEditedValuesAndBrokenFiles)
{
    const QUrl url = fileURL("texts.plist");
    ASSERT_TRUE(S::saveDictionary(m_settings, "QAVO_EditableText", url));
    const QByteArray good = contents(url.toLocalFile());

    EXPECT_EQ(S::dictForClass("AppDelegate", url, true), std::nullopt);

    // Another payload under the old meta: its check key no longer matches.
    QVariantMap root = Plist::readFile(url.toLocalFile()).toMap();
    const QString other = MRVKLN_PropertyListText::asBase64EncodedString({{"1", "Hacked"}, {"3", "more text here"}});
    // The key covers only a piece from the middle of the text, so two different payloads can share
    // it. This makes sure that they differ there; otherwise the refusal below would not be a test
    // of the key.
    ASSERT_NE(S::keyFromEncoded(other), S::keyFromEncoded(root.value("value").toString()));
    root.insert("value", other);
    const QUrl edited = fileURL("edited.plist");
    ASSERT_TRUE(Plist::writeFile(edited.toLocalFile(), root, Plist::Format::Xml));
    EXPECT_EQ(S::dictForClass("QAVO_EditableText", edited, false), std::nullopt);

    const QUrl truncated = fileURL("truncated.plist");
    ASSERT_TRUE(writeBytes(truncated.toLocalFile(), good.left(good.size() / 2)));
    EXPECT_EQ(S::dictForClass("QAVO_EditableText", truncated, false), std::nullopt);
    const QUrl garbage = fileURL("garbage.plist");
    // The length is given because the text begins with a zero byte, where QByteArray would
    // otherwise stop and leave an empty file. The 23 bytes are two leading ones, 19 of readable
    // text, the \xff and the closing zero byte.
    ASSERT_TRUE(writeBytes(garbage.toLocalFile(), QByteArray("\x00\x01not a property list\xff", 23)));
    EXPECT_EQ(S::dictForClass("QAVO_EditableText", garbage, true), std::nullopt);
    EXPECT_EQ(S::dictForClass("QAVO_EditableText", fileURL("absent.plist"), true), std::nullopt);

    // Refusals of damaged or mismatched files are the callers' to show.
    EXPECT_TRUE(texts(alertsShownWithin(1000)).isEmpty());
}

TEST_F(SavedSettings, FileOfTheProcessorIsRefusedOnlyWhereTheApplicationMatters)
{
    const QUrl url = fileURL("processor.plist");
    asProgram("com.vantorel.QAVO-Processor64", [&] { ASSERT_TRUE(S::saveDictionary(m_settings, "QAVO_EditableText", url)); });

    // With false as the last argument the reader does not compare the application, and the same
    // file is accepted. With true it is refused, logged and reported in an alert.
    EXPECT_EQ(S::dictForClass("QAVO_EditableText", url, false), m_settings);
    CapturedStderr captured;
    EXPECT_EQ(S::dictForClass("QAVO_EditableText", url, true), std::nullopt);
    EXPECT_TRUE(captured.text().contains(QStringLiteral("Failed to restore defaults for %1 with data for com.vantorel.QAVO-Processor64")
                                             .arg(Paths::bundleIdentifier())));
    const QList<ShownAlert> alerts = alertsShownWithin(1500);
    // Asserted and not just expected, since alerts[0] is read next and must exist. The alert names
    // only the part of the identifier after the last dot: "com.vantorel.QAVO-Processor64" becomes
    // "QAVO-Processor64".
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Cannot load file for other application ('QAVO-Processor64')"));
    EXPECT_EQ(alerts[0].informativeText,
              QStringLiteral("Try Loading a file saved by this application ('%1').").arg(QCoreApplication::applicationName()));

    // An identifier without dots is shown whole.
    const QUrl plain = fileURL("plain.plist");
    asProgram("Stranger", [&] { ASSERT_TRUE(S::saveDictionary(m_settings, "QAVO_EditableText", plain)); });
    EXPECT_EQ(S::dictForClass("QAVO_EditableText", plain, true), std::nullopt);
    EXPECT_EQ(texts(alertsShownWithin(1500)), QStringList{"Cannot load file for other application ('Stranger')"});
}

TEST_F(SavedSettings, LoadingPreferencesTakesOnlyOurSettingsOfTheirKind)
{
    defaults().setInteger("prefSlideshowTransitionDelay", 5);
    defaults().setString("prefSlideshowTransitionName", "Random");
    defaults().setBool("prefShowCustomerInfo", true);
    defaults().setString("prefQavoPreviewerModeColorCodeText", "FFFFFF");
    // These two keys must have no stored value beforehand. Only then does an invalid answer after
    // loading prove that the file's entries were skipped.
    defaults().removeObjectForKey("prefUploadAccountPassword");
    defaults().removeObjectForKey("QAVO_savedJobFolders");

    const QUrl url = fileURL("prefs.plist");
    const QVariantMap file{
        {"prefSlideshowTransitionDelay", 9},
        {"prefSlideshowTransitionName", "Fade"},
        {"QAVO_EditableText", QVariantMap{{"1", "Hello"}}},
        {"prefShowCustomerInfo", "s3cr3t-wrong-type"},             // registered, but not a number
        {"prefUploadAccountPassword", "s3cr3t-unregistered"},     // not ours
        {"QAVO_savedJobFolders", "s3cr3t-not-an-archive"},
    };
    // The map is saved directly and not through saveDefaultsForClassToURL(), so that the file can
    // contain entries which the normal export would not choose.
    ASSERT_TRUE(S::saveDictionary(file, AppDelegate::preferencesRecordType(), url));

    CapturedStderr captured;
    Error error;
    // Loading succeeds although three of the six entries are refused. Each entry is judged alone,
    // and a refused one leaves its setting as it was: prefShowCustomerInfo stays true.
    ASSERT_TRUE(S::loadDefaultsForClassFromURL(AppDelegate::preferencesRecordType(), url, &error));
    const QString log = captured.text();

    EXPECT_EQ(defaults().objectForKey("prefSlideshowTransitionDelay"), QVariant(qint64(9)));
    EXPECT_EQ(defaults().stringForKey("prefSlideshowTransitionName"), QStringLiteral("Fade"));
    EXPECT_EQ(defaults().dictionaryForKey("QAVO_EditableText"), QVariantMap({{"1", "Hello"}}));
    EXPECT_EQ(defaults().objectForKey("prefShowCustomerInfo"), QVariant(true));
    EXPECT_FALSE(defaults().objectForKey("prefUploadAccountPassword").isValid());
    EXPECT_FALSE(defaults().objectForKey("QAVO_savedJobFolders").isValid());
    // Keys not in the file stay as they are.
    EXPECT_EQ(defaults().stringForKey("prefQavoPreviewerModeColorCodeText"), QStringLiteral("FFFFFF"));

    for (const char* skipped : {"prefShowCustomerInfo", "prefUploadAccountPassword", "QAVO_savedJobFolders"})
        EXPECT_TRUE(log.contains(QStringLiteral("skipping '%1'").arg(QLatin1String(skipped)))) << skipped;
    // The restored keys are logged in the order of the map, by character code, so the capital Q
    // comes before the small p. The message lists names only.
    EXPECT_TRUE(log.contains("restoring preferences: (QAVO_EditableText, prefSlideshowTransitionDelay, prefSlideshowTransitionName)"));
    // The three refused values all contain "s3cr3t" and the accepted text is "Hello", so these two
    // checks show that neither kind of value reaches the log. Keep the marker in the values if the
    // table above changes.
    EXPECT_FALSE(log.contains("s3cr3t")) << log.toStdString();
    EXPECT_FALSE(log.contains("Hello"));
    defaults().removeObjectForKey("QAVO_EditableText");
}

TEST_F(SavedSettings, BrokenPreferencesFilesAreErrorSixAndChangeNothing)
{
    const QUrl url = fileURL("prefs.plist");
    ASSERT_TRUE(S::saveDictionary({{"prefSlideshowTransitionDelay", 9}}, AppDelegate::preferencesRecordType(), url));
    const QByteArray good = contents(url.toLocalFile());
    // The stored 5 differs from the 9 in the saved file. If a damaged file were applied even in
    // part, the check in the loop would read 9.
    defaults().setInteger("prefSlideshowTransitionDelay", 5);

    struct Case { const char* name; QByteArray bytes; };
    const Case cases[] = {
        {"truncated.plist", good.left(good.size() - 40)},
        {"garbage.plist", QByteArray("bplist00\x01\x02\x03garbage")},
        {"empty.plist", QByteArray()},
    };
    // Each case waits for its own alert before the next begins, so the list must contain exactly
    // one message, the one for this file. The error and the alert use the bare file name, while
    // the log line has the whole URL.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl broken = fileURL(c.name);
        ASSERT_TRUE(writeBytes(broken.toLocalFile(), c.bytes));
        CapturedStderr captured;
        Error error;
        EXPECT_FALSE(S::loadDefaultsForClassFromURL(AppDelegate::preferencesRecordType(), broken, &error));
        const QString message = QStringLiteral("%1 is not a valid 'saved Preferences' file").arg(QLatin1String(c.name));
        EXPECT_TRUE(error.is("QAVO_errors", 6));
        EXPECT_EQ(error.localizedDescription(), message);
        // Both texts go into one arg() call, which fills the places in a single pass. A percent
        // sign followed by a digit in the URL is therefore not taken for a place of its own.
        EXPECT_TRUE(captured.text().contains(
            QStringLiteral("AppDelegate Tried to load preferences from %1 but %2").arg(broken.toString(), message)));
        EXPECT_EQ(defaults().integerForKey("prefSlideshowTransitionDelay"), 5);
        EXPECT_EQ(texts(alertsShownWithin(1200)), QStringList{message});
    }

    // A file of another record type (editable texts) is no preferences file either.
    const QUrl texts_ = fileURL("texts.plist");
    // The file is sound and contains a registered key, so the record type is the only reason left
    // to refuse it. The setting has to remain 5 here too.
    ASSERT_TRUE(S::saveDictionary({{"prefSlideshowTransitionDelay", 9}}, "QAVO_EditableText", texts_));
    EXPECT_FALSE(S::loadDefaultsForClassFromURL(AppDelegate::preferencesRecordType(), texts_));
    EXPECT_EQ(defaults().integerForKey("prefSlideshowTransitionDelay"), 5);
    alertsShownWithin(1200);
}

TEST_F(SavedSettings, PreferencesOfAnotherApplicationGiveBothAlerts)
{
    const QUrl url = fileURL("processor-prefs.plist");
    asProgram("com.vantorel.QAVO-Processor64", [&] {
        ASSERT_TRUE(S::saveDictionary({{"prefSlideshowTransitionDelay", 9}}, AppDelegate::preferencesRecordType(), url));
    });
    defaults().setInteger("prefSlideshowTransitionDelay", 5);
    EXPECT_FALSE(S::loadDefaultsForClassFromURL(AppDelegate::preferencesRecordType(), url));
    EXPECT_EQ(defaults().integerForKey("prefSlideshowTransitionDelay"), 5);
    // Both alerts come up; the alert routine's half-second collection may show them in either order.
    QStringList shown = texts(alertsShownWithin(1500));
    // Sorting makes the comparison independent of the order of appearance. The capital C sorts
    // before the small p, which gives the order of the expected list. One text is the reader's
    // refusal of another application's file, the other is the loader's own error for the same
    // file.
    shown.sort();
    EXPECT_EQ(shown, QStringList({"Cannot load file for other application ('QAVO-Processor64')",
                                  "processor-prefs.plist is not a valid 'saved Preferences' file"}));
}

TEST_F(SavedSettings, SavedPreferencesCarryTheChosenKeysAndEditableTextsWhenAsked)
{
    AppDelegate delegate;
    delegate.registerDefaults();
    // Without a stored value the registered 5 answers, and that is what the export must write. The
    // unrelated key stored next must not get into the file, although it is in the same defaults.
    defaults().removeObjectForKey("prefSlideshowTransitionDelay");
    defaults().setString("someKeyOfAnotherPart", "x");
    defaults().setObject("QAVO_EditableText", QVariantMap{{"1", "Hello"}});
    defaults().setObject("QAVO_savedJobFolders", QByteArray("archive"));

    const QUrl with = fileURL("with.plist");
    // The choice is stored before savedPreferencesKeys() is called, and the keys are asked for
    // again after it changes below. A key list kept from the first call could still name the
    // editable texts.
    defaults().setBool("prefSavedPrefsInclude_editText", true);
    ASSERT_TRUE(S::saveDefaultsForClassToURL(AppDelegate::preferencesRecordType(), delegate.savedPreferencesKeys(), with));
    const QVariantMap saved = S::dictForClass(AppDelegate::preferencesRecordType(), with, true).value_or(QVariantMap());
    const QStringList registeredKeys = QAVO_RegisteredDefaults::keys();
    QSet<QString> expected(registeredKeys.begin(), registeredKeys.end());
    expected << "QAVO_savedJobFolders" << "QAVO_EditableText";
    // An exact comparison: the 159 registered keys and the two added ones make 161 here, and 160
    // once the editable texts are left out. An additional key fails as much as a missing one.
    EXPECT_EQ(QSet<QString>(saved.keyBegin(), saved.keyEnd()), expected);
    EXPECT_EQ(saved.value("QAVO_EditableText"), QVariant(QVariantMap{{"1", "Hello"}}));

    const QUrl without = fileURL("without.plist");
    defaults().setBool("prefSavedPrefsInclude_editText", false);
    ASSERT_TRUE(S::saveDefaultsForClassToURL(AppDelegate::preferencesRecordType(), delegate.savedPreferencesKeys(), without));
    const QVariantMap plain = S::dictForClass(AppDelegate::preferencesRecordType(), without, true).value_or(QVariantMap());
    expected.remove("QAVO_EditableText");
    EXPECT_EQ(QSet<QString>(plain.keyBegin(), plain.keyEnd()), expected);

    // What was saved loads back whole.
    defaults().setInteger("prefSlideshowTransitionDelay", 42);
    ASSERT_TRUE(S::loadDefaultsForClassFromURL(AppDelegate::preferencesRecordType(), without));
    // The export took the registered 5, so loading must replace the 42 stored just before. A
    // loader that left settings with an existing value alone would fail here.
    EXPECT_EQ(defaults().integerForKey("prefSlideshowTransitionDelay"), 5);

    // Back to a profile without these settings stored.
    for (const QString& key : delegate.savedPreferencesKeys() + QStringList{"someKeyOfAnotherPart", "QAVO_EditableText"})
        defaults().removeObjectForKey(key);
}

TEST_F(SavedSettings, SavePreferencesPanelProposesTheFileAndSavesAfterTheAnswer)
{
    AppDelegate delegate;
    delegate.registerDefaults();
    // The registered default of this switch is true, so the stored false shows that the check box
    // follows the setting and does not merely start out ticked.
    defaults().setBool("prefSavedPrefsInclude_editText", false);
    delegate.savePreferences(nullptr);

    // QPointer becomes null when the dialog is destroyed, so a panel that closes itself does not
    // leave a dangling pointer behind. The panel has to be searched for because savePreferences()
    // returns before it has been answered.
    QPointer<QFileDialog> panel;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                panel = dialog;
        return !panel.isNull();
    }));
    // Canonical paths resolve symbolic links, so the same folder reached in two ways still
    // compares equal.
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(),
              QDir(QAVO::qavoDirectorySavedPreferences().toLocalFile()).canonicalPath());
    auto* include = panel->findChild<QCheckBox*>("includeEditableText");
    ASSERT_NE(include, nullptr);
    EXPECT_EQ(include->text(), QStringLiteral("Include Editable Text"));
    EXPECT_FALSE(include->isChecked());
    include->setChecked(true);   // bound to the setting
    EXPECT_TRUE(defaults().boolForKey("prefSavedPrefsInclude_editText"));

    const QString proposed = panel->selectedFiles().value(0);
    EXPECT_TRUE(QFileInfo(proposed).fileName().startsWith(QCoreApplication::applicationName() + "_prefs_"))
        << proposed.toStdString();
    // The proposal, taken as it stands, with the property-list extension.
    const QString target = proposed.endsWith(".plist") ? proposed : proposed + ".plist";
    // accept() is protected in QFileDialog, so it is called by name through the meta-object. The
    // file is written after the answer, which is why the next line waits for it to exist.
    QMetaObject::invokeMethod(panel.data(), "accept");
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(target); }));
    const QVariantMap saved = S::dictForClass(AppDelegate::preferencesRecordType(), QUrl::fromLocalFile(target), true)
                                  .value_or(QVariantMap());
    EXPECT_EQ(saved.value("prefSlideshowTransitionName"), QVariant("Random"));
    // The panel saves in the real folder for saved preferences and not in the fixture's temporary
    // one, so the file has to be deleted by hand.
    QFile::remove(target);
    defaults().removeObjectForKey("prefSavedPrefsInclude_editText");
}

TEST_F(SavedSettings, LoadPreferencesPanelOpensTheSavedPreferencesFolderAndLoadsTheChoice)
{
    const QString folder = QAVO::qavoDirectorySavedPreferences().toLocalFile();
    const QString path = QDir(folder).filePath("evening.plist");
    // The file must be in the folder before the panel opens, so that it can be selected there. Its
    // "Dissolve" differs from the "Random" stored next, so the changed setting can only come from
    // loading this file.
    ASSERT_TRUE(S::saveDictionary({{"prefSlideshowTransitionName", "Dissolve"}}, AppDelegate::preferencesRecordType(),
                                  QUrl::fromLocalFile(path)));
    defaults().setString("prefSlideshowTransitionName", "Random");

    AppDelegate delegate;
    delegate.loadPreferences(nullptr);
    QPointer<QFileDialog> panel;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                panel = dialog;
        return !panel.isNull();
    }));
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(folder).canonicalPath());
    panel->selectFile("evening.plist");
    QMetaObject::invokeMethod(panel.data(), "accept");
    // Loading follows the panel's answer at some later moment and leaves no new file to wait for,
    // so the changed setting itself is the sign that it has finished.
    EXPECT_TRUE(spinUntil([&] { return defaults().stringForKey("prefSlideshowTransitionName") == "Dissolve"; }));
    QFile::remove(path);
    defaults().removeObjectForKey("prefSlideshowTransitionName");
}
