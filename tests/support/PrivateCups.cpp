/*
 * Runs a CUPS scheduler of the test's own on the socket that CUPS_SERVER names, with its files in
 * a temporary folder, and, when a queue forwards to it, an IPP printer that keeps the documents it
 * receives. The constructor goes in a fixed order: folder, private bus, printer, scheduler,
 * because the printer's port becomes part of the queues' device addresses. A step that fails
 * stores its reason and ends the constructor, leaving isRunning() false. Afterwards documents are
 * read from the printer's folder, while jobs are asked of the scheduler over CUPS.
 */
#include "PrivateCups.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cups/cups.h>

#include <algorithm>
#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace QavoTest {

// The cupsFilter line lets PDF through without conversion, so the printer receives the document as
// it was queued. Sizes are in points, 72 to the inch: 4x6 is 288 by 432. Each imageable area
// equals its whole page, which means no margins.
const QByteArray PrivateCups::kPassThroughDescription =
    "*PPD-Adobe: \"4.3\"\n"
    "*FormatVersion: \"4.3\"\n"
    "*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n"
    "*PCFileName: \"QAVOTEST.PPD\"\n"
    "*Manufacturer: \"Maker\"\n"
    "*Product: \"(DS620)\"\n"
    "*ModelName: \"Maker DS620\"\n"
    "*ShortNickName: \"Maker DS620\"\n"
    "*NickName: \"Maker DS620\"\n"
    "*PSVersion: \"(3010.000) 0\"\n"
    "*LanguageLevel: \"3\"\n"
    "*ColorDevice: True\n"
    "*DefaultColorSpace: RGB\n"
    "*FileSystem: False\n"
    "*Throughput: \"1\"\n"
    "*LandscapeOrientation: Plus90\n"
    "*TTRasterizer: Type42\n"
    "*cupsVersion: 2.4\n"
    "*cupsFilter: \"application/pdf 0 -\"\n"
    "*OpenUI *PageSize: PickOne\n"
    "*DefaultPageSize: Letter\n"
    "*PageSize Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
    "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*PageSize w288h432/4x6: \"<</PageSize[288 432]>>setpagedevice\"\n"
    "*PageSize w432h576/6x8: \"<</PageSize[432 576]>>setpagedevice\"\n"
    "*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n"
    "*DefaultPageRegion: Letter\n"
    "*PageRegion Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
    "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*PageRegion w288h432/4x6: \"<</PageSize[288 432]>>setpagedevice\"\n"
    "*PageRegion w432h576/6x8: \"<</PageSize[432 576]>>setpagedevice\"\n"
    "*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: Letter\n"
    "*ImageableArea Letter/Letter: \"0 0 612 792\"\n"
    "*ImageableArea A4/A4: \"0 0 595 842\"\n"
    "*ImageableArea w288h432/4x6: \"0 0 288 432\"\n"
    "*ImageableArea w432h576/6x8: \"0 0 432 576\"\n"
    "*DefaultPaperDimension: Letter\n"
    "*PaperDimension Letter/Letter: \"612 792\"\n"
    "*PaperDimension A4/A4: \"595 842\"\n"
    "*PaperDimension w288h432/4x6: \"288 432\"\n"
    "*PaperDimension w432h576/6x8: \"432 576\"\n";

// Built from the constant above, which must stay defined first in this file, since initialisation
// follows the order of definition. The option code is empty, so a choice changes the job's options
// but adds nothing to the output. The choice "On" has a different display text, "2-inch cut", so
// tests can tell keyword and text apart.
const QByteArray PrivateCups::kTwoOptionsDescription = PrivateCups::kPassThroughDescription +
    "*OpenUI *Finish/Finish: PickOne\n"
    "*DefaultFinish: Glossy\n"
    "*Finish Glossy/Glossy: \"\"\n"
    "*Finish Matte/Matte: \"\"\n"
    "*CloseUI: *Finish\n"
    "*OpenUI *Cutter/Cutter: PickOne\n"
    "*DefaultCutter: Off\n"
    "*Cutter Off/Off: \"\"\n"
    "*Cutter On/2-inch cut: \"\"\n"
    "*CloseUI: *Cutter\n";

