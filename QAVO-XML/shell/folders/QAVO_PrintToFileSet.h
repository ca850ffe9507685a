#pragma once

#include "QAVO_FolderSet.h"

#include <QVariant>

// Where and how an output writes its images as files: eight fixed sets, "Path 1" to "Path 8", each
// with a file format, a naming scheme, compression and orientation handling and an optional web
// upload. Destinations name a set or give its position as one digit.
class QAVO_PrintToFileSet : public QAVO_FolderSetKind<QAVO_PrintToFileSet>
{
public:
    static const QString kClassName;               // "QAVO_PrintToFileSet"
    static const QString kSavedPrintToFileSetsKey; // "QAVO_savedPrintToFileSets"
    static const QString kDoNotUploadToWeb;        // "Do NOT upload to Web"
    static const QString kDefaultNameFormat;       // "Original Image Name"
    static constexpr int kFixedSetCount = 8;

    // Option keys, equal to the property names.
    static const QString kFileFormatKey;
    static const QString kNameFormatKey;
    static const QString kUploadFolderKey;
    static const QString kWebUploadKey;
    static const QString kWebUploadHasMaxPixelsKey;
    static const QString kWebUploadMaxPixelsKey;
    static const QString kWebUploadHasMaxBytesKey;
    static const QString kWebUploadMaxBytesKey;
    static const QString kLossyCompressionQualityKey;
    static const QString kWebUploadPrependsGroupcodeKey;
    static const QString kNormalizeOrientationKey;
    static const QString kOverwriteExistingKey;

    QAVO_PrintToFileSet();
    QAVO_PrintToFileSet(const QString& name, const QUrl& url);
    // On "~/Desktop", not enabled.
    explicit QAVO_PrintToFileSet(const QString& name);

    // Its folderSetWithName also takes a one-digit name above 0 as a position (1 is the first) when
    // no set has that name; it uses the old QAVO names.
    static QAVO_FolderSetClass* classObject();
    // The fixed names, "Path 1" to "Path 8".
    static QStringList fixedNames();

    // The fixed choices of the pop-up menus.
    static QStringList fileFormats();
    static QStringList fileFormatsCompressible();
    static QStringList nameFormats();
    static QStringList uploadFolders();

    // Whether every enabled set, and a remote print-center folder, can be written now. At the first
    // that cannot, optionally stops the processor's queue and shows "Unreachable Location".
    static bool preflightCheck(bool showAlert, bool allowPause);
    static bool preflightCheck() { return preflightCheck(true, false); }

    QString fileFormat() const;
    void setFileFormat(const QString& type);
    QString nameFormat() const;
    void setNameFormat(const QString& format);
    // Null when no upload site is chosen.
    QString uploadFolder() const;
    void setUploadFolder(const QString& folder);
    bool webUpload() const;
    void setWebUpload(bool upload);
    bool webUploadHasMaxPixels() const;
    void setWebUploadHasMaxPixels(bool has);
    QVariant webUploadMaxPixels() const;
    void setWebUploadMaxPixels(const QVariant& pixels);
    bool webUploadHasMaxBytes() const;
    void setWebUploadHasMaxBytes(bool has);
    QVariant webUploadMaxBytes() const;
    void setWebUploadMaxBytes(const QVariant& bytes);
    double lossyCompressionQuality() const;
    void setLossyCompressionQuality(double quality);
    // True only with an upload site chosen and the flag stored.
    bool webUploadPrependsGroupcode() const;
    void setWebUploadPrependsGroupcode(bool prepends);
    bool normalizeOrientation() const;
    void setNormalizeOrientation(bool normalize);
    bool overwriteExisting() const;
    void setOverwriteExisting(bool overwrite);

    bool isCompressibleFileFormat() const;
    static QString toolTipNormalizeOrientation();

private:
    explicit QAVO_PrintToFileSet(std::shared_ptr<QAVO_FolderSet::Data> data) : QAVO_FolderSetKind(std::move(data)) {}
    friend class QAVO_FolderSetKind<QAVO_PrintToFileSet>;
    bool flag(const QString& key) const;
};

Q_DECLARE_METATYPE(QAVO_PrintToFileSet)

// The preferences' pop-up menus show type identifiers as upper-case file extensions.
struct MRVKLN_UTTypeToPathExtension
{
    // A type identifier -> its extension in upper case; a list of them -> the list of extensions
    // (types without one left out); anything else unchanged.
    static QVariant transformedValue(const QVariant& value);
    // An extension -> its type identifier; anything else unchanged.
    static QVariant reverseTransformedValue(const QVariant& value);
};

// No upload site is shown as "Do NOT upload to Web".
struct QAVO_WebUploadFolder
{
    static QVariant transformedValue(const QVariant& value);
    static QVariant reverseTransformedValue(const QVariant& value);
};
