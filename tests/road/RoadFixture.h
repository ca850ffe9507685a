#pragma once

// The road of one photo across real processes: what both halves of the road tests share.
//
// - The data tree of this test program's system root, written by the system's own writers: one
//   template "Road 4x6" (a 4 x 6 inch page at 150 pixels per inch: one photo slot keyed "image1"
//   and one stamp showing the customer's name, the first part of the photo's file name), one output
//   printing the marked photos on the private queue, one writing them into the print-to-file set
//   "Path 1", and the package "ROAD" holding both outputs.
// - A private CUPS with the queue "RoadPrinter" (4x6 paper, JPEG passed through as it is) forwarding
//   to a printer that keeps every document.
// - The processor role as its own process: the staged qavo-vantorel under the processor's bundle
//   identifier, offscreen, on a session bus of its own, supervised by its watchdog; every process of
//   those names is killed and reaped when the fixture goes.
//
// Tests of one program share the system root (the data folders are found once per process), so
// the fixture empties the job folders, the job-record store and the print-to-file folder first.

#include "QAVO_JobDocument.h"

#include "PrivateCups.h"

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace QavoStation {
class PrivateBus;
class Station;
}
namespace QavoTest {
class OrphanReaper;
}

namespace QavoRoad {

class RoadFixture
{
public:
    static const QString kProcessorIdentifier;   // "com.vantorel.QAVO-Processor64"
    static const QString kQueue;                 // "RoadPrinter"
    static const QString kPaperID;               // "w288h432", 4 x 6 inches
    static const QString kPackagePLU;            // "ROAD"
    static const QString kTemplateName;          // "Road 4x6"
    static constexpr int kPageWidth = 600;       // 4 x 6 inches at 150 pixels per inch
    static constexpr int kPageHeight = 900;
    static constexpr int kCopies = 2;             // copies of each print

    RoadFixture();
    ~RoadFixture();
    RoadFixture(const RoadFixture&) = delete;
    RoadFixture& operator=(const RoadFixture&) = delete;

    // Empty when the data tree, the printer and the scheduler stand; else what failed.
    QString failure() const { return m_failure; }
    QavoTest::PrivateCups& cups() { return *m_cups; }

    // ---- The processor
    // Adds a setting to the processor's settings file (before it starts); false (with failure()).
    bool setProcessorSetting(const QString& key, const QVariant& value);
    // Starts it (with the variables added to its environment) and waits until it is fully up; false
    // (with failure()) when it is not.
    bool startProcessor(const QMap<QString, QString>& environment = {});
    bool isProcessorRunning() const;
    // Its process id as the process table has it now (0 when none runs).
    qint64 processorPid() const;
    // The processor's log so far, and a wait for `count` lines holding the text.
    QString processorLog() const;
    bool waitForProcessorLog(const QString& text, int count = 1, int timeoutMs = 60000) const;

    // ---- Folders of the data tree
    static QString dataFolder();
    static QString pendingFolder();
    static QString completedFolder();
    static QString failedFolder();
    static QString databaseFolder();
    static QString printToFileFolder();
    static QString packageFile();
    static QString previewTemplateFile();   // the starter's preview template: the photo slot alone
    // A second preview template beside it, "Road Keyed": the photo slot on a ground of
    // kKeyedGround, its photo layer keyed. Written by the template writer; the file, or empty.
    static QString writeKeyedPreviewTemplate(QString* why);
    static constexpr QRgb kKeyedGround = 0xff2040c0;
    // The bundles filed in a folder whose names begin with `stem`.
    static QStringList filedBundles(const QString& folder, const QString& stem);

    // ---- Orders as the station's submission writes them
    // Photos of a customer (JPEG, `size`) in a sitting folder of the test: K_0001.jpg, ...
    static QList<QUrl> makePhotos(const QString& customer, int count, QSize size);
    // A job of the package for the customer with the photos marked, written as a job bundle beside
    // the pending folder by the station's own writer; the bundle's path, or empty on failure.
    static QString writeJobBundle(const QString& customer, const QList<QUrl>& photos);
    // Moves a written bundle into the processor's pending folder in one step.
    static bool dropIntoPending(const QString& bundle);
    // A job's file read by an outside reader (xmllint): its customer code, plucode and photo names.
    struct JobFileFacts
    {
        bool wellFormed = false;
        QString code;
        QString package;
        QStringList photos;
        QString problem;
    };
    static JobFileFacts readJobFile(const QString& bundle);

    // ---- What the printer and the scheduler hold
    struct PrintJob
    {
        int id = 0;
        int copies = 0;
        QString media;
        int state = 0;   // IPP job state
        static constexpr int kPending = 3;
        static constexpr int kCompleted = 9;
    };
    // The scheduler's jobs on the road queue, oldest first.
    static QList<PrintJob> printJobs();
    // The answer of sqlite3 to a statement on the processor's job-record store.
    static QString sqlite(const QString& statement);

private:
    bool writeDataTree();
    void fail(const QString& why);

    QString m_failure;
    std::unique_ptr<QavoTest::PrivateCups> m_cups;
    std::unique_ptr<QavoTest::OrphanReaper> m_reaper;
    std::unique_ptr<QavoStation::PrivateBus> m_bus;
    std::unique_ptr<QavoStation::Station> m_processor;
};

} // namespace QavoRoad
