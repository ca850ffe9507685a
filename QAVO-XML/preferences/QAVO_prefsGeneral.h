#pragma once

#include "QAVO_JobFolders.h"

#include <QList>
#include <QWidget>

#include <optional>

class PartialPathControl;
class PopUpButtonItem;
class QComboBox;
class QTableWidget;

// The cell of a table row that knows the object of its row (the row's job folder set here).
class QAVO_TableCellView : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    std::optional<QAVO_JobFolders> objectValue() const { return m_objectValue; }
    void setObjectValue(const QAVO_JobFolders& set) { m_objectValue = set; }

private:
    std::optional<QAVO_JobFolders> m_objectValue;
};

// The "General" tab: the job folder sets through which the station hands jobs to the processor
// (a click on a row's folder selects the row, a double click chooses the set's folder), and the
// start-up and launch options. Main thread only.
class QAVO_prefsGeneral : public QWidget
{
    Q_OBJECT
public:
    static const QString kStartupOptionKey;   // "prefQavoStartupOption"
    static const QString kLaunchOptionKey;    // "prefQavoLaunchOption"

    Q_INVOKABLE explicit QAVO_prefsGeneral(QWidget* parent = nullptr);
    ~QAVO_prefsGeneral() override;

    // New lists on every call; an item's position is the value stored.
    static QList<PopUpButtonItem> startupOptions();
    static QList<PopUpButtonItem> launchOptions();

    QTableWidget* tableViewJobFolders() const { return m_tableViewJobFolders; }
    // The sets the table shows, in row order (the array controller's arranged objects).
    QList<QAVO_JobFolders> arrangedObjects() const { return m_arrangedObjects; }
    QComboBox* popupStartupOption() const { return m_popupStartup; }
    QComboBox* popupLaunchOption() const { return m_popupLaunch; }

    // The click and double-click actions of the path controls in the rows.
    void performClick(QObject* sender);
    void performDoubleClick(QObject* sender);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void reloadJobFolders();

    QTableWidget* m_tableViewJobFolders = nullptr;
    QComboBox* m_popupStartup = nullptr;
    QComboBox* m_popupLaunch = nullptr;
    QList<QAVO_JobFolders> m_arrangedObjects;
};
