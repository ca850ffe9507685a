// qavo-starter-data: lays the starter data set down in the run root of a trial station, so that a
// station started on an empty root takes photos in and prints at once (`make run` runs it).
//
//   QAVO_SYSTEM_ROOT=<run root> qavo-starter-data
//
// It writes through the station's own writers into the data tree under the run root, and the
// settings of the station and the processor where the environment puts them: the hot folder
// <run root>/hot (type 0), the print-to-file folder <run root>/print-to-file, and, when the printing
// system lists a queue, a second output printing on the first one. A data tree that holds anything
// is left as it is. Exit status 0 when the set is there or was left alone, 1 when it failed.
#include "StarterDataSet.h"

#include "PMPrinterAdditions.h"
#include "QAVO_ApplicationParts.h"

#include "Logger.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTextStream>

// The dispatch layer's category: registered here while the logging registry lives, so that the rule
// below holds for the blocks that reach it after the application object has gone.
Q_DECLARE_LOGGING_CATEGORY(lcDispatch)

int main(int argc, char** argv)
{
    // Nothing is shown; the writers only need the application's fonts and event loop.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QString root = qEnvironmentVariable("QAVO_SYSTEM_ROOT");
    if (root.isEmpty() || !QDir::isAbsolutePath(root)) {
        err << "qavo-starter-data: QAVO_SYSTEM_ROOT must name the trial station's run root\n";
        return 1;
    }
    QString content;
    if (StarterDataSet::dataTreeHasContent(&content)) {
        out << "qavo-starter-data: the data tree holds " << content << ": left as it is\n";
        return 0;
    }

    QAVO_ApplicationParts::install();
    StarterDataSet::Plan plan;
    plan.printToFileFolder = QDir(root).filePath(QStringLiteral("print-to-file"));
    const QList<MRVKLN_Printer> printers = PMPrinterAdditions::printers();
    if (!printers.isEmpty())
        plan.queue = printers.first().queue;
    StarterDataSet::Written written;
    QString why;
    if (!StarterDataSet::writeDataTree(plan, &written, &why)
        || !StarterDataSet::writeStationSettings(plan, QDir(root).filePath(QStringLiteral("hot")), &why)) {
        err << "qavo-starter-data: " << why << '\n';
        Logger::flush();
        return 1;
    }
    out << "qavo-starter-data: wrote the template " << written.templateFile << ", the package " << written.packageFile
        << " with " << written.outputFiles.size() << " outputs"
        << (plan.queue.isEmpty() ? QString() : QStringLiteral(" (printing on ") + plan.queue + QLatin1Char(')'))
        << "; photos go into " << QDir(root).filePath(QStringLiteral("hot")) << '\n';
    Logger::flush();
    // The catalogues' coalesced rescans of what was just written may still be waiting: they have
    // nothing left to do once the tool ends, and are dropped without a word.
    lcDispatch();
    QLoggingCategory::setFilterRules(QStringLiteral("qavo.platform.dispatch.warning=false"));
    return 0;
}
