#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

class ZoomShiftViewController;

// The root view of the photo adjustments: it knows its controller (`layerVC`, which answers as the
// view's controller) and, asked whether a button is in the hover group, answers with the workflow
// window's hover group, which holds the buttons the mouse is over.
class ZoomShiftView : public QWidget
{
    Q_OBJECT
public:
    explicit ZoomShiftView(QWidget* parent = nullptr);

    ZoomShiftViewController* layerVC() const { return m_layerVC; }
    void setLayerVC(ZoomShiftViewController* controller);
    ZoomShiftViewController* viewController() const { return m_layerVC; }

    bool mouseInGroup(const QObject* button) const;

private:
    QPointer<ZoomShiftViewController> m_layerVC;
};

// An image view that takes no mouse events: clicks reach whatever lies beneath it.
class QAVO_ClickThroughImageView : public QLabel
{
    Q_OBJECT
public:
    explicit QAVO_ClickThroughImageView(QWidget* parent = nullptr);
};
