/*
 * Exercises the logger at two levels. The in-process cases capture standard error, drive the
 * static Logger calls and match what came out against one line pattern; log level and Qt message
 * handler are process-wide, so the cases that change them put them back before they end. The file
 * cases start a helper process through runWriter(), then judge its exit code, its standard error
 * or the files it left behind. The remaining cases compare default paths and escaped text with
 * literal expectations and need no captured output.
 */
#include "Logger.h"

#include "CapturedStderr.h"
#include "MRVKLN_Dispatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Capture 1 is the queue label and may be empty; capture 2 is the message. Both are read by number
// below, so a new group in front would shift them.
const QRegularExpression kLinePattern(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\[Q ([^\\]]*)\\] (.*)$"));

// Lines that do not match the pattern are dropped without notice, so foreign output on standard
// error does not disturb a comparison. It also means that a wrongly formatted line shows up as a
// missing message.
QStringList messagesOf(const QStringList& lines)
{
    QStringList messages;
    for (const QString& line : lines) {
        const auto match = kLinePattern.match(line);
        if (match.hasMatch())
            messages.append(match.captured(2));
    }
    return messages;
}

} // namespace

TEST(Logger, LevelsDecideWhichLinesAreWritten)
{
    // Levels add up: 0 writes errors, 1 adds debug, 2 adds verbose. Level 5 expects the same as 2,
    // so values above the highest known level are accepted.
    struct Case { qint64 level; QStringList expected; };
    const Case cases[] = {
        {0, {QStringLiteral("e")}},
        {1, {QStringLiteral("e"), QStringLiteral("d")}},
        {2, {QStringLiteral("e"), QStringLiteral("d"), QStringLiteral("v")}},
        {5, {QStringLiteral("e"), QStringLiteral("d"), QStringLiteral("v")}},
    };
    for (const Case& c : cases) {
        CapturedStderr captured;
        Logger::setLogLevel(c.level);
        Logger::setError(QStringLiteral("e"));
        Logger::setDebug(QStringLiteral("d"));
        Logger::setVerbose(QStringLiteral("v"));
        // The level outlives this round, so it goes back to 0 before the check; later tests count
        // on starting there.
        Logger::setLogLevel(0);
        EXPECT_EQ(messagesOf(captured.lines()), c.expected) << "level " << c.level;
    }
    // Even after four rounds of setError() the getter gives a null string: the message is written,
    // not kept for reading back.
    EXPECT_TRUE(Logger::error().isNull());
}

TEST(Logger, LineCarriesTimeQueueLabelAndMessageAsItIs)
{
    CapturedStderr captured;
    const DispatchQueue labelled = MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("Label-Test"));
    const DispatchQueue unlabelled = MRVKLN_Dispatch::dispatchQueueSerial();
    Logger::setError(QStringLiteral("100% sure %@ %s %d"));
    // sync() returns after the block has run, which fixes the order of the three lines and lets
    // the checks below use indexes 0, 1 and 2.
    labelled.sync([] { Logger::setError(QStringLiteral("from labelled")); });
    unlabelled.sync([] { Logger::setError(QStringLiteral("from unlabelled")); });
    const QStringList lines = captured.lines();
    // Stops here on a wrong count, because the indexing that follows would run past the list.
    ASSERT_EQ(lines.size(), 3);
    const auto main = kLinePattern.match(lines[0]);
    ASSERT_TRUE(main.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(main.captured(1), QStringLiteral("com.apple.main-thread"));
    // The percent sequences must come out unchanged, which shows that the message is not used as a
    // format string.
    EXPECT_EQ(main.captured(2), QStringLiteral("100% sure %@ %s %d"));
    EXPECT_EQ(kLinePattern.match(lines[1]).captured(1), QStringLiteral("Label-Test"));
    // An unlabelled queue keeps its brackets with nothing between them, so the line still fits the
    // pattern.
    EXPECT_TRUE(lines[2].contains(QStringLiteral("[Q ] from unlabelled"))) << lines[2].toStdString();
}

