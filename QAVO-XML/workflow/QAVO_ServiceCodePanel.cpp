#include "QAVO_ServiceCodePanel.h"

#include "WorkflowViewControllerQV.h"

#include "DispatchQueue.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QAVO_ServiceCodePanel::Maker& registeredMaker()
{
    static QAVO_ServiceCodePanel::Maker maker;
    return maker;
}

} // namespace

void QAVO_ServiceCodePanel::setMaker(Maker maker)
{
    registeredMaker() = std::move(maker);
}

QAVO_ServiceCodePanel* QAVO_ServiceCodePanel::make()
{
    if (QAVO_ServiceCodePanel* panel = registeredMaker() ? registeredMaker()() : nullptr)
        return panel;
    auto* panel = new QAVO_ServiceCodePanel;
    panel->buildStandInView();
    return panel;
}

void QAVO_ServiceCodePanel::presentFrom(WorkflowViewControllerQV* presenting, Completion completion)
{
    QAVO_ServiceCodePanel* panel = make();
    // Stored before anything is shown, because without a presenter finish runs a few lines below
    // and needs it.
    panel->m_completion = std::move(completion);
    panel->m_presenting = presenting;
    if (presenting)
        presenting->presentViewControllerAsSheet(panel);
    else
        panel->finish(false);
}

QAVO_ServiceCodePanel::QAVO_ServiceCodePanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("QAVO_ServiceCodePanel"));
}

QAVO_ServiceCodePanel::~QAVO_ServiceCodePanel() = default;

void QAVO_ServiceCodePanel::finish(bool accepted)
{
    if (m_finished)
        return;
    // Set before dismissing, so a nested call to finish returns at once.
    m_finished = true;
    if (m_presenting)
        m_presenting->dismissViewController(this);
    else
        deleteLater();
    // Moved out and captured by value, so it can run after the panel is gone.
    if (Completion completion = std::exchange(m_completion, {}))
        DispatchQueue::main().async([completion, accepted] { completion(accepted); });
}

void QAVO_ServiceCodePanel::buildStandInView()
{
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("The service code cannot be checked on this station."), this);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(false); });
    layout->addWidget(cancel);
}
