// The version this program carries in its version resource
// (resources/version.h), so what it says is what Windows shows in the file's
// properties.
#pragma once

#include <string>

// "1.2.3.4"; "unknown" when the program carries no version resource.
std::string ProgramVersion();

// "vessimar-scan 1.2.3.4": the --version line and the JSON file's "scanner".
std::string ScannerTitle();
