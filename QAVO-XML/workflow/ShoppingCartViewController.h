#pragma once

#include <QWidget>

class ViewControllerQV;

// The shopping cart of the workflow window, a point-of-sale controller that comes up from below the
// window in shopping-cart mode. The point-of-sale library derives the real cart from this class and
// registers it for the scene "ShoppingCart". The controller is its own view. Main thread only.
class ShoppingCartViewController : public QWidget
{
    Q_OBJECT
public:
    explicit ShoppingCartViewController(QWidget* parent = nullptr);
    ~ShoppingCartViewController() override;

    ViewControllerQV* vcQV() const { return m_vcQV; }
    virtual void setVcQV(ViewControllerQV* controller);
    // The height its content needs (the view's fitting height).
    virtual double fittingHeight() const;

private:
    ViewControllerQV* m_vcQV = nullptr;
};
