/*
 * Gives typed names to the values and relations that a generic record keeps under string keys.
 * Getters read a QVariant by key and convert it; setters first turn "nothing" (a null string, an
 * invalid date, an empty URL, a null error) into an invalid QVariant, which the record takes as
 * removal of the value. Relations pass through the generic object calls, and their results are
 * cast back to the record classes here. No accessor keeps state of its own, so the key strings
 * must match the attribute and relation names of the entity in the store's model.
 */
#include "QAVO_DataExporterModel.h"

namespace {

// Narrows generic records to one class and keeps their order. A null pointer or a record of
// another class fails the cast and is left out, so the result can be shorter than the input but
// holds no null.
template <typename Record>
QList<std::shared_ptr<Record>> typed(const QList<QAVO_ManagedObjectPtr>& objects)
{
    QList<std::shared_ptr<Record>> records;
    for (const QAVO_ManagedObjectPtr& object : objects)
        if (auto record = std::dynamic_pointer_cast<Record>(object))
            records.append(record);
    return records;
}

// Separates null from empty: QString() becomes an invalid QVariant and clears the attribute, while
// an empty but non-null string is kept as a value.
QVariant optionalString(const QString& value)
{
    return value.isNull() ? QVariant() : QVariant(value);
}

// An invalid date clears the attribute. A valid one is converted to UTC, so the same moment set
// from two time zones is kept as the same value: 14:00 at UTC+2 becomes 12:00 UTC.
QVariant validDate(const QDateTime& value)
{
    return value.isValid() ? QVariant(value.toUTC()) : QVariant();
}

// Keys of an error kept in a record.
const QString kErrorDomainKey = QStringLiteral("domain");
const QString kErrorCodeKey = QStringLiteral("code");
const QString kErrorUserInfoKey = QStringLiteral("userInfo");

} // namespace

// Job

std::shared_ptr<JobMO> JobMO::initWithContext(const std::shared_ptr<QAVO_ManagedObjectContext>& context)
{
    // The qualified call reaches the base version, which this function hides; an unqualified one
    // would call itself. With a null context the record is still made, but belongs to no context.
    auto job = QAVO_Entity::initWithContext(context);
    // A new job thus has an end date from the start. In an ascending sort by dateEnd, jobs whose
    // end was not set yet come after those with a real one.
    job->setDateEnd(distantFuture());
    return job;
}

QDateTime JobMO::distantFuture()
{
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
}

QString JobMO::jobID() const { return valueForKey(QStringLiteral("jobID")).toString(); }
void JobMO::setJobID(const QString& value) { setValueForKey(optionalString(value), QStringLiteral("jobID")); }
QDateTime JobMO::dateBegin() const { return valueForKey(QStringLiteral("dateBegin")).toDateTime(); }
void JobMO::setDateBegin(const QDateTime& value) { setValueForKey(validDate(value), QStringLiteral("dateBegin")); }
QDateTime JobMO::dateEnd() const { return valueForKey(QStringLiteral("dateEnd")).toDateTime(); }
void JobMO::setDateEnd(const QDateTime& value) { setValueForKey(validDate(value), QStringLiteral("dateEnd")); }
QString JobMO::jobType() const { return valueForKey(QStringLiteral("jobType")).toString(); }
void JobMO::setJobType(const QString& value) { setValueForKey(optionalString(value), QStringLiteral("jobType")); }
QString JobMO::code() const { return valueForKey(QStringLiteral("code")).toString(); }
void JobMO::setCode(const QString& value) { setValueForKey(optionalString(value), QStringLiteral("code")); }
QString JobMO::username() const { return valueForKey(QStringLiteral("username")).toString(); }
void JobMO::setUsername(const QString& value) { setValueForKey(optionalString(value), QStringLiteral("username")); }
QString JobMO::pluCode() const { return valueForKey(QStringLiteral("pluCode")).toString(); }
void JobMO::setPluCode(const QString& value) { setValueForKey(optionalString(value), QStringLiteral("pluCode")); }
// A value that was never set converts to false, so a new job counts as not completed until the
// setter is called.
bool JobMO::didComplete() const { return valueForKey(QStringLiteral("didComplete")).toBool(); }
void JobMO::setDidComplete(bool value) { setValueForKey(value, QStringLiteral("didComplete")); }

