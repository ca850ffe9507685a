/*
 * Records each point-of-sale event as one line and shows the lines in a floating panel. The log
 * methods build a text with time and glyph and pass it to appendLine, which masks it once and then
 * feeds the process log, the log file and, if it exists, the panel. The file is opened and closed
 * again for each line under the mutex. The panel is made on first request and reached through
 * guarded pointers, so logging works without it.
 */
#include "QAVO_POSTransactionLog.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSDateAdditions.h"
#include "QAVO.h"
#include "SharedFolderFile.h"

#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

#include <cerrno>
#include <cstring>
#include <unistd.h>

const QString QAVO_POSTransactionLog::kLogFileName = QStringLiteral("TransactSession.log");
const QString QAVO_POSTransactionLog::kPanelTitle = QStringLiteral("POS Transaction Log");
const QString QAVO_POSTransactionLog::kAutosaveName = QStringLiteral("QAVO_POSTransactionLog");

QAVO_POSTransactionLog& QAVO_POSTransactionLog::shared()
{
    static QAVO_POSTransactionLog* log = new QAVO_POSTransactionLog;   // lives as long as the process
    return *log;
}

QString QAVO_POSTransactionLog::glyphForKind(qint64 kind)
{
    switch (kind) {
    case Sent: return QStringLiteral("\u2192");
    case Expected: return QStringLiteral("\u2733");
    case Received: return QStringLiteral("\u2190");
    case Outcome: return QStringLiteral("\u2713");
    case Problem: return QStringLiteral("\u26A0");
    // A kind outside the enum still gets a line, marked with a middle dot.
    default: return QStringLiteral("\u00B7");
    }
}

QColor QAVO_POSTransactionLog::colorForKind(qint64 kind)
{
    // The palette is read at each call, so new lines take the application's current colours; lines
    // already in the panel keep theirs.
    const QPalette palette;
    switch (kind) {
    case Sent: return QColor(0, 122, 255);
    case Expected: return palette.color(QPalette::PlaceholderText);
    case Received: return QColor(52, 199, 89);
    case Problem: return QColor(255, 149, 0);
    // Outcome has no case of its own and shares the normal text colour with unknown kinds.
    default: return palette.color(QPalette::WindowText);
    }
}

QString QAVO_POSTransactionLog::maskedEmailAddresses(const QString& text)
{
    // The local part keeps its first character; the domain stays, so the operator can still tell
    // two customers apart.
    static const QRegularExpression address(
        QStringLiteral(R"(([A-Za-z0-9!#$&'*+/=?^_`{|}~.-])[A-Za-z0-9!#$&'*+/=?^_`{|}~.%-]*?(@|%40)([A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}))"),
        QRegularExpression::CaseInsensitiveOption);
    QString masked = text;
    // The separator is always written back as "@", so "jane.doe%40example.com" also becomes
    // "j***@example.com".
    masked.replace(address, QStringLiteral("\\1***@\\3"));
    return masked;
}

QUrl QAVO_POSTransactionLog::logFileURL() const
{
    // A relative name replaces whatever follows the last slash of the base, so the folder URL has
    // to end with "/" for the file to land inside it.
    return QAVO::qavoDirectoryMisc().resolved(QUrl(kLogFileName));
}

void QAVO_POSTransactionLog::log(qint64 kind, const QString& message)
{
    const QString time = MRVKLN_NSDateAdditions::stringWithUTSFormat(QDateTime::currentDateTime(), QStringLiteral("HH:mm:ss"));
    // The three values are put in by a single arg call. With chained calls a percent-encoded "%40"
    // or a "%2" inside the message could be taken for a place marker.
    appendLine(QStringLiteral("%1  %2 %3").arg(time, glyphForKind(kind), message), colorForKind(kind));
}

