/*
 * Wraps a dictionary of settings into a stamped property-list file and unwraps it again, and on
 * top of that exports and imports chosen user defaults. Saving goes from a panel through a short
 * delay to saveDefaultsForClassToURL, which gathers the values, and on to saveDictionary, which
 * encodes, stamps and writes them. Loading takes the opposite way through dictForClass, which
 * checks the stamp before it decodes the settings. Both directions share keyFromEncoded and the
 * bundle identifier, so a change to either affects files already on disk.
 */
#include "QAVO_SavedSettings.h"

#include "QAVO.h"
#include "QAVO_RegisteredDefaults.h"

#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_NSDateAdditions.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_PropertyListText.h"
#include "MRVKLN_Timer.h"
#include "MRVKLN_binding.h"

#include "Defaults.h"
#include "Paths.h"
#include "Plist.h"
#include "SharedFolderFile.h"
#include "Uti.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QVBoxLayout>

const QString QAVO_SavedSettings::kErrorDomain = QStringLiteral("QAVO_errors");
// From here to the bundle identifier these are dictionary keys inside the file. dictForClass looks
// up all but the save date, so renaming one of those stops files already saved from matching.
const QString QAVO_SavedSettings::kValueKey = QStringLiteral("value");
const QString QAVO_SavedSettings::kMetaKey = QStringLiteral("meta");
const QString QAVO_SavedSettings::kSaveDateKey = QStringLiteral("saveDate");
const QString QAVO_SavedSettings::kCheckKeyKey = QStringLiteral("key");
const QString QAVO_SavedSettings::kClassKey = QStringLiteral("class");
const QString QAVO_SavedSettings::kBundleIDKey = QStringLiteral("bundleID");

namespace {

constexpr double kPanelReplyDelay = 0.25;   // seconds: the panel is gone before the file work starts
// Longest check key, in characters. The reader recomputes the key and compares it whole, so
// another limit would refuse existing files whose text is long enough to reach it.
constexpr qsizetype kMaximumCheckKeyLength = 10;

QString currentBundleIdentifier()
{
    return Paths::bundleIdentifier();
}

// Text only if the value really is a string. A number or a date in a file is not converted but
// becomes a null string, which then fails the comparisons in dictForClass.
QString stringValue(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Encodes the settings; entries no property list can hold are dropped (and logged) when the whole
// dictionary cannot be encoded.
QString encodedSettings(const QVariantMap& dictionary)
{
    const QString encoded = MRVKLN_PropertyListText::base64EncodedFromPropertyList(dictionary);
    // A null text is taken as refusal of the whole dictionary, and only then are the entries
    // tested one by one.
    if (!encoded.isNull() || dictionary.isEmpty())
        return encoded;
    // Entries are removed from a copy, because the loop walks the original and its iterators must
    // stay valid.
    QVariantMap compatible = dictionary;
    bool dropped = false;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        if (MRVKLN_PropertyListText::isPropertyListCompatibleObject(it.value()))
            continue;
        // An invalid variant has no type name to print, so it is logged as "null".
        const char* typeName = it.value().isValid() ? it.value().typeName() : "null";
        Logger::error(QStringLiteral("Removing object of class %1 for key '%2' because it is not a property-list compatible object;")
                          .arg(QLatin1String(typeName), Logger::escaped(it.key())));
        compatible.remove(it.key());
        dropped = true;
    }
    // With nothing dropped a second attempt would meet the same entries, so the null text is
    // handed back; it yields an empty check key and saveDictionary reports that there was nothing
    // to save.
    return dropped ? MRVKLN_PropertyListText::base64EncodedFromPropertyList(compatible) : encoded;
}

QString lastDotSeparatedPart(const QString& identifier)
{
    return identifier.section(QLatin1Char('.'), -1);
}

// The parameter type turns any widget into a plain QWidget pointer, so the variant holds that type
// whatever the widget's own class is.
QVariant panelWidget(QWidget* widget)
{
    return QVariant::fromValue<QWidget*>(widget);
}

// Without a panel or a selection this is an empty URL. That is no local file, so saveDictionary
// and dictForClass both refuse it.
QUrl chosenURL(QFileDialog* panel)
{
    return panel ? panel->selectedUrls().value(0) : QUrl();
}

} // namespace

