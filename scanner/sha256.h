// SHA-256 from Windows' own cryptography (bcrypt.dll), kept apart from the
// web page's code so the page stays free of system calls.
#pragma once

#include <string>

// The 32-byte digest of the bytes; empty if Windows cannot give one. A page
// whose policy then names no valid hash runs neither its style nor its
// script: it fails the safe way.
std::string Sha256(const std::string& bytes);