void QAVO_POSTransactionLog::logSynced(qint64 kind, const QString& message)
{
    log(kind, message);
    // The lock is taken only after log has returned, because appendLine locks the same
    // non-recursive mutex and would otherwise wait for itself.
    QMutexLocker lock(&m_mutex);
    // The line was written through a descriptor that is closed by now. A sync works on the file
    // and not on one descriptor, so opening it again is enough; if that fails, the line stays
    // unsynced.
    const int fd = SharedFolderFile::openForAppending(logFileURL().toLocalFile(), 0640, nullptr);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void QAVO_POSTransactionLog::beginSessionForBackend(const QString& backendDisplayName)
{
    const QString when = MRVKLN_NSDateAdditions::stringWithUTSFormat(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    appendLine(QStringLiteral("\u2500\u2500 %1  session \u2192 %2 \u2500\u2500").arg(when, backendDisplayName), colorForKind(Expected));
}

void QAVO_POSTransactionLog::appendLine(const QString& rawLine, const QColor& color)
{
    // Masking comes before the first output, so the process log, the file and the panel can only
    // get the masked text.
    const QString line = maskedEmailAddresses(rawLine);
    Logger::setError(QStringLiteral("POSLOG %1").arg(Logger::escaped(line)));
    {
        // The lock covers the file alone and is released before the panel is touched.
        QMutexLocker lock(&m_mutex);
        // The data folder is shared: the log is appended to only as the plain file it is, never
        // through a link planted at its name.
        const int fd = SharedFolderFile::openForAppending(logFileURL().toLocalFile(), 0640, nullptr);
        if (fd >= 0) {
            // The line break is part of the same buffer, so line and break go out in one write
            // call.
            const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
            if (::write(fd, bytes.constData(), size_t(bytes.size())) < 0)
                Logger::debug(QStringLiteral("POSLOG line not written: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            ::close(fd);
        }
        // A file that cannot be opened loses the line without a message: the process log has it.
    }
    // Until makePanel has run there is no view, and lines logged before that are not added to it
    // later.
    if (!m_textView)
        return;
    // This cursor belongs to the document and is not the view's own, so the operator's selection
    // is not replaced by the insertion.
    QTextCursor cursor(m_textView->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(11);
    font.setWeight(QFont::Normal);
    format.setFont(font);
    format.setForeground(color);
    cursor.insertText(line + QLatin1Char('\n'), format);
    m_textView->verticalScrollBar()->setValue(m_textView->verticalScrollBar()->maximum());
}

void QAVO_POSTransactionLog::makePanel()
{
    // The dialog has no parent and is not set to be deleted on close, so closing it only hides it,
    // and its text is there again at the next showWindow.
    auto* panel = new QDialog(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
    panel->setObjectName(kAutosaveName);
    panel->setWindowTitle(kPanelTitle);
    panel->setModal(false);
    panel->resize(640, 320);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(6);
    auto* text = new QTextEdit(panel);
    text->setReadOnly(true);
    text->setAcceptRichText(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setLineWrapMode(QTextEdit::WidgetWidth);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->document()->setDocumentMargin(5);
    text->setMinimumSize(0, 0);
    layout->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 0, 0, 0);
    buttons->setSpacing(8);
    auto* clear = new QPushButton(QStringLiteral("Clear"), panel);
    auto* reveal = new QPushButton(QStringLiteral("Show Log File"), panel);
    // In a dialog push buttons are auto-default, and Return could press Clear without this.
    for (QPushButton* button : {clear, reveal})
        button->setAutoDefault(false);
    connect(clear, &QPushButton::clicked, this, &QAVO_POSTransactionLog::clearView);
    connect(reveal, &QPushButton::clicked, this, &QAVO_POSTransactionLog::revealFile);
    buttons->addWidget(clear);
    buttons->addWidget(reveal);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Both pointers are set together at the end; appendLine, clearView and showWindow take a null
    // one as no panel.
    m_panel = panel;
    m_textView = text;
}

void QAVO_POSTransactionLog::showWindow()
{
    if (!m_panel)
        makePanel();
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void QAVO_POSTransactionLog::keepUsableOver(QWidget* modalDialog)
{
    // A window whose transient parent is the modal dialog is not blocked by it.
    if (!m_panel || !m_panel->isVisible() || !modalDialog)
        return;
    // windowHandle is null until a widget has a native window, and asking for the id creates one.
    // Both widgets need it, as the dialog may not have been shown yet.
    modalDialog->winId();
    m_panel->winId();
    if (QWindow* panelWindow = m_panel->windowHandle())
        panelWindow->setTransientParent(modalDialog->windowHandle());
}

void QAVO_POSTransactionLog::clearView()
{
    // Only the panel is emptied; the log file keeps its lines.
    if (m_textView)
        m_textView->clear();
}

void QAVO_POSTransactionLog::revealFile()
{
    MRVKLN_Extras_NSURL::revealInFinder(logFileURL());
}
