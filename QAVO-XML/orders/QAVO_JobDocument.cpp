/*
 * Holds one print job of an order: a table of values by key, and beside it the packages, images,
 * templates and preview items as typed members. Labels, price, quantity, photo path and outputs
 * are derived on request, mostly from the first package entry, with the job's own values or the
 * held packages as fallback. setObject compares, stores and announces a change to listeners, while
 * the typed setters for table values store without a signal. One mutex guards the table and the
 * members for a single read or write at a time, and it is released before signals go out, so
 * listeners may read the job.
 */
#include "QAVO_JobDocument.h"

#include "QAVO_Output.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_Template.h"

#include "Logger.h"
#include "MRVKLN_OrderNumber.h"
#include "Plist.h"
#include "Uti.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <set>

// These texts are the keys of the value table and of the package entries inside it. Values already
// stored under a text are no longer found once that text changes.
const QString QAVO_JobDocument::kTypeKey = QStringLiteral("type");
const QString QAVO_JobDocument::kVersionKey = QStringLiteral("version");
const QString QAVO_JobDocument::kImagesBaseURLKey = QStringLiteral("imagesBaseURL");
const QString QAVO_JobDocument::kTemplateInputKey = QStringLiteral("templateInput");
const QString QAVO_JobDocument::kOutputKey = QStringLiteral("output");
const QString QAVO_JobDocument::kPluCodeKey = QStringLiteral("plucode");
const QString QAVO_JobDocument::kIPAddressKey = QStringLiteral("ipaddress");
const QString QAVO_JobDocument::kCodeKey = QStringLiteral("code");
const QString QAVO_JobDocument::kGroupCodeKey = QStringLiteral("groupcode");
const QString QAVO_JobDocument::kGroupCodeMembersKey = QStringLiteral("groupCodeMembers");
const QString QAVO_JobDocument::kPrintIDKey = QStringLiteral("printid");
const QString QAVO_JobDocument::kQuantityKey = QStringLiteral("quantity");
const QString QAVO_JobDocument::kImagePathKey = QStringLiteral("imagepath");
const QString QAVO_JobDocument::kAllImagesKey = QStringLiteral("allimages");
const QString QAVO_JobDocument::kMarkedImagesKey = QStringLiteral("markedimages");
const QString QAVO_JobDocument::kPackageKey = QStringLiteral("package");
// The replacements are stored under the word "key", both in the job and in each package entry. The
// price of an entry is therefore found at entry, "key", "price".
const QString QAVO_JobDocument::kReplacementsKey = QStringLiteral("key");
const QString QAVO_JobDocument::kTemplateKey = QStringLiteral("template");
const QString QAVO_JobDocument::kCropRectKey = QStringLiteral("croprect");
const QString QAVO_JobDocument::kCroppedDestRectKey = QStringLiteral("croppeddestrect");
const QString QAVO_JobDocument::kMaxDestRectKey = QStringLiteral("maxdestrect");
const QString QAVO_JobDocument::kRotationKey = QStringLiteral("rotation");
const QString QAVO_JobDocument::kStampKey = QStringLiteral("stamp");
const QString QAVO_JobDocument::kEntryNameKey = QStringLiteral("name");
const QString QAVO_JobDocument::kEntryPackageKey = QStringLiteral("package");
const QString QAVO_JobDocument::kEntryJobKey = QStringLiteral("job");
// From here to "outputs" the names serve the change signals. The pending bundle values live in
// members and the display values are calculated, so none of them is looked up in the value table.
const QString QAVO_JobDocument::kPendingBundleNoteKey = QStringLiteral("pendingBundleNote");
const QString QAVO_JobDocument::kPendingBundleSavedAmountKey = QStringLiteral("pendingBundleSavedAmount");
const QString QAVO_JobDocument::kPendingBundleSavedUnitsKey = QStringLiteral("pendingBundleSavedUnits");
const QString QAVO_JobDocument::kPackageLabelWithBundleNoteKey = QStringLiteral("packageLabelWithBundleNote");
const QString QAVO_JobDocument::kDisplayPriceExtendedKey = QStringLiteral("displayPriceExtended");
const QString QAVO_JobDocument::kDisplayPackagePriceKey = QStringLiteral("displayPackagePrice");
const QString QAVO_JobDocument::kOutputsKey = QStringLiteral("outputs");
const QString QAVO_JobDocument::kClassName = QStringLiteral("QAVO_Job");
const QString QAVO_JobDocument::kOsierbankType = QStringLiteral("QAVO_Job_osierbank");

namespace {

// A number stays a number, a text becomes its double value; anything else gives none.
std::optional<double> numberOf(const QVariant& value)
{
    // Numeric types are taken first, so only real text reaches the parsing below. A missing value
    // is neither and gives none.
    if (Plist::isNumberType(value.typeId()))
        return value.toDouble();
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        // The whole text has to be a number apart from blanks around it: " 12.5 " gives 12.5,
        // while "12.5 each" gives 0.
        const double number = value.toString().trimmed().toDouble(&ok);
        return ok ? number : 0.0;   // a text that holds no number is worth 0, as its double value
    }
    return std::nullopt;
}

