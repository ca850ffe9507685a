#pragma once

#include "EditTextEditor.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>

#include <functional>

class QLineEdit;
class QTableWidget;

// Lets the customer edit the station's editable texts while a package is sold: one row per text, its
// key and a value field. Rows are never selected; a click focuses the row's value field, and Tab and
// Shift-Tab wrap through the value fields. Each finished edit is stored at once and the template
// area's preview refreshed, after which the focus returns to the field the last Tab chose. Registered
// at start in place of the workflow's stand-in. Main thread only.
class EditTextEditorPos : public EditTextEditor
{
    Q_OBJECT
public:
    static const QString kHideInactiveDefaultsKey;   // "prefEditTextEditorHideInactive", registered YES
    static constexpr int kResizeMilliseconds = 250;
    // The room the table keeps below its last row.
    static constexpr int kVerticalIntercellSpacing = 2;

    // Re-renders the template area's preview, then calls `done`. The template editor sets it; until
    // then `done` is called at once. An empty updater restores that.
    using PreviewUpdater = std::function<void(QAVO_TemplateViewController* controller, std::function<void()> done)>;
    static void setPreviewUpdater(PreviewUpdater updater);
    static bool hasPreviewUpdater();
    static void updatePreview(QAVO_TemplateViewController* controller, std::function<void()> done);

    // Registers the editor as the one the order submission shows.
    static void install();

    Q_INVOKABLE explicit EditTextEditorPos(QWidget* parent = nullptr);
    ~EditTextEditorPos() override;

    void setActiveItems(const QSet<QString>& items) override;
    void setHideInactiveItems(bool hide) override;
    // Admits an editable text (its key as a string) when the active items hold its key.
    std::function<bool(const QVariant&)> predicate() const override;

    QTableWidget* tableView() const { return m_table; }
    // The keys of the rows shown, in their order.
    QStringList arrangedKeys() const { return m_arrangedKeys; }
    // The first text field of the row's value cell; null for a row that is not there.
    QLineEdit* valueField(int row) const;
    // The height the table's area is being fitted to.
    int layoutConstraintHeight() const { return m_layoutConstraintHeight; }

    // Moves the focus to the value field after (or before) the row holding `view`, wrapping at both
    // ends; the move is kept and made again after the preview refresh that ends the edit.
    void nextKeyView(QWidget* view, bool forward);
    void updateFrames();

public Q_SLOTS:
    // Closes the editor; the sale goes on with the texts as edited.
    void sendJob();
    void activateRow(int row);

protected:
    void viewDidLoad() override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void reloadRows();
    void activateKeyViewForCellView(QWidget* cellView);
    bool doCommandBySelector(QLineEdit* field, const QString& command);
    void controlTextDidEndEditing(QLineEdit* field);
    void storeValue(QLineEdit* field);
    void tabToField();
    int rowOfView(const QWidget* view) const;

    QTableWidget* m_table = nullptr;
    QStringList m_arrangedKeys;
    std::function<void()> m_lastActivator;
    QPointer<QVariantAnimation> m_heightAnimation;
    int m_layoutConstraintHeight = 0;
};
