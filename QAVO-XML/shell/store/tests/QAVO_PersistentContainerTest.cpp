// The job-record store: records survive a restart with their relations, saves report locks and
// conflicts, older stores are migrated and newer or foreign files are left alone.
#include "QAVO_PersistentContainer.h"

#include "CapturedStderr.h"
#include "QAVO.h"
#include "QAVO_DataExporterModel.h"
#include "QAVO_ManagedObjectContext.h"
#include "RunProcess.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <unistd.h>

namespace {

using ContextPtr = std::shared_ptr<QAVO_ManagedObjectContext>;

// A raw connection of the test's own, standing for another process.
class RawConnection
{
public:
    // The create flag lets a test lay down a store file of its own before any container has opened
    // the path.
    explicit RawConnection(const QString& path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    // SQLite may hand out a connection even when opening fails, so it is closed in either case;
    // closing null does nothing.
    ~RawConnection() { sqlite3_close_v2(m_db); }
    bool exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Gives the first column of the first row, or -1 when the statement cannot be prepared or has
    // no row. A count of 0 therefore stays distinct from a query on a table that is not there.
    qint64 integer(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        qint64 value = -1;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        // Runs on each path, since an unfinalised statement would keep the connection half open
        // after close; null is accepted.
        sqlite3_finalize(statement);
        return value;
    }

private:
    sqlite3* m_db = nullptr;
};

// Hashes the whole content, so that two calls around an operation show whether it changed a single
// byte of the file.
QByteArray digestOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Alerts are top-level widgets without an owner in the test, so they are found by walking through
// the application's windows.
void closeAlerts()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            box->close();
    // Deletions put off with deleteLater wait for an event loop, which a test does not have
    // running here; this carries them out at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Gives each test an empty folder of its own and a path in it where no store exists yet. A test
// may put a file there first, or let open() create the store, and may call open() again to act as
// a restarted program.
class JobRecordStore : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("DataExporter.sqlite"));
    }
    // Failed saves leave their alert open, and a later test that looks for a visible message box
    // would otherwise find the old one.
    void TearDown() override { closeAlerts(); }

    // Loads the store at m_path, creating it when the file is missing. The caller owns the
    // container, and its lifetime decides how long the store stays open.
    std::unique_ptr<QAVO_PersistentContainer> open(int busyTimeoutMs = QAVO_PersistentContainer::kDefaultBusyTimeoutMs)
    {
        auto container = std::make_unique<QAVO_PersistentContainer>();
        Error error;
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. A failed
        // load is reported and the container is returned all the same.
        EXPECT_TRUE(container->loadPersistentStore(m_path, busyTimeoutMs, &error)) << qPrintable(error.toLogString());
        return container;
    }

    // Deletes the folder with everything in it when the fixture is destroyed, after TearDown and
    // after the test's own containers are gone.
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace

