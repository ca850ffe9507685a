#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLineEdit;
class QPushButton;

// The base of every small editor shown in a popover next to the control that asked for it. The
// caller configures the freshly made editor before it is shown and reads what the user chose in
// the close block, called once after the popover closed. The editor's view is built by its own
// constructor (the scene of the class); `viewDidLoad` runs once before the configure block. The
// editor and its popover are deleted after the close block has run. Main thread only.
class PopoverHostedViewController : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY predicateChanged)
public:
    // How the popover ends: semi-transient popovers close on a click outside them (and on Escape),
    // application-defined ones stay until the application closes them.
    enum class Behavior { ApplicationDefined = 0, Transient = 1, Semitransient = 2 };
    // The side of the host at which the popover opens (min-Y is below the host, max-Y above it).
    enum RectEdge : uint { MinXEdge = 0, MinYEdge = 1, MaxXEdge = 2, MaxYEdge = 3 };

    using Block = std::function<void(PopoverHostedViewController* controller)>;

    Q_INVOKABLE explicit PopoverHostedViewController(QWidget* parent = nullptr);
    ~PopoverHostedViewController() override;

    // Makes an editor of the class (which needs a Q_INVOKABLE constructor taking a parent widget)
    // and shows it next to the host. A class that cannot be made, or is no popover editor, shows
    // nothing and calls neither block. A host outside any window gets the editor made and
    // configured but not shown.
    static void showPopoverForClass(const QMetaObject* controllerClass, QWidget* host, const Block& configure,
                                    const Block& onClose);
    // The same for an editor class known at compile time, with blocks that take that class.
    template <typename T>
    static void showPopoverForHostingView(QWidget* host, const std::function<void(T*)>& configure,
                                          const std::function<void(T*)>& onClose)
    {
        showPopoverForClass(
            &T::staticMetaObject, host,
            configure ? Block([configure](PopoverHostedViewController* c) { configure(static_cast<T*>(c)); }) : Block(),
            onClose ? Block([onClose](PopoverHostedViewController* c) { onClose(static_cast<T*>(c)); }) : Block());
    }

    // The window that shows the editor; null once it has closed.
    QWidget* popover() const { return m_popover; }
    QWidget* host() const { return m_host; }
    Block popoverDidCloseBlock() const { return m_popoverDidCloseBlock; }
    void setPopoverDidCloseBlock(Block block) { m_popoverDidCloseBlock = std::move(block); }
    uint preferredEdge() const { return m_preferredEdge; }
    void setPreferredEdge(uint edge) { m_preferredEdge = edge; }
    Behavior behavior() const { return m_behavior; }
    // Read when the popover is shown; set it in the configure block.
    void setBehavior(Behavior behavior) { m_behavior = behavior; }
    bool didCancel() const { return m_didCancel; }
    void setDidCancel(bool didCancel) { m_didCancel = didCancel; }

    // The search text of list editors; list editors answer its filter from `predicate`.
    QString filter() const { return m_filter; }
    void setFilter(const QString& filter);
    virtual std::function<bool(const QVariant&)> predicate() const { return {}; }

    // Whether the editor opened in a dark appearance; its look stays fixed to it.
    bool isDarkAppearance() const { return m_darkAppearance; }

    // Tears the shown popover off into a tool window of its own, with a title bar the operator moves
    // it by; it keeps its editor and its close block. Nothing when no popover is shown.
    void detach();
    bool isDetached() const { return m_detached; }

    // Runs viewDidLoad once.
    void loadViewIfNeeded();
    // Closes the popover (its close block runs once).
    void closePopover();

public Q_SLOTS:
    // Marks the editor cancelled and closes it.
    void cancel();

Q_SIGNALS:
    void predicateChanged();
    // The torn-off window moved; its frame in global coordinates.
    void detachedWindowMoved(const QRect& frame);

protected:
    // The row that ends an editor: "Cancel", then the default button titled `confirmTitle`, both at
    // the right, appended to `layout`.
    struct ButtonRow
    {
        QPushButton* cancel = nullptr;
        QPushButton* confirm = nullptr;
    };
    ButtonRow addCancelConfirmRow(QBoxLayout* layout, const QString& confirmTitle);

    virtual void viewDidLoad();
    // The popover has closed: the window watch ends, the close block runs, the popover is let go.
    virtual void popoverDidClose();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class PopoverWindow;
    void showRelativeToHost();
    void watchHostWindow();
    void stopWatchingHostWindow();

    QPointer<QWidget> m_popover;
    QPointer<QWidget> m_host;
    QPointer<QWidget> m_observedHostWindow;   // the watch on the host window's closing
    Block m_popoverDidCloseBlock;
    QString m_filter;
    uint m_preferredEdge = MaxXEdge;
    Behavior m_behavior = Behavior::Semitransient;
    bool m_didCancel = false;
    bool m_darkAppearance = false;
    bool m_viewLoaded = false;
    bool m_detached = false;
};
