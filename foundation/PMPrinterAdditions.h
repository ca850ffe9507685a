#pragma once

#include "Error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// A printer queue of the local printing system (CUPS), as the lookups answer it.
struct MRVKLN_Printer
{
    QString queue;          // the queue name ("printer identifier")
    QString name;           // the display name (printer-info, else the queue name)
    QString makeAndModel;   // printer-make-and-model
    bool operator==(const MRVKLN_Printer& other) const = default;
};

// A paper size a queue offers: its keyword (what a job names as "media") and its display name.
struct MRVKLN_PrinterMedia
{
    QString keyword;
    QString displayName;
    bool operator==(const MRVKLN_PrinterMedia& other) const = default;
};

// A printer-specific option of a queue: its keyword, display name and choices (keywords), and the
// choice the queue uses by default.
struct MRVKLN_PrinterOption
{
    QString keyword;
    QString displayName;
    QStringList choices;
    QStringList choiceNames;   // display names, one per choice
    QString defaultChoice;
};

// Lookup of printers by queue, display name or make and model.
class PMPrinterAdditions
{
public:
    static const QString kPrinterQueueKey;   // "qavo_printerQueue"
    static const QString kPrinterNameKey;    // "qavo_printerName"
    static const QString kPrinterTypeKey;    // "qavo_printerType"

    // The first printer whose queue equals "qavo_printerQueue", else whose name equals
    // "qavo_printerName", else whose make and model equals "qavo_printerType", each search in the
    // system's order. Nothing when no option holds text (the printing system is not asked then) or
    // nothing matches.
    static std::optional<MRVKLN_Printer> retainedPMPrinterForOptions(const QVariantMap& options);
    static std::optional<MRVKLN_Printer> retainedPMPrinterForPrinterID(const QString& queue);
    static std::optional<MRVKLN_Printer> retainedPMPrinterForPrinterName(const QString& name);
    static std::optional<MRVKLN_Printer> retainedPMPrinterForPrinterType(const QString& makeAndModel);

    // The same search over a given list of printers.
    static std::optional<MRVKLN_Printer> printerForOptions(const QList<MRVKLN_Printer>& printers, const QVariantMap& options);

    // Calls `block` for each printer in the system's order until it answers false.
    static void iteratePMPrinters(const std::function<bool(const MRVKLN_Printer& printer)>& block);
    // All printers of the local printing system, in its order.
    static QList<MRVKLN_Printer> printers();

    // What the queue's printer description lists: its paper sizes ("PageSize") and its options
    // other than the paper size, each in the description's order. Empty, with the error, for a
    // queue name that is empty or starts with "-", or a queue without a readable description. At
    // most kMaxListedOptions options and kMaxListedChoices choices each are taken (the rest is
    // logged and skipped). The scheduler is asked synchronously: call them off the main thread.
    static constexpr qsizetype kMaxListedOptions = 256;
    static constexpr qsizetype kMaxListedChoices = 512;
    static QList<MRVKLN_PrinterMedia> mediaForQueue(const QString& queue, Error* error = nullptr);
    static QList<MRVKLN_PrinterOption> optionsForQueue(const QString& queue, Error* error = nullptr);
    // The option keywords of the queue (its paper size included), as they are kept in a printer
    // destination's CUPS settings.
    static QStringList optionKeywordsForQueue(const QString& queue, Error* error = nullptr);

    // Prints a file on the queue, its type found by the printing system, with CUPS job options
    // ("media", "copies", "orientation-requested", ...; texts, numbers and booleans). The job's id,
    // or 0 with the printing system's reason (domain "CUPS", its IPP status code).
    static const QString kCupsErrorDomain;   // "CUPS"
    static int printFile(const QString& queue, const QString& path, const QString& title, const QVariantMap& options,
                         Error* error = nullptr);

    // Whether the printing system holds a job of this name (its title), in any state, on any
    // queue: a relaunched processor asks before it sends a print it may have sent already.
    // Nothing, with the error, when the scheduler cannot be asked. At most kMaxListedJobs are read.
    static constexpr int kMaxListedJobs = 100000;
    static std::optional<bool> hasJobNamed(const QString& title, Error* error = nullptr);

    // Fault injection for the tests of a processor killed between a print's submission and the note
    // of its delivery: with QAVO_TEST_KILL_AFTER_PRINT_SUBMIT=<n> in its environment, the process
    // kills itself right after its n-th print was accepted.
    static const char* const kKillAfterSubmitVariable;   // "QAVO_TEST_KILL_AFTER_PRINT_SUBMIT"
};