TEST_F(JobRecordStore, JobIsReadBackWithItsImprintsAfterReopening)
{
    // The 345 milliseconds are there on purpose: a store that kept whole seconds would fail the
    // comparison after reopening.
    const QDateTime begin = QDateTime(QDate(2026, 5, 4), QTime(10, 11, 12, 345), Qt::UTC);
    QAVO_ManagedObjectID savedID;
    {
        // The block ends the life of this context and container before the second open(), so what
        // is read below comes from the file and not from objects still in memory.
        auto container = open();
        ContextPtr context = container->newBackgroundContext();
        // Waits until the block has run, so capturing locals by reference is fine here and savedID
        // is set afterwards.
        context->performAndWait([&] {
            auto job = JobMO::initWithContext(context);
            job->setJobID(QStringLiteral("20260504-101112"));
            job->setDateBegin(begin);
            job->setJobType(QStringLiteral("print"));
            job->setCode(QStringLiteral("G-77"));
            job->setUsername(QStringLiteral("station"));
            job->setPluCode(QStringLiteral("PLU 5"));
            // The error is stored as an attribute of the record; its domain, code and description
            // are compared one by one after reopening.
            job->setError(Error(Error::kPOSIXDomain, -3, QStringLiteral("could not find package with name Big")));
            // The two imprints differ in each value checked later: copies 1 and 2, heights 1200
            // and 1201, and two types. Swapped or merged rows would show.
            for (int i = 0; i < 2; ++i) {
                auto imprint = ImprintMO::initWithContext(context);
                imprint->setCopies(qint16(i + 1));
                imprint->setPixelsWide(1800);
                imprint->setPixelsHigh(1200 + i);
                imprint->setSettings(QStringLiteral("4x6 glossy"));
                imprint->setType(i == 0 ? ImprintMO::kTypeActualPrint : ImprintMO::kTypePrintToFile);
                // Only the imprint's side of the relation is set. The job's list, read after
                // reopening, has to come from the inverse.
                imprint->setJob(job);
            }
            EXPECT_TRUE(job->objectID().isTemporaryID());
            Error error;
            EXPECT_TRUE(QAVO::saveContext(context, &error)) << qPrintable(error.toLogString());
            // Asked for again after the save, because saving replaces the temporary identifier
            // with a permanent one; one taken earlier would not find the record.
            savedID = job->objectID();
            EXPECT_FALSE(savedID.isTemporaryID());
            EXPECT_FALSE(context->hasChanges());
        });
    }

    auto container = open();
    ContextPtr context = container->newBackgroundContext();
    context->performAndWait([&] {
        Error error;
        const QList<QAVO_ManagedObjectPtr> jobs = context->executeFetchRequest(JobMO::fetchRequest(), &error);
        ASSERT_EQ(jobs.size(), 1) << qPrintable(error.toLogString());
        auto job = std::dynamic_pointer_cast<JobMO>(jobs.constFirst());
        ASSERT_TRUE(job);
        EXPECT_EQ(job->objectID(), savedID);
        EXPECT_EQ(job->jobID(), QStringLiteral("20260504-101112"));
        EXPECT_EQ(job->dateBegin(), begin);
        // The end date was not set above, so this checks the default of a job that has not ended:
        // the distant future, and not an invalid date.
        EXPECT_EQ(job->dateEnd(), JobMO::distantFuture());
        EXPECT_EQ(job->jobType(), QStringLiteral("print"));
        EXPECT_EQ(job->code(), QStringLiteral("G-77"));
        EXPECT_EQ(job->username(), QStringLiteral("station"));
        EXPECT_EQ(job->pluCode(), QStringLiteral("PLU 5"));
        EXPECT_FALSE(job->didComplete());
        EXPECT_TRUE(job->error().is(Error::kPOSIXDomain, -3));
        EXPECT_EQ(job->error().localizedDescription(), QStringLiteral("could not find package with name Big"));

        const QList<std::shared_ptr<ImprintMO>> imprints = job->imprints();
        ASSERT_EQ(imprints.size(), 2);
        EXPECT_EQ(imprints.at(0)->copies(), 1);
        EXPECT_EQ(imprints.at(0)->type(), ImprintMO::kTypeActualPrint);
        EXPECT_EQ(imprints.at(1)->copies(), 2);
        EXPECT_EQ(imprints.at(1)->pixelsHigh(), 1201);
        EXPECT_EQ(imprints.at(1)->type(), ImprintMO::kTypePrintToFile);
        // Compares pointers, not contents: within one context a record is represented by one
        // object, whether it is reached by fetch, by relation or by identifier.
        EXPECT_EQ(imprints.at(1)->job(), job);
        EXPECT_EQ(context->existingObjectWithID(savedID), job);
    });
}

