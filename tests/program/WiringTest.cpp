// The program as main() starts it: after the same start-up call, every part slot answers a real
// class of ours, never its interface's stand-in or nothing, and every scene a controller of the
// interface its window takes it as.
#include "ProgramStart.h"
#include "Error.h"
#include "QAVO_Job.h"
#include "PosShoppingCartViewController.h"
#include "QAVO_PartSlots.h"
#include "QAVO_Storyboard.h"
#include "StarterDataSet.h"
#include "WorkflowViewControllerQV.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>

TEST(ProgramWiring, EveryPartSlotAnswersARealClass)
{
    startTheProgram();

    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    StarterDataSet::Plan plan;
    plan.printToFileFolder = QDir(scratch.path()).filePath(QStringLiteral("print-to-file"));
    StarterDataSet::Written written;
    QString why;
    ASSERT_TRUE(StarterDataSet::writeDataTree(plan, &written, &why)) << why.toStdString();
    ASSERT_FALSE(written.outputFiles.isEmpty());
    // A job bundle as the station writes one, and the smallest order a point-of-sale program drops.
    const QDir folder(scratch.path());
    const QUrl jobBundle = QUrl::fromLocalFile(folder.filePath(QStringLiteral("sample.qavojob")));
    const std::shared_ptr<QAVO_Job> madeJob = QAVO_Job::makeEmpty();
    ASSERT_TRUE(madeJob);
    bool bundleWritten = false;
    madeJob->writeToURL(jobBundle, [&](bool ok, const Error&) { bundleWritten = ok; });
    ASSERT_TRUE(bundleWritten);
    const QString plistOrder = folder.filePath(QStringLiteral("order.plist"));
    {
        QFile file(plistOrder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>listOfImages</key><array/><key>listOfPackages</key><array/></dict></plist>\n");
    }

    QAVO_PartSlots::Samples samples;
    samples.templateFile = QUrl::fromLocalFile(written.templateFile);
    samples.outputFile = QUrl::fromLocalFile(written.outputFiles.first());
    samples.packageFile = QUrl::fromLocalFile(written.packageFile);
    samples.jobBundle = jobBundle;
    samples.plistOrder = QUrl::fromLocalFile(plistOrder);

    QString table;
    QTextStream out(&table);
    for (const QAVO_PartSlots::Slot& slot : QAVO_PartSlots::all()) {
        const QAVO_PartSlots::Answer answer = slot.answer(samples);
        out << slot.name.leftJustified(48) << (answer.made.isEmpty() ? QStringLiteral("(nothing)") : answer.made)
            << (answer.misfit.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(answer.misfit)) << '\n';
        EXPECT_FALSE(answer.made.isEmpty()) << slot.name.toStdString() << " answers nothing";
        if (!slot.standIn.isEmpty())
            EXPECT_NE(answer.made, slot.standIn) << slot.name.toStdString() << " answers its stand-in";
        EXPECT_TRUE(answer.misfit.isEmpty()) << slot.name.toStdString() << " answers " << answer.made.toStdString() << ", "
                                             << answer.misfit.toStdString();
    }
    std::printf("%s", qPrintable(table));
}

// A scene registered with a controller of another class loads, but the window cannot take it as
// the region's controller: its slot says so.
TEST(ProgramWiring, AScenesControllerOfAnotherInterfaceIsTold)
{
    startTheProgram();
    const QString scene = WorkflowViewControllerQV::kShoppingCartStoryboard;
    auto findSlot = [&] {
        for (const QAVO_PartSlots::Slot& slot : QAVO_PartSlots::all())
            if (slot.name.contains(scene))
                return slot;
        return QAVO_PartSlots::Slot{};
    };
    const QAVO_PartSlots::Slot slot = findSlot();
    ASSERT_TRUE(slot.answer) << "no slot for the scene " << scene.toStdString();
    EXPECT_TRUE(slot.answer({}).misfit.isEmpty());
    QAVO_Storyboard::registerController(scene, [] { return new QWidget; });
    const QAVO_PartSlots::Answer wrong = slot.answer({});
    // The program's own registration again, as the start-up made it.
    PosShoppingCartViewController::install();
    EXPECT_EQ(wrong.made, QStringLiteral("QWidget"));
    EXPECT_EQ(wrong.misfit, QStringLiteral("not a ShoppingCartViewController"));
    EXPECT_TRUE(slot.answer({}).misfit.isEmpty());
}