// Takes the piece from the middle of the text, one character short of the half and at most 10
// long. For 24 characters half is 12, so the key is the 10 characters from index 12; for 8 it is
// the 3 from index 4. Exactly 3 characters give an empty key, which callers must treat as no key.
QString QAVO_SavedSettings::keyFromEncoded(const QString& encoded)
{
    const qsizetype length = encoded.size();
    if (length < 3)
        return {};
    const qsizetype half = length / 2;
    return encoded.mid(half, std::min(half - 1, kMaximumCheckKeyLength));
}

bool QAVO_SavedSettings::saveDictionary(const QVariantMap& dictionary, const QString& recordType, const QUrl& url,
                                        Error* error)
{
    const QString encoded = encodedSettings(dictionary);
    const QString checkKey = keyFromEncoded(encoded);
    const QString bundleIdentifier = currentBundleIdentifier();
    // An empty check key could never be matched when the file is read back.
    if (checkKey.isEmpty() || bundleIdentifier.isEmpty()) {
        const QString reason = QStringLiteral("there was nothing to save");
        Logger::error(QStringLiteral("Tried to save %1 but %2").arg(recordType, Logger::escaped(reason)));
        const Error nothing(kErrorDomain, kNothingToSaveError, reason);
        MRVKLN_AlertNotification::displayErrorAlert(nothing);
        return fail(error, nothing);
    }

    // The key belongs to the encoded text, not to the dictionary, so that text has to be stored
    // unchanged. The time is kept in UTC and is not consulted when the file is loaded.
    const QVariantMap meta{{kSaveDateKey, QDateTime::currentDateTimeUtc()},
                           {kCheckKeyKey, checkKey},
                           {kClassKey, recordType},
                           {kBundleIDKey, bundleIdentifier}};
    const QVariantMap root{{kValueKey, encoded}, {kMetaKey, MRVKLN_PropertyListText::asBase64EncodedString(meta)}};
    Error writeError;
    // Written as a fresh file beside the target and renamed into place: a failed save leaves the old
    // file whole, and a link planted at the name in the shared data folder is replaced, not followed.
    const QByteArray bytes = Plist::toData(root, Plist::Format::Xml, &writeError);
    // The tests run left to right, so nothing is written for a URL that is not local or for a root
    // that could not be encoded.
    if (!url.isLocalFile() || bytes.isEmpty() || !SharedFolderFile::writeFile(url.toLocalFile(), bytes, &writeError)) {
        // A URL that is not local fails without any call having filled in an error, so a general
        // one is made here for the alert and the log.
        if (writeError.isNull())
            writeError = Error(Error::kCocoaDomain, Plist::kWriteStreamError,
                               QStringLiteral("The file “%1” couldn’t be saved.").arg(url.toString()));
        MRVKLN_AlertNotification::displayErrorAlert(writeError);
        Logger::error(QStringLiteral("Tried to save %1 but %2").arg(recordType, Logger::escaped(writeError.toLogString())));
        return fail(error, writeError);
    }
    return true;
}