Error JobMO::error() const
{
    const QVariantMap stored = valueForKey(QStringLiteral("error")).toMap();
    // The domain alone decides whether there is an error. Without a stored value the map is empty,
    // the domain lookup gives an empty string, and a default Error is returned without looking at
    // the code.
    if (stored.value(kErrorDomainKey).toString().isEmpty())
        return {};
    return Error(stored.value(kErrorDomainKey).toString(), stored.value(kErrorCodeKey).toLongLong(),
                 stored.value(kErrorUserInfoKey).toMap());
}

void JobMO::setError(const Error& value)
{
    // A null error removes the whole value instead of storing a map with empty fields, so clearing
    // an error and never having had one look the same.
    if (value.isNull()) {
        setValueForKey({}, QStringLiteral("error"));
        return;
    }
    // The three keys here must be the ones error() reads. A change to their text would make errors
    // already stored under the old keys unreadable.
    setValueForKey(QVariantMap{{kErrorDomainKey, value.domain()}, {kErrorCodeKey, value.code()}, {kErrorUserInfoKey, value.userInfo()}},
                   QStringLiteral("error"));
}

QList<std::shared_ptr<InputImageMO>> JobMO::images() const { return typed<InputImageMO>(objectsForKey(QStringLiteral("images"))); }
void JobMO::addImage(const std::shared_ptr<InputImageMO>& image) { addObjectForKey(image, QStringLiteral("images")); }
QList<std::shared_ptr<ImprintMO>> JobMO::imprints() const { return typed<ImprintMO>(objectsForKey(QStringLiteral("imprints"))); }
QList<std::shared_ptr<PackageMO>> JobMO::packages() const { return typed<PackageMO>(objectsForKey(QStringLiteral("packages"))); }
void JobMO::addPackage(const std::shared_ptr<PackageMO>& package) { addObjectForKey(package, QStringLiteral("packages")); }

// Imprint

qint16 ImprintMO::copies() const { return qint16(valueForKey(QStringLiteral("copies")).toLongLong()); }
void ImprintMO::setCopies(qint16 value) { setValueForKey(qint64(value), QStringLiteral("copies")); }
qint32 ImprintMO::pixelsWide() const { return qint32(valueForKey(QStringLiteral("pixelsWide")).toLongLong()); }
void ImprintMO::setPixelsWide(qint32 value) { setValueForKey(qint64(value), QStringLiteral("pixelsWide")); }
qint32 ImprintMO::pixelsHigh() const { return qint32(valueForKey(QStringLiteral("pixelsHigh")).toLongLong()); }
void ImprintMO::setPixelsHigh(qint32 value) { setValueForKey(qint64(value), QStringLiteral("pixelsHigh")); }
QString ImprintMO::settings() const { return valueForKey(QStringLiteral("settings")).toString(); }
void ImprintMO::setSettings(const QString& value) { setValueForKey(optionalString(value), QStringLiteral("settings")); }
QString ImprintMO::type() const { return valueForKey(QStringLiteral("type")).toString(); }
void ImprintMO::setType(const QString& value) { setValueForKey(optionalString(value), QStringLiteral("type")); }
std::shared_ptr<JobMO> ImprintMO::job() const { return std::dynamic_pointer_cast<JobMO>(objectForKey(QStringLiteral("job"))); }
// JobMO has no method to add an imprint, so with these accessors an imprint joins a job from this
// side. A null job detaches it.
void ImprintMO::setJob(const std::shared_ptr<JobMO>& job) { setObjectForKey(job, QStringLiteral("job")); }

// InputImage

