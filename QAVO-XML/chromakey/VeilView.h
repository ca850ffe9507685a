#pragma once

#include <QWidget>

// A clear cover over controls that must not react for a while: it takes every press, drag and
// release and does nothing with them.
class VeilView : public QWidget
{
    Q_OBJECT
public:
    explicit VeilView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
