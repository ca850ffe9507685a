// The package for newly added photos as the program wires it: the intake's hook marks a photo newly
// taken in, the template area sends the package when it first shows it, once, and a station started
// again (a new process of this test program) sends nothing for photos it already sent or never took
// in, while a photo taken in but not yet shown before the restart still gets its package.
#include "ProgramStart.h"
#include "ProgramTemplateArea.h"

#include "AppDelegate.h"
#include "EditorTemplateViewController.h"
#include "QAVO.h"
#include "QAVO_JobHandOff.h"
#include "QAVO_NewImagePackageMarks.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_Template.h"
#include "ViewControllerQV.h"
#include "WorkflowViewControllerQV.h"

#include "Defaults.h"
#include "Fixtures.h"
#include "NSURL_QAVOXMP.h"
#include "SpinUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kRestartedPhotosVariable = QStringLiteral("QAVO_TEST_RESTARTED_PHOTOS");
const QString kPackageCode = QStringLiteral("NEWIMG");

// A station whose package for newly added photos is configured and whose template area shows a
// template with one well.
class NewImageStation
{
public:
    NewImageStation()
    {
        startTheProgram();
        // The processor, a program of its own, takes the jobs from the pending folder.
        const QUrl pending = QAVO::qavoDirectoryJobsPending();
        QDir().mkpath(pending.toLocalFile());
        QAVO_JobHandOff::setProcessorFolders(
            {[] { return true; }, [] { return false; }, [pending] { return pending; }, [] {}, [] { return true; }});
        Defaults::standard().setString(QStringLiteral("packagePLUCodeForSendOnAddNewImage"), kPackageCode);
        Defaults::standard().setBool(QStringLiteral("prefAutoLaunchQAVOProcessor"), false);
        Defaults::standard().setBool(QStringLiteral("prefShoppingCartMode"), false);
        const QString folder = QAVO::qavoDirectoryPackages().toLocalFile();
        QDir().mkpath(folder);
        const QAVO_PackageDocumentPtr package = QAVO_PackageDocument::make();
        package->setObject(QStringLiteral("New photo print"), QStringLiteral("name"));
        package->setPluCode(kPackageCode);
        package->saveChangesToURL(QUrl::fromLocalFile(QDir(folder).filePath(kPackageCode + QStringLiteral("_New photo print.xml"))),
                                  [](const QUrl&, const Error&) {});
        delegate = std::make_unique<AppDelegate>();
        delegate->instantiateWorkflowWindowController();
        delegate->showWorkflowWindow(nullptr);
        workflow = dynamic_cast<WorkflowViewControllerQV*>(delegate->vcqv());
        area = delegate->windowControllerWorkflow() ? delegate->windowControllerWorkflow()->findChild<EditorTemplateViewController*>() : nullptr;
        if (!workflow || !area)
            return;
        area->loadTemplate(programtest::layoutWithOneWell(false, &well));
    }
    ~NewImageStation()
    {
        if (area)
            area->loadTemplate(nullptr);
        delegate.reset();
        spinFor(100);
        QAVO_JobHandOff::setProcessorFolders({});
    }
    bool isReady() const
    {
        return workflow && area && spinUntil([] { return QAVO::packageForSendOnAddNewImage() != nullptr; }, 10000);
    }
    // The photo chosen in the browser: the template area shows it.
    bool show(const QString& photo)
    {
        area->setUrlImage(QUrl::fromLocalFile(photo));
        const bool shown = spinUntil([&] { return well->graphicPath().toString() == photo; });
        spinFor(300);   // a package would be on its way now
        QAVO_NewImagePackageMarks::waitForWrites();
        spinFor(100);
        return shown;
    }
    static QStringList jobs()
    {
        const QDir pending(QAVO::qavoDirectoryJobsPending().toLocalFile());
        QStringList found;
        for (const QString& name : pending.entryList({QStringLiteral("*.qavojob")}, QDir::Dirs, QDir::Name)) {
            QFile job(pending.filePath(name + QStringLiteral("/job.xml")));
            found.append(job.open(QIODevice::ReadOnly) ? QString::fromUtf8(job.readAll()) : QString());
        }
        return found;
    }
    static QString mark(const QString& photo)
    {
        return NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(photo)).value_or(QVariantMap()).value(QAVO_NewImagePackageMarks::kRecordKey).toString();
    }

    std::unique_ptr<AppDelegate> delegate;
    WorkflowViewControllerQV* workflow = nullptr;
    EditorTemplateViewController* area = nullptr;
    QAVO_TemplatePtr well;
};

} // namespace

