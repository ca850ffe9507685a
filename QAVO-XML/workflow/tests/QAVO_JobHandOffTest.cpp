/*
 * Follows an assembled job to the place where its bundle folder ends up: the shopping cart, the
 * processor's pending folder, or Jobs/Outgoing while the pending folder is out of reach. The
 * fixture installs its own functions for the processor's folders, so a test decides whether the
 * processor can be reached and can count its starts. Bundles are written while the event loop
 * runs, so the tests collect completions in a Landing and spin until the expected number has come.
 * Recovery at start, the registration address, launches through desktop entries and the prepaid
 * record are covered as well.
 */
#include "WorkflowFakes.h"

#include "QAVO_ImageURL.h"
#include "QAVO_JobHandOff.h"
#include "QAVO_PackageDocument.h"

#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_Network.h"
#include "Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace {

// Whether an alert on screen says it (in its message or its details).
bool alertContaining(const QString& text)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // The cast gives null for widgets of other kinds. Hidden boxes do not count, so an alert
        // that was already answered cannot satisfy a later wait.
        const auto* box = qobject_cast<QMessageBox*>(top);
        if (box && box->isVisible() && (box->text().contains(text) || box->informativeText().contains(text)))
            return true;
    }
    return false;
}

// Collects what the completion callbacks deliver, in the order they come: bundles and errors at
// the same index belong to one call. The counter is raised last, so once it has the expected value
// both lists are filled that far.
struct Landing
{
    QList<QUrl> bundles;
    QList<Error> errors;
    int calls = 0;
};

// Puts a processor under the control of the test: its reachability, its pending folder and its
// launch are functions of this fixture, while cart and outgoing folder are those of the data tree.
class JobHandOffTest : public WorkflowTest
{
protected:
    void SetUp() override
    {
        WorkflowTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        // Must exist beforehand, because handing off does not create a missing pending folder.
        QDir().mkpath(pending());
        // Functions and not values, so that a test can change the reachability or rename the
        // folder midway. They hold a pointer to this fixture and must not stay installed after it
        // is gone.
        QAVO_JobHandOff::setProcessorFolders({[this] { return reachable; }, [] { return false; },
                                              [this] { return QUrl::fromLocalFile(pending()); }, [this] { ++launches; }});
        // Without this setting the built-in registration address applies, which
        // RegistrationAddress checks first.
        Defaults::standard().removeObjectForKey(QAVO_JobHandOff::kPrefRemoteUrlForRegisterEmailKey);
    }
    void TearDown() override
    {
        // Done first, because the installed functions point into this fixture object.
        QAVO_JobHandOff::setProcessorFolders({});
        // The cart mode key is reset even though no test writes it: answering an alert with "Add
        // to Shopping Cart" switches it on.
        for (const QString& key : {QAVO_JobHandOff::kPrefShoppingCartSendsToMacPOSKey, QAVO_JobHandOff::kPrefShoppingCartPOSBackendKey,
                                   QAVO_JobHandOff::kPrefShoppingCartModeKey, QAVO_JobHandOff::kPrefRemoteUrlForRegisterEmailKey})
            Defaults::standard().removeObjectForKey(key);
        // Cart and outgoing folder are not inside the temporary folder and do not vanish with it.
        // Bundles left there would turn up in the next test's listings.
        QDir(QAVO::qavoDirectoryJobsCart().toLocalFile()).removeRecursively();
        QDir(QAVO::qavoDirectoryJobsOutgoing().toLocalFile()).removeRecursively();
        WorkflowTest::TearDown();
    }
    QString pending() const { return folder.filePath(QStringLiteral("Pending")); }
    // The bundles are written here before they are moved on; the same folder also holds the photo.
    QUrl temporary() const { return QUrl::fromLocalFile(folder.path()); }

