#pragma once

#include "QAVO_FolderSet.h"
#include "QAVO_SavedFolderPath_p.h"

// Shared state of one folder set; job folders and the other kinds extend it.
struct QAVO_FolderSet::Data : QAVO_SavedFolderPath::Data
{
    Data();
    ~Data() override;

    QAVO_FolderSetClass* setClass = nullptr;   // the class whose list the set belongs to
    QString name;                              // guarded by mutex
    mutable QString uuid;                      // guarded by mutex
    bool willSave = false;                     // guarded by mutex
    QAVO_FolderSetNotifier* notifier = nullptr;   // main thread; deleted there
};