std::optional<QVariantMap> QAVO_SavedSettings::dictForClass(const QString& recordType, const QUrl& url,
                                                           bool requiresBundleID)
{
    Error readError;
    // A URL that is not local leaves an invalid variant and is refused below like an unreadable
    // file.
    const QVariant root = url.isLocalFile() ? Plist::readFile(url.toLocalFile(), &readError) : QVariant();
    // A file that is no property-list dictionary at all tells nothing of its writer.
    if (root.typeId() != QMetaType::QVariantMap) {
        Logger::error(QStringLiteral("%1 cannot read %2: %3")
                          .arg(QLatin1String("+[QAVO dictForClass:fromURL:requiresBundleID:]"), Logger::escaped(url.toString()),
                               Logger::escaped(readError.isNull() ? QStringLiteral("not a dictionary") : readError.toLogString())));
        return std::nullopt;
    }
    const QVariantMap file = root.toMap();
    // Undecodable meta becomes an empty dictionary instead of ending the load here, so the checks
    // below decide what happens to the file.
    const QVariantMap meta = MRVKLN_PropertyListText::fromBase64EncodedString(file.value(kMetaKey)).value_or(QVariantMap());
    QString storedIdentifier = stringValue(meta.value(kBundleIDKey));
    if (storedIdentifier.isEmpty())
        storedIdentifier = QStringLiteral("none");

    const QString identifier = currentBundleIdentifier();
    // Tested before the check key and the record type, whose failures return silently, so that the
    // user is told when the file belongs to another application. A file without an identifier
    // counts as "none" and is refused here too.
    if (requiresBundleID && storedIdentifier != identifier) {
        Logger::error(QStringLiteral("Failed to restore defaults for %1 with data for %2").arg(Logger::escaped(identifier), Logger::escaped(storedIdentifier)));
        MRVKLN_AlertNotification::displayErrorAlert(
            Error(kErrorDomain, kNothingToSaveError,
                  QStringLiteral("Cannot load file for other application ('%1')").arg(lastDotSeparatedPart(storedIdentifier)),
                  QStringLiteral("Try Loading a file saved by this application ('%1').").arg(QCoreApplication::applicationName())));
        return std::nullopt;
    }

    const QString checkKey = stringValue(meta.value(kCheckKeyKey));
    const QVariant encoded = file.value(kValueKey);
    // An empty stored key must be refused by itself: a "value" that is missing or too short also
    // yields an empty key, and the two would compare as equal.
    if (checkKey.isEmpty() || keyFromEncoded(stringValue(encoded)) != checkKey
        || stringValue(meta.value(kClassKey)) != recordType)
        return std::nullopt;
    return MRVKLN_PropertyListText::fromBase64EncodedString(encoded);
}

// The quoted part of the pattern is literal text. Year first and two-digit fields make the names
// of one application sort by time, and 14:07:09 is written as 140709, without colons. No extension
// is added here.
QString QAVO_SavedSettings::proposedPreferencesFileName(const QDateTime& date)
{
    return QCoreApplication::applicationName()
           + MRVKLN_NSDateAdditions::stringWithUTSFormat(date, QStringLiteral("'_prefs_'y-MM-dd_HHmmss"));
}

