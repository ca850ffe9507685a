// Job folders of both roles and the processor's job queue, with jobs of a test kind registered as
// the job makers: the queue orders, processes, files and counts them through the real folders.
#include "QAVO_JobFolders.h"

#include "CapturedStderr.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "KeyedArchiver.h"
#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "Plist.h"
#include "QAVO.h"
#include "QAVO_DeliveryLedger.h"
#include "QAVO_JobClaims.h"
#include "QAVO_DailyRelaunch.h"
#include "SharedFolderFile.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace {

// The tests put one of these two values into QAVO_BUNDLE_IDENTIFIER before they first touch the
// folder sets. That variable decides whether QAVO_JobFolders acts as the processor or as the
// station, and TearDown unsets it again.
const QByteArray kProcessor = "com.vantorel.QAVO-Processor64";
const QByteArray kStation = "com.vantorel.QAVO-Vantorel";

// What the test jobs do when processed, and what they saw.
struct JobScript
{
    // Guards processed, answer and during. Jobs are processed on another thread than the test's,
    // so the test reads the list through processedNow() while a job may be appending to it.
    QMutex mutex;
    QStringList processed;   // bundle names, in the order processing started
    // Gives the result of a job by its bundle name. Left null, each job succeeds.
    std::function<Error(const QString& name)> answer;
    // Runs inside processJob before answer is asked. It may block, which is how a test keeps a job
    // in progress while it changes something around it.
    std::function<void(const QString& name)> during;
    // The writer reports success but leaves a plain file where the bundle belongs.
    std::atomic<bool> bundleAsFile{false};

    // Drops the hooks as well as the list. The hooks capture locals of a test by reference, so
    // none may stay behind for a job of the next test. The restart test also calls it halfway, so
    // that the list then shows just what the second run processed.
    void reset()
    {
        QMutexLocker lock(&mutex);
        processed.clear();
        answer = nullptr;
        during = nullptr;
        bundleAsFile = false;
    }
    // Returns a copy made under the lock, so a caller can compare or count it while the queue goes
    // on appending.
    QStringList processedNow()
    {
        QMutexLocker lock(&mutex);
        return processed;
    }
};

// The instance is allocated once and not deleted, so a job still running on another thread while
// the process exits does not meet a destroyed mutex.
JobScript& script()
{
    static JobScript* instance = new JobScript;
    return *instance;
}

// A job that prints nothing: it notes its bundle name in script(), runs the hooks of the test and
// reports the error they choose. It has a container when made from a bundle, and none when made
// from a property list order until writeToURL() has written one.
class TestJob : public QAVO_Job
{
public:
    TestJob(const QUrl& container, const QString& printID) : m_container(container), m_printID(printID) {}

    // Calls result before it returns. The container is taken over only when a real bundle folder
    // was written; on an error, or with bundleAsFile, m_container stays as it was.
    void writeToURL(const QUrl& url, const std::function<void(bool ok, const Error& error)>& result) override
    {
        // The file is made at the very path where the caller expects a folder, and success is
        // reported, so the failure shows only when the caller tries to copy the order into it.
        if (script().bundleAsFile) {
            QFile file(url.toLocalFile());
            const bool written = file.open(QIODevice::WriteOnly);
            result(written, written ? Error() : Error::fromErrno(EIO, url.toLocalFile()));
            return;
        }
        // job.xml is created only if the folder could be made. It stays empty, which is enough for
        // the bundle maker below, since that asks only whether a regular file is there.
        const bool ok = QDir().mkpath(url.toLocalFile())
            && QFile(QDir(url.toLocalFile()).filePath("job.xml")).open(QIODevice::WriteOnly);
        if (ok)
            m_container = url;
        result(ok, ok ? Error() : Error::fromErrno(EIO, url.toLocalFile()));
    }
    QString printJobID() const override { return m_printID; }
    // Empty as long as the job has no container, instead of a path to job.xml relative to the
    // working directory.
    QUrl documentURL() const override
    {
        return m_container.isEmpty() ? QUrl() : QUrl::fromLocalFile(QDir(m_container.toLocalFile()).filePath("job.xml"));
    }
    QUrl urlJobContainer() const override { return m_container; }
    bool isWaitingForProcessing() const override { return m_waiting; }

    // The order matters: the waiting mark of an earlier try is cleared, the name is noted, during
    // runs, answer decides, and the waiting mark is set before done is called. Whoever is told of
    // the error through done therefore already finds the job waiting.
    void processJob(const Completion& done) override
    {
        m_waiting = false;
        const QString name = QFileInfo(m_container.toLocalFile()).fileName();
        std::function<Error(const QString&)> answer;
        std::function<void(const QString&)> during;
        {
            // The hooks are copied under the lock and called outside it. With the lock held, a
            // blocking during would deadlock the test: the test waits in processedNow() for the
            // name to appear before it sets the flag that during is waiting for.
            QMutexLocker lock(&script().mutex);
            script().processed << name;
            answer = script().answer;
            during = script().during;
        }
        if (during)
            during(name);
        const Error error = answer ? answer(name) : Error();
        // Both domain and code must match. Any other error leaves m_waiting false, so the job
        // counts as failed and not as one to try again.
        if (error.domain() == QAVO_JobFolders::kQavoErrorsDomain && error.code() == QAVO_JobFolders::kDestinationUnavailableCode) {
            m_waiting = true;
            // As the real preflight does, only sooner.
            DispatchQueue::global().after(0.2, [] { QAVO_JobFolders::processNextJob(); });
        }
        done(QVariant(), error);
    }

private:
    QUrl m_container;
    QString m_printID;
    // Atomic because the processing thread sets it while other threads may ask
    // isWaitingForProcessing().
    std::atomic<bool> m_waiting{false};
};

// Registers two makers. The first turns a bundle folder into a job with a container, the second
// turns a property list order into a job that has only a print ID. Each answers null for a URL
// that is not its kind.
void registerTestMakers()
{
    QAVO_Job::setMakers({
        [](const QUrl& url) -> QAVO_JobPtr {
            const QString path = url.toLocalFile();
            // A bundle folder whose job.xml is not written yet gives no job, so a folder that is
            // seen half made is not taken for an order.
            if (!path.endsWith(".qavojob") || !QFileInfo(QDir(path).filePath("job.xml")).isFile())
                return nullptr;
            return std::make_shared<TestJob>(url, QString());
        },
        [](const QUrl& url) -> QAVO_JobPtr {
            const QVariantMap order = Plist::fromData(MRVKLN_Extras_NSURL::contentsAsData(url)).toMap();
            // Only the key counts, not its value: an order with an empty listOfPackages is
            // accepted. Data that is no dictionary becomes an empty map and is refused here.
            if (!order.contains("listOfPackages"))
                return nullptr;
            return std::make_shared<TestJob>(QUrl(), order.value("printid").toString());
        },
    });
}

// Makes a bundle whose place in the queue is set by the modification date of job.xml, not by that
// of the folder. A failed ASSERT in here ends only this function, and the calling test goes on.
void makeBundle(const QString& folder, const QString& name, const QDateTime& modified)
{
    const QString bundle = QDir(folder).filePath(name);
    ASSERT_TRUE(QDir().mkpath(bundle));
    QFile xml(QDir(bundle).filePath("job.xml"));
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    xml.write("<job/>");
    // Closed before the date is set, because data still in the buffer would be written on closing
    // and give the file the current time again.
    xml.close();
    ASSERT_TRUE(MRVKLN_Extras_NSURL::setDateModified(QUrl::fromLocalFile(xml.fileName()), modified));
}

