#include "PopoverHostedViewController.h"

#include "AppearanceTest.h"
#include "WindowPlacement.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kGapToHost = 6;   // room for the popover's edge beside the host
}

// The window that shows one editor. A semi-transient or transient popover is a popup, which the
// windowing system closes on a click outside it; an application-defined one is a tool window that
// stays until it is closed.
class PopoverWindow : public QFrame
{
public:
    explicit PopoverWindow(PopoverHostedViewController* controller)
        : QFrame(nullptr,
                 controller->behavior() == PopoverHostedViewController::Behavior::ApplicationDefined
                     ? Qt::Tool | Qt::FramelessWindowHint
                     : Qt::Popup | Qt::FramelessWindowHint)
        , m_controller(controller)
    {
        setFrameShape(QFrame::StyledPanel);
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(controller);
    }

    // A titled tool window: changing the flags hides the window for a moment, which is no closing.
    void tearOff()
    {
        const QPoint place = pos();
        m_tearingOff = true;
        setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        setWindowTitle(m_controller ? m_controller->windowTitle() : QString());
        move(place);
        show();
        m_tearingOff = false;
    }

protected:
    void moveEvent(QMoveEvent* event) override
    {
        QFrame::moveEvent(event);
        if (m_controller && m_controller->isDetached())
            Q_EMIT m_controller->detachedWindowMoved(frameGeometry());
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QFrame::keyPressEvent(event);
    }
    void hideEvent(QHideEvent* event) override
    {
        QFrame::hideEvent(event);
        // Every way of ending (an action, an outside click, the host window) ends up hidden.
        if (!m_closed && !m_tearingOff && m_controller) {
            m_closed = true;
            m_controller->popoverDidClose();
            deleteLater();
        }
    }

private:
    QPointer<PopoverHostedViewController> m_controller;
    bool m_closed = false;
    bool m_tearingOff = false;
};

PopoverHostedViewController::PopoverHostedViewController(QWidget* parent)
    : QWidget(parent)
{
}

PopoverHostedViewController::~PopoverHostedViewController()
{
    stopWatchingHostWindow();
}

void PopoverHostedViewController::showPopoverForClass(const QMetaObject* controllerClass, QWidget* host,
                                                      const Block& configure, const Block& onClose)
{
    if (!controllerClass)
        return;
    QObject* made = controllerClass->newInstance(Q_ARG(QWidget*, nullptr));
    auto* controller = qobject_cast<PopoverHostedViewController*>(made);
    if (!controller) {
        delete made;
        return;
    }
    controller->loadViewIfNeeded();
    controller->m_popoverDidCloseBlock = onClose;
    controller->m_host = host;
    controller->m_preferredEdge = MaxXEdge;
    if (configure)
        configure(controller);

    // Top-level on its own, so that the host window's end closes it rather than deleting it unseen.
    auto* popover = new PopoverWindow(controller);
    controller->m_popover = popover;
    if (host && host->parentWidget()) {
        controller->showRelativeToHost();
        controller->watchHostWindow();
    } else if (host) {
        connect(host, &QObject::destroyed, popover, &QObject::deleteLater);
    } else {
        popover->deleteLater();
    }
}

void PopoverHostedViewController::setFilter(const QString& filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    Q_EMIT predicateChanged();
}

void PopoverHostedViewController::loadViewIfNeeded()
{
    if (m_viewLoaded)
        return;
    m_viewLoaded = true;
    viewDidLoad();
}

void PopoverHostedViewController::closePopover()
{
    if (m_popover)
        m_popover->close();
}

void PopoverHostedViewController::detach()
{
    auto* window = static_cast<PopoverWindow*>(m_popover.data());
    if (!window || m_detached)
        return;
    m_detached = true;
    window->tearOff();
}

void PopoverHostedViewController::cancel()
{
    m_didCancel = true;
    closePopover();
}

void PopoverHostedViewController::viewDidLoad()
{
    // Keep the look the editor opened with, even if the application's appearance changes meanwhile.
    m_darkAppearance = AppearanceTest::isDarkMode(palette());
    QPalette fixed = palette();
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = QPalette::ColorGroup(group);
            const auto r = QPalette::ColorRole(role);
            fixed.setBrush(g, r, fixed.brush(g, r));
        }
    setPalette(fixed);
}

void PopoverHostedViewController::popoverDidClose()
{
    stopWatchingHostWindow();
    // The block may close other editors or show new ones; hold it while it runs.
    if (Block block = m_popoverDidCloseBlock)
        block(this);
    m_popover = nullptr;
}

bool PopoverHostedViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_observedHostWindow && event->type() == QEvent::Close)
        closePopover();
    return QWidget::eventFilter(watched, event);
}

void PopoverHostedViewController::showRelativeToHost()
{
    QWidget* popover = m_popover;
    popover->adjustSize();
    const QRect hostRect(m_host->mapToGlobal(QPoint(0, 0)), m_host->size());
    WindowPlacement::Edge edge = WindowPlacement::Edge::Right;
    switch (m_preferredEdge) {
    case MinXEdge: edge = WindowPlacement::Edge::Left; break;
    case MinYEdge: edge = WindowPlacement::Edge::Below; break;
    case MaxYEdge: edge = WindowPlacement::Edge::Above; break;
    default: break;
    }
    // On the other side when there is no room, and never beyond the screen's available area.
    const QRect frame = WindowPlacement::besideAnchor(hostRect, popover->size(), edge, kGapToHost,
                                                      WindowPlacement::screenFor(hostRect.center(), m_host));
    popover->move(frame.topLeft());
    if (frame.size() != popover->size())
        popover->resize(frame.size());
    // A tool window stays above the host's window, also when that one is maximized or full-screen
    // (a popup is above everything while it is open anyway).
    if (popover->windowType() != Qt::Popup)
        WindowPlacement::setOwnerWindow(popover, m_host);
    popover->show();
}

void PopoverHostedViewController::watchHostWindow()
{
    QWidget* window = m_host->window();
    if (!window || window == m_popover)
        return;
    m_observedHostWindow = window;
    window->installEventFilter(this);
    // A window deleted without closing takes the popover along too.
    connect(window, &QObject::destroyed, this, &PopoverHostedViewController::closePopover);
}

void PopoverHostedViewController::stopWatchingHostWindow()
{
    if (QWidget* window = m_observedHostWindow) {
        window->removeEventFilter(this);
        disconnect(window, &QObject::destroyed, this, nullptr);
    }
    m_observedHostWindow = nullptr;
}

PopoverHostedViewController::ButtonRow PopoverHostedViewController::addCancelConfirmRow(QBoxLayout* layout,
                                                                                       const QString& confirmTitle)
{
    ButtonRow row;
    auto* buttons = new QHBoxLayout;
    row.cancel = new QPushButton(tr("Cancel"), this);
    row.confirm = new QPushButton(confirmTitle, this);
    row.confirm->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(row.cancel);
    buttons->addWidget(row.confirm);
    layout->addLayout(buttons);
    return row;
}
