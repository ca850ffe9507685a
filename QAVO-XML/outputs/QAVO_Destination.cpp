/*
 * Keeps the settings of a delivery target in a table of texts and numbers, filled from an XML
 * element or by typed setters, and written back as XML. Reading matches child names against keys()
 * and files each text under the listed spelling; the accessors look that spelling up through
 * value() and convert the result, and writing walks the same list. Table, kind and output link
 * share one mutex that is not recursive, so a method holding it works on the members directly and
 * calls no other locking method.
 */
#include "QAVO_Destination.h"

#include "OutputXml_p.h"
#include "QAVO_Output.h"
#include "QAVO_Template.h"
#include "TextValue_p.h"

using OutputXml::named;

// Table lookups compare case, unlike the reading of elements, so a setting is found only under
// exactly this spelling. Changing one also changes the element name in written files.
const QString QAVO_Destination::kFilepathKey = QStringLiteral("filepath");
const QString QAVO_Destination::kFilenameKey = QStringLiteral("filename");
const QString QAVO_Destination::kSaveOriginalFileAsIsKey = QStringLiteral("saveoriginalfileasis");
const QString QAVO_Destination::kSaveCKTemplateAsIsKey = QStringLiteral("saveCKTemplateAsIs");
const QString QAVO_Destination::kResizeKey = QStringLiteral("resize");
const QString QAVO_Destination::kLimitSizeKey = QStringLiteral("limitsize");
const QString QAVO_Destination::kPrinterKey = QStringLiteral("printer");
const QString QAVO_Destination::kMediaTypeKey = QStringLiteral("mediaType");
const QString QAVO_Destination::kMediaNameKey = QStringLiteral("mediaName");
const QString QAVO_Destination::kCutInHalfKey = QStringLiteral("cutInHalf");
const QString QAVO_Destination::kUploadSiteKey = QStringLiteral("uploadsite");
const QString QAVO_Destination::kModelKey = QStringLiteral("model");
const QString QAVO_Destination::kQueueKey = QStringLiteral("queue");
const QString QAVO_Destination::kCopiesKey = QStringLiteral("copies");
const QString QAVO_Destination::kPaperSizeKey = QStringLiteral("papersize");
const QString QAVO_Destination::kPaperIDKey = QStringLiteral("paperID");
const QString QAVO_Destination::kPrintCenterIndexKey = QStringLiteral("printCenterIndex");
const QString QAVO_Destination::kOvercoatKey = QStringLiteral("overcoat");
const QString QAVO_Destination::kQualityKey = QStringLiteral("quality");
const QString QAVO_Destination::kCupsPrinterKey = QStringLiteral("cupsPrinter");
const QString QAVO_Destination::kOrientationKey = QStringLiteral("orientation");
const QString QAVO_Destination::kGravityKey = QStringLiteral("gravity");
const QString QAVO_Destination::kItemPathKey = QStringLiteral("itempath");
const QString QAVO_Destination::kCreateSubfolderKey = QStringLiteral("createsubfolder");
const QString QAVO_Destination::kSubfolderParentKey = QStringLiteral("subfolderparent");
const QString QAVO_Destination::kSubfolderGrandParentKey = QStringLiteral("subfoldergrandparent");
const QString QAVO_Destination::kSubfolderCustomerKey = QStringLiteral("subfoldercustomer");
const QString QAVO_Destination::kSaveAlphaChannelKey = QStringLiteral("savealphachannel");
const QString QAVO_Destination::kCopyItemsKeepImageKey = QStringLiteral("copyitemskeepimage");
const QString QAVO_Destination::kDestinationLabelKey = QStringLiteral("destinationLabel");
const QString QAVO_Destination::kUsePackageNameForDestinationLabelKey = QStringLiteral("usePackageNameForDestinationLabel");
const QString QAVO_Destination::kOriginalImageName = QStringLiteral("originalimagename");