// Sorted by name, without hidden entries, so dot files such as the markers do not show up here. A
// folder that does not exist gives an empty list. Use leftInPending() where hidden leftovers
// matter.
QStringList entries(const QUrl& folder)
{
    return QDir(folder.toLocalFile()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives bundles a fixed order among themselves whatever the time of the run: a bundle of 9:55
// comes before one of 10:00. The time may lie ahead of the clock.
QDateTime today(int hour, int minute)
{
    return QDateTime(QDate::currentDate(), QTime(hour, minute));
}

QString pendingFolder()
{
    return QDir::cleanPath(QAVO::qavoDirectoryJobsPending().toLocalFile());
}

// Whether this processor holds the item in its claim folder (processed, not yet filed).
bool isHeld(const QString& name)
{
    return QFileInfo::exists(QDir(QAVO_JobClaims::ownClaimFolder(pendingFolder())).filePath(name));
}

// What the pending folder holds besides the claims folder, and what the claim folders hold.
QStringList leftInPending()
{
    const QDir dir(pendingFolder());
    QStringList left = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    left.removeAll(QAVO_JobClaims::kClaimsFolderName);
    const QDir claims(QAVO_JobClaims::claimsFolder(pendingFolder()));
    // An empty claim folder adds nothing, so the result can be empty while the folder of a
    // claimant still exists. What is found is listed as claimant/name, which shows in a failure
    // message who held it.
    for (const QString& claimant : claims.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        for (const QString& name : QDir(claims.filePath(claimant)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            left.append(claimant + u'/' + name);
    return left;
}

// The tests work on the job folders and defaults of the process itself, which they share. SetUp
// therefore wipes both, and TearDown lets the queue come to rest before the next test starts.
class JobFoldersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Registered anew for each test, because a test may put makers of its own in their place.
        registerTestMakers();
        script().reset();
        QAVO_JobFolders::resetForTesting();
        Defaults& defaults = Defaults::standard();
        for (const QString& key : {QAVO_JobFolders::kSavedJobFoldersKey, QAVO_JobFolders::kIsRunningKey,
                                   QAVO_JobFolders::kJobsCompletedKey, QAVO_JobFolders::kJobsFailedKey})
            defaults.removeObjectForKey(key);
        // Some tests put a plain file where one of these folders belongs and may end early with it
        // still there. The path loses its trailing slash so that it names the file. On a real
        // folder the removal just fails; without it mkpath below could not make the folder.
        QFile::remove(QAVO::qavoDirectoryJobsCompleted().toLocalFile().chopped(1));
        QFile::remove(QAVO::qavoDirectoryJobsFailed().toLocalFile().chopped(1));
        for (const QUrl& folder : {QAVO::qavoDirectoryJobsPending(), QAVO::qavoDirectoryJobsCompleted(), QAVO::qavoDirectoryJobsFailed()}) {
            QDir(folder.toLocalFile()).removeRecursively();
            QDir().mkpath(folder.toLocalFile());
        }
        // The database folder is made once per process; an earlier test may have removed it.
        QDir().mkpath(QAVO::qavoDirectoryDatabase().toLocalFile());
    }

    // The flag goes off first so that no further job is started, then the job in progress gets up
    // to 20 seconds to finish. Only after that are the queue's state, the role and the hooks taken
    // away, since a running job still uses them.
    void TearDown() override
    {
        Defaults::standard().setBool(QAVO_JobFolders::kIsRunningKey, false);
        EXPECT_TRUE(spinUntil([] { return !QAVO_JobFolders::isProcessing(); }, 20000));
        // Longer than the 0.2 s after which TestJob::processJob calls processNextJob() for a
        // waiting job, so that late call still meets the state of this test and not that of the
        // next.
        spinFor(700);
        QAVO_JobFolders::resetForTesting();
        qunsetenv("QAVO_BUNDLE_IDENTIFIER");
        script().reset();
    }

    // Role and run flag are set before initialize(), so bundles already in the pending folder are
    // processed as soon as they are gathered. Tests that want a processor that only gathers do the
    // same without the flag.
    static void startProcessor()
    {
        qputenv("QAVO_BUNDLE_IDENTIFIER", kProcessor);
        Defaults::standard().setBool(QAVO_JobFolders::kIsRunningKey, true);
        QAVO_JobFolders::initialize();
    }

    static QString pending() { return QAVO::qavoDirectoryJobsPending().toLocalFile(); }

    static QStringList storeable(const QList<QAVO_JobFolders>& sets)
    {
        QStringList names;
        for (const QAVO_JobFolders& set : sets)
            names << set.name();
        return names;
    }
};

// ---- lists of the two roles ----

TEST_F(JobFoldersTest, StationKeepsExactlyOneSet)
{
    qputenv("QAVO_BUNDLE_IDENTIFIER", kStation);
    QTemporaryDir temp;
    QAVO_JobFolders::classObject()->registerArchiveClass();
    QVariantList stored;
    for (const char* name : {"First", "Second", "Third"}) {
        QAVO_JobFolders set(QString::fromLatin1(name), QUrl::fromLocalFile(temp.filePath(QString::fromLatin1(name))));
        // Stored as disabled, so the enabled set expected below shows that the station switches
        // its set on itself.
        set.setEnabled(false);
        stored << QVariant::fromValue(set);
    }
    Defaults::standard().setObject(QAVO_JobFolders::kSavedJobFoldersKey, KeyedArchiver::archivedData(QVariant(stored)));

    const QList<QAVO_JobFolders> sets = QAVO_JobFolders::folderSets();
    // Three sets were stored and one is left: it keeps the folder of First, but gets the station's
    // own name and is enabled.
    ASSERT_EQ(sets.size(), 1);
    EXPECT_EQ(sets.first().name(), "QAVO Processor");
    EXPECT_TRUE(sets.first().enabled());
    EXPECT_EQ(sets.first().URLWithoutResolving(), QUrl::fromLocalFile(temp.filePath("First")));
    EXPECT_TRUE(QAVO_JobFolders::QAVOVantorel().isSameObject(sets.first()));
    // The station never watches.
    spinFor(300);
    EXPECT_FALSE(sets.first().isWatching());
}

TEST_F(JobFoldersTest, DefaultListsOfTheRoles)
{
    struct Case { QByteArray role; bool garbageStored; };
    // Each role is run with nothing stored and with data that cannot be unarchived. Both must end
    // in the same default list, so damaged settings do not leave a role without folders.
    for (const Case& c : {Case{kStation, false}, Case{kStation, true}, Case{kProcessor, false}, Case{kProcessor, true}}) {
        SCOPED_TRACE(c.role.toStdString() + (c.garbageStored ? " unreadable" : " nothing stored"));
        // Needed in each round: the sets of the round before would otherwise still be in memory,
        // and the new role and stored value would not be read.
        QAVO_JobFolders::resetForTesting();
        qputenv("QAVO_BUNDLE_IDENTIFIER", c.role);
        if (c.garbageStored)
            Defaults::standard().setObject(QAVO_JobFolders::kSavedJobFoldersKey, QByteArray("not an archive"));
        else
            Defaults::standard().removeObjectForKey(QAVO_JobFolders::kSavedJobFoldersKey);

        const QList<QAVO_JobFolders> sets = QAVO_JobFolders::folderSets();
        if (c.role == kStation) {
            ASSERT_EQ(sets.size(), 1);
            EXPECT_EQ(sets.first().name(), "QAVO Processor");
            EXPECT_EQ(QDir::cleanPath(sets.first().URLWithoutResolving().toLocalFile()), QDir::cleanPath(pending()));
            continue;
        }
        ASSERT_EQ(storeable(sets), QStringList({"QAVO Vantorel", "Old QAVO Processor Folder ƒ", "Osierbank Prints Folder"}));
        for (const QAVO_JobFolders& set : sets)
            EXPECT_TRUE(set.enabled()) << set.name().toStdString();
        const QAVO_JobFolders vantorel = QAVO_JobFolders::QAVOVantorel();
        EXPECT_EQ(vantorel.jobFileUTType(), "com.vantorel.qavo.job");
        EXPECT_TRUE(vantorel.hasFixedName());
        EXPECT_FALSE(vantorel.addJobsPendingPathComponents());
        // This set points at the root of an older folder tree, so Jobs/Pending is added to its
        // path. The set checked just above has addJobsPendingPathComponents() false, because its
        // folder is the pending folder itself.
        EXPECT_EQ(QAVO_JobFolders::QAVOX_32().urlForJobsPending().toLocalFile(),
                  QAVO_JobFolders::QAVOX_32().URLWithoutResolving().toLocalFile() + "/Jobs/Pending");
        EXPECT_TRUE(QAVO_JobFolders::QAVOX_32().hasFixedName());
        EXPECT_EQ(QAVO_JobFolders::Osierbank().jobFileUTType(), "public.xml");
        EXPECT_TRUE(QAVO_JobFolders::SalesStation().isNull());
        EXPECT_TRUE(QAVO_JobFolders::defaultJobFolder().isSameObject(vantorel));
        // Each set watches its pending folder.
        EXPECT_TRUE(spinUntil([&] {
            for (const QAVO_JobFolders& set : sets)
                if (!set.isWatching())
                    return false;
            return true;
        }));
        spinFor(300);
    }
}

// ---- preflight ----

TEST_F(JobFoldersTest, PreflightOfALocalSetAnswersYesAtOnce)
{
    // The path does not exist on purpose: for a local set the answer does not depend on whether
    // the folder is there.
    QTemporaryDir temp;
    const QAVO_JobFolders set("Local", QUrl::fromLocalFile(temp.filePath("not/there")));
    EXPECT_FALSE(set.isRemoteVolume());
    EXPECT_TRUE(set.preflight());
}

TEST_F(JobFoldersTest, PreflightOfAnUnreachableRemoteSetGivesUpWithTheUnreachableAlert)
{
    QTemporaryDir temp;
    const QString gone = temp.filePath("share/Jobs");
    QAVO_JobFolders set("Remote", QUrl::fromLocalFile(gone));
    // The record a folder on an SMB share gets; the share is gone.
    set.setBookmark(Plist::toData(QVariantMap{{"NSURLPathKey", gone},
                                              {"NSURLVolumeURLKey", QUrl::fromLocalFile(temp.filePath("share")).toString()},
                                              {"NSURLVolumeURLForRemountingKey", "smb://server._smb._tcp.local/Share"},
                                              {"NSURLIsMountTriggerKey", false},
                                              {"NSURLTypeIdentifierKey", "public.folder"}},
                                  Plist::Format::Binary));
    ASSERT_TRUE(set.isRemoteVolume());

    std::atomic<bool> finished{false};
    // Starts as true, the opposite of what is expected, so the check below passes only if
    // preflight() really answered false.
    std::atomic<bool> answer{true};
    QElapsedTimer clock;
    clock.start();
    // preflight() blocks its caller during its retries. It gets a thread of its own so that the
    // test's thread can keep handling events and the alert can appear there.
    std::thread caller([&] {
        answer = set.preflight();
        finished = true;
    });
    const bool returned = spinUntil([&] { return finished.load(); }, 20000);
    // Joined before the ASSERT, which returns from the test when it fails: destroying a
    // std::thread that was not joined ends the whole process.
    caller.join();
    ASSERT_TRUE(returned);
    EXPECT_FALSE(answer);
    // It retries for about five seconds before it gives up.
    EXPECT_GE(clock.elapsed(), 4500);

    QMessageBox* alert = nullptr;
    EXPECT_TRUE(spinUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->text().contains("QAVO-Processor folder"))
                alert = box;
        return alert != nullptr;
    }));
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->text().contains("'server:/Share/Jobs'")) << alert->text().toStdString();
    // Closes the alert, so it does not stay among the top-level widgets that a later search would
    // go through.
    alert->done(0);
}

