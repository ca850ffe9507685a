#pragma once

#include "QAVO_Package.h"

#include "PopoverHostedViewController.h"
#include "QAVOPackageButton.h"

#include <QList>
#include <QPointer>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The popover list of every package of the packages folder, searched by name or PLU code (case and
// diacritics ignored, wildcards as typed), from which packages are picked. Three modes, fixed in the
// configure block: several packages handed back (onPickMultiple), one package or none handed back
// (onPickSingle), or, with neither, the host package button given the picked package. Return or
// Enter picks the selection, Delete or Forward Delete picks the blank entry. Main thread only.
class PackagesPicker : public PopoverHostedViewController
{
    Q_OBJECT
public:
    using SingleBlock = std::function<void(const QAVO_PackagePtr& package)>;
    using MultipleBlock = std::function<void(const QList<QAVO_PackagePtr>& packages)>;

    Q_INVOKABLE explicit PackagesPicker(QWidget* parent = nullptr);
    ~PackagesPicker() override;

    // For a send-on package button: the picker anchored at it; at every close the key
    // "packagePLUCodeForSendOn" + the button's identifier receives the PLU code the button then
    // shows, or is removed when it shows none.
    static void for_sendPackageOn_Button(QWidget* sender);
    // The send-on key of a button: "packagePLUCodeForSendOn" + its identifier ("missingID!" without one).
    static QString sendOnKeyForButton(const QWidget* button);
    // Gives every package button under `root` the package whose PLU code is stored under its
    // send-on key (none when nothing is stored or no package has that code).
    static void refreshSendOnButtons(QWidget* root);
    // A labelled send-on package button for the event `identifier`, whose click opens the picker;
    // with `loadPackage` it shows its stored package at once.
    static QWidget* sendOnButtonCell(const QString& identifier, const QString& title, QWidget* parent, bool loadPackage);

    QAVOPackageButton* button() const { return m_button; }
    SingleBlock onPickSingle() const { return m_onPickSingle; }
    void setOnPickSingle(SingleBlock block) { m_onPickSingle = std::move(block); }
    MultipleBlock onPickMultiple() const { return m_onPickMultiple; }
    void setOnPickMultiple(MultipleBlock block) { m_onPickMultiple = std::move(block); }
    QAVO_PackagePtr preselectedPackage() const { return m_preselectedPackage; }
    void setPreselectedPackage(QAVO_PackagePtr package) { m_preselectedPackage = std::move(package); }

    std::function<bool(const QVariant&)> predicate() const override;

    QTableWidget* tableView() const { return m_tableView; }
    QLineEdit* searchField() const { return m_searchField; }
    QPushButton* blankButton() const { return m_blankButton; }
    QPushButton* addButton() const { return m_addButton; }
    // The packages listed now (filtered and sorted), and those selected.
    QList<QAVO_PackagePtr> arrangedObjects() const { return m_arranged; }
    QList<QAVO_PackagePtr> selectedObjects() const;
    void setSelectedObjects(const QList<QAVO_PackagePtr>& packages);

    void changeButtonPackage(const QAVO_PackagePtr& package);
    void makeBlankButton();
    void commitMultiplePick();

protected:
    void viewDidLoad() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finishLoading();
    void reloadPackages();

    QPointer<QAVOPackageButton> m_button;
    SingleBlock m_onPickSingle;
    MultipleBlock m_onPickMultiple;
    QAVO_PackagePtr m_preselectedPackage;
    QTableWidget* m_tableView = nullptr;
    QLineEdit* m_searchField = nullptr;
    QPushButton* m_blankButton = nullptr;
    QPushButton* m_addButton = nullptr;
    QLabel* m_multipleHint = nullptr;
    QList<QAVO_PackagePtr> m_all;
    QList<QAVO_PackagePtr> m_arranged;
};
