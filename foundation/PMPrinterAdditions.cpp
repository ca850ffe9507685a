/*
 * Asks CUPS for printers, their paper sizes and options, and known jobs, and submits files for
 * printing. Details of a queue come from its description file: openDescription fetches it,
 * forEachOption walks it, and the functions ending in ForQueue copy out what they need. The
 * retained functions turn their argument into an options map and match it against a freshly read
 * printer list, as no list is kept between calls. Destinations, descriptions and job options sit
 * in small structs whose destructors free them, so an early return needs no cleanup.
 */
#include "PMPrinterAdditions.h"

#include "Logger.h"

#include <QFile>

#include <cups/cups.h>
// The printer description is the one place a queue lists its sizes with their display names and
// its options with their choices; the interface is deprecated but still what cupsd serves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <atomic>
#include <memory>

#include <csignal>

#include <unistd.h>

const QString PMPrinterAdditions::kPrinterQueueKey = QStringLiteral("qavo_printerQueue");
const QString PMPrinterAdditions::kPrinterNameKey = QStringLiteral("qavo_printerName");
const QString PMPrinterAdditions::kPrinterTypeKey = QStringLiteral("qavo_printerType");
const QString PMPrinterAdditions::kCupsErrorDomain = QStringLiteral("CUPS");
const char* const PMPrinterAdditions::kKillAfterSubmitVariable = "QAVO_TEST_KILL_AFTER_PRINT_SUBMIT";

