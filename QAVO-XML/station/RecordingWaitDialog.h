#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

// The window-modal wait for the video recorder to finish a recording before an order goes on.
// It never holds the main thread: it looks at the recording flag on a timer and closes itself once
// the flag is off (the recorder reported the end, or it quit). The operator may give up (Cancel)
// or, after a while, go on without the recording (Continue). waitEnded() is emitted once, with
// true when the caller should go on; the dialog then deletes itself.
class RecordingWaitDialog : public QDialog
{
    Q_OBJECT

public:
    static const QString kMessage;   // "Waiting for QAVO-Video ..."
    static constexpr double kContinueAfterSeconds = 20.0;
    static constexpr int kPollMilliseconds = 50;

    using IsRecording = std::function<bool()>;
    RecordingWaitDialog(QWidget* parent, IsRecording isRecording, double continueAfterSeconds = kContinueAfterSeconds);
    ~RecordingWaitDialog() override;

    // Shows the dialog window-modal over its parent's window and starts looking at the flag.
    void begin();

    // True once waitEnded() has been emitted (the dialog is then on its way out).
    bool hasEnded() const { return m_ended; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* continueButton() const { return m_continue; }

Q_SIGNALS:
    void waitEnded(bool proceed);

protected:
    void reject() override;   // Escape and closing the window cancel

private:
    void check();
    void end(bool proceed);

    IsRecording m_isRecording;
    QLabel* m_message = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_continue = nullptr;
    QTimer* m_poll = nullptr;
    QTimer* m_offerContinue = nullptr;
    bool m_ended = false;
};