namespace {

// kPrinterType has the same text as kPrinterKey but is a value of the type attribute, while the
// key names a child setting that holds a number.
const QString kDestinationTypeAttribute = QStringLiteral("type");
const QString kPrinterType = QStringLiteral("printer");
const QString kFilepathType = QStringLiteral("filepath");

} // namespace

// A new setting needs its constant and an entry here, because read() logs a child that matches no
// entry and drops its text. The position in the list decides where the child is written.
const QStringList& QAVO_Destination::keys()
{
    static const QStringList list{
        kFilepathKey, kFilenameKey, kSaveOriginalFileAsIsKey, kSaveCKTemplateAsIsKey, kResizeKey, kLimitSizeKey, kPrinterKey,
        kMediaTypeKey, kMediaNameKey, kCutInHalfKey, kUploadSiteKey, kModelKey, kQueueKey, kCopiesKey, kPaperSizeKey,
        kPaperIDKey, kPrintCenterIndexKey, kOvercoatKey, kQualityKey, kCupsPrinterKey, kOrientationKey, kGravityKey,
        kItemPathKey, kCreateSubfolderKey, kSubfolderParentKey, kSubfolderGrandParentKey, kSubfolderCustomerKey,
        kSaveAlphaChannelKey, kCopyItemsKeepImageKey, kDestinationLabelKey, kUsePackageNameForDestinationLabelKey};
    return list;
}

QAVO_Destination::QAVO_Destination() = default;

// Never returns null: an element without a recognised type still gives a destination, of kind
// KindFilePath, the initial value of m_kind.
std::shared_ptr<QAVO_Destination> QAVO_Destination::destinationWithElement(const XmlElement& element)
{
    auto destination = std::make_shared<QAVO_Destination>();
    destination->read(element);
    return destination;
}

std::shared_ptr<QAVO_Destination> QAVO_Destination::destinationWithFilepath(const QString& path, const QVariant& index)
{
    auto destination = std::make_shared<QAVO_Destination>();
    destination->setValue(kFilepathKey, path);
    // Without an index the item path stays unset. The number 3 is stored as the text "3".
    if (index.isValid() && !index.isNull())
        destination->setValue(kItemPathKey, index.toString());
    return destination;
}

std::shared_ptr<QAVO_Destination> QAVO_Destination::destinationWithPrinterModel(const QString& model, const QString& paperName,
                                                                                 const QString& gravity)
{
    auto destination = std::make_shared<QAVO_Destination>();
    // Set without the lock because no other thread can hold the new object yet.
    destination->m_kind = KindPrinter;
    destination->setValue(kModelKey, model);
    destination->setValue(kPaperSizeKey, paperName);
    destination->setValue(kGravityKey, gravity);
    return destination;
}

// Attributes are read before children, so the order decides conflicts: with name="A" and a child
// queue "B", the queue ends as "B".
void QAVO_Destination::read(const XmlElement& element)
{
    for (const XmlElement::Attribute& attribute : element.attributes()) {
        if (named(attribute.first, QLatin1String("type"))) {
            // Case does not matter here, so "Printer" gives KindPrinter. Any other type text
            // leaves the kind as it was.
            if (attribute.second.compare(kFilepathType, Qt::CaseInsensitive) == 0)
                setKind(KindFilePath);
            else if (attribute.second.compare(kPrinterType, Qt::CaseInsensitive) == 0)
                setKind(KindPrinter);
        } else if (named(attribute.first, QLatin1String("name"))) {
            setValue(kQueueKey, attribute.second);
        }
    }
    OutputXml::forEachChildElement(element, [&](const XmlElement& child) {
        const QString name = child.name();
        for (const QString& key : keys()) {
            if (name.compare(key, Qt::CaseInsensitive) == 0) {
                // Stored under the key as spelled in the list; a later element replaces an earlier one.
                setValue(key, child.stringValue());
                // Leaves only the callback for this child; the walk goes on with the next one.
                // Running past the loop means that no key matched.
                return;
            }
        }
        OutputXml::logUnexpectedElement(name, element.name());
    });
}

// ---- The table