namespace {

// Owns the array that cupsGetDests2 allocates. The count has to be stored beside the pointer
// because freeing needs both, and the struct must not be copied, or the array would be freed
// twice.
struct DestList
{
    int count = 0;
    cups_dest_t* dests = nullptr;
    ~DestList() { cupsFreeDests(count, dests); }
};

// Saves a request to the scheduler: a map whose three keys are all missing or empty cannot match a
// printer.
bool hasAnyOption(const QVariantMap& options)
{
    for (const QString& key : {PMPrinterAdditions::kPrinterQueueKey, PMPrinterAdditions::kPrinterNameKey,
                               PMPrinterAdditions::kPrinterTypeKey}) {
        if (!options.value(key).toString().isEmpty())
            return true;
    }
    return false;
}

// A queue's printer description, opened; the scheduler's temporary copy is removed at once.
struct OpenDescription
{
    ppd_file_t* ppd = nullptr;
    ~OpenDescription()
    {
        if (ppd)
            ppdClose(ppd);
    }
};

bool openDescription(const QString& queue, OpenDescription& description, Error* error)
{
    // Refused before CUPS is asked. The code 0 marks errors found here, while a failed request
    // below carries the CUPS status; the message quotes at most 64 characters of the name.
    if (queue.isEmpty() || queue.startsWith(QLatin1Char('-'))) {
        if (error)
            *error = Error(PMPrinterAdditions::kCupsErrorDomain, 0, QStringLiteral("\"%1\" is no printer queue name").arg(queue.left(64)));
        return false;
    }
    const char* file = cupsGetPPD2(CUPS_HTTP_DEFAULT, queue.toUtf8().constData());
    if (!file) {
        if (error)
            *error = Error(PMPrinterAdditions::kCupsErrorDomain, qint64(cupsLastError()),
                           QStringLiteral("The printer %1 has no description: %2").arg(queue, QString::fromUtf8(cupsLastErrorString())));
        return false;
    }
    // CUPS hands out the path in a buffer of its own that a later call overwrites, so it is copied
    // first. The file is removed before the result is tested; a description that cannot be parsed
    // leaves none behind either.
    const QByteArray path(file);
    description.ppd = ppdOpenFile(path.constData());
    ::unlink(path.constData());
    if (!description.ppd) {
        if (error)
            *error = Error(PMPrinterAdditions::kCupsErrorDomain, 0, QStringLiteral("The description of the printer %1 cannot be read").arg(queue));
        return false;
    }
    return true;
}

QString text(const char* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// Every option of the description, groups and their sub-groups in order, up to the bound.
void forEachOption(ppd_file_t* ppd, const QString& queue, const std::function<void(const ppd_option_t&)>& block)
{
    // Counts across all groups. The first option past the bound is counted but not handed to the
    // block, and that one step too far is what makes the message below appear; every later group
    // stops at its first option.
    qsizetype seen = 0;
    const auto visit = [&](const ppd_group_t& group) {
        for (int o = 0; o < group.num_options; ++o) {
            if (++seen > PMPrinterAdditions::kMaxListedOptions)
                return;
            block(group.options[o]);
        }
    };
    for (int g = 0; g < ppd->num_groups; ++g) {
        visit(ppd->groups[g]);
        for (int s = 0; s < ppd->groups[g].num_subgroups; ++s)
            visit(ppd->groups[g].subgroups[s]);
    }
    if (seen > PMPrinterAdditions::kMaxListedOptions)
        Logger::error(QStringLiteral("PMPrinterAdditions: the printer %1 lists more than %2 options; the rest are skipped")
                          .arg(Logger::escaped(queue)).arg(PMPrinterAdditions::kMaxListedOptions));
}

// Answers how many choices may be read, so that loops over them stay within the bound. The first
// ones are kept, in the description's order.
int boundedChoices(const ppd_option_t& option, const QString& queue)
{
    if (option.num_choices > PMPrinterAdditions::kMaxListedChoices) {
        Logger::error(QStringLiteral("PMPrinterAdditions: the option %1 of %2 has %3 choices; the first %4 are kept")
                          .arg(Logger::escaped(text(option.keyword)), Logger::escaped(queue)).arg(option.num_choices).arg(PMPrinterAdditions::kMaxListedChoices));
        return int(PMPrinterAdditions::kMaxListedChoices);
    }
    return option.num_choices;
}

// mediaForQueue lists the sizes, so optionsForQueue uses this test to leave both keywords out.
bool isPaperSizeOption(const QString& keyword)
{
    return keyword == QLatin1String("PageSize") || keyword == QLatin1String("PageRegion");
}

} // namespace

QList<MRVKLN_PrinterMedia> PMPrinterAdditions::mediaForQueue(const QString& queue, Error* error)
{
    // An empty list can mean a failure or a description without sizes; only a filled *error tells
    // the two apart.
    OpenDescription description;
    if (!openDescription(queue, description, error))
        return {};
    QList<MRVKLN_PrinterMedia> media;
    forEachOption(description.ppd, queue, [&](const ppd_option_t& option) {
        if (qstrcmp(option.keyword, "PageSize") != 0)
            return;
        const int count = boundedChoices(option, queue);
        for (int c = 0; c < count; ++c) {
            const QString keyword = text(option.choices[c].choice);
            const QString name = text(option.choices[c].text);
            media.append({keyword, name.isEmpty() ? keyword : name});
        }
    });
    return media;
}

QList<MRVKLN_PrinterOption> PMPrinterAdditions::optionsForQueue(const QString& queue, Error* error)
{
    OpenDescription description;
    if (!openDescription(queue, description, error))
        return {};
    QList<MRVKLN_PrinterOption> options;
    forEachOption(description.ppd, queue, [&](const ppd_option_t& option) {
        MRVKLN_PrinterOption listed;
        listed.keyword = text(option.keyword);
        if (listed.keyword.isEmpty() || isPaperSizeOption(listed.keyword))
            return;
        listed.displayName = text(option.text).isEmpty() ? listed.keyword : text(option.text);
        // Taken as the description states it, without a check that it is among the choices kept
        // below.
        listed.defaultChoice = text(option.defchoice);
        const int count = boundedChoices(option, queue);
        for (int c = 0; c < count; ++c) {
            // Both lists grow in step, so an index into choices also fits choiceNames. A choice
            // without a display name repeats its keyword there to keep them aligned.
            listed.choices.append(text(option.choices[c].choice));
            const QString name = text(option.choices[c].text);
            listed.choiceNames.append(name.isEmpty() ? listed.choices.last() : name);
        }
        options.append(listed);
    });
    return options;
}

// Keeps the paper size keywords that optionsForQueue drops, so the two lists can differ in length.
QStringList PMPrinterAdditions::optionKeywordsForQueue(const QString& queue, Error* error)
{
    OpenDescription description;
    if (!openDescription(queue, description, error))
        return {};
    QStringList keywords;
    forEachOption(description.ppd, queue, [&](const ppd_option_t& option) {
        if (option.keyword && *option.keyword)
            keywords.append(text(option.keyword));
    });
    return keywords;
}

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
        // An empty description counts as a missing one: a queue "lab" without it is also named
        // "lab". The model has no such fallback and stays empty.
        printer.name = info && *info ? QString::fromUtf8(info) : printer.queue;
        const char* model = cupsGetOption("printer-make-and-model", dest.num_options, dest.options);
        printer.makeAndModel = model ? QString::fromUtf8(model) : QString();
        result.append(printer);
    }
    return result;
}

