#include "scanner/scan_plan.h"

#include "client/pe_machine.h"
#include "foundation/path_text.h"
#include "scanner/check_record.h"
#include "scanner/plugin_formats.h"
#include "scanner/record_status.h"

ScanPlan PlanScans(const std::vector<FoundPath>& found, const ScannerOptions& options,
                   CResultCache* cache) {
    ScanPlan plan;
    plan.found = found;
    for (const FoundPath& f : found) {
        // A bundle is stamped, cached and classified by its binary: each
        // architecture's is a plug-in of its own.
        FileStamp stamp = StampOf(f.binary);
        // An unchanged DLL the cache describes is not opened at all: its
        // headers are what they were when it was scanned.
        PluginRecord cached;
        bool fromCache =
            f.error.empty() && !options.cachePath.empty() &&
            cache->Find(f.binary, stamp, &cached) &&
            !(options.retryFailed && IsFailure(cached.status.value_or(""))) &&
            !(options.check && NeedsCheck(cached, options.retryFailed, options.checkFull));
        PeInfo pe = f.error.empty() && !fromCache
                        ? ClassifyPeFile(f.binary, DescriptorOf(f.format).entryNames)
                        : PeInfo();
        PluginRecord record = NewRecord(f.path, ArchName(pe.arch), stamp, f.format);
        if (f.bundle) {
            record.binary = WideToUtf8(f.binary);
        }
        if (fromCache) {
            record = cached;
            record.cached = true;
        } else if (!f.error.empty() || pe.unreadable) {
            record.status = status::kError;
            record.error = f.error.empty() ? pe.error : f.error;
        } else if (pe.arch == PeArch::kNone) {
            record.status = status::kUnsupported;
            record.error = pe.error;
        } else if (pe.entry == PeEntry::kMissing) {
            // Only a table read whole says so; a doubtful one goes to a server.
            record.status = status::kNotPlugin;
            record.error = "no " + EntryWords(DescriptorOf(f.format)) + " export";
            // A DLL is a plug-in of no format; a .vst3 or .clap file is one
            // of its format that does not work.
            if (DescriptorOf(f.format).noFormatWithoutEntry) {
                record.format.reset();
            }
            if (!options.cachePath.empty()) {
                cache->Store(f.binary, stamp, record);
            }
        } else if (pe.arch == PeArch::kX86 && options.skipX86) {
            record.status = status::kSkipped;
            record.error = std::string("Not scanned: 32-bit ") + DescriptorOf(f.format).shortMany +
                           " are skipped (--skip-x86)";
        } else {
            plan.items.push_back(
                {plan.records.size(), pe.arch, f.path, f.bundle ? f.binary : std::wstring()});
        }
        plan.records.push_back(record);
        plan.stamps.push_back(stamp);
    }
    return plan;
}
