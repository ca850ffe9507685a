#pragma once

#include "Error.h"

#include <QList>
#include <QString>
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

    // Prints a file on the queue, its type found by the printing system, with CUPS job options
    // ("media", "copies", "orientation-requested", ...; texts, numbers and booleans). The job's id,
    // or 0 with the printing system's reason (domain "CUPS", its IPP status code).
    static const QString kCupsErrorDomain;   // "CUPS"
    static int printFile(const QString& queue, const QString& path, const QString& title, const QVariantMap& options,
                         Error* error = nullptr);
};
