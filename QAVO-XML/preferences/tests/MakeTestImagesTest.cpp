// The test-image maker: numbered JPEGs that decode, the remembered folder and base name, the count
// and its button title, and an existing file never replaced (the run's alert names the new name).
#include "MakeTestImages.h"

#include "ControlSnapshot.h"
#include "RunProcess.h"
#include "SpinUntil.h"
#include "VisibleDialogs.h"

#include "Defaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Exercises the test-image maker at two levels. Some tests call the run itself through a helper
// that waits for its closing report, then look at the files in the folder; others open the
// popover, press its button and go through the save panel, the alert or the progress panel. Tests
// that write images start from an emptied folder in the temporary directory, because the checks
// count files and compare their names. The run finishes in the event loop, so its results are
// waited for and not read straight after the call.
QString freshFolder(const QString& name)
{
    const QString folder = QDir::temp().filePath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

// Decodes the file with the system's own JPEG decoder.
bool decodes(const QString& path)
{
    const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
    if (djpeg.isEmpty()) {
        // A missing decoder counts as a failure and not as a skipped check, so a machine without
        // djpeg cannot pass unnoticed.
        ADD_FAILURE() << "djpeg is not installed (scripts/setup-deps.sh installs it)";
        return false;
    }
    // The decoded picture is thrown away; the exit status of djpeg is the answer.
    const QavoTest::ProcessResult result = QavoTest::runProcess(djpeg, {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), path});
    return result.succeeded();
}

// Starts a run and spins the event loop until its completion callback has come, for up to a
// minute. The lines returned are the run's report: empty when there is nothing to tell, otherwise
// one line for an image that went elsewhere or was not written.
QStringList runAndWait(const QString& folder, const QString& baseName, qint64 count)
{
    bool done = false;
    QStringList report;
    MakeTestImages::makeImages(QUrl::fromLocalFile(folder), baseName, count, [&](const QStringList& lines) {
        report = lines;
        done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done; }, 60000));
    return report;
}

} // namespace

TEST(MakeTestImages, WritesNumberedImagesThatDecode)
{
    const QString folder = freshFolder(QStringLiteral("test-images"));
    EXPECT_TRUE(runAndWait(folder, QStringLiteral("Sample"), 3).isEmpty());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList({"Sample1.jpg", "Sample2.jpg", "Sample3.jpg"}));
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        EXPECT_TRUE(decodes(QDir(folder).filePath(name))) << name.toStdString();
    // Nothing for a count of 0 or less.
    const QString empty = freshFolder(QStringLiteral("test-images-none"));
    // The completion callback has to come for these counts too; without it the wait in runAndWait
    // would fail.
    EXPECT_TRUE(runAndWait(empty, QStringLiteral("Sample"), 0).isEmpty());
    EXPECT_TRUE(runAndWait(empty, QStringLiteral("Sample"), -4).isEmpty());
    EXPECT_TRUE(QDir(empty).entryList(QDir::Files).isEmpty());
}

