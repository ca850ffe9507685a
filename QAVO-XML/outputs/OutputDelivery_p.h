#pragma once

#include "QAVO_Job.h"

#include <QString>

// The record a delivery leaves in the job-record store: one Imprint per file written or print job
// handed over, attached to the job's record.
namespace OutputDelivery {

struct Imprint
{
    QString type;       // "actualPrint", "printToFile" or "forWeb"
    QString settings;
    qint64 copies = -1; // not set when negative
    qint64 pixelsWide = -1;
    qint64 pixelsHigh = -1;
};

// Adds the record on the job's background context, asynchronously, and saves the context. A job
// without a record identifier gets a record without job (logged); a job without a context gets none
// (logged).
void recordImprint(const QAVO_JobPtr& job, const Imprint& imprint);

} // namespace OutputDelivery
