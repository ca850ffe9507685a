/*
 * Answers both calls without touching the list of pages.
 */
#include "MRVKLN_PrintJob.h"

std::shared_ptr<MRVKLN_PrintJob> MRVKLN_PrintJob::convertToJob(const QVariant&)
{
    return nullptr;
}

void MRVKLN_PrintJob::writeToURL(const QUrl&, const std::function<void(bool)>&) {}
