#pragma once

#include "Error.h"
#include "QAVO_ManagedObject.h"
#include "QAVO_ManagedObjectContext.h"

#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <memory>

// The record classes of the job-record store "DataExporter", one per entity. Their values live in
// the generic record; these classes only give them names and types.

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
        QAVO_FetchRequest request;
        request.entityName = entityName;
        return request;
    }
};

// What every record class T shares, from its kEntityName: made inside a context with
// initWithContext (inserted there, saved with the context) and a fetch request for its entity.
template <class T>
class QAVO_Entity : public QAVO_ManagedObject
{
public:
    static std::shared_ptr<T> initWithContext(const std::shared_ptr<QAVO_ManagedObjectContext>& context)
    {
        auto record = std::make_shared<T>();
        if (context)
            context->insertObject(record);
        return record;
    }
    static QAVO_FetchRequest fetchRequest() { return QAVO_FetchRequest::fetchRequestWithEntityName(T::kEntityName); }

    QAVO_Entity() : QAVO_ManagedObject(T::kEntityName) {}
};

class ImprintMO;
class InputImageMO;
class PackageMO;
class TemplateMO;
class OutputMO;
class DestinationMO;

class JobMO : public QAVO_Entity<JobMO>
{
public:
    static inline const QString kEntityName = QStringLiteral("Job");
    static std::shared_ptr<JobMO> initWithContext(const std::shared_ptr<QAVO_ManagedObjectContext>& context);
    // NSDate's distant future (0001 years after 4000), where dateEnd starts.
    static QDateTime distantFuture();

    QString jobID() const;
    void setJobID(const QString& value);
    QDateTime dateBegin() const;
    void setDateBegin(const QDateTime& value);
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
};

class ImprintMO : public QAVO_Entity<ImprintMO>
{
public:
    static inline const QString kEntityName = QStringLiteral("Imprint");

    // The kinds of imprint in `type`.
    static inline const QString kTypeActualPrint = QStringLiteral("actualPrint");
    static inline const QString kTypePrintToFile = QStringLiteral("printToFile");
    static inline const QString kTypeForWeb = QStringLiteral("forWeb");

    qint16 copies() const;
    void setCopies(qint16 value);
    qint32 pixelsWide() const;
    void setPixelsWide(qint32 value);
    qint32 pixelsHigh() const;
    void setPixelsHigh(qint32 value);
    QString settings() const;
    void setSettings(const QString& value);
    QString type() const;
    void setType(const QString& value);
    std::shared_ptr<JobMO> job() const;
    void setJob(const std::shared_ptr<JobMO>& job);
};

class InputImageMO : public QAVO_Entity<InputImageMO>
{
public:
    static inline const QString kEntityName = QStringLiteral("InputImage");

    qint32 pixelsWide() const;
    void setPixelsWide(qint32 value);
    qint32 pixelsHigh() const;
    void setPixelsHigh(qint32 value);
    QUrl url() const;
    void setUrl(const QUrl& value);
    QList<std::shared_ptr<JobMO>> job() const;
    std::shared_ptr<TemplateMO> templateObject() const;   // the relation "template"
    void setTemplateObject(const std::shared_ptr<TemplateMO>& value);
};

class TemplateMO : public QAVO_Entity<TemplateMO>
{
public:
    static inline const QString kEntityName = QStringLiteral("Template");

    qint32 pixelsWide() const;
    void setPixelsWide(qint32 value);
    qint32 pixelsHigh() const;
    void setPixelsHigh(qint32 value);
    QUrl url() const;
    void setUrl(const QUrl& value);
    std::shared_ptr<InputImageMO> inputImage() const;
    void setInputImage(const std::shared_ptr<InputImageMO>& value);
};

class PackageMO : public QAVO_Entity<PackageMO>
{
public:
    static inline const QString kEntityName = QStringLiteral("Package");

    QString plu() const;
    void setPlu(const QString& value);
    QList<std::shared_ptr<JobMO>> job() const;
    QList<std::shared_ptr<OutputMO>> outputs() const;   // in the order they were added
    void addOutput(const std::shared_ptr<OutputMO>& output);
};

class OutputMO : public QAVO_Entity<OutputMO>
{
public:
    static inline const QString kEntityName = QStringLiteral("Output");

    QSizeF size() const;
    void setSize(const QSizeF& value);
    QList<std::shared_ptr<DestinationMO>> destinations() const;
    std::shared_ptr<PackageMO> package() const;
};

class DestinationMO : public QAVO_Entity<DestinationMO>
{
public:
    static inline const QString kEntityName = QStringLiteral("Destination");

    std::shared_ptr<OutputMO> output() const;
    void setOutput(const std::shared_ptr<OutputMO>& value);
};