// ---- watching ----

TEST_F(JobFoldersTest, DisablingASetEmptiesItsJobsAndEnablingRescans)
{
    makeBundle(pending(), "Held.qavojob", today(9, 0));
    qputenv("QAVO_BUNDLE_IDENTIFIER", kProcessor);   // not running: jobs are only gathered
    QAVO_JobFolders::initialize();
    QAVO_JobFolders vantorel = QAVO_JobFolders::QAVOVantorel();
    // The list of the set and the common pending list are filled one after the other, so each gets
    // a wait of its own.
    ASSERT_TRUE(spinUntil([&] { return vantorel.jobs().size() == 1; }));
    ASSERT_TRUE(spinUntil([] { return QAVO_JobFolders::jobsPending().size() == 1; }));

    vantorel.setEnabled(false);
    // Checked without waiting: the set drops its jobs within setEnabled(false) itself. The common
    // pending list follows later, hence the wait for it below.
    EXPECT_TRUE(vantorel.jobs().isEmpty());
    EXPECT_FALSE(vantorel.isWatching());
    EXPECT_TRUE(spinUntil([] { return QAVO_JobFolders::jobsPending().isEmpty(); }));

    vantorel.setEnabled(true);
    EXPECT_TRUE(spinUntil([&] { return vantorel.jobs().size() == 1; }));
    EXPECT_TRUE(script().processedNow().isEmpty());
}

TEST_F(JobFoldersTest, PropertyListOrderBecomesABundleInThePendingFolder)
{
    qputenv("QAVO_BUNDLE_IDENTIFIER", kProcessor);   // not running: the bundle stays pending
    QAVO_JobFolders::initialize();
    QTemporaryDir sales;
    // A set on a folder outside the job tree that takes property lists. Such a file is not queued
    // as it is: it is wrapped into a bundle in the pending folder, where the processor's own set
    // finds it.
    QAVO_JobFolders salesSet("Sales Drop", QUrl::fromLocalFile(sales.path()));
    salesSet.setJobFileUTType("com.apple.property-list");
    QAVO_JobFolders::addFolderSet(salesSet);
    salesSet.configureJobsFolder();

    const QString order = QDir(sales.path()).filePath("order.plist");
    QFile file(order);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Plist::toData(QVariantMap{{"printid", "P42"}, {"imagesBasePath", "/tmp"},
                                         {"listOfImages", QVariantList()}, {"listOfPackages", QVariantList()}},
                             Plist::Format::Xml));
    file.close();

    // The name is made of the print ID and the local time, for example
    // SaleStation_P42_20240503-140509.qavojob, with a space and a number before the extension if
    // that name is taken. The pattern accepts the years 2000 to 2199.
    const QRegularExpression bundleName("^SaleStation_P42_2[01][0-9]{6}-[0-9]{6}( [0-9]+)?\\.qavojob$");
    QString bundle;
    ASSERT_TRUE(spinUntil([&] {
        for (const QString& name : entries(QAVO::qavoDirectoryJobsPending()))
            if (bundleName.match(name).hasMatch())
                bundle = name;
        return !bundle.isEmpty();
    }, 15000)) << entries(QAVO::qavoDirectoryJobsPending()).join(",").toStdString();
    EXPECT_TRUE(QFileInfo(QDir(pending()).filePath(bundle + "/order.plist")).isFile());
    EXPECT_TRUE(spinUntil([&] { return !QFileInfo::exists(order); }));
    // Only the bundle becomes a job.
    EXPECT_TRUE(spinUntil([&] { return QAVO_JobFolders::QAVOVantorel().jobs().size() == 1; }));
    EXPECT_TRUE(salesSet.jobs().isEmpty());
}