TEST_F(JobRecordStore, ImprintAddedLaterFindsTheJobByItsIdentifier)
{
    // As job processing does: the job is saved first, deliveries add imprints later in a context
    // of their own that names the job by its identifier.
    auto container = open();
    // The identifier is all that passes from one context to the other; the record objects stay
    // with the context that made them.
    QAVO_ManagedObjectID jobID;
    ContextPtr first = container->newBackgroundContext();
    first->performAndWait([&] {
        auto job = JobMO::initWithContext(first);
        job->setJobID(QStringLiteral("J1"));
        // A failing ASSERT inside a lambda leaves only the lambda. The test then goes on with
        // jobID unset, and the checks further down fail as well.
        ASSERT_TRUE(QAVO::saveContext(first));
        jobID = job->objectID();
    });
    ContextPtr second = container->newBackgroundContext();
    bool saved = false;
    // Unlike performAndWait, this may return before the block has run. The locals it captures by
    // reference must therefore stay alive, and saved must not be read until the empty block below
    // has been waited for.
    second->perform([&] {
        auto job = std::dynamic_pointer_cast<JobMO>(second->existingObjectWithID(jobID));
        auto imprint = ImprintMO::initWithContext(second);
        imprint->setType(ImprintMO::kTypeForWeb);
        imprint->setJob(job);
        saved = QAVO::saveContext(second);
    });
    second->performAndWait([] {});   // the queue is serial: the save above has run
    EXPECT_TRUE(saved);
    // This context made the job before the imprint existed, so finding one imprint shows that it
    // picks up relations saved through another context.
    first->performAndWait([&] {
        auto job = std::dynamic_pointer_cast<JobMO>(first->existingObjectWithID(jobID));
        ASSERT_TRUE(job);
        ASSERT_EQ(job->imprints().size(), 1);
        EXPECT_EQ(job->imprints().constFirst()->type(), ImprintMO::kTypeForWeb);
    });
}

TEST_F(JobRecordStore, RelationsOfTheOtherEntitiesSurviveReopening)
{
    {
        auto container = open();
        ContextPtr context = container->newBackgroundContext();
        context->performAndWait([&] {
            auto job = JobMO::initWithContext(context);
            auto image = InputImageMO::initWithContext(context);
            // The blank in the file name checks that the address comes back the same after being
            // stored.
            image->setUrl(QUrl::fromLocalFile(QStringLiteral("/photos/a b.jpg")));
            auto templ = TemplateMO::initWithContext(context);
            templ->setPixelsWide(600);
            // Set from the template's side only; the image's templateObject() is read below to
            // check the other direction.
            templ->setInputImage(image);
            job->addImage(image);
            auto package = PackageMO::initWithContext(context);
            package->setPlu(QStringLiteral("P9"));
            job->addPackage(package);
            job->addPackage(package);   // once only
            // 6, 4, 5 is neither rising nor falling, so sorting by size in either direction would
            // not pass for the order of adding.
            for (double width : {6.0, 4.0, 5.0}) {
                auto output = OutputMO::initWithContext(context);
                output->setSize(QSizeF(width, 2.5));
                package->addOutput(output);
                auto destination = DestinationMO::initWithContext(context);
                destination->setOutput(output);
            }
            Error error;
            // Saved directly and not through QAVO::saveContext, so a failure is reported by this
            // check alone, without a retry or an alert.
            EXPECT_TRUE(context->save(&error)) << qPrintable(error.toLogString());
        });
    }
    auto container = open();
    ContextPtr context = container->newBackgroundContext();
    context->performAndWait([&] {
        const QList<QAVO_ManagedObjectPtr> jobs = context->executeFetchRequest(JobMO::fetchRequest());
        ASSERT_EQ(jobs.size(), 1);
        auto job = std::dynamic_pointer_cast<JobMO>(jobs.constFirst());
        ASSERT_EQ(job->images().size(), 1);
        auto image = job->images().constFirst();
        EXPECT_EQ(image->url(), QUrl::fromLocalFile(QStringLiteral("/photos/a b.jpg")));
        ASSERT_TRUE(image->templateObject());
        EXPECT_EQ(image->templateObject()->pixelsWide(), 600);
        EXPECT_EQ(image->templateObject()->inputImage(), image);
        // The image's side of this relation is a list, as an image can belong to several jobs; it
        // must hold the very job object that was fetched.
        EXPECT_EQ(image->job(), QList<std::shared_ptr<JobMO>>{job});
        ASSERT_EQ(job->packages().size(), 1);
        auto package = job->packages().constFirst();
        EXPECT_EQ(package->plu(), QStringLiteral("P9"));
        const auto outputs = package->outputs();
        ASSERT_EQ(outputs.size(), 3);
        EXPECT_EQ(outputs.at(0)->size(), QSizeF(6.0, 2.5));   // in the order they were added
        EXPECT_EQ(outputs.at(1)->size(), QSizeF(4.0, 2.5));
        EXPECT_EQ(outputs.at(2)->size(), QSizeF(5.0, 2.5));
        // The way back from an output to its package, which was only set through addOutput.
        EXPECT_EQ(outputs.at(1)->package(), package);
        ASSERT_EQ(outputs.at(2)->destinations().size(), 1);
        EXPECT_EQ(outputs.at(2)->destinations().constFirst()->output(), outputs.at(2));
    });
}