void QAVO_SavedSettings::saveDefaultsForClass(const QString& recordType, KeysBlock keys, QObject* receiver)
{
    // The panel owns the box once it is shown.
    auto* box = new QGroupBox(QStringLiteral("Options"));
    auto* includeEditText = new QCheckBox(QStringLiteral("Include Editable Text"), box);
    includeEditText->setObjectName(QStringLiteral("includeEditableText"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(includeEditText);
    // Ticking the box changes the user default itself. saveDefaultsForClassToURL reads that
    // default later, so the state of the box need not be handed through the callbacks, and the
    // choice also holds for calls made without a panel.
    MRVKLN_binding::bind(includeEditText, "checked", QAVO_RegisteredDefaults::kIncludeEditTextKey);
    box->adjustSize();

    using K = MRVKLN_NSObjectOpenSave;
    const QVariantMap options{
        {K::kDirectoryURLKey, QAVO::qavoDirectorySavedPreferences()},
        {K::kMessageKey, QStringLiteral("Choose a location to save current preferences")},
        {K::kNameFieldStringValueKey, proposedPreferencesFileName(QDateTime::currentDateTime())},
        {K::kCanSelectHiddenExtensionKey, true},
        {K::kCanCreateDirectoriesKey, true},
        {K::kAllowedFileTypesKey, QStringList{Uti::kPropertyList}},
        {K::kAccessoryViewKey, panelWidget(box)},
    };
    K::savePanelWithOptions(receiver, options, [recordType, keys](QFileDialog* panel, qint64 response) {
        if (response != K::kModalResponseOK)
            return;
        const QUrl url = chosenURL(panel);
        Logger::error(QStringLiteral("got a YES! to save at %1").arg(Logger::escaped(url.toString())));
        // The keys are asked for once the user has confirmed, not when the panel opens. Calling an
        // empty std::function would throw, hence the test.
        const QStringList chosenKeys = keys ? keys() : QStringList();
        // Everything is captured by value, since the block runs after this callback has returned.
        // Its result is not needed: saveDictionary shows the alert for a failure itself.
        MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(kPanelReplyDelay, [recordType, chosenKeys, url] {
            saveDefaultsForClassToURL(recordType, chosenKeys, url);
        });
    });
}

bool QAVO_SavedSettings::saveDefaultsForClassToURL(const QString& recordType, const QStringList& keys, const QUrl& url,
                                                   Error* error)
{
    Defaults& defaults = Defaults::standard();
    QStringList chosen = keys;
    if (defaults.boolForKey(QAVO_RegisteredDefaults::kIncludeEditTextKey))
        chosen.append(QAVO_RegisteredDefaults::kEditableTextKey);
    // The caller's list may already hold the editable text key. The map below would merge
    // duplicates anyway, but the logged count would be too high.
    chosen.removeDuplicates();
    const QVariantMap all = defaults.dictionaryRepresentation();
    Logger::error(QStringLiteral("saving %1 preferences to file (out of %2)").arg(chosen.size()).arg(all.size()));
    QVariantMap values;
    // A key without a value is carried as nothing and dropped by the writer.
    for (const QString& key : std::as_const(chosen))
        values.insert(key, all.value(key));
    return saveDictionary(values, recordType, url, error);
}

void QAVO_SavedSettings::loadDefaultsForClass(const QString& recordType, QObject* receiver)
{
    using K = MRVKLN_NSObjectOpenSave;
    const QVariantMap options{
        {K::kDirectoryURLKey, QAVO::qavoDirectorySavedPreferences()},
        {K::kMessageKey, QStringLiteral("Choose a preferences file to load")},
        {K::kAllowedFileTypesKey, QStringList{Uti::kPropertyList}},
    };
    K::openPanelWithOptions(receiver, options, [recordType](QFileDialog* panel, qint64 response) {
        if (response != K::kModalResponseOK)
            return;
        const QUrl url = chosenURL(panel);
        Logger::error(QStringLiteral("got a YES! to save at %1").arg(Logger::escaped(url.toString())));
        // The delayed call's result is dropped here as well, because loadDefaultsForClassFromURL
        // shows its own alert.
        MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(kPanelReplyDelay, [recordType, url] {
            loadDefaultsForClassFromURL(recordType, url);
        });
    });
}

// Merges the file into the present defaults: keys the file does not hold keep their values. The
// result tells whether the file was valid, so it is true even when entries were skipped.
bool QAVO_SavedSettings::loadDefaultsForClassFromURL(const QString& recordType, const QUrl& url, Error* error)
{
    const std::optional<QVariantMap> settings = dictForClass(recordType, url, true);
    // A file that passes the checks but holds no settings is treated like an invalid one.
    if (!settings || settings->isEmpty()) {
        const QString message = QStringLiteral("%1 is not a valid 'saved Preferences' file").arg(QFileInfo(url.path()).fileName());
        Logger::error(QStringLiteral("%1 Tried to load preferences from %2 but %3").arg(recordType, Logger::escaped(url.toString()), Logger::escaped(message)));
        const Error invalid(kErrorDomain, kNotValidFileError, message);
        MRVKLN_AlertNotification::displayErrorAlert(invalid);
        return fail(error, invalid);
    }

    // Only this application's own settings, each of its own kind, are taken from outside files; the
    // rest is named in the log, never shown with its value (a file may carry accounts).
    QVariantMap accepted;
    for (auto it = settings->cbegin(); it != settings->cend(); ++it) {
        QString reason;
        if (QAVO_RegisteredDefaults::isLoadablePreference(it.key(), it.value(), &reason))
            accepted.insert(it.key(), it.value());
        else
            Logger::error(QStringLiteral("+[QAVO loadDefaultsForClass:fromURL:] skipping '%1': %2").arg(Logger::escaped(it.key()), Logger::escaped(reason)));
    }
    // The accepted entries are collected before any is stored, so this line names them all ahead
    // of the first change, and by key only.
    Logger::error(QStringLiteral("restoring preferences: (%1)").arg(Logger::escaped(accepted.keys().join(QStringLiteral(", ")))));
    Defaults& defaults = Defaults::standard();
    for (auto it = accepted.cbegin(); it != accepted.cend(); ++it)
        defaults.setObject(it.key(), it.value());
    return true;
}