qint64 QAVO_Destination::kind() const
{
    QMutexLocker locker(&m_mutex);
    return m_kind;
}

void QAVO_Destination::setKind(qint64 kind)
{
    QMutexLocker locker(&m_mutex);
    m_kind = kind;
}

// Hands out a copy, so changes to it reach the destination only through setValuesDict(). A setting
// that another thread stores between the two calls is overwritten.
QVariantMap QAVO_Destination::valuesDict() const
{
    QMutexLocker locker(&m_mutex);
    return m_values;
}

// Replaces the whole table and bypasses setValue(), so invalid variants, null texts and keys
// outside keys() are kept as given.
void QAVO_Destination::setValuesDict(const QVariantMap& values)
{
    QMutexLocker locker(&m_mutex);
    m_values = values;
}

// Null when no output was set or when it has since been destroyed. The returned pointer keeps the
// output alive for as long as the caller holds it.
std::shared_ptr<QAVO_Output> QAVO_Destination::output() const
{
    QMutexLocker locker(&m_mutex);
    return m_output.lock();
}

void QAVO_Destination::setOutput(const std::shared_ptr<QAVO_Output>& output)
{
    QMutexLocker locker(&m_mutex);
    m_output = output;
}

// An absent key gives an invalid QVariant, which text() turns into a null string.
QVariant QAVO_Destination::value(const QString& key) const
{
    QMutexLocker locker(&m_mutex);
    return m_values.value(key);
}

void QAVO_Destination::setValue(const QString& key, const QVariant& value)
{
    QMutexLocker locker(&m_mutex);
    // Null text or an invalid variant deletes the setting, so it is no longer written as an
    // element. Empty text is different: "" is stored, QString() removes the key.
    if (!value.isValid() || (value.typeId() == QMetaType::QString && value.toString().isNull()))
        m_values.remove(key);
    else
        m_values.insert(key, value);
}

QString QAVO_Destination::text(const QString& key) const
{
    return value(key).toString();
}

bool QAVO_Destination::flag(const QString& key) const
{
    return TextValue::boolOf(value(key));
}

qint64 QAVO_Destination::integer(const QString& key) const
{
    return TextValue::integerOf(value(key));
}

// Off is stored as a text as well, so the written element states it instead of lacking the child.
void QAVO_Destination::setFlag(const QString& key, bool on)
{
    setValue(key, TextValue::yesNo(on));
}

// Off passes an invalid variant, which makes setValue() remove the key; the written XML then has
// no child for the flag.
void QAVO_Destination::setPresence(const QString& key, bool on)
{
    setValue(key, on ? QVariant(QStringLiteral("YES")) : QVariant());
}

// ---- Settings