TEST_F(JobRecordStore, TheSqliteToolListsTheEntityTables)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (tool.isEmpty())
        GTEST_SKIP() << "the sqlite3 command-line tool is not installed";
    // The returned container is dropped at the end of this statement, so the store is created and
    // closed again before the tool reads the file.
    open();
    const QavoTest::ProcessResult result = QavoTest::runProcess(tool, {m_path, QStringLiteral(".tables")});
    ASSERT_TRUE(result.succeeded()) << result.standardError.constData();
    // The tool prints the names in padded columns, several to a line, hence the split at any run
    // of white space.
    const QStringList tables = QString::fromUtf8(result.standardOutput).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const char* entity : {"Job", "Imprint", "InputImage", "Template", "Package", "Output", "Destination"})
        EXPECT_TRUE(tables.contains(QLatin1String(entity))) << entity << " in " << qPrintable(tables.join(QLatin1Char(' ')));
    // Write-ahead logging is recorded in the database file itself, so another process sees the
    // mode that the container has set.
    const QavoTest::ProcessResult mode = QavoTest::runProcess(tool, {m_path, QStringLiteral("PRAGMA journal_mode;")});
    EXPECT_EQ(QString::fromUtf8(mode.standardOutput).trimmed(), QStringLiteral("wal"));
}

TEST_F(JobRecordStore, SavingAContextWithoutChangesAnswersNoAndLogsNothing)
{
    auto container = open();
    ContextPtr context = container->newBackgroundContext();
    // Capturing starts after the store is open, so output from loading it does not count against
    // the save.
    CapturedStderr captured;
    context->performAndWait([&] { EXPECT_FALSE(QAVO::saveContext(context)); });
    EXPECT_TRUE(captured.lines().isEmpty()) << qPrintable(captured.text());
}

TEST_F(JobRecordStore, ALockedStoreIsAnErrorAndTheRecordIsSavedOnceTheLockIsGone)
{
    // A short busy timeout, so that the save gives up on the lock soon instead of waiting for the
    // default time.
    auto container = open(100);
    ContextPtr context = container->newBackgroundContext();
    RawConnection other(m_path);
    // In write-ahead mode this takes the one write lock and still lets others read, so the
    // container's save is what runs into it.
    ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));

    Error error;
    // Starts as true, so the false expected below can only have been set by the save.
    bool saved = true;
    CapturedStderr captured;
    context->performAndWait([&] {
        JobMO::initWithContext(context)->setJobID(QStringLiteral("locked out"));
        saved = QAVO::saveContext(context, &error);
    });
    EXPECT_FALSE(saved);
    EXPECT_TRUE(error.is(Error::kCocoaDomain, QAVO_ManagedObjectContext::kPersistentStoreSaveError)) << qPrintable(error.toLogString());
    ASSERT_TRUE(error.underlyingError());
    EXPECT_EQ(error.underlyingError()->domain(), QAVO_ManagedObjectContext::kSQLiteErrorDomain);
    // SQLite's extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is
    // 517, and 517 & 0xff is 5, which is SQLITE_BUSY. Any kind of busy error passes.
    EXPECT_EQ(error.underlyingError()->code() & 0xff, SQLITE_BUSY);
    EXPECT_TRUE(captured.text().contains(QLatin1String("+[QAVO saveContext:] error saving coredata context")));
    // The user is told.
    EXPECT_TRUE(spinUntil([] {
        // saveContext only queues the alert for the main thread, so the box appears once events
        // are processed; the search is repeated until then.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                return true;
        return false;
    }));

    // Nothing was lost: the same context saves once the other connection lets go.
    ASSERT_TRUE(other.exec("COMMIT"));
    // A failed save has to leave the new record pending in its context, otherwise hasChanges would
    // be false and this second save would answer no.
    context->performAndWait([&] {
        EXPECT_TRUE(context->hasChanges());
        EXPECT_TRUE(QAVO::saveContext(context));
    });
    // Counted through the other connection, which sees only what has really been committed;
    // exactly 1 also rules out a second row from the failed attempt.
    EXPECT_EQ(other.integer("SELECT count(*) FROM Job WHERE jobID = 'locked out'"), 1);
}

