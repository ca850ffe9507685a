#pragma once

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class ButtonGridViewModel;
class ButtonGroupView;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The package button grid: its groups one under the other in a scroll view, "Add Group" while
// editing, and a short text when there are no groups. When editing ends it hands the edited layout
// over through the model. Group views come and go with a fade.
class ButtonGridContainerView : public QWidget
{
    Q_OBJECT
public:
    static const QString kAddGroupTitle;        // "Add Group"
    static const QString kEmptyEditingText;     // "Tap \"Add Group\" to create your first group."
    static const QString kEmptySellingText;     // "No groups configured."
    static const QString kNewGroupLabel;        // "New Group"
    // The spring of the grid's changes: 0.35 seconds response, damping 0.825.
    static constexpr double kSpringResponse = 0.35;
    static constexpr double kSpringDamping = 0.825;

    explicit ButtonGridContainerView(ButtonGridViewModel* model, QWidget* parent = nullptr);

    ButtonGridViewModel* viewModel() const { return m_model; }
    QToolButton* addGroupButton() const { return m_addGroup; }
    QLabel* emptyStateText() const { return m_emptyText; }
    QWidget* emptyState() const { return m_emptyState; }
    QList<ButtonGroupView*> groupViews() const;

    // The spring's progress at `t` (0 to 1 of the animation's time), from 0 to 1.
    static qreal springProgress(qreal t);

private:
    void refreshGroups();
    void refreshEditing(bool isEditing);

    QPointer<ButtonGridViewModel> m_model;
    QWidget* m_editingBar = nullptr;
    QToolButton* m_addGroup = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_groupsLayout = nullptr;
    QWidget* m_emptyState = nullptr;
    QLabel* m_emptyText = nullptr;
    QHash<QUuid, ButtonGroupView*> m_groupViews;
    bool m_wasEditing = false;
};
