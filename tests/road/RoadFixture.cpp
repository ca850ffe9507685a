#include "RoadFixture.h"

#include "OrphanReaper.h"
#include "StationProcess.h"

#include "QAVO.h"
#include "QAVO_Destination.h"
#include "QAVO_JobHandOff.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_PrintToFileSet.h"
#include "QAVO_Template.h"

#include "Defaults.h"
#include "Error.h"
#include "Fixtures.h"
#include "Plist.h"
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

QString folderOf(const QUrl& url)
{
    return QDir::cleanPath(url.toLocalFile());
}

// Removes what a folder holds, keeping the folder.
void emptyFolder(const QString& path)
{
    QDir(path).removeRecursively();
    QDir().mkpath(path);
}

bool saveDocument(QAVO_XML_object& document, const QString& path, QString* why)
{
    bool done = false;
    bool saved = false;
    document.saveChangesToURL(QUrl::fromLocalFile(path), [&](const QUrl&, const Error& error) {
        saved = error.isNull();
        if (!saved)
            *why = error.localizedDescription();
        done = true;
    });
    spinUntil([&] { return done; }, 10000);
    return saved && QFileInfo::exists(path);
}

QString processorLogFolder()
{
    return qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/logs/Qavo");
}

// The parent of a process, from its stat line; 0 when it is gone.
qint64 parentOf(qint64 pid)
{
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
    QFile::remove(QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation))
                      .filePath(kProcessorIdentifier + QStringLiteral(".plist")));
    QDir(processorLogFolder()).removeRecursively();

    QByteArray description = QavoTest::PrivateCups::kPassThroughDescription;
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
    m_processor.reset();
    m_reaper.reset();   // kills and reaps the watchdog and whatever it relaunched
    m_bus.reset();
}

void RoadFixture::fail(const QString& why)
{
    if (m_failure.isEmpty())
        m_failure = why;
}