QString QAVO_Destination::filepath() const { return text(kFilepathKey); }
QString QAVO_Destination::filename() const { return text(kFilenameKey); }
QString QAVO_Destination::printToFileSetPathIndex() const { return text(kItemPathKey); }
void QAVO_Destination::setPrintToFileSetPathIndex(const QString& index) { setValue(kItemPathKey, index); }
bool QAVO_Destination::saveOriginal() const { return flag(kSaveOriginalFileAsIsKey); }
void QAVO_Destination::setSaveOriginal(bool save) { setFlag(kSaveOriginalFileAsIsKey, save); }
bool QAVO_Destination::saveCKTemplate() const { return flag(kSaveCKTemplateAsIsKey); }
void QAVO_Destination::setSaveCKTemplate(bool save) { setFlag(kSaveCKTemplateAsIsKey, save); }
bool QAVO_Destination::saveAlphaChannel() const { return flag(kSaveAlphaChannelKey); }
void QAVO_Destination::setSaveAlphaChannel(bool save) { setFlag(kSaveAlphaChannelKey, save); }
bool QAVO_Destination::copyItemsKeepImage() const { return flag(kCopyItemsKeepImageKey); }
void QAVO_Destination::setCopyItemsKeepImage(bool keep) { setFlag(kCopyItemsKeepImageKey, keep); }
bool QAVO_Destination::subfolderParent() const { return flag(kSubfolderParentKey); }
void QAVO_Destination::setSubfolderParent(bool on) { setPresence(kSubfolderParentKey, on); }
bool QAVO_Destination::subfolderGrandParent() const { return flag(kSubfolderGrandParentKey); }
void QAVO_Destination::setSubfolderGrandParent(bool on) { setPresence(kSubfolderGrandParentKey, on); }
bool QAVO_Destination::subfolderCustomer() const { return flag(kSubfolderCustomerKey); }
void QAVO_Destination::setSubfolderCustomer(bool on) { setPresence(kSubfolderCustomerKey, on); }
// Derived from the three flags alone; a stored "createsubfolder" has no influence. Each flag is
// read under its own lock, so this must not be called with the mutex held.
bool QAVO_Destination::makeSubfolder() const { return subfolderParent() || subfolderGrandParent() || subfolderCustomer(); }
bool QAVO_Destination::resize() const { return flag(kResizeKey); }
qint64 QAVO_Destination::limitSize() const { return integer(kLimitSizeKey); }
QString QAVO_Destination::uploadSite() const { return text(kUploadSiteKey); }
QString QAVO_Destination::printerModel() const { return text(kModelKey); }
void QAVO_Destination::setPrinterModel(const QString& model) { setValue(kModelKey, model); }
QString QAVO_Destination::printerQueue() const { return text(kQueueKey); }
void QAVO_Destination::setPrinterQueue(const QString& queue) { setValue(kQueueKey, queue); }
QString QAVO_Destination::printerPaperSize() const { return text(kPaperSizeKey); }
void QAVO_Destination::setPrinterPaperSize(const QString& paperSize) { setValue(kPaperSizeKey, paperSize); }
// Kept under "mediaName", apart from the "papersize" of printerPaperSize() and the "paperID" of
// printerPaperID(); setting one leaves the others unchanged.
QString QAVO_Destination::printerMediaSize() const { return text(kMediaNameKey); }
void QAVO_Destination::setPrinterMediaSize(const QString& mediaSize) { setValue(kMediaNameKey, mediaSize); }
QString QAVO_Destination::printerPaperID() const { return text(kPaperIDKey); }
void QAVO_Destination::setPrinterPaperID(const QString& paperID) { setValue(kPaperIDKey, paperID); }
QString QAVO_Destination::printerPrintQuality() const { return text(kQualityKey); }
void QAVO_Destination::setPrinterPrintQuality(const QString& quality) { setValue(kQualityKey, quality); }
QString QAVO_Destination::printerOvercoat() const { return text(kOvercoatKey); }
void QAVO_Destination::setPrinterOvercoat(const QString& overcoat) { setValue(kOvercoatKey, overcoat); }
qint64 QAVO_Destination::cupsPaperOrientation() const { return integer(kOrientationKey); }
QString QAVO_Destination::cupsPrinterSettings() const { return text(kCupsPrinterKey); }
void QAVO_Destination::setCupsPrinterSettings(const QString& settings) { setValue(kCupsPrinterKey, settings); }
QString QAVO_Destination::printCenterIndex() const { return text(kPrintCenterIndexKey); }
void QAVO_Destination::setPrintCenterIndex(const QString& index) { setValue(kPrintCenterIndexKey, index); }
qint64 QAVO_Destination::printer() const { return integer(kPrinterKey); }
qint64 QAVO_Destination::mediaType() const { return integer(kMediaTypeKey); }
qint64 QAVO_Destination::cutInHalf() const { return integer(kCutInHalfKey); }
QString QAVO_Destination::destinationLabel() const { return text(kDestinationLabelKey); }
bool QAVO_Destination::usePackageNameForDestinationLabel() const { return flag(kUsePackageNameForDestinationLabelKey); }
// Normalised on reading only: the table, the written XML and operator== use the text as it was
// set.
QString QAVO_Destination::gravity() const { return QAVO_Template::normalizedGravity(text(kGravityKey)); }
void QAVO_Destination::setGravity(const QString& gravity) { setValue(kGravityKey, gravity); }
qint64 QAVO_Destination::copies() const { return integer(kCopiesKey); }