    // A job with one package and one photo, as the assembly makes it.
    QAVO_JobAssembly::Result assembled(bool nextCustomer = false)
    {
        // Each call overwrites the same photo, so several jobs of one test have equal content and
        // differ only in their bundles.
        const QString photo = folder.filePath(QStringLiteral("7_0001.jpg"));
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::darkGray);
        EXPECT_TRUE(image.save(photo, "JPEG"));
        QAVO_JobAssembly::Result result;
        result.job = QAVO_JobDocument::make();
        result.job->setCustomerCode(QStringLiteral("7"));
        result.job->addPackages({QAVO_PackageDocument::make()});
        result.job->addImages({QVariant(QUrl::fromLocalFile(photo))});
        result.promptForNextCustomer = nextCustomer;
        return result;
    }
    void handOff(const QAVO_JobHandOff::Station& station, const QAVO_JobAssembly::Result& result, Landing& landing,
                 const QUrl& into = {})
    {
        // An empty target stands for the fixture's temporary folder. The callback keeps a
        // reference to the caller's Landing, so a test has to wait for its completions before that
        // variable goes out of scope.
        QAVO_JobHandOff::handOff(station, into.isEmpty() ? temporary() : into, result, [&landing](const QUrl& bundle, const Error& error) {
            landing.bundles.append(bundle);
            landing.errors.append(error);
            ++landing.calls;
        });
    }
    QTemporaryDir folder;
    // Read anew at each query, so a test may change it at any point before the hand-off.
    bool reachable = true;
    // Counts calls of the installed launch function; no program is started by it.
    int launches = 0;
};

} // namespace

// The time first (names sort as written), then the machine-unique identifier that tells apart the
// bundles stations write into one pending folder in the same millisecond.
TEST(QAVO_JobHandOffNames, BundleNameCarriesMillisecondsAndTheMachineUniqueIdentifier)
{
    // The 89 milliseconds have to be written as .089. Unpadded, .89 would sort after .100 and the
    // names would no longer follow the time.
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    EXPECT_EQ(QAVO_JobHandOff::bundleName(when, QStringLiteral("ABCDEFGHJKLMNPQRSTUV")),
              QStringLiteral("2026-03-04_05-06-07.089_ABCDEFGHJKLMNPQRSTUV.qavojob"));
    // With a fixed moment only the identifier is free: twenty characters out of 1 to 9 and A to Z.
    const QRegularExpression form(QStringLiteral("^2026-03-04_05-06-07\\.089_[1-9A-Z]{20}\\.qavojob$"));
    const QString first = QAVO_JobHandOff::bundleName(when);
    const QString second = QAVO_JobHandOff::bundleName(when);
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    // Both names are made for the same moment, so only the identifier can keep them apart.
    EXPECT_NE(first, second);
}

TEST_F(JobHandOffTest, TwoQuickSubmissionsInCartModeGiveTwoBundlesInOrder)
{
    QAVO_JobHandOff::Station station;
    station.shoppingCartMode = true;
    Landing landing;
    // Two submissions with no wait in between, so the second is made before the first has been
    // reported as landed.
    handOff(station, assembled(), landing);
    handOff(station, assembled(), landing);
    ASSERT_TRUE(spinUntil([&] { return landing.calls == 2; }, 10000));
    ASSERT_FALSE(landing.errors[0]) << landing.errors[0].localizedDescription().toStdString();
    const QString cart = QAVO::qavoDirectoryJobsCart().toLocalFile();
    for (const QUrl& bundle : landing.bundles) {
        // cleanPath drops a trailing slash, which would make equal folders compare as different.
        EXPECT_EQ(QFileInfo(bundle.toLocalFile()).path(), QDir::cleanPath(cart));
        EXPECT_TRUE(QFileInfo(bundle.toLocalFile()).isDir());
        EXPECT_TRUE(QFile::exists(QDir(bundle.toLocalFile()).filePath(QStringLiteral("job.xml"))));
    }
    // The bundles are listed in order of completion and the names begin with the time, so this
    // ties the order of landing to the order of the names.
    EXPECT_LT(landing.bundles[0].fileName(), landing.bundles[1].fileName());   // names sort as written
    // A job in the cart is not yet the processor's business: no launch, and the pending folder
    // stays empty.
    EXPECT_EQ(launches, 0);
    EXPECT_TRUE(QDir(pending()).isEmpty());
}

