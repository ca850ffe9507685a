/*
 * Defines the eight print-to-file sets and answers whether an output can write to them now. Each
 * option of a set lives in its stored properties under its own key; the setters hand values to
 * setOption(), and the getters turn a missing value into a default, so a set with nothing stored
 * is still usable. The class object keeps the stored list in shape and finds sets by name or
 * position. preflightCheck() goes through the enabled sets and then the print-center folder, and
 * stops at the first that cannot be written. The two converters at the end translate between
 * stored values and the text shown in the preferences.
 */
#include "QAVO_PrintToFileSet.h"
#include "QAVO_FolderSet_p.h"

#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Extras_NSURL.h"
#include "QAVO_JobFolders.h"
#include "QAVO_PrintCenterPath.h"
#include "Uti.h"

const QString QAVO_PrintToFileSet::kClassName = QStringLiteral("QAVO_PrintToFileSet");
const QString QAVO_PrintToFileSet::kSavedPrintToFileSetsKey = QStringLiteral("QAVO_savedPrintToFileSets");
const QString QAVO_PrintToFileSet::kDoNotUploadToWeb = QStringLiteral("Do NOT upload to Web");
const QString QAVO_PrintToFileSet::kDefaultNameFormat = QStringLiteral("Original Image Name");
const QString QAVO_PrintToFileSet::kFileFormatKey = QStringLiteral("fileFormat");
const QString QAVO_PrintToFileSet::kNameFormatKey = QStringLiteral("nameFormat");
const QString QAVO_PrintToFileSet::kUploadFolderKey = QStringLiteral("uploadFolder");
const QString QAVO_PrintToFileSet::kWebUploadKey = QStringLiteral("webUpload");
const QString QAVO_PrintToFileSet::kWebUploadHasMaxPixelsKey = QStringLiteral("webUploadHasMaxPixels");
const QString QAVO_PrintToFileSet::kWebUploadMaxPixelsKey = QStringLiteral("webUploadMaxPixels");
const QString QAVO_PrintToFileSet::kWebUploadHasMaxBytesKey = QStringLiteral("webUploadHasMaxBytes");
const QString QAVO_PrintToFileSet::kWebUploadMaxBytesKey = QStringLiteral("webUploadMaxBytes");
const QString QAVO_PrintToFileSet::kLossyCompressionQualityKey = QStringLiteral("lossyCompressionQuality");
const QString QAVO_PrintToFileSet::kWebUploadPrependsGroupcodeKey = QStringLiteral("webUploadPrependsGroupcode");
const QString QAVO_PrintToFileSet::kNormalizeOrientationKey = QStringLiteral("normalizeOrientation");
const QString QAVO_PrintToFileSet::kOverwriteExistingKey = QStringLiteral("overwriteExisting");

namespace {

// Used only while no quality is stored; a stored 0 stays 0.
constexpr double kDefaultCompressionQuality = 0.85;

class PrintToFileSetClass : public QAVO_FolderSetClassOf<QAVO_PrintToFileSet>
{
public:
    using QAVO_FolderSetClassOf<QAVO_PrintToFileSet>::QAVO_FolderSetClassOf;

    bool usesOldQAVONames() const override { return true; }

    // The list always holds the eight fixed names once each: stored sets first, in their order.
    void applyListRules(QList<QAVO_FolderSet>& sets, bool) override
    {
        // removeOne() both tests and uses up a name, so an unknown name or a second set of the
        // same name is dropped. Stored "Path 3", "Other", "Path 3", "Path 1" leaves Path 3 and
        // Path 1; the loop below then adds Path 2 and Path 4 to Path 8.
        QStringList remaining = QAVO_PrintToFileSet::fixedNames();
        QList<QAVO_FolderSet> kept;
        for (const QAVO_FolderSet& set : std::as_const(sets)) {
            if (remaining.removeOne(set.name()))
                kept.append(set);
        }
        // Missing names go to the end in fixed order, so the order of the stored sets is never
        // disturbed.
        for (const QString& name : std::as_const(remaining))
            kept.append(QAVO_PrintToFileSet(name));
        sets = kept;
    }

