// One owner per platform resource: a small move-only type per kind, each
// with its own empty value and its own release function, so every exit path
// releases exactly once.
#pragma once

#include <windows.h>

#include <utility>

template <typename TTraits>
class CUniqueResource {
  public:
    using Value = typename TTraits::Value;

    CUniqueResource() = default;
    explicit CUniqueResource(Value value) : value_(value) {}
    ~CUniqueResource() { Reset(); }
    CUniqueResource(CUniqueResource&& other) noexcept : value_(other.Release()) {}
    CUniqueResource& operator=(CUniqueResource&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    CUniqueResource(const CUniqueResource&) = delete;
    CUniqueResource& operator=(const CUniqueResource&) = delete;

    Value Get() const { return value_; }
    bool IsValid() const { return value_ != TTraits::Empty(); }
    explicit operator bool() const { return IsValid(); }

    // Gives up ownership without releasing.
    Value Release() {
        Value value = value_;
        value_ = TTraits::Empty();
        return value;
    }
    void Reset(Value value = TTraits::Empty()) {
        if (value_ != TTraits::Empty()) {
            TTraits::Close(value_);
        }
        value_ = value;
    }
    // For calls that return the resource through a pointer.
    Value* Put() {
        Reset();
        return &value_;
    }

  private:
    Value value_ = TTraits::Empty();
};

namespace resource_traits {

// Handles whose empty value is null: processes, threads, pipes, events,
// jobs, file mappings.
struct SHandle {
    using Value = HANDLE;
    static Value Empty() { return nullptr; }
    static void Close(Value v) { CloseHandle(v); }
};
// CreateFileW's handles, whose empty value is INVALID_HANDLE_VALUE.
struct SFile {
    using Value = HANDLE;
    static Value Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(Value v) { CloseHandle(v); }
};
struct SFind {
    using Value = HANDLE;
    static Value Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(Value v) { FindClose(v); }
};
struct SModule {
    using Value = HMODULE;
    static Value Empty() { return nullptr; }
    static void Close(Value v) { FreeLibrary(v); }
};
struct SMappedView {
    using Value = const void*;
    static Value Empty() { return nullptr; }
    static void Close(Value v) { UnmapViewOfFile(v); }
};
struct SGdiObject {
    using Value = HGDIOBJ;
    static Value Empty() { return nullptr; }
    static void Close(Value v) { DeleteObject(v); }
};
struct SDeviceContext {
    using Value = HDC;
    static Value Empty() { return nullptr; }
    static void Close(Value v) { DeleteDC(v); }
};
struct SGlobalMemory {
    using Value = HGLOBAL;
    static Value Empty() { return nullptr; }
    static void Close(Value v) { GlobalFree(v); }
};
struct SLocalMemory {
    using Value = HLOCAL;
    static Value Empty() { return nullptr; }
    static void Close(Value v) { LocalFree(v); }
};

}  // namespace resource_traits

using CUniqueHandle = CUniqueResource<resource_traits::SHandle>;
using CUniqueFile = CUniqueResource<resource_traits::SFile>;
using CUniqueFind = CUniqueResource<resource_traits::SFind>;
using CUniqueModule = CUniqueResource<resource_traits::SModule>;
using CUniqueFileMapping = CUniqueHandle;
using CUniqueMappedView = CUniqueResource<resource_traits::SMappedView>;
using CUniqueGdiObject = CUniqueResource<resource_traits::SGdiObject>;
using CUniqueDeviceContext = CUniqueResource<resource_traits::SDeviceContext>;
using CUniqueLocalMemory = CUniqueResource<resource_traits::SLocalMemory>;
using CUniqueGlobalMemory = CUniqueResource<resource_traits::SGlobalMemory>;

// A window's device context from GetDC or GetWindowDC: it goes back to its
// window with ReleaseDC, never DeleteDC, so it needs the window as well.
class CWindowDeviceContext {
  public:
    explicit CWindowDeviceContext(HWND window) : window_(window), dc_(GetWindowDC(window)) {}
    ~CWindowDeviceContext() {
        if (dc_) {
            ReleaseDC(window_, dc_);
        }
    }
    CWindowDeviceContext(const CWindowDeviceContext&) = delete;
    CWindowDeviceContext& operator=(const CWindowDeviceContext&) = delete;

    HDC Get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

  private:
    HWND window_;
    HDC dc_;
};

// An object selected into a device context until the end of a scope, when
// the one it replaced goes back: a bitmap still selected cannot be deleted.
class CSelection {
  public:
    CSelection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~CSelection() {
        if (previous_ && previous_ != HGDI_ERROR) {
            SelectObject(dc_, previous_);
        }
    }
    CSelection(const CSelection&) = delete;
    CSelection& operator=(const CSelection&) = delete;

    bool IsValid() const { return previous_ && previous_ != HGDI_ERROR; }

  private:
    HDC dc_;
    HGDIOBJ previous_;
};