qint64 integerValue(const QVariant& value)
{
    if (Plist::isNumberType(value.typeId())) {
        const double number = value.toDouble();
        // Converting a double outside the range of qint64 is undefined in C++, and that range ends
        // near 9.22e18. Values from 9.2e18 on, infinities and NaN therefore give 0. Fractions are
        // cut, so 2.9 gives 2.
        return std::isfinite(number) && std::fabs(number) < 9.2e18 ? qint64(number) : 0;
    }
    return QAVO_PackageDocument::leadingInteger(value.toString()).value_or(0);
}

// Takes what follows the last slash: a text without a slash comes back whole, and one that ends in
// a slash gives an empty text.
QString lastPathComponent(const QString& path)
{
    return path.section(QLatin1Char('/'), -1);
}

QString baseNameOf(const QString& path)
{
    const QString file = lastPathComponent(path);
    // Only the last extension is cut, so "a.tar.gz" gives "a.tar". A dot in first place does not
    // count, so ".hidden" stays whole.
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? file.left(dot) : file;
}

// A stored photo may be a URL or a plain path. A URL that is not a local file gives an empty path.
QString pathOfValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QUrl)
        return value.toUrl().toLocalFile();
    return value.toString();
}

// Property lists and audiovisual files are taken along with images when photos are added to a job.
bool isTakenImageType(const QString& type)
{
    return Uti::conformsTo(type, Uti::kImage) || Uti::conformsTo(type, Uti::kPropertyList)
           || Uti::conformsTo(type, QStringLiteral("public.audiovisual-content"));
}

} // namespace

QAVO_JobDocument::QAVO_JobDocument()
{
    // The type is stored in lower case because jobTypeLocalized compares it with "qavo_job".
    // Together with version 1.1 a new job is shown as "Workflow".
    m_values.insert(kTypeKey, kClassName.toLower());
    m_values.insert(kVersionKey, 1.1);
}

QAVO_JobDocument::~QAVO_JobDocument()
{
    MRVKLN_Audit::end(this);
}

QAVO_JobDocumentPtr QAVO_JobDocument::make()
{
    return std::make_shared<QAVO_JobDocument>();
}

// ---- Members

bool QAVO_JobDocument::isProcessing() const
{
    QMutexLocker locker(&m_mutex);
    return m_isProcessing;
}

void QAVO_JobDocument::setIsProcessing(bool processing)
{
    QMutexLocker locker(&m_mutex);
    m_isProcessing = processing;
}

bool QAVO_JobDocument::isWaitingForProcessing() const
{
    QMutexLocker locker(&m_mutex);
    return m_isWaitingForProcessing;
}

void QAVO_JobDocument::setIsWaitingForProcessing(bool waiting)
{
    QMutexLocker locker(&m_mutex);
    m_isWaitingForProcessing = waiting;
}

// Announces all keys, runs the change, then announces all keys again. No lock is held here, and
// `change` takes it itself. Emitting under the lock would block a directly connected listener that
// reads the job.
void QAVO_JobDocument::notifyAround(const QStringList& keys, const std::function<void()>& change)
{
    for (const QString& key : keys)
        Q_EMIT willChangeValueForKey(key);
    change();
    for (const QString& key : keys)
        Q_EMIT didChangeValueForKey(key);
}

QString QAVO_JobDocument::pendingBundleNote() const
{
    QMutexLocker locker(&m_mutex);
    return m_pendingBundleNote;
}

void QAVO_JobDocument::setPendingBundleNote(const QString& note)
{
    // The label with the note is derived from this value, so its listeners have to be told as
    // well.
    notifyAround({kPendingBundleNoteKey, kPackageLabelWithBundleNoteKey}, [&] {
        QMutexLocker locker(&m_mutex);
        m_pendingBundleNote = note;
    });
}

QVariant QAVO_JobDocument::pendingBundleSavedAmount() const
{
    QMutexLocker locker(&m_mutex);
    return m_pendingBundleSavedAmount;
}

void QAVO_JobDocument::setPendingBundleSavedAmount(const QVariant& amount)
{
    // Both display prices subtract this amount, so both are announced with it.
    notifyAround({kPendingBundleSavedAmountKey, kDisplayPriceExtendedKey, kDisplayPackagePriceKey}, [&] {
        QMutexLocker locker(&m_mutex);
        m_pendingBundleSavedAmount = amount;
    });
}

QVariant QAVO_JobDocument::pendingBundleSavedUnits() const
{
    QMutexLocker locker(&m_mutex);
    return m_pendingBundleSavedUnits;
}

void QAVO_JobDocument::setPendingBundleSavedUnits(const QVariant& units)
{
    // Only the price per unit depends on the units. displayPriceExtended looks at the saved amount
    // alone and is not announced.
    notifyAround({kPendingBundleSavedUnitsKey, kDisplayPackagePriceKey}, [&] {
        QMutexLocker locker(&m_mutex);
        m_pendingBundleSavedUnits = units;
    });
}

