#pragma once

#include "QAVO_FolderSet_p.h"
#include "QAVO_JobFolders.h"

#include <QHash>

class MRVKLN_FileEvent;

// A job folder's watcher and jobs; neither is archived.
struct QAVO_JobFolders::Data : QAVO_FolderSet::Data
{
    // Keyed by the path of the job file; changed on the main queue only, read anywhere (mutex).
    QHash<QString, QAVO_JobPtr> dictJobs;
    QHash<QString, QString> identities;            // path -> identity of the job made for it
    bool hasDictJobs = false;
    std::shared_ptr<MRVKLN_FileEvent> fileEvent;   // guarded by mutex
    QString watchedPath;                           // guarded by mutex: the key of the coalesced scans
};
