#pragma once

#include "PackageButtonGroup.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QAVO_PackageButtonGridView;
class QComboBox;
class QLabel;
class QPushButton;
class QUndoStack;

// The button sets of the "Packages" tab: the station keeps several layouts of its package buttons,
// each under a title, in "packagesButtonSets" (one-entry dictionaries {title: layout}), and the
// one named by "packagesButtonSetsCurrent" is current. Here the operator picks the current set,
// adds an empty one, duplicates, renames and deletes sets (deleting is undoable in the window's
// history), and edits the selected set's layout in the station's own button grid, or group by
// group in the package button editor. Every change of the list is stored at once and comes back
// through the stored list; a layout saved while there is no set becomes the first (current) set,
// since the point of sale shows sets only. Main thread only.
class QAVO_prefsPackageButtonSets : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY hasUnsavedChangesChanged)
public:
    static constexpr int kColumnWidth = 110;       // points a column of the grid area gets
    static constexpr int kMaxWidthColumns = 100;   // the widest area, in columns
    static const QString kDeleteActionName;    // "Delete Button Set"
    // The title of a set made from a layout saved while there was none (when no current title is stored).
    static const QString kFirstSetTitle;       // "Main"

    Q_INVOKABLE explicit QAVO_prefsPackageButtonSets(QWidget* parent = nullptr);
    ~QAVO_prefsPackageButtonSets() override;

    static QList<PackageButtonGroup> buttonGroupsFromArray(const QVariantList& array);
    static QVariantList arrayFromButtonGroups(const QList<PackageButtonGroup>& groups);
    // The layout of the grid's groups, numbered from 0 in their order: the label under "i", each
    // cell "r.c" (or "x.r.c") under "i.r.c"; other keys are dropped.
    static QVariantMap layoutFromGroups(const QVariantList& groups);
    // (m + 1) x 110, m the largest leading number of the last dot-separated part of any key.
    static int widthForLayout(const QVariantMap& layout);

    QList<PackageButtonGroup> buttonGroups() const { return m_buttonGroups; }
    // The selected set's index, -1 for none.
    int selectedIndex() const { return m_selected; }
    QString selectedTitle() const;
    QAVO_PackageButtonGridView* buttonGrid() const { return m_buttonGrid; }
    QComboBox* popupButtonSets() const { return m_popupButtonSets; }
    QWidget* gridHolder() const { return m_gridHolder; }
    int packageButtonsWidth() const { return m_packageButtonsWidth; }
    QString titleEditButton() const;
    // The grid shows something other than the selected set's stored layout.
    bool hasUnsavedChanges() const;
    QPushButton* editButton() const { return m_editButton; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* editorButton() const { return m_editorButton; }

    // Selects the set at the index (none outside the list) and applies it.
    void selectButtonGroup(int index);

public Q_SLOTS:
    void setButtonGroup();
    void reloadButtonSet();
    void toggleEditing();
    // Ends editing one turn of the main queue later, so that the grid hands its layout back.
    void savePackagesButtons();
    void revertPackagesButtons();
    void showPackagesPopover(QObject* sender);
    void addEmptyButtonSet();
    void duplicateButtonSet();
    void renameButtonSet();
    void deleteButtonSet();
    // Opens the package button editor on the selected set; a saved layout becomes the set's.
    void showPackageButtonsEditor();

Q_SIGNALS:
    void hasUnsavedChangesChanged();

private:
    friend class DeleteButtonSetCommand;
    void setArrayPackageButtonSets(const QVariantList& array);
    void saveButtonGroupSets();
    void setupButtonGrid();
    void applyGridWidth();
    void updatePopup();
    void didEndEditing(const QVariantList& groups);
    // A saved layout becomes the set of that title's; with no set at all, the first set.
    void storeLayoutInSet(const QString& title, const QVariantMap& layout);
    void askForTitle(const QString& question, const QString& name, std::function<void(const QString& title)> done);
    void addButtonSet(const QString& title, const QVariantMap& layout);
    // Asks before deleting; on "Delete" runs `deleted` with the set's former index.
    void confirmDeletion(const PackageButtonGroup& set, std::function<void(int index)> deleted);
    int removeButtonSet(const PackageButtonGroup& set);
    // Puts a deleted set back at the index, under a free title; answers the set as restored.
    PackageButtonGroup restoreButtonSet(PackageButtonGroup set, int index);
    QUndoStack* undoStack() const;

    QVariantList m_arrayPackageButtonSets;
    QList<PackageButtonGroup> m_buttonGroups;
    int m_selected = -1;
    QVariantMap m_dictFromDefaults;
    int m_packageButtonsWidth = 0;
    QAVO_PackageButtonGridView* m_buttonGrid = nullptr;
    QComboBox* m_popupButtonSets = nullptr;
    QWidget* m_gridHolder = nullptr;
    QLabel* m_unsavedLabel = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_editorButton = nullptr;
};
