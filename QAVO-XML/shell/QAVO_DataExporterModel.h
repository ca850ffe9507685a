/*
 * Declares the typed records of a job and the request that looks them up. A job leads to its
 * images, imprints and packages; a package leads to its outputs and an output to its destinations,
 * while an image can point to a template. The links can also be followed backwards, from a
 * destination up to the jobs that hold its package. A caller makes a record in a context, fills it
 * in and ties it to others, and later finds it by handing a context a request for its entity.
 */
#pragma once

#include "Error.h"
#include "QAVO_ManagedObject.h"

#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <memory>

// The record classes of the job-record store "DataExporter", one per entity. Their values live in
// the generic record; these classes only give them names and types. Each is made inside a context
// with initWithContext (inserted there, saved with the context) and answers a fetch request for
// its entity.

// What a context's executeFetchRequest reads: the records of one entity, optionally only those
// whose attribute `key` equals `value`, optionally sorted by one attribute.
struct QAVO_FetchRequest
{
    QString entityName;
    QString key;         // empty: every record
    QVariant value;
    QString sortKey;     // empty: in the order they were stored
    bool ascending = true;

    static QAVO_FetchRequest fetchRequestWithEntityName(const QString& entityName)
    {
        // Only the entity is set, so the request as returned asks for every record, unsorted; a
        // caller narrows or sorts it by setting the other fields afterwards.
        QAVO_FetchRequest request;
        request.entityName = entityName;
        return request;
    }
};

// The records refer to each other in a circle, such as JobMO to InputImageMO and back, so the
// names must be declared first. A shared_ptr in a signature needs no more than that.
class ImprintMO;
class InputImageMO;
class PackageMO;
class TemplateMO;
class OutputMO;
class DestinationMO;

// Images and packages are added from the job, but imprints are not: an imprint is tied to its job
// from its own side, with ImprintMO::setJob.
class JobMO : public QAVO_ManagedObject
{
public:
    // Both fetchRequest() and the constructor use this constant, so a record and the request that
    // looks for it name the same entity.
    static inline const QString kEntityName = QStringLiteral("Job");
    static std::shared_ptr<JobMO> initWithContext(const std::shared_ptr<QAVO_ManagedObjectContext>& context);
    static QAVO_FetchRequest fetchRequest() { return QAVO_FetchRequest::fetchRequestWithEntityName(kEntityName); }
    // NSDate's distant future (0001 years after 4000), where dateEnd starts.
    static QDateTime distantFuture();

    QString jobID() const;
    void setJobID(const QString& value);
    QDateTime dateBegin() const;
    void setDateBegin(const QDateTime& value);
    // A job whose end has not been set answers the distant future instead of a null date, so test
    // against distantFuture(), not isValid().
    QDateTime dateEnd() const;
    void setDateEnd(const QDateTime& value);
    QString jobType() const;
    void setJobType(const QString& value);
    QString code() const;
    void setCode(const QString& value);
    QString username() const;
    void setUsername(const QString& value);
    QString pluCode() const;
    void setPluCode(const QString& value);
    bool didComplete() const;
    void setDidComplete(bool value);
    // Kept as its domain, code and user info.
    Error error() const;
    void setError(const Error& value);

    QList<std::shared_ptr<InputImageMO>> images() const;
    void addImage(const std::shared_ptr<InputImageMO>& image);
    QList<std::shared_ptr<ImprintMO>> imprints() const;
    QList<std::shared_ptr<PackageMO>> packages() const;
    void addPackage(const std::shared_ptr<PackageMO>& package);

    // Passes on the entity name but no context; a record that is to be saved comes from
    // initWithContext.
    JobMO() : QAVO_ManagedObject(kEntityName) {}
};

class ImprintMO : public QAVO_ManagedObject
{
public:
    static inline const QString kEntityName = QStringLiteral("Imprint");
    static std::shared_ptr<ImprintMO> initWithContext(const std::shared_ptr<QAVO_ManagedObjectContext>& context);
    static QAVO_FetchRequest fetchRequest() { return QAVO_FetchRequest::fetchRequestWithEntityName(kEntityName); }

    // The kinds of imprint in `type`.
    static inline const QString kTypeActualPrint = QStringLiteral("actualPrint");
    static inline const QString kTypePrintToFile = QStringLiteral("printToFile");
    static inline const QString kTypeForWeb = QStringLiteral("forWeb");

