// The registration of the 159 default settings on a fresh profile, and which values a preferences
// file may bring in.
#include "QAVO_RegisteredDefaults.h"

#include "AppDelegate.h"
#include "QAVO.h"
#include "QAVOTokens_extraTag.h"
#include "QAVO_BaseNameTokens.h"
#include "QAVO_Date.h"
#include "QAVO_SittingFolderTokens.h"
#include "QAVO_Token.h"

#include "Defaults.h"
#include "Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <QUrl>

namespace {

// Settings expected to answer true. allExpected() pairs each name with a bool, and the type check
// in the first test makes a registered integer 1 fail here although it compares equal to true. The
// group holds 34 names; with 41 for false, 12 empty texts and the 72 of otherKeys() the table
// comes to 34 + 41 + 12 + 72 = 159. A newly registered setting needs an entry in exactly one group
// and a new total in the assertions.
const char* const kYes[] = {
    "prefExternalFullScreenPreviewHidesOnDeactivate", "prefExternalFullScreenPreviewEnterAutomatically",
    "prefShowCustomerQueueWindow", "prefCustomerOrderMode", "prefSearchForMissingCustomer",
    "prefUseFixedThumbnailAspectRatio", "canvasEditorUsesAutomaticName", "prefAutoSelectMostRecentlyAdded",
    "prefShowOnlyLastCameraCardImages", "prefResetTodaysFolderAtWorkingMidnight", "prefIsAscendingSortImages",
    "prefRegenerateBasenamePerImage", "prefAutoLaunchHelperApp", "prefAutoRELaunchHelperApp",
    "prefSavedPrefsInclude_editText", "prefPromptForEditTexts", "prefAutoLaunchQAVOProcessor", "prefShowCustomerInfo",
    "prefZSRShowColorControls", "prefZSRShowPresets", "prefZSRScrollWheelZoomsImage", "prefZSRShowCloseButton",
    "prefEditTextEditorHideInactive", "prefShowSessionEnder", "prefQavoPreviewerHideCustomerNameLabel",
    "prefQavoPreviewerModeLayoutHorizontal", "prefQavoPreviewerModeFullScreenAutoExit",
    "prefQavoPreviewerShowImageNumberOnly", "prefQavoPreviewerModeObscuresExternalDisplays",
    "prefThumbnailCropMarksShow", "prefSittingCountdownTimerInFloatingWindow", "prefSittingCountdownTimerIsAscending",
    "prefUseNewCustomerInfoLayout", "prefZorvantaDefaultInward",
};

// Settings expected to answer false. A registered false reads back as a valid bool variant, while
// a key without any value reads back as an invalid one, so a name of this group that is missing
// from the registration fails the type check instead of passing as false.
const char* const kNo[] = {
    "prefExternalFullScreenPreviewIsDynamic", "prefShowThumbnailButtons", "prefCustomerNameQueueMode",
    "prefCustomerQueueModeRequiresResting", "prefDisplayImagesForFixedDuration", "prefCustomerNameAllowsSpace",
    "prefCustomerNameAllowsMixedCase", "prefAutoMarkMostRecentlyAdded", "prefBasenameExtraTagApply",
    "com.vantorel.qavo.template.showLayerOutlines", "prefAutoUnmarkImagesAfterPrinting",
    "prefQavoCustomerNameExactDigitCountRequired", "prefQavoCustomerNameMaximumDigitCountRequired",
    "prefEnforceMarkedImagesMaximum", "prefEnforcePhotosPerSessionMaximumOndrivu", "prefDetectEmbedded2DCodes",
    "prefDeleteImagesCompleted", "prefApplyDefaultSettingsCK", "prefApplyDefaultSettingsZoomShift",
    "prefAllowTemplateImageSettings", "prefShoppingCartMode", "prefShoppingCartSendsToMacPOS",
    "prefShoppingCartExpanded", "prefShoppingCartFindCustomerAfterOrder", "prefIncludeAllPackagesPopup",
    "prefFullScreenPreviewInDefaultPreviewTemplateOnDoubleClick", "prefOperationsWindowHideCanvasTab",
    "prefPreferNotificationsOverModalAlerts", "prefMultiCodeMode", "prefQavoPreviewerHideControls",
    "prefQavoPreviewerMode", "prefScreenSaverShouldActivate", "prefThumbnailViewerAppliesTemplate",
    "prefResampleIncomingImages", "prefIgnoreErrorMissingEmail", "prefHotFolderCheckForExisting",
    "prefGoDirectlyToTodaysFolder", "prefImageListUpdatesManually", "prefZSRSettingsChangeFileModDate",
    "prefPromptForContactInfoRequiresConfirmation", "prefSittingCountdownTimerShown",
};

// Settings expected to hold a text without characters. Such a variant is still valid and of type
// QString, which tells it from a key that has no value. A setting whose default becomes a real
// text has to move from here to otherKeys().
const char* const kEmptyString[] = {
    "printCanvasPrinterCurrent", "prefBasenameExtraTagValue", "packagePLUCodeForSendOnReturnToMain",
    "packagePLUCodeForSendOnSetNewCustomer", "packagePLUCodeForSendOnAddNewImage",
    "packagePLUCodeForSendOnEveryImportedImage", "packagePLUCodeForSendOnUploadVideo",
    "packagePLUCodeForSendOnStartSittingCopyItems1", "packagePLUCodeForSendOnStartSittingCopyItems2",
    "com.vantorel.qavo.template.outputOptions", "workflowPrefsPaneSelectedID", "QavoWorkflow_url_HotFolder",
};

// Builds the expected variant as a 64-bit integer. A bare 5 in the table would make a QVariant of
// type int, and the typeId comparison would fail against a qint64 although the numbers are equal.
// real() and text() pin the types double and QString in the same way.
QVariant integer(qint64 value) { return QVariant(value); }
QVariant real(double value) { return QVariant(value); }
QVariant text(const char* value) { return QVariant(QString::fromUtf8(value)); }
// How the defaults keep a file URL of a macOS place: its text, on this machine's folder.
QVariant fileURL(const char* macPath)
{
    // The path is mapped to the local machine first and then written as a fully encoded URL, so
    // the space in "Main Images" becomes %20. The result is a QString; a registration that kept
    // the space or stored a QUrl would not match.
    return QUrl::fromLocalFile(Paths::mapMacPath(QString::fromUtf8(macPath))).toString(QUrl::FullyEncoded);
}

// One row of the expected table. The variant states two things, the value and its exact type,
// because the test compares both. Use the helpers above wherever a plain literal would give
// another type.
struct Expected
{
    QString key;
    QVariant value;
};

// The other 72, with the values that the defaults answer (integers as 64-bit, URLs as text).
QList<Expected> otherKeys()
{
    const QString graphics = QAVO::qavoDirectoryGraphics().toLocalFile();
    // The date is worked out when the table is built, not fixed in it. The row below rebuilds it
    // from whole seconds in UTC, which keeps the same instant without milliseconds; QDateTime
    // equality compares instants, so the local time zone does not matter.
    const QDateTime midnight = QAVO_Date::midnightPriorToDate(QAVO_Date::now());
    return {
        {"prefURLWatermark", QUrl::fromLocalFile(QDir(graphics).filePath("watermark.png")).toString(QUrl::FullyEncoded)},
        {"prefFullScreenPreviewColorCodeBackground", text("000000")},
        {"prefSlideshowTransitionDelay", integer(5)},
        {"prefSlideshowTransitionName", text("Random")},
        {"prefSlideshowColorCodeBackground", text("000000")},
        {"prefFieldWidthQavoImagesIndex", integer(4)},
        {"prefLayoutModeOperationsWindow", integer(1)},
        {"prefHeightOfCollectionView", integer(135)},
        {"prefTimeSinceLastPhotoGroupCodeReset", integer(15)},
        {"prefsTemplateEditorTemplateCategory", integer(1)},
        {"pref_qavoOperationMode", integer(1)},
        {"prefBaseNameMode", integer(1)},
        {"prefViewableImageTypes", integer(0)},
        {"prefTimeSinceLastPhotoDequeueNextCustomer", integer(15)},
        {"prefCustomerQueueModeRestingDuration", integer(600)},
        {"prefDurationForDisplayImagesForFixedDuration", integer(60)},
        {"prefFixedThumbnailAspectRatio", real(1.3333333333333333)},
        {"printCanvasPrinterGravityIndex", integer(0)},
        {"prefsPackagesIndexPopupFilterOutputs", integer(2)},
        {"prefSortOrderImages", integer(1)},
        {"savedTokensCustomerBaseName", QAVO_BaseNameTokens::classObject()->defaultData()},
        {"savedTokensCustomerBaseNameTag", QAVOTokens_extraTag::classObject()->defaultData()},
        {"savedTokensSittingFolder", QAVO_SittingFolderTokens::classObject()->defaultData()},
        {"prefURLFolderMainImages", fileURL("/Users/Shared/Vantorel/Main Images")},
        {"prefSavedFolderMainImages", QByteArray()},
        {"prefSavedFolderMainImagesAlternate", QByteArray()},
        {"packagesButtonsCurrent", QVariantMap()},
        {"packagesButtonSets", QVariantList()},
        {"packagesButtonSetsCurrent", text("Main")},
        {"qavoConfirmBeforeSavingTemplate", integer(1)},
        {"prefQavoDirectoryPath", QString(Paths::sharedFolder() + "/Vantorel/QAVO")},
        {"prefQavoDirectoryTestImages", QString(Paths::sharedFolder() + "/Vantorel/QAVO")},
        {"prefLastPathComponentTestImages", text("TestImage")},
        {"prefQavoStartupOption", integer(0)},
        {"prefQavoLaunchOption", integer(0)},
        {"QavoWorkflow_string_todaysDateFormat", text("yyyy-MM-dd")},
        {"prefDateWorkingMidnight", QDateTime::fromSecsSinceEpoch(midnight.toSecsSinceEpoch(), Qt::UTC)},
        {"prefQavoCustomerNameExactDigitCount", integer(6)},
        {"prefQavoCustomerNameMaximumDigitCount", integer(10)},
        {"prefQavoMarkedImagesMaximum", integer(6)},
        {"prefPhotosPerSessionMaximumOndrivu", integer(10)},
        {"prefDeleteImagesCompletedAfterValue", integer(3)},
        {"prefDeleteImagesCompletedAfterUnit", integer(2)},
        {"zckSavedSettings", QVariantMap()},
        {"prefShoppingCartPOSBackend", integer(0)},
        {"prefQavoPreviewerModeRowCount", integer(4)},
        {"prefQavoPreviewerModeColumnCount", integer(8)},
        {"prefQavoPreviewerModeFullScreenDuration", integer(3)},
        {"prefQavoPreviewerModeColorCodeBackground", text("FF0000")},
        {"prefQavoPreviewerModeColorCodeText", text("FFFFFF")},
        {"prefQavoPreviewerItemColorCodeText", text("FFFFFF")},
        {"prefScreenSaverShouldActivateAfterSeconds", integer(300)},
        {"prefThumbnailCropMarksColorCode", text("FFFFFF")},
        {"prefThumbnailCropMarksAspectRatio", real(1.5)},
        {"prefURLThumbnailViewerTemplate", fileURL("/Users/Shared/Vantorel/QAVO/Templates/Preview Templates/")},
        {"prefResampleIncomingImagesPixelsWidth", integer(1500)},
        {"prefResampleIncomingImagesPixelsHeight", integer(1200)},
        {"prefSittingCountdownTimerDuration", integer(30)},
        {"prefSittingCountdownTimerUnit", integer(1)},
        {"prefCustomerInfoAccentColorCode", text("D06158")},
        {"prefOndrivuHeroAccentColorCode", text("39FF14")},
        {"prefCustomerInfoBanner", fileURL("/Users/Shared/Vantorel/QAVO/Misc/Banners/customerInfoBanner.png")},
        {"prefWallPaperStartSittingFullScreen", fileURL("/Users/Shared/Vantorel/QAVO/Misc/Wallpaper/")},
        {"prefOldTimeR", real(0.43)},
        {"prefOldTimeSepiaR", real(0.43)},
        {"prefOldTimeG", real(-0.09)},
        {"prefOldTimeSepiaG", real(-0.09)},
        {"prefOldTimeB", real(-0.31)},
        {"prefOldTimeSepiaB", real(-0.31)},
        {"prefOldTimeEV", real(0.2)},
        {"prefZorvantaDefaultDefocus", integer(0)},
        {"prefZorvantaDefaultShrink", real(0.35)},
    };
}

// Joins the four groups into one list. Nothing here removes duplicates: a name put into two groups
// stays in the list twice, and the first test finds it by comparing the list size with the size of
// a set of the names.
QList<Expected> allExpected()
{
    QList<Expected> expected;
    for (const char* key : kYes)
        expected.append({QString::fromLatin1(key), true});
    for (const char* key : kNo)
        expected.append({QString::fromLatin1(key), false});
    for (const char* key : kEmptyString)
        expected.append({QString::fromLatin1(key), QString(QLatin1String(""))});
    expected.append(otherKeys());
    return expected;
}

// Keys the legacy migrations read; with them stored, registration would write.
const char* const kMigrationSources[] = {"packagesButtonSets", "prefSavedFolderMainImages", "prefURLFolderMainImages",
                                         "packagesButtonsCurrent", "savedTokensSittingFolder"};

// Takes away stored values only. A registered default is kept apart from them and answers again
// once the stored value is gone, which is why removing a key is enough to imitate a profile that
// never set it.
void removeStoredValues(const QStringList& keys)
{
    for (const QString& key : keys)
        Defaults::standard().removeObjectForKey(key);
}

// Reads what is actually written for this application, without the registered defaults.
// objectForKey() cannot show that difference, since it answers a registered value and a stored one
// alike.
QVariantMap storedDomain()
{
    Defaults& defaults = Defaults::standard();
    return defaults.persistentDomainForName(defaults.domainName());
}

} // namespace