QUrl QAVO_JobDocument::documentURL() const
{
    QMutexLocker locker(&m_mutex);
    return m_documentURL;
}

void QAVO_JobDocument::setDocumentURL(const QUrl& url)
{
    QMutexLocker locker(&m_mutex);
    m_documentURL = url;
}

QUrl QAVO_JobDocument::urlJobContainer() const
{
    QMutexLocker locker(&m_mutex);
    return m_urlJobContainer;
}

void QAVO_JobDocument::setUrlJobContainer(const QUrl& url)
{
    QMutexLocker locker(&m_mutex);
    m_urlJobContainer = url;
}

QVariantList QAVO_JobDocument::videoThumbnails() const
{
    QMutexLocker locker(&m_mutex);
    return m_videoThumbnails;
}

void QAVO_JobDocument::setVideoThumbnails(const QVariantList& thumbnails)
{
    QMutexLocker locker(&m_mutex);
    m_videoThumbnails = thumbnails;
}

QList<QAVO_PackagePtr> QAVO_JobDocument::packages() const
{
    QMutexLocker locker(&m_mutex);
    return m_packages;
}

void QAVO_JobDocument::setPackages(const QList<QAVO_PackagePtr>& packages)
{
    QMutexLocker locker(&m_mutex);
    m_packages = packages;
}

QList<QUrl> QAVO_JobDocument::images() const
{
    QMutexLocker locker(&m_mutex);
    return m_images;
}

void QAVO_JobDocument::setImages(const QList<QUrl>& images)
{
    QMutexLocker locker(&m_mutex);
    m_images = images;
}

QList<QUrl> QAVO_JobDocument::imagesMarked() const
{
    QMutexLocker locker(&m_mutex);
    return m_imagesMarked;
}

void QAVO_JobDocument::setImagesMarked(const QList<QUrl>& images)
{
    QMutexLocker locker(&m_mutex);
    m_imagesMarked = images;
}

QList<QAVO_TemplatePtr> QAVO_JobDocument::templates() const
{
    QMutexLocker locker(&m_mutex);
    return m_templates;
}

void QAVO_JobDocument::setTemplates(const QList<QAVO_TemplatePtr>& templates)
{
    QMutexLocker locker(&m_mutex);
    m_templates = templates;
}

qint64 QAVO_JobDocument::progressTotalUnitCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_progressTotal;
}

qint64 QAVO_JobDocument::progressCompletedUnitCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_progressCompleted;
}

// ---- The value table

QVariantMap QAVO_JobDocument::valuesDict() const
{
    QMutexLocker locker(&m_mutex);
    return m_values;
}

// Replaces the whole table, including the type and version the constructor put in, and sends no
// signal.
void QAVO_JobDocument::setValuesDict(const QVariantMap& values)
{
    QMutexLocker locker(&m_mutex);
    m_values = values;
}

QVariant QAVO_JobDocument::value(const QString& key) const
{
    QMutexLocker locker(&m_mutex);
    return m_values.value(key);
}

// An invalid value removes the key, so that "no value" is always the absence of the key. Listeners
// are not told, and setObject does that where it is wanted.
void QAVO_JobDocument::setValueSilently(const QString& key, const QVariant& value)
{
    QMutexLocker locker(&m_mutex);
    if (value.isValid())
        m_values.insert(key, value);
    else
        m_values.remove(key);
}

QVariant QAVO_JobDocument::objectForKeyedSubscript(const QString& key) const
{
    return key.isEmpty() ? QVariant() : value(key);
}

void QAVO_JobDocument::setObject(const QVariant& value, const QString& key)
{
    if (key.isEmpty())
        return;
    {
        QMutexLocker locker(&m_mutex);
        const auto found = m_values.constFind(key);
        // Nothing happens when the key holds an equal value already, or when a missing key is to
        // be removed. A present key with an invalid value goes on to be removed.
        if (found != m_values.constEnd() ? (value.isValid() && QAVO_XML_object::valuesEqual(*found, value)) : !value.isValid())
            return;
    }
    // The lock above ends with its block. setValueSilently locks again, so it must not be called
    // with the lock still held.
    notifyAround({key}, [&] { setValueSilently(key, value); });
}

// ---- Typed fields

QString QAVO_JobDocument::jobType() const
{
    return value(kTypeKey).toString();
}

double QAVO_JobDocument::version() const
{
    const QVariant stored = value(kVersionKey);
    // A missing or unreadable version counts as 0, which jobTypeLocalized takes for the form
    // before 1.1.
    return stored.isValid() ? numberOf(stored).value_or(0) : 0;
}

QUrl QAVO_JobDocument::urlImagesBase() const
{
    return value(kImagesBaseURLKey).toUrl();
}

void QAVO_JobDocument::setUrlImagesBase(const QUrl& url)
{
    // An empty URL removes the entry, so the getter answers an empty URL in both cases.
    setValueSilently(kImagesBaseURLKey, url.isEmpty() ? QVariant() : QVariant(url));
}