    QAVO_FolderSet folderSetWithName(const QString& name) override
    {
        // A real name wins; the position is tried only when no set was found and the name is a
        // single character, so "12" is never a position.
        QAVO_FolderSet set = QAVO_FolderSetClass::folderSetWithName(name);
        if (!set.isNull() || name.size() != 1)
            return set;
        // Destinations may give a set's position as one digit.
        const int position = name.toInt();
        // The position counts in the current list, not in the numbers of the names: with Path 3
        // stored first, "1" finds Path 3. toInt() gives 0 for a letter, so the test for a position
        // above 0 turns away letters as well as "0".
        const QList<QAVO_FolderSet> sets = currentList();
        if (position > 0 && position <= sets.size())
            return sets.at(position - 1);
        return set;
    }
};

// Returns false in every case, so preflightCheck() can assign the result straight to its status.
// The two switches are independent: the queue is stopped even when no alert is shown.
bool alertUnreachable(const QString& description, bool showAlert, bool allowPause)
{
    if (allowPause)
        QAVO_JobFolders::setIsRunning(false);
    if (showAlert) {
        const Error error(QAVO_JobFolders::kQavoErrorsDomainUser, QAVO_JobFolders::kUnreachableLocationCode, description);
        MRVKLN_AlertNotification::alertUserOfError(error, QAVO_JobFolders::kUnreachableLocationIdentifier);
    }
    return false;
}

} // namespace

QAVO_FolderSetClass* QAVO_PrintToFileSet::classObject()
{
    // Made on the first call and kept for the life of the process, so sets can hold a plain
    // pointer to it.
    static QAVO_FolderSetClass* const object = new PrintToFileSetClass(
        classChain(), kSavedPrintToFileSetsKey, {QStringLiteral("NSArray"), kClassName});
    return object;
}

// The other public constructors delegate here, so each new set carries its class object. The
// private constructor that wraps existing data leaves that data's class as it is.
QAVO_PrintToFileSet::QAVO_PrintToFileSet() : QAVO_PrintToFileSet(std::make_shared<QAVO_FolderSet::Data>())
{
    data()->setClass = classObject();
}

QAVO_PrintToFileSet::QAVO_PrintToFileSet(const QString& name, const QUrl& url) : QAVO_PrintToFileSet()
{
    setNameWithoutValidating(name);
    setURL(url);
}

QAVO_PrintToFileSet::QAVO_PrintToFileSet(const QString& name) : QAVO_PrintToFileSet(name, desktopURL()) {}


// Counts from 1 up to and including kFixedSetCount. applyListRules() keeps just the sets named
// here, so changing a name drops the stored sets that bear the old one.
QStringList QAVO_PrintToFileSet::fixedNames()
{
    QStringList names;
    for (int i = 1; i <= kFixedSetCount; ++i)
        names.append(QStringLiteral("Path %1").arg(i));
    return names;
}

QStringList QAVO_PrintToFileSet::fileFormats()
{
    // The list is built in a lambda so that the debug line is written once, on the first call. The
    // order matters: fileFormat() takes the first entry, JPEG, as the default.
    static const QStringList formats = [] {
        const QStringList list{Uti::kJPEG, Uti::kTIFF, Uti::kPNG, Uti::kHEIC, Uti::kPhotoshopImage, Uti::kPDF};
        Logger::debug(QStringLiteral("fileFormats:%1").arg(Logger::escaped(list.join(QStringLiteral(", ")))));
        return list;
    }();
    return formats;
}

QStringList QAVO_PrintToFileSet::fileFormatsCompressible()
{
    return {Uti::kJPEG};
}

// nameFormat() accepts only stored values found in this list, so removing or rewording an entry
// sends the sets that stored it back to the default.
QStringList QAVO_PrintToFileSet::nameFormats()
{
    return {kDefaultNameFormat, QStringLiteral("Image + Date_Time"), QStringLiteral("Image + Template"),
            QStringLiteral("Image + CK Template")};
}

QStringList QAVO_PrintToFileSet::uploadFolders()
{
    // The first entry is menu text, not a folder; uploadFolder() turns it into a null string.
    return {kDoNotUploadToWeb, QStringLiteral("fyp"), QStringLiteral("bq5"), QStringLiteral("bq5-2"), QStringLiteral("bq5-3")};
}