TEST(Logger, QtMessagesAreRoutedByLevel)
{
    CapturedStderr captured;
    Logger::installQtMessageHandler();
    qWarning("warned");
    qCritical("critical");
    qInfo("informed");
    qDebug("debugged");
    // At level 0 the info and debug messages above are dropped while warning and critical pass.
    // Raising the level to 2 lets both kinds through, hence four expected messages out of six.
    Logger::setLogLevel(2);
    qInfo("informed at 2");
    qDebug("debugged at 2");
    Logger::setLogLevel(0);
    // Passing null brings back Qt's default handler, so messages from later tests in this process
    // do not go through the logger.
    qInstallMessageHandler(nullptr);
    EXPECT_EQ(messagesOf(captured.lines()),
              (QStringList{QStringLiteral("warned"), QStringLiteral("critical"), QStringLiteral("informed at 2"),
                           QStringLiteral("debugged at 2")}));
}

TEST(Logger, DefaultLogFilesLieInTheUserLogsFolder)
{
    // The expected folder is built straight from the environment variable, without a fallback, so
    // the test run has to set it.
    const QString logs = qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/logs");
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral(".log");
    EXPECT_EQ(Logger::defaultLogFile(), logs + QLatin1Char('/') + name);
    EXPECT_EQ(Logger::defaultLogFileQAVO(), logs + QStringLiteral("/Qavo/") + name);
    // A null subdirectory adds no path level and gives the plain default file.
    EXPECT_EQ(Logger::defaultLogFileWithinSubdirectory(QString()), Logger::defaultLogFile());
}