TEST_F(JobHandOffTest, WithoutCartTheBundleGoesToThePendingFolderAndStartsTheProcessor)
{
    auto* workflow = makeWorkflow();
    // Taken from a new controller and not built by hand, which also shows that such a controller
    // is not in cart mode.
    QAVO_JobHandOff::Station station = QAVO_JobHandOff::stationOf(workflow);
    EXPECT_FALSE(station.shoppingCartMode);
    Landing landing;
    handOff(station, assembled(), landing);
    ASSERT_TRUE(spinUntil([&] { return landing.calls == 1; }, 10000));
    EXPECT_EQ(QFileInfo(landing.bundles[0].toLocalFile()).path(), pending());
    EXPECT_TRUE(QFileInfo(landing.bundles[0].toLocalFile()).isDir());
    EXPECT_EQ(launches, 1);
    // No temporary bundle stays behind.
    EXPECT_TRUE(QDir(folder.path()).entryList({QStringLiteral("*.qavojob")}).isEmpty());
}

TEST_F(JobHandOffTest, UnreachableProcessorOffersCartOrDiscard)
{
    reachable = false;
    Landing discarded;
    // The empty braces are a default station, which is not in cart mode, so the job is meant for
    // the processor and its reachability matters.
    handOff({}, assembled(), discarded);
    QMessageBox* box = nullptr;
    // visibleAlert gives null until the alert is on screen. The assignment within the condition
    // keeps the box for the answer below.
    ASSERT_TRUE(spinUntil([&] { return (box = visibleAlert(QAVO_JobHandOff::kUnreachableMessage)); }, 10000));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Do you want to save this job in the shopping cart or discard it"));
    answerAlert(box, QStringLiteral("Discard"));
    ASSERT_TRUE(spinUntil([&] { return discarded.calls == 1; }, 5000));
    // Discarding completes the hand-off too, with an empty URL in place of a bundle, so a caller
    // waiting for the completion gets it either way.
    EXPECT_TRUE(discarded.bundles[0].isEmpty());
    EXPECT_TRUE(QDir(folder.path()).entryList({QStringLiteral("*.qavojob")}).isEmpty());

    // The second round has its own Landing, so its count starts again at zero.
    Landing kept;
    handOff({}, assembled(), kept);
    ASSERT_TRUE(spinUntil([&] { return (box = visibleAlert(QAVO_JobHandOff::kUnreachableMessage)); }, 10000));
    answerAlert(box, QStringLiteral("Add to Shopping Cart"));
    ASSERT_TRUE(spinUntil([&] { return kept.calls == 1; }, 5000));
    EXPECT_EQ(QFileInfo(kept.bundles[0].toLocalFile()).path(), QDir::cleanPath(QAVO::qavoDirectoryJobsCart().toLocalFile()));
    EXPECT_TRUE(QFileInfo(kept.bundles[0].toLocalFile()).isDir());
    // The answer has a lasting effect: it turns cart mode on in the settings and does more than
    // move this one job.
    EXPECT_TRUE(Defaults::standard().boolForKey(QAVO_JobHandOff::kPrefShoppingCartModeKey));
    EXPECT_EQ(launches, 0);
}

TEST_F(JobHandOffTest, AFailedWriteReachesTheOperatorWithItsReason)
{
    // A file where the temporary folder should be: nothing can be written into it.
    const QString blocked = folder.filePath(QStringLiteral("not-a-folder"));
    // Only its existence as a plain file matters, as no folder or file can be made below it.
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Landing landing;
    handOff({}, assembled(), landing, QUrl::fromLocalFile(blocked));
    ASSERT_TRUE(spinUntil([&] { return landing.calls == 1; }, 10000));
    EXPECT_TRUE(landing.bundles[0].isEmpty());
    ASSERT_TRUE(landing.errors[0]);
    EXPECT_TRUE(landing.errors[0].localizedDescription().startsWith(QStringLiteral("The order could not be saved:\n")));
    // The first line of the message is fixed. A text longer than that line means that a reason
    // follows the line break.
    EXPECT_GT(landing.errors[0].localizedDescription().size(), QStringLiteral("The order could not be saved:\n").size());
    EXPECT_EQ(launches, 0);
}