QUrl QAVO_JobDocument::urlImagesBaseForWriting() const
{
    const QUrl base = urlImagesBase();
    if (base.isEmpty())
        return {};
    // "/Shoot/Day1/K4711/" gives "/Shoot/": the two folders above the photos are kept in the bundle.
    QString path = QDir::cleanPath(base.toLocalFile());
    // cleanPath has taken off a closing slash, so the first round really drops the last folder.
    // The loop stops at the root: "/K4711" gives "/".
    for (int removed = 0; removed < 2 && path != QStringLiteral("/") && !path.isEmpty(); ++removed)
        path = QFileInfo(path).path();
    // The closing slash marks the URL as a folder, and the test keeps the root from becoming "//".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return QUrl::fromLocalFile(path);
}

QAVO_TemplatePtr QAVO_JobDocument::inputTemplate() const
{
    // A stored value that holds a different kind of document gives null and not a wrong type.
    return std::dynamic_pointer_cast<QAVO_Template>(QAVO_XML_object::documentInValue(value(kTemplateInputKey)));
}

void QAVO_JobDocument::setInputTemplate(const QAVO_TemplatePtr& input)
{
    setValueSilently(kTemplateInputKey, input ? QVariant::fromValue(input) : QVariant());
}

QString QAVO_JobDocument::customerCode() const
{
    const QString code = value(kCodeKey).toString();
    // Turns a null text into an empty one that is not null, so callers never get a null code.
    return code.isNull() ? QStringLiteral("") : code;
}

void QAVO_JobDocument::setCustomerCode(const QString& code)
{
    // A null text removes the code, whereas an empty one is stored as an empty code.
    setValueSilently(kCodeKey, code.isNull() ? QVariant() : QVariant(code));
}

QString QAVO_JobDocument::groupCode() const
{
    const QString code = value(kGroupCodeKey).toString();
    return code.isNull() ? QStringLiteral("") : code;
}

void QAVO_JobDocument::setGroupCode(const QString& code)
{
    setValueSilently(kGroupCodeKey, code.isNull() ? QVariant() : QVariant(code));
}

QStringList QAVO_JobDocument::groupCodeMembers() const
{
    return value(kGroupCodeMembersKey).toStringList();
}

void QAVO_JobDocument::setGroupCodeMembers(const QStringList& members)
{
    // An empty list is stored as such and does not remove the key.
    setValueSilently(kGroupCodeMembersKey, members);
}

QString QAVO_JobDocument::printJobID() const
{
    const QString id = value(kPrintIDKey).toString();
    return id.isNull() ? QStringLiteral("") : id;
}

QString QAVO_JobDocument::destinationLabel() const
{
    return value(kIPAddressKey).toString();
}

QVariantList QAVO_JobDocument::jobPackages() const
{
    return value(kPackageKey).toList();
}

QVariantMap QAVO_JobDocument::replacements() const
{
    return value(kReplacementsKey).toMap();
}

QVariant QAVO_JobDocument::replacementForKey(const QString& key) const
{
    return replacements().value(key);
}

// ---- Derived values

QString QAVO_JobDocument::name() const
{
    const QUrl container = urlJobContainer();
    // A job kept in a container is named after the container, and only otherwise after its
    // document.
    const QUrl source = container.isEmpty() ? documentURL() : container;
    if (source.isEmpty())
        return QStringLiteral("");
    // A folder URL may end in a slash, which would leave an empty last component. cleanPath
    // removes it, so "/Orders/K12.job/" gives "K12".
    return baseNameOf(QDir::cleanPath(source.toLocalFile()));
}

// The version splits one type into two names: 1.0 gives "QAVO-X", 1.1 and later give "Workflow". A
// type that is not known here is shown as stored.
QString QAVO_JobDocument::jobTypeLocalized() const
{
    const QString type = jobType();
    if (type == kOsierbankType)
        return QStringLiteral("Osierbank");
    if (type == QStringLiteral("qavo_job"))
        return version() < 1.1 ? QStringLiteral("QAVO-X") : QStringLiteral("Workflow");
    return type;
}

// Without any entry this is an empty map, so the look-ups built on it find nothing and need no
// check of their own.
QVariantMap QAVO_JobDocument::firstJobPackage() const
{
    const QVariantList entries = jobPackages();
    return entries.isEmpty() ? QVariantMap() : entries.first().toMap();
}

QString QAVO_JobDocument::pluCode() const
{
    const QString entryCode = firstJobPackage().value(kPluCodeKey).toString();
    // The code in the first package entry wins. The job's own code is used only when that one is
    // missing or empty.
    return entryCode.isEmpty() ? value(kPluCodeKey).toString() : entryCode;
}

QString QAVO_JobDocument::packageName() const
{
    return firstJobPackage().value(kEntryNameKey).toString();
}

QString QAVO_JobDocument::packageLabel() const
{
    const QString name = packageName();
    return name.isEmpty() ? pluCode() : name;
}

