// The last write of a plug-in's that the system refused: a file opened for
// writing (CreateFileW, CreateFileA), a registry key created or a value set
// (RegCreateKeyEx, RegSetValueEx) that failed with access denied. A plug-in
// that cannot save its settings fails in words that say nothing of why (no
// effect, an init that fails, a crash on the handle it never got); its
// scan's error and its crash then name the write.
//
// The watch hooks the plug-in's imports and those of its C runtime
// (`import_hooks.h`) from the moment its library is loaded until it is
// freed, on every thread; writes in its DllMain come too early to be seen,
// and so do those of DLLs it brings beside it. It runs for every scan, not
// only with --untrusted: a plug-in installed where the user may not write
// fails the same way with the user's full rights, and the hooks cost nothing
// a scan can measure. Set and put back once per library loaded, they took
// 16 us for a plug-in of a real one's size (bench_heavy_plugin, 99 ms to
// load and free) and 92 us for the Effect example (8 to 11 ms from run to
// run) under Wine; a call through them adds a few instructions.
#pragma once

#include <windows.h>

#include <memory>

#include "foundation/counted_string.h"
#include "probe/import_hooks.h"

class CWriteWatch : private CImportObserver {
  public:
    // Forgets the write noted for the library before, and hooks this one's.
    explicit CWriteWatch(HMODULE module);
    ~CWriteWatch();
    CWriteWatch(const CWriteWatch&) = delete;
    CWriteWatch& operator=(const CWriteWatch&) = delete;

  private:
    bool Before(int hook) override;
    void After(int hook, const HookedImport& import, bool before, const uintptr_t* args,
               uintptr_t result, DWORD lastError) override;

    std::unique_ptr<CImportHooks> hooks_;
};

// Forgets the write noted so far: a library about to be loaded starts clean,
// so a crash in its DllMain names none of the library before.
void ForgetDeniedWrite();

// " (access denied while writing C:\...\x.ini)" for the last write refused
// since the library was loaded; empty when none was.
CCountedStringW DeniedWriteWords();