    qint16 copies() const;
    // The count has sixteen bits, so 32767 is the largest; an int of 40000 would arrive as -25536.
    void setCopies(qint16 value);
    qint32 pixelsWide() const;
    void setPixelsWide(qint32 value);
    qint32 pixelsHigh() const;
    void setPixelsHigh(qint32 value);
    QString settings() const;
    void setSettings(const QString& value);
    // Plain text, not an enum: the compiler accepts any string here, so use the kType constants
    // both to set and to compare.
    QString type() const;
    void setType(const QString& value);
    std::shared_ptr<JobMO> job() const;
    void setJob(const std::shared_ptr<JobMO>& job);

    ImprintMO() : QAVO_ManagedObject(kEntityName) {}
};

class InputImageMO : public QAVO_ManagedObject
{
public:
    static inline const QString kEntityName = QStringLiteral("InputImage");
    static std::shared_ptr<InputImageMO> initWithContext(const std::shared_ptr<QAVO_ManagedObjectContext>& context);
    static QAVO_FetchRequest fetchRequest() { return QAVO_FetchRequest::fetchRequestWithEntityName(kEntityName); }

    qint32 pixelsWide() const;
    void setPixelsWide(qint32 value);
    qint32 pixelsHigh() const;
    void setPixelsHigh(qint32 value);
    QUrl url() const;
    void setUrl(const QUrl& value);
    // A list despite the singular name: one image record can belong to several jobs, and a change
    // to it shows in all of them.
    QList<std::shared_ptr<JobMO>> job() const;
    // The accessor cannot be called after the relation, because "template" is a C++ keyword.
    std::shared_ptr<TemplateMO> templateObject() const;   // the relation "template"
    void setTemplateObject(const std::shared_ptr<TemplateMO>& value);

    InputImageMO() : QAVO_ManagedObject(kEntityName) {}
};

class TemplateMO : public QAVO_ManagedObject
{
public:
    static inline const QString kEntityName = QStringLiteral("Template");
    static std::shared_ptr<TemplateMO> initWithContext(const std::shared_ptr<QAVO_ManagedObjectContext>& context);
    static QAVO_FetchRequest fetchRequest() { return QAVO_FetchRequest::fetchRequestWithEntityName(kEntityName); }

    qint32 pixelsWide() const;
    void setPixelsWide(qint32 value);
    qint32 pixelsHigh() const;
    void setPixelsHigh(qint32 value);
    QUrl url() const;
    void setUrl(const QUrl& value);
    // The other end of InputImageMO::templateObject. Both ends answer a single record, so a
    // template record is not shared between images.
    std::shared_ptr<InputImageMO> inputImage() const;
    void setInputImage(const std::shared_ptr<InputImageMO>& value);

    TemplateMO() : QAVO_ManagedObject(kEntityName) {}
};

class PackageMO : public QAVO_ManagedObject
{
public:
    static inline const QString kEntityName = QStringLiteral("Package");
    static std::shared_ptr<PackageMO> initWithContext(const std::shared_ptr<QAVO_ManagedObjectContext>& context);
    static QAVO_FetchRequest fetchRequest() { return QAVO_FetchRequest::fetchRequestWithEntityName(kEntityName); }

    QString plu() const;
    void setPlu(const QString& value);
    QList<std::shared_ptr<JobMO>> job() const;
    QList<std::shared_ptr<OutputMO>> outputs() const;   // in the order they were added
    // Ties an output to its package; OutputMO can answer its package but has no setter for it.
    void addOutput(const std::shared_ptr<OutputMO>& output);

    PackageMO() : QAVO_ManagedObject(kEntityName) {}
};

class OutputMO : public QAVO_ManagedObject
{
public:
    static inline const QString kEntityName = QStringLiteral("Output");
    static std::shared_ptr<OutputMO> initWithContext(const std::shared_ptr<QAVO_ManagedObjectContext>& context);
    static QAVO_FetchRequest fetchRequest() { return QAVO_FetchRequest::fetchRequestWithEntityName(kEntityName); }

    QSizeF size() const;
    void setSize(const QSizeF& value);
    // Read only from this side: a destination is attached with DestinationMO::setOutput.
    QList<std::shared_ptr<DestinationMO>> destinations() const;
    std::shared_ptr<PackageMO> package() const;

    OutputMO() : QAVO_ManagedObject(kEntityName) {}
};

// Declares no values of its own, only the link to the one output it belongs to.
class DestinationMO : public QAVO_ManagedObject
{
public:
    static inline const QString kEntityName = QStringLiteral("Destination");
    static std::shared_ptr<DestinationMO> initWithContext(const std::shared_ptr<QAVO_ManagedObjectContext>& context);
    static QAVO_FetchRequest fetchRequest() { return QAVO_FetchRequest::fetchRequestWithEntityName(kEntityName); }

    std::shared_ptr<OutputMO> output() const;
    void setOutput(const std::shared_ptr<OutputMO>& value);

    DestinationMO() : QAVO_ManagedObject(kEntityName) {}
};
