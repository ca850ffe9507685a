#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class WorkflowViewControllerQV;

// The sheet that asks for the daily service code before the administrator gate opens. The
// preferences library derives the real panel (keypad, code check, lock-out) from this class and
// registers its maker; until then this class stands in: it says that the code cannot be checked
// here and can only be cancelled. Main thread only.
class QAVO_ServiceCodePanel : public QWidget
{
    Q_OBJECT
public:
    using Completion = std::function<void(bool accepted)>;
    using Maker = std::function<QAVO_ServiceCodePanel*()>;
    static void setMaker(Maker maker);
    // A new panel: the registered one, else the stand-in. The caller owns it.
    static QAVO_ServiceCodePanel* make();

    // Makes a new panel and has `presenting` present it as a sheet; the panel is listed among the
    // controller's presented view controllers while it is up. When it closes, `completion` runs
    // once, asynchronously on the main queue: true when the code was accepted, false when cancelled.
    static void presentFrom(WorkflowViewControllerQV* presenting, Completion completion);

    explicit QAVO_ServiceCodePanel(QWidget* parent = nullptr);
    ~QAVO_ServiceCodePanel() override;

    // Closes the panel with its answer; later calls do nothing.
    void finish(bool accepted);
    bool isFinished() const { return m_finished; }

private:
    void buildStandInView();

    Completion m_completion;
    QPointer<WorkflowViewControllerQV> m_presenting;
    bool m_finished = false;
};
