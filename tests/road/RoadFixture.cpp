/*
 * Sets up a clean data tree and a private print queue, runs the processor on them as a separate
 * process, and gives tests the means to submit orders and inspect the results. The constructor
 * clears what an earlier test left and writes the starter data; settings can then be changed
 * before the processor is started. An order goes from generated photos to a bundle in a staging
 * folder and is then renamed into the pending folder. Results are read back from folders, logs,
 * the scheduler and the database. Setup failures are kept as text in the fixture, so a test has to
 * check failure() before it goes on.
 */
#include "RoadFixture.h"

#include "OrphanReaper.h"
#include "Plist.h"
#include "StationProcess.h"

#include "QAVO.h"
#include "QAVO_JobHandOff.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_Template.h"
#include "StarterDataSet.h"

#include "Error.h"
#include "Fixtures.h"
#include "RunProcess.h"
#include "SpinUntil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>


namespace QavoRoad {

const QString RoadFixture::kProcessorIdentifier = QStringLiteral("com.vantorel.QAVO-Processor64");
const QString RoadFixture::kQueue = QStringLiteral("RoadPrinter");
const QString RoadFixture::kPaperID = QStringLiteral("w288h432");
const QString RoadFixture::kPackagePLU = QStringLiteral("ROAD");
const QString RoadFixture::kTemplateName = QStringLiteral("Road 4x6");

namespace {

const QString kPrintOutputName = QStringLiteral("Road Print");
const QString kFileOutputName = QStringLiteral("Road Files");
const QString kPackageName = QStringLiteral("Road Package");
const QString kPrintToFileSet = QStringLiteral("Path 1");

// cleanPath drops a trailing slash, so the folders can be joined and compared in one form.
QString folderOf(const QUrl& url)
{
    return QDir::cleanPath(url.toLocalFile());
}

// Removes what a folder holds, keeping the folder.
void emptyFolder(const QString& path)
{
    // removeRecursively takes the folder itself away too, so it is made again; a folder that did
    // not exist is created here.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
}

QString processorLogFolder()
{
    return qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/logs/Qavo");
}

// The parent of a process, from its stat line; 0 when it is gone.
qint64 parentOf(qint64 pid)
{
    // The name in parentheses may itself hold spaces or parentheses, so the fields are counted
    // from the last one that closes. From "42 (a b) S 7 42" the rest is "S 7 42", and field 1
    // gives the parent, 7.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : text.mid(close + 2).split(' ');
    return fields.size() > 2 ? fields.at(1).toLongLong() : 0;
}

} // namespace

RoadFixture::RoadFixture()
{
    // Left behind by an earlier test of this program.
    for (const QString& folder : {pendingFolder(), completedFolder(), failedFolder(), databaseFolder(), printToFileFolder()})
        emptyFolder(folder);
    // Otherwise a setting made through setProcessorSetting() in one test would still hold in the
    // next.
    QFile::remove(QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation))
                      .filePath(kProcessorIdentifier + QStringLiteral(".plist")));
    // waitForProcessorLog() counts over all log files, so a start-up line of an earlier test would
    // end the wait before the new processor is up.
    QDir(processorLogFolder()).removeRecursively();

    QByteArray description = QavoTest::PrivateCups::kPassThroughDescription;
    // Makes the pass-through entry of the printer description accept JPEG instead of PDF, so that
    // the pages reach the printer as the processor sent them.
    description.replace("application/pdf 0 -", "image/jpeg 0 -");
    m_cups = std::make_unique<QavoTest::PrivateCups>(
        QList<QavoTest::PrivateCups::Queue>{{kQueue, QStringLiteral("Road Printer"), QStringLiteral("Maker DS620"), description, true}});
    if (!m_cups->isRunning()) {
        fail(QStringLiteral("no private CUPS: ") + m_cups->failure());
        return;
    }
    writeDataTree();
}

RoadFixture::~RoadFixture()
{
    // The order matters: the processor goes first, then the reaper clears its watchdog and any
    // relaunched process, and the bus they use goes last. Left to the members' own destruction,
    // the bus would go before the reaper. The private CUPS outlives all three, as it is destroyed
    // after this body.
    m_processor.reset();
    m_reaper.reset();   // kills and reaps the watchdog and whatever it relaunched
    m_bus.reset();
}

void RoadFixture::fail(const QString& why)
{
    // The first failure is kept, since later ones are often only its consequences.
    if (m_failure.isEmpty())
        m_failure = why;
}

