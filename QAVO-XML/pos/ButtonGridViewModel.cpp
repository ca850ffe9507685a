#include "ButtonGridViewModel.h"

#include "QAVO_PackageButtonLayout.h"

#include <QAbstractButton>

#include <algorithm>

ButtonGridViewModel::ButtonGridViewModel(QList<ButtonGroupPtr> groups, bool isEditing, QObject* parent)
    : QObject(parent)
    , m_groups(std::move(groups))
    , m_isEditing(isEditing)
{
}

void ButtonGridViewModel::setGroups(QList<ButtonGroupPtr> groups)
{
    m_groups = std::move(groups);
    Q_EMIT groupsChanged();
}

void ButtonGridViewModel::setIsEditing(bool isEditing)
{
    if (isEditing == m_isEditing)
        return;
    m_isEditing = isEditing;
    Q_EMIT isEditingChanged(isEditing);
}

void ButtonGridViewModel::setCanEdit(bool canEdit)
{
    if (canEdit == m_canEdit)
        return;
    m_canEdit = canEdit;
    Q_EMIT canEditChanged(canEdit);
}

ButtonGroupPtr ButtonGridViewModel::groupWithID(const QUuid& id) const
{
    const int index = indexOfGroup(id);
    return index < 0 ? nullptr : m_groups.at(index);
}

int ButtonGridViewModel::indexOfGroup(const QUuid& id) const
{
    for (qsizetype i = 0; i < m_groups.size(); ++i) {
        if (m_groups.at(i)->id() == id)
            return int(i);
    }
    return -1;
}

void ButtonGridViewModel::createGroup(std::optional<QString> label, int columns, int rows)
{
    const qsizetype count = qsizetype(std::max(columns, 1)) * std::max(rows, 1);
    QList<ButtonCellPtr> cells;
    for (qsizetype i = 0; i < count; ++i)
        cells.append(m_makeButton ? std::make_shared<ButtonCell>(m_makeButton()) : nullptr);
    QList<ButtonGroupPtr> groups = m_groups;
    groups.append(std::make_shared<ButtonGroup>(std::move(label), std::max(columns, 1), std::max(rows, 1), cells));
    setGroups(std::move(groups));
}

void ButtonGridViewModel::removeGroup(const QUuid& id)
{
    QList<ButtonGroupPtr> groups = m_groups;
    groups.removeIf([&id](const ButtonGroupPtr& group) { return group->id() == id; });
    setGroups(std::move(groups));
}

void ButtonGridViewModel::moveGroups(const QList<int>& offsets, int destination)
{
    QList<int> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    sorted.removeIf([this](int offset) { return offset < 0 || offset >= m_groups.size(); });
    if (sorted.isEmpty())
        return;
    destination = std::clamp(destination, 0, int(m_groups.size()));
    QList<ButtonGroupPtr> moved;
    QList<ButtonGroupPtr> rest;
    int insertAt = destination;
    for (qsizetype i = 0; i < m_groups.size(); ++i) {
        if (sorted.contains(int(i))) {
            moved.append(m_groups.at(i));
            if (i < destination)
                --insertAt;
        } else {
            rest.append(m_groups.at(i));
        }
    }
    for (qsizetype i = 0; i < moved.size(); ++i)
        rest.insert(insertAt + i, moved.at(i));
    setGroups(std::move(rest));
}

void ButtonGridViewModel::moveCell(const ButtonGroupPtr& source, int sourceIndex, const ButtonGroupPtr& target, int targetIndex)
{
    if (!source || !target)
        return;
    if (sourceIndex < 0 || targetIndex < 0 || sourceIndex >= source->cells().size() || targetIndex >= target->cells().size())
        return;
    if (source->id() == target->id()) {
        source->swapCells(sourceIndex, targetIndex);
    } else {
        const ButtonCellPtr moving = source->cells().at(sourceIndex);
        const ButtonCellPtr displaced = target->cells().at(targetIndex);
        source->setCell(displaced, sourceIndex / source->columns(), sourceIndex % source->columns());
        target->setCell(moving, targetIndex / target->columns(), targetIndex % target->columns());
    }
    Q_EMIT changed();
}

void ButtonGridViewModel::notifyDidEndEditing()
{
    if (m_didEndEditing)
        m_didEndEditing(exportLayout());
}

EditedLayout ButtonGridViewModel::exportLayout() const
{
    EditedLayout layout;
    for (const ButtonGroupPtr& group : m_groups) {
        const GridState grid = group->grid();
        QMap<QString, QString> slots;
        for (int r = 0; r < grid.rows; ++r) {
            for (int c = 0; c < grid.columns; ++c) {
                const ButtonCellPtr cell = grid.at(r, c);
                // A button made for a code no package has keeps that code.
                const QString code = cell ? QAVO_PackageButtonLayout::pluCodeForSlotView(cell->button()) : QString();
                slots.insert(QStringLiteral("%1.%2").arg(r).arg(c), code.isNull() ? QString(QLatin1String("")) : code);
            }
        }
        layout.append({group->label().value_or(QString(QLatin1String(""))), slots});
    }
    return layout;
}