// A bundle that cannot reach the pending folder is not reported as sent: the operator sees why and
// where it stays (Jobs/Outgoing of the data tree, not a folder of this run), and the next start of
// the station hands it on.
// The processor's folder cannot be reached (a share that went away): the orders are kept in
// Jobs/Outgoing, the operator is told once, and they are handed on by themselves as soon as the
// folder is back, without a restart of the station.
TEST_F(JobHandOffTest, KeptOrdersAreHandedOnByThemselvesWhenTheFolderIsBack)
{
    const QString away = folder.filePath(QStringLiteral("PendingAway"));
    // Renamed and not deleted, so that the same folder can come back later in the test.
    ASSERT_TRUE(QDir().rename(pending(), away));
    const QUrl outgoing = QAVO::qavoDirectoryJobsOutgoing();
    Landing landing;
    // Written straight into Jobs/Outgoing, so a bundle that cannot be handed on is already where
    // it is to be kept.
    handOff({}, assembled(), landing, outgoing);
    handOff({}, assembled(), landing, outgoing);
    ASSERT_TRUE(spinUntil([&] { return landing.calls == 2; }, 10000));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(landing.errors[i]);
        // This error has a code of its own and comes together with the bundle's URL. After a
        // failed write the URL is empty, here the bundle exists and the operator is told where.
        EXPECT_TRUE(landing.errors[i].is(QStringLiteral("QAVO Errors"), QAVO_JobHandOff::kHandOffFailedCode));
        EXPECT_TRUE(landing.errors[i].localizedDescription().contains(QDir::cleanPath(outgoing.toLocalFile())));
        EXPECT_EQ(QFileInfo(landing.bundles[i].toLocalFile()).path(), QDir::cleanPath(outgoing.toLocalFile()));
    }
    // Told once, not once per order; and the processor's folder is not made where it is missing.
    ASSERT_TRUE(spinUntil([] { return alertContaining(QStringLiteral("handed on by itself")); }));
    // alertContaining stops at the first match and cannot tell one alert from two, so the visible
    // boxes are counted here.
    int alerts = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (const auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && box->text().contains(QStringLiteral("could not be handed")))
            ++alerts;
    EXPECT_EQ(alerts, 1);
    // Leaves time in which the missing folder might be created. It must not be, or orders would go
    // into a folder that merely has the right name.
    spinFor(2500);
    EXPECT_FALSE(QFileInfo::exists(pending()));

    // The share is back: both arrive, nothing stays behind.
    ASSERT_TRUE(QDir().rename(away, pending()));
    // Nothing is called to set this off; renaming the folder back has to be enough, hence the long
    // limit.
    ASSERT_TRUE(spinUntil([&] { return QDir(pending()).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs).size() == 2; }, 15000));
    QStringList names;
    for (const QUrl& bundle : landing.bundles)
        names.append(bundle.fileName());
    names.sort();
    // Both sides are sorted by name, so this compares which bundles arrived, and shows that they
    // kept their names on the way.
    EXPECT_EQ(QDir(pending()).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs, QDir::Name), names);
    EXPECT_TRUE(QDir(outgoing.toLocalFile()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// In cart mode an unpaid bundle left in Jobs/Outgoing goes into the cart; one the register already
// released goes to the processor, never back into the cart to be charged again; what is no bundle
// is reported and left.
TEST_F(JobHandOffTest, RecoveryAtStartSendsPaidBundlesOnAndReportsWhatIsNoBundle)
{
    const QString outgoing = QAVO::qavoDirectoryJobsOutgoing().toLocalFile();
    // An empty job.xml is enough to be taken for a bundle. What sets broken.qavojob apart, further
    // down, is that it has none.
    for (const QString& name : {QStringLiteral("unpaid.qavojob"), QStringLiteral("paid.qavojob")}) {
        ASSERT_TRUE(QDir().mkpath(QDir(outgoing).filePath(name)));
        QFile xml(QDir(outgoing).filePath(name + QStringLiteral("/job.xml")));
        ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    }
    // recoverOutgoing is given only the station and a callback, so it must learn of the release
    // from what this call has recorded for the bundle.
    ASSERT_TRUE(QAVO_JobHandOff::markReleased(QUrl::fromLocalFile(QDir(outgoing).filePath(QStringLiteral("paid.qavojob"))), QStringLiteral("register")));
    ASSERT_TRUE(QDir().mkpath(QDir(outgoing).filePath(QStringLiteral("broken.qavojob"))));   // no job document
    QAVO_JobHandOff::Station station;
    // With cart mode on, the paid bundle in the pending folder shows that the release outweighs
    // the mode.
    station.shoppingCartMode = true;
    Landing recovered;
    QAVO_JobHandOff::recoverOutgoing(station, [&recovered](const QUrl& bundle, const Error& error) {
        recovered.bundles.append(bundle);
        recovered.errors.append(error);
        ++recovered.calls;
    });
    // Two completions are awaited for three folders: those of the paid and the unpaid bundle. The
    // broken one is announced by an alert.
    ASSERT_TRUE(spinUntil([&] { return recovered.calls == 2; }, 10000));
    EXPECT_EQ(QDir(pending()).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs), QStringList{QStringLiteral("paid.qavojob")});
    EXPECT_TRUE(QFileInfo(QDir(QAVO::qavoDirectoryJobsCart().toLocalFile()).filePath(QStringLiteral("unpaid.qavojob"))).isDir());
    EXPECT_EQ(QDir(outgoing).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("broken.qavojob")});
    EXPECT_TRUE(spinUntil([] { return alertContaining(QStringLiteral("broken.qavojob")); }));
    QDir(QDir(outgoing).filePath(QStringLiteral("broken.qavojob"))).removeRecursively();
}

