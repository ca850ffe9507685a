/*
 * Checks how a printer is picked from a set of options, how queues are listed and printed to, and
 * how a queue's options and paper sizes are read. The search order is tested on a fixed list, with
 * no scheduler. The listing, printing and description tests start a private scheduler and reach it
 * through the ordinary calls, so they begin by asserting that it runs. One test instead points
 * CUPS_SERVER at a missing socket; that variable belongs to the whole process, so the test must
 * put it back before it ends.
 */
#include "PMPrinterAdditions.h"

#include "PrivateCups.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cups/cups.h>

namespace {

using P = PMPrinterAdditions;

QString queueOf(const std::optional<MRVKLN_Printer>& printer)
{
    return printer ? printer->queue : QStringLiteral("<none>");
}

// The first two entries share a model on purpose: a search by model alone has two candidates, and
// the expected answer is the earlier one, dnp_1.
const QList<MRVKLN_Printer> kPrinters = {
    {QStringLiteral("dnp_1"), QStringLiteral("Booth Printer"), QStringLiteral("Maker DS620")},
    {QStringLiteral("dnp_2"), QStringLiteral("Lobby Printer"), QStringLiteral("Maker DS620")},
    {QStringLiteral("office"), QStringLiteral("Office"), QStringLiteral("Other Laser")}};

TEST(PMPrinterAdditions, SearchOrderQueueThenNameThenModel)
{
    // A null queue means that no printer may be found.
    struct Case { QVariantMap options; const char* queue; };
    // Each row isolates one step. In the first, queue dnp_2 beats the name Office; in the second,
    // the unknown queue matches nothing and the name Lobby Printer leads to dnp_2; in the fourth,
    // an empty name does not stop the search from reaching the model.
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
            // Must end the test on failure, because the next line dereferences the optional.
            ASSERT_TRUE(found.has_value()) << c.queue;
            EXPECT_EQ(found->queue, QString::fromUtf8(c.queue));
        } else {
            EXPECT_FALSE(found.has_value());
        }
    }
}

// Two queues on the test's own scheduler, reached through the socket the test environment names.
class PrivateCupsQueues : public testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so a test may stop this scheduler
    // without affecting the next one.
    QavoTest::PrivateCups m_cups{
        {{QStringLiteral("Booth_1"), QStringLiteral("Booth Printer"), QStringLiteral("Maker DS620"), QavoTest::PrivateCups::kPassThroughDescription, false},
         {QStringLiteral("Lobby"), QStringLiteral("Lobby Printer"), QStringLiteral("Maker DS620"), QavoTest::PrivateCups::kPassThroughDescription, false}}};
};

TEST_F(PrivateCupsQueues, ListsAndFindsQueues)
{
    ASSERT_TRUE(m_cups.isRunning()) << m_cups.failure().toStdString();
    const QList<MRVKLN_Printer> printers = P::printers();
    // Guards the at(0) and at(1) calls below, which need two entries.
    ASSERT_EQ(printers.size(), 2);
    EXPECT_EQ(printers.at(0), (MRVKLN_Printer{QStringLiteral("Booth_1"), QStringLiteral("Booth Printer"), QStringLiteral("Maker DS620")}));
    EXPECT_EQ(printers.at(1).queue, QStringLiteral("Lobby"));

    EXPECT_EQ(queueOf(P::retainedPMPrinterForPrinterID(QStringLiteral("Lobby"))), QStringLiteral("Lobby"));
    EXPECT_EQ(queueOf(P::retainedPMPrinterForPrinterName(QStringLiteral("Booth Printer"))), QStringLiteral("Booth_1"));
    // Both queues have this model, so the first one listed wins.
    EXPECT_EQ(queueOf(P::retainedPMPrinterForPrinterType(QStringLiteral("Maker DS620"))), QStringLiteral("Booth_1"));
    // The queue matches nothing, so the search moves on to the name and ends at Lobby.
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
    m_cups.stopScheduler();
    // These checks have to come last, since the lookups above need the running scheduler.
    EXPECT_TRUE(P::printers().isEmpty());
    EXPECT_FALSE(P::retainedPMPrinterForPrinterName(QStringLiteral("Booth Printer")).has_value());
}

TEST_F(PrivateCupsQueues, PrintsFilesWithTheirOptionsAndNamesTheRefusal)
{
    ASSERT_TRUE(m_cups.isRunning()) << m_cups.failure().toStdString();
    QTemporaryDir dir;
    const QString document = dir.filePath(QStringLiteral("page.pdf"));
    QFile file(document);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4\n%%EOF\n");
    // Closing flushes the buffered bytes to disk before printFile is given the path.
    file.close();

    Error error;
    // The values mix a number, a boolean, a string and a list. What is checked is that the job
    // gets a positive id and no error, so the list must not make the call fail.
    const int id = P::printFile(QStringLiteral("Lobby"), document, QStringLiteral("page"),
                                {{QStringLiteral("copies"), 3}, {QStringLiteral("fit-to-page"), true},
                                 {QStringLiteral("media"), QStringLiteral("w288h432")}, {QStringLiteral("ignored"), QVariantList{1}}},
                                &error);
    EXPECT_GT(id, 0) << error.localizedDescription().toStdString();
    EXPECT_TRUE(error.isNull());

    // Reuses the error that was just seen to be null, so the domain checked next comes from this
    // refused job.
    EXPECT_EQ(P::printFile(QStringLiteral("gone"), document, QStringLiteral("page"), {}, &error), 0);
    EXPECT_EQ(error.domain(), P::kCupsErrorDomain);
    EXPECT_FALSE(error.localizedDescription().isEmpty());
}

