// The print-page archive (a keyed archive the print-center program reads back) and pages made from
// records of the older job format.
#include "MRVKLN_PrintPage.h"

#include "MRVKLN_PrintPage_DNP.h"

#include "CIFilter.h"
#include "CIVector.h"
#include "Defaults.h"
#include "KeyedArchiver.h"
#include "Logger.h"
#include "MRVKLN_AffineTransform.h"
#include "MRVKLN_CIFilter.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_OrderNumber.h"
#include "PathConfinement.h"
#include "Plist.h"
#include "SharedFolderFile.h"
#include "TextValue_p.h"
#include "Uti.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

// Turns print pages into keyed archives and back, and builds pages from older job records. Both
// archive directions first register the handlers for filters and the two page classes; the coder
// then calls encodeWithCoder or initWithCoder, which have to agree on the keys and on how nil is
// used. A decoding step reports trouble by failing the coder, and a page left half filled that way
// is dropped instead of returned. An older record takes another path: its printer code decides
// whether a page is made, initWithOLDQAVO fills in files, label and copies, and the colour
// adjustments become one list of filters.
Q_DECLARE_METATYPE(std::shared_ptr<CIFilter>)

namespace {

// The key texts are part of the stored format. encodeWithCoder and initWithCoder share these
// constants, so a changed text would still round-trip here but would no longer match archives
// already written or the program that reads them.
const QString kInputImagesKey = QStringLiteral("self.inputImages");
const QString kFileURLsKey = QStringLiteral("self.fileURLs");
const QString kImageFiltersKey = QStringLiteral("self.imageFilters");
const QString kPropertiesKey = QStringLiteral("self.properties");
const QString kPrinterProfileICCKey = QStringLiteral("self.printerProfileICC");
const QString kRequiredModelKey = QStringLiteral("self.requiredModel");
const QString kDestinationLabelKey = QStringLiteral("self.destinationLabel");
const QString kColorManagementKey = QStringLiteral("self.colorManagement");
const QString kPrinterModelKey = QStringLiteral("self.printerModel");
const QString kCopiesKey = QStringLiteral("self.copies");

// A filter in the archive: its name, its settings in the filter text form of the station
// ("Name,key=value,..."), and whether it is switched on.
const QString kFilterClassName = QStringLiteral("CIFilter");
const QString kFilterNameKey = QStringLiteral("name");
const QString kFilterSettingsKey = QStringLiteral("settings");
const QString kFilterEnabledKey = QStringLiteral("enabled");

// These names are written into archives as class names. The page name also stands in the class
// chain of the DNP page and is the root class that unarchivedPage asks for.
const QString kPageClassName = QStringLiteral("MRVKLN_PrintPage");
const QString kDNPPageClassName = QStringLiteral("MRVKLN_PrintPage_DNP");

// The text passed in is a clause placed inside a sentence, without a full stop: "the filters are
// not a list" gives "The print page archive is damaged: the filters are not a list."
Error corrupt(const QString& what)
{
    return Error(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError,
                 QStringLiteral("The print page archive is damaged: %1.").arg(what));
}

// Keeps a null string apart from an empty one: null becomes nil in the archive, and readString
// turns nil back into a null string, while an empty string is stored as a string.
QVariant stringOrNil(const QString& text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

// An empty list is written as nil, not as an empty array; readURLList maps nil back to an empty
// list, so the two must change together.
QVariant urlList(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return {};
    QVariantList list;
    for (const QUrl& url : urls)
        list.append(url);
    return list;
}

// A decoded list of URLs; false (the archive refused) for anything else.
bool readURLList(KeyedUnarchiver& coder, const QString& key, QList<QUrl>* urls)
{
    // The class list limits what the archive may hold under this key, but it admits a lone URL as
    // well as an array, so the shape is tested separately below.
    const QVariant value = coder.decodeObjectOfClasses(key, {QStringLiteral("NSArray"), QStringLiteral("NSURL")});
    if (coder.hasFailed())
        return false;
    // Cleared only once decoding has succeeded, so a refused value leaves the caller's list as it
    // was. A nil value then counts as an empty list.
    urls->clear();
    if (!value.isValid())
        return true;
    if (value.typeId() != QMetaType::QVariantList) {
        coder.failWithError(corrupt(key + QStringLiteral(" is not a list")));
        return false;
    }
    for (const QVariant& item : value.toList()) {
        if (item.typeId() != QMetaType::QUrl) {
            coder.failWithError(corrupt(key + QStringLiteral(" holds something other than URLs")));
            return false;
        }
        urls->append(item.toUrl());
    }
    return true;
}

// Returns a null string both for nil and for a failed decode, so the result alone does not tell
// them apart; the caller has to ask the coder with hasFailed.
QString readString(KeyedUnarchiver& coder, const QString& key)
{
    const QVariant value = coder.decodeObjectOfClasses(key, {QStringLiteral("NSString")});
    if (value.isValid() && value.typeId() != QMetaType::QString)
        coder.failWithError(corrupt(key + QStringLiteral(" is not a string")));
    return value.isValid() ? value.toString() : QString();
}

// A variant that holds no filter pointer also yields null here, so it fails the coder the same way
// as an empty filter in a page's list.
void encodeFilter(const QVariant& object, KeyedArchiver& coder)
{
    const std::shared_ptr<CIFilter> filter = object.value<std::shared_ptr<CIFilter>>();
    if (!filter) {
        coder.failWithError(Error(KeyedArchive::kErrorDomain, KeyedArchive::kInvalidValueError,
                                  QStringLiteral("An empty filter cannot be archived.")));
        return;
    }
    coder.encodeObject(filter->name(), kFilterNameKey);
    coder.encodeObject(MRVKLN_CIFilter::stringRepresentation(*filter), kFilterSettingsKey);
    coder.encodeBool(filter->isEnabled(), kFilterEnabledKey);
}

QVariant decodeFilter(KeyedUnarchiver& coder)
{
    const QVariant name = coder.decodeObjectOfClasses(kFilterNameKey, {QStringLiteral("NSString")});
    const QVariant settings = coder.decodeObjectOfClasses(kFilterSettingsKey, {QStringLiteral("NSString")});
    if (coder.hasFailed())
        return {};
    if (name.typeId() != QMetaType::QString || settings.typeId() != QMetaType::QString) {
        coder.failWithError(corrupt(QStringLiteral("a filter without its name or settings")));
        return {};
    }
    // The settings repeat the filter name before the first comma: "CIHueAdjust,Angle=1" gives
    // "CIHueAdjust". It must equal the separately stored name, otherwise the availability test
    // would cover one filter and the text would build another.
    const QString text = settings.toString();
    // Only registered filters with their declared inputs come back; the text names its filter first.
    if (!CIFilter::isFilterAvailable(name.toString()) || text.section(QLatin1Char(','), 0, 0) != name.toString()) {
        coder.failWithError(corrupt(QStringLiteral("an unknown filter %1").arg(name.toString())));
        return {};
    }
    Error error;
    std::unique_ptr<CIFilter> filter = MRVKLN_CIFilter::filterWithString(text, &error);
    // Both results are tested, so a filter that was built but came with an error is refused too.
    if (!filter || !error.isNull()) {
        coder.failWithError(corrupt(QStringLiteral("the settings of the filter %1: %2").arg(name.toString(), error.localizedDescription())));
        return {};
    }
    // An archive without the flag gives a filter that is switched on; the flag is decoded only
    // when the key is present.
    filter->setEnabled(!coder.containsValue(kFilterEnabledKey) || coder.decodeBool(kFilterEnabledKey));
    return QVariant::fromValue(std::shared_ptr<CIFilter>(std::move(filter)));
}

// initWithCoder returns nothing and may stop midway, so the coder's state decides whether the page
// is handed out. The result carries the base pointer type, which is why the DNP class has a
// decoder of its own.
QVariant decodePage(KeyedUnarchiver& coder, std::shared_ptr<MRVKLN_PrintPage> page)
{
    page->initWithCoder(coder);
    return coder.hasFailed() ? QVariant() : QVariant::fromValue(page);
}

void registerArchiveClasses()
{
    // Both archivedData and unarchivedPage call this first, possibly from several threads;
    // call_once lets one of them register while the others wait until the table is complete.
    static std::once_flag once;
    std::call_once(once, [] {
        KeyedArchiver::registerClass({kFilterClassName, {kFilterClassName, QStringLiteral("NSObject")},
                                      qMetaTypeId<std::shared_ptr<CIFilter>>(), &encodeFilter, &decodeFilter});
        KeyedArchiver::registerClass(
            {kPageClassName, {kPageClassName, QStringLiteral("NSObject")}, qMetaTypeId<std::shared_ptr<MRVKLN_PrintPage>>(),
             [](const QVariant& object, KeyedArchiver& coder) {
                 object.value<std::shared_ptr<MRVKLN_PrintPage>>()->encodeWithCoder(coder);
             },
             [](KeyedUnarchiver& coder) { return decodePage(coder, MRVKLN_PrintPage::emptyPage()); }});
        // The class chain names the plain page as parent, which is how a DNP page meets a request
        // for a page class. The metatype is its own, so a variant holding a DNP pointer reaches
        // this encoder and not the one of the plain page.
        KeyedArchiver::registerClass(
            {kDNPPageClassName, {kDNPPageClassName, kPageClassName, QStringLiteral("NSObject")},
             qMetaTypeId<std::shared_ptr<MRVKLN_PrintPage_DNP>>(),
             [](const QVariant& object, KeyedArchiver& coder) {
                 object.value<std::shared_ptr<MRVKLN_PrintPage_DNP>>()->encodeWithCoder(coder);
             },
             [](KeyedUnarchiver& coder) {
                 // The pointer keeps its DNP type up to fromValue. Stored as a base pointer, the
                 // variant would have the other metatype, and unarchivedPage, which compares exact
                 // type ids, would take the wrong branch.
                 const std::shared_ptr<MRVKLN_PrintPage_DNP> page = MRVKLN_PrintPage_DNP::emptyPage();
                 page->initWithCoder(coder);
                 return coder.hasFailed() ? QVariant() : QVariant::fromValue(page);
             }});
    });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Archive

std::shared_ptr<CIFilter> MRVKLN_PrintPage::copyFilter(const CIFilter& filter)
{
    return MRVKLN_CIFilter::copyFilter(filter);
}

QByteArray MRVKLN_PrintPage::archivedData(const MRVKLN_PrintPage& page, Error* error)
{
    registerArchiveClasses();
    // The archive records the page's own class; the page is borrowed for the call only.
    QVariant root;
    // The DNP test has to come first, since a DNP page is also a plain page and would otherwise be
    // archived without its own class. The deleter does nothing because the caller owns the page,
    // so the pointer must not outlive this call. The cast drops const only to fit the registered
    // type; the encoders called are const.
    if (const auto* dnp = dynamic_cast<const MRVKLN_PrintPage_DNP*>(&page))
        root = QVariant::fromValue(std::shared_ptr<MRVKLN_PrintPage_DNP>(const_cast<MRVKLN_PrintPage_DNP*>(dnp), [](auto*) {}));
    else
        root = QVariant::fromValue(std::shared_ptr<MRVKLN_PrintPage>(const_cast<MRVKLN_PrintPage*>(&page), [](auto*) {}));
    return KeyedArchiver::archivedData(root, error);
}

std::shared_ptr<MRVKLN_PrintPage> MRVKLN_PrintPage::unarchivedPage(const QByteArray& data, Error* error)
{
    registerArchiveClasses();
    // The size is tested before any parsing, so an oversized archive costs no decoding work.
    if (data.size() > kMaxArchiveSize) {
        fail(error, corrupt(QStringLiteral("%1 bytes, more than a page archive holds").arg(data.size())));
        return nullptr;
    }
    // The root must be one of the two page classes; nothing is looked up by a name from the file.
    const QVariant root = KeyedUnarchiver::unarchivedObject(data, {kPageClassName}, error);
    // A variant matches by its exact type, not by inheritance, so each page class needs its own
    // branch. The DNP pointer converts to the base pointer on return and still refers to the DNP
    // page.
    if (root.typeId() == qMetaTypeId<std::shared_ptr<MRVKLN_PrintPage_DNP>>())
        return root.value<std::shared_ptr<MRVKLN_PrintPage_DNP>>();
    if (root.typeId() == qMetaTypeId<std::shared_ptr<MRVKLN_PrintPage>>())
        return root.value<std::shared_ptr<MRVKLN_PrintPage>>();
    // Keeps the more precise error the unarchiver has already set; the general message below is
    // for a root that arrived without one.
    if (!root.isValid() && error && !error->isNull())
        return nullptr;
    fail(error, corrupt(QStringLiteral("the root object is no print page")));
    return nullptr;
}

// Adds rules about file locations to the form without a folder, which checks only the size and the
// content of the archive. One file out of place refuses the whole page.
std::shared_ptr<MRVKLN_PrintPage> MRVKLN_PrintPage::unarchivedPage(const QByteArray& data, const QString& contentsFolder, Error* error)
{
    std::shared_ptr<MRVKLN_PrintPage> page = unarchivedPage(data, error);
    if (!page)
        return nullptr;
    const PathConfinement::Roots contents{{contentsFolder}, {}};
    // Input images and file URLs go through the same test, so a URL in either list has to be a
    // local file inside the contents folder. Reading through as_const keeps the loop from
    // detaching the list.
    QList<QUrl> named = page->inputImages();
    named.append(page->m_fileURLs);
    for (const QUrl& url : std::as_const(named)) {
        if (!url.isLocalFile() || PathConfinement::confine(url.toLocalFile(), contents, QStringLiteral("inputImages")).isEmpty()) {
            fail(error, corrupt(QStringLiteral("the file %1 lies outside the package").arg(url.toString())));
            return nullptr;
        }
    }
    // The profile has its own roots because it belongs in the colour profile folders, not in the
    // package. A page without a profile passes; a profile that is not a local file is refused.
    const QUrl profile = page->printerProfileICC();
    if (!profile.isEmpty()
        && (!profile.isLocalFile()
            || PathConfinement::confine(profile.toLocalFile(), PathConfinement::Roots{colorProfileFolders(), {}},
                                        QStringLiteral("printerProfileICC")).isEmpty())) {
        fail(error, corrupt(QStringLiteral("the printer profile %1 is no installed profile").arg(profile.toString())));
        return nullptr;
    }
    return page;
}

void MRVKLN_PrintPage::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeObject(urlList(m_inputImages), kInputImagesKey);
    coder.encodeObject(urlList(m_fileURLs), kFileURLsKey);
    QVariant filters;
    // No filter lists at all is written as nil, whereas one empty list is written as an array
    // holding an empty array. The number of lists therefore survives the round trip.
    if (!m_imageFilters.isEmpty()) {
        QVariantList outer;
        for (const Filters& list : m_imageFilters) {
            QVariantList inner;
            for (const std::shared_ptr<CIFilter>& filter : list)
                inner.append(QVariant::fromValue(filter));
            // The explicit QVariant keeps the nesting. Appending the bare list would choose the
            // overload that joins two lists, and the filters of all the inner lists would run
            // together.
            outer.append(QVariant(inner));
        }
        filters = outer;
    }
    coder.encodeObject(filters, kImageFiltersKey);
    // The print-center program writes its print dates into the dictionary it reads back.
    coder.encodeMutableObject(m_properties, kPropertiesKey);
    const QUrl profile = printerProfileICC();
    coder.encodeObject(profile.isEmpty() ? QVariant() : QVariant(profile), kPrinterProfileICCKey);
    coder.encodeObject(stringOrNil(m_requiredModel), kRequiredModelKey);
    coder.encodeObject(stringOrNil(m_destinationLabel), kDestinationLabelKey);
    coder.encodeInt(colorManagement(), kColorManagementKey);
    // The model is unsigned in memory but stored as a signed integer. initWithCoder casts it back,
    // so a value above the signed range returns with the same bits.
    coder.encodeInt(qint64(m_printerModel), kPrinterModelKey);
    coder.encodeInt(m_copies, kCopiesKey);
}

// Fields are filled in as they are decoded, with no undoing on failure, so the page must be
// discarded when the coder has failed. Reading is in stages, each checked before its values are
// used.
void MRVKLN_PrintPage::initWithCoder(KeyedUnarchiver& coder)
{
    if (!readURLList(coder, kInputImagesKey, &m_inputImages) || !readURLList(coder, kFileURLsKey, &m_fileURLs))
        return;

    const QVariant filters = coder.decodeObjectOfClasses(kImageFiltersKey, {QStringLiteral("NSArray"), kFilterClassName});
    if (coder.hasFailed())
        return;
    // Filters are rebuilt as a list of lists. The class list given to the decoder does not say how
    // deep arrays may nest, so each level is checked: outer list, inner list, then filter.
    m_imageFilters.clear();
    if (filters.isValid()) {
        if (filters.typeId() != QMetaType::QVariantList)
            return coder.failWithError(corrupt(QStringLiteral("the filters are not a list")));
        for (const QVariant& list : filters.toList()) {
            if (list.typeId() != QMetaType::QVariantList)
                return coder.failWithError(corrupt(QStringLiteral("a filter list is not a list")));
            Filters own;
            for (const QVariant& filter : list.toList()) {
                if (filter.typeId() != qMetaTypeId<std::shared_ptr<CIFilter>>())
                    return coder.failWithError(corrupt(QStringLiteral("a filter list holds something other than filters")));
                own.append(filter.value<std::shared_ptr<CIFilter>>());
            }
            m_imageFilters.append(own);
        }
    }

    // Dates must stay among the permitted classes: a page made from an older record keeps the
    // record's modification date in its properties.
    const QVariant properties = coder.decodeObjectOfClasses(
        kPropertiesKey, {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSString"), QStringLiteral("NSNumber"),
                         QStringLiteral("NSDate")});
    if (coder.hasFailed())
        return;
    if (properties.isValid() && properties.typeId() != QMetaType::QVariantMap)
        return coder.failWithError(corrupt(QStringLiteral("the properties are not a dictionary")));
    // A nil value passes the check above and becomes an empty map here, replacing whatever
    // properties the page had.
    m_properties = properties.toMap();
    for (auto it = m_properties.cbegin(); it != m_properties.cend(); ++it) {
        // Settings are plain values; nested containers are no settings of a page.
        if (it.value().typeId() == QMetaType::QVariantMap || it.value().typeId() == QMetaType::QVariantList)
            return coder.failWithError(corrupt(QStringLiteral("the property %1 is not a plain value").arg(it.key())));
    }

    const QVariant profile = coder.decodeObjectOfClasses(kPrinterProfileICCKey, {QStringLiteral("NSURL")});
    if (profile.isValid() && profile.typeId() != QMetaType::QUrl)
        return coder.failWithError(corrupt(QStringLiteral("the printer profile is not a URL")));
    m_requiredModel = readString(coder, kRequiredModelKey);
    m_destinationLabel = readString(coder, kDestinationLabelKey);
    // One check covers both strings, since readString gives no failure result of its own.
    if (coder.hasFailed())
        return;
    {
        // Profile and colour management are set under a single hold of the mutex, so code that
        // also takes it cannot see the new profile paired with the old setting.
        QMutexLocker lock(&m_colorMutex);
        m_printerProfileICC = profile.toUrl();
        m_colorManagement = qint32(coder.decodeInt(kColorManagementKey));
    }
    m_printerModel = quint64(coder.decodeInt(kPrinterModelKey));
    // Copies are a whole number up to 999 (0 or none is one), as the delivery writes them; any other
    // count gives no page rather than billions of prints.
    const qint64 copies = coder.decodeInt(kCopiesKey);
    // Covers the numbers decoded since the last check, so a failed decode of the copies is not
    // mistaken for a stored 0 and turned into one print.
    if (coder.hasFailed())
        return;
    // With a limit of 999, counts of -1 and 1000 are refused, 0 becomes 1 and 999 is kept.
    if (copies < 0 || copies > MRVKLN_OrderNumber::kMaxCount)
        return coder.failWithError(corrupt(QStringLiteral("the copies %1 are no count of prints from 1 to %2")
                                               .arg(copies)
                                               .arg(MRVKLN_OrderNumber::kMaxCount)));
    m_copies = copies == 0 ? 1 : copies;
}

// ---------------------------------------------------------------------------------------------
// Older job records

std::shared_ptr<MRVKLN_PrintPage> MRVKLN_PrintPage::printPageForOldQavo(const QVariant& record)
{
    QVariantMap dictionary;
    if (record.typeId() == QMetaType::QVariantMap) {
        dictionary = record.toMap();
    } else if (record.typeId() == QMetaType::QUrl && record.toUrl().isLocalFile()) {
        const QFileInfo info(record.toUrl().toLocalFile());
        // The size is looked at before the property list is read, so a huge file is not loaded
        // just to find the printer code.
        if (!info.isFile() || info.size() > kMaxRecordSize)
            return nullptr;
        dictionary = Plist::readFile(info.filePath()).toMap();
        if (dictionary.isEmpty())
            return nullptr;
    } else {
        return nullptr;
    }
    // The page class comes from a fixed table of printer codes: 47, 56 and 57 are Mitsubishi
    // printers, whose page class is not part of this system; every other code is a DNP printer.
    const quint64 code = quint64(TextValue::integerOf(dictionary.value(QStringLiteral("printer"))));
    if (code == 47 || code == 56 || code == 57)
        return nullptr;
    std::shared_ptr<MRVKLN_PrintPage> page = MRVKLN_PrintPage_DNP::create();
    // The record itself is passed on, not the dictionary read above, because the page also needs
    // the record's location to find the image beside it.
    if (!page->initWithOLDQAVO(record))
        return nullptr;
    page->setPrinterModel(code);
    return page;
}

bool MRVKLN_PrintPage::initWithOLDQAVO(const QVariant& record)
{
    // A dictionary has no folder to search for an image, so it is accepted here without setting
    // any field.
    if (record.typeId() == QMetaType::QVariantMap)
        return true;
    if (record.typeId() != QMetaType::QUrl || !record.toUrl().isLocalFile())
        return false;
    const QUrl recordURL = record.toUrl();
    const QFileInfo info(recordURL.toLocalFile());
    // Only the regular file it is: not through a link, not a FIFO.
    const QByteArray bytes = SharedFolderFile::readFile(info.filePath(), kMaxRecordSize, nullptr);
    // Empty bytes mean a failed read or an empty file; both refuse the record.
    if (bytes.isEmpty())
        return false;
    const QVariant contents = Plist::fromData(bytes);
    if (contents.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap dictionary = contents.toMap();

    // The image lies beside the record: the first name of "inputImages" (a plain file name; a
    // name that would lead out of the record's folder is not taken), else the record's own name
    // with "jpeg", else with "jpg".
    const QDir folder = info.dir();
    QUrl image;
    const QVariantList names = dictionary.value(QStringLiteral("inputImages")).toList();
    const QString first = names.isEmpty() ? QString() : names.first().toString();
    // A name that is given but not acceptable, such as "sub/a.jpg", leaves the image empty and
    // ends in the error below. The record's own name is tried only when no name is given.
    if (!first.isEmpty()) {
        if (!first.contains(u'/') && first != QLatin1String(".") && first != QLatin1String(".."))
            image = QUrl::fromLocalFile(folder.filePath(first));
    } else {
        // Only the last suffix is removed: "job.1.plist" looks for "job.1.jpeg" first, then
        // "job.1.jpg".
        const QString base = folder.filePath(info.completeBaseName());
        image = QUrl::fromLocalFile(base + QStringLiteral(".jpeg"));
        if (!MRVKLN_Extras_NSURL::conformsToUTType(image, Uti::kImage))
            image = QUrl::fromLocalFile(base + QStringLiteral(".jpg"));
    }
    if (image.isEmpty() || !MRVKLN_Extras_NSURL::conformsToUTType(image, Uti::kImage)) {
        // Logs the image that was tried, or the record when no image name could be accepted.
        Logger::error(QStringLiteral("ERROR: cannot init a print page;no Image available at %1")
                          .arg(Logger::escaped((image.isEmpty() ? recordURL : image).toString())));
        return false;
    }

    const QDateTime modified = MRVKLN_Extras_NSURL::dateModified(recordURL);
    // The date goes in only when valid, so the property is absent rather than holding an invalid
    // date.
    if (modified.isValid())
        m_properties.insert(kDateInitKey, modified);
    // The record stays among the page's files although only the image is printed from, so
    // unarchiving against a folder requires both to lie in it.
    m_fileURLs = {recordURL, image};
    m_inputImages = {image};
    const QVariant adjustments = dictionary.value(QStringLiteral("colorAdjustSettings"));
    if (adjustments.typeId() == QMetaType::QVariantMap)
        m_imageFilters = filtersForOLDQAVOColorAdjustments(adjustments.toMap());

    QString label = dictionary.value(QStringLiteral("destinationLabel")).toString();
    // A missing level in the nested lookup gives an empty map, so the chain ends in an empty
    // string without tests in between.
    if (label.isEmpty()) {
        label = dictionary.value(QStringLiteral("webServerDictionary")).toMap()
                    .value(QStringLiteral("originalxmljob")).toMap().value(QStringLiteral("ipaddress")).toString();
    }
    // The preference overrules the record: when it is off, neither the given label nor the
    // fallback is kept.
    if (!Defaults::standard().boolForKey(QStringLiteral("prefUseDestinationLabel")))
        label.clear();
    // An empty label is stored as a null string, which the archive then writes as nil.
    m_destinationLabel = label.isEmpty() ? QString() : label;

    // The record says whether its media must match; a record that does not say requires it.
    const QVariant mustMatch = dictionary.value(QStringLiteral("mediaTypeMustMatch"));
    setRequiresIdealMedia(mustMatch.isValid() ? TextValue::integerOf(mustMatch) != 0 : true);

    // Copies are a whole number up to 999 (0 or none is one); any other count gives no page.
    const QVariant given = dictionary.value(QStringLiteral("printQuantity"));
    QString refusal;
    // A missing quantity is treated as 0 and so prints once, but a quantity that is present and
    // cannot be read as a count refuses the page. The page already has its files and filters by
    // then, so the caller must drop it.
    const std::optional<qint64> quantity =
        given.isValid() ? MRVKLN_OrderNumber::wholeOf(given, 0, MRVKLN_OrderNumber::kMaxCount, &refusal) : std::optional<qint64>(0);
    if (!quantity) {
        Logger::error(QStringLiteral("ERROR: cannot init a print page;the print quantity of %1 cannot be printed (%2)")
                          .arg(Logger::escaped(recordURL.toString()), Logger::escaped(refusal)));
        return false;
    }
    m_copies = *quantity == 0 ? 1 : *quantity;
    return true;
}

// Hands out one filter per name within a collection, so Brightness, Contrast and Saturation all
// land in the same CIColorControls. Defaults are set at creation only; setting them again would
// wipe values already stored.
std::shared_ptr<CIFilter> MRVKLN_PrintPage::filterNamed(const QString& name, QMap<QString, std::shared_ptr<CIFilter>>& collection)
{
    if (const auto it = collection.constFind(name); it != collection.constEnd())
        return *it;
    std::shared_ptr<CIFilter> filter = CIFilter::filterWithName(name);
    if (!filter)
        return nullptr;
    filter->setDefaults();
    collection.insert(name, filter);
    return filter;
}

bool MRVKLN_PrintPage::setFilterForKey(const QString& key, const QVariant& value,
                                       QMap<QString, std::shared_ptr<CIFilter>>& collection, const QString& filterName,
                                       const QStringList& possibleKeys, const QVariantMap& translation)
{
    // Tested before the filter is fetched, because fetching creates it: otherwise every table row
    // would add a filter, even with no setting for it.
    if (!possibleKeys.contains(key))
        return false;
    const std::shared_ptr<CIFilter> filter = filterNamed(filterName, collection);
    if (!filter)
        return false;
    QString input = key;
    QVariant inputValue = value;
    // A text entry renames the input: Exposure 0.5 is stored as inputEV 0.5. A map may replace the
    // value too: Red 1.2 becomes inputRVector with the vector (1.2, 0, 0, 0). Without an entry the
    // key is kept, so Contrast is stored as inputContrast.
    const QVariant translated = translation.value(key);
    if (translated.typeId() == QMetaType::QString) {
        input = translated.toString();
    } else if (translated.typeId() == QMetaType::QVariantMap) {
        const QVariantMap entry = translated.toMap();
        input = entry.value(QStringLiteral("key"), key).toString();
        if (entry.contains(QStringLiteral("value")))
            inputValue = entry.value(QStringLiteral("value"));
    }
    filter->setStoredValue(QStringLiteral("input") + input, inputValue);
    return false;
}

QList<MRVKLN_PrintPage::Filters> MRVKLN_PrintPage::filtersForOLDQAVOColorAdjustments(const QVariantMap& adjustments)
{
    struct Entry
    {
        const char* filter;
        QStringList names;
        // Empty where the setting already has the name of the filter's input. It is tested before
        // the call, since calling an empty std::function throws.
        std::function<QVariantMap(double)> translation;
    };
    const QList<Entry> table = {
        {"CIColorControls", {QStringLiteral("Brightness"), QStringLiteral("Contrast"), QStringLiteral("Saturation")}, nullptr},
        {"CIExposureAdjust", {QStringLiteral("Exposure")}, [](double) { return QVariantMap{{QStringLiteral("Exposure"), QStringLiteral("EV")}}; }},
        {"CIHueAdjust", {QStringLiteral("Hue")}, [](double) { return QVariantMap{{QStringLiteral("Hue"), QStringLiteral("Angle")}}; }},
        {"CIGammaAdjust", {QStringLiteral("Gamma")}, [](double) { return QVariantMap{{QStringLiteral("Gamma"), QStringLiteral("Power")}}; }},
        {"CISharpenLuminance", {QStringLiteral("Sharpness")}, nullptr},
        {"CIColorMatrix", {QStringLiteral("Red"), QStringLiteral("Blue"), QStringLiteral("Green")}, [](double v) {
             auto entry = [](const char* key, const CIVector& vector) {
                 return QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key)}, {QStringLiteral("value"), QVariant::fromValue(vector)}};
             };
             // Each colour scales its own channel, so its value sits on the diagonal of the
             // matrix. A colour that is not given keeps the vector set by the filter's defaults.
             return QVariantMap{{QStringLiteral("Red"), entry("RVector", CIVector{v, 0, 0, 0})},
                                {QStringLiteral("Green"), entry("GVector", CIVector{0, v, 0, 0})},
                                {QStringLiteral("Blue"), entry("BVector", CIVector{0, 0, v, 0})}};
         }},
    };

