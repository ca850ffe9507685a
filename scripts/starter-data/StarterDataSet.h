#pragma once

// A small data set that lets a new station sell and print at once, written through the system's own
// writers: one template of a white 4x6 page (a photo slot and the customer's name), the outputs'
// print template; a preview template of the photo slot alone, the workflow window's default (a job
// composes the photo through it before the page places it); one output writing
// the marked photos into a print-to-file folder and, when a printer queue is given, one printing
// them there, one package holding the outputs, and the settings that use them: the station's hot
// folder and the button set that shows the package, the print-to-file set, and the processor's
// queue turned on.
//
// The tool of `make run` writes it into an empty run root; the road tests write their data tree
// with it too.
#include <QString>
#include <QStringList>

class StarterDataSet
{
public:
    struct Plan
    {
        QString templateName = QStringLiteral("Starter 4x6");
        QString previewCategory = QStringLiteral("Starter");   // the preview templates' folder
        int pageWidth = 600;    // 4 x 6 inches at 150 pixels per inch
        int pageHeight = 900;
        int nameFontSize = 60;

        QString fileOutputName = QStringLiteral("Starter Files");
        QString printToFileSet = QStringLiteral("Path 1");
        QString printToFileFolder;                 // where the file output's set writes

        QString queue;                             // a CUPS queue; none: no printing output
        QString printOutputName = QStringLiteral("Starter Print");
        QString paperID = QStringLiteral("w288h432");   // 4 x 6 inches
        int copies = 1;

        QString packagePLU = QStringLiteral("STARTER");
        QString packageName = QStringLiteral("Starter Package");
        QString price = QStringLiteral("10.00");
    };

    struct Written
    {
        QString templateFile;
        QString previewTemplateFile;
        QStringList outputFiles;   // the printing output first, when there is one
        QString packageFile;
    };

    static const QString kProcessorIdentifier;   // "com.vantorel.QAVO-Processor64"
    static const QString kButtonSetName;         // "Main"

    // True when the data tree holds anything but empty folders (`what` names the first such item).
    static bool dataTreeHasContent(QString* what = nullptr);

    // The template, the outputs and the package in the data folder; the print-to-file set in this
    // program's settings and, with the queue turned on, in the processor's. Empty `why` on success.
    static bool writeDataTree(const Plan& plan, Written* written, QString* why);

    // The station's settings for the set: the hot folder of type 0, the preview template the
    // templates list picks, the button set showing the package, the processor started by the station.
    static bool writeStationSettings(const Plan& plan, const QString& hotFolder, QString* why);

    // The preview template a plan writes (the template area shows it, and only then are the package
    // buttons of use).
    static QString previewTemplateFile(const Plan& plan);

    // The package file a plan writes.
    static QString packageFile(const Plan& plan);
};