TEST_F(JobFoldersTest, PropertyListOrderIsKeptUntilItsBundleIsPending)
{
    qputenv("QAVO_BUNDLE_IDENTIFIER", kStation);
    QTemporaryDir sales;
    const QString order = QDir(sales.path()).filePath("order.plist");
    QFile file(order);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Plist::toData(QVariantMap{{"printid", "P7"}, {"listOfPackages", QVariantList()}}, Plist::Format::Xml));
    file.close();
    const QString temporary = QAVO::temporaryDirectory().toLocalFile();
    // The temporary folder is not wiped between tests, so only the bundles with this test's print
    // ID are looked at.
    const auto bundlesIn = [](const QString& folder) {
        return QDir(folder).entryList({"SaleStation_P7_*"}, QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    };

    // No pending folder to hand the bundle to: the order stays, the half-made bundle goes.
    // (The folder getter makes the folder again: its path is taken once.)
    const QString pendingPath = QDir::cleanPath(pending());
    QDir(pendingPath).removeRecursively();
    QFile blocker(pendingPath);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // makeJobForFile() returns null here and also after the successful handover below. Whether an
    // order went through can therefore be told only from the folders, not from the result.
    EXPECT_EQ(QAVO_JobFolders::makeJobForFile(QUrl::fromLocalFile(order)), nullptr);
    EXPECT_TRUE(QFileInfo(order).isFile());
    EXPECT_TRUE(bundlesIn(temporary).isEmpty());
    ASSERT_TRUE(QFile::remove(pendingPath));
    ASSERT_TRUE(QDir().mkpath(pendingPath));

    // A name that is taken (this second's and the next) gives the next free numbered name.
    const QDateTime now = QDateTime::currentDateTime();
    // The bundle is first made in the temporary folder under the current second. Taking that
    // second and the next covers a clock that ticks over before the call, so the free name is the
    // one ending in 1 in either case.
    for (const QDateTime& when : {now, now.addSecs(1)})
        QDir().mkpath(QDir(temporary).filePath(
            QStringLiteral("SaleStation_P7_%1.qavojob").arg(when.toString("yyyyMMdd-HHmmss"))));
    EXPECT_EQ(QAVO_JobFolders::makeJobForFile(QUrl::fromLocalFile(order)), nullptr);
    EXPECT_FALSE(QFileInfo::exists(order));
    const QStringList handedOver = bundlesIn(pending());
    ASSERT_EQ(handedOver.size(), 1);
    EXPECT_TRUE(QRegularExpression("^SaleStation_P7_2[01][0-9]{6}-[0-9]{6} 1\\.qavojob$").match(handedOver.first()).hasMatch())
        << handedOver.first().toStdString();
    EXPECT_TRUE(QFileInfo(QDir(pending()).filePath(handedOver.first() + "/order.plist")).isFile());
    // Removes the two folders made above to occupy the names, since SetUp does not clean the
    // temporary folder.
    for (const QString& name : bundlesIn(temporary))
        QDir(QDir(temporary).filePath(name)).removeRecursively();
}

TEST_F(JobFoldersTest, OrderWhoseCopyIntoItsBundleFailsStaysWhereItWas)
{
    qputenv("QAVO_BUNDLE_IDENTIFIER", kStation);
    QTemporaryDir sales;
    const QString order = QDir(sales.path()).filePath("order.plist");
    const QByteArray content = Plist::toData(QVariantMap{{"printid", "P9"}, {"listOfPackages", QVariantList()}},
                                             Plist::Format::Xml);
    QFile file(order);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // With a plain file where the bundle belongs, writing succeeds but copying order.plist into it
    // cannot. The original must then not be deleted, as it is the only copy of the order.
    script().bundleAsFile = true;

    CapturedStderr captured;
    EXPECT_EQ(QAVO_JobFolders::makeJobForFile(QUrl::fromLocalFile(order)), nullptr);
    const QString log = captured.text();
    ASSERT_TRUE(QFileInfo(order).isFile());
    EXPECT_EQ(MRVKLN_Extras_NSURL::contentsAsData(QUrl::fromLocalFile(order)), content);
    EXPECT_TRUE(log.contains("Failed to copy order " + order + " into job bundle")) << log.toStdString();
    EXPECT_TRUE(entries(QAVO::qavoDirectoryJobsPending()).isEmpty());
    // The plain file left by the writer has to be cleared away as well, so AllEntries is used to
    // look for files and not just folders.
    EXPECT_TRUE(QDir(QAVO::temporaryDirectory().toLocalFile()).entryList({"SaleStation_P9_*"}, QDir::AllEntries).isEmpty());
}

// ---- the queue ----