namespace {

// The system folders come first because daemons such as cupsd are often installed where an
// ordinary user's PATH does not look; PATH is the fallback. Empty when neither has the program.
QString findProgram(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found.isEmpty() ? QStandardPaths::findExecutable(name) : found;
}

// Children end with the test program, also when it dies.
void endWithParent(QProcess& process)
{
    // The modifier runs in the child between fork and exec, and the setting survives the exec. It
    // therefore has to be installed before start().
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// Does nothing for a process that is not running, so the destructor can call it after
// stopScheduler() or after a start that failed. Otherwise it asks politely first, then kills after
// 10 seconds.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// A port nobody listens on right now (the printer may still lose it to a racing program; the
// caller tries again then).
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    // The zeroed port makes bind() pick a free one, and getsockname() reads back which. Closing
    // the socket frees the port for the printer.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Shows whether something listens on the port, not who it is; callers must also check that their
// own process is running.
bool accepts(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The queues the scheduler behind `socket` lists; -1 when it does not answer.
int queueCount(const QString& socket)
{
    // A host that begins with a slash is taken as a local socket path, and the port then plays no
    // part. The connection attempt is given up after 1000 ms.
    http_t* http = httpConnect2(QFile::encodeName(socket).constData(), ippPort(), nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
    if (!http)
        return -1;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http, &dests);
    // A count of 0 can mean no queues or a failed request, so the last status decides between 0
    // and -1.
    const bool answered = cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    cupsFreeDests(count, dests);
    httpClose(http);
    return answered ? count : -1;
}

} // namespace

struct PrivateCups::Private
{
    // Stays null when the constructor gives up before making the folder. Declared before the
    // processes, it is destroyed after them, so the files outlive the programs using them.
    std::unique_ptr<QTemporaryDir> dir;
    QString socket;
    QString failure;
    QProcess bus;
    QProcess printer;
    QProcess cupsd;
    // Chosen by startPrinter() and read by startScheduler() for the queues that forward to the
    // printer.
    quint16 port = 0;
    bool running = false;

    // Returns false so that a step can store its reason and leave in one statement.
    bool fail(const QString& why)
    {
        failure = why;
        return false;
    }

    // Creates no folders: the one in the relative path must exist already. A short write counts as
    // a failure.
    bool write(const QString& relative, const QByteArray& bytes)
    {
        QFile file(dir->filePath(relative));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    bool startPrinter(const QByteArray& description);
    bool startScheduler(const QList<Queue>& queues);
};

// Returns true only once the printer accepts connections, because the scheduler is started right
// after it and its queues point there.
bool PrivateCups::Private::startPrinter(const QByteArray& description)
{
    const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString eve = findProgram(QStringLiteral("ippeveprinter"));
    const QString noCommand = QStandardPaths::findExecutable(QStringLiteral("true"));
    if (dbus.isEmpty() || eve.isEmpty() || noCommand.isEmpty())
        return fail(QStringLiteral("dbus-daemon or ippeveprinter (cups-ipp-utils) is not installed"));
    // The printer takes the queue's description, so it accepts what the queue sends (sizes, no
    // margins); its print command does nothing, the documents are kept.
    if (!write(QStringLiteral("printer.ppd"), description))
        return fail(QStringLiteral("cannot write the printer's description"));
    // The printer's DNS-SD client needs a system bus; it gets one of its own, without Avahi.
    endWithParent(bus);
    // The bus prints its address on standard output, so the first readable line is both the sign
    // that it is up and the value the printer needs.
    bus.start(dbus, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted(5000) || !bus.waitForReadyRead(10000))
        return fail(QStringLiteral("the printer's private D-Bus does not start"));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    QDir(dir->path()).mkpath(QStringLiteral("printer"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set only in the printer's environment; the test program keeps its own bus address.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
    // Another program can take the port between freePort() closing it and the printer binding it,
    // so each of up to five attempts uses a newly chosen one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freePort();
        if (port == 0)
            return fail(QStringLiteral("no free port for the printer"));
        printer.setProcessEnvironment(environment);
        printer.setProcessChannelMode(QProcess::MergedChannels);
        endWithParent(printer);
        // With -k the printer keeps the spooled documents in the folder given by -d, which
        // receivedDocuments() lists later.
        printer.start(eve, {QStringLiteral("-r"), QStringLiteral("off"), QStringLiteral("-k"), QStringLiteral("-d"),
                            dir->filePath(QStringLiteral("printer")), QStringLiteral("-p"), QString::number(port),
                            QStringLiteral("-n"), QStringLiteral("localhost"), QStringLiteral("-P"),
                            dir->filePath(QStringLiteral("printer.ppd")), QStringLiteral("-c"), noCommand,
                            QStringLiteral("QAVO-Test-Printer")});
        if (!printer.waitForStarted(5000))
            return fail(QStringLiteral("ippeveprinter does not start"));
        const QDeadlineTimer deadline(15000);
        while (printer.state() == QProcess::Running && !accepts(port) && !deadline.hasExpired())
            QThread::msleep(20);
        // Both conditions are needed: if another program took the port, accepts() is true although
        // the printer has exited.
        if (printer.state() == QProcess::Running && accepts(port))
            return true;
        stop(printer);   // the port was taken meanwhile: another one
    }
    return fail(QStringLiteral("ippeveprinter does not listen: ") + QString::fromLocal8Bit(printer.readAll()));
}

// Writes a complete configuration below the temporary folder, starts cupsd on it and waits until
// it lists the queues. Must follow startPrinter() when a queue forwards, as the port is written
// into printers.conf.
bool PrivateCups::Private::startScheduler(const QList<Queue>& queues)
{
    const QString program = findProgram(QStringLiteral("cupsd"));
    if (program.isEmpty())
        return fail(QStringLiteral("cupsd is not installed"));
    const QString root = dir->path();
    for (const char* sub : {"etc/ppd", "state", "cache", "spool", "tmp", "log"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    // Removes a socket file left by an earlier scheduler, so that the new one can bind the same
    // path.
    QFile::remove(socket);
    QByteArray files;
    // Gives lines such as "StateDir <root>/state". Each folder cupsd would otherwise take from the
    // system's installation is redirected here.
    for (const auto& [key, sub] : {std::pair{"ServerRoot", "etc"}, {"StateDir", "state"}, {"CacheDir", "cache"},
                                   {"RequestRoot", "spool"}, {"TempDir", "tmp"}})
        files += QByteArray(key) + ' ' + QFile::encodeName(root) + '/' + sub + '\n';
    // The file name is the directive in lower case, so ErrorLog goes to log/errorlog, the file
    // quoted below when cupsd does not answer.
    for (const char* log : {"ErrorLog", "AccessLog", "PageLog"})
        files += QByteArray(log) + ' ' + QFile::encodeName(root) + "/log/" + QByteArray(log).toLower() + '\n';
    // CUPS refuses file: devices by default; queues that discard their jobs into /dev/null need
    // this.
    files += "FileDevice Yes\n";
    QByteArray printers;
    for (const Queue& queue : queues) {
        // No SNMP look-up of the printer's supplies: nothing answers SNMP here, and the backend
        // waited seconds for it before each job.
        const QByteArray device = queue.toPrinter ? "ipp://127.0.0.1:" + QByteArray::number(port) + "/ipp/print?snmp=false"
                                                  : QByteArray("file:///dev/null");
        // The name goes in unescaped and also names the PPD file, so it must be a valid queue
        // name, without spaces or slashes.
        printers += "<Printer " + queue.name.toUtf8() + ">\nInfo " + queue.info.toUtf8() + "\nMakeModel "
            + queue.makeAndModel.toUtf8() + "\nDeviceURI " + device
            + "\nState Idle\nAccepting Yes\nShared No\n</Printer>\n";
        // cupsd finds a queue's description by name in the ppd folder below ServerRoot. A queue
        // with an empty ppd gets no file.
        if (!queue.ppd.isEmpty() && !write(QStringLiteral("etc/ppd/%1.ppd").arg(queue.name), queue.ppd))
            return fail(QStringLiteral("cannot write the description of %1").arg(queue.name));
    }
    // The socket is the only Listen line, so this scheduler opens no TCP port and cannot clash
    // with the system's own.
    if (!write(QStringLiteral("etc/cupsd.conf"),
               "Listen " + QFile::encodeName(socket) + "\nLogLevel warn\nBrowsing No\nWebInterface No\n"
               "<Location />\nOrder allow,deny\nAllow all\n</Location>\n")
        || !write(QStringLiteral("etc/cups-files.conf"), files) || !write(QStringLiteral("etc/printers.conf"), printers))
        return fail(QStringLiteral("cannot write the scheduler's configuration"));

    cupsd.setProgram(program);
    // -f keeps cupsd in the foreground. If it detached, QProcess would see its child exit and
    // could neither watch nor stop the scheduler.
    cupsd.setArguments({QStringLiteral("-f"), QStringLiteral("-c"), dir->filePath(QStringLiteral("etc/cupsd.conf")),
                        QStringLiteral("-s"), dir->filePath(QStringLiteral("etc/cups-files.conf"))});
    cupsd.setProcessChannelMode(QProcess::ForwardedChannels);
    endWithParent(cupsd);
    cupsd.start();
    if (!cupsd.waitForStarted(10000))
        return fail(QStringLiteral("cupsd does not start"));
    const QDeadlineTimer deadline(20000);
    while (cupsd.state() == QProcess::Running && !deadline.hasExpired()) {
        // Waits for the full number of queues, not just for an answer: with two queues, -1, 0 and
        // 1 all mean another look.
        if (queueCount(socket) == queues.size())
            return true;
        QThread::msleep(50);
    }
    QFile log(dir->filePath(QStringLiteral("log/errorlog")));
    log.open(QIODevice::ReadOnly);
    return fail(QStringLiteral("the private cupsd does not answer on %1: %2").arg(socket, QString::fromLocal8Bit(log.readAll())));
}

PrivateCups::PrivateCups(const QList<Queue>& queues) : d(std::make_unique<Private>())
{
    d->socket = serverSocket();
    // Only an absolute path is accepted. An unset variable or a host name would lead the CUPS
    // calls to a scheduler that is not the test's own.
    if (!d->socket.startsWith(u'/')) {
        d->fail(QStringLiteral("CUPS_SERVER names no private socket (the test environment sets one)"));
        return;
    }
    // As root the scheduler's backends run as "lp", which must reach the spool folder.
    const bool root = ::geteuid() == 0;
    // The root case avoids QDir::tempPath(), which follows TMPDIR and may lie in a folder that
    // "lp" cannot enter.
    d->dir = std::make_unique<QTemporaryDir>(root ? QStringLiteral("/tmp/qavo-cups-XXXXXX")
                                                  : QDir::tempPath() + QStringLiteral("/qavo-cups-XXXXXX"));
    if (!d->dir->isValid()) {
        d->fail(QStringLiteral("no temporary folder for the scheduler"));
        return;
    }
    // QTemporaryDir gives access to the owner alone. The result here is mode 0711: others may pass
    // through to a known path but cannot list the folder.
    if (root)
        QFile::setPermissions(d->dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    // There is a single printer however many queues forward to it, and the first of them supplies
    // its description.
    const auto forwarding = std::find_if(queues.begin(), queues.end(), [](const Queue& q) { return q.toPrinter; });
    if (forwarding != queues.end()
        && !d->startPrinter(forwarding->ppd.isEmpty() ? kPassThroughDescription : forwarding->ppd))
        return;
    if (!d->startScheduler(queues))
        return;
    cupsSetServer(nullptr);   // this thread asks CUPS_SERVER afresh
    d->running = true;
}

PrivateCups::~PrivateCups()
{
    // The scheduler goes first so that its backends do not send to a printer already gone; the bus
    // goes last because the printer is its client.
    stop(d->cupsd);
    stop(d->printer);
    stop(d->bus);
    cupsSetServer(nullptr);
}

bool PrivateCups::isRunning() const { return d->running; }
QString PrivateCups::failure() const { return d->failure; }

QString PrivateCups::serverSocket()
{
    return qEnvironmentVariable("CUPS_SERVER");
}

// Leaves printer and bus running, so a test can see how its code behaves without a scheduler and
// still read the documents received before.
void PrivateCups::stopScheduler()
{
    stop(d->cupsd);
    cupsSetServer(nullptr);
}

QString PrivateCups::printerSpoolFolder() const
{
    return d->dir ? d->dir->filePath(QStringLiteral("printer")) : QString();
}

QStringList PrivateCups::receivedDocuments() const
{
    QStringList documents;
    const QDir folder(printerSpoolFolder());
    // QDir::Time puts the newest first; reversed, index 0 is the oldest document, which
    // documentBytes() relies on.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& entry : entries) {
        // ".prn" files are what the printer's (empty) print command made of a document.
        if (entry.suffix() != QLatin1String("prn"))
            documents.append(entry.filePath());
    }
    return documents;
}

// Compares the file sizes of two looks 300 ms apart. For one document whose sizes read 0, 5000,
// 9000, 9000, the fourth look answers true. An empty file among them keeps the wait going, as the
// printer may have created it without writing yet.
bool PrivateCups::waitForDocuments(int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    QList<qint64> lastSizes;
    while (!deadline.hasExpired()) {
        QList<qint64> sizes;
        for (const QString& path : receivedDocuments())
            sizes.append(QFileInfo(path).size());
        // Complete once enough documents are there and none grew since the last look.
        if (sizes.size() >= count && sizes == lastSizes && !sizes.contains(0))
            return true;
        lastSizes = sizes;
        QThread::msleep(300);
    }
    return false;
}

QByteArray PrivateCups::documentBytes(int index) const
{
    // An index out of range gives an empty path, which fails to open, so the result is empty
    // bytes.
    QFile file(receivedDocuments().value(index));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<PrivateCups::KeptJob> PrivateCups::keptJobs(const QString& queue)
{
    QList<KeptJob> found;
    cups_job_t* jobs = nullptr;
    // Asks for jobs of all users and in all states, finished ones included. On an error the count
    // is -1, the loop is skipped and the list stays empty.
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        // The URI only identifies the job by number; the request itself travels over this thread's
        // default connection to the scheduler.
        const QByteArray uri = QByteArray("ipp://localhost/jobs/") + QByteArray::number(jobs[i].id);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
        // cupsDoRequest() frees the request, so only the response is left to delete. It may be
        // null, and the job is then listed with the fallback values.
        ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
        ipp_attribute_t* copies = response ? ippFindAttribute(response, "copies", IPP_TAG_INTEGER) : nullptr;
        // IPP_TAG_ZERO matches any value type, since media may come as a keyword or as a name.
        ipp_attribute_t* media = response ? ippFindAttribute(response, "media", IPP_TAG_ZERO) : nullptr;
        found.append({jobs[i].id, copies ? ippGetInteger(copies, 0) : 1,
                      media ? QString::fromUtf8(ippGetString(media, 0, nullptr)) : QString(), int(jobs[i].state)});
        ippDelete(response);
    }
    cupsFreeJobs(count, jobs);
    // Job numbers rise as jobs are created, so the result runs from oldest to newest whatever
    // order the scheduler used.
    std::sort(found.begin(), found.end(), [](const KeptJob& a, const KeptJob& b) { return a.id < b.id; });
    return found;
}

} // namespace QavoTest