bool RoadFixture::writeDataTree()
{
    // The starter data set of a trial station, under the road's names: a 4x6 template with the photo
    // above and the customer's code below it, the two outputs, the package, the print-to-file set,
    // and the processor's settings (running, with that set).
    StarterDataSet::Plan plan;
    plan.templateName = kTemplateName;
    plan.pageWidth = kPageWidth;
    plan.pageHeight = kPageHeight;
    plan.fileOutputName = kFileOutputName;
    plan.printToFileSet = kPrintToFileSet;
    plan.printToFileFolder = printToFileFolder();
    plan.queue = kQueue;
    plan.printOutputName = kPrintOutputName;
    plan.paperID = kPaperID;
    plan.copies = kCopies;
    plan.packagePLU = kPackagePLU;
    plan.packageName = kPackageName;
    plan.price = QStringLiteral("12.00");
    QString why;
    // The null argument declines the list of written files; packageFile() and
    // previewTemplateFile() work out their paths from a plan again.
    if (!StarterDataSet::writeDataTree(plan, nullptr, &why)) {
        fail(why);
        return false;
    }
    return true;
}

bool RoadFixture::setProcessorSetting(const QString& key, const QVariant& value)
{
    const QString settingsFile =
        QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)).filePath(kProcessorIdentifier + QStringLiteral(".plist"));
    Error error;
    // The whole file is read, changed and written back, so the settings from writeDataTree() and
    // earlier calls stay.
    QVariantMap settings = Plist::readFile(settingsFile, &error).toMap();
    settings.insert(key, value);
    if (!Plist::writeFile(settingsFile, settings, Plist::Format::Xml, &error)) {
        fail(QStringLiteral("the processor's setting %1 was not written: %2").arg(key, error.localizedDescription()));
        return false;
    }
    return true;
}

bool RoadFixture::startProcessor(const QMap<QString, QString>& environment)
{
    // The reaper and the bus are made on the first start and kept for later ones; the reaper
    // stands before any process it has to clear up.
    if (!m_reaper)
        m_reaper = std::make_unique<QavoTest::OrphanReaper>(QList<QByteArray>{"qavo-vantorel", "qavo-watchdog"});
    if (!m_bus)
        m_bus = std::make_unique<QavoStation::PrivateBus>();
    if (m_bus->address().isEmpty()) {
        fail(QStringLiteral("no dbus-daemon for the processor"));
        return false;
    }
    QMap<QString, QString> variables = environment;
    // Inserted after the caller's variables, so it wins over an entry of the same name. The
    // identifier also names the settings file, which is how this process and the fixture come to
    // share it.
    variables.insert(QStringLiteral("QAVO_BUNDLE_IDENTIFIER"), kProcessorIdentifier);
    m_processor = std::make_unique<QavoStation::Station>(m_bus->address(), QStringList(), variables);
    // A live process is not enough: the log must also show the line that it is fully up. On
    // failure the end of its error output goes into the reason.
    if (!m_processor->isRunning() || !waitForProcessorLog(QavoStation::kFullyUp, 1, QavoStation::kStartTimeoutMs)) {
        fail(QStringLiteral("the processor did not come up: ") + m_processor->standardError().right(4000));
        return false;
    }
    return true;
}

bool RoadFixture::isProcessorRunning() const
{
    return processorPid() != 0;
}

qint64 RoadFixture::processorPid() const
{
    // The one qavo-vantorel below this process: started here, or relaunched by the watchdog.
    const qint64 self = QCoreApplication::applicationPid();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Entries such as "self" are not numbers and are passed over.
        if (!number || QavoTest::OrphanReaper::hasEnded(pid_t(pid)))
            continue;
        // The kernel cuts this name to 15 characters; qavo-vantorel has 13 and so compares whole.
        // The watchdog has another name and does not match.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "qavo-vantorel")
            continue;
        // Climbs at most eight parents, so a processor that belongs to another program is not
        // taken for ours. With test 300, watchdog 400 and processor 500, the climb goes 400, 300
        // and answers 500. A parent that is gone reads as 0 and ends the climb.
        for (qint64 up = parentOf(pid), steps = 0; up > 1 && steps < 8; up = parentOf(up), ++steps) {
            if (up == self)
                return pid;
        }
    }
    return 0;
}

QString RoadFixture::processorLog() const
{
    QString text;
    // Read anew on each call and joined in order of file name, so the text also holds the runs
    // before a relaunch.
    for (const QFileInfo& file : QDir(processorLogFolder()).entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile log(file.filePath());
        if (log.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(log.readAll());
    }
    return text;
}

bool RoadFixture::waitForProcessorLog(const QString& text, int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Counts occurrences since the fixture was made, including those of a killed run; to wait
        // for a line to come again, pass a higher count. The thread sleeps between looks and
        // handles no events meanwhile.
        if (processorLog().count(text) >= count)
            return true;
        QThread::msleep(20);
    }
    return false;
}

