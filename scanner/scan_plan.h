// What a run works on, decided before any plug-in is loaded: a record for
// every file found, and the files a server still has to scan.
#pragma once

#include <vector>

#include "scanner/discovery.h"
#include "scanner/options.h"
#include "scanner/result_cache.h"
#include "scanner/scheduler.h"

// One record per file found, in path order, and the files among them that
// a server has to scan.
struct ScanPlan {
    std::vector<FoundPath> found;
    std::vector<FileStamp> stamps;
    std::vector<PluginRecord> records;
    std::vector<ScanItem> items;
};

// Routes every DLL before anything loads it: files that cannot be scanned,
// DLLs set aside, and those the cache still describes, get their record at
// once. DLLs found to be no plug-ins are cached like scanned ones.
ScanPlan PlanScans(const std::vector<FoundPath>& found, const ScannerOptions& options,
                   CResultCache* cache);
