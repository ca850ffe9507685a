#pragma once

#include <QWidget>

class AppDelegate;
class QPushButton;

// The small panel that stands in whenever no other window is on screen: start a sitting, preview
// images, edit templates, the preferences and quit. The buttons of the first two hide as the
// start-up option asks (hideButtonStartSitting, hideButtonPreviewImages).
class QAVO_SimpleStartPanel : public QWidget
{
    Q_OBJECT
public:
    static const QString kFrameAutosaveName;   // "com.vantorel.qavo.window.autosave.simpleStart"

    explicit QAVO_SimpleStartPanel(AppDelegate* owner);
    ~QAVO_SimpleStartPanel() override;

    QPushButton* buttonStartSitting() const { return m_startSitting; }
    QPushButton* buttonPreviewImages() const { return m_previewImages; }

private:
    void updateButtons();

    AppDelegate* m_owner;
    QPushButton* m_startSitting = nullptr;
    QPushButton* m_previewImages = nullptr;
};