QString QAVO_JobDocument::packageLabelWithBundleNote() const
{
    const QString note = pendingBundleNote();
    if (note.isEmpty())
        return packageLabel();
    return QStringLiteral("%1  %2").arg(packageLabel(), note);
}

namespace {

// The price of the entry, else of the first package, read as the package reads its own ("$12.50
// each" is 12.5). Nothing when neither has one, or when what is there is no price ("free", "-5",
// "1e3", NaN): an amount that cannot be read is never sold as 0.
std::optional<double> firstPackagePrice(const QVariantMap& entry, const QList<QAVO_PackagePtr>& packages, QString* refusal)
{
    const QVariant entryPrice = entry.value(QStringLiteral("key")).toMap().value(QStringLiteral("price"));
    // A price present in the entry decides alone. If it cannot be read there is no price, and the
    // price of the held package is not tried in its place.
    if (entryPrice.isValid())
        return MRVKLN_OrderNumber::amountOf(entryPrice, refusal);
    if (packages.isEmpty())
        return std::nullopt;
    const auto package = std::dynamic_pointer_cast<QAVO_PackageDocument>(packages.first());
    // A package of another class, or one without a price text, has no price to read.
    if (!package || package->price().isNull())
        return std::nullopt;
    return QAVO_PackageDocument::priceNumberOfText(package->price(), refusal);
}

} // namespace

bool QAVO_JobDocument::hasPackagePrice() const
{
    // Passes no place for a reason and logs nothing, so it can be asked as often as needed. It is
    // the way to tell a real price of 0 from the 0 that packagePrice returns for none.
    return firstPackagePrice(firstJobPackage(), packages(), nullptr).has_value();
}

double QAVO_JobDocument::packagePrice() const
{
    QString refusal;
    if (const auto price = firstPackagePrice(firstJobPackage(), packages(), &refusal))
        return *price;
    // An invented price must never reach the cart or the point of sale: none is 0, said once.
    bool report = false;
    {
        QMutexLocker locker(&m_mutex);
        // The flag is read and set in one step under the lock, so of several threads asking at
        // once only one reports. The message itself is written after the lock is released.
        report = !std::exchange(m_reportedMissingPrice, true);
    }
    if (report)
        Logger::error(QStringLiteral("%1 has no package price%2; the cart shows it as \"no price\"")
                          .arg(description(), Logger::escaped(refusal.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(refusal))));
    return 0;
}

std::optional<qint64> QAVO_JobDocument::quantityOf(const QVariant& value, QString* refusal)
{
    if (!value.isValid())
        return 1;
    // 0 is refused like any other count outside 1 to 999: it was sold at full price and printed once.
    return MRVKLN_OrderNumber::countOf(value, refusal);
}

std::optional<double> QAVO_JobDocument::packageQuantity() const
{
    const QVariantMap entryReplacements = firstJobPackage().value(kReplacementsKey).toMap();
    // The test is for the key and not for a readable value: a bad quantity in the entry gives none
    // and does not fall through to the package.
    if (entryReplacements.contains(kQuantityKey)) {
        const std::optional<qint64> quantity = quantityOf(entryReplacements.value(kQuantityKey));
        return quantity ? std::optional<double>(double(*quantity)) : std::nullopt;
    }
    const QList<QAVO_PackagePtr> held = packages();
    if (!held.isEmpty() && held.first()) {
        // Next in line is the multiplier of the first held package. If that package had a quantity
        // but refused it, the result is none, and only a package that says nothing leads to 1.
        if (const auto multiplier = held.first()->quantityMultiplier())
            return double(*multiplier);
        const auto package = std::dynamic_pointer_cast<QAVO_PackageDocument>(held.first());
        if (package && package->refusedQuantity())
            return std::nullopt;
    }
    return 1.0;
}

bool QAVO_JobDocument::hasPackageQuantity() const
{
    return packageQuantity().has_value();
}

std::optional<double> QAVO_JobDocument::priceExtended() const
{
    // An unreadable quantity counts as 1 and a missing price as 0, so a value always comes back:
    // 12.5 times 3 gives 37.5, and 12.5 without a usable quantity gives 12.5.
    return packagePrice() * packageQuantity().value_or(1);
}

double QAVO_JobDocument::displayPriceExtended() const
{
    // The dereference needs no check, since priceExtended in this class always returns a value.
    const double extended = *priceExtended();
    const double saved = numberOf(pendingBundleSavedAmount()).value_or(0);
    if (saved > 0)
        return std::max(extended - saved, 0.0);
    return extended;
}

double QAVO_JobDocument::displayPackagePrice() const
{
    const double saved = numberOf(pendingBundleSavedAmount()).value_or(0);
    const qint64 units = integerValue(pendingBundleSavedUnits());
    qint64 quantity = qint64(packageQuantity().value_or(1));
    // Keeps the divisor below at 1 or more.
    if (quantity < 2)
        quantity = 1;
    // The lowered unit price is shown only when every unit was lowered. With 3 units at 10 and 6
    // saved on all 3, it is (30 - 6) / 3 = 8. With only 2 units lowered no single price fits all
    // three, so the full 10 is shown.
    if (saved > 0 && units >= quantity)
        return std::max(displayPriceExtended() / double(quantity), 0.0);
    return packagePrice();
}