TEST_F(JobHandOffTest, RegistrationAddress)
{
    Defaults& defaults = Defaults::standard();
    // The code is percent-encoded: the space becomes %20 and the ampersand %26, which would
    // otherwise start another query parameter.
    EXPECT_EQ(QAVO_JobHandOff::registrationAddress(QStringLiteral("A B&C")),
              QStringLiteral("qavobrowser://http://127.0.0.1:9090/qavoregistration/?code=A%20B%26C"));
    // The end, %233, is %23 for the number sign followed by the digit 3. Left as it is, that sign
    // would begin a fragment and cut the code short.
    EXPECT_EQ(QAVO_JobHandOff::registrationAddress(QStringLiteral("x=1+2#3")),
              QStringLiteral("qavobrowser://http://127.0.0.1:9090/qavoregistration/?code=x%3D1%2B2%233"));
    struct Case { QString setting; QString address; };
    const QList<Case> cases = {
        {QStringLiteral("https://reg.example/?c=%@&lang=de"), QStringLiteral("qavobrowser://https://reg.example/?c=42")},
        {QStringLiteral("qavobrowser://https://reg.example/%@"), QStringLiteral("qavobrowser://https://reg.example/42")},
        {QStringLiteral("https://reg.example/fixed"), QStringLiteral("qavobrowser://https://reg.example/fixed")},
        {QString(QLatin1String("")), QString()},
    };
    for (const Case& c : cases) {
        defaults.setString(QAVO_JobHandOff::kPrefRemoteUrlForRegisterEmailKey, c.setting);
        EXPECT_EQ(QAVO_JobHandOff::registrationAddress(QStringLiteral("42")), c.address) << c.setting.toStdString();
    }
}

TEST_F(JobHandOffTest, ASubmissionOfTheWorkflowControllerEndsInThePendingFolder)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    areaOf(workflow)->setTemplateObject(makeFakeTemplate());
    // Used only for the photo it puts on disk; the controller assembles its own job from the
    // package and the item below.
    const QAVO_JobAssembly::Result sample = assembled();
    // Held in a variable for the whole test, since the controller is given only the raw pointer.
    const QAVO_ImageURLPtr photo = QAVO_ImageURL::initWithURL(sample.job->images().value(0));
    QAVO_JobAssembly::Sender sender;
    sender.package = QAVO_PackageDocument::make();
    Landing landing;
    workflow->sendToProcessorWithImageItems(sender, {photo.get()}, false, false, [&landing](const QUrl& bundle, const Error& error) {
        landing.bundles.append(bundle);
        landing.errors.append(error);
        ++landing.calls;
    });
    ASSERT_TRUE(spinUntil([&] { return landing.calls == 1; }, 10000));
    ASSERT_FALSE(landing.errors[0]) << landing.errors[0].localizedDescription().toStdString();
    // The controller's hand-off uses the folder functions installed in SetUp, so the bundle
    // arrives in the fixture's folder.
    EXPECT_EQ(QFileInfo(landing.bundles[0].toLocalFile()).path(), pending());
    // The photo travels in the bundle (under its path relative to the images base).
    QDirIterator photos(QDir(landing.bundles[0].toLocalFile()).filePath(QStringLiteral("Images")), {QStringLiteral("7_0001.jpg")},
                        QDir::Files, QDirIterator::Subdirectories);
    EXPECT_TRUE(photos.hasNext());
}