bool QAVO_PrintToFileSet::preflightCheck(bool showAlert, bool allowPause)
{
    bool status = true;
    // A disabled set is passed over, so an unreachable folder nobody prints to does not hold up
    // the run.
    for (const QAVO_PrintToFileSet& set : folderSets()) {
        if (!set.enabled() || set.isWriteableDestination())
            continue;
        status = alertUnreachable(
            QStringLiteral("The destination (folder) for Print-to-Fileset %1 is set to a remote location that is currently "
                           "unreachable:\n\n'%2'\n\nPlease verify your network connections (or reset the folder to a machine "
                           "that is reachable).")
                .arg(set.name(), set.volumeURLForRemountingHostName()),
            showAlert, allowPause);
        // One failure is enough: the user gets one alert, not one for each set on the same lost
        // server.
        break;
    }
    // The print center is looked at only when the sets passed, so a check raises at most one
    // alert. A null or local print-center folder counts as fine here.
    if (status) {
        const QAVO_PrintCenterPath printCenter = QAVO_PrintCenterPath::defaultFolder();
        if (!printCenter.isNull() && printCenter.isRemoteVolume() && !printCenter.isWriteableDestination()) {
            status = alertUnreachable(
                QStringLiteral("The QAVO-PrintCenter folder is set to a remote location that is currently unreachable:\n\n'%1'"
                               "\n\nPlease verify your network connections (or reset the folder to a machine that is reachable).")
                    .arg(printCenter.volumeURLForRemountingHostName()),
                showAlert, allowPause);
        }
    }
    Logger::debug(QStringLiteral("preflight status is: %1").arg(status ? QStringLiteral("TRUE") : QStringLiteral("FALSE")));
    return status;
}

// A missing key gives an invalid variant, which reads as false, so the options read through here
// are off until stored.
bool QAVO_PrintToFileSet::flag(const QString& key) const
{
    return propertyValue(key).toBool();
}

QString QAVO_PrintToFileSet::fileFormat() const
{
    // A missing or empty value means JPEG. Another stored type is returned as it is, even when
    // fileFormats() does not list it, unlike nameFormat().
    const QString stored = propertyValue(kFileFormatKey).toString();
    return stored.isEmpty() ? fileFormats().constFirst() : stored;
}

void QAVO_PrintToFileSet::setFileFormat(const QString& type)
{
    // A null string is passed on as an invalid variant, not as an empty text. setNameFormat() and
    // setUploadFolder() do the same.
    setOption(kFileFormatKey, type.isNull() ? QVariant() : QVariant(type));
}

QString QAVO_PrintToFileSet::nameFormat() const
{
    const QString stored = propertyValue(kNameFormatKey).toString();
    return nameFormats().contains(stored) ? stored : kDefaultNameFormat;
}

void QAVO_PrintToFileSet::setNameFormat(const QString& format)
{
    setOption(kNameFormatKey, format.isNull() ? QVariant() : QVariant(format));
}

QString QAVO_PrintToFileSet::uploadFolder() const
{
    // The menu text, if it was stored, and a missing value both come back as a null string, so
    // callers need just one test for "no upload".
    const QString stored = propertyValue(kUploadFolderKey).toString();
    return stored == kDoNotUploadToWeb ? QString() : stored;
}

void QAVO_PrintToFileSet::setUploadFolder(const QString& folder)
{
    setOption(kUploadFolderKey, folder.isNull() ? QVariant() : QVariant(folder));
}

bool QAVO_PrintToFileSet::webUpload() const { return flag(kWebUploadKey); }
void QAVO_PrintToFileSet::setWebUpload(bool upload) { setOption(kWebUploadKey, upload); }
bool QAVO_PrintToFileSet::webUploadHasMaxPixels() const { return flag(kWebUploadHasMaxPixelsKey); }
void QAVO_PrintToFileSet::setWebUploadHasMaxPixels(bool has) { setOption(kWebUploadHasMaxPixelsKey, has); }
// The raw stored value, invalid when no limit was stored. It does not look at
// webUploadHasMaxPixels(), so a caller has to ask for the flag separately; the byte limit below
// works the same way.
QVariant QAVO_PrintToFileSet::webUploadMaxPixels() const { return propertyValue(kWebUploadMaxPixelsKey); }
void QAVO_PrintToFileSet::setWebUploadMaxPixels(const QVariant& pixels) { setOption(kWebUploadMaxPixelsKey, pixels); }
bool QAVO_PrintToFileSet::webUploadHasMaxBytes() const { return flag(kWebUploadHasMaxBytesKey); }
void QAVO_PrintToFileSet::setWebUploadHasMaxBytes(bool has) { setOption(kWebUploadHasMaxBytesKey, has); }
QVariant QAVO_PrintToFileSet::webUploadMaxBytes() const { return propertyValue(kWebUploadMaxBytesKey); }
void QAVO_PrintToFileSet::setWebUploadMaxBytes(const QVariant& bytes) { setOption(kWebUploadMaxBytesKey, bytes); }

