#pragma once

#include "XmlElement.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class QAVO_Output;

// Where the result of an output goes: a file-path destination (kind 0: a folder or a print-to-file
// set) or a printer destination (kind 1: a CUPS queue or the print-center program). Its settings are
// texts in a value table that mirrors its XML element ("destination", one child per setting); typed
// accessors convert on read and write. The destination refers back to its output weakly.
//
// A destination may be read on any thread; its table is guarded by a mutex of its own.
class QAVO_Destination
{
public:
    enum Kind : qint64 { KindFilePath = 0, KindPrinter = 1 };

    // The settings, spelled as the files spell them; the element's children are read by these
    // names (without regard to case) and written in this order.
    static const QString kFilepathKey, kFilenameKey, kSaveOriginalFileAsIsKey, kSaveCKTemplateAsIsKey, kResizeKey,
        kLimitSizeKey, kPrinterKey, kMediaTypeKey, kMediaNameKey, kCutInHalfKey, kUploadSiteKey, kModelKey, kQueueKey,
        kCopiesKey, kPaperSizeKey, kPaperIDKey, kPrintCenterIndexKey, kOvercoatKey, kQualityKey, kCupsPrinterKey,
        kOrientationKey, kGravityKey, kItemPathKey, kCreateSubfolderKey, kSubfolderParentKey, kSubfolderGrandParentKey,
        kSubfolderCustomerKey, kSaveAlphaChannelKey, kCopyItemsKeepImageKey, kDestinationLabelKey,
        kUsePackageNameForDestinationLabelKey;
    static const QStringList& keys();
    // "originalimagename": files named after the original photo.
    static const QString kOriginalImageName;

    QAVO_Destination();
    // The destination an element describes.
    static std::shared_ptr<QAVO_Destination> destinationWithElement(const XmlElement& element);
    // Kind 0 into a folder (or a file whose folder and extension are used), optionally into the
    // print-to-file set named by `index` (its text).
    static std::shared_ptr<QAVO_Destination> destinationWithFilepath(const QString& path, const QVariant& index = {});
    // Kind 1 with a printer model, paper name and gravity.
    static std::shared_ptr<QAVO_Destination> destinationWithPrinterModel(const QString& model, const QString& paperName,
                                                                          const QString& gravity);

    qint64 kind() const;
    void setKind(qint64 kind);
    QVariantMap valuesDict() const;
    void setValuesDict(const QVariantMap& values);
    std::shared_ptr<QAVO_Output> output() const;
    void setOutput(const std::shared_ptr<QAVO_Output>& output);

    // ---- Settings (see the keys); flags are stored "YES" or "NO", the sub-folder flags "YES" or
    // not at all.
    QString filepath() const;
    QString filename() const;
    QString printToFileSetPathIndex() const;
    void setPrintToFileSetPathIndex(const QString& index);
    bool saveOriginal() const;
    void setSaveOriginal(bool save);
    bool saveCKTemplate() const;
    void setSaveCKTemplate(bool save);
    bool saveAlphaChannel() const;
    void setSaveAlphaChannel(bool save);
    bool copyItemsKeepImage() const;
    void setCopyItemsKeepImage(bool keep);
    bool subfolderParent() const;
    void setSubfolderParent(bool on);
    bool subfolderGrandParent() const;
    void setSubfolderGrandParent(bool on);
    bool subfolderCustomer() const;
    void setSubfolderCustomer(bool on);
    bool makeSubfolder() const;
    bool resize() const;
    qint64 limitSize() const;
    QString uploadSite() const;
    QString printerModel() const;
    void setPrinterModel(const QString& model);
    QString printerQueue() const;
    void setPrinterQueue(const QString& queue);
    QString printerPaperSize() const;
    void setPrinterPaperSize(const QString& paperSize);
    QString printerMediaSize() const;
    void setPrinterMediaSize(const QString& mediaSize);
    QString printerPaperID() const;
    void setPrinterPaperID(const QString& paperID);
    QString printerPrintQuality() const;
    void setPrinterPrintQuality(const QString& quality);
    QString printerOvercoat() const;
    void setPrinterOvercoat(const QString& overcoat);
    // A number; the setter stores a number as given, else the integer value of a text, else 0.
    qint64 cupsPaperOrientation() const;
    void setCupsPaperOrientation(const QVariant& orientation);
    QString cupsPrinterSettings() const;
    void setCupsPrinterSettings(const QString& settings);
    QString printCenterIndex() const;
    void setPrintCenterIndex(const QString& index);
    qint64 printer() const;
    qint64 mediaType() const;
    qint64 cutInHalf() const;
    QString destinationLabel() const;
    bool usePackageNameForDestinationLabel() const;
    // "resize" or "resizeAspect" when stored exactly so, else "resizeAspectFill".
    QString gravity() const;
    void setGravity(const QString& gravity);
    qint64 copies() const;

    // The element as written: "type" = "printer", "filepath" or "unknown"; one child per setting
    // in the order of keys(), numbers as their decimal text.
    static QString xmlElementName() { return QStringLiteral("destination"); }
    QList<XmlElement::Attribute> xmlElementAttributes() const;
    QList<XmlElement> xmlElementChildren() const;
    XmlElement asXMLElement() const;

    // "QAVO_Destination(printer){queue:..;model:..;papersize:..;copies:..;}" or
    // "QAVO_Destination(filepath):<path>"; null for another kind.
    QString description() const;

    // A new destination with the same kind and settings and no output.
    std::shared_ptr<QAVO_Destination> copy() const;
    // Same kind and settings.
    bool operator==(const QAVO_Destination& other) const;
    bool operator!=(const QAVO_Destination& other) const { return !(*this == other); }

private:
    void read(const XmlElement& element);
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    QString text(const QString& key) const;
    bool flag(const QString& key) const;
    qint64 integer(const QString& key) const;
    void setFlag(const QString& key, bool on);
    // On: "YES"; off: removed.
    void setPresence(const QString& key, bool on);

    mutable QMutex m_mutex;
    qint64 m_kind = KindFilePath;
    QVariantMap m_values;
    std::weak_ptr<QAVO_Output> m_output;
};

using QAVO_DestinationPtr = std::shared_ptr<QAVO_Destination>;