TEST(MakeTestImages, ExistingFileKeepsItsBytesAndTheReportNamesTheNewName)
{
    const QString folder = freshFolder(QStringLiteral("test-images-planted"));
    const QByteArray planted("not to be replaced");
    // The name of the second of three images is taken beforehand, so the run meets the clash
    // midway and has to carry on to the third.
    QFile file(QDir(folder).filePath(QStringLiteral("Sample2.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(planted);
    file.close();
    const QStringList report = runAndWait(folder, QStringLiteral("Sample"), 3);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), planted);
    // Images 1 and 3 went to their own names and are not reported, so one line remains.
    ASSERT_EQ(report.size(), 1);
    const QStringList written = QDir(folder).entryList(QDir::Files, QDir::Name);
    // Four files: the planted one, images 1 and 3, and the second image under its new name.
    ASSERT_EQ(written.size(), 4);
    // The new name is not assumed here: it is the one file whose name is outside the expected
    // three.
    QString instead;
    for (const QString& name : written)
        if (!QStringList({"Sample1.jpg", "Sample2.jpg", "Sample3.jpg"}).contains(name))
            instead = name;
    ASSERT_FALSE(instead.isEmpty());
    EXPECT_TRUE(report.first().contains(QStringLiteral("Sample2.jpg")));
    EXPECT_TRUE(report.first().contains(instead));
    EXPECT_TRUE(decodes(QDir(folder).filePath(instead)));

    // A folder that cannot be made reports every image, and writes nothing.
    const QString blocker = QDir::temp().filePath(QStringLiteral("test-images-blocker"));
    // A plain file stands where the parent folder would have to be, so no folder can be made below
    // it, whoever runs the test.
    QFile plain(blocker);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QStringList failed = runAndWait(blocker + QStringLiteral("/inside"), QStringLiteral("Sample"), 2);
    EXPECT_EQ(failed.size(), 2);
    for (const QString& line : failed)
        EXPECT_TRUE(line.contains(QStringLiteral("was not written"))) << line.toStdString();
}

TEST(MakeTestImages, CountAndTitle)
{
    MakeTestImages maker;
    EXPECT_EQ(maker.titleMakeButton(), QStringLiteral("Make 100 images"));
    // The count is taken from a number, from digits as text and from a double. Text that is no
    // number reads 0, and a count of 1 gives the singular title.
    const struct
    {
        QVariant given;
        qint64 count;
        const char* title;
    } cases[] = {{qint64(1), 1, "Make 1 image"}, {QStringLiteral("12"), 12, "Make 12 images"}, {QStringLiteral("abc"), 0, "Make 0 images"},
                 {3.0, 3, "Make 3 images"}};
    for (const auto& c : cases) {
        maker.setCount(c.given);
        EXPECT_EQ(maker.count().toLongLong(), c.count) << c.title;
        EXPECT_EQ(maker.titleMakeButton(), QLatin1String(c.title));
    }
    // An emptied field becomes 0 a moment later.
    maker.setCount(QVariant());
    // This has to be read before the event loop runs again: the previous count of 3 is still in
    // place and turns to 0 during the wait below.
    EXPECT_EQ(maker.count().toLongLong(), 3);
    ASSERT_TRUE(spinUntil([&] { return maker.count().toLongLong() == 0; }));
}

TEST(MakeTestImages, SavePanelRemembersTheFolderAndBaseName)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* host = new QPushButton(QStringLiteral("Test Images…"), &window);
    layout->addWidget(host);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Turns null by itself if the popover's content is deleted, so a later check does not touch a
    // dead object.
    QPointer<MakeTestImages> maker;
    PopoverHostedViewController::showPopoverForHostingView<MakeTestImages>(host, [&](MakeTestImages* made) { maker = made; }, {});
    ASSERT_TRUE(maker);
    QTest::keyClick(maker->fieldCount(), Qt::Key_End);
    // The typed digit has to replace the count already there; without the selection it would be
    // added to the existing digits.
    maker->fieldCount()->selectAll();
    QTest::keyClicks(maker->fieldCount(), QStringLiteral("2"));
    // The title has followed the keystroke, without Return or leaving the field.
    EXPECT_EQ(maker->buttonMake()->text(), QStringLiteral("Make 2 images"));
    EXPECT_FALSE(saveControlSnapshot(maker->popover(), QStringLiteral("MakeTestImages")).isEmpty());
    maker->buttonMake()->click();
    QFileDialog* panel = QavoTest::waitForFileDialog();
    ASSERT_TRUE(panel);
    const QString folder = freshFolder(QStringLiteral("test-images-panel"));
    panel->setDirectory(folder);
    // Typed into the name field, as the operator would.
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(QStringLiteral("Sample.jpg"));
    // Checks that the panel joined the folder and the typed name before it is accepted, so that
    // the images end up in the emptied folder.
    ASSERT_EQ(panel->selectedFiles().value(0), QDir(folder).filePath(QStringLiteral("Sample.jpg")));
    // accept() is protected in QFileDialog but public in QDialog, hence the cast.
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(spinUntil([&] { return QDir(folder).entryList(QDir::Files).size() == 2; }, 60000));
    // The base name is remembered without its extension: "Sample.jpg" gives "Sample", and the
    // number is put behind it for the files.
    EXPECT_EQ(Defaults::standard().stringForKey(MakeTestImages::kBaseNameKey), QStringLiteral("Sample"));
    EXPECT_EQ(Defaults::standard().urlForKey(MakeTestImages::kFolderKey).toLocalFile(), QFileInfo(folder).absoluteFilePath());
}

