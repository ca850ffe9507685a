#include "PMPrinterAdditions.h"

#include <QFile>

#include <cups/cups.h>

#include <memory>

const QString PMPrinterAdditions::kPrinterQueueKey = QStringLiteral("qavo_printerQueue");
const QString PMPrinterAdditions::kPrinterNameKey = QStringLiteral("qavo_printerName");
const QString PMPrinterAdditions::kPrinterTypeKey = QStringLiteral("qavo_printerType");
const QString PMPrinterAdditions::kCupsErrorDomain = QStringLiteral("CUPS");

namespace {

struct DestList
{
    int count = 0;
    cups_dest_t* dests = nullptr;
    ~DestList() { cupsFreeDests(count, dests); }
};

bool hasAnyOption(const QVariantMap& options)
{
    for (const QString& key : {PMPrinterAdditions::kPrinterQueueKey, PMPrinterAdditions::kPrinterNameKey,
                               PMPrinterAdditions::kPrinterTypeKey}) {
        if (!options.value(key).toString().isEmpty())
            return true;
    }
    return false;
}

} // namespace

QList<MRVKLN_Printer> PMPrinterAdditions::printers()
{
    DestList list;
    list.count = cupsGetDests2(CUPS_HTTP_DEFAULT, &list.dests);
    QList<MRVKLN_Printer> result;
    for (int i = 0; i < list.count; ++i) {
        const cups_dest_t& dest = list.dests[i];
        if (dest.instance)   // instances are option sets of a queue, not printers
            continue;
        MRVKLN_Printer printer;
        printer.queue = QString::fromUtf8(dest.name);
        const char* info = cupsGetOption("printer-info", dest.num_options, dest.options);
        printer.name = info && *info ? QString::fromUtf8(info) : printer.queue;
        const char* model = cupsGetOption("printer-make-and-model", dest.num_options, dest.options);
        printer.makeAndModel = model ? QString::fromUtf8(model) : QString();
        result.append(printer);
    }
    return result;
}

void PMPrinterAdditions::iteratePMPrinters(const std::function<bool(const MRVKLN_Printer&)>& block)
{
    for (const MRVKLN_Printer& printer : printers()) {
        if (!block(printer))
            break;
    }
}

std::optional<MRVKLN_Printer> PMPrinterAdditions::printerForOptions(const QList<MRVKLN_Printer>& printers, const QVariantMap& options)
{
    const struct { const QString& key; QString MRVKLN_Printer::*field; } searches[] = {
        {kPrinterQueueKey, &MRVKLN_Printer::queue},
        {kPrinterNameKey, &MRVKLN_Printer::name},
        {kPrinterTypeKey, &MRVKLN_Printer::makeAndModel}};
    for (const auto& search : searches) {
        const QString wanted = options.value(search.key).toString();
        if (wanted.isEmpty())
            continue;
        for (const MRVKLN_Printer& printer : printers) {
            if (printer.*search.field == wanted)
                return printer;
        }
    }
    return std::nullopt;
}

std::optional<MRVKLN_Printer> PMPrinterAdditions::retainedPMPrinterForOptions(const QVariantMap& options)
{
    if (!hasAnyOption(options))
        return std::nullopt;
    return printerForOptions(printers(), options);
}

std::optional<MRVKLN_Printer> PMPrinterAdditions::retainedPMPrinterForPrinterID(const QString& queue)
{
    return retainedPMPrinterForOptions({{kPrinterQueueKey, queue}});
}

std::optional<MRVKLN_Printer> PMPrinterAdditions::retainedPMPrinterForPrinterName(const QString& name)
{
    return retainedPMPrinterForOptions({{kPrinterNameKey, name}});
}

std::optional<MRVKLN_Printer> PMPrinterAdditions::retainedPMPrinterForPrinterType(const QString& makeAndModel)
{
    return retainedPMPrinterForOptions({{kPrinterTypeKey, makeAndModel}});
}

int PMPrinterAdditions::printFile(const QString& queue, const QString& path, const QString& title,
                                  const QVariantMap& options, Error* error)
{
    struct Options
    {
        int count = 0;
        cups_option_t* options = nullptr;
        ~Options() { cupsFreeOptions(count, options); }
    } job;
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        const QVariant& value = it.value();
        QString text;
        if (value.typeId() == QMetaType::Bool)
            text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (value.canConvert<QString>() && value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QVariantMap)
            text = value.toString();
        else
            continue;
        job.count = cupsAddOption(it.key().toUtf8().constData(), text.toUtf8().constData(), job.count, &job.options);
    }
    const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.toUtf8().constData(), QFile::encodeName(path).constData(),
                                  title.toUtf8().constData(), job.count, job.options);
    if (id == 0 && error)
        *error = Error(kCupsErrorDomain, qint64(cupsLastError()),
                       QStringLiteral("Printing %1 on %2 failed: %3").arg(path, queue, QString::fromUtf8(cupsLastErrorString())));
    return id;
}
