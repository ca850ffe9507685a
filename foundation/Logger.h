#pragma once

#include <QString>

class DispatchQueue;

// The one logging facility of every executable. A message becomes one line on standard error,
// "yyyy-MM-dd HH:mm:ss.SSS[Q <queue label>] <message>", written in order on the serial queue
// "Logger-Writing" so the caller never waits on I/O. Three levels: error lines always, debug lines
// above level 0, verbose lines above level 1. The main application sends its whole standard error
// (including what C libraries write to descriptor 2) into a log file that restarts at 10 MiB.
class Logger
{
public:
    static constexpr qint64 kRestartSize = 10 * 1024 * 1024;

    // The writing side of the three levels; the reading side is always null.
    static void setError(const QString& message);
    static void setDebug(const QString& message);
    static void setVerbose(const QString& message);
    static void error(const QString& message) { setError(message); }
    static void debug(const QString& message) { setDebug(message); }
    static void verbose(const QString& message) { setVerbose(message); }
    static QString error() { return {}; }
    static QString debug() { return {}; }
    static QString verbose() { return {}; }

    static qint64 logLevel();
    static void setLogLevel(qint64 level);

    static DispatchQueue queueForWriting();
    static DispatchQueue queueForReading();

    // <user Logs folder>/<subdirectory>/<process name>.log; null when the Logs folder has no place.
    static QString defaultLogFileWithinSubdirectory(const QString& subdirectory);
    static QString defaultLogFile();
    static QString defaultLogFileQAVO();

    static QString logFile();
    // From now on standard error goes into the file at `path` (the default log file when empty).
    // Made once per process.
    static void setLogFile(const QString& path);

    // Routes Qt's messages into the levels: critical, fatal and warning messages are error lines,
    // info messages debug lines and debug messages verbose lines.
    static void installQtMessageHandler();

    // Waits (up to `timeoutMs`) until every line logged so far has been written and, with a log
    // file, has reached it. For orderly exits.
    static void flush(int timeoutMs = 2000);

    // The line as written, without the newline (exposed for the format's tests).
    static QString formatLine(const QString& message);
    // Outside data (a file name, a path, a scanned code, a URL, a peer's reply, an XML value) as a log
    // line may carry it: control, line-separator and invisible format characters and lone surrogates
    // become escapes ("\n", "\x1b", "\u202e"), a backslash is doubled, so the text can neither split
    // a line, nor reach a terminal as an escape sequence, nor disguise itself. At most `maximumLength`
    // characters are kept; the rest is cut with a note of how many were left out.
    static constexpr qsizetype kEscapedMaximumLength = 1024;
    static QString escaped(const QString& text, qsizetype maximumLength = kEscapedMaximumLength);
    // The same for bytes from outside: valid UTF-8 as above, every byte of an invalid sequence as "\xNN".
    static QString escaped(const QByteArray& bytes, qsizetype maximumLength = kEscapedMaximumLength);
};