QString RoadFixture::dataFolder()
{
    return folderOf(QAVO::qavoDirectory());
}

QString RoadFixture::pendingFolder()
{
    return folderOf(QAVO::qavoDirectoryJobsPending());
}

QString RoadFixture::completedFolder()
{
    return folderOf(QAVO::qavoDirectoryJobsCompleted());
}

QString RoadFixture::failedFolder()
{
    return folderOf(QAVO::qavoDirectoryJobsFailed());
}

QString RoadFixture::databaseFolder()
{
    return folderOf(QAVO::qavoDirectoryDatabase());
}

QString RoadFixture::printToFileFolder()
{
    return QDir(dataFolder()).filePath(QStringLiteral("Road Files"));
}

QString RoadFixture::packageFile()
{
    // The plan has to carry the same PLU and name as the one in writeDataTree(), so that both mean
    // the same package.
    StarterDataSet::Plan plan;
    plan.packagePLU = kPackagePLU;
    plan.packageName = kPackageName;
    return StarterDataSet::packageFile(plan);
}

QString RoadFixture::previewTemplateFile()
{
    StarterDataSet::Plan plan;
    plan.templateName = kTemplateName;
    return StarterDataSet::previewTemplateFile(plan);
}

// `why` must not be null here: it is written without a check.
QString RoadFixture::writeKeyedPreviewTemplate(QString* why)
{
    // The size of the starter preview's slot, so that the page places it the same way.
    const QAVO_TemplatePtr starter = QAVO_Template::instanceWithXMLObject(QUrl::fromLocalFile(previewTemplateFile()));
    if (!starter) {
        *why = QStringLiteral("the starter preview template does not read");
        return {};
    }
    const QSizeF size = starter->frame().size();
    const QAVO_TemplatePtr keyed = QAVO_Template::containerWithFrame(QRectF(QPointF(0, 0), size));
    keyed->setObject(QStringLiteral("Road Keyed"), QStringLiteral("name"));
    // The template takes the colour as six upper-case hex digits without the hash: 0xff2040c0
    // gives "#2040c0" and then "2040C0".
    keyed->setBackgroundColorCode(QColor(kKeyedGround).name().mid(1).toUpper());
    keyed->setHasBackground(true);
    const QAVO_TemplatePtr photo = keyed->addLayerOfType(QAVO_Template::LayerTypeImage);
    photo->setFrame(QRectF(QPointF(0, 0), size));
    photo->setKey(QStringLiteral("image1"));
    photo->setZLevelString(QStringLiteral("100"));
    photo->setPerformChromaKey(true);
    const QString file = QDir(QFileInfo(previewTemplateFile()).absolutePath()).filePath(QStringLiteral("Road Keyed.xml"));
    bool done = false;
    Error error;
    keyed->saveChangesToURL(QUrl::fromLocalFile(file), [&](const QUrl&, const Error& saved) {
        error = saved;
        done = true;
    });
    // The writer answers through a callback, so events are run until it has come. The file counts
    // as written only when the answer came in time, carried no error and the file exists.
    if (!spinUntil([&] { return done; }, 30000) || error || !QFileInfo::exists(file)) {
        *why = QStringLiteral("the keyed preview template was not written: ") + error.localizedDescription();
        return {};
    }
    return file;
}