TEST(JobQueueNames, OneStampPerFiledJob)
{
    struct Case { QString name; QString filed; };
    // The extension is taken off, then each stamp at the end of the name, and the new stamp goes
    // in before the extension. A.20240101-120000.20231231-235959.qavojob loses both stamps and
    // becomes A.20240503-140509.qavojob, so a job put back into the queue many times does not grow
    // its name.
    const Case cases[] = {
        {"Order17.qavojob", "Order17.20240503-140509.qavojob"},
        {"A.20240101-120000.qavojob", "A.20240503-140509.qavojob"},
        {"A.20240101-120000.20231231-235959.qavojob", "A.20240503-140509.qavojob"},
        {"job.xml", "job.20240503-140509.xml"},
        {"A.30240101-120000.qavojob", "A.30240101-120000.20240503-140509.qavojob"},   // not a stamp
        {"Bare", "Bare.20240503-140509"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QAVO_JobFolders::stampedName(c.name, "20240503-140509"), c.filed) << c.name.toStdString();
}

TEST(JobQueueNames, FiledNamesFitTheFileSystemAndKeepStampAndExtension)
{
    const QString stamp = "20240503-140509";
    const QString tail = "." + stamp + ".qavojob";
    struct Case { QString name; qint64 limit; int number; QString filed; };
    // The tail takes 24 bytes: a dot, 15 for the stamp and 8 for .qavojob. Of 255 bytes 231 remain
    // for the name, or 228 when _12 must fit too. With two-byte letters 115 fit, giving 230 + 24 =
    // 254 bytes. Number 1 adds no suffix; higher numbers go before the stamp.
    const Case cases[] = {
        {"Order17.qavojob", 255, 1, "Order17" + tail},
        {"Order17.qavojob", 255, 3, "Order17_3" + tail},
        {"Order17.20240101-120000.qavojob", 255, 2, "Order17_2" + tail},
        {QString(242, u'L') + ".qavojob", 255, 1, QString(255 - tail.size(), u'L') + tail},
        {QString(242, u'L') + ".qavojob", 255, 12, QString(252 - tail.size(), u'L') + "_12" + tail},
        // Two bytes a letter: a letter is never cut in half.
        {QString(200, u'\u00e9') + ".qavojob", 255, 1, QString((255 - tail.size()) / 2, u'\u00e9') + tail},
        {"Bare", 10, 1, "Bare.20240"},   // not even the stamp fits: the name is cut at the limit
    };
    for (const Case& c : cases) {
        const QString filed = QAVO_JobFolders::filedName(c.name, stamp, c.limit, c.number);
        EXPECT_EQ(filed, c.filed) << c.name.left(20).toStdString() << " #" << c.number;
        // The limit counts UTF-8 bytes, as the file system does, not characters: 200 letters of
        // two bytes are already 400.
        EXPECT_LE(filed.toUtf8().size(), c.limit);
    }
}

TEST_F(JobFoldersTest, PendingJobsAreProcessedOldestFirstAndFiledWithOneStamp)
{
    // Made in another order than their dates, so neither the order of creation nor that of the
    // names gives the expected result by chance. The last one made is the oldest and must be
    // processed first.
    makeBundle(pending(), "Ten.qavojob", today(10, 0));
    makeBundle(pending(), "TenFive.qavojob", today(10, 5));
    makeBundle(pending(), "NineFiftyFive.qavojob", today(9, 55));
    makeBundle(pending(), "A.20240101-120000.qavojob", today(9, 0));
    startProcessor();

    ASSERT_TRUE(spinUntil([] { return entries(QAVO::qavoDirectoryJobsCompleted()).size() == 4; }, 30000))
        << entries(QAVO::qavoDirectoryJobsCompleted()).join(",").toStdString();
    EXPECT_EQ(script().processedNow(),
              QStringList({"A.20240101-120000.qavojob", "NineFiftyFive.qavojob", "Ten.qavojob", "TenFive.qavojob"}));
    // The stamp that A carried on arrival must be gone: the pattern allows a single stamp between
    // name and extension.
    const QRegularExpression filed("^(A|NineFiftyFive|Ten|TenFive)\\.2[01][0-9]{6}-[0-9]{6}\\.qavojob$");
    for (const QString& name : entries(QAVO::qavoDirectoryJobsCompleted()))
        EXPECT_TRUE(filed.match(name).hasMatch()) << name.toStdString();
    EXPECT_TRUE(entries(QAVO::qavoDirectoryJobsPending()).isEmpty());
    // Counted right after each move.
    EXPECT_TRUE(spinUntil([] { return Defaults::standard().integerForKey(QAVO_JobFolders::kJobsCompletedKey) == 4; }));
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_JobFolders::kJobsFailedKey), 0);
}

TEST_F(JobFoldersTest, RunningFlagStartsAndStopsTheQueue)
{
    std::atomic<bool> release{false};
    // Holds the first job in progress until release is set, which leaves time to turn the queue
    // off in the middle of it.
    script().during = [&](const QString& name) {
        while (name == "First.qavojob" && !release)
            QThread::msleep(10);
    };
    makeBundle(pending(), "First.qavojob", today(9, 0));
    makeBundle(pending(), "Second.qavojob", today(9, 5));
    qputenv("QAVO_BUNDLE_IDENTIFIER", kProcessor);   // stopped: a fresh installation does not run
    QAVO_JobFolders::initialize();
    ASSERT_TRUE(spinUntil([] { return QAVO_JobFolders::jobsPending().size() == 2; }));
    spinFor(300);
    EXPECT_TRUE(script().processedNow().isEmpty());

    QAVO_JobFolders::setIsRunning(true);
    ASSERT_TRUE(spinUntil([] { return script().processedNow() == QStringList({"First.qavojob"}); }));
    EXPECT_TRUE(QAVO_JobFolders::isProcessing());
    // Turned off meanwhile: the job in progress is finished and filed, no other is started.
    QAVO_JobFolders::setIsRunning(false);
    release = true;
    ASSERT_TRUE(spinUntil([] { return entries(QAVO::qavoDirectoryJobsCompleted()).size() == 1; }));
    // Waits on after the first job is filed, because a second job started by mistake would appear
    // only now.
    spinFor(2000);
    EXPECT_EQ(script().processedNow(), QStringList({"First.qavojob"}));
    EXPECT_TRUE(QFileInfo(QDir(pending()).filePath("Second.qavojob")).isDir());
}

TEST_F(JobFoldersTest, UnavailableDestinationKeepsTheJobPendingAndWaiting)
{
    script().answer = [](const QString& name) {
        // The number has to equal kDestinationUnavailableCode: processJob marks a job as waiting
        // only for that domain and code. With any other value the job would be filed as failed and
        // the wait for a second try would run out.
        if (name == "Wait.qavojob")
            return Error(QAVO_JobFolders::kQavoErrorsDomain, 22, QStringLiteral("File Destination (temporarily?) unavailable"));
        // An error of another domain is final: the job goes to Jobs/Failed although its number is
        // negative and it is not the first in the queue.
        if (name == "Bad.qavojob")
            return Error(Error::kPOSIXDomain, -3, QStringLiteral("could not find package with name Nope"));
        return Error();
    };
    makeBundle(pending(), "Wait.qavojob", today(9, 0));
    makeBundle(pending(), "Bad.qavojob", today(9, 30));
    startProcessor();

    // Tried again after it reported the destination unavailable.
    ASSERT_TRUE(spinUntil([] { return script().processedNow().count("Wait.qavojob") >= 2; }, 20000));
    ASSERT_TRUE(spinUntil([] { return entries(QAVO::qavoDirectoryJobsFailed()).size() == 1; }, 20000));
    // Stopped before the state is checked. While the queue runs, each retry claims the waiting job
    // again, and it would be in the pending folder only between two tries.
    QAVO_JobFolders::setIsRunning(false);
    ASSERT_TRUE(spinUntil([] {
        const QList<QAVO_JobPtr> jobs = QAVO_JobFolders::jobsPending();
        return !QAVO_JobFolders::isProcessing() && jobs.size() == 1 && QAVO_JobFolders::isWaitingForProcessing(jobs.first());
    }, 10000));
    // Back in the pending folder, for this processor or another one to take when it can.
    EXPECT_TRUE(QFileInfo(QDir(pending()).filePath("Wait.qavojob")).isDir());
    EXPECT_FALSE(isHeld("Wait.qavojob"));
    EXPECT_TRUE(entries(QAVO::qavoDirectoryJobsCompleted()).isEmpty());
    EXPECT_TRUE(entries(QAVO::qavoDirectoryJobsFailed()).first().startsWith("Bad."));
    EXPECT_TRUE(spinUntil([] { return Defaults::standard().integerForKey(QAVO_JobFolders::kJobsFailedKey) == 1; }));
}

