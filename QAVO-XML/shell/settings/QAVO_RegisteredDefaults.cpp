/*
 * Holds the application's default settings in one compile-time table and derives everything else
 * from it. Each row pairs a key with a type and a raw value; valueOfEntry() turns the row into the
 * variant to register, mapping paths, creating typed empty values or working out those that depend
 * on the machine or the day. dictionary() does this for the whole table. The same types serve a
 * second purpose: isLoadablePreference() uses them to decide whether a key and value from
 * elsewhere may be taken as a setting.
 */
#include "QAVO_RegisteredDefaults.h"

#include "QAVO.h"
#include "QAVOTokens_extraTag.h"
#include "QAVO_BaseNameTokens.h"
#include "QAVO_Date.h"
#include "QAVO_SittingFolderTokens.h"

#include "Paths.h"
#include "Plist.h"

#include <QDir>
#include <QUrl>

// This key and the next have no row in the table, so they get no registered value, but
// isLoadablePreference() accepts them by name.
const QString QAVO_RegisteredDefaults::kSavedJobFoldersKey = QStringLiteral("QAVO_savedJobFolders");
const QString QAVO_RegisteredDefaults::kEditableTextKey = QStringLiteral("QAVO_EditableText");
const QString QAVO_RegisteredDefaults::kIncludeEditTextKey = QStringLiteral("prefSavedPrefsInclude_editText");