bool RoadFixture::writeDataTree()
{
    QString why;
    // The template: a 4x6 page, the photo above, the customer's code below it.
    const QAVO_TemplatePtr page = QAVO_Template::containerWithFrame(QRectF(0, 0, kPageWidth, kPageHeight));
    page->setObject(kTemplateName, QStringLiteral("name"));
    const QAVO_TemplatePtr photo = page->addLayerOfType(QAVO_Template::LayerTypeImage);
    photo->setFrame(QRectF(30, 200, kPageWidth - 60, kPageHeight - 230));
    photo->setKey(QStringLiteral("image1"));
    photo->setZLevelString(QStringLiteral("100"));
    // The customer's name is the first part of the photo's file name ("<customer>_<index>.jpg").
    const QAVO_TemplatePtr name = page->addLayerOfType(QAVO_Template::LayerTypeStamp);
    name->setFrame(QRectF(30, 40, kPageWidth - 60, 120));
    name->setKey(QStringLiteral("customfilenamepartA"));
    name->setKeyImage(QStringLiteral("image1"));
    name->setFontSize(QStringLiteral("60"));
    name->setTextColorCode(QStringLiteral("000000"));
    name->setHasBackground(true);   // black on white: an empty page prints black
    name->setBackgroundColorCode(QStringLiteral("FFFFFF"));
    name->setBackgroundOpacity(1);
    name->setZLevelString(QStringLiteral("200"));
    // Outputs name their templates by file name, which is looked for in the print templates.
    const QString templatePath =
        QDir(folderOf(QAVO::qavoDirectoryTemplatesPrintTemplates())).filePath(kTemplateName + QStringLiteral(".xml"));
    QDir().mkpath(QFileInfo(templatePath).path());
    if (!saveDocument(*page, templatePath, &why)) {
        fail(QStringLiteral("the template was not written: ") + why);
        return false;
    }
    const QAVO_TemplatePtr saved = QAVO_Template::instanceWithXMLObject(QUrl::fromLocalFile(templatePath));
    if (!saved) {
        fail(QStringLiteral("the template does not read back"));
        return false;
    }

    // The two outputs: the marked photos on the queue, and into the print-to-file set.
    const auto printer = std::make_shared<QAVO_Destination>();
    printer->setKind(QAVO_Destination::KindPrinter);
    printer->setValuesDict({{QStringLiteral("queue"), kQueue},
                            {QStringLiteral("copies"), QString::number(kCopies)},
                            {QStringLiteral("paperID"), kPaperID},
                            {QStringLiteral("papersize"), QStringLiteral("4x6")},
                            {QStringLiteral("orientation"), QStringLiteral("0")}});
    const auto files = QAVO_Destination::destinationWithFilepath(QString(), kPrintToFileSet);
    struct OutputPlan
    {
        QString name;
        std::shared_ptr<QAVO_Destination> destination;
    };
    QList<QAVO_OutputPtr> outputs;
    for (const OutputPlan& plan : {OutputPlan{kPrintOutputName, printer}, OutputPlan{kFileOutputName, files}}) {
        const auto output = QAVO_OutputDocument::make();
        output->setName(plan.name);
        output->setWidth(kPageWidth);
        output->setHeight(kPageHeight);
        output->setIndexWhatToPrint(1);   // the marked photos
        output->addTemplates({{QAVO_OutputDocument::kDefaultSlotName, saved}});
        output->addDestinations({plan.destination});
        const QString path = QDir(folderOf(QAVO::qavoDirectoryOutputs())).filePath(plan.name + QStringLiteral(".xml"));
        if (!saveDocument(*output, path, &why)) {
            fail(QStringLiteral("the output %1 was not written: %2").arg(plan.name, why));
            return false;
        }
        const auto again = QAVO_OutputDocument::instanceWithXMLObject(QUrl::fromLocalFile(path));
        if (!again || again->destinations().size() != 1) {
            fail(QStringLiteral("the output %1 does not read back").arg(plan.name));
            return false;
        }
        outputs.append(again);
    }

    // The package of both outputs, named by its PLU and name.
    const auto package = QAVO_PackageDocument::make();
    package->setObject(kPackageName, QStringLiteral("name"));
    package->setPluCode(kPackagePLU);
    package->setPrice(QStringLiteral("12.00"));
    package->addOutputs(outputs);
    if (!saveDocument(*package, packageFile(), &why)) {
        fail(QStringLiteral("the package was not written: ") + why);
        return false;
    }

    // The print-to-file set, as the preferences keep it, and the processor's settings: running,
    // with that set.
    QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName(kPrintToFileSet);
    if (set.isNull()) {
        fail(QStringLiteral("no print-to-file set ") + kPrintToFileSet);
        return false;
    }
    const QVariant before = Defaults::standard().objectForKey(QAVO_PrintToFileSet::kSavedPrintToFileSetsKey);
    set.setURL(QUrl::fromLocalFile(printToFileFolder()));
    set.setNameFormat(QStringLiteral("Image + Template"));
    set.setFileFormat(QStringLiteral("public.jpeg"));
    set.setUploadFolder(QString());
    set.setOverwriteExisting(false);
    spinUntil([&] { return Defaults::standard().objectForKey(QAVO_PrintToFileSet::kSavedPrintToFileSetsKey) != before; }, 5000);
    const QVariantMap settings{{QStringLiteral("qavoProcessorIsRunning"), true},
                               {QAVO_PrintToFileSet::kSavedPrintToFileSetsKey,
                                Defaults::standard().objectForKey(QAVO_PrintToFileSet::kSavedPrintToFileSetsKey)}};
    Error error;
    const QString settingsFile =
        QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)).filePath(kProcessorIdentifier + QStringLiteral(".plist"));
    QDir().mkpath(QFileInfo(settingsFile).path());
    if (!Plist::writeFile(settingsFile, settings, Plist::Format::Xml, &error)) {
        fail(QStringLiteral("the processor's settings were not written: ") + error.localizedDescription());
        return false;
    }
    return true;
}