TEST_F(JobRecordStore, AMergeConflictIsSavedOnceMoreWithTheChangesMadeHereWinning)
{
    auto container = open();
    QAVO_ManagedObjectID id;
    ContextPtr setup = container->newBackgroundContext();
    setup->performAndWait([&] {
        auto job = JobMO::initWithContext(setup);
        job->setJobID(QStringLiteral("shared"));
        job->setCode(QStringLiteral("old code"));
        ASSERT_TRUE(setup->save());
        id = job->objectID();
    });

    ContextPtr mine = container->newBackgroundContext();
    ContextPtr theirs = container->newBackgroundContext();
    std::shared_ptr<JobMO> myJob;
    // Loaded before the other context saves, and kept in myJob, so this context goes on working
    // from the old version of the record. That is what makes its later save a conflict.
    mine->performAndWait([&] { myJob = std::dynamic_pointer_cast<JobMO>(mine->existingObjectWithID(id)); });
    // Changes two fields: jobType, which the first context will change as well, and code, which it
    // leaves alone. The two outcomes are told apart at the end.
    theirs->performAndWait([&] {
        auto job = std::dynamic_pointer_cast<JobMO>(theirs->existingObjectWithID(id));
        job->setCode(QStringLiteral("their code"));
        job->setJobType(QStringLiteral("their type"));
        ASSERT_TRUE(theirs->save());
    });
    mine->performAndWait([&] {
        ASSERT_TRUE(myJob);
        myJob->setJobType(QStringLiteral("my type"));
        Error conflict;
        // A plain save under the default policy must report the conflict and keep the change
        // pending. saveContext below then meets the same conflict and has something left to retry.
        EXPECT_FALSE(mine->save(&conflict));
        EXPECT_TRUE(conflict.is(Error::kCocoaDomain, QAVO_ManagedObjectContext::kManagedObjectMergeError));
        EXPECT_TRUE(conflict.userInfo().contains(QAVO_ManagedObjectContext::kConflictListKey));

        CapturedStderr captured;
        EXPECT_TRUE(QAVO::saveContext(mine));
        // The trump policy applies to the one retry only; the context must come back with the
        // policy it had.
        EXPECT_EQ(mine->mergePolicy(), QAVO_ManagedObjectContext::MergePolicy::Error);
        const QString log = captured.text();
        EXPECT_TRUE(log.contains(QLatin1String("+[QAVO saveContext:] adjusting merge policy (from NSErrorMergePolicy) "
                                               "(to NSMergeByPropertyObjectTrumpMergePolicy) and attempting re-save")));
        EXPECT_TRUE(log.contains(QLatin1String("+[QAVO saveContext:] successful save ... resetting merge policy to NSErrorMergePolicy")));
    });

    // A third context has no earlier copy of the record, so its values show what the store holds
    // after the merge.
    ContextPtr reader = container->newBackgroundContext();
    reader->performAndWait([&] {
        auto job = std::dynamic_pointer_cast<JobMO>(reader->existingObjectWithID(id));
        ASSERT_TRUE(job);
        EXPECT_EQ(job->jobType(), QStringLiteral("my type"));     // changed here: wins
        EXPECT_EQ(job->code(), QStringLiteral("their code"));     // not changed here: kept
    });
}