// A count outside 1 to 999 is refused with a message before the save panel; the run itself refuses
// it too and writes nothing.
TEST(MakeTestImages, CountsOutsideOneToNineHundredNinetyNineAreRefusedWithAMessage)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* host = new QPushButton(QStringLiteral("Test Images…"), &window);
    layout->addWidget(host);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // One count far above the range, one just above it and one just below it.
    for (const qint64 count : {qint64(10000000), qint64(1000), qint64(0)}) {
        QPointer<MakeTestImages> maker;
        PopoverHostedViewController::showPopoverForHostingView<MakeTestImages>(host, [&](MakeTestImages* made) { maker = made; }, {});
        ASSERT_TRUE(maker);
        maker->setCount(count);
        // The click is queued so that it runs while the test is already waiting for the alert; a
        // direct click might not return before the alert is answered.
        QMetaObject::invokeMethod(maker->buttonMake(), &QPushButton::click, Qt::QueuedConnection);
        ASSERT_TRUE(QavoTest::answerAlert(MakeTestImages::kCountOutOfRangeMessage, QStringLiteral("OK"))) << count;
        // Leaves a save panel the time to come up, so that its absence below means something.
        spinFor(50);
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<QFileDialog*>(top) && top->isVisible()) << "no save panel for " << count;
        if (maker)
            maker->closePopover();
    }
    const QString folder = freshFolder(QStringLiteral("test-images-too-many"));
    // The refusal message is the whole report of the run, in place of one line for each image.
    EXPECT_EQ(runAndWait(folder, QStringLiteral("Sample"), MakeTestImages::kMaxCount + 1), QStringList{MakeTestImages::kCountOutOfRangeMessage});
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

// The run reports its progress image by image and stops between two images when cancelled; from
// the popover its progress panel's Cancel does that.
TEST(MakeTestImages, TheRunShowsItsProgressAndCancelStopsIt)
{
    const QString folder = freshFolder(QStringLiteral("test-images-cancelled"));
    QList<qint64> reported;
    bool done = false;
    MakeTestImages::CancelFlag cancel;
    // The progress callback uses the flag that this call returns, so it depends on progress being
    // delivered after the assignment, from the event loop.
    cancel = MakeTestImages::makeImages(
        QUrl::fromLocalFile(folder), QStringLiteral("Stop"), 500, [&](const QStringList&) { done = true; },
        [&](qint64 written, qint64 count) {
            reported.append(written);
            EXPECT_EQ(count, 500);
            if (written == 2)
                cancel->store(true);
        });
    ASSERT_TRUE(cancel);
    ASSERT_TRUE(spinUntil([&] { return done; }, 60000));
    // The flag is set at the second image, but work already under way may still add some. The
    // first two reports are therefore compared exactly and the total is only bounded.
    ASSERT_GE(reported.size(), 2);
    EXPECT_EQ(reported.mid(0, 2), (QList<qint64>{1, 2}));
    const qsizetype written = QDir(folder).entryList(QDir::Files).size();
    EXPECT_GE(written, 2);
    EXPECT_LT(written, 500);
    // Progress and files agree: one report for one written image, also after a cancel.
    EXPECT_EQ(written, reported.size());

    // From the popover: the progress panel comes up, and its Cancel ends the run early.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* host = new QPushButton(QStringLiteral("Test Images…"), &window);
    layout->addWidget(host);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QPointer<MakeTestImages> maker;
    PopoverHostedViewController::showPopoverForHostingView<MakeTestImages>(host, [&](MakeTestImages* made) { maker = made; }, {});
    ASSERT_TRUE(maker);
    maker->setCount(qint64(500));
    const QString panelFolder = freshFolder(QStringLiteral("test-images-progress"));
    QMetaObject::invokeMethod(maker->buttonMake(), &QPushButton::click, Qt::QueuedConnection);
    ASSERT_TRUE(QavoTest::answerFilePanel(QStringLiteral("Progress.jpg"), panelFolder));
    QPointer<QProgressDialog> progress;
    // The panel is recognised by its object name as well as its class, so another progress dialog
    // would not be taken for it.
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QProgressDialog*>(top); found && found->objectName() == MakeTestImages::kProgressPanelName && found->isVisible())
                progress = found;
        return !progress.isNull();
    }));
    EXPECT_EQ(progress->maximum(), 500);
    // Cancel is pressed after the first file exists, so that it interrupts a run that has really
    // begun.
    ASSERT_TRUE(spinUntil([&] { return QDir(panelFolder).entryList(QDir::Files).size() >= 1; }, 60000));
    auto* cancelButton = progress->findChild<QPushButton*>();
    ASSERT_TRUE(cancelButton);
    cancelButton->click();
    // The panel may be deleted or merely hidden when the run ends; both count as gone.
    ASSERT_TRUE(spinUntil([&] { return progress.isNull() || !progress->isVisible(); }, 60000));
    // Gives an image still being written time to land before the files are counted.
    spinFor(200);
    const qsizetype made = QDir(panelFolder).entryList(QDir::Files).size();
    EXPECT_GE(made, 1);
    EXPECT_LT(made, 500);
}