TEST_F(JobFoldersTest, JobWhoseMoveFailedIsNotProcessedAgainAndIsFiledLater)
{
    // A file where the Completed folder belongs: every move there fails.
    const QString completed = QAVO::qavoDirectoryJobsCompleted().toLocalFile().chopped(1);
    QDir(completed).removeRecursively();
    QFile blocker(completed);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    makeBundle(pending(), "Stuck.qavojob", today(9, 0));
    startProcessor();
    ASSERT_TRUE(spinUntil([] { return script().processedNow().contains("Stuck.qavojob"); }, 15000));
    ASSERT_TRUE(spinUntil([] { return !QAVO_JobFolders::isProcessing(); }));

    // Held by this processor, no longer offered; a new arrival makes the queue gather again.
    for (const QAVO_JobPtr& job : QAVO_JobFolders::jobsPending())
        EXPECT_NE(QFileInfo(job->urlJobContainer().toLocalFile()).fileName(), "Stuck.qavojob");
    makeBundle(pending(), "Later.qavojob", today(9, 30));
    ASSERT_TRUE(spinUntil([] { return script().processedNow().contains("Later.qavojob"); }, 15000));
    spinFor(1500);
    // Stuck was gathered past at least once, when Later was picked up, and must still have been
    // processed a single time. Processing it again would print the order twice.
    EXPECT_EQ(script().processedNow().count("Stuck.qavojob"), 1);
    EXPECT_TRUE(isHeld("Stuck.qavojob"));

    // Once the folder can be written, both are filed without being processed again.
    ASSERT_TRUE(QFile::remove(completed));
    ASSERT_TRUE(QDir().mkpath(completed));
    ASSERT_TRUE(spinUntil([] { return entries(QAVO::qavoDirectoryJobsCompleted()).size() == 2; }, 20000));
    // Filing a job late only moves its bundle. The list would show a second entry if the queue had
    // gone through processJob again.
    EXPECT_EQ(script().processedNow(), QStringList({"Stuck.qavojob", "Later.qavojob"}));
    EXPECT_TRUE(spinUntil([] { return Defaults::standard().integerForKey(QAVO_JobFolders::kJobsCompletedKey) == 2; }));
}

// The processor ends (or is relaunched) while a processed job could not be filed: the next run files
// it without processing (printing) it again.
TEST_F(JobFoldersTest, JobWhoseMoveFailedIsNotProcessedAgainAfterARestart)
{
    const QString completed = QAVO::qavoDirectoryJobsCompleted().toLocalFile().chopped(1);
    QDir(completed).removeRecursively();
    QFile blocker(completed);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    makeBundle(pending(), "Printed.qavojob", today(9, 0));
    startProcessor();
    ASSERT_TRUE(spinUntil([] { return script().processedNow().contains("Printed.qavojob"); }, 15000));
    ASSERT_TRUE(spinUntil([] { return !QAVO_JobFolders::isProcessing(); }));
    spinFor(300);
    ASSERT_TRUE(isHeld("Printed.qavojob"));

    // A new run: nothing of the first one is left in memory.
    Defaults::standard().setBool(QAVO_JobFolders::kIsRunningKey, false);
    // Stands for the end of the process: what the queue knew is dropped, and only the claim folder
    // on disk, with the bundle and its marker, can tell the new run that the job was processed.
    QAVO_JobFolders::resetForTesting();
    script().reset();
    makeBundle(pending(), "Next.qavojob", today(9, 30));
    startProcessor();
    ASSERT_TRUE(spinUntil([] { return script().processedNow().contains("Next.qavojob"); }, 15000));
    spinFor(1500);
    // The list was cleared at the restart, so an entry for Printed would mean that the new run
    // processed it again.
    EXPECT_EQ(script().processedNow(), QStringList({"Next.qavojob"}));
    // The claim of the run that ended came back, and this run holds it to be filed.
    EXPECT_TRUE(spinUntil([] { return isHeld("Printed.qavojob"); }));

    // Filed once the folder can be written, counted, and nothing is left beside it.
    ASSERT_TRUE(QFile::remove(completed));
    ASSERT_TRUE(QDir().mkpath(completed));
    ASSERT_TRUE(spinUntil([] { return entries(QAVO::qavoDirectoryJobsCompleted()).size() == 2; }, 20000));
    EXPECT_EQ(script().processedNow(), QStringList({"Next.qavojob"}));
    // The counter lives in the defaults and outlasts the restart. The first run filed nothing, so
    // both jobs are counted by the second.
    EXPECT_TRUE(spinUntil([] { return Defaults::standard().integerForKey(QAVO_JobFolders::kJobsCompletedKey) == 2; }));
    EXPECT_TRUE(spinUntil([] { return leftInPending().isEmpty(); })) << leftInPending().join(",").toStdString();
}

// The job folders are written by others too: a link planted at a marker's name is replaced by the
// marker, never written through.
TEST_F(JobFoldersTest, AMarkerReplacesALinkPlantedAtItsName)
{
    const QString completed = QAVO::qavoDirectoryJobsCompleted().toLocalFile().chopped(1);
    QDir(completed).removeRecursively();
    QFile blocker(completed);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString target = QDir(QAVO::temporaryDirectory().toLocalFile()).filePath("own-settings.plist");
    {
        // The block closes the file, and so writes its content out, before the link to it is made
        // and the processor starts.
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the station user's own file");
    }
    makeBundle(pending(), "Linked.qavojob", today(9, 0));
    // Planted where the job's marker is written once it is claimed.
    ASSERT_TRUE(QDir().mkpath(QAVO_JobClaims::ownClaimFolder(pending())));
    // A marker lies beside its bundle, under the bundle's name with a dot before it and .qavofiled
    // after it. Because Completed is blocked, the job stays claimed and its marker can be looked
    // at; after a filing it would be gone.
    const QString marker = QDir(QAVO_JobClaims::ownClaimFolder(pending())).filePath(".Linked.qavojob.qavofiled");
    ASSERT_TRUE(QFile::link(target, marker));

    startProcessor();
    ASSERT_TRUE(spinUntil([] { return script().processedNow().contains("Linked.qavojob"); }, 15000));
    // Both conditions are needed: a link that was merely deleted would satisfy the first without
    // any marker having been written.
    ASSERT_TRUE(spinUntil([&] { return !QFileInfo(marker).isSymLink() && QFileInfo::exists(marker); }, 15000));
    QFile own(target);
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    // Had the marker been written through the link, this file would now hold the marker's content.
    EXPECT_EQ(own.readAll(), QByteArray("the station user's own file"));

    ASSERT_TRUE(QFile::remove(completed));
    ASSERT_TRUE(QDir().mkpath(completed));
    ASSERT_TRUE(spinUntil([] { return entries(QAVO::qavoDirectoryJobsCompleted()).size() == 1; }, 20000));
}

TEST_F(JobFoldersTest, DailyRelaunchWaitsUntilTheJobInProgressIsFiled)
{
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    script().during = [&](const QString&) {
        started = true;
        while (!release)
            QThread::msleep(10);
    };
    makeBundle(pending(), "Long.qavojob", today(9, 0));
    startProcessor();
    ASSERT_TRUE(spinUntil([&] { return started.load(); }, 15000));

    bool relaunched = false;
    QStringList filedAtRelaunch;
    // Due 0.2 s from the injected clock's now.
    QAVO_DailyRelaunch relaunch([] { return QDateTime(QDate::currentDate(), QTime(6, 25, 59, 800)); }, &QAVO::jobActivity);
    relaunch.arm(6, 26, [&] {
        relaunched = true;
        filedAtRelaunch = entries(QAVO::qavoDirectoryJobsCompleted());
    });
    // Four times the 0.2 s until the relaunch is due, so at this point only the job in progress
    // can be holding it back.
    spinFor(800);
    EXPECT_FALSE(relaunched);
    EXPECT_TRUE(relaunch.isPending());

    release = true;
    ASSERT_TRUE(spinUntil([&] { return relaunched; }, 15000));
    // The list was taken inside the relaunch callback. It shows that the bundle had already
    // reached Jobs/Completed at that moment, and not only that its processing was over.
    ASSERT_EQ(filedAtRelaunch.size(), 1);
    EXPECT_TRUE(filedAtRelaunch.first().startsWith("Long."));
}