TEST(PMPrinterAdditions, NoOptionsNeverAsksThePrintingSystem)
{
    // With no server at all every lookup answers nothing.
    QTemporaryDir dir;
    // The result is null when the variable is unset, which the restore step below tells apart from
    // a variable set to an empty value.
    const QByteArray saved = qgetenv("CUPS_SERVER");
    // Nothing creates this socket inside the new temporary directory, so connecting to it fails.
    qputenv("CUPS_SERVER", QFile::encodeName(dir.filePath(QStringLiteral("no-such.sock"))));
    // Passing null makes CUPS drop the server it remembers and work out the default again, which
    // picks up the changed variable.
    cupsSetServer(nullptr);
    // The checks from here to the restore use EXPECT, which carries on after a failure; an ASSERT
    // would return early and leave the variable changed for later tests.
    EXPECT_TRUE(P::printers().isEmpty());
    EXPECT_FALSE(P::retainedPMPrinterForOptions({}).has_value());
    EXPECT_FALSE(P::retainedPMPrinterForOptions({{P::kPrinterNameKey, QString()}}).has_value());
    EXPECT_FALSE(P::retainedPMPrinterForPrinterID(QStringLiteral("any")).has_value());
    if (saved.isNull())
        qunsetenv("CUPS_SERVER");
    else
        qputenv("CUPS_SERVER", saved);
    // Needed again after the restore, or CUPS would keep using the missing socket.
    cupsSetServer(nullptr);
}

// A description with more options, and more choices, than the lookups take.
QByteArray oversizedDescription()
{
    QByteArray ppd = QavoTest::PrivateCups::kPassThroughDescription;
    // Adds 20 more options than the limit, each with a single choice. The arg call replaces every
    // %1 in the block, so pass 7 writes a complete option Opt7 whose default is A.
    for (int o = 0; o < int(P::kMaxListedOptions) + 20; ++o)
        ppd += QStringLiteral("*OpenUI *Opt%1/Option %1: PickOne\n*DefaultOpt%1: A\n*Opt%1 A/A: \"\"\n*CloseUI: *Opt%1\n").arg(o).toUtf8();
    return ppd;
}

TEST(PMPrinterAdditions, QueueOptionsAndMediaComeFromTheQueuesDescription)
{
    QavoTest::PrivateCups cups{
        {{QStringLiteral("Booth"), QStringLiteral("Booth Printer"), QStringLiteral("Maker DS620"), QavoTest::PrivateCups::kTwoOptionsDescription, false},
         {QStringLiteral("Huge"), QStringLiteral("Huge"), QStringLiteral("Maker DS620"), oversizedDescription(), false}}};
    ASSERT_TRUE(cups.isRunning()) << cups.failure().toStdString();

    Error error;
    const QList<MRVKLN_PrinterMedia> media = P::mediaForQueue(QStringLiteral("Booth"), &error);
    EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
    // Compares order as well as content. For the last two sizes the keyword counts points, 72 to
    // the inch: w288h432 is 288/72 = 4 by 432/72 = 6, matching the text 4x6.
    EXPECT_EQ(media, (QList<MRVKLN_PrinterMedia>{{QStringLiteral("Letter"), QStringLiteral("Letter")},
                                                 {QStringLiteral("A4"), QStringLiteral("A4")},
                                                 {QStringLiteral("w288h432"), QStringLiteral("4x6")},
                                                 {QStringLiteral("w432h576"), QStringLiteral("6x8")}}));

    // The paper size is no printer option of its own; the two extra options are, with their choices.
    const QList<MRVKLN_PrinterOption> options = P::optionsForQueue(QStringLiteral("Booth"));
    ASSERT_EQ(options.size(), 2);
    EXPECT_EQ(options.at(0).keyword, QStringLiteral("Finish"));
    EXPECT_EQ(options.at(0).choices, QStringList({QStringLiteral("Glossy"), QStringLiteral("Matte")}));
    EXPECT_EQ(options.at(0).defaultChoice, QStringLiteral("Glossy"));
    EXPECT_EQ(options.at(1).keyword, QStringLiteral("Cutter"));
    // Checks the readable texts of the choices, whereas the first option was checked through its
    // choices list.
    EXPECT_EQ(options.at(1).choiceNames, QStringList({QStringLiteral("Off"), QStringLiteral("2-inch cut")}));
    // This list is wider than the one above: it also holds PageSize and PageRegion. The loop tests
    // membership only, so order and further keywords do not matter.
    const QStringList keywords = P::optionKeywordsForQueue(QStringLiteral("Booth"));
    for (const char* keyword : {"PageSize", "PageRegion", "Finish", "Cutter"})
        EXPECT_TRUE(keywords.contains(QLatin1String(keyword))) << keyword;

    // A hostile description is read only up to the bounds.
    EXPECT_EQ(P::optionKeywordsForQueue(QStringLiteral("Huge")).size(), P::kMaxListedOptions);

    // Names that are no queue, and a queue that is not there, give nothing and say why.
    for (const char* queue : {"", "-p", "--help", "gone"}) {
        // Declared inside the loop so that an error left by the previous name cannot satisfy the
        // domain check.
        Error refused;
        EXPECT_TRUE(P::mediaForQueue(QLatin1String(queue), &refused).isEmpty()) << queue;
        EXPECT_TRUE(P::optionsForQueue(QLatin1String(queue)).isEmpty()) << queue;
        EXPECT_EQ(refused.domain(), P::kCupsErrorDomain) << queue;
    }
}

} // namespace