    QMap<QString, std::shared_ptr<CIFilter>> collection;
    for (auto it = adjustments.cbegin(); it != adjustments.cend(); ++it) {
        // The prefix is 11 characters long, so "colorAdjustHue" becomes "Hue"; a key without it is
        // used as it stands. A name found in no table row sets nothing.
        const QString name = it.key().startsWith(QLatin1String("colorAdjust")) ? it.key().mid(11) : it.key();
        double value = 0;
        bool ok = false;
        // Text is accepted whatever leadingDouble makes of it, so only the finite test can reject
        // it. Other types must be numbers.
        if (it.value().typeId() == QMetaType::QString) {
            value = MRVKLN_AffineTransform::leadingDouble(it.value().toString());
            ok = true;
        } else if (Plist::isNumberType(it.value().typeId())) {
            value = it.value().toDouble(&ok);
        }
        // A bad value costs only its own adjustment: it is logged and the remaining ones are still
        // applied. An invalid variant has no type name and is logged as "nil".
        if (!ok || !std::isfinite(value)) {
            Logger::error(QStringLiteral("bad value type (%1) passed via plist into %2")
                              .arg(QString::fromLatin1(it.value().typeName() ? it.value().typeName() : "nil"),
                                   QStringLiteral("-[MRVKLN_PrintPage filtersForOLDQAVOColorAdjustments:]")));
            continue;
        }
        for (const Entry& entry : table) {
            setFilterForKey(name, value, collection, QString::fromLatin1(entry.filter), entry.names,
                            entry.translation ? entry.translation(value) : QVariantMap());
        }
    }
    // One list, the filters in the order of the table.
    Filters filters;
    // The collection is sorted by name, which would put CIColorMatrix second instead of last.
    // Walking the table keeps its order, which matters because filters applied one after another
    // give different results in a different order.
    for (const Entry& entry : table) {
        if (const auto found = collection.constFind(QString::fromLatin1(entry.filter)); found != collection.constEnd())
            filters.append(*found);
    }
    // There is one list in the result even when no adjustment was recognised; that list is then
    // empty.
    return {filters};
}