TEST_F(JobFoldersTest, UnusableTreeStopsTheQueue)
{
    const QString failed = QAVO::qavoDirectoryJobsFailed().toLocalFile().chopped(1);
    QDir(failed).removeRecursively();
    QFile blocker(failed);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    makeBundle(pending(), "Never.qavojob", today(9, 0));
    startProcessor();
    // The queue turns its own run flag off when a folder it files into is unusable. Starting the
    // job would print it with no place to put it if it failed, so it stays pending and
    // unprocessed.
    EXPECT_TRUE(spinUntil([] { return !QAVO_JobFolders::isRunning(); }, 15000));
    spinFor(500);
    EXPECT_TRUE(script().processedNow().isEmpty());
    EXPECT_TRUE(QFileInfo(QDir(pending()).filePath("Never.qavojob")).isDir());
    QFile::remove(failed);
}

} // namespace

// A bundle whose stamped name is taken in Jobs/Completed takes the next free numbered name; one whose
// name would pass the file system's limit with the stamp is shortened: both are filed at once.
TEST_F(JobFoldersTest, ABundleWhoseFiledNameIsTakenOrTooLongIsFiled)
{
    const QString completed = QAVO::qavoDirectoryJobsCompleted().toLocalFile();
    // Every name the job could be filed under in the next minute is taken.
    const QDateTime now = QDateTime::currentDateTime();
    // Occupies 62 names, from two seconds before now to 59 seconds after. That reaches beyond the
    // 30 seconds the wait below allows, so the job cannot find a second whose name is free.
    for (int second = -2; second < 60; ++second) {
        const QString stamp = now.addSecs(second).toString("yyyyMMdd-HHmmss");
        ASSERT_TRUE(QDir().mkpath(QDir(completed).filePath(QAVO_JobFolders::stampedName("Taken.qavojob", stamp))));
    }
    // The stamp adds 16 bytes, which would make 266. The name is therefore cut to 231 letters, and
    // with the 24 bytes of stamp and extension comes to exactly 255.
    const QString longName = QString(242, u'L') + ".qavojob";   // 250 bytes
    makeBundle(pending(), "Taken.qavojob", today(9, 0));
    makeBundle(pending(), longName, today(9, 5));
    startProcessor();

    const QRegularExpression numbered("^Taken_2\\.2[01][0-9]{6}-[0-9]{6}\\.qavojob$");
    const QRegularExpression shortened("^L{231}\\.2[01][0-9]{6}-[0-9]{6}\\.qavojob$");
    // The folder is full of the names made above, so the patterns pick out the one entry that the
    // processor filed.
    auto filed = [&](const QRegularExpression& pattern) {
        const QStringList names = entries(QAVO::qavoDirectoryJobsCompleted()).filter(pattern);
        return names.size() == 1;
    };
    ASSERT_TRUE(spinUntil([&] { return filed(numbered) && filed(shortened); }, 30000))
        << entries(QAVO::qavoDirectoryJobsCompleted()).filter(QRegularExpression("^(Taken_|L)")).join(",").toStdString();
    // The marker goes right after the filing.
    EXPECT_TRUE(spinUntil([&] { return leftInPending().isEmpty(); })) << leftInPending().join(",").toStdString();
    EXPECT_EQ(script().processedNow().size(), 2);
    EXPECT_TRUE(spinUntil([] { return Defaults::standard().integerForKey(QAVO_JobFolders::kJobsCompletedKey) == 2; }));
}

// Processed, but Jobs/Completed cannot take it for good: after its tries the job is filed in
// Jobs/Failed with the reason in it, instead of staying in the pending folder for ever; and the log
// says so once, not at every try.
TEST_F(JobFoldersTest, ACompletedJobThatCannotBeFiledGoesToFailedWithTheReason)
{
    const QString completed = QAVO::qavoDirectoryJobsCompleted().toLocalFile().chopped(1);
    QDir(completed).removeRecursively();
    QFile blocker(completed);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    CapturedStderr captured;
    makeBundle(pending(), "Nowhere.qavojob", today(9, 0));
    startProcessor();
    // A long wait, because the processor goes through its tries for Jobs/Completed before it turns
    // to Jobs/Failed.
    ASSERT_TRUE(spinUntil([] { return entries(QAVO::qavoDirectoryJobsFailed()).size() == 1; }, 60000));
    const QString filed = QDir(QAVO::qavoDirectoryJobsFailed().toLocalFile()).filePath(entries(QAVO::qavoDirectoryJobsFailed()).first());
    EXPECT_TRUE(QFileInfo(filed).fileName().startsWith("Nowhere."));
    QFile reason(QDir(filed).filePath("Filing failure.txt"));
    ASSERT_TRUE(reason.open(QIODevice::ReadOnly));
    EXPECT_TRUE(reason.readAll().contains("could not be filed in Jobs/Completed"));
    EXPECT_EQ(script().processedNow(), QStringList({"Nowhere.qavojob"}));
    EXPECT_TRUE(leftInPending().isEmpty()) << leftInPending().join(",").toStdString();
    // Several tries were made but the failure is logged once, so a folder that stays blocked does
    // not fill the log.
    EXPECT_EQ(captured.text().count("Failed to move completed job to"), 1) << captured.text().toStdString();
    EXPECT_TRUE(captured.text().contains("is filed in Jobs/Failed: it could not be filed in Jobs/Completed"));
    QFile::remove(completed);
}

// Names from outside are logged escaped: a line break in a bundle's name cannot split the log line.
TEST_F(JobFoldersTest, BundleNamesAreLoggedEscaped)
{
    Logger::setLogLevel(1);   // the job's lines of an ordinary run are debug lines
    CapturedStderr captured;
    // A line break is allowed in file names here. Logged as it is, it would let whoever names the
    // bundle start a log line of their own.
    makeBundle(pending(), "Two\nLines.qavojob", today(9, 0));
    startProcessor();
    ASSERT_TRUE(spinUntil([] { return entries(QAVO::qavoDirectoryJobsCompleted()).size() == 1; }, 30000));
    Logger::setLogLevel(0);
    // The doubled backslash stands for one: the log must hold a backslash and the letter n, not a
    // line break.
    EXPECT_TRUE(captured.text().contains("Two\\nLines.qavojob")) << captured.text().toStdString();
    for (const QString& line : captured.lines())
        EXPECT_FALSE(line.startsWith("Lines.qavojob")) << line.toStdString();
}

