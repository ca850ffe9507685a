// Preference migrations, the registration of the default settings, and the preferences file.
#include "AppDelegate.h"

#include "QAVO_RegisteredDefaults.h"
#include "QAVO_SavedFolderPath.h"
#include "QAVO_SavedSettings.h"
#include "QAVOTokens_extraTag.h"
#include "QAVO_SittingFolderTokens.h"
#include "QAVO_Token.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_TokenizedString.h"

#include "Defaults.h"
#include "Uti.h"

#include <QPointer>

namespace {

const QString kLegacyTodaysDateFormatKey = QStringLiteral("QavoWorkflow_string_todaysDateFormat");
const QString kLegacyExtraTagValueKey = QStringLiteral("prefBasenameExtraTagValue");
const QString kSavedFolderMainImagesKey = QStringLiteral("prefSavedFolderMainImages");
const QString kURLFolderMainImagesKey = QStringLiteral("prefURLFolderMainImages");
const QString kButtonSetsKey = QStringLiteral("packagesButtonSets");
const QString kButtonsCurrentKey = QStringLiteral("packagesButtonsCurrent");
const QString kButtonSetsCurrentKey = QStringLiteral("packagesButtonSetsCurrent");
const QString kDefaultButtonSetName = QStringLiteral("Main");
const QString kPreviewerItemTextColorKey = QStringLiteral("prefQavoPreviewerItemColorCodeText");
const QString kPreviewerModeTextColorKey = QStringLiteral("prefQavoPreviewerModeColorCodeText");

// The migrations look only at stored values: registered ones are defaults, not legacy settings, and
// the outcome must not depend on whether the registration has happened yet.
QVariantMap storedValues()
{
    Defaults& defaults = Defaults::standard();
    return defaults.persistentDomainForName(defaults.domainName());
}

bool holdsData(const QVariantMap& stored, const QString& key)
{
    return stored.value(key).typeId() == QMetaType::QByteArray;
}

QString storedString(const QVariantMap& stored, const QString& key)
{
    const QVariant value = stored.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool isNonEmptyCollection(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return !value.toMap().isEmpty();
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return !value.toList().isEmpty();
    default:
        return false;
    }
}

// A legacy value converted into its archive is stored, and becomes the key's registered value too.
// An archive that could not be made is not stored: the class's default archive is registered.
QByteArray storeArchive(const QVariantList& pattern, const QString& key)
{
    const QByteArray archive = QAVO_Token::archivedPattern(pattern);
    if (!archive.isEmpty())
        Defaults::standard().setObject(key, archive);
    return archive;
}

// 1: the sitting-folder date format becomes a token pattern. The legacy key goes only at the run
// after the one that converted it, so a failed conversion loses nothing.
QByteArray migrateSittingFolderFormat()
{
    const QVariantMap stored = storedValues();
    if (holdsData(stored, kSavedTokensSittingFolderKey)) {
        if (stored.contains(kLegacyTodaysDateFormatKey))
            Defaults::standard().removeObjectForKey(kLegacyTodaysDateFormatKey);
        return {};
    }
    const QString format = storedString(stored, kLegacyTodaysDateFormatKey);
    if (format.isEmpty())
        return {};
    const QVariantList tokens = MRVKLN_TokenizedString::tokensForDateFormat(format);
    if (tokens.isEmpty())
        return {};
    return storeArchive(tokens, kSavedTokensSittingFolderKey);
}

// 2: the base-name tag text becomes a one-element pattern.
QByteArray migrateBaseNameTag()
{
    const QVariantMap stored = storedValues();
    if (holdsData(stored, kSavedTokensCustomerBaseNameTagKey)) {
        if (stored.contains(kLegacyExtraTagValueKey))
            Defaults::standard().removeObjectForKey(kLegacyExtraTagValueKey);
        return {};
    }
    const QString tag = storedString(stored, kLegacyExtraTagValueKey);
    if (tag.isEmpty())
        return {};
    return storeArchive(QVariantList{tag}, kSavedTokensCustomerBaseNameTagKey);
}

// 3: the main images folder, kept as a URL, becomes a saved folder path. Without a stored URL the
// registered one counts (the shared tree's "Main Images"), so that a fresh station uses that folder
// once it exists; this runs before the registration, so the value comes from the table.
void migrateMainImagesFolderOnce()
{
    const QVariantMap stored = storedValues();
    const QVariant saved = stored.value(kSavedFolderMainImagesKey);
    if (saved.typeId() == QMetaType::QByteArray && !saved.toByteArray().isEmpty())
        return;
    QUrl folder;
    if (stored.contains(kURLFolderMainImagesKey))
        folder = Defaults::standard().urlForKey(kURLFolderMainImagesKey);   // stored values win
    else if (const QAVO_RegisteredDefaults::Entry* entry = QAVO_RegisteredDefaults::entryForKey(kURLFolderMainImagesKey))
        folder = QAVO_RegisteredDefaults::valueOfEntry(*entry).toUrl();
    if (!folder.isLocalFile() || !MRVKLN_Extras_NSURL::conformsToUTType(folder, Uti::kFolder))
        return;
    QAVO_SavedFolderPath::withURL(folder).saveToUserDefaultsWithKey(kSavedFolderMainImagesKey);
}

// 4: the one list of package buttons becomes the first named set.
void migratePackageButtonSets()
{
    const QVariantMap stored = storedValues();
    if (stored.contains(kButtonSetsKey))
        return;
    const QVariant buttons = stored.value(kButtonsCurrentKey);
    if (!isNonEmptyCollection(buttons))
        return;
    QString name = storedString(stored, kButtonSetsCurrentKey);
    if (name.isEmpty())
        name = kDefaultButtonSetName;
    Defaults::standard().setObject(kButtonSetsKey, QVariantList{QVariantMap{{name, buttons}}});
}

} // namespace

