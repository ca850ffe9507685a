#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class QAVO_TemplateViewController;
class ViewControllerQV;

// What the workflow window needs of the zoom/shift/rotate editor (ZoomShiftViewController) that it
// hosts in its right-hand column or in a popover. The photo-adjustment code provides the editor;
// its maker is registered for the scene "ZoomShiftViewController" and answers an object of this
// class (directly or through an adapter). The controller is its own view. Main thread only.
class QAVO_ZoomShiftPane : public QWidget
{
    Q_OBJECT
public:
    explicit QAVO_ZoomShiftPane(QWidget* parent = nullptr);
    ~QAVO_ZoomShiftPane() override;

    virtual void setVcTemplate(QAVO_TemplateViewController* controller);
    virtual void setVcQV(ViewControllerQV* controller);
    // The popover that shows the editor, or null while it lives in the window.
    QWidget* popover() const { return m_popover; }
    virtual void setPopover(QWidget* popover);
    virtual void adjustLayout();
    // The thumbnail of the photo being adjusted.
    virtual void setThumbnail(const QImage& thumbnail);

private:
    QPointer<QWidget> m_popover;
};