namespace {

using Type = QAVO_RegisteredDefaults::Type;
using Computed = QAVO_RegisteredDefaults::Computed;
using Entry = QAVO_RegisteredDefaults::Entry;

constexpr Entry yes(const char* key) { return {QLatin1String(key), Type::Boolean, true}; }
constexpr Entry no(const char* key) { return {QLatin1String(key), Type::Boolean, false}; }
// Strings, URLs and paths all store a plain character pointer; the type beside it decides what
// valueOfEntry() makes of it.
constexpr Entry text(const char* key, const char* value) { return {QLatin1String(key), Type::String, value}; }
// The parameter type fixes which alternative the variant holds, so a plain literal such as 5 is
// stored as a 64-bit number and not as a bool or double.
constexpr Entry integer(const char* key, qint64 value) { return {QLatin1String(key), Type::Integer, value}; }
constexpr Entry real(const char* key, double value) { return {QLatin1String(key), Type::Real, value}; }
// A fixed place of the data tree, by its macOS path; it moves with this machine's shared folder.
constexpr Entry fileURL(const char* key, const char* macPath) { return {QLatin1String(key), Type::URL, macPath}; }
// Mapped to this machine like fileURL(), but registered as a plain string instead of a URL.
constexpr Entry path(const char* key, const char* macPath) { return {QLatin1String(key), Type::Path, macPath}; }
// Stores just a marker, which keeps the table constant; the work is done when the value is asked
// for.
constexpr Entry computed(const char* key, Type type, Computed value) { return {QLatin1String(key), type, value}; }
// Holds no value at all: the type alone tells emptyValue() which empty container to create.
constexpr Entry empty(const char* key, Type type) { return {QLatin1String(key), type, std::monostate()}; }

// Keys must be unique. With a key entered twice, entryForKey() would return the first row while
// dictionary() would keep the value of the last. The type of a row also decides what
// isLoadablePreference() accepts, so changing it affects loaded settings as well as defaults.
constexpr Entry kEntries[] = {
    // Registered with YES (34).
    yes("prefExternalFullScreenPreviewHidesOnDeactivate"),
    yes("prefExternalFullScreenPreviewEnterAutomatically"),
    yes("prefShowCustomerQueueWindow"),
    yes("prefCustomerOrderMode"),
    yes("prefSearchForMissingCustomer"),
    yes("prefUseFixedThumbnailAspectRatio"),
    yes("canvasEditorUsesAutomaticName"),
    yes("prefAutoSelectMostRecentlyAdded"),
    yes("prefShowOnlyLastCameraCardImages"),
    yes("prefResetTodaysFolderAtWorkingMidnight"),
    yes("prefIsAscendingSortImages"),
    yes("prefRegenerateBasenamePerImage"),
    yes("prefAutoLaunchHelperApp"),
    yes("prefAutoRELaunchHelperApp"),
    yes("prefSavedPrefsInclude_editText"),
    yes("prefPromptForEditTexts"),
    yes("prefAutoLaunchQAVOProcessor"),
    yes("prefShowCustomerInfo"),
    yes("prefZSRShowColorControls"),
    yes("prefZSRShowPresets"),
    yes("prefZSRScrollWheelZoomsImage"),
    yes("prefZSRShowCloseButton"),
    yes("prefEditTextEditorHideInactive"),
    yes("prefShowSessionEnder"),
    yes("prefQavoPreviewerHideCustomerNameLabel"),
    yes("prefQavoPreviewerModeLayoutHorizontal"),
    yes("prefQavoPreviewerModeFullScreenAutoExit"),
    yes("prefQavoPreviewerShowImageNumberOnly"),
    yes("prefQavoPreviewerModeObscuresExternalDisplays"),
    yes("prefThumbnailCropMarksShow"),
    yes("prefSittingCountdownTimerInFloatingWindow"),
    yes("prefSittingCountdownTimerIsAscending"),
    yes("prefUseNewCustomerInfoLayout"),
    yes("prefZorvantaDefaultInward"),

    // Registered with NO (41).
    no("prefExternalFullScreenPreviewIsDynamic"),
    no("prefShowThumbnailButtons"),
    no("prefCustomerNameQueueMode"),
    no("prefCustomerQueueModeRequiresResting"),
    no("prefDisplayImagesForFixedDuration"),
    no("prefCustomerNameAllowsSpace"),
    no("prefCustomerNameAllowsMixedCase"),
    no("prefAutoMarkMostRecentlyAdded"),
    no("prefBasenameExtraTagApply"),
    no("com.vantorel.qavo.template.showLayerOutlines"),
    no("prefAutoUnmarkImagesAfterPrinting"),
    no("prefQavoCustomerNameExactDigitCountRequired"),
    no("prefQavoCustomerNameMaximumDigitCountRequired"),
    no("prefEnforceMarkedImagesMaximum"),
    no("prefEnforcePhotosPerSessionMaximumOndrivu"),
    no("prefDetectEmbedded2DCodes"),
    no("prefDeleteImagesCompleted"),
    no("prefApplyDefaultSettingsCK"),
    no("prefApplyDefaultSettingsZoomShift"),
    no("prefAllowTemplateImageSettings"),
    no("prefShoppingCartMode"),
    no("prefShoppingCartSendsToMacPOS"),
    no("prefShoppingCartExpanded"),
    no("prefShoppingCartFindCustomerAfterOrder"),
    no("prefIncludeAllPackagesPopup"),
    no("prefFullScreenPreviewInDefaultPreviewTemplateOnDoubleClick"),
    no("prefOperationsWindowHideCanvasTab"),
    no("prefPreferNotificationsOverModalAlerts"),
    no("prefMultiCodeMode"),
    no("prefQavoPreviewerHideControls"),
    no("prefQavoPreviewerMode"),
    no("prefScreenSaverShouldActivate"),
    no("prefThumbnailViewerAppliesTemplate"),
    no("prefResampleIncomingImages"),
    no("prefIgnoreErrorMissingEmail"),
    no("prefHotFolderCheckForExisting"),
    no("prefGoDirectlyToTodaysFolder"),
    no("prefImageListUpdatesManually"),
    no("prefZSRSettingsChangeFileModDate"),
    no("prefPromptForContactInfoRequiresConfirmation"),
    no("prefSittingCountdownTimerShown"),

    // Registered with the empty string (12).
    text("printCanvasPrinterCurrent", ""),
    text("prefBasenameExtraTagValue", ""),
    text("packagePLUCodeForSendOnReturnToMain", ""),
    text("packagePLUCodeForSendOnSetNewCustomer", ""),
    text("packagePLUCodeForSendOnAddNewImage", ""),
    text("packagePLUCodeForSendOnEveryImportedImage", ""),
    text("packagePLUCodeForSendOnUploadVideo", ""),
    text("packagePLUCodeForSendOnStartSittingCopyItems1", ""),
    text("packagePLUCodeForSendOnStartSittingCopyItems2", ""),
    text("com.vantorel.qavo.template.outputOptions", ""),
    text("workflowPrefsPaneSelectedID", ""),
    text("QavoWorkflow_url_HotFolder", ""),

    // All other keys (72).
    computed("prefURLWatermark", Type::URL, Computed::WatermarkURL),
    text("prefFullScreenPreviewColorCodeBackground", "000000"),
    integer("prefSlideshowTransitionDelay", 5),
    text("prefSlideshowTransitionName", "Random"),
    text("prefSlideshowColorCodeBackground", "000000"),
    integer("prefFieldWidthQavoImagesIndex", 4),
    integer("prefLayoutModeOperationsWindow", 1),
    integer("prefHeightOfCollectionView", 135),
    integer("prefTimeSinceLastPhotoGroupCodeReset", 15),
    integer("prefsTemplateEditorTemplateCategory", 1),
    integer("pref_qavoOperationMode", 1),
    integer("prefBaseNameMode", 1),
    integer("prefViewableImageTypes", 0),
    integer("prefTimeSinceLastPhotoDequeueNextCustomer", 15),
    integer("prefCustomerQueueModeRestingDuration", 600),
    integer("prefDurationForDisplayImagesForFixedDuration", 60),
    real("prefFixedThumbnailAspectRatio", 4.0 / 3.0),
    integer("printCanvasPrinterGravityIndex", 0),
    integer("prefsPackagesIndexPopupFilterOutputs", 2),   // all outputs: none is hidden at first
    integer("prefSortOrderImages", 1),
    computed("savedTokensCustomerBaseName", Type::Data, Computed::BaseNameTokens),
    computed("savedTokensCustomerBaseNameTag", Type::Data, Computed::ExtraTagTokens),
    computed("savedTokensSittingFolder", Type::Data, Computed::SittingFolderTokens),
    fileURL("prefURLFolderMainImages", "/Users/Shared/Vantorel/Main Images"),
    empty("prefSavedFolderMainImages", Type::Data),
    empty("prefSavedFolderMainImagesAlternate", Type::Data),
    empty("packagesButtonsCurrent", Type::Dictionary),
    empty("packagesButtonSets", Type::Array),
    text("packagesButtonSetsCurrent", "Main"),
    integer("qavoConfirmBeforeSavingTemplate", 1),
    path("prefQavoDirectoryPath", "/Users/Shared/Vantorel/QAVO"),
    path("prefQavoDirectoryTestImages", "/Users/Shared/Vantorel/QAVO"),
    text("prefLastPathComponentTestImages", "TestImage"),
    integer("prefQavoStartupOption", 0),
    integer("prefQavoLaunchOption", 0),
    text("QavoWorkflow_string_todaysDateFormat", "yyyy-MM-dd"),
    computed("prefDateWorkingMidnight", Type::Date, Computed::LaunchDayMidnight),
    integer("prefQavoCustomerNameExactDigitCount", 6),
    integer("prefQavoCustomerNameMaximumDigitCount", 10),
    integer("prefQavoMarkedImagesMaximum", 6),
    integer("prefPhotosPerSessionMaximumOndrivu", 10),
    integer("prefDeleteImagesCompletedAfterValue", 3),
    integer("prefDeleteImagesCompletedAfterUnit", 2),   // days
    empty("zckSavedSettings", Type::Dictionary),
    integer("prefShoppingCartPOSBackend", 0),
    integer("prefQavoPreviewerModeRowCount", 4),
    integer("prefQavoPreviewerModeColumnCount", 8),
    integer("prefQavoPreviewerModeFullScreenDuration", 3),
    text("prefQavoPreviewerModeColorCodeBackground", "FF0000"),
    text("prefQavoPreviewerModeColorCodeText", "FFFFFF"),
    text("prefQavoPreviewerItemColorCodeText", "FFFFFF"),
    integer("prefScreenSaverShouldActivateAfterSeconds", 300),
    text("prefThumbnailCropMarksColorCode", "FFFFFF"),
    real("prefThumbnailCropMarksAspectRatio", 1.5),
    fileURL("prefURLThumbnailViewerTemplate", "/Users/Shared/Vantorel/QAVO/Templates/Preview Templates/"),
    integer("prefResampleIncomingImagesPixelsWidth", 1500),
    integer("prefResampleIncomingImagesPixelsHeight", 1200),
    integer("prefSittingCountdownTimerDuration", 30),
    integer("prefSittingCountdownTimerUnit", 1),
    text("prefCustomerInfoAccentColorCode", "D06158"),
    text("prefOndrivuHeroAccentColorCode", "39FF14"),
    fileURL("prefCustomerInfoBanner", "/Users/Shared/Vantorel/QAVO/Misc/Banners/customerInfoBanner.png"),
    fileURL("prefWallPaperStartSittingFullScreen", "/Users/Shared/Vantorel/QAVO/Misc/Wallpaper/"),
    real("prefOldTimeR", 0.43),
    real("prefOldTimeSepiaR", 0.43),
    real("prefOldTimeG", -0.09),
    real("prefOldTimeSepiaG", -0.09),
    real("prefOldTimeB", -0.31),
    real("prefOldTimeSepiaB", -0.31),
    real("prefOldTimeEV", 0.2),
    integer("prefZorvantaDefaultDefocus", 0),
    real("prefZorvantaDefaultShrink", 0.35),
};

// The four groups add up to 34 + 41 + 12 + 72 = 159. Adding or removing a row stops the build
// until this number is changed too; a key entered twice in place of another would still pass.
static_assert(std::size(kEntries) == 159, "the registration holds 159 keys");

QString fromUtf8(const char* value)
{
    return QString::fromUtf8(value);
}

// Nothing is cached here: each call works the value out again, so two calls on different days can
// give different dates.
QVariant computedValue(Computed value)
{
    switch (value) {
    case Computed::WatermarkURL:
        return QUrl::fromLocalFile(QDir(QAVO::qavoDirectoryGraphics().toLocalFile()).filePath(QStringLiteral("watermark.png")));
    case Computed::LaunchDayMidnight:
        // Asks QAVO_Date for the time, so a clock injected there decides the day here too.
        return QAVO_Date::midnightPriorToDate(QAVO_Date::now());
    // An archive that cannot be made registers empty data.
    case Computed::BaseNameTokens:
        // The token classes can be asked for their default data before any default is registered;
        // they pick up their pattern when the registration arrives.
        return QAVO_BaseNameTokens::classObject()->defaultData();
    case Computed::ExtraTagTokens:
        return QAVOTokens_extraTag::classObject()->defaultData();
    case Computed::SittingFolderTokens:
        return QAVO_SittingFolderTokens::classObject()->defaultData();
    }
    // Reached only with a value outside the enumeration. The switch has no default branch, so a
    // compiler can point out a newly added case that is not handled.
    return {};
}

// Gives a valid variant of the right container type, so a reader of the setting can tell "empty"
// from "not registered".
QVariant emptyValue(Type type)
{
    switch (type) {
    case Type::Data: return QByteArray();
    case Type::Array: return QVariantList();
    case Type::Dictionary: return QVariantMap();
    case Type::String: return QString(QLatin1String(""));
    // Numbers, dates, URLs and paths have no empty form here and give an invalid variant. The
    // table uses empty() just for data, arrays and dictionaries.
    default: return {};
    }
}

} // namespace