// The key is set in every case, so this setter cannot remove the orientation: an invalid variant
// reaches the default case and stores 0.
void QAVO_Destination::setCupsPaperOrientation(const QVariant& orientation)
{
    switch (orientation.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        setValue(kOrientationKey, orientation);
        break;
    case QMetaType::QString:
    case QMetaType::Bool:
        setValue(kOrientationKey, TextValue::integerOf(orientation));
        break;
    default:
        setValue(kOrientationKey, qint64(0));
        break;
    }
}

// ---- Writing

QList<XmlElement::Attribute> QAVO_Destination::xmlElementAttributes() const
{
    switch (kind()) {
    case KindPrinter:
        return {{kDestinationTypeAttribute, kPrinterType}};
    case KindFilePath:
        return {{kDestinationTypeAttribute, kFilepathType}};
    // read() does not recognise "unknown", so a destination built from such an element has kind
    // KindFilePath.
    default:
        return {{kDestinationTypeAttribute, QStringLiteral("unknown")}};
    }
}

QList<XmlElement> QAVO_Destination::xmlElementChildren() const
{
    // A private copy, so entries can be erased as they are written while other threads go on using
    // the table.
    QVariantMap values = valuesDict();
    QList<XmlElement> children;
    // The settings in the order of the list, then any others by name; "copies" as stored.
    const auto append = [&](const QString& key, const QVariant& value) {
        // A key that cannot name an element, such as "my key", is left out of the XML.
        if (OutputXml::isElementName(key))
            children.append(XmlElement::create(key, value.toString()));
    };
    for (const QString& key : keys()) {
        const auto found = values.constFind(key);
        if (found != values.constEnd()) {
            append(key, found.value());
            // Erased only after its value was appended, since the iterator points into the map.
            // What remains for the second loop is the keys outside the list.
            values.erase(found);
        }
    }
    // The map sorts with case compared, so "Zeta" is written before "alpha". A key spelled
    // "Copies" also lands here, and read() would file it under "copies".
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        append(it.key(), it.value());
    return children;
}

XmlElement QAVO_Destination::asXMLElement() const
{
    XmlElement element = XmlElement::create(xmlElementName());
    for (const XmlElement::Attribute& attribute : xmlElementAttributes())
        element.setAttribute(attribute.first, attribute.second);
    for (const XmlElement& child : xmlElementChildren())
        element.addChild(child);
    return element;
}

QString QAVO_Destination::description() const
{
    // Null text marks an absent setting; a stored empty text is shown as nothing at all.
    const auto shown = [this](const QString& key) {
        const QString stored = text(key);
        return stored.isNull() ? QStringLiteral("(null)") : stored;
    };
    switch (kind()) {
    case KindPrinter:
        return QStringLiteral("QAVO_Destination(printer){queue:%1;model:%2;papersize:%3;copies:%4;}")
            .arg(shown(kQueueKey), shown(kModelKey), shown(kPaperSizeKey))
            .arg(copies());
    case KindFilePath:
        return QStringLiteral("QAVO_Destination(filepath):%1").arg(shown(kFilepathKey));
    default:
        return {};
    }
}

// Reads the members directly because valuesDict() would block on the mutex already held here. The
// new object needs no lock, and its output stays unset until setOutput() is called.
std::shared_ptr<QAVO_Destination> QAVO_Destination::copy() const
{
    auto made = std::make_shared<QAVO_Destination>();
    QMutexLocker locker(&m_mutex);
    made->m_kind = m_kind;
    made->m_values = m_values;
    return made;
}

// Each of the four reads takes and releases its own lock, so two mutexes are never held together
// and comparing a destination with itself cannot deadlock. The output is not compared. A flag
// stored as "NO" differs from an absent one.
bool QAVO_Destination::operator==(const QAVO_Destination& other) const
{
    return kind() == other.kind() && valuesDict() == other.valuesDict();
}
