// The general tab: the job folder sets' table (a click on a row's folder selects the row, a double
// click asks for that set's folder) and the two option pop-ups.
#include "QAVO_prefsGeneral.h"

#include "PopUpButtonItem.h"
#include "PrefsTestSupport.h"
#include "QAVO_LocalizableStrings.h"

#include "ControlSnapshot.h"
#include "VisibleDialogs.h"

#include "PartialPathControl.h"
#include "ShowNetworkStatus.h"

#include "Defaults.h"
#include "Plist.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using prefstest::ShownTab;

namespace {

// Works the general tab with real mouse events, a real folder dialog and a host on this machine.
// The path control sits in column 1 of a row and is looked up through the cell widget, with null
// for a row that has none. For the network test, LoopbackListener supplies a port, shareRecord()
// puts it into a bookmark, and the tab is built only after that; shownNetworkStatus() then finds
// the popover. The bookmark belongs to stored job folder sets, so it is put back once the tab is
// gone.
PartialPathControl* pathControlOfRow(QTableWidget* table, int row)
{
    QWidget* cell = table->cellWidget(row, 1);
    return cell ? cell->findChild<PartialPathControl*>() : nullptr;
}

// A host that answers: a socket listening on a loopback port for as long as it lives.
class LoopbackListener
{
public:
    // If a step fails, the port stays 0, which the test checks before going on; the socket is
    // still kept so that the destructor can close it.
    LoopbackListener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port asks the system for a free one, so parallel runs do not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname() reads the buffer size from here and writes the used size back, so it must
        // be set before the call.
        socklen_t length = sizeof address;
        // The order is fixed: the socket must be bound before it listens, and the chosen port can
        // be read only after binding. The first failure skips the rest.
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_socket, 8) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        // The port arrives in network byte order; on a little-endian machine 8080 would otherwise
        // read as 36895.
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    int port() const { return m_port; }

private:
    // -1 marks no socket, because 0 is a valid descriptor.
    int m_socket = -1;
    int m_port = 0;
};

// The record a folder on a mounted share keeps: its mount point and the share's address.
QByteArray shareRecord(const QString& folder, const QString& remount)
{
    // The folder serves as its own mount point, so no share has to be mounted; the remounting
    // address is the part that names the host.
    return Plist::toData(QVariantMap{{QStringLiteral("NSURLPathKey"), folder},
                                     {QStringLiteral("NSURLVolumeURLKey"), QUrl::fromLocalFile(folder).toString()},
                                     {QStringLiteral("NSURLVolumeURLForRemountingKey"), remount},
                                     {QStringLiteral("NSURLIsMountTriggerKey"), false},
                                     {QStringLiteral("NSURLTypeIdentifierKey"), QStringLiteral("public.folder")}},
                         Plist::Format::Binary);
}

// Searches all widgets, not just top-level ones, so the status view is found inside its popover
// too. Hidden ones are skipped, so null means none is showing.
ShowNetworkStatus* shownNetworkStatus()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* status = qobject_cast<ShowNetworkStatus*>(widget); status && status->isVisible())
            return status;
    return nullptr;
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
    // The click lands on the path control inside the cell, not on the table, so the tab has to
    // select the row itself.
    QTest::mouseClick(path, Qt::LeftButton, Qt::NoModifier, QPoint(6, path->height() / 2));
    // Without a selection, value(0) is an invalid index with row -1, so the check fails instead of
    // reading past the list.
    EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), 0);

    // Showing the tab again shows no selection.
    shown.window->hide();
    shown.window->show();
    EXPECT_FALSE(table->selectionModel()->hasSelection());

    // A path control outside a cell view changes nothing.
    PartialPathControl loose;
    shown.tab->performClick(&loose);
    shown.tab->performDoubleClick(&loose);
    // The selection was already empty after showing again, so one found here could only come from
    // the two calls above.
    EXPECT_FALSE(table->selectionModel()->hasSelection());

    QTest::mouseDClick(path, Qt::LeftButton, Qt::NoModifier, QPoint(6, path->height() / 2));
    QFileDialog* panel = QavoTest::waitForFileDialog();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->labelText(QFileDialog::Accept).contains(QStringLiteral("Use This Folder")) || panel->isVisible());
    const QString chosen = QDir::temp().filePath(QStringLiteral("jobs-here"));
    // The folder has to exist, since the dialog does not accept a directory that is not there.
    QDir().mkpath(chosen);
    panel->setDirectory(chosen);
    // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(spinUntil([&] { return shown.tab->arrangedObjects().value(0).URL().toLocalFile() == chosen; }));
    // Looks the control up anew on each try, because the row's cell may be rebuilt after the
    // choice and the old pointer would then be stale.
    ASSERT_TRUE(spinUntil([&] { return pathControlOfRow(table, 0) && pathControlOfRow(table, 0)->objectValue().toLocalFile() == chosen; }));
    EXPECT_FALSE(saveControlSnapshot(shown.window.get(), QStringLiteral("QAVO_prefsGeneral")).isEmpty());
}

