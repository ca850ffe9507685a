#pragma once

#include <QWidget>

class QTableWidget;

// The "EditText" tab: the station's editable texts in a table (keys in numeric order, the texts
// editable in place), added and removed here, and saved to or loaded from a saved-editable-text
// file (a property list; loading replaces the whole set). Main thread only.
class QAVO_prefsEditableText : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kFileOperationDelay = 0.25;

    Q_INVOKABLE explicit QAVO_prefsEditableText(QWidget* parent = nullptr);
    ~QAVO_prefsEditableText() override;

    QTableWidget* tableView() const { return m_tableView; }
    // "QAVO_EditText_" and the moment as "y-MM-dd_HHmmss".
    static QString proposedFileName(const QDateTime& now);

    void saveEditableText();
    void loadEditableText();
    // A new text under the next free number, and the selected texts removed.
    void addEditableText();
    void removeEditableText();

private:
    void reload();

    QTableWidget* m_tableView = nullptr;
    bool m_reloading = false;
};
