// What one scan learns about a plug-in, and the report written for it.
#pragma once

#include <cstdint>

#include "foundation/counted_string.h"
#include "foundation/vector.h"
#include "protocol/wire.h"

// One sub-plug-in of a shell library.
class CShellInfo {
  public:
    int32_t id = 0;
    CCountedStringW name;
};

using CShellVector = CVector<CShellInfo*, SOwnedPtr, CShellInfo*>;

// Filled by one request's scan; destroying it releases every text and shell.
struct ScanResult {
    int32_t id = 0;
    CCountedStringW name;
    CCountedStringW vendor;
    CCountedStringW product;
    CCountedStringW version;
    CCountedStringW error;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    bool wantsMidi = false;
    bool sendsMidi = false;
    bool audio64 = false;
    bool synthEdit = false;
    int32_t category = -1;  // -1 until known; 10 is a shell
    CShellVector shells;
};

constexpr int32_t kCategoryShell = wire::kCategoryShell;

// Writes the report as ">" lines on the message channel. Hosts parse this
// exact text (trailing commas and spacing included), so it never changes.
void WriteReport(const ScanResult& result);
