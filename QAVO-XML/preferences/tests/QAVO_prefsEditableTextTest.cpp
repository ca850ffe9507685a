// The editable-text tab: rows follow the texts, edits go back, rows are added and removed, and a
// loaded file replaces the whole set.
#include "QAVO_prefsEditableText.h"

#include "PrefsTestSupport.h"

#include "ControlSnapshot.h"

#include "QAVO_EditableText.h"

#include <QTableWidget>

#include <gtest/gtest.h>

using prefstest::ShownTab;

namespace {

// Checks the table and the static text store against each other: texts set in the store become
// rows, an edited cell reaches the store under its row's key, and a saved file brings an earlier
// set back. Column 0 holds the keys and column 1 the texts. Reading a whole column checks row
// count and order at once, and needs an item in every cell of it.
QStringList column(QTableWidget* table, int index)
{
    QStringList values;
    for (int row = 0; row < table->rowCount(); ++row)
        values.append(table->item(row, index)->text());
    return values;
}

} // namespace

TEST(PrefsEditableText, TableFollowsTheTextsAndLoadingReplacesThem)
{
    // The store is reached through static calls and outlives a test, so it is emptied before the
    // tab is built.
    QAVO_EditableText::discardStorage();
    QAVO_EditableText::setEditableTextObjects({});
    QAVO_EditableText::setEditableText(QStringLiteral("Studio"), QStringLiteral("1"));
    QAVO_EditableText::setEditableText(QStringLiteral("Gift"), QStringLiteral("10"));
    // This entry gets no row: the table below lists just the keys 1 and 10.
    QAVO_EditableText::setEditableText(QStringLiteral("Y"), QStringLiteral("skip_prompting_for_1"));
    ShownTab<QAVO_prefsEditableText> shown;
    QTableWidget* table = shown.tab->tableView();
    EXPECT_EQ(column(table, 0), QStringList({"1", "10"}));
    EXPECT_EQ(column(table, 1), QStringList({"Studio", "Gift"}));

    // Row 1 is key 10; setText() raises the table's item change signal, as typing into the cell
    // would.
    table->item(1, 1)->setText(QStringLiteral("Gift card"));
    EXPECT_EQ(QAVO_EditableText::editableTextForKey(QStringLiteral("10")), QStringLiteral("Gift card"));
    shown.tab->addEditableText();
    // The new key is one above the highest, 10 + 1 = 11, not the first free number, 2.
    EXPECT_EQ(column(table, 0), QStringList({"1", "10", "11"}));
    // Removal acts on the selected row, here key 1.
    table->selectRow(0);
    shown.tab->removeEditableText();
    EXPECT_EQ(column(table, 0), QStringList({"10", "11"}));
    EXPECT_FALSE(saveControlSnapshot(shown.window.get(), QStringLiteral("QAVO_prefsEditableText")).isEmpty());

    // A saved set, loaded later, replaces what the table holds.
    const QString file = QDir::temp().filePath(QStringLiteral("texts.plist"));
    ASSERT_TRUE(QAVO_EditableText::saveToURL(QUrl::fromLocalFile(file)));
    // Added after saving: a load that merged would keep key 12 and three rows, while a replacing
    // one goes back to two.
    QAVO_EditableText::setEditableText(QStringLiteral("later"), QStringLiteral("12"));
    EXPECT_EQ(table->rowCount(), 3);
    ASSERT_TRUE(QAVO_EditableText::loadFromURL(QUrl::fromLocalFile(file)));
    EXPECT_EQ(column(table, 0), QStringList({"10", "11"}));
    // Single-digit parts show the padding: 8:05:09 becomes 080509.
    EXPECT_EQ(QAVO_prefsEditableText::proposedFileName(QDateTime(QDate(2025, 3, 7), QTime(8, 5, 9))),
              QStringLiteral("QAVO_EditText_2025-03-07_080509"));
}