TEST(QAVO_RegisteredDefaults, FreshProfileAnswersEveryKeyWithItsRegisteredValueAndType)
{
    const QList<Expected> expected = allExpected();
    // The size is asserted before anything else, so that a row lost from or added to the table
    // stops the test here. Together with the set size checked below it proves 159 different names:
    // one name listed twice would give 159 rows but a set of 158.
    ASSERT_EQ(expected.size(), 159);
    QStringList keys;
    for (const Expected& entry : expected)
        keys.append(entry.key);
    ASSERT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), 159) << "a key is listed twice";
    const QStringList registeredKeys = QAVO_RegisteredDefaults::keys();
    // Comparing sets ignores the order and works in both directions: a registered key without a
    // row in the table fails just like a row without a registered key.
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), QSet<QString>(registeredKeys.begin(), registeredKeys.end()));

    // A fresh profile: none of the registered keys (nor the migrations' sources) is stored.
    removeStoredValues(keys);
    // These five names also stand in the expected table and have been removed once already. Naming
    // them again keeps the migrations' precondition independent of what the table contains.
    for (const char* key : kMigrationSources)
        Defaults::standard().removeObjectForKey(QString::fromLatin1(key));

    // Registration has to come after the removals. A stored value takes precedence over a
    // registered one, so a leftover from an earlier test would be compared in place of the
    // default, and a leftover migration source could make registerDefaults() write.
    AppDelegate delegate;
    delegate.registerDefaults();

    // This copy is taken after registration, so a key that registerDefaults() stored would show up
    // in it and fail the check at the end of the loop.
    const QVariantMap stored = storedDomain();
    for (const Expected& entry : expected) {
        SCOPED_TRACE(entry.key.toStdString());
        const QVariant value = Defaults::standard().objectForKey(entry.key);
        // The type is compared on its own because QVariant equality promotes numbers: an int 5
        // equals a qint64 5, and true equals 1. Without this line a setting could change its type
        // unnoticed.
        EXPECT_EQ(value.typeId(), entry.value.typeId()) << value.typeName() << " instead of " << entry.value.typeName();
        EXPECT_EQ(value, entry.value);
        // Nothing was written by the migrations.
        EXPECT_FALSE(stored.contains(entry.key));
    }
    // All 159 are registered (other parts of the program may register keys of their own beside them).
    EXPECT_EQ(QAVO_RegisteredDefaults::dictionary().size(), 159);
    // Only the presence of each key is asked here. Comparing sizes, as done with the dictionary
    // above, would fail as soon as other code registered a key too.
    const QVariantMap registered = Defaults::standard().volatileRegistrationDomain();
    for (const QString& key : keys)
        EXPECT_TRUE(registered.contains(key)) << key.toStdString();
}