QString QAVO_JobDocument::graphicPath() const
{
    // The photo is looked for in a fixed order: the job's image path, the "image1" replacement of
    // the first package, the first marked image, then the first of all images. value(0) on an
    // empty list gives an empty text, which leads on to the next step.
    QString path = value(kImagePathKey).toString();
    if (path.isEmpty())
        path = pathOfValue(valueForKey(QStringLiteral("image1"), packageName()));
    if (path.isEmpty())
        path = value(kMarkedImagesKey).toStringList().value(0);
    if (path.isEmpty())
        path = value(kAllImagesKey).toStringList().value(0);
    if (path.isEmpty())
        return {};
    const QUrl container = urlJobContainer();
    // Only a relative path is placed inside the job's container. An absolute path, or any path of
    // a job without a container, comes back as it is.
    if (!container.isEmpty() && QDir::isRelativePath(path)) {
        // Inside the bundle's "Images", links resolved; a value that leads out names no photo.
        Error error;
        const QString inside = PathConfinement::confineBelow(QDir(container.toLocalFile()).filePath(QStringLiteral("Images")),
                                                             path, QStringLiteral("graphicPath"), &error);
        if (inside.isEmpty())
            Logger::debug(QStringLiteral("%1: %2").arg(description(), Logger::escaped(error.localizedDescription())));
        return inside;
    }
    return path;
}

QList<std::shared_ptr<QAVO_Output>> QAVO_JobDocument::outputs()
{
    // A stored list wins over the package entries, even if it is empty.
    const QVariant stored = value(kOutputKey);
    if (stored.isValid())
        return stored.value<QList<QAVO_OutputPtr>>();
    QList<QAVO_OutputPtr> gathered;
    for (const QVariant& entry : jobPackages()) {
        const auto package = std::dynamic_pointer_cast<QAVO_PackageDocument>(QAVO_PackageDocument::packageWithDictionary(entry.toMap()));
        if (package)
            gathered += package->outputs();
    }
    if (gathered.isEmpty())
        return {};
    // Storing the result makes later calls return the same output objects. It also means that this
    // getter can send change signals for "output" the first time. An empty result is not stored,
    // so the next call tries again.
    setObject(QVariant::fromValue(gathered), kOutputKey);
    return gathered;
}

QString QAVO_JobDocument::packageWhatToPrint() const
{
    // The set removes duplicates and puts the kinds in the order of their numbers, so the letters
    // do not depend on the order of the outputs. Two outputs for the current photo and one for all
    // photos give one C and one A.
    std::set<qint64> kinds;
    for (const QVariant& entry : jobPackages()) {
        // The packages are built afresh from the entries, so the stored outputs of the job play no
        // part and the method can stay const.
        const auto package = std::dynamic_pointer_cast<QAVO_PackageDocument>(QAVO_PackageDocument::packageWithDictionary(entry.toMap()));
        if (!package)
            continue;
        for (const QAVO_OutputPtr& output : package->outputs())
            kinds.insert(output->whatToPrint());
    }
    QString letters;
    for (const qint64 kind : kinds) {
        if (kind == QAVO_Output::WhatToPrintCurrent)
            letters += QLatin1Char('C');
        else if (kind == QAVO_Output::WhatToPrintMarked)
            letters += QLatin1Char('M');
        else if (kind == QAVO_Output::WhatToPrintAll)
            letters += QLatin1Char('A');
    }
    return letters;
}

QString QAVO_JobDocument::imageIndex() const
{
    // Joins the part of the photo's name after its last underscore with the letters of what to
    // print: "K4711_0023.jpg" with marked photos gives "0023-M". A name without an underscore is
    // used whole.
    return baseNameOf(graphicPath()).section(QLatin1Char('_'), -1) + QLatin1Char('-') + packageWhatToPrint();
}

// ---- Preview items

QVariantList QAVO_JobDocument::previewItems() const
{
    QMutexLocker locker(&m_mutex);
    return m_previewItems;
}

qint64 QAVO_JobDocument::previewItemsCount() const
{
    return previewItems().size();
}

void QAVO_JobDocument::setPreviewItemIndex(qint64 index)
{
    QMutexLocker locker(&m_mutex);
    // The index may lie outside the list or point to something that is not a URL. It is stored all
    // the same but leaves the URL empty, which previewItemIndex turns into -1.
    const bool isURL = index >= 0 && index < m_previewItems.size() && m_previewItems.at(index).typeId() == QMetaType::QUrl;
    m_previewItemURL = isURL ? m_previewItems.at(index).toUrl() : QUrl();
    m_previewItemIndex = index;
}

qint64 QAVO_JobDocument::previewItemIndex()
{
    QMutexLocker locker(&m_mutex);
    // Without a URL there is no valid selection. The stored index is reset as well, which is why
    // this getter is not const.
    if (m_previewItemURL.isEmpty())
        m_previewItemIndex = -1;
    return m_previewItemIndex;
}

