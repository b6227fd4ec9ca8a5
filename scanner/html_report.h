// The scan as one self-contained HTML page: records in, HTML text out, no
// file read or written and no system call but Windows' SHA-256 for the
// policy's hashes (scanner/sha256.h), so what a record can make of the page is
// testable on its own. Plug-in texts are untrusted: every one is escaped, and the page's
// own style and script are the only ones its Content-Security-Policy allows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "scanner/plugin_record.h"

// What the page says about the run besides the records.
struct HtmlReportFacts {
    std::string scanner;                     // "vessimar-scan 1.0.0.0"
    std::string written;                     // "2026-12-12T12:33:41Z"
    double seconds = 0;                      // the whole run
    std::string machine;                     // the processor Windows runs on: "x64"
    std::vector<std::string> architectures;  // plug-ins the run could scan: "x64", "x86"
    std::string dumpFolder;
};

// The pictures records name (a blocking dialog's "windowShot"): the file's
// bytes by the path as the record writes it. Only PNG files are shown.
using PictureFiles = std::map<std::string, std::string>;

// Every picture path the records name, members included, each once.
std::vector<std::string> PicturePaths(const std::vector<PluginRecord>& records);

std::string RenderHtmlReport(const std::vector<PluginRecord>& records, const HtmlReportFacts& facts,
                             const PictureFiles& pictures);

// Text for HTML, in elements and in quoted attributes alike: & < > " ' as
// references, bytes that are no UTF-8 and control characters as U+FFFD.
std::string HtmlEscape(const std::string& utf8);

std::string Base64(const std::string& bytes);
