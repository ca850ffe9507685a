#pragma once

#include <QPointer>
#include <QWidget>

class TemplateLayersViewController;

// The root view of the template layers panel; its controller is the panel's controller.
class TemplateLayersView : public QWidget
{
    Q_OBJECT

public:
    explicit TemplateLayersView(QWidget* parent = nullptr);

    TemplateLayersViewController* customVC() const { return m_customVC; }
    void setCustomVC(TemplateLayersViewController* controller) { m_customVC = controller; }
    TemplateLayersViewController* viewController() const { return m_customVC; }

private:
    QPointer<TemplateLayersViewController> m_customVC;
};