QUrl QAVO_JobDocument::previewItemURL() const
{
    QMutexLocker locker(&m_mutex);
    return m_previewItemURL;
}

// ---- Value look-up

QVariantMap QAVO_JobDocument::jobPackageNamed(const QString& packageName) const
{
    // A package may be asked for by its name with PRT or LS attached, so "8x10PRT" looks for
    // "8x10". One suffix at most is cut, and it has to be in capitals, although the comparison
    // below ignores case.
    QString name = packageName;
    if (name.endsWith(QStringLiteral("PRT")))
        name.chop(3);
    else if (name.endsWith(QStringLiteral("LS")))
        name.chop(2);
    const QVariantList entries = jobPackages();
    // An empty name would match the first entry that lacks a code or a name, so the search is
    // skipped.
    if (!name.isEmpty()) {
        for (const QVariant& candidate : entries) {
            const QVariantMap entry = candidate.toMap();
            if (entry.value(kPluCodeKey).toString().compare(name, Qt::CaseInsensitive) == 0
                || entry.value(kEntryNameKey).toString().compare(name, Qt::CaseInsensitive) == 0)
                return entry;
        }
    }
    // An unknown name falls back to the first entry, so the look-ups below still get the values of
    // some package when the job has one.
    return entries.isEmpty() ? QVariantMap() : entries.first().toMap();
}

QVariant QAVO_JobDocument::valueForKeyMetaKey(const QString& key, const QString& packageName, const QString& metaKey) const
{
    const QVariantMap entry = jobPackageNamed(packageName);
    // A stamp key normally stands for itself and is returned as the text. Only "filename" is
    // replaced, by the file name of the job's image path, and without such a path it goes on to
    // the ordinary look-up.
    if (metaKey == kStampKey) {
        if (key != QStringLiteral("filename"))
            return key;
        const QString imagePath = value(kImagePathKey).toString();
        if (!imagePath.isNull())
            return lastPathComponent(imagePath);
    }
    // No meta key means the replacements table. The package entry's own value is preferred, and
    // the job's table of the same name is the fallback.
    const QString side = metaKey.isEmpty() ? kReplacementsKey : metaKey;
    const QVariant own = entry.value(side).toMap().value(key);
    if (own.isValid())
        return own;
    return value(side).toMap().value(key);
}

QVariant QAVO_JobDocument::valueForKey(const QString& key, const QString& packageName) const
{
    return valueForKeyMetaKey(key, packageName, {});
}

QVariant QAVO_JobDocument::templateForKey(const QString& key, const QString& packageName) const
{
    return valueForKeyMetaKey(key, packageName, kTemplateKey);
}

QVariant QAVO_JobDocument::cropRectForKey(const QString& key, const QString& packageName) const
{
    return valueForKeyMetaKey(key, packageName, kCropRectKey);
}

// The rectangle comes from the "croppeddestrect" table, while destinationSizeForKey below reads
// "maxdestrect". The two are stored and looked up apart.
QVariant QAVO_JobDocument::destinationRectForKey(const QString& key, const QString& packageName) const
{
    return valueForKeyMetaKey(key, packageName, kCroppedDestRectKey);
}

QVariant QAVO_JobDocument::destinationSizeForKey(const QString& key, const QString& packageName) const
{
    return valueForKeyMetaKey(key, packageName, kMaxDestRectKey);
}

QVariant QAVO_JobDocument::rotationForKey(const QString& key, const QString& packageName) const
{
    return valueForKeyMetaKey(key, packageName, kRotationKey);
}

QVariant QAVO_JobDocument::stampForKey(const QString& key, const QString& packageName) const
{
    return valueForKeyMetaKey(key, packageName, kStampKey);
}

// ---- Adding to a job

void QAVO_JobDocument::addReplacements(const QVariantMap& added)
{
    const QVariant stored = value(kReplacementsKey);
    // When no table is stored yet, or the value there is not a map, the added one takes its place
    // whole.
    if (stored.typeId() != QMetaType::QVariantMap) {
        setObject(added, kReplacementsKey);
        return;
    }
    QVariantMap merged = stored.toMap();
    for (auto it = added.constBegin(); it != added.constEnd(); ++it) {
        const auto old = merged.find(it.key());
        if (old == merged.end()) {
            merged.insert(it.key(), it.value());
            continue;
        }
        // The type of the new value chooses the rule: maps are merged, lists are joined, anything
        // else replaces the old value. An old {a: [1]} with {a: [2], b: 3} added gives {a: [1, 2],
        // b: 3}.
        const int newType = it.value().typeId();
        if (newType == QMetaType::QVariantMap) {
            if (old->typeId() == QMetaType::QVariantMap) {
                // The merge goes one level deep. An entry inside the map that exists on both sides
                // is replaced by the added one.
                QVariantMap entries = old->toMap();
                const QVariantMap addedEntries = it.value().toMap();
                for (auto entry = addedEntries.constBegin(); entry != addedEntries.constEnd(); ++entry)
                    entries.insert(entry.key(), entry.value());
                *old = entries;
            }
        } else if (newType == QMetaType::QVariantList || newType == QMetaType::QStringList) {
            // Lists join only with lists, and maps above only with maps. If the old value is of
            // another kind it stays as it was.
            if (old->typeId() == QMetaType::QVariantList || old->typeId() == QMetaType::QStringList)
                *old = old->toList() + it.value().toList();
        } else {
            *old = it.value();
        }
    }
    // The finished table is set in one go, so listeners get one change, or none if the merge
    // altered nothing.
    setObject(merged, kReplacementsKey);
}

