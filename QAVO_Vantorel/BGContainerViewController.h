#pragma once

#include "ButtonGridViewModel.h"

#include <QVariantList>
#include <QWidget>

#include <functional>

class BGButtonGroupProxy;
class ButtonGridContainerView;

// The package button grid for the application's controllers: it owns the grid model and shows the
// grid, is filled group by group through proxies, switches editing on and off and hands the edited
// layout back. The controller is its own view and is made in code only. Main thread only.
class BGContainerViewController : public QWidget
{
    Q_OBJECT
public:
    // The edited layout as the controllers take it: one-entry dictionaries {label: {"r.c": PLU}}.
    using DidEndEditing = std::function<void(const QVariantList& layout)>;

    explicit BGContainerViewController(bool isEditing, QWidget* parent = nullptr);
    ~BGContainerViewController() override;

    ButtonGridViewModel* viewModel() const { return m_viewModel; }
    ButtonGridContainerView* hostedView() const { return m_hostedView; }

    bool isEditing() const { return m_viewModel->isEditing(); }
    void setIsEditing(bool isEditing) { m_viewModel->setIsEditing(isEditing); }

    // Setting a receiver allows editing (the model's canEdit) exactly while one is set.
    DidEndEditing didEndEditing() const;
    void setDidEndEditing(DidEndEditing block);
    MakeButton makeButton() const { return m_makeButton; }
    void setMakeButton(MakeButton makeButton);

    void addGroup(const BGButtonGroupProxy& group);
    void removeAllGroups();
    // An index outside the groups is ignored.
    void removeGroupAtIndex(int index);
    int groupCount() const { return int(m_viewModel->groups().size()); }
    void reloadGroups(const QList<BGButtonGroupProxy>& groups);

    static QVariantList toVariantLayout(const EditedLayout& layout);
    static EditedLayout toEditedLayout(const QVariantList& layout);

private:
    ButtonGridViewModel* m_viewModel;
    ButtonGridContainerView* m_hostedView;
    DidEndEditing m_didEndEditing;
    MakeButton m_makeButton;
};