QVariantMap AppDelegate::recognizedDefaults()
{
    const QByteArray sittingFolder = migrateSittingFolderFormat();
    const QByteArray baseNameTag = migrateBaseNameTag();
    migrateMainImagesFolderOnce();
    migratePackageButtonSets();

    QVariantMap values = QAVO_RegisteredDefaults::dictionary();
    if (!sittingFolder.isEmpty())
        values.insert(kSavedTokensSittingFolderKey, sittingFolder);
    if (!baseNameTag.isEmpty())
        values.insert(kSavedTokensCustomerBaseNameTagKey, baseNameTag);
    return values;
}

void AppDelegate::migrateMainImagesFolder()
{
    migrateMainImagesFolderOnce();
}

void AppDelegate::migratePreviewerItemTextColorPreference()
{
    // Runs before the registration: only stored values count.
    const QVariantMap stored = storedValues();
    if (stored.contains(kPreviewerItemTextColorKey))
        return;
    const QString color = storedString(stored, kPreviewerModeTextColorKey);
    if (color.isEmpty())
        return;
    Defaults::standard().setString(kPreviewerItemTextColorKey, color);
    Logger::error(QStringLiteral("%1 seeded %2 from %3 (%4)")
                      .arg(QLatin1String("-[AppDelegate migratePreviewerItemTextColorPreference]"),
                           kPreviewerItemTextColorKey, kPreviewerModeTextColorKey, Logger::escaped(color)));
}

void AppDelegate::registerDefaults()
{
    Defaults::standard().registerDefaults(recognizedDefaults());
}

QString AppDelegate::preferencesRecordType()
{
    return QString::fromLatin1(staticMetaObject.className());
}

QStringList AppDelegate::savedPreferencesKeys()
{
    QStringList keys = recognizedDefaults().keys();
    keys.append(QAVO_RegisteredDefaults::kSavedJobFoldersKey);
    return keys;
}

void AppDelegate::savePreferences(QObject* sender)
{
    QAVO_SavedSettings::saveDefaultsForClass(preferencesRecordType(),
                                             [self = QPointer<AppDelegate>(this)] {
                                                 return self ? self->savedPreferencesKeys() : QStringList();
                                             },
                                             sender);
}

void AppDelegate::loadPreferences(QObject* sender)
{
    Logger::error(QStringLiteral("-[AppDelegate loadPreferences:]"));
    QAVO_SavedSettings::loadDefaultsForClass(preferencesRecordType(), sender);
}
