/*
 * Hosts the button grid in a widget and passes groups, editing state and callbacks on to its view
 * model. Adding or removing a group copies the model's list, alters the copy and sets it whole,
 * while the groups themselves stay shared with their proxies. Edited layouts cross between the
 * model's typed form and variants through the two static converters, which the receiver's setter
 * and getter apply in opposite directions.
 */
#include "BGContainerViewController.h"

#include "BGButtonGroupProxy.h"
#include "ButtonGridContainerView.h"

#include <QVBoxLayout>

BGContainerViewController::BGContainerViewController(bool isEditing, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(new ButtonGridViewModel({}, isEditing, this))
    , m_hostedView(new ButtonGridContainerView(m_viewModel, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_hostedView);
}

BGContainerViewController::~BGContainerViewController()
{
    // The grid's views give their buttons back before the model and its cells go.
    delete m_hostedView;
}

QVariantList BGContainerViewController::toVariantLayout(const EditedLayout& layout)
{
    QVariantList result;
    // One map per group in a list keeps the group order and repeated labels: label "A" with PLU 12
    // at "0.1" becomes {"A": {"0.1": "12"}}.
    for (const auto& [label, slots] : layout) {
        QVariantMap cells;
        for (auto slot = slots.cbegin(); slot != slots.cend(); ++slot)
            cells.insert(slot.key(), slot.value());
        result.append(QVariantMap{{label, cells}});
    }
    return result;
}

EditedLayout BGContainerViewController::toEditedLayout(const QVariantList& layout)
{
    EditedLayout result;
    for (const QVariant& element : layout) {
        const QVariantMap entry = element.toMap();
        // An element that cannot convert to a map comes out empty and is skipped too, as first()
        // needs an entry.
        if (entry.isEmpty())
            continue;
        QMap<QString, QString> slots;
        // Only the entry with the lowest key counts; further keys are ignored.
        const QVariantMap cells = entry.first().toMap();
        for (auto cell = cells.cbegin(); cell != cells.cend(); ++cell)
            slots.insert(cell.key(), cell.value().toString());
        result.append({entry.firstKey(), slots});
    }
    return result;
}

BGContainerViewController::DidEndEditing BGContainerViewController::didEndEditing() const
{
    const ButtonGridViewModel::DidEndEditing modelSide = m_viewModel->didEndEditing();
    // Without this check the caller would get a callable wrapper around an empty function, which
    // throws when called.
    if (!modelSide)
        return {};
    return [modelSide](const QVariantList& layout) { modelSide(toEditedLayout(layout)); };
}

void BGContainerViewController::setDidEndEditing(DidEndEditing block)
{
    m_didEndEditing = std::move(block);
    if (m_didEndEditing) {
        // The lambda keeps its own copy of the receiver, so it needs nothing from this controller.
        const DidEndEditing forward = m_didEndEditing;
        m_viewModel->setDidEndEditing([forward](const EditedLayout& layout) { forward(toVariantLayout(layout)); });
    } else {
        m_viewModel->setDidEndEditing({});
    }
    m_viewModel->setCanEdit(bool(m_didEndEditing));
}

void BGContainerViewController::setMakeButton(MakeButton makeButton)
{
    m_makeButton = std::move(makeButton);
    m_viewModel->setMakeButton(m_makeButton);
}

void BGContainerViewController::addGroup(const BGButtonGroupProxy& group)
{
    QList<ButtonGroupPtr> groups = m_viewModel->groups();
    groups.append(group.group());
    m_viewModel->setGroups(std::move(groups));
}

void BGContainerViewController::removeAllGroups()
{
    m_viewModel->setGroups({});
}

void BGContainerViewController::removeGroupAtIndex(int index)
{
    QList<ButtonGroupPtr> groups = m_viewModel->groups();
    if (index < 0 || index >= groups.size())
        return;
    groups.removeAt(index);
    m_viewModel->setGroups(std::move(groups));
}

void BGContainerViewController::reloadGroups(const QList<BGButtonGroupProxy>& groups)
{
    QList<ButtonGroupPtr> replaced;
    for (const BGButtonGroupProxy& group : groups)
        replaced.append(group.group());
    m_viewModel->setGroups(std::move(replaced));
}
