// One machine of the scale tests, in its own system root, HOME and XDG folders (the environment
// the test gives it):
//
//   scale-station-driver --setup <share> [--claim-timeout <seconds>]
//       writes the machine's data tree with the system's own writers (the template, the outputs
//       printing on "ScalePrinter" and writing files into <share>/Prints, the package "SCALE"), turns
//       its processor's queue on, and makes its pending-jobs folder the share's <share>/Jobs/Pending
//       (a link, as a mount of the share there would be).
//   scale-station-driver --orders <count> --customer <prefix> [--wait-seconds <seconds>]
//       a station handing off <count> orders at once through the station's own hand-off, each one
//       photo of the customer <prefix>-<n>, then waiting until none is kept in Jobs/Outgoing.
//
// It prints "handed <n> kept <k>" and exits 0 when every order was handed on, 1 otherwise.
#include "StarterDataSet.h"

#include "QAVO.h"
#include "QAVO_ApplicationParts.h"
#include "QAVO_JobAssembly.h"
#include "QAVO_JobClaims.h"
#include "QAVO_JobDocument.h"
#include "QAVO_JobHandOff.h"
#include "QAVO_PackageDocument.h"

#include "Logger.h"
#include "Plist.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

namespace {

const QString kScaleQueue = QStringLiteral("ScalePrinter");
const QString kScalePLU = QStringLiteral("SCALE");

StarterDataSet::Plan scalePlan(const QString& share)
{
    StarterDataSet::Plan plan;
    plan.templateName = QStringLiteral("Scale 4x6");
    plan.pageWidth = 300;
    plan.pageHeight = 450;
    plan.nameFontSize = 30;
    plan.printToFileFolder = QDir(share).filePath(QStringLiteral("Prints"));
    plan.queue = kScaleQueue;
    plan.copies = 1;
    plan.packagePLU = kScalePLU;
    plan.packageName = QStringLiteral("Scale Package");
    return plan;
}

int setUp(const QString& share, double claimTimeout, QTextStream& err)
{
    StarterDataSet::Written written;
    QString why;
    if (!StarterDataSet::writeDataTree(scalePlan(share), &written, &why)) {
        err << "scale-station-driver: " << why << '\n';
        return 1;
    }
    // The machine reaches the share's pending folder where its own would be.
    const QString pending = QDir::cleanPath(QAVO::qavoDirectoryJobsPending().toLocalFile());
    QDir(pending).removeRecursively();
    if (!QFile::link(QDir(share).filePath(QStringLiteral("Jobs/Pending")), pending)) {
        err << "scale-station-driver: the share's pending folder cannot be linked at " << pending << '\n';
        return 1;
    }
    const QString settings = QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation))
                                 .filePath(StarterDataSet::kProcessorIdentifier + QStringLiteral(".plist"));
    Error error;
    QVariantMap values = Plist::readFile(settings, &error).toMap();
    if (claimTimeout > 0)
        values.insert(QAVO_JobClaims::kClaimTimeoutKey, claimTimeout);
    if (!Plist::writeFile(settings, values, Plist::Format::Xml, &error)) {
        err << "scale-station-driver: " << error.localizedDescription() << '\n';
        return 1;
    }
    QAVO_JobClaims::installationIdentifier();
    return 0;
}

int keptOrders()
{
    return int(QDir(QAVO::qavoDirectoryJobsOutgoing().toLocalFile()).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs).size());
}

int handOrders(int count, const QString& prefix, int waitSeconds, QTextStream& out, QTextStream& err)
{
    const QString sitting = QDir(QAVO::qavoDirectory().toLocalFile()).filePath(QStringLiteral("Sittings/") + prefix);
    QDir().mkpath(sitting);
    QAVO_JobHandOff::Station station;
    station.autoLaunchProcessor = false;
    int finished = 0;
    for (int n = 1; n <= count; ++n) {
        const QString customer = QStringLiteral("%1-%2").arg(prefix).arg(n, 3, 10, QLatin1Char('0'));
        const QString photo = QDir(sitting).filePath(customer + QStringLiteral("_0001.jpg"));
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((n * 37) % 360, 160, 200));
        if (!image.save(photo, "JPEG")) {
            err << "scale-station-driver: cannot write " << photo << '\n';
            return 1;
        }
        const auto package = QAVO_PackageDocument::make();
        if (!package->initWithObject(QUrl::fromLocalFile(StarterDataSet::packageFile(scalePlan(QString()))))) {
            err << "scale-station-driver: no package\n";
            return 1;
        }
        package->parseXMLWithReply([](const QVariantMap&, const Error&, bool&) {});
        QAVO_JobAssembly::Result assembled;
        assembled.job = QAVO_JobDocument::make();
        assembled.job->setCustomerCode(customer);
        assembled.job->setUrlImagesBase(QUrl::fromLocalFile(sitting + QLatin1Char('/')));
        assembled.job->addPackages({package});
        assembled.job->addImages({QVariant(QUrl::fromLocalFile(photo))});
        assembled.job->addMarkedImages({QVariant(QUrl::fromLocalFile(photo))});
        QAVO_JobHandOff::handOff(station, QAVO::qavoDirectoryJobsOutgoing(), assembled,
                                 [&finished](const QUrl&, const Error&) { ++finished; });
    }
    // Every order written and tried once, then none kept: kept ones go on by themselves.
    QDeadlineTimer deadline(qint64(waitSeconds) * 1000);
    while (!deadline.hasExpired() && (finished < count || keptOrders() > 0)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    const int kept = finished < count ? count - finished + keptOrders() : keptOrders();
    out << "handed " << (count - kept) << " kept " << kept << '\n';
    out.flush();
    Logger::flush();
    return kept == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QCommandLineParser parser;
    const QCommandLineOption setup(QStringLiteral("setup"), QStringLiteral("lay the machine down"), QStringLiteral("share"));
    const QCommandLineOption claimTimeout(QStringLiteral("claim-timeout"), QStringLiteral("seconds"), QStringLiteral("seconds"));
    const QCommandLineOption orders(QStringLiteral("orders"), QStringLiteral("orders to hand off"), QStringLiteral("count"));
    const QCommandLineOption customer(QStringLiteral("customer"), QStringLiteral("customer prefix"), QStringLiteral("prefix"));
    const QCommandLineOption wait(QStringLiteral("wait-seconds"), QStringLiteral("longest wait"), QStringLiteral("seconds"), QStringLiteral("240"));
    parser.addOptions({setup, claimTimeout, orders, customer, wait});
    parser.process(application);

    QAVO_ApplicationParts::install();
    if (parser.isSet(setup))
        return setUp(parser.value(setup), parser.value(claimTimeout).toDouble(), err);
    if (parser.isSet(orders))
        return handOrders(parser.value(orders).toInt(), parser.value(customer), parser.value(wait).toInt(), out, err);
    err << "scale-station-driver: --setup or --orders\n";
    return 2;
}
