/*
 * Builds a small window with a column of five buttons, each passing its click to the AppDelegate
 * given at construction, with the button as sender. Two of them are kept as members because
 * updateButtons() hides or shows them by the owner's answers, once at construction and again when
 * the owner signals a change of the start-up option.
 */
#include "QAVO_SimpleStartPanel.h"

#include "AppDelegate.h"
#include "QAVO_WindowFrameAutosave.h"

#include "MRVKLN_NSProcessInfo.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

const QString QAVO_SimpleStartPanel::kFrameAutosaveName = QStringLiteral("com.vantorel.qavo.window.autosave.simpleStart");

// The owner must not be null and has to outlive the panel's use, since each click calls it.
QAVO_SimpleStartPanel::QAVO_SimpleStartPanel(AppDelegate* owner)
    : QWidget(nullptr, Qt::Window)
    , m_owner(owner)
{
    setWindowTitle(MRVKLN_NSProcessInfo::processName());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto addButton = [this, layout](const QString& title, const QString& name, std::function<void(QPushButton*)> action) {
        auto* button = new QPushButton(title, this);
        button->setObjectName(name);
        button->setMinimumWidth(220);
        connect(button, &QPushButton::clicked, this, [button, action] { action(button); });
        layout->addWidget(button);
        return button;
    };
    m_startSitting = addButton(QStringLiteral("Start Sitting"), QStringLiteral("startSitting"),
                               [this](QPushButton* sender) { m_owner->startSitting(sender); });
    m_previewImages = addButton(QStringLiteral("Preview Images"), QStringLiteral("previewImages"),
                                [this](QPushButton* sender) { m_owner->previewImages(sender); });
    addButton(QStringLiteral("Edit Templates"), QStringLiteral("editTemplates"),
              [this](QPushButton* sender) { m_owner->editTemplates(sender); });
    addButton(QStringLiteral("Preferences…"), QStringLiteral("showPreferencesWindow"),
              [this](QPushButton* sender) { m_owner->showPreferencesWindow(sender); });
    addButton(QStringLiteral("Quit"), QStringLiteral("psuedoQuit"),
              [this](QPushButton* sender) { m_owner->psuedoQuit(sender); });
    // Measured before updateButtons() hides any button, so the size leaves room for all five.
    adjustSize();
    QAVO_WindowFrameAutosave::setFrameAutosaveName(this, kFrameAutosaveName);

    connect(owner, &AppDelegate::qavoStartupOptionChanged, this, &QAVO_SimpleStartPanel::updateButtons);
    updateButtons();
}

QAVO_SimpleStartPanel::~QAVO_SimpleStartPanel() = default;

// Safe to repeat, as it sets both states afresh from the owner; a hidden button takes no room in
// the layout, so the others close up.
void QAVO_SimpleStartPanel::updateButtons()
{
    m_startSitting->setHidden(m_owner->hideButtonStartSitting());
    m_previewImages->setHidden(m_owner->hideButtonPreviewImages());
}
