// The program as main() starts it: after the same start-up call, every part slot answers a real
// class of ours, never its interface's stand-in or nothing.
#include "ProgramStart.h"
#include "QAVO_PartSlots.h"
#include "StarterDataSet.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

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
    const QAVO_PartSlots::Samples samples{QUrl::fromLocalFile(written.templateFile), QUrl::fromLocalFile(written.outputFiles.first()),
                                          QUrl::fromLocalFile(written.packageFile)};

    QString table;
    QTextStream out(&table);
    for (const QAVO_PartSlots::Slot& slot : QAVO_PartSlots::all()) {
        const QString answer = slot.answer(samples);
        out << slot.name.leftJustified(48) << (answer.isEmpty() ? QStringLiteral("(nothing)") : answer) << '\n';
        EXPECT_FALSE(answer.isEmpty()) << slot.name.toStdString() << " answers nothing";
        if (!slot.standIn.isEmpty())
            EXPECT_NE(answer, slot.standIn) << slot.name.toStdString() << " answers its stand-in";
    }
    std::printf("%s", qPrintable(table));
}
