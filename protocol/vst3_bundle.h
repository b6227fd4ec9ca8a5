// Where a VST 3 bundle keeps its binaries, which the scanner routes and the
// server loads: <name>.vst3\Contents\<architecture folder>\<name>.vst3.
#pragma once

namespace vst3bundle {
constexpr wchar_t kContents[] = L"Contents";
constexpr wchar_t kX64Folder[] = L"x86_64-win";
constexpr wchar_t kX86Folder[] = L"x86-win";
}  // namespace vst3bundle