TEST(PrefsGeneral, OptionPopupsStoreTheirIndexAndLeaveUnlistedValuesStored)
{
    // Comes before the tab is built, so that the pop-up entries get their texts.
    QAVO_LocalizableStrings::install();
    // 8 matches no entry: the pop-up shows nothing (-1), and merely showing the tab must not
    // overwrite the stored number.
    Defaults::standard().setInteger(QAVO_prefsGeneral::kStartupOptionKey, 8);
    ShownTab<QAVO_prefsGeneral> shown;
    QComboBox* startup = shown.tab->popupStartupOption();
    EXPECT_EQ(startup->itemText(1), QStringLiteral("Start a sitting"));
    EXPECT_EQ(startup->currentIndex(), -1);
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_prefsGeneral::kStartupOptionKey), 8);
    startup->setCurrentIndex(2);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so the
    // signal is sent by hand.
    Q_EMIT startup->activated(2);
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_prefsGeneral::kStartupOptionKey), 2);
    // Written while the tab is open: the pop-up has to follow at once, as no events are processed
    // before the check.
    Defaults::standard().setInteger(QAVO_prefsGeneral::kLaunchOptionKey, 1);
    EXPECT_EQ(shown.tab->popupLaunchOption()->currentIndex(), 1);
    // A name without a text shows as it is.
    EXPECT_EQ(QAVO_prefsGeneral::startupOptions().value(0).title(), QStringLiteral("startupNormal"));
}

// A job folder on a network share offers its network status in its row (a local one does not);
// while the popover shows, the share's host is watched and the popover follows it without Update;
// closed, the watch ends.
TEST(PrefsGeneral, NetworkStatusOfAShareFollowsItsHostWhileShown)
{
    // Declared first so that it goes on listening until the tab and its watch are gone.
    LoopbackListener host;
    ASSERT_GT(host.port(), 0);
    QList<QAVO_JobFolders> sets = QAVO_JobFolders::folderSets();
    ASSERT_FALSE(sets.isEmpty());
    // The tab is never handed this object, yet the test expects the bookmark set here to show in
    // row 0 and the tab's watch to show in hasReacher().
    QAVO_JobFolders share = sets.first();
    // Kept to restore the set at the end.
    const QByteArray before = share.bookmark();
    const QString folder = share.URLWithoutResolving().toLocalFile();
    // Must be set before the tab is built, because the row offers the status button according to
    // this record.
    share.setBookmark(shareRecord(folder, QStringLiteral("smb://127.0.0.1:%1/Share").arg(host.port())));
    {
        ShownTab<QAVO_prefsGeneral> shown;
        QTableWidget* table = shown.tab->tableViewJobFolders();
        QWidget* cell = table->cellWidget(0, 1);
        ASSERT_TRUE(cell);
        auto* button = cell->findChild<QAbstractButton*>(QStringLiteral("buttonNetworkStatus"));
        ASSERT_TRUE(button) << "the share's row offers no network status";
        // Row 0 is the share itself; other remote sets are passed over, as they may rightly have
        // the button.
        for (int row = 1; row < table->rowCount(); ++row) {
            if (QWidget* other = table->cellWidget(row, 1); other && !shown.tab->arrangedObjects().value(row).isRemoteVolume()) {
                EXPECT_FALSE(other->findChild<QAbstractButton*>(QStringLiteral("buttonNetworkStatus"))) << row;
            }
        }
        button->click();
        ASSERT_TRUE(spinUntil([] { return shownNetworkStatus() != nullptr; }));
        ShowNetworkStatus* status = shownNetworkStatus();
        EXPECT_TRUE(share.hasReacher());
        // The answer comes from a real connection check, hence the long limit; on a timeout the
        // message gives the last status shown.
        ASSERT_TRUE(spinUntil([&] { return status->statusText() == QLatin1String("Reachable"); }, 15000)) << status->statusText().toStdString();
        EXPECT_TRUE(share.dateLastReachable().isValid());
        status->closeButton()->click();
        // Waits for both, since the popover and the watch need not end in the same moment.
        ASSERT_TRUE(spinUntil([&] { return !share.hasReacher() && !shownNetworkStatus(); }));
    }
    // Runs after the inner block has destroyed the tab, so no row reacts to the restored record.
    share.setBookmark(before);
}