// The redirection of standard error is made once per process, so each case runs in a writer
// process of its own (tests/helpers/LoggerWriter.cpp).
namespace {

// Returns true only if the writer finished within two minutes, did not crash and returned 0; a
// writer that cannot be started counts as failed too. Without a buffer its output is forwarded to
// the test's own channels; with one, standard error is collected and handed over even when the run
// failed.
bool runWriter(const QStringList& arguments, QByteArray* standardError = nullptr)
{
    QProcess writer;
    writer.setProcessChannelMode(standardError ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    writer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/qavo_logger_writer"), arguments);
    const bool ran = writer.waitForFinished(120000) && writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0;
    if (standardError)
        *standardError = writer.readAllStandardError();
    return ran;
}

// A file that cannot be opened gives an empty list. Text ending in a line break gives one extra
// empty string at the end, which callers have to allow for.
QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

bool isBannerLine(const QString& line)
{
    return line.isEmpty() || line.startsWith(QLatin1String("    =")) || line.startsWith(QLatin1String("    |"));
}

} // namespace

TEST(LoggerFile, RestartsAt10MiBWithTheBannerAndCarriesCOutput)
{
    QTemporaryDir dir;
    // None of these folders exists yet, so they must be created before the log can be opened.
    const QString folder = dir.filePath(QStringLiteral("not/yet/there"));
    const QString path = folder + QStringLiteral("/Station.log");
    ASSERT_TRUE(runWriter({QStringLiteral("eleven"), path}));

    const QString rotated = folder + QStringLiteral("/Station.old.log");
    ASSERT_TRUE(QFileInfo::exists(rotated));
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_GE(QFileInfo(rotated).size(), Logger::kRestartSize);
    // The restart may come a little late, but the rotated file must stay less than 128 KiB (131072
    // bytes) over the limit.
    EXPECT_LT(QFileInfo(rotated).size(), Logger::kRestartSize + 128 * 1024);

    const QStringList newLines = fileLines(path);
    ASSERT_GE(newLines.size(), 20);
    EXPECT_TRUE(newLines[0].isEmpty());
    EXPECT_EQ(newLines[1], QStringLiteral("    ===================================================="));
    EXPECT_TRUE(newLines[2].startsWith(QLatin1String("    | "))) << newLines[2].toStdString();

    // Walks both files and sorts every line into C output, banner, trailing empty string or log
    // line. Anything else fails, so torn or merged lines are found.
    int logLines = 0;
    bool sawFirstC = false, sawLaterC = false;
    for (const QString& file : {rotated, path}) {
        const QStringList lines = fileLines(file);
        for (int i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            // Compared as a whole line: text printed from C arrives without the time and queue
            // prefix. Either file may hold it.
            if (line == QLatin1String("plain C output 42")) {
                sawFirstC = true;
                continue;
            }
            if (line == QLatin1String("C output after the restart")) {
                sawLaterC = true;
                continue;
            }
            // Banner lines are accepted just within the first 22 lines of the new file. The same
            // text further down, or in the rotated file, has to pass as a log line and fails.
            if (file == path && i < 22 && isBannerLine(line))
                continue;
            if (line.isEmpty() && i == lines.size() - 1)
                continue;
            // ASSERT ends the test at the first bad line instead of reporting thousands, and the
            // text shown is cut to 200 characters.
            ASSERT_TRUE(kLinePattern.match(line).hasMatch()) << file.toStdString() << ":" << i << ": " << line.left(200).toStdString();
            ++logLines;
        }
    }
    EXPECT_TRUE(sawFirstC);
    EXPECT_TRUE(sawLaterC);
    // Every line written arrived.
    EXPECT_EQ(logLines, 100000);
}

TEST(LoggerFile, SecondRestartReplacesTheFirstRotatedFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(runWriter({QStringLiteral("twice"), dir.filePath(QStringLiteral("Twice.log"))}));
    const QString rotated = fileLines(dir.filePath(QStringLiteral("Twice.old.log"))).join(QLatin1Char('\n'));
    // The rotated file now holds the end of the first round and the start of the second.
    EXPECT_TRUE(rotated.contains(QLatin1String("] second 0 ")));
    // The start of the first round went into the first rotated file. Its absence shows that the
    // second restart replaced that file rather than appending to it.
    EXPECT_FALSE(rotated.contains(QLatin1String("] first 0 ")));
}

TEST(LoggerFile, EmptyPathMeansTheDefaultLogFile)
{
    // Just the exit code is seen here, so this case proves no more than what the writer checks
    // before it returns 0.
    EXPECT_TRUE(runWriter({QStringLiteral("default")}));
}

TEST(LoggerFile, UnopenableFileLeavesStandardErrorAsItWas)
{
    QTemporaryDir dir;
    // A plain file is used as if it were a folder, so opening a log beneath it must fail whatever
    // rights the user has.
    QFile blocker(dir.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QByteArray standardError;
    ASSERT_TRUE(runWriter({QStringLiteral("unopenable"), blocker.fileName() + QStringLiteral("/Station.log")}, &standardError));
    EXPECT_TRUE(standardError.contains("make error (log path)")) << standardError.toStdString();
    // The closing bracket belongs to the line prefix: a message logged after the failure still
    // arrives on standard error in the usual format.
    EXPECT_TRUE(standardError.contains("] still on standard error\n")) << standardError.toStdString();
}

TEST(Logger, EscapedNamesKeepToOneLineAndShowWhatIsHidden)
{
    // Line break, carriage return and tab get their short names, other control characters two hex
    // digits, hidden characters and lone surrogates four, and those beyond U+FFFF eight. A
    // backslash is doubled so that a literal one cannot be mistaken for an escape. Visible
    // non-ASCII text stays.
    struct Case { QString name; QString logged; };
    const Case cases[] = {
        {QStringLiteral("Order17.qavojob"), QStringLiteral("Order17.qavojob")},
        {QStringLiteral("a\nb\rc\td"), QStringLiteral("a\\nb\\rc\\td")},
        {QStringLiteral("esc\x1b[31m"), QStringLiteral("esc\\x1b[31m")},
        {QStringLiteral("back\\slash"), QStringLiteral("back\\\\slash")},
        {QStringLiteral("gpj.\u202Eexe"), QStringLiteral("gpj.\\u202eexe")},   // right-to-left override
        {QStringLiteral("line\u2028sep"), QStringLiteral("line\\u2028sep")},
        {QStringLiteral("Ünïcødé 写真"), QStringLiteral("Ünïcødé 写真")},
        {QString(QStringLiteral("nul")) + QChar(0) + QStringLiteral("x"), QStringLiteral("nul\\x00x")},
        {QStringLiteral("c1\u009b2J del\x7f"), QStringLiteral("c1\\x9b2J del\\x7f")},   // C1 escape introducer, DEL
        {QStringLiteral("lone ") + QChar(0xD800) + QStringLiteral(" half"), QStringLiteral("lone \\ud800 half")},
        {QStringLiteral("emoji \U0001F4F7 tag\U000E0041"), QStringLiteral("emoji \U0001F4F7 tag\\U000e0041")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Logger::escaped(c.name), c.logged) << c.name.toStdString();
}

TEST(Logger, EscapedBytesShowInvalidUtf8ByteByByte)
{
    // Valid UTF-8 is decoded and then escaped like a string. Bytes that form no valid character,
    // such as overlong forms, encoded surrogates and a sequence cut short, appear one by one in
    // hex.
    struct Case { QByteArray bytes; QString logged; };
    const Case cases[] = {
        {QByteArray("plain \xc3\xa9t\xc3\xa9"), QStringLiteral("plain été")},
        {QByteArray("bad \xff\xfe end"), QStringLiteral("bad \\xff\\xfe end")},
        {QByteArray("overlong \xc0\xaf"), QStringLiteral("overlong \\xc0\\xaf")},            // "/" in two bytes
        {QByteArray("surrogate \xed\xa0\x80"), QStringLiteral("surrogate \\xed\\xa0\\x80")},
        {QByteArray("cut \xe5\x86"), QStringLiteral("cut \\xe5\\x86")},
        {QByteArray("line\nfeed\x1b]0;title\x07"), QStringLiteral("line\\nfeed\\x1b]0;title\\x07")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Logger::escaped(c.bytes), c.logged) << c.bytes.toHex().toStdString();
}

// A very long text (a peer's whole reply, a forged name) keeps to a bounded line.
TEST(Logger, EscapedTextIsBounded)
{
    // With a limit of 1024 characters, 100000 - 1024 = 98976 are reported as left out. The 40
    // characters of slack leave room for that closing note.
    const QString longText(100000, u'a');
    const QString logged = Logger::escaped(longText);
    EXPECT_LE(logged.size(), Logger::kEscapedMaximumLength + 40);
    EXPECT_TRUE(logged.startsWith(QString(Logger::kEscapedMaximumLength, u'a')));
    EXPECT_TRUE(logged.endsWith(QStringLiteral("...(98976 more characters)"))) << logged.right(40).toStdString();
    // Escapes count as the one character they stand for; a pair of surrogates is never split.
    EXPECT_EQ(Logger::escaped(QString(10, u'\n'), 4), QStringLiteral("\\n\\n\\n\\n...(6 more characters)"));
    // The rest is counted in UTF-16 units: the text has four, the first pair is kept whole despite
    // the limit of 1, and two remain.
    EXPECT_EQ(Logger::escaped(QStringLiteral("\U0001F4F7\U0001F4F7"), 1), QStringLiteral("\U0001F4F7...(2 more characters)"));
    EXPECT_EQ(Logger::escaped(QByteArray(5000, '\xff'), 3), QStringLiteral("\\xff\\xff\\xff...(4997 more bytes)"));
    EXPECT_EQ(Logger::escaped(QStringLiteral("short")), QStringLiteral("short"));
}

// Whatever a call site hands over, no escape sequence reaches the log; its own line breaks stay.
TEST(Logger, NoTerminalControlReachesTheLogLine)
{
    CapturedStderr captured;
    // Here a carriage return becomes \x0d and the tab stays, whereas escaped() writes \r and \t.
    Logger::setError(QStringLiteral("name \x1b[2J\x1b]0;owned\x07 and \u009b31m, \r over\ttab"));
    const QString text = captured.text();
    EXPECT_FALSE(text.contains(QChar(0x1b)));
    EXPECT_FALSE(text.contains(QChar(0x9b)));
    EXPECT_FALSE(text.contains(u'\r'));
    EXPECT_TRUE(text.contains(QStringLiteral("name \\x1b[2J\\x1b]0;owned\\x07 and \\x9b31m, \\x0d over\ttab"))) << text.toStdString();
}
