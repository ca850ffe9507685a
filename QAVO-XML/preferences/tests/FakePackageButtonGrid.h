#pragma once

// A stand-in for the station's package button grid, which lies above the preferences library (the
// application registers the real one; its own tests drive the button sets with it). It shows the
// layout's labelled groups that name a PLU code, as the real grid does, and lets a test change a
// cell as the operator would by dragging or picking.
#include "QAVO_PackageButtonGridView.h"

#include "QAVO_PackageButtonLayout.h"

#include <QApplication>

#include <algorithm>

namespace prefstest {

class FakePackageButtonGrid : public QAVO_PackageButtonGridView
{
public:
    using QAVO_PackageButtonGridView::QAVO_PackageButtonGridView;

    static void install()
    {
        setMaker([](QWidget* parent) { return new FakePackageButtonGrid(parent); });
    }

    bool isEditing() const override { return m_editing; }
    void setIsEditing(bool editing) override
    {
        if (editing == m_editing)
            return;
        m_editing = editing;
        Q_EMIT isEditingChanged(editing);
        if (!editing && m_didEndEditing)
            m_didEndEditing(m_groups);
    }
    void setMakeButton(MakeButton makeButton) override { m_makeButton = std::move(makeButton); }
    void setDidEndEditing(DidEndEditing didEndEditing) override { m_didEndEditing = std::move(didEndEditing); }
    void fillFromLayout(QObject*, const QByteArray& action, const QVariantMap& layout) override
    {
        ++fills;
        lastAction = action;
        m_groups.clear();
        const QAVO_PackageButtonLayout::Split split = QAVO_PackageButtonLayout::splitLayout(layout);
        for (const QString& group : split.groupOrder()) {
            const QVariantMap cells = split.cellsByGroup.value(group);
            if (std::any_of(cells.cbegin(), cells.cend(), [](const QVariant& v) { return !v.toString().isEmpty(); }))
                m_groups.append(QVariantMap{{split.labels.value(group).toString(), cells}});
        }
    }
    QVariantList currentGroups() const override { return m_groups; }

    // The operator puts a package (or none) into a cell of the group at that position.
    void setCell(int group, const QString& cell, const QString& pluCode)
    {
        QVariantMap entry = m_groups[group].toMap();
        QVariantMap cells = entry.first().toMap();
        cells.insert(cell, pluCode);
        m_groups[group] = QVariantMap{{entry.firstKey(), cells}};
    }
    MakeButton makeButton() const { return m_makeButton; }

    int fills = 0;
    QByteArray lastAction;

private:
    bool m_editing = false;
    QVariantList m_groups;
    MakeButton m_makeButton;
    DidEndEditing m_didEndEditing;
};

// The shown popover editor of that class, or null.
template <class Editor>
Editor* shownPopover()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        for (Editor* editor : top->findChildren<Editor*>())
            if (editor->popover() && editor->popover()->isVisible())
                return editor;
    return nullptr;
}

} // namespace prefstest