void QAVO_JobDocument::addTemplates(const QList<QAVO_TemplatePtr>& added)
{
    QMutexLocker locker(&m_mutex);
    m_templates += added;
}

void QAVO_JobDocument::addPackages(const QList<QAVO_PackagePtr>& added)
{
    QMutexLocker locker(&m_mutex);
    m_packages += added;
}

void QAVO_JobDocument::addImages(const QVariantList& list)
{
    if (list.isEmpty())
        return;
    const QList<QUrl> result = addImagesToArray(list, images());
    // The result starts from the images already held, so it is empty only when there were none and
    // none was taken. No write is needed then.
    if (!result.isEmpty())
        setImages(result);
}

void QAVO_JobDocument::addMarkedImages(const QVariantList& list)
{
    if (list.isEmpty())
        return;
    const QList<QUrl> result = addImagesToArray(list, imagesMarked());
    if (!result.isEmpty())
        setImagesMarked(result);
}

// Accepts URLs, local paths as text and image objects. Any other element leaves the URL empty and
// is skipped. The order of the list is kept, and an image that is already present is added again.
QList<QUrl> QAVO_JobDocument::addImagesToArray(const QVariantList& list, const QList<QUrl>& array)
{
    QList<QUrl> result = array;
    for (const QVariant& element : list) {
        QUrl url;
        if (element.typeId() == QMetaType::QUrl) {
            url = element.toUrl();
        } else if (element.typeId() == QMetaType::QString) {
            url = QUrl::fromLocalFile(element.toString());
        } else if (element.canConvert<ImageObject>()) {
            const ImageObject object = element.value<ImageObject>();
            url = object.url;
            const QList<QAVO_TemplatePtr> held = templates();
            if (object.imageTemplate && !held.contains(object.imageTemplate)) {
                QVariantMap table = value(kTemplateKey).toMap();
                // The table links the two by file name only: a photo "/a/K1.jpg" with a template
                // "/t/frame.xml" is entered as "K1.jpg" for "frame.xml". templateForKey reads the
                // same table.
                table.insert(lastPathComponent(url.path()), lastPathComponent(object.imageTemplate->documentURL().path()));
                setObject(table, kTemplateKey);
                addTemplates({object.imageTemplate});
            }
        }
        if (url.isEmpty())
            continue;
        // The extension alone decides. The file is not opened and need not exist.
        const QString type = Uti::typeForExtension(QFileInfo(url.path()).suffix());
        if (isTakenImageType(type))
            result.append(url);
    }
    return result;
}

void QAVO_JobDocument::addOutputs(const QList<QAVO_OutputPtr>& added)
{
    QList<QAVO_OutputPtr> stored = value(kOutputKey).value<QList<QAVO_OutputPtr>>();
    // Null outputs are dropped, and if nothing is left the job stays untouched and sends no
    // signal.
    bool appended = false;
    for (const QAVO_OutputPtr& output : added) {
        if (output) {
            stored.append(output);
            appended = true;
        }
    }
    if (!appended)
        return;
    // Two names are announced: "outputs" here around the whole step, and "output", the key of the
    // table, by setObject inside it.
    notifyAround({kOutputsKey}, [&] { setObject(QVariant::fromValue(stored), kOutputKey); });
}

void QAVO_JobDocument::enumerateImagesUsingBlock(const std::function<void(const QUrl& image)>& block) const
{
    // Copies of both lists are taken first, so no lock is held while the block runs and it may
    // change the job's images without disturbing the loops. Marked images come first, and one that
    // is in both lists is passed twice.
    const QList<QUrl> all = images();
    const QList<QUrl> marked = imagesMarked();
    for (const QUrl& image : marked)
        block(image);
    for (const QUrl& image : all)
        block(image);
}

// ---- Identity

bool QAVO_JobDocument::isEqual(const QAVO_JobDocument& other) const
{
    if (&other == this)
        return true;
    // Two jobs made in memory have no document yet: they are different orders.
    const QUrl mine = documentURL();
    // Jobs are equal when they come from the same document, whatever their values are.
    return !mine.isEmpty() && mine == other.documentURL();
}

size_t QAVO_JobDocument::hash() const
{
    // Equal jobs share their URL and with it the path, so the path gives them the same hash. A
    // path hash of 0 is replaced by the address of the object.
    const size_t pathHash = qHash(documentURL().path());
    return pathHash != 0 ? pathHash : size_t(reinterpret_cast<quintptr>(this));
}