TEST_F(JobHandOffTest, TheCartsJobForAPLUWorksOnACopyOfTheNamedPhotoAndStaysInOutgoing)
{
    // The maker turns a package file into a package object. It is set through a static function,
    // so it is taken back at the end of the test.
    QAVO_Package::setMaker([](const QUrl& url) -> QAVO_PackagePtr { return QAVO_PackageDocument::withObject(url); });
    QAVO::packagesInQavoDirectory();
    const QString packages = QAVO::qavoDirectoryPackages().toLocalFile();
    ASSERT_TRUE(QDir().mkpath(packages));
    QFile xml(QDir(packages).filePath(QStringLiteral("ADD-1_Extra.xml")));
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    xml.write(R"(<package name="Extra" plucode="ADD-1" version="1.0"/>)");
    xml.close();
    // A new package file is not known at once, so the lookup by its code is repeated until it
    // succeeds.
    ASSERT_TRUE(spinUntil([] { return QAVO::packageForPLU(QStringLiteral("ADD-1")) != nullptr; }, 10000));

    WorkflowViewControllerQV* workflow = makeWorkflow();
    areaOf(workflow)->setTemplateObject(makeFakeTemplate());
    const QUrl photo = assembled().job->images().value(0);
    // Makes one photo the shown one, so that the job has a wrong photo it could pick.
    browserOf(workflow)->choose(photo);
    ASSERT_TRUE(spinUntil([&] { return workflow->urlImage() == photo; }, 2000));
    QList<QUrl> written;
    const QUrl named = QUrl::fromLocalFile(folder.filePath(QStringLiteral("named.jpg")));
    // Same content under another name, so the name tells which of the two photos the job took.
    ASSERT_TRUE(QFile::copy(photo.toLocalFile(), named.toLocalFile()));
    // The job is returned at once, while the bundle's URL follows through the callback when it has
    // been written.
    const QAVO_JobDocumentPtr job = workflow->jobForPackagePLU(QStringLiteral("ADD-1"), named, 3, [&](const QUrl& bundle) { written.append(bundle); });
    ASSERT_TRUE(job);
    ASSERT_EQ(job->packages().size(), 1);
    EXPECT_EQ(job->packages().first()->quantityMultiplier(), std::optional<qint64>(3));
    // The quantity belongs to the job's copy. Set on the registered package, it would carry over
    // into the next order for the same code.
    EXPECT_NE(QAVO::packageForPLU(QStringLiteral("ADD-1"))->quantityMultiplier(), std::optional<qint64>(3));
    EXPECT_EQ(job->images(), QList<QUrl>{named});   // the photo the register named, not the one shown
    ASSERT_TRUE(spinUntil([&] { return !written.isEmpty(); }, 10000));
    EXPECT_EQ(QFileInfo(written.first().toLocalFile()).path(), QDir::cleanPath(QAVO::qavoDirectoryJobsOutgoing().toLocalFile()));
    EXPECT_TRUE(QFileInfo(written.first().toLocalFile()).isDir());
    // The bundle only waits in Jobs/Outgoing; writing it does not start the processor.
    EXPECT_EQ(launches, 0);
    QDir(written.first().toLocalFile()).removeRecursively();

    written.clear();
    // An unknown code gives no job, but the callback still comes, with an empty URL, so a caller
    // waiting for it is not left hanging.
    EXPECT_FALSE(workflow->jobForPackagePLU(QStringLiteral("NO-SUCH"), QUrl(), 1, [&](const QUrl& bundle) { written.append(bundle); }));
    ASSERT_TRUE(spinUntil([&] { return !written.isEmpty(); }, 2000));
    EXPECT_TRUE(written.first().isEmpty());
    // The packages folder is not part of the temporary folder, so the file has to be removed by
    // hand.
    QFile::remove(xml.fileName());
    QAVO_Package::setMaker({});
}

