/*
 * Waits for a recording to end without blocking: one timer polls the caller's flag, and a second,
 * single-shot one reveals the Continue button. The poll, both buttons and reject() all lead to
 * end(), which reports the result once, closes the dialog and schedules its deletion. The dialog
 * must therefore be created with new and not used after waitEnded().
 */
#include "RecordingWaitDialog.h"

#include "Logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

const QString RecordingWaitDialog::kMessage = QStringLiteral("Waiting for QAVO-Video ...");

RecordingWaitDialog::RecordingWaitDialog(QWidget* parent, IsRecording isRecording, double continueAfterSeconds)
    : QDialog(parent)
    , m_isRecording(std::move(isRecording))
{
    setWindowTitle(kMessage);
    // Without a parent there is no window to block, so the whole application is blocked instead.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

    m_message = new QLabel(kMessage, this);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_continue = new QPushButton(tr("Continue"), this);
    m_continue->setVisible(false);   // offered only once the recorder has had its time
    connect(m_cancel, &QPushButton::clicked, this, [this] { end(false); });
    connect(m_continue, &QPushButton::clicked, this, [this] {
        Logger::debug(QStringLiteral("%1: going on without the end of the recording").arg(kMessage));
        end(true);
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_continue);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addLayout(buttons);

    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMilliseconds);
    connect(m_poll, &QTimer::timeout, this, &RecordingWaitDialog::check);
    m_offerContinue = new QTimer(this);
    m_offerContinue->setSingleShot(true);
    // Seconds to milliseconds: the default of 20.0 becomes 20000.
    m_offerContinue->setInterval(int(continueAfterSeconds * 1000));
    connect(m_offerContinue, &QTimer::timeout, this, [this] { m_continue->setVisible(true); });
}

RecordingWaitDialog::~RecordingWaitDialog() = default;

void RecordingWaitDialog::begin()
{
    Logger::debug(QStringLiteral("Waiting For Video completion …"));
    m_poll->start();
    m_offerContinue->start();
    open();
    // Comes last so that end() finds the timers running and the dialog open, and can undo both.
    check();   // the end may have come already
}

void RecordingWaitDialog::reject()
{
    end(false);
}

void RecordingWaitDialog::check()
{
    // The function must not be empty: calling an empty std::function throws.
    if (!m_isRecording())
        end(true);
}

void RecordingWaitDialog::end(bool proceed)
{
    if (m_ended)
        return;
    // Set before the signal, so a slot that leads back here cannot emit it twice.
    m_ended = true;
    m_poll->stop();
    m_offerContinue->stop();
    Logger::debug(QStringLiteral("%1 %2").arg(kMessage, proceed ? QStringLiteral("done") : QStringLiteral("cancelled")));
    Q_EMIT waitEnded(proceed);
    // Calls done() directly, since reject() is overridden to come back here.
    QDialog::done(proceed ? QDialog::Accepted : QDialog::Rejected);
    deleteLater();
}
