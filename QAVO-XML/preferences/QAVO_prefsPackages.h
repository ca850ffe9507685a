#pragma once

#include "QAVO_Output.h"
#include "QAVO_Package.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <memory>

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;

// The "Packages" tab: the packages of the Packages folder and the outputs of the Outputs folder,
// each in a searchable table that follows the folder's catalogue; the outputs are filtered further
// by the kind of their first destination and by print-to-file set or printer model. From here the
// package editor, the output editor and the bundle rules editor open; files are revealed and moved
// to the Trash with undo (the redo asks again). The bundle-rules button is marked "⚠️ " while the
// packages disagree about a rule. The tab edits no file itself. Main thread only.
class QAVO_prefsPackages : public QWidget
{
    Q_OBJECT
public:
    static const QString kIndexPopupFilterOutputsKey;   // "prefsPackagesIndexPopupFilterOutputs"
    static const QString kIndexPopupExtraKeyPrefix;     // "prefsPackagesIndexPopupExtra:"
    static const QString kDriftMark;                    // "⚠️ "
    static const QString kSeparatorTitle;               // "–" (U+2013), shown as a separator
    static const QString kEditAction;                   // "editXMLObject:"

    Q_INVOKABLE explicit QAVO_prefsPackages(QWidget* parent = nullptr);
    ~QAVO_prefsPackages() override;

    QTableWidget* tableViewPackages() const { return m_tableViewPackages; }
    QTableWidget* tableViewOutputs() const { return m_tableViewOutputs; }
    QLineEdit* searchFieldPackages() const { return m_searchFieldPackages; }
    QLineEdit* searchFieldOutputs() const { return m_searchFieldOutputs; }
    QComboBox* popupFilterOutputs() const { return m_popupFilterOutputs; }
    QComboBox* popupExtraOutlet() const { return m_popupExtraOutlet; }
    QPushButton* bundleRulesButton() const { return m_bundleRulesButton; }
    QMenu* contextMenu() const { return m_contextMenu; }
    // The container that hosts the package button sets, below the tables.
    QWidget* buttonSetsArea() const { return m_buttonSetsArea; }

    // ---- The tables' content, filtered and ordered as shown
    QList<QAVO_PackagePtr> arrangedPackages() const { return m_arrangedPackages; }
    QList<QAVO_OutputPtr> arrangedOutputs() const { return m_arrangedOutputs; }
    QList<QAVO_PackagePtr> selectedPackages() const;
    QList<QAVO_OutputPtr> selectedOutputs() const;
    // "*typed*" against the name or the PLU code, case and diacritics folded, wildcards as typed.
    static bool packageMatches(const QAVO_Package& package, const QString& typed);
    // Ordered by file name, case-insensitively and numbers by value; no file sorts as "".
    static bool packageFileNameLess(const QAVO_PackagePtr& a, const QAVO_PackagePtr& b);
    // The destination filter on the first destination (none counts as kind 0, set 0): filter 0 takes
    // print-to-file outputs of the chosen set (extra index − 1; index 0 is "All"), filter 1 printer
    // outputs of the chosen model, anything else every output.
    static bool outputPassesDestinationFilter(const QAVO_Output& output, quint64 filterIndex, quint64 extraIndex,
                                              const QString& extraTitle);

    // ---- Filters
    void setFilterPackages(const QString& filter);
    void setFilterOutputs(const QString& filter);
    quint64 indexPopupFilterOutputs() const { return m_indexPopupFilterOutputs; }
    void setIndexPopupFilterOutputs(quint64 index);
    quint64 indexPopupExtraOutputs() const { return m_indexPopupExtraOutputs; }
    void setIndexPopupExtraOutputs(quint64 index);
    // "All", "–", then the print-to-file set names (first filter 0) or the DNP models (1); else none.
    QStringList valuesPopupExtra() const;
    QString stringValuePopupExtra() const;
    void synchronizeExtraPopup();
    void setValuesPopupExtraPTFS(const QStringList& names);
    static QStringList supportedPrinterModels();

    // ---- The package list and the bundle-rules mark
    void setPackages(const QList<QAVO_PackagePtr>& packages);
    void refreshBundleRulesBadge();

    // ---- Editors: a table sender edits its clicked row (none past the end); anything else is new
    void showPackageEditorPopover(QObject* sender);
    void showCanvasPopover(QObject* sender);
    void showPackageBundleRulesPopover(QObject* sender);

    // ---- Context menu and file commands
    // Titles the shared menu for a right click at `point` (viewport coordinates) in the table.
    void updateContextMenu(QTableWidget* table, const QPoint& point, QMenu* menu);
    void editXMLObject(QAction* item);
    void revealInFinder(QAction* item);
    void moveToTrash(QAction* item);
    void deleteSelectedPackages();
    void deleteSelectedOutputCanvasItem();
    // Asks, moves the files to the Trash and files one "Move Files to Trash" step on the window's
    // undo stack; redo asks again.
    void registerUndoMoveFilesToTrash(const QList<QUrl>& urls);

private:
    void buildPackagesColumn(QWidget* column);
    void buildOutputsColumn(QWidget* column);
    void reloadPackagesTable();
    void setOutputs(const QList<QAVO_OutputPtr>& outputs);
    void reloadOutputsTable();
    void reloadExtraPopup();
    void showContextMenu(QTableWidget* table, const QPoint& point);
    int clickedRow(QTableWidget* table) const;

    // The output editor and the bundle rules editor open here.
    void newOutput();
    void editOutput(const QAVO_OutputPtr& output);
    void openBundleRules();

    QTableWidget* m_tableViewPackages = nullptr;
    QTableWidget* m_tableViewOutputs = nullptr;
    QLineEdit* m_searchFieldPackages = nullptr;
    QLineEdit* m_searchFieldOutputs = nullptr;
    QComboBox* m_popupFilterOutputs = nullptr;
    QComboBox* m_popupExtraOutlet = nullptr;
    QPushButton* m_bundleRulesButton = nullptr;
    QPushButton* m_deletePackagesButton = nullptr;
    QPushButton* m_deleteOutputsButton = nullptr;
    QMenu* m_contextMenu = nullptr;
    QWidget* m_buttonSetsArea = nullptr;

    QString m_filterPackages;
    QString m_filterOutputs;
    QList<QAVO_PackagePtr> m_packages;
    QList<QAVO_OutputPtr> m_outputs;
    QList<QAVO_PackagePtr> m_arrangedPackages;
    QList<QAVO_OutputPtr> m_arrangedOutputs;
    quint64 m_indexPopupFilterOutputs = 0;
    quint64 m_indexPopupExtraOutputs = 0;
    QStringList m_valuesPopupExtraPTFS;
    bool m_fillingExtraPopup = false;
    // The row a double-click or right-click last hit, per table (-1: none).
    int m_clickedRowPackages = -1;
    int m_clickedRowOutputs = -1;
    QPointer<QTableWidget> m_menuTable;
};
