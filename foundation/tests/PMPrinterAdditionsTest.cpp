#include "PMPrinterAdditions.h"

#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cups/cups.h>

namespace {

using P = PMPrinterAdditions;

// The smallest printer description that gives a queue its make and model (queues without one
// report "Local Raw Printer").
const QByteArray kPrinterDescription =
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
    "*OpenUI *PageSize: PickOne\n"
    "*DefaultPageSize: Letter\n"
    "*PageSize Letter: \"\"\n"
    "*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n"
    "*DefaultPageRegion: Letter\n"
    "*PageRegion Letter: \"\"\n"
    "*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: Letter\n"
    "*ImageableArea Letter: \"0 0 612 792\"\n"
    "*DefaultPaperDimension: Letter\n"
    "*PaperDimension Letter: \"612 792\"\n";

QString queueOf(const std::optional<MRVKLN_Printer>& printer)
{
    return printer ? printer->queue : QStringLiteral("<none>");
}

const QList<MRVKLN_Printer> kPrinters = {
    {QStringLiteral("dnp_1"), QStringLiteral("Booth Printer"), QStringLiteral("Maker DS620")},
    {QStringLiteral("dnp_2"), QStringLiteral("Lobby Printer"), QStringLiteral("Maker DS620")},
    {QStringLiteral("office"), QStringLiteral("Office"), QStringLiteral("Other Laser")}};

TEST(PMPrinterAdditions, SearchOrderQueueThenNameThenModel)
{
    struct Case { QVariantMap options; const char* queue; };
    const Case cases[] = {
        {{{P::kPrinterQueueKey, QStringLiteral("dnp_2")}, {P::kPrinterNameKey, QStringLiteral("Office")}}, "dnp_2"},
        {{{P::kPrinterQueueKey, QStringLiteral("unknown")}, {P::kPrinterNameKey, QStringLiteral("Lobby Printer")}}, "dnp_2"},
        {{{P::kPrinterQueueKey, QStringLiteral("unknown")}, {P::kPrinterTypeKey, QStringLiteral("Maker DS620")}}, "dnp_1"},
        {{{P::kPrinterNameKey, QString()}, {P::kPrinterTypeKey, QStringLiteral("Other Laser")}}, "office"},
        {{{P::kPrinterNameKey, QStringLiteral("booth printer")}}, nullptr},   // names compare exactly
        {{{P::kPrinterQueueKey, QStringLiteral("unknown")}}, nullptr},
        {{}, nullptr}};
    for (const Case& c : cases) {
        const std::optional<MRVKLN_Printer> found = P::printerForOptions(kPrinters, c.options);
        if (c.queue) {
            ASSERT_TRUE(found.has_value()) << c.queue;
            EXPECT_EQ(found->queue, QString::fromUtf8(c.queue));
        } else {
            EXPECT_FALSE(found.has_value());
        }
    }
}

// A private CUPS scheduler on a temporary configuration with two raw queues, reached through its
// own socket; skipped where cupsd cannot run.
class PrivateCups : public testing::Test
{
protected:
    void SetUp() override
    {
        m_savedServer = qgetenv("CUPS_SERVER");
        const QString cupsd = QStandardPaths::findExecutable(QStringLiteral("cupsd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (cupsd.isEmpty())
            GTEST_SKIP() << "cupsd is not installed";
        const QString root = m_dir.path();
        for (const char* sub : {"etc", "etc/ppd", "state", "cache", "spool", "tmp", "log"})
            QDir().mkpath(root + u'/' + QLatin1String(sub));
        m_socket = root + QStringLiteral("/cups.sock");
        write(QStringLiteral("etc/cupsd.conf"),
              "Listen " + m_socket.toUtf8() + "\nLogLevel warn\nBrowsing No\nWebInterface No\n"
              "<Location />\nOrder allow,deny\nAllow all\n</Location>\n");
        QByteArray files;
        for (const auto& [key, sub] : {std::pair{"ServerRoot", "etc"}, {"StateDir", "state"}, {"CacheDir", "cache"},
                                       {"RequestRoot", "spool"}, {"TempDir", "tmp"}})
            files += QByteArray(key) + ' ' + root.toUtf8() + '/' + sub + '\n';
        for (const char* log : {"ErrorLog", "AccessLog", "PageLog"})
            files += QByteArray(log) + ' ' + root.toUtf8() + "/log/" + QByteArray(log).toLower() + '\n';
        files += "FileDevice Yes\n";
        write(QStringLiteral("etc/cups-files.conf"), files);
        write(QStringLiteral("etc/printers.conf"),
              "<Printer Booth_1>\nInfo Booth Printer\nMakeModel Maker DS620\nDeviceURI file:///dev/null\n"
              "State Idle\nAccepting Yes\nShared No\n</Printer>\n"
              "<Printer Lobby>\nInfo Lobby Printer\nMakeModel Maker DS620\nDeviceURI file:///dev/null\n"
              "State Idle\nAccepting Yes\nShared No\n</Printer>\n");

        write(QStringLiteral("etc/ppd/Booth_1.ppd"), kPrinterDescription);
        write(QStringLiteral("etc/ppd/Lobby.ppd"), kPrinterDescription);

        m_cupsd.setProgram(cupsd);
        m_cupsd.setArguments({QStringLiteral("-f"), QStringLiteral("-c"), root + QStringLiteral("/etc/cupsd.conf"),
                              QStringLiteral("-s"), root + QStringLiteral("/etc/cups-files.conf")});
        m_cupsd.setProcessChannelMode(QProcess::ForwardedChannels);
        m_cupsd.start();
        if (!m_cupsd.waitForStarted(10000))
            GTEST_SKIP() << "cupsd does not start here";
        useServer(m_socket);
        if (!spinUntil([] { return P::printers().size() == 2; }, 20000))
            GTEST_SKIP() << "the private cupsd does not answer (needs to run as a user it accepts)";
    }
    void TearDown() override
    {
        if (m_cupsd.state() != QProcess::NotRunning) {
            m_cupsd.terminate();
            if (!m_cupsd.waitForFinished(10000))
                m_cupsd.kill();
            m_cupsd.waitForFinished(5000);
        }
        if (m_savedServer.isNull())
            qunsetenv("CUPS_SERVER");
        else
            qputenv("CUPS_SERVER", m_savedServer);
        cupsSetServer(nullptr);
    }
    static void useServer(const QString& server)
    {
        qputenv("CUPS_SERVER", QFile::encodeName(server));
        cupsSetServer(nullptr);   // forget the server (and connection) libcups remembered
    }
    void write(const QString& relative, const QByteArray& bytes)
    {
        QFile file(m_dir.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_cupsd;
    QByteArray m_savedServer;
};

TEST_F(PrivateCups, ListsAndFindsQueues)
{
    const QList<MRVKLN_Printer> printers = P::printers();
    ASSERT_EQ(printers.size(), 2);
    EXPECT_EQ(printers.at(0), (MRVKLN_Printer{QStringLiteral("Booth_1"), QStringLiteral("Booth Printer"), QStringLiteral("Maker DS620")}));
    EXPECT_EQ(printers.at(1).queue, QStringLiteral("Lobby"));

    EXPECT_EQ(queueOf(P::retainedPMPrinterForPrinterID(QStringLiteral("Lobby"))), QStringLiteral("Lobby"));
    EXPECT_EQ(queueOf(P::retainedPMPrinterForPrinterName(QStringLiteral("Booth Printer"))), QStringLiteral("Booth_1"));
    EXPECT_EQ(queueOf(P::retainedPMPrinterForPrinterType(QStringLiteral("Maker DS620"))), QStringLiteral("Booth_1"));
    EXPECT_EQ(queueOf(P::retainedPMPrinterForOptions({{P::kPrinterQueueKey, QStringLiteral("gone")},
                                                      {P::kPrinterNameKey, QStringLiteral("Lobby Printer")}})),
              QStringLiteral("Lobby"));
    EXPECT_FALSE(P::retainedPMPrinterForPrinterID(QStringLiteral("gone")).has_value());

    QStringList visited;
    P::iteratePMPrinters([&](const MRVKLN_Printer& printer) {
        visited.append(printer.queue);
        return false;   // the walk stops at once
    });
    EXPECT_EQ(visited, QStringList{QStringLiteral("Booth_1")});

    // Once the scheduler is gone there are no printers, and lookups answer nothing.
    m_cupsd.terminate();
    ASSERT_TRUE(m_cupsd.waitForFinished(10000));
    cupsSetServer(nullptr);
    EXPECT_TRUE(P::printers().isEmpty());
    EXPECT_FALSE(P::retainedPMPrinterForPrinterName(QStringLiteral("Booth Printer")).has_value());
}

TEST(PMPrinterAdditions, NoOptionsNeverAsksThePrintingSystem)
{
    // With no server at all every lookup answers nothing.
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("CUPS_SERVER");
    qputenv("CUPS_SERVER", QFile::encodeName(dir.filePath(QStringLiteral("no-such.sock"))));
    cupsSetServer(nullptr);
    EXPECT_TRUE(P::printers().isEmpty());
    EXPECT_FALSE(P::retainedPMPrinterForOptions({}).has_value());
    EXPECT_FALSE(P::retainedPMPrinterForOptions({{P::kPrinterNameKey, QString()}}).has_value());
    EXPECT_FALSE(P::retainedPMPrinterForPrinterID(QStringLiteral("any")).has_value());
    if (saved.isNull())
        qunsetenv("CUPS_SERVER");
    else
        qputenv("CUPS_SERVER", saved);
    cupsSetServer(nullptr);
}

} // namespace