TEST(SendOnAddNewImage, OncePerPhotoNewlyTakenInAlsoAfterARestart)
{
    NewImageStation station;
    ASSERT_TRUE(station.isReady());
    const QString shown = QavoTest::tempPath(QStringLiteral("NEW_0001.jpg"));
    const QString waiting = QavoTest::tempPath(QStringLiteral("NEW_0002.jpg"));
    const QString older = QavoTest::tempPath(QStringLiteral("OLD_0001.jpg"));
    for (const QString& photo : {shown, waiting, older})
        ASSERT_TRUE(QavoTest::makeJpeg(photo, {120, 80}));

    // The intake's hook for every photo it takes in.
    station.workflow->sendPackageOnEveryImportedImage(QUrl::fromLocalFile(shown));
    station.workflow->sendPackageOnEveryImportedImage(QUrl::fromLocalFile(waiting));
    QAVO_NewImagePackageMarks::waitForWrites();
    EXPECT_EQ(NewImageStation::mark(waiting), QAVO_NewImagePackageMarks::kPending);

    ASSERT_TRUE(station.show(shown));
    ASSERT_TRUE(spinUntil([] { return NewImageStation::jobs().size() == 1; }));
    EXPECT_TRUE(NewImageStation::jobs().first().contains(QStringLiteral("NEW_0001.jpg")));
    EXPECT_EQ(NewImageStation::mark(shown), QAVO_NewImagePackageMarks::kSent);
    // A photo that was there before, and the sent one shown again: nothing.
    ASSERT_TRUE(station.show(older));
    ASSERT_TRUE(station.show(shown));
    EXPECT_EQ(NewImageStation::jobs().size(), 1);

    // The station started again: a new process of this program on the same photos.
    QProcess restarted;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kRestartedPhotosVariable, QStringList{shown, waiting, older}.join(QLatin1Char('\n')));
    restarted.setProcessEnvironment(environment);
    restarted.setProcessChannelMode(QProcess::MergedChannels);
    restarted.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SendOnAddNewImage.AfterTheStationStartedAgain")});
    ASSERT_TRUE(restarted.waitForStarted(10000));
    ASSERT_TRUE(spinUntil([&] { return restarted.state() == QProcess::NotRunning; }, 240000)) << "the restarted station ends";
    const QString output = QString::fromLocal8Bit(restarted.readAll());
    EXPECT_EQ(restarted.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("SKIPPED"))) << output.toStdString();
    EXPECT_EQ(NewImageStation::mark(waiting), QAVO_NewImagePackageMarks::kSent);
    EXPECT_EQ(NewImageStation::jobs().size(), 1) << "this station sent nothing more";
}

// The second half of the test above, run by it as a new process; on its own it has nothing to do.
TEST(SendOnAddNewImage, AfterTheStationStartedAgain)
{
    const QStringList photos = qEnvironmentVariable(qPrintable(kRestartedPhotosVariable)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (photos.size() != 3)
        GTEST_SKIP() << "run by OncePerPhotoNewlyTakenInAlsoAfterARestart";
    const QString& shown = photos.at(0);
    const QString& waiting = photos.at(1);
    const QString& older = photos.at(2);
    NewImageStation station;
    ASSERT_TRUE(station.isReady());
    ASSERT_TRUE(NewImageStation::jobs().isEmpty());
    // Sent before the restart, and never taken in: nothing.
    ASSERT_TRUE(station.show(shown));
    ASSERT_TRUE(station.show(older));
    EXPECT_TRUE(NewImageStation::jobs().isEmpty());
    // Taken in before the restart and not shown yet: its package goes now, once.
    ASSERT_TRUE(station.show(waiting));
    ASSERT_TRUE(spinUntil([] { return NewImageStation::jobs().size() == 1; }));
    EXPECT_TRUE(NewImageStation::jobs().first().contains(QStringLiteral("NEW_0002.jpg")));
    ASSERT_TRUE(station.show(older));
    ASSERT_TRUE(station.show(waiting));
    EXPECT_EQ(NewImageStation::jobs().size(), 1);
}