qint32 InputImageMO::pixelsWide() const { return qint32(valueForKey(QStringLiteral("pixelsWide")).toLongLong()); }
void InputImageMO::setPixelsWide(qint32 value) { setValueForKey(qint64(value), QStringLiteral("pixelsWide")); }
qint32 InputImageMO::pixelsHigh() const { return qint32(valueForKey(QStringLiteral("pixelsHigh")).toLongLong()); }
void InputImageMO::setPixelsHigh(qint32 value) { setValueForKey(qint64(value), QStringLiteral("pixelsHigh")); }
QUrl InputImageMO::url() const { return valueForKey(QStringLiteral("url")).toUrl(); }
// An empty URL clears the attribute, and url() then answers an empty QUrl again.
void InputImageMO::setUrl(const QUrl& value) { setValueForKey(value.isEmpty() ? QVariant() : QVariant(value), QStringLiteral("url")); }
QList<std::shared_ptr<JobMO>> InputImageMO::job() const { return typed<JobMO>(objectsForKey(QStringLiteral("job"))); }
std::shared_ptr<TemplateMO> InputImageMO::templateObject() const
{
    // The key differs from the method name because "template" is a reserved word in C++ and can't
    // name a method. The answer is null when no template is related.
    return std::dynamic_pointer_cast<TemplateMO>(objectForKey(QStringLiteral("template")));
}
void InputImageMO::setTemplateObject(const std::shared_ptr<TemplateMO>& value) { setObjectForKey(value, QStringLiteral("template")); }

// Template

qint32 TemplateMO::pixelsWide() const { return qint32(valueForKey(QStringLiteral("pixelsWide")).toLongLong()); }
void TemplateMO::setPixelsWide(qint32 value) { setValueForKey(qint64(value), QStringLiteral("pixelsWide")); }
qint32 TemplateMO::pixelsHigh() const { return qint32(valueForKey(QStringLiteral("pixelsHigh")).toLongLong()); }
void TemplateMO::setPixelsHigh(qint32 value) { setValueForKey(qint64(value), QStringLiteral("pixelsHigh")); }
QUrl TemplateMO::url() const { return valueForKey(QStringLiteral("url")).toUrl(); }
void TemplateMO::setUrl(const QUrl& value) { setValueForKey(value.isEmpty() ? QVariant() : QVariant(value), QStringLiteral("url")); }
std::shared_ptr<InputImageMO> TemplateMO::inputImage() const
{
    return std::dynamic_pointer_cast<InputImageMO>(objectForKey(QStringLiteral("inputImage")));
}
void TemplateMO::setInputImage(const std::shared_ptr<InputImageMO>& value) { setObjectForKey(value, QStringLiteral("inputImage")); }

// Package

QString PackageMO::plu() const { return valueForKey(QStringLiteral("plu")).toString(); }
void PackageMO::setPlu(const QString& value) { setValueForKey(optionalString(value), QStringLiteral("plu")); }
QList<std::shared_ptr<JobMO>> PackageMO::job() const { return typed<JobMO>(objectsForKey(QStringLiteral("job"))); }
QList<std::shared_ptr<OutputMO>> PackageMO::outputs() const { return typed<OutputMO>(objectsForKey(QStringLiteral("outputs"))); }
void PackageMO::addOutput(const std::shared_ptr<OutputMO>& output) { addObjectForKey(output, QStringLiteral("outputs")); }

// Output

QSizeF OutputMO::size() const
{
    const QVariantMap stored = valueForKey(QStringLiteral("size")).toMap();
    // QSizeF() is an invalid size of -1 by -1, so a caller can tell an output without a size from
    // one stored as 0 by 0 by asking isValid().
    return stored.isEmpty() ? QSizeF() : QSizeF(stored.value(QStringLiteral("width")).toDouble(), stored.value(QStringLiteral("height")).toDouble());
}

void OutputMO::setSize(const QSizeF& value)
{
    // Width and height are kept together under one key, so size() never sees one of them without
    // the other.
    setValueForKey(QVariantMap{{QStringLiteral("width"), value.width()}, {QStringLiteral("height"), value.height()}}, QStringLiteral("size"));
}

QList<std::shared_ptr<DestinationMO>> OutputMO::destinations() const
{
    // This class has no method to add destinations; they are attached through
    // DestinationMO::setOutput.
    return typed<DestinationMO>(objectsForKey(QStringLiteral("destinations")));
}
std::shared_ptr<PackageMO> OutputMO::package() const { return std::dynamic_pointer_cast<PackageMO>(objectForKey(QStringLiteral("package"))); }

// Destination

std::shared_ptr<OutputMO> DestinationMO::output() const { return std::dynamic_pointer_cast<OutputMO>(objectForKey(QStringLiteral("output"))); }
// Passing null detaches the destination from its output.
void DestinationMO::setOutput(const std::shared_ptr<OutputMO>& value) { setObjectForKey(value, QStringLiteral("output")); }
