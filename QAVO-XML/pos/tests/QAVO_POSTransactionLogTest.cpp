// The point-of-sale transaction log: line forms and glyphs, the file (mode 0640, appended, e-mail
// addresses masked), the process-log copy, and the panel that only shows what came after it.
#include "QAVO_POSTransactionLog.h"

#include "PosTestSupport.h"

#include "CapturedStderr.h"
#include "Logger.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QRegularExpression>
#include <QTextEdit>

#include <sys/stat.h>

using Log = QAVO_POSTransactionLog;

TEST(QAVO_POSTransactionLog, LinesHaveTheTimeTheGlyphAndTheMessage)
{
    struct Case { qint64 kind; const char16_t* glyph; };
    // Kinds 0 to 4 have a glyph of their own; 7 and -1 stand for values outside that range, above
    // and below, and share the middle dot.
    const Case cases[] = {{0, u"\u2192"}, {1, u"\u2733"}, {2, u"\u2190"}, {3, u"\u2713"}, {4, u"\u26A0"}, {7, u"\u00B7"}, {-1, u"\u00B7"}};
    for (const Case& c : cases) {
        // The log is shared by the whole process and keeps growing, so each check reads only the
        // text added after this mark.
        const qsizetype mark = postest::transactionLogText().size();
        Log::shared().log(c.kind, QStringLiteral("kind %1 said").arg(c.kind));
        const QString line = postest::transactionLogSince(mark);
        // Anchored at both ends, so one call must add exactly one line: the time, two blanks, the
        // glyph, a blank, the message and a line feed.
        const QRegularExpression form(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  %1 kind %2 said\\n$")
                                          .arg(QRegularExpression::escape(QString::fromUtf16(c.glyph)))
                                          .arg(c.kind));
        EXPECT_TRUE(form.match(line).hasMatch()) << line.toStdString();
    }
    // An unknown kind takes the colour of kind 3, while kind 4 stands out from it.
    EXPECT_EQ(Log::colorForKind(7), Log::colorForKind(3));
    EXPECT_NE(Log::colorForKind(4), Log::colorForKind(3));

    const qsizetype mark = postest::transactionLogText().size();
    Log::shared().beginSessionForBackend(QStringLiteral("QAVO Zerezazi"));
    const QRegularExpression header(QStringLiteral("^\u2500\u2500 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  session \u2192 QAVO Zerezazi \u2500\u2500\\n$"));
    EXPECT_TRUE(header.match(postest::transactionLogSince(mark)).hasMatch()) << postest::transactionLogSince(mark).toStdString();
}

TEST(QAVO_POSTransactionLog, TheFileIsPrivateToTheGroupAndHoldsNoAddressInClear)
{
    // Writes a line first, so that the file exists when stat() looks at it.
    Log::shared().log(0, QStringLiteral("first line"));
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(Log::shared().logFileURL().toLocalFile()).constData(), &info), 0);
    // The mask keeps the nine permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // Has to exist before the call to log(), or the copy on stderr would not be caught.
    CapturedStderr captured;
    const qsizetype mark = postest::transactionLogText().size();
    // One address is written plainly and the other with "%40" for the "@", as a URL may carry it.
    // Both forms must be masked, in the file and in the process log.
    Log::shared().log(0, QStringLiteral("qavo-transact://neworder?photocode=K1&customer=Jane%20Doe,jane.doe@example.com,&x=bob%40mail.example.org"));
    const QString line = postest::transactionLogSince(mark);
    const QString processLog = captured.text();
    for (const QString& text : {line, processLog}) {
        EXPECT_FALSE(text.contains(QStringLiteral("jane.doe@"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("bob%40"))) << text.toStdString();
    }
    // The first letter and the domain remain, so an operator can still recognise the customer.
    EXPECT_TRUE(line.contains(QStringLiteral("j***@example.com")));
    EXPECT_TRUE(processLog.contains(QStringLiteral("POSLOG ")));
    // An "@" alone does not make an address: a size with a price passes unchanged.
    EXPECT_EQ(Log::maskedEmailAddresses(QStringLiteral("no address here, 4x6@2.00")), QStringLiteral("no address here, 4x6@2.00"));
}

TEST(QAVO_POSTransactionLog, ThePanelShowsOnlyWhatCameAfterItAndClearLeavesTheFile)
{
    // The panel is made once per process: only the first test to show it sees what came before.
    const bool first = !Log::shared().panel();
    Log::shared().log(3, QStringLiteral("before the panel"));
    Log::shared().showWindow();
    ASSERT_TRUE(Log::shared().panel());
    EXPECT_EQ(Log::shared().panel()->windowTitle(), QStringLiteral("POS Transaction Log"));
    if (first)
        EXPECT_FALSE(Log::shared().textView()->toPlainText().contains(QStringLiteral("before the panel")));

    Log::shared().log(3, QStringLiteral("after the panel"));
    EXPECT_TRUE(Log::shared().textView()->toPlainText().contains(QStringLiteral("after the panel")));
    // Closing only hides the panel's text for a while: after the next showWindow() the earlier
    // line is still in the view.
    Log::shared().panel()->close();
    Log::shared().showWindow();
    EXPECT_TRUE(Log::shared().textView()->toPlainText().contains(QStringLiteral("after the panel")));

    Log::shared().clearView();
    Log::shared().log(3, QStringLiteral("alone"));
    // Every line ends with a line feed, so a count of one means the view holds the new line and
    // nothing from before the clearing.
    EXPECT_EQ(Log::shared().textView()->toPlainText().count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(postest::transactionLogText().contains(QStringLiteral("after the panel")));
    Log::shared().panel()->close();
}

TEST(QAVO_POSTransactionLog, AFileThatCannotBeOpenedLosesOnlyTheFileLine)
{
    const QString path = Log::shared().logFileURL().toLocalFile();
    const QString aside = path + QStringLiteral(".aside");
    // QFile::rename() does not overwrite, so a file left behind by an aborted run would make the
    // next step fail.
    QFile::remove(aside);
    ASSERT_TRUE(!QFile::exists(path) || QFile::rename(path, aside));
    ASSERT_TRUE(QDir().mkpath(path));   // a folder where the file should be
    // The panel must be there before the line is logged, since it shows only what comes after it.
    Log::shared().showWindow();
    CapturedStderr captured;
    Log::shared().log(4, QStringLiteral("still shown"));
    EXPECT_TRUE(Log::shared().textView()->toPlainText().contains(QStringLiteral("still shown")));
    EXPECT_TRUE(captured.text().contains(QStringLiteral("still shown")));
    // The failure must not stop the operator with an alert.
    EXPECT_EQ(postest::visibleAlertsCount(), 0);
    Log::shared().panel()->close();
    // The folder has to go before the file can take its name back. The other tests write to the
    // same log and need it restored.
    QDir(path).removeRecursively();
    QFile::rename(aside, path);
}