#ifdef QAVO_LAUNCH_RECORDER
namespace {

// Programs started through desktop entries of the test's own XDG folders, each a recorder that
// notes its arguments; only those are stopped afterwards, by their process ids.
class RecordedLaunchTest : public JobHandOffTest
{
protected:
    void TearDown() override
    {
        // The record file is read here while the temporary folder still exists; it is the only
        // place where the process ids are noted.
        for (const QStringList& launch : launches())
            ::kill(pid_t(launch.value(0).toLongLong()), SIGTERM);
        // The entries lie in the user's application and preference folders, not in the temporary
        // one. Left there, they would send later launches to the recorder.
        for (const QString& file : std::as_const(m_files))
            QFile::remove(file);
        JobHandOffTest::TearDown();
    }
    // QSaveFile puts the file under its name only on commit, so a reader of the folder does not
    // meet a half-written entry. The path is noted for removal after that. A failed ASSERT ends
    // this helper, not the test that called it.
    void writeFile(const QString& path, const QString& text)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QSaveFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        ASSERT_TRUE(file.commit());
        m_files.append(path);
    }
    // The command line is the recorder, the record file and then the argument, which may be a
    // field code such as %u that the launch replaces with the address. Extra text is appended as
    // whole lines. All parts are filled in by a single arg() call, so a percent sign in one of
    // them is not taken for a place marker.
    void installEntry(const QString& identifier, const QString& extra = {}, const QString& argument = {})
    {
        writeFile(Paths::userApplicationSupport() + QStringLiteral("/applications/") + identifier + QStringLiteral(".desktop"),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"%1\" %2 %3\n%4")
                      .arg(QStringLiteral(QAVO_LAUNCH_RECORDER), record(), argument, extra));
    }
    QString record() const { return folder.filePath(QStringLiteral("record.txt")); }
    // Each launch: its process id, then its arguments.
    QList<QStringList> launches() const
    {
        // One line per launch with tabs between the fields. A missing file gives an empty list, so
        // this can be polled before anything was started.
        QList<QStringList> found;
        QFile file(record());
        if (file.open(QIODevice::ReadOnly))
            for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
                found.append(line.split(u'\t'));
        return found;
    }

    QStringList m_files;
};

} // namespace

TEST_F(RecordedLaunchTest, APendingJobStartsTheProcessorOnce)
{
    installEntry(QAVO::bundleIdentifierForQAVOProcessor());
    // As in the fixture, but with the launch function left empty, so that the start goes through
    // the desktop entry installed above.
    QAVO_JobHandOff::setProcessorFolders({[] { return true; }, [] { return false; },
                                          [this] { return QUrl::fromLocalFile(pending()); }, {}});
    Landing landing;
    QAVO_JobHandOff::Station station;
    handOff(station, assembled(), landing);
    handOff(station, assembled(), landing);
    ASSERT_TRUE(spinUntil([&] { return landing.calls == 2; }, 10000));
    EXPECT_EQ(QDir(pending()).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs).size(), 2);
    ASSERT_TRUE(spinUntil([&] { return launches().size() == 1; }, 10000));
    // Keeps running after the first launch, so that a second one would have time to write its
    // line.
    spinFor(1500);
    EXPECT_EQ(launches().size(), 1);
}