// A view of the table itself, not a copy; it stays valid for the life of the program.
std::span<const QAVO_RegisteredDefaults::Entry> QAVO_RegisteredDefaults::entries()
{
    return kEntries;
}

// Keys come in table order, unlike those of dictionary(), which a QVariantMap sorts.
QStringList QAVO_RegisteredDefaults::keys()
{
    QStringList keys;
    keys.reserve(qsizetype(std::size(kEntries)));
    for (const Entry& entry : kEntries)
        keys.append(entry.key);
    return keys;
}

// Walks the table from the top and compares exactly, including case. The result points into the
// constant table: the caller must not delete it, and an unknown key gives nullptr.
const QAVO_RegisteredDefaults::Entry* QAVO_RegisteredDefaults::entryForKey(const QString& key)
{
    for (const Entry& entry : kEntries)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

// Chooses by what the row holds first and by its type second. The type matters only for empty
// values and character pointers; numbers and booleans go straight into a variant.
QVariant QAVO_RegisteredDefaults::valueOfEntry(const Entry& entry)
{
    // The result type is spelled out because the branches return different types, such as QUrl and
    // QString, which a lambda could not unite by itself.
    return std::visit([&entry](const auto& value) -> QVariant {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, std::monostate>)
            return emptyValue(entry.type);
        else if constexpr (std::is_same_v<V, Computed>)
            return computedValue(value);
        else if constexpr (std::is_same_v<V, const char*>)
        {
            // The path is mapped before it becomes a URL, so the URL names the place on this
            // machine. With "/Users/Shared/Vantorel/Main Images", the mapped folder is what gets
            // registered.
            if (entry.type == Type::URL)
                return QUrl::fromLocalFile(Paths::mapMacPath(fromUtf8(value)));
            if (entry.type == Type::Path)
                return Paths::mapMacPath(fromUtf8(value));
            return fromUtf8(value);
        }
        else
            return QVariant(value);
    }, entry.value);
}

