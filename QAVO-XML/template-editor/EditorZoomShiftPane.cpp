/*
 * Wraps a ZoomShiftViewController in a pane without margins and hands on the controllers, popover,
 * thumbnail and layout requests it receives. The editor is made in the constructor, so the setters
 * can rely on it. Its undo stack is set only on showing, when the pane sits in its window.
 */
#include "EditorZoomShiftPane.h"

#include "QAVO_Storyboard.h"
#include "ZoomShiftViewController.h"

#include <QUndoStack>
#include <QVBoxLayout>

const QString EditorZoomShiftPane::kStoryboardName = QStringLiteral("ZoomShiftViewController");

void EditorZoomShiftPane::install()
{
    QAVO_Storyboard::registerController(kStoryboardName, [] { return new EditorZoomShiftPane; });
}

EditorZoomShiftPane::EditorZoomShiftPane(QWidget* parent)
    : QAVO_ZoomShiftPane(parent)
{
    setObjectName(kStoryboardName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_editor = new ZoomShiftViewController(this);
    layout->addWidget(m_editor);
}

EditorZoomShiftPane::~EditorZoomShiftPane() = default;

void EditorZoomShiftPane::setVcTemplate(QAVO_TemplateViewController* controller)
{
    m_editor->setVcTemplate(controller);
}

void EditorZoomShiftPane::setVcQV(ViewControllerQV* controller)
{
    m_editor->setVcQV(controller);
}

void EditorZoomShiftPane::setPopover(QWidget* popover)
{
    QAVO_ZoomShiftPane::setPopover(popover);
    m_editor->setPopover(popover);
}

void EditorZoomShiftPane::adjustLayout()
{
    m_editor->adjustLayout();
}

void EditorZoomShiftPane::setThumbnail(const QImage& thumbnail)
{
    m_editor->setThumbnail(thumbnail);
}

void EditorZoomShiftPane::showEvent(QShowEvent* event)
{
    QAVO_ZoomShiftPane::showEvent(event);
    // Removing a saved setting is undone on the window's own stack.
    QWidget* host = window();
    if (host != this) {
        // Only direct children of the window are searched. A stack made here belongs to the
        // window, so the next showing finds it again.
        auto* stack = host->findChild<QUndoStack*>(QString(), Qt::FindDirectChildrenOnly);
        m_editor->setUndoStack(stack ? stack : new QUndoStack(host));
    }
}