bool RoadFixture::setProcessorSetting(const QString& key, const QVariant& value)
{
    const QString settingsFile =
        QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)).filePath(kProcessorIdentifier + QStringLiteral(".plist"));
    Error error;
    QVariantMap settings = Plist::readFile(settingsFile, &error).toMap();
    settings.insert(key, value);
    if (!Plist::writeFile(settingsFile, settings, Plist::Format::Xml, &error)) {
        fail(QStringLiteral("the processor's setting %1 was not written: %2").arg(key, error.localizedDescription()));
        return false;
    }
    return true;
}

bool RoadFixture::startProcessor()
{
    if (!m_reaper)
        m_reaper = std::make_unique<QavoTest::OrphanReaper>(QList<QByteArray>{"qavo-vantorel", "qavo-watchdog"});
    if (!m_bus)
        m_bus = std::make_unique<QavoStation::PrivateBus>();
    if (m_bus->address().isEmpty()) {
        fail(QStringLiteral("no dbus-daemon for the processor"));
        return false;
    }
    m_processor = std::make_unique<QavoStation::Station>(m_bus->address(), QStringList(),
                                                         QMap<QString, QString>{{QStringLiteral("QAVO_BUNDLE_IDENTIFIER"), kProcessorIdentifier}});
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
        if (!number || QavoTest::OrphanReaper::hasEnded(pid_t(pid)))
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "qavo-vantorel")
            continue;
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
    return QDir(folderOf(QAVO::qavoDirectoryPackages())).filePath(kPackagePLU + QLatin1Char('_') + kPackageName + QStringLiteral(".xml"));
}

QStringList RoadFixture::filedBundles(const QString& folder, const QString& stem)
{
    return QDir(folder).entryList({stem + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QList<QUrl> RoadFixture::makePhotos(const QString& customer, int count, QSize size)
{
    const QString sitting = QDir(dataFolder()).filePath(QStringLiteral("Sittings/") + customer);
    QDir().mkpath(sitting);
    QList<QUrl> photos;
    for (int index = 1; index <= count; ++index) {
        const QString path = QDir(sitting).filePath(QStringLiteral("%1_%2.jpg").arg(customer).arg(index, 4, 10, QLatin1Char('0')));
        if (!QavoTest::makeJpeg(path, size))
            return {};
        photos.append(QUrl::fromLocalFile(path));
    }
    return photos;
}

QString RoadFixture::writeJobBundle(const QString& customer, const QList<QUrl>& photos)
{
    // The package as the station's catalogue reads it from the data folder.
    const auto package = QAVO_PackageDocument::make();
    if (photos.isEmpty() || !package->initWithObject(QUrl::fromLocalFile(packageFile())))
        return {};
    package->parseXMLWithReply([](const QVariantMap&, const Error&, bool&) {});
    const auto job = QAVO_JobDocument::make();
    job->setCustomerCode(customer);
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
    spinUntil([&] { return done; }, 30000);
    return written.isEmpty() ? QString() : QDir::cleanPath(written.toLocalFile());
}

bool RoadFixture::dropIntoPending(const QString& bundle)
{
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
    facts.wellFormed = check.succeeded();
    if (!facts.wellFormed) {
        facts.problem = QString::fromUtf8(check.standardError);
        return facts;
    }
    auto query = [&](const QString& xpath) {
        return QString::fromUtf8(
                   QavoTest::runProcess(xmllint, {QStringLiteral("--nonet"), QStringLiteral("--xpath"), xpath, file}).standardOutput)
            .trimmed();
    };
    facts.code = query(QStringLiteral("string(/data/code)"));
    facts.package = query(QStringLiteral("string((/data/package/@plucode)[1])"));
    const QString names = query(QStringLiteral("/data//markedimages/filepath/text()"));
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
    if (sqlite3.isEmpty() || stores.size() != 1)
        return QStringLiteral("(no store: %1)").arg(QDir(databaseFolder()).entryList(QDir::Files).join(QLatin1Char(' ')));
    const QavoTest::ProcessResult result = QavoTest::runProcess(sqlite3, {QDir(databaseFolder()).filePath(stores.first()), statement});
    return QString::fromUtf8(result.standardOutput + result.standardError).trimmed();
}

} // namespace QavoRoad