// Builds all values anew at each call, including the archives of the three token patterns and the
// midnight of the day, so a caller that needs them more than once should keep the result.
QVariantMap QAVO_RegisteredDefaults::dictionary()
{
    QVariantMap values;
    for (const Entry& entry : kEntries)
        values.insert(entry.key, valueOfEntry(entry));
    return values;
}

// Compares the type a variant actually holds and converts nothing, so text that merely looks like
// a date is not accepted as one.
bool QAVO_RegisteredDefaults::valueIsOfType(const QVariant& value, Type type)
{
    switch (type) {
    case Type::Boolean:
    case Type::Integer:
    case Type::Real:
        // Booleans, integers and reals share one test: a value accepted for one of them is
        // accepted for the others, so a number can be given for a yes/no setting.
        return Plist::isNumberType(value.typeId());
    case Type::String:
    case Type::Path:
    case Type::URL:   // stored as its text
        // A QUrl does not pass, although valueOfEntry() produces one for such a row; the stored
        // form is what counts here.
        return value.typeId() == QMetaType::QString;
    case Type::Date:
        // The type alone is not enough, as a QDateTime can also hold an invalid date.
        return value.typeId() == QMetaType::QDateTime && value.toDateTime().isValid();
    case Type::Data:
        return value.typeId() == QMetaType::QByteArray;
    case Type::Array:
        // A list of strings has a type id of its own and has to be named beside the general list;
        // the same goes for the hash beside the map below.
        return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
    case Type::Dictionary:
        return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
    }
    return false;
}

// Two conditions in turn: the key has to be known, then the value has to be of its type. Ranges
// and contents are not looked at, so a width of -1 passes as a number.
bool QAVO_RegisteredDefaults::isLoadablePreference(const QString& key, const QVariant& value, QString* reason)
{
    Type type = Type::Data;
    // The table is asked first; the two keys without a row follow with fixed types, and any other
    // key is refused.
    if (const Entry* entry = entryForKey(key))
        type = entry->type;
    else if (key == kSavedJobFoldersKey)
        type = Type::Data;
    else if (key == kEditableTextKey)
        type = Type::Dictionary;
    else {
        // The reason is optional, so the pointer is tested before each use. On success it is left
        // untouched, and the caller should read it after a refusal only.
        if (reason)
            *reason = QStringLiteral("not a setting of this application");
        return false;
    }
    // For example, the number 5 for "prefSlideshowTransitionName" is refused here, since that row
    // asks for a string.
    if (!valueIsOfType(value, type)) {
        if (reason)
            *reason = QStringLiteral("not of the setting's type");
        return false;
    }
    return true;
}