// What a job delivered stays noted in its bundle while it may come back (Jobs/Failed, to be put back
// into the queue), and goes once the job is completed (put back, it prints again).
TEST_F(JobFoldersTest, DeliveryRecordsStayWithAFailedJobAndGoWithACompletedOne)
{
    script().answer = [](const QString& name) {
        return name == "Bad.qavojob" ? Error(Error::kPOSIXDomain, -1, QStringLiteral("a queue refused the prints")) : Error();
    };
    for (const QString& name : {QStringLiteral("Good.qavojob"), QStringLiteral("Bad.qavojob")}) {
        makeBundle(pending(), name, today(9, name.startsWith(u'G') ? 0 : 5));
        // Written into the bundle before it is processed, as if an earlier try had delivered part
        // of the job. Scope e0 and delivery 0 make the record e0.d0.delivered that is looked for
        // at the end.
        ASSERT_TRUE(QAVO_DeliveryLedger::forBundle(QUrl::fromLocalFile(QDir(pending()).filePath(name))).scoped("e0").recordDelivered(0, "Files"));
    }
    startProcessor();
    ASSERT_TRUE(spinUntil([] {
        return entries(QAVO::qavoDirectoryJobsCompleted()).size() == 1 && entries(QAVO::qavoDirectoryJobsFailed()).size() == 1;
    }, 30000));
    const QUrl completed = QUrl::fromLocalFile(QDir(QAVO::qavoDirectoryJobsCompleted().toLocalFile()).filePath(entries(QAVO::qavoDirectoryJobsCompleted()).first()));
    const QUrl failed = QUrl::fromLocalFile(QDir(QAVO::qavoDirectoryJobsFailed().toLocalFile()).filePath(entries(QAVO::qavoDirectoryJobsFailed()).first()));
    EXPECT_TRUE(QAVO_DeliveryLedger::records(completed).isEmpty());
    // The record has moved along with the bundle, so the failed job, put back into the queue,
    // still knows what was delivered.
    EXPECT_EQ(QAVO_DeliveryLedger::records(failed), QStringList{"e0.d0.delivered"});
}

// A new bundle that arrives under the name of a job just taken is a job of its own: both are
// processed and filed, neither is taken for the other.
TEST_F(JobFoldersTest, ANewBundleUnderANameJustVacatedIsANewJob)
{
    // Lets the hook plant a new bundle only for the first job. Without it the second job, which
    // has the same name, would plant a third, and so on without end.
    std::atomic<int> turns{0};
    script().during = [&](const QString& name) {
        // While the first is processed, the next order arrives under the same name.
        if (name == "Same.qavojob" && turns++ == 0) {
            QDir(QDir(pending()).filePath("Same.qavojob")).removeRecursively();
            // The first bundle lies in the claim folder while it is processed, so its name in the
            // pending folder is free for this one. The queue must tell the two apart by more than
            // the path they came from.
            makeBundle(pending(), "Same.qavojob", today(9, 30));
        }
    };
    makeBundle(pending(), "Same.qavojob", today(9, 0));
    startProcessor();
    ASSERT_TRUE(spinUntil([] { return entries(QAVO::qavoDirectoryJobsCompleted()).size() == 2; }, 30000))
        << entries(QAVO::qavoDirectoryJobsCompleted()).join(",").toStdString();
    EXPECT_EQ(script().processedNow(), QStringList({"Same.qavojob", "Same.qavojob"}));
    EXPECT_TRUE(leftInPending().isEmpty()) << leftInPending().join(",").toStdString();
}

// A bundle whose job document is a FIFO (or any other non-regular file) can never be read: it is
// filed in Jobs/Failed with that reason at once, not tried again and again in the pending folder.
TEST_F(JobFoldersTest, ABundleWhoseDocumentIsNoRegularFileIsFiledAsFailed)
{
    // The real reader, which refuses what is no regular file.
    QAVO_Job::setMakers({
        [](const QUrl& url) -> QAVO_JobPtr {
            const QString document = QDir(url.toLocalFile()).filePath("job.xml");
            // An empty result, whether the document was refused or is empty, gives no job. Opening
            // a FIFO in the ordinary way would block until somebody writes to it, which is why the
            // kind of file has to be checked by the reader.
            return SharedFolderFile::readFile(document, 1024, nullptr).isEmpty() ? nullptr : std::make_shared<TestJob>(url, QString());
        },
        nullptr,
    });
    const QString bundle = QDir(pending()).filePath("Fifo.qavojob");
    ASSERT_TRUE(QDir().mkpath(bundle));
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(bundle).filePath("job.xml")).constData(), 0644), 0);
    CapturedStderr captured;
    startProcessor();
    ASSERT_TRUE(spinUntil([] { return entries(QAVO::qavoDirectoryJobsFailed()).size() == 1; }, 20000));
    // Leaves time for a repeated try, which would then show up as a second message in the count
    // below.
    spinFor(1500);
    const QString filed = QDir(QAVO::qavoDirectoryJobsFailed().toLocalFile()).filePath(entries(QAVO::qavoDirectoryJobsFailed()).first());
    EXPECT_TRUE(QFileInfo(filed).fileName().startsWith("Fifo."));
    // Another file than the one used for a processed job that could not be filed: here the job was
    // never processed, and the reason concerns its document.
    QFile reason(QDir(filed).filePath("Failure reason.txt"));
    ASSERT_TRUE(reason.open(QIODevice::ReadOnly));
    EXPECT_TRUE(reason.readAll().contains("is no regular file"));
    EXPECT_TRUE(leftInPending().isEmpty()) << leftInPending().join(",").toStdString();
    EXPECT_TRUE(script().processedNow().isEmpty());
    EXPECT_EQ(captured.text().count("is filed in Jobs/Failed"), 1) << captured.text().toStdString();
    EXPECT_TRUE(spinUntil([] { return Defaults::standard().integerForKey(QAVO_JobFolders::kJobsFailedKey) == 1; }));
}

// A job is processed only by the processor that claimed it: one whose bundle another processor
// moved away first is let go at once, and the next job is taken.
TEST_F(JobFoldersTest, AJobAnotherProcessorClaimedFirstIsLeftToIt)
{
    std::atomic<bool> release{false};
    // Keeps the queue busy with First, so that Taken can be moved away after the queue was started
    // and before its turn comes.
    script().during = [&](const QString& name) {
        while (name == "First.qavojob" && !release)
            QThread::msleep(10);
    };
    makeBundle(pending(), "First.qavojob", today(9, 0));
    makeBundle(pending(), "Taken.qavojob", today(9, 5));
    makeBundle(pending(), "Third.qavojob", today(9, 10));
    startProcessor();
    ASSERT_TRUE(spinUntil([] { return script().processedNow() == QStringList({"First.qavojob"}); }, 15000));
    // Another processor's claim: the bundle leaves the pending folder for its claim folder.
    const QString other = QDir(QAVO_JobClaims::claimsFolder(pending())).filePath("OTHERMACHINE0000_1_1_x");
    ASSERT_TRUE(QDir().mkpath(other));
    // The same move by which a processor claims a job. If the queue still lists Taken, its own
    // claim now finds nothing to move, and it has to go on to Third without reporting a failure.
    ASSERT_TRUE(QDir().rename(QDir(pending()).filePath("Taken.qavojob"), QDir(other).filePath("Taken.qavojob")));
    release = true;
    ASSERT_TRUE(spinUntil([] { return entries(QAVO::qavoDirectoryJobsCompleted()).size() == 2; }, 20000));
    spinFor(500);
    EXPECT_EQ(script().processedNow(), QStringList({"First.qavojob", "Third.qavojob"}));
    // The other claim is fresh, so it is neither taken back nor touched.
    EXPECT_TRUE(QFileInfo(QDir(other).filePath("Taken.qavojob")).isDir());
    QDir(other).removeRecursively();
}