TEST(QAVO_RegisteredDefaults, TokenArchivesAreTheClassesDefaultPatterns)
{
    const QVariantMap registered = QAVO_RegisteredDefaults::dictionary();
    // The registered value is an archive in a byte array. It is unpacked and compared as a list of
    // tokens, so the check concerns the pattern itself and not the bytes that hold it.
    const QVariant sitting = QAVO_Token::unarchivedPattern(registered.value("savedTokensSittingFolder").toByteArray());
    // Checked first because an invalid QVariant turns into an empty list, and the comparison below
    // would then report differing tokens instead of an archive that gave no pattern.
    ASSERT_TRUE(sitting.isValid());
    EXPECT_EQ(sitting.toList(), QAVO_SittingFolderTokens::classObject()->defaultTokens());
    EXPECT_FALSE(registered.value("savedTokensCustomerBaseName").toByteArray().isEmpty());
}

TEST(QAVO_RegisteredDefaults, PreferencesFileValuesMustBeOurSettingsOfTheirKind)
{
    // One key, a value offered for it, and whether the check should let it in. The rows show that
    // the kind counts, not the exact type: 2.5 is accepted for a setting registered as the integer
    // 5, and 0 for one registered as true, while the text "YES" is refused for the same switch.
    // QAVO_savedJobFolders and QAVO_EditableText are outside the 159 registered keys and are
    // accepted all the same, given a byte array and a map.
    struct Case { const char* key; QVariant value; bool loadable; };
    const Case cases[] = {
        {"prefSlideshowTransitionDelay", integer(9), true},
        {"prefSlideshowTransitionDelay", real(2.5), true},               // numbers are numbers to every reader
        {"prefShowCustomerInfo", integer(0), true},
        {"qavoConfirmBeforeSavingTemplate", true, true},                  // a check box stores a boolean
        {"prefShowCustomerInfo", text("YES"), false},
        {"prefSlideshowTransitionName", integer(3), false},
        {"prefURLFolderMainImages", text("file:///srv/Shared/Photos"), true},
        {"prefURLFolderMainImages", QVariantMap(), false},
        {"prefDateWorkingMidnight", QDateTime::fromSecsSinceEpoch(0, Qt::UTC), true},
        {"prefDateWorkingMidnight", text("2024-01-01"), false},
        {"savedTokensSittingFolder", QByteArray("bplist"), true},
        {"savedTokensSittingFolder", text("bplist"), false},
        {"packagesButtonSets", QVariantList{QVariantMap()}, true},
        {"packagesButtonSets", QVariantMap(), false},
        {"zckSavedSettings", QVariantMap{{"a", 1}}, true},
        {"QAVO_savedJobFolders", QByteArray("archive"), true},
        {"QAVO_savedJobFolders", QVariantList(), false},
        {"QAVO_EditableText", QVariantMap{{"1", "Hello"}}, true},
        {"QAVO_EditableText", text("Hello"), false},
        {"prefUploadAccountPassword", text("secret"), false},            // not registered
        {"qavoProcessorIsRunning", true, false},
    };
    for (const Case& c : cases) {
        // A new string for each case, so that a reason written for a refused value cannot carry
        // over into the next case.
        QString reason;
        EXPECT_EQ(QAVO_RegisteredDefaults::isLoadablePreference(QString::fromLatin1(c.key), c.value, &reason), c.loadable)
            << c.key << " " << c.value.typeName();
        // The reason must be filled exactly when the value is refused. An accepted value with a
        // reason fails, and so does a refusal without one.
        EXPECT_EQ(reason.isEmpty(), c.loadable) << c.key;
    }
}
