#pragma once

#include "QAVO_ZoomShiftPane.h"

class ZoomShiftViewController;

// The workflow window's zoom/shift/rotate pane (scene "ZoomShiftViewController"): the photo
// adjustments' editor, handed what the window gives the pane. Main thread only.
class EditorZoomShiftPane : public QAVO_ZoomShiftPane
{
    Q_OBJECT
public:
    static const QString kStoryboardName;   // "ZoomShiftViewController"
    // Registers the scene's maker.
    static void install();

    explicit EditorZoomShiftPane(QWidget* parent = nullptr);
    ~EditorZoomShiftPane() override;

    ZoomShiftViewController* editor() const { return m_editor; }

    void setVcTemplate(QAVO_TemplateViewController* controller) override;
    void setVcQV(ViewControllerQV* controller) override;
    void setPopover(QWidget* popover) override;
    void adjustLayout() override;
    void setThumbnail(const QImage& thumbnail) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    ZoomShiftViewController* m_editor = nullptr;
};
