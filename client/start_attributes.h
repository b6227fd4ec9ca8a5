// The attribute list a server starts with: exactly the handles it
// inherits, and with --untrusted the mitigation policies that keep it from
// starting programs and from loading the system's extension points.
#pragma once

#include <windows.h>

#include <vector>

class CStartAttributes {
  public:
    // childProcessPolicy, mitigationPolicy: 0 leaves the attribute out.
    CStartAttributes(std::vector<HANDLE> handles, DWORD childProcessPolicy = 0,
                     DWORD64 mitigationPolicy = 0);
    ~CStartAttributes();
    CStartAttributes(const CStartAttributes&) = delete;
    CStartAttributes& operator=(const CStartAttributes&) = delete;

    // Null when even the handle list could not be made.
    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }
    // What UpdateProcThreadAttribute said to each policy asked for: 0 when
    // it took it, else its error (the policy is then left out).
    DWORD ChildProcessError() const { return childProcessError_; }
    DWORD MitigationError() const { return mitigationError_; }

  private:
    std::vector<HANDLE> handles_;
    DWORD childProcessPolicy_;
    DWORD64 mitigationPolicy_;
    DWORD childProcessError_ = 0;
    DWORD mitigationError_ = 0;
    std::vector<void*> storage_;  // pointer-aligned room for the list
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Windows 10's values, past the Windows 7 headers this build targets.
constexpr DWORD_PTR kChildProcessPolicyAttribute = 0x0002000E;  // number 14, an input
constexpr DWORD kChildProcessRestricted = 0x01;
constexpr DWORD64 kExtensionPointDisableAlwaysOn = 1ULL << 32;
