#pragma once

#include <QColor>
#include <QDialog>
#include <QTextEdit>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QAVO_POSBackend;

// The trail of every exchange with a point-of-sale program: one line per event in
// "TransactSession.log" of the Misc folder (mode 0640, never rotated), a "POSLOG" copy in the
// process log, and the lines of this run in the floating panel "POS Transaction Log".
// E-mail addresses are masked in every copy: the order URL carries the customer's address.
// The file append is serialised by the log's lock; the panel belongs to the main thread.
class QAVO_POSTransactionLog : public QObject
{
    Q_OBJECT
public:
    // What a line records; the kind gives its glyph and colour.
    enum Kind : qint64 { Sent = 0, Expected = 1, Received = 2, Outcome = 3, Problem = 4 };

    static const QString kLogFileName;      // "TransactSession.log"
    static const QString kPanelTitle;       // "POS Transaction Log"
    static const QString kAutosaveName;     // "QAVO_POSTransactionLog"

    static QAVO_POSTransactionLog& shared();

    // Appends "HH:mm:ss  <glyph> <message>" in the kind's colour.
    void log(qint64 kind, const QString& message);
    // The same, and the file synced to the disk before it returns: for lines that must outlive a
    // crash right after them (which bundles a release handed on).
    void logSynced(qint64 kind, const QString& message);
    // Appends "── yyyy-MM-dd HH:mm:ss  session → <backend> ──".
    void beginSessionForBackend(const QString& backendDisplayName);
    void appendLine(const QString& line, const QColor& color);

    static QString glyphForKind(qint64 kind);
    static QColor colorForKind(qint64 kind);
    // "jane.doe@example.com" -> "j***@example.com", also where the "@" is percent-encoded.
    static QString maskedEmailAddresses(const QString& text);

    QUrl logFileURL() const;

    // Makes the panel on first use, then brings it to the front.
    void showWindow();
    // Keeps the panel usable above an application-modal dialog that is about to run.
    void keepUsableOver(QWidget* modalDialog);
    void clearView();
    void revealFile();

    QDialog* panel() const { return m_panel; }
    QTextEdit* textView() const { return m_textView; }

private:
    QAVO_POSTransactionLog() = default;
    void makePanel();

    QMutex m_mutex;
    QPointer<QDialog> m_panel;
    QPointer<QTextEdit> m_textView;
};