TEST_F(RecordedLaunchTest, TheRegistrationBrowserGetsTheAddressAsWritten)
{
    installEntry(QStringLiteral("qavobrowser-recorder"), QStringLiteral("MimeType=x-scheme-handler/qavobrowser;\n"),
                 QStringLiteral("%u"));
    // The entry's MimeType line says that the recorder can open the scheme; this file makes it the
    // default for it.
    writeFile(Paths::userPreferences() + QStringLiteral("/mimeapps.list"),
              QStringLiteral("[Default Applications]\nx-scheme-handler/qavobrowser=qavobrowser-recorder.desktop\n"));
    QAVO_JobHandOff::promptForEmail(QStringLiteral("A B&C"));
    ASSERT_TRUE(spinUntil([&] { return !launches().isEmpty(); }, 10000));
    // Field 0 is the process id, so field 1 is the first argument. %20 and %26 have to arrive
    // exactly so, neither decoded nor encoded a second time.
    EXPECT_EQ(launches().first().value(1), QStringLiteral("qavobrowser://http://127.0.0.1:9090/qavoregistration/?code=A%20B%26C"));
}
#endif

TEST(QAVO_JobHandOffPrepaid, ReplyErrorsShownByTheSetting)
{
    const QVariantMap missingEmail = {{QStringLiteral("status"), QStringLiteral("error")}, {QStringLiteral("msg"), QStringLiteral("Unable to RELEASE email now")}};
    const QVariantMap other = {{QStringLiteral("status"), QStringLiteral("error")}, {QStringLiteral("msg"), QStringLiteral("bad account")}};
    const QVariantMap noMessage = {{QStringLiteral("status"), QStringLiteral("error")}};
    const QVariantMap fine = {{QStringLiteral("status"), QStringLiteral("ok")}};
    struct Case { QVariant reply; bool ignore; bool shown; };
    // With the setting on, the e-mail message and a reply without any message stay silent, but
    // "bad account" is shown all the same. With it off, all error replies tried here are shown. An
    // ok status is no error.
    const QList<Case> cases = {{missingEmail, true, false}, {missingEmail, false, true}, {noMessage, true, false},
                               {noMessage, false, true}, {other, true, true}, {fine, false, false}};
    for (const Case& c : cases)
        EXPECT_EQ(QAVO_JobHandOff::prepaidReplyError(c.reply, {}, c.ignore).has_value(), c.shown) << c.reply.toMap().value("msg").toString().toStdString();
    const std::optional<Error> shown = QAVO_JobHandOff::prepaidReplyError(other, {}, false);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->is(QStringLiteral("QAVO_Network_Error"), 2));
    // The server's message is set in quotes on a second line, indented by a tab.
    EXPECT_EQ(shown->localizedDescription(), QStringLiteral("The prepaid count upload has failed:\n\t'bad account'"));
    // Without a reply the transport error is shown.
    EXPECT_TRUE(QAVO_JobHandOff::prepaidReplyError({}, Error(QStringLiteral("NSURLErrorDomain"), -1004), true).has_value());
}

TEST(QAVO_JobHandOffPrepaid, OnlyACompleteRecordGoesOutAndOnlyOverHttps)
{
    // Five of the six required entries. Each later step removes the cause of the previous refusal,
    // so each refusal has one reason only.
    QVariantMap record = {{QStringLiteral("account"), QStringLiteral("a")}, {QStringLiteral("locationid"), QStringLiteral("l")},
                          {QStringLiteral("code"), QStringLiteral("c")}, {QStringLiteral("macposid"), QStringLiteral("m")},
                          {QStringLiteral("heroimage"), QStringLiteral("h.jpg")}};
    Defaults::standard().setString(MRVKLN_Network::kUploadURLKey, QStringLiteral("http://127.0.0.1:9/upload"));
    EXPECT_FALSE(QAVO_JobHandOff::uploadPrepaidRecord(record));   // no "purchased"
    record.insert(QStringLiteral("purchased"), QStringLiteral("2"));
    // The record is complete by now, so the address is the only reason left.
    EXPECT_FALSE(QAVO_JobHandOff::uploadPrepaidRecord(record));   // http is refused
    record.insert(QStringLiteral("extra"), 1);
    // The address is https from here on, which leaves the surplus entry as the reason for the last
    // refusal.
    Defaults::standard().setString(MRVKLN_Network::kUploadURLKey, QStringLiteral("https://127.0.0.1:9/upload"));
    EXPECT_FALSE(QAVO_JobHandOff::uploadPrepaidRecord(record));   // seven entries
    Defaults::standard().removeObjectForKey(MRVKLN_Network::kUploadURLKey);
}
