// Hooks named imports in a plug-in's import table, and in those of the C
// runtimes it imports (all but msvcrt.dll, which the server itself calls
// through), so a plug-in with its own runtime is seen as well as one that
// shares ours. Each call through a hook is shown to an observer before and
// after it runs. The watches that use it (the realtime test's, the write
// watch) may hook the same entries at once, as long as the later one is
// put back first.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// A function to hook, by the name it is imported under. Every argument is
// passed as one machine word, which holds for all we hook; the convention
// matters for the 32-bit build, where WINAPI callees pop their arguments.
struct HookedImport {
    const char* name;
    int args;  // 1 to 9
    bool winapi;
    int tag;  // the observer's own: what kind of call it is
};

// Sees the calls through one CImportHooks; hook is its index there.
class CImportObserver {
  public:
    // Before the call, on the calling thread; what it returns goes to After.
    virtual bool Before(int hook) = 0;
    // After it: what was called, its arguments, what it returned and the
    // thread's last error, which is put back afterwards whatever After does.
    virtual void After(int hook, const HookedImport& import, bool before, const uintptr_t* args,
                       uintptr_t result, DWORD lastError) = 0;

  protected:
    ~CImportObserver() = default;
};

class CImportHooks {
  public:
    CImportHooks(HMODULE module, const HookedImport* imports, size_t count,
                 CImportObserver* observer);
    ~CImportHooks();  // every entry put back
    CImportHooks(const CImportHooks&) = delete;
    CImportHooks& operator=(const CImportHooks&) = delete;

    int Count() const { return static_cast<int>(hooks_.size()); }
    const HookedImport& Import(int hook) const { return *hooks_[hook].import; }
    // The module it was imported from ("ucrtbase.dll"), or for a runtime's
    // own import, the runtime's file name.
    const char* From(int hook) const { return hooks_[hook].from; }

  private:
    struct Hook {
        void** entry;
        void* original;
        const HookedImport* import;
        int family, slot;
        char from[64];
    };
    void HookModule(HMODULE module, bool runtime);

    const HookedImport* imports_;
    size_t count_;
    CImportObserver* observer_;
    std::vector<Hook> hooks_;
    std::vector<HMODULE> runtimes_;  // whose imports are hooked too
};
