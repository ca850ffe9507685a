#pragma once

// What the delivery tests share: a job with a record in a job-record store of the test's own, a
// package that carries it, and small files.

#include "QAVO.h"
#include "QAVO_DataExporterModel.h"
#include "QAVO_Destination.h"
#include "QAVO_FakeOrders.h"
#include "QAVO_ManagedObjectContext.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_PersistentContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace deliverytest {

// A job as deliveries see it: group code and members, and a record in a store.
class Job : public fakeorders::Job
{
public:
    using fakeorders::Job::Job;
    QString groupCode() const override { return group; }
    QStringList groupCodeMembers() const override { return members; }
    QAVO_ManagedObjectID managedJobObjectID() const override { return recordID; }
    std::shared_ptr<QAVO_ManagedObjectContext> backgroundContext() const override { return context; }
    QAVO_TemplatePtr inputTemplate() const override { return input; }

    QString group;
    QStringList members;
    QAVO_ManagedObjectID recordID;
    std::shared_ptr<QAVO_ManagedObjectContext> context;
    QAVO_TemplatePtr input;
};

// A store in a folder of its own, with one job record.
struct Store
{
    QTemporaryDir folder;
    QAVO_PersistentContainer container;
    std::shared_ptr<QAVO_ManagedObjectContext> context;
    QAVO_ManagedObjectID jobID;

    Store()
    {
        Error error;
        EXPECT_TRUE(container.loadPersistentStore(folder.filePath(QStringLiteral("DataExporter.sqlite")), 5000, &error))
            << error.localizedDescription().toStdString();
        context = container.newBackgroundContext();
        context->performAndWait([&] {
            const std::shared_ptr<JobMO> job = JobMO::initWithContext(context);
            job->setJobID(QStringLiteral("job-1"));
            EXPECT_TRUE(context->save());
            jobID = job->objectID();
        });
    }

    // The imprints saved so far (after the deliveries' queued records).
    QList<std::shared_ptr<ImprintMO>> imprints()
    {
        QList<std::shared_ptr<ImprintMO>> found;
        context->performAndWait([&] {
            for (const QAVO_ManagedObjectPtr& record : context->executeFetchRequest(ImprintMO::fetchRequest()))
                found.append(std::dynamic_pointer_cast<ImprintMO>(record));
        });
        return found;
    }
};

// A package in a job, with the job's record in the store.
struct Order
{
    std::shared_ptr<Job> job;
    std::shared_ptr<fakeorders::Package> package = std::make_shared<fakeorders::Package>();

    Order(Store& store, const QUrl& container = {})
    {
        job = std::make_shared<Job>(container);
        job->context = store.context;
        job->recordID = store.jobID;
        package->setJob(job);
        package->setPluCode(QStringLiteral("P1"));
    }
};

// A destination of a kind (0 file path, 1 printer) with its values.
inline std::shared_ptr<QAVO_Destination> destinationOf(qint64 kind, const QVariantMap& values)
{
    auto destination = std::make_shared<QAVO_Destination>();
    destination->setKind(kind);
    destination->setValuesDict(values);
    return destination;
}

// An empty folder inside the data tree, where destinations may write.
inline QString dataFolder(const QString& name)
{
    const QString path = QDir(QAVO::qavoDirectory().toLocalFile()).filePath(QStringLiteral("DeliveryTests/") + name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

// The files in a folder, by name.
inline QStringList visibleFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The replies of a run, in order.
struct Replies
{
    QList<std::pair<bool, Error>> calls;
    QAVO_Output::Reply reply()
    {
        return [this](bool ok, const Error& error) { calls.append({ok, error}); };
    }
};

} // namespace deliverytest