TEST_F(JobRecordStore, AnOlderStoreIsMigratedKeepingItsRecords)
{
    {
        // Lays down a store with only one of the tables and three of its columns. The block closes
        // this connection before the container opens the file.
        RawConnection old(m_path);
        ASSERT_TRUE(old.exec("CREATE TABLE Job (id INTEGER PRIMARY KEY AUTOINCREMENT, jobID TEXT, dateBegin REAL)"));
        ASSERT_TRUE(old.exec("INSERT INTO Job (jobID, dateBegin) VALUES ('from an old store', 0)"));
        // SQLite starts user_version at 0, so a file that never set it counts as older than the
        // current schema.
        ASSERT_EQ(old.integer("PRAGMA user_version"), 0);
    }
    auto container = open();
    ASSERT_TRUE(container->isStoreLoaded());
    // A second connection beside the open container; it is used both for the schema here and for
    // the saved rows at the end.
    RawConnection check(m_path);
    EXPECT_EQ(check.integer("PRAGMA user_version"), QAVO_PersistentContainer::kSchemaVersion);
    EXPECT_EQ(check.integer("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'Imprint'"), 1);

    ContextPtr context = container->newBackgroundContext();
    context->performAndWait([&] {
        // Looks the record up by an attribute value, so the old row must be found by content and
        // not merely counted.
        QAVO_FetchRequest request = JobMO::fetchRequest();
        request.key = QStringLiteral("jobID");
        request.value = QStringLiteral("from an old store");
        const QList<QAVO_ManagedObjectPtr> jobs = context->executeFetchRequest(request);
        ASSERT_EQ(jobs.size(), 1);
        auto job = std::dynamic_pointer_cast<JobMO>(jobs.constFirst());
        // The old row holds the number 0 and must read as the start of 1970 in UTC, so migration
        // may not shift or reinterpret stored dates.
        EXPECT_EQ(job->dateBegin(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
        // The old table has no code column and there was no Imprint table, so this save works only
        // if migration has added both.
        job->setCode(QStringLiteral("new column"));
        auto imprint = ImprintMO::initWithContext(context);
        imprint->setJob(job);
        EXPECT_TRUE(QAVO::saveContext(context));
    });
    EXPECT_EQ(check.integer("SELECT count(*) FROM Job WHERE code = 'new column'"), 1);
    EXPECT_EQ(check.integer("SELECT count(*) FROM Imprint"), 1);
}

TEST_F(JobRecordStore, FilesThatCannotBeUsedAreLeftUntouchedAndEverySaveFails)
{
    // One kind of unusable file: make writes it to the given path, and code is the error that
    // loading it must report.
    struct Case
    {
        const char* name;
        std::function<void(const QString& path)> make;
        qint64 code;
    };
    const Case cases[] = {
        {"newer schema",
         [](const QString& path) {
             // The connection closes when the lambda returns, so the file is complete before its
             // digest is taken.
             RawConnection newer(path);
             newer.exec("CREATE TABLE Job (id INTEGER PRIMARY KEY, jobID TEXT)");
             // Stands for a schema later than kSchemaVersion; the table itself is ordinary, so the
             // version number alone must cause the refusal.
             newer.exec("PRAGMA user_version = 99");
         },
         QAVO_ManagedObjectContext::kPersistentStoreIncompatibleVersionHashError},
        {"not a store",
         [](const QString& path) {
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             // These bytes lack the header that an SQLite file begins with, so the file cannot be
             // read as a database at all.
             file.write(QByteArray(4096, 'x'));
         },
         QAVO_ManagedObjectContext::kPersistentStoreOpenError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so the file of the case before has to go first; otherwise the
        // next would be built on top of it.
        QFile::remove(m_path);
        c.make(m_path);
        const QByteArray before = digestOf(m_path);
        QAVO_PersistentContainer container;
        Error error;
        EXPECT_FALSE(container.loadPersistentStore(m_path, 100, &error));
        EXPECT_TRUE(error.is(Error::kCocoaDomain, c.code)) << qPrintable(error.toLogString());
        EXPECT_FALSE(container.isStoreLoaded());
        // The container keeps the same error that it handed out, so code that gets the container
        // later can still learn why it has no store.
        EXPECT_EQ(container.loadError(), error);
        ContextPtr context = container.newBackgroundContext();
        // A context can be made and filled without a store; the failure comes at the save, with
        // the save error and not with the code from loading.
        context->performAndWait([&] {
            JobMO::initWithContext(context);
            Error saveError;
            EXPECT_FALSE(context->save(&saveError));
            EXPECT_TRUE(saveError.is(Error::kCocoaDomain, QAVO_ManagedObjectContext::kPersistentStoreSaveError));
        });
        // Compared after the save as well as the load, so neither may have written to the file.
        EXPECT_EQ(digestOf(m_path), before);
    }
}

TEST_F(JobRecordStore, AFolderThatCannotBeWrittenIsAnError)
{
    // The store and its journal files are made in the folder: one that is missing or cannot be
    // written fails. Root writes into read-only folders, but not into /proc.
    const QString readOnly = m_dir.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    // Leaves read and enter permission but no write permission, so the folder can be found while
    // new files in it are refused.
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
    const QString places[] = {
        m_dir.filePath(QStringLiteral("no such folder")),
        ::geteuid() == 0 ? QStringLiteral("/proc") : readOnly,
    };
    for (const QString& folder : places) {
        SCOPED_TRACE(qPrintable(folder));
        QAVO_PersistentContainer container;
        Error error;
        EXPECT_FALSE(container.loadPersistentStore(folder + QStringLiteral("/DataExporter.sqlite"), 100, &error));
        // A missing folder and one that cannot be written give the same code, unlike a file with
        // too new a schema.
        EXPECT_TRUE(error.is(Error::kCocoaDomain, QAVO_ManagedObjectContext::kPersistentStoreOpenError)) << qPrintable(error.toLogString());
        EXPECT_FALSE(container.isStoreLoaded());
    }
    // Gives back the write permission before the fixture removes the temporary folder.
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The container is made once per process, so these two run each in a fresh process of this program
// (started by the test after them).
TEST(QAVOPersistentContainer, DISABLED_InAFreshProcessLivesInTheDatabaseFolder)
{
    const std::shared_ptr<QAVO_PersistentContainer> container = QAVO::persistentContainer();
    ASSERT_TRUE(container);
    EXPECT_EQ(container->name(), QStringLiteral("DataExporter"));
    EXPECT_TRUE(container->isStoreLoaded()) << qPrintable(container->loadError().toLogString());
    EXPECT_EQ(container->storePath(), QDir(QAVO::qavoDirectoryDatabase().toLocalFile()).filePath(QStringLiteral("DataExporter.sqlite")));
    // The expected path begins with the value of QAVO_SYSTEM_ROOT, so this process has to run with
    // that variable set to the root in use.
    EXPECT_TRUE(container->storePath().startsWith(qEnvironmentVariable("QAVO_SYSTEM_ROOT") + QStringLiteral("/var/lib/Vantorel/QAVO/.Database/")));
    EXPECT_TRUE(QFileInfo::exists(container->storePath()));
    // A second call has to return the same container, not another one for the same file.
    EXPECT_EQ(QAVO::persistentContainer(), container);
}

TEST(QAVOPersistentContainer, DISABLED_InAFreshProcessAFolderMissingAtFirstUseStaysMissing)
{
    const QString folder = QAVO::qavoDirectoryDatabase().toLocalFile();
    // Deletes the database folder that this environment points to, with everything in it, before
    // anything has asked for the container. Run it only where that folder is meant for tests.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    CapturedStderr captured;
    EXPECT_FALSE(QAVO::persistentContainer());
    EXPECT_TRUE(captured.text().contains(QLatin1String("Failed to find database folder at"))) << qPrintable(captured.text());
    // With the folder back, a second attempt would succeed. The null result and the missing store
    // file below show that none is made.
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(QAVO::persistentContainer());
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("DataExporter.sqlite"))));
}

TEST(QAVOPersistentContainer, IsMadeOncePerProcessInTheDatabaseFolder)
{
    for (const char* name : {"DISABLED_InAFreshProcessLivesInTheDatabaseFolder", "DISABLED_InAFreshProcessAFolderMissingAtFirstUseStaysMissing"}) {
        SCOPED_TRACE(name);
        // Starts this same test program again with a filter for one test. The extra flag is needed
        // because GoogleTest skips names that begin with DISABLED_.
        const QavoTest::ProcessResult result = QavoTest::runProcess(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=QAVOPersistentContainer.") + QLatin1String(name)}, 60000);
        EXPECT_TRUE(result.succeeded()) << result.standardOutput.constData() << result.standardError.constData();
        // A filter that matches nothing also ends with success, so the exit code is not enough:
        // the output must say that one test has passed. Renaming either test without changing the
        // list above fails here.
        EXPECT_TRUE(result.standardOutput.contains("[  PASSED  ] 1 test.")) << result.standardOutput.constData();
    }
}
