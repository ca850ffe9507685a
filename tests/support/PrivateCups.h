#pragma once

// PrivateCups: a CUPS scheduler of the test's own, with queues the test names, and optionally a
// printer behind them that keeps every document it receives, so a test can check what was printed.
//
// - The scheduler is `cupsd` on a private configuration, listening only on the Unix socket that
//   CUPS_SERVER names. TestEnvironment sets CUPS_SERVER for every test program before any thread
//   starts (libcups reads it once per thread), so code under test reaches this scheduler and never
//   the machine's own; with no PrivateCups running, every printer lookup simply finds nothing.
// - A queue with `toPrinter` forwards its jobs over IPP to an `ippeveprinter -k -d <dir>` on a port
//   picked free at run time (several test programs run side by side). The printer describes itself
//   from that queue's PPD (so it accepts the queue's sizes and borderless pages) and keeps each
//   document in printerSpoolFolder(); receivedDocuments() lists them and waitForDocuments() waits
//   for them to be complete. Its DNS-SD announcement is switched off and it talks to a D-Bus of its
//   own, so nothing is announced on the network.
// - Queues without a PPD are raw; a queue given a PPD passes PDF through unchanged when the PPD says
//   `*cupsFilter: "application/pdf 0 -"` (kPassThroughDescription does).
// - Nothing is skipped: when cupsd, ippeveprinter or dbus-daemon cannot run, isRunning() is false
//   and failure() says why; tests assert on it (scripts/setup-deps.sh installs all three).
// - Run as root, cupsd runs its backends as the user "lp": the scheduler's folders then lie in a
//   folder under /tmp that lp may pass through; otherwise everything lives in the test's TMPDIR.
//
//   QavoTest::PrivateCups cups({{"Booth", "Booth Printer", "Maker DS620", PrivateCups::kPassThroughDescription, true}});
//   ASSERT_TRUE(cups.isRunning()) << cups.failure().toStdString();
//   ... print on "Booth" ...
//   ASSERT_TRUE(cups.waitForDocuments(1));
//   const QByteArray pdf = cups.documentBytes(0);

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace QavoTest {

class PrivateCups
{
public:
    struct Queue
    {
        QString name;               // the queue name
        QString info;               // its display name
        QString makeAndModel;
        QByteArray ppd;             // the printer description; empty for a raw queue
        bool toPrinter = false;     // forward to the kept-documents printer, else to /dev/null
    };

    // A small description (Letter, A4, 4x6 and 6x8 inches) with make and model "Maker DS620" that
    // sends PDF documents to the printer as they are.
    static const QByteArray kPassThroughDescription;
    // The same with two printer-specific options: "Finish" (Glossy, default; Matte) and "Cutter"
    // (Off, default; On, shown as "2-inch cut").
    static const QByteArray kTwoOptionsDescription;

    explicit PrivateCups(const QList<Queue>& queues);
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    bool isRunning() const;
    QString failure() const;
    // The socket the scheduler listens on (CUPS_SERVER).
    static QString serverSocket();

    // Stops the scheduler (the printer keeps running); lookups then find nothing.
    void stopScheduler();

    QString printerSpoolFolder() const;
    // The documents the printer received, oldest first (paths).
    QStringList receivedDocuments() const;
    // Waits until at least `count` documents have arrived and none is still growing.
    bool waitForDocuments(int count, int timeoutMs = 60000) const;
    QByteArray documentBytes(int index) const;

    // A job the scheduler keeps on a queue, with the attributes it was sent with.
    struct KeptJob
    {
        int id = 0;
        int copies = 1;
        QString media;
        int state = 0;   // IPP job state
    };
    // The scheduler's jobs on `queue` (finished ones too), oldest first.
    static QList<KeptJob> keptJobs(const QString& queue);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace QavoTest
