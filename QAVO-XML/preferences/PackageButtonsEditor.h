#pragma once

#include "PopoverHostedViewController.h"

#include <QList>
#include <QPointer>
#include <QVariantMap>

class QAbstractButton;
class QLabel;
class QPushButton;

// The popover in which the operator arranges the point of sale's package buttons: named groups,
// each a grid of buttons. Groups are added after any group or deleted, rows of two buttons added or
// the last one deleted, titles typed, and every button's package picked. The working state is the
// views: every change reads the layout back from `gridHolder`, edits that dictionary and lays the
// whole grid out again. Save stores the layout under "packagesButtonsCurrent" and closes (a saved
// editor is not cancelled); any other close drops the changes. An opener may hand it the layout to
// edit (a button set's) and read back what was saved. Main thread only.
class PackageButtonsEditor : public PopoverHostedViewController
{
    Q_OBJECT
    Q_PROPERTY(qulonglong countGroups READ countGroups WRITE setCountGroups)
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY hasUnsavedChangesChanged)
public:
    // Group numbers beyond this are not read from a layout (a layout is outside data).
    static constexpr int kMaxGroups = 100;

    Q_INVOKABLE explicit PackageButtonsEditor(QWidget* parent = nullptr);
    ~PackageButtonsEditor() override;

    QWidget* gridHolder() const { return m_gridHolder; }
    // The number of groups wanted: reverting pads the stored layout up to it.
    qulonglong countGroups() const { return m_countGroups; }
    void setCountGroups(qulonglong count) { m_countGroups = count; }
    qulonglong countTextChange() const { return m_countTextChange; }
    // The stored layout, following "packagesButtonsCurrent".
    QVariantMap dictFromDefaults() const { return m_dictFromDefaults; }
    // The layout the views show now.
    QVariantMap currentLayout() const;
    bool hasUnsavedChanges() const;
    // The row buttons the last layout placed beside the group views.
    QList<QPointer<QAbstractButton>> looseButtons() const { return m_looseButtons; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* revertButton() const { return m_revertButton; }

    // 1 + the highest group number among the "g.r.c" keys; 1 without any.
    static int groupCountFromDict(const QVariantMap& layout);
    // The layout per group: element g holds group g's cells under "r.c" and its title under "g"
    // ("r.c" keys count as group 0); filled with empty dictionaries up to the highest group met.
    static QList<QVariantMap> arrayOfDictsFromDict(const QVariantMap& layout);
    // Back again: element i gives "i" for its title and "i.r.c" for its cells; other keys go.
    static QVariantMap dictFromArrayOfDicts(const QList<QVariantMap>& groups);

    // Lays the layout out in the holder, with the group controls, and re-reads the unsaved state.
    void revertLayoutForDict(const QVariantMap& layout);
    // Edits this layout (a button set's) instead of the stored one, and stops following
    // "packagesButtonsCurrent"; the opener sets it in its configure block, so nothing is stored
    // before the operator saves.
    void setLayoutToEdit(const QVariantMap& layout);
    // The layout Save stored (empty until then).
    QVariantMap savedLayout() const { return m_savedLayout; }

public Q_SLOTS:
    void revertPackagesButtons();
    void savePackagesButtons();
    // The sender's "tag" property is the group number; a sender without one does nothing.
    void addGroup(QObject* sender);
    void deleteGroup(QObject* sender);
    // The group views hand "+ Row" and "- Row" on to these.
    void addRowForGroup(qulonglong group);
    void deleteRowForGroup(qulonglong group);
    // The action of every package button: the packages picker, hung on the button.
    void showPackagesPopover(QObject* sender);
    // A group title was typed into: the unsaved state is read again once typing pauses.
    void controlTextDidChange();

Q_SIGNALS:
    void hasUnsavedChangesChanged();

protected:
    void viewDidLoad() override;

private:
    void addGroupControls(QWidget* groupView, qulonglong group, bool canDelete);
    void setDictFromDefaults(const QVariantMap& layout);
    void raiseCountTextChange();

    QWidget* m_gridHolder = nullptr;
    QLabel* m_unsavedLabel = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_revertButton = nullptr;
    qulonglong m_countGroups = 0;
    qulonglong m_countTextChange = 0;
    QVariantMap m_dictFromDefaults;
    QVariantMap m_savedLayout;
    bool m_editsGivenLayout = false;
    QList<QPointer<QAbstractButton>> m_looseButtons;
};