void PMPrinterAdditions::iteratePMPrinters(const std::function<bool(const MRVKLN_Printer&)>& block)
{
    // The list is read in full before the first call, so the block sees the printers as they were
    // at that moment. It ends the walk by answering false.
    for (const MRVKLN_Printer& printer : printers()) {
        if (!block(printer))
            break;
    }
}

// Tries the queue, then the name, then the type. A later key counts only when the earlier ones are
// empty or match nothing: if the queue "old" is gone but a printer is named "Lab", options holding
// both find "Lab". Values must match exactly, including case, and the first printer in the list
// wins when several share a name or type.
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

// An empty argument here, or in the two functions below, gives nothing and sends no request.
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

// Answers the job's id, or 0 when CUPS did not accept the file. An id means the job was queued,
// not that it has been printed.
int PMPrinterAdditions::printFile(const QString& queue, const QString& path, const QString& title,
                                  const QVariantMap& options, Error* error)
{
    struct Options
    {
        int count = 0;
        cups_option_t* options = nullptr;
        ~Options() { cupsFreeOptions(count, options); }
    } job;
    // Booleans go as true or false, other values as their text, and a QVariantList or QVariantMap
    // is skipped. For example, {"copies": 2, "fit": true} is sent as copies=2 and fit=true.
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        const QVariant& value = it.value();
        QString text;
        if (value.typeId() == QMetaType::Bool)
            text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (value.canConvert<QString>() && value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QVariantMap)
            text = value.toString();
        else
            continue;
        // CUPS copies both texts, so the temporaries may go. The call can move the array and
        // change the count, so both have to be stored back each time.
        job.count = cupsAddOption(it.key().toUtf8().constData(), text.toUtf8().constData(), job.count, &job.options);
    }
    const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.toUtf8().constData(), QFile::encodeName(path).constData(),
                                  title.toUtf8().constData(), job.count, job.options);
    // The status belongs to the latest CUPS request, so it is read before another one is made.
    if (id == 0 && error)
        *error = Error(kCupsErrorDomain, qint64(cupsLastError()),
                       QStringLiteral("Printing %1 on %2 failed: %3").arg(path, queue, QString::fromUtf8(cupsLastErrorString())));
    // The variable is read once, on the first call. With the value 2, the second accepted job ends
    // the process by SIGKILL, which runs no destructors; unset, or set to text that is no number,
    // it reads as 0 and nothing happens. Failed submissions are not counted, and the counter is
    // atomic because threads share it.
    static const int killAfter = qEnvironmentVariableIntValue(kKillAfterSubmitVariable);
    static std::atomic<int> submitted{0};
    if (id > 0 && killAfter > 0 && ++submitted >= killAfter)
        ::raise(SIGKILL);
    return id;
}

// Has three answers: found, not found, and nothing when the jobs could not be read. A caller must
// keep the last apart from false, which alone says that the jobs were looked at.
std::optional<bool> PMPrinterAdditions::hasJobNamed(const QString& title, Error* error)
{
    cups_job_t* jobs = nullptr;
    // Every queue, every user's jobs the scheduler shows this user, finished ones too.
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    if (count < 0) {
        if (error)
            *error = Error(kCupsErrorDomain, qint64(cupsLastError()),
                           QStringLiteral("The printing system's jobs could not be read: %1").arg(QString::fromUtf8(cupsLastErrorString())));
        return std::nullopt;
    }
    const QByteArray wanted = title.toUtf8();
    bool found = false;
    // Titles are compared byte by byte as UTF-8, and a job without one is passed over. Only the
    // first kMaxListedJobs entries are looked at, so false speaks for those alone.
    for (int i = 0; i < count && i < kMaxListedJobs && !found; ++i)
        found = jobs[i].title && wanted == jobs[i].title;
    // Takes the full count, not the number looked at, since every entry was allocated. The loop
    // has no return of its own, so this line is reached whether or not the title was found.
    cupsFreeJobs(count, jobs);
    return found;
}

#pragma GCC diagnostic pop