double QAVO_PrintToFileSet::lossyCompressionQuality() const
{
    // Tests for a stored value rather than for zero, so a quality of 0.0 is returned as 0.0 and
    // not replaced by 0.85.
    const QVariant stored = propertyValue(kLossyCompressionQualityKey);
    return stored.isValid() ? stored.toDouble() : kDefaultCompressionQuality;
}

void QAVO_PrintToFileSet::setLossyCompressionQuality(double quality) { setOption(kLossyCompressionQualityKey, quality); }

bool QAVO_PrintToFileSet::webUploadPrependsGroupcode() const
{
    // The stored flag is left alone while no upload folder is chosen, and counts again as soon as
    // one is.
    return !uploadFolder().isEmpty() && flag(kWebUploadPrependsGroupcodeKey);
}

void QAVO_PrintToFileSet::setWebUploadPrependsGroupcode(bool prepends) { setOption(kWebUploadPrependsGroupcodeKey, prepends); }
bool QAVO_PrintToFileSet::normalizeOrientation() const { return flag(kNormalizeOrientationKey); }
void QAVO_PrintToFileSet::setNormalizeOrientation(bool normalize) { setOption(kNormalizeOrientationKey, normalize); }
bool QAVO_PrintToFileSet::overwriteExisting() const { return flag(kOverwriteExistingKey); }
void QAVO_PrintToFileSet::setOverwriteExisting(bool overwrite) { setOption(kOverwriteExistingKey, overwrite); }

bool QAVO_PrintToFileSet::isCompressibleFileFormat() const
{
    // Goes through fileFormat(), so a set with no stored format counts as JPEG and is
    // compressible.
    return fileFormatsCompressible().contains(fileFormat());
}

QString QAVO_PrintToFileSet::toolTipNormalizeOrientation()
{
    return QStringLiteral("Most cameras save images in Landscape orientation and apply an orientation flag for Portrait images. "
                          "Use this option when you need to support an image viewer that does not honor the image "
                          "orientation flag.");
}

QVariant MRVKLN_UTTypeToPathExtension::transformedValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return MRVKLN_Extras_NSURL::pathExtensionForUTType(value.toString()).toUpper();
    const QVariantList list = value.toList();
    // Only the first entry decides whether this is a list of types. An empty list falls through
    // and is returned unchanged.
    if (value.canConvert<QVariantList>() && !list.isEmpty() && list.constFirst().typeId() == QMetaType::QString) {
        QStringList extensions;
        for (const QVariant& type : list) {
            // Entries without an extension are left out, so the result can be shorter than the
            // input and positions in the two lists need not match.
            const QString extension = MRVKLN_Extras_NSURL::pathExtensionForUTType(type.toString());
            if (!extension.isEmpty())
                extensions.append(extension.toUpper());
        }
        return extensions;
    }
    return value;
}

// Handles a single extension; a list, which the forward direction accepts, comes back unchanged.
QVariant MRVKLN_UTTypeToPathExtension::reverseTransformedValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return MRVKLN_Extras_NSURL::UTTypeForPathExtension(value.toString());
    return value;
}

QVariant QAVO_WebUploadFolder::transformedValue(const QVariant& value)
{
    return value.isNull() ? QVariant(QAVO_PrintToFileSet::kDoNotUploadToWeb) : value;
}

QVariant QAVO_WebUploadFolder::reverseTransformedValue(const QVariant& value)
{
    // The menu text becomes an invalid value again, so what is shown for "no upload" is not handed
    // on as a folder name.
    if (value.typeId() == QMetaType::QString && value.toString() == QAVO_PrintToFileSet::kDoNotUploadToWeb)
        return {};
    return value;
}
