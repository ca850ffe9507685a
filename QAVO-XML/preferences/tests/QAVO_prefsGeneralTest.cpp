// The general tab: the job folder sets' table (a click on a row's folder selects the row, a double
// click asks for that set's folder) and the two option pop-ups.
#include "QAVO_prefsGeneral.h"

#include "PopUpButtonItem.h"
#include "PrefsTestSupport.h"
#include "QAVO_LocalizableStrings.h"

#include "ControlSnapshot.h"
#include "VisibleDialogs.h"

#include "PartialPathControl.h"

#include "Defaults.h"

#include <QComboBox>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QTableWidget>

#include <gtest/gtest.h>

using prefstest::ShownTab;

namespace {

PartialPathControl* pathControlOfRow(QTableWidget* table, int row)
{
    QWidget* cell = table->cellWidget(row, 1);
    return cell ? cell->findChild<PartialPathControl*>() : nullptr;
}

} // namespace

TEST(PrefsGeneral, RowsFollowTheJobFolderSetsAndClicksSelectOrChoose)
{
    ShownTab<QAVO_prefsGeneral> shown;
    QTableWidget* table = shown.tab->tableViewJobFolders();
    ASSERT_GE(table->rowCount(), 1);
    EXPECT_EQ(table->rowCount(), shown.tab->arrangedObjects().size());
    EXPECT_FALSE(table->selectionModel()->hasSelection());
    PartialPathControl* path = pathControlOfRow(table, 0);
    ASSERT_TRUE(path);
    QTest::mouseClick(path, Qt::LeftButton, Qt::NoModifier, QPoint(6, path->height() / 2));
    EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), 0);

    // Showing the tab again shows no selection.
    shown.window->hide();
    shown.window->show();
    EXPECT_FALSE(table->selectionModel()->hasSelection());

    // A path control outside a cell view changes nothing.
    PartialPathControl loose;
    shown.tab->performClick(&loose);
    shown.tab->performDoubleClick(&loose);
    EXPECT_FALSE(table->selectionModel()->hasSelection());

    QTest::mouseDClick(path, Qt::LeftButton, Qt::NoModifier, QPoint(6, path->height() / 2));
    QFileDialog* panel = QavoTest::waitForFileDialog();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->labelText(QFileDialog::Accept).contains(QStringLiteral("Use This Folder")) || panel->isVisible());
    const QString chosen = QDir::temp().filePath(QStringLiteral("jobs-here"));
    QDir().mkpath(chosen);
    panel->setDirectory(chosen);
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(spinUntil([&] { return shown.tab->arrangedObjects().value(0).URL().toLocalFile() == chosen; }));
    ASSERT_TRUE(spinUntil([&] { return pathControlOfRow(table, 0) && pathControlOfRow(table, 0)->objectValue().toLocalFile() == chosen; }));
    EXPECT_FALSE(saveControlSnapshot(shown.window.get(), QStringLiteral("QAVO_prefsGeneral")).isEmpty());
}

TEST(PrefsGeneral, OptionPopupsStoreTheirIndexAndLeaveUnlistedValuesStored)
{
    QAVO_LocalizableStrings::install();
    Defaults::standard().setInteger(QAVO_prefsGeneral::kStartupOptionKey, 8);
    ShownTab<QAVO_prefsGeneral> shown;
    QComboBox* startup = shown.tab->popupStartupOption();
    EXPECT_EQ(startup->itemText(1), QStringLiteral("Start a sitting"));
    EXPECT_EQ(startup->currentIndex(), -1);
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_prefsGeneral::kStartupOptionKey), 8);
    startup->setCurrentIndex(2);
    Q_EMIT startup->activated(2);
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_prefsGeneral::kStartupOptionKey), 2);
    Defaults::standard().setInteger(QAVO_prefsGeneral::kLaunchOptionKey, 1);
    EXPECT_EQ(shown.tab->popupLaunchOption()->currentIndex(), 1);
    // A name without a text shows as it is.
    EXPECT_EQ(QAVO_prefsGeneral::startupOptions().value(0).title(), QStringLiteral("startupNormal"));
}
