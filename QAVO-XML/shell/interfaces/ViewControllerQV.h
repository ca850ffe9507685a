#pragma once

#include <QWidget>

#include <functional>

class ImageBrowserViewController;
class QAVO_TemplateViewController;

// The content of the workflow window. The workflow library derives its controller from this class
// and registers a maker with the application delegate; until then the workflow window shows this
// empty stand-in, which has no image browser and no administrator gate.
class ViewControllerQV : public QWidget
{
    Q_OBJECT
public:
    // The workflow library's controller (storyboard "Main", identifier "windowControllerQV").
    using Maker = std::function<ViewControllerQV*()>;
    static void setMaker(Maker maker);
    // A new content: the registered one, else the stand-in. The caller owns it.
    static ViewControllerQV* make();

    explicit ViewControllerQV(QWidget* parent = nullptr);
    ~ViewControllerQV() override;

    // The child image browser, or null.
    virtual ImageBrowserViewController* imageBrowserViewController() const;
    // The child template area (the embedded canvas), or null before the window is built.
    virtual QAVO_TemplateViewController* templateViewController() const;
    // Closes the window's zoom/shift popover; nothing here.
    virtual void hidePopoverZSR();
    // Whether the mouse is over `button` (the popover's close button joins the hover group on
    // mouse-enter and leaves it on mouse-exit); false here.
    virtual bool mouseInGroup(const QObject* button) const;
    // True while the kiosk layout's administrator gate is in force.
    virtual bool ondrivuAdminGateActive() const;
    // True while an administrator is authorised.
    virtual bool isAuthorizedUserOndrivu() const;
    // Runs `block` once an administrator is authorised (at once when one is); a refused or
    // cancelled authorisation drops it.
    virtual void requestOndrivuAuthorizationThen(std::function<void()> block);

    // ---- Package buttons: their target is the workflow controller.
    // Submits the sender's package (a package button, a trigger or a picker); nothing here.
    virtual void sendToProcessor(QObject* sender);
    // True while a template and a photo are shown and no submission blocks output; false here.
    virtual bool canOutputImages() const;
};
