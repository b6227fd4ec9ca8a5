// The --html file: what the page needs from this machine and from disk (the
// pictures records name), then the page written atomically.
#pragma once

#include <string>
#include <vector>

#include "scanner/html_report.h"

struct HtmlRun {
    double seconds = 0;
    std::wstring dumpFolder;
    bool skipX86 = false;
};

// The PNG files the records name, read whole; those that cannot be read, or
// are too big to embed, are left out (the page says so).
PictureFiles LoadPictures(const std::vector<PluginRecord>& records);

// The processor Windows runs on, and the plug-in architectures a run on it
// scans.
void DescribeMachine(bool skipX86, std::string* machine, std::vector<std::string>* architectures);

bool WriteHtmlReport(const std::wstring& path, const std::vector<PluginRecord>& records,
                     const HtmlRun& run, std::string* error);
