#pragma once

#include "ButtonGroup.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// The layout handed back when editing ends: per group, in order, its label ("" for none) and its
// slots "r.c" -> PLU code ("" for an empty slot or a button without package).
using EditedLayout = QList<QPair<QString, QMap<QString, QString>>>;

class ButtonGridViewModel : public QObject
{
    Q_OBJECT
public:
    explicit ButtonGridViewModel(QList<ButtonGroupPtr> groups = {}, bool isEditing = false, QObject* parent = nullptr);

    QList<ButtonGroupPtr> groups() const { return m_groups; }
    void setGroups(QList<ButtonGroupPtr> groups);
    bool isEditing() const { return m_isEditing; }
    void setIsEditing(bool isEditing);
    // True exactly while an end-of-editing receiver is installed (the bridge sets it).
    bool canEdit() const { return m_canEdit; }
    void setCanEdit(bool canEdit);

    using DidEndEditing = std::function<void(const EditedLayout& layout)>;
    DidEndEditing didEndEditing() const { return m_didEndEditing; }
    void setDidEndEditing(DidEndEditing callback) { m_didEndEditing = std::move(callback); }
    MakeButton makeButton() const { return m_makeButton; }
    void setMakeButton(MakeButton makeButton) { m_makeButton = std::move(makeButton); }

    ButtonGroupPtr groupWithID(const QUuid& id) const;
    int indexOfGroup(const QUuid& id) const;

    void createGroup(std::optional<QString> label, int columns, int rows);
    void removeGroup(const QUuid& id);
    // Moves the groups at the offsets, in their order, in front of the group that stood at
    // `destination` (the end for the group count).
    void moveGroups(const QList<int>& offsets, int destination);
    // Exchanges a slot with another, possibly of another group; indexes outside change nothing.
    void moveCell(const ButtonGroupPtr& source, int sourceIndex, const ButtonGroupPtr& target, int targetIndex);
    // Hands the edited layout to didEndEditing, when one is installed.
    void notifyDidEndEditing();
    EditedLayout exportLayout() const;

Q_SIGNALS:
    void groupsChanged();
    void isEditingChanged(bool isEditing);
    void canEditChanged(bool canEdit);
    // Something the views show changed (a cell moved between groups).
    void changed();

private:
    QList<ButtonGroupPtr> m_groups;
    bool m_isEditing = false;
    bool m_canEdit = false;
    DidEndEditing m_didEndEditing;
    MakeButton m_makeButton;
};