QStringList RoadFixture::filedBundles(const QString& folder, const QString& stem)
{
    // Matches by beginning and answers bare names, not paths: the stem K300 would also find K3001.
    // Bundles are folders, hence the Dirs filter.
    return QDir(folder).entryList({stem + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QList<QUrl> RoadFixture::makePhotos(const QString& customer, int count, QSize size)
{
    const QString sitting = QDir(dataFolder()).filePath(QStringLiteral("Sittings/") + customer);
    QDir().mkpath(sitting);
    QList<QUrl> photos;
    for (int index = 1; index <= count; ++index) {
        // Numbers start at 1 and are padded to four digits, as in K2024_0001.jpg; the part before
        // the underscore is what the template stamps on the page.
        const QString path = QDir(sitting).filePath(QStringLiteral("%1_%2.jpg").arg(customer).arg(index, 4, 10, QLatin1Char('0')));
        if (!QavoTest::makeJpeg(path, size))
            return {};
        // A single failed photo empties the whole answer, so callers can compare its size with the
        // count they asked for.
        photos.append(QUrl::fromLocalFile(path));
    }
    return photos;
}

QString RoadFixture::writeJobBundle(const QString& customer, const QList<QUrl>& photos)
{
    // The package as the station's catalogue reads it from the data folder.
    const auto package = QAVO_PackageDocument::make();
    // The check for no photos comes first, because the base folder below is taken from the first
    // photo.
    if (photos.isEmpty() || !package->initWithObject(QUrl::fromLocalFile(packageFile())))
        return {};
    package->parseXMLWithReply([](const QVariantMap&, const Error&, bool&) {});
    const auto job = QAVO_JobDocument::make();
    job->setCustomerCode(customer);
    // The slash at the end marks the base as a folder. All photos should lie in the first one's
    // folder, as makePhotos() places them.
    job->setUrlImagesBase(QUrl::fromLocalFile(QFileInfo(photos.first().toLocalFile()).path() + QLatin1Char('/')));
    job->addPackages({package});
    QVariantList marked;
    for (const QUrl& photo : photos)
        marked.append(photo);
    job->addImages(marked);
    job->addMarkedImages(marked);

    // Written beside the pending folder, as the hand-off writes into its temporary folder.
    const QString staging = QDir(dataFolder()).filePath(QStringLiteral("Staging"));
    QDir().mkpath(staging);
    bool done = false;
    QUrl written;
    QAVO_JobHandOff::writeOnly(job, QUrl::fromLocalFile(staging + QLatin1Char('/')), [&](const QUrl& bundle) {
        written = bundle;
        done = true;
    });
    // A timeout needs no check of its own: `written` is then still empty, and so is the answer.
    spinUntil([&] { return done; }, 30000);
    return written.isEmpty() ? QString() : QDir::cleanPath(written.toLocalFile());
}

bool RoadFixture::dropIntoPending(const QString& bundle)
{
    // A rename shows the processor the finished bundle at once, where a copy could be picked up
    // half written.
    return QDir().rename(bundle, QDir(pendingFolder()).filePath(QFileInfo(bundle).fileName()));
}

RoadFixture::JobFileFacts RoadFixture::readJobFile(const QString& bundle)
{
    JobFileFacts facts;
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty()) {
        facts.problem = QStringLiteral("xmllint is not installed");
        return facts;
    }
    const QString file = QDir(bundle).filePath(QStringLiteral("job.xml"));
    const QavoTest::ProcessResult check = QavoTest::runProcess(xmllint, {QStringLiteral("--noout"), QStringLiteral("--nonet"), file});
    // Checked before the queries, so that a broken file is reported with xmllint's message instead
    // of as empty facts.
    facts.wellFormed = check.succeeded();
    if (!facts.wellFormed) {
        facts.problem = QString::fromUtf8(check.standardError);
        return facts;
    }
    // Each query is a run of xmllint of its own; one that fails or finds nothing gives an empty
    // string.
    auto query = [&](const QString& xpath) {
        return QString::fromUtf8(
                   QavoTest::runProcess(xmllint, {QStringLiteral("--nonet"), QStringLiteral("--xpath"), xpath, file}).standardOutput)
            .trimmed();
    };
    facts.code = query(QStringLiteral("string(/data/code)"));
    // The parentheses make [1] pick the first package of the whole document, not the first under
    // each parent.
    facts.package = query(QStringLiteral("string((/data/package/@plucode)[1])"));
    const QString names = query(QStringLiteral("/data//markedimages/filepath/text()"));
    // Expects one name per line; skipping empty parts makes no match an empty list rather than a
    // list with one empty name.
    facts.photos = names.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return facts;
}

QList<RoadFixture::PrintJob> RoadFixture::printJobs()
{
    QList<PrintJob> found;
    for (const QavoTest::PrivateCups::KeptJob& job : QavoTest::PrivateCups::keptJobs(kQueue))
        found.append({job.id, job.copies, job.media, job.state});
    return found;
}

QString RoadFixture::sqlite(const QString& statement)
{
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    const QStringList stores = QDir(databaseFolder()).entryList({QStringLiteral("*.sqlite")}, QDir::Files);
    // Exactly one store is expected. Otherwise the answer lists what the folder holds, which then
    // shows in the failed comparison of the test.
    if (sqlite3.isEmpty() || stores.size() != 1)
        return QStringLiteral("(no store: %1)").arg(QDir(databaseFolder()).entryList(QDir::Files).join(QLatin1Char(' ')));
    const QavoTest::ProcessResult result = QavoTest::runProcess(sqlite3, {QDir(databaseFolder()).filePath(stores.first()), statement});
    // Error text is joined to the answer, so a failed statement cannot pass as an empty result.
    // Rows are separated by line breaks, as in "600x900\n600x900" for two imprints.
    return QString::fromUtf8(result.standardOutput + result.standardError).trimmed();
}

} // namespace QavoRoad
