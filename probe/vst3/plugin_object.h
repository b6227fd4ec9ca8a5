// What the scan and the first-use check of a VST 3 module share to hold its
// objects safely: whether a pointer it hands over is an object whose methods
// are code, an interface asked of an object, a release, and class ids in the
// text requests and reports carry them as.
#pragma once

#include "foundation/counted_string.h"
#include "probe/guarded_buffer.h"
#include "probe/plugin_call.h"
#include "probe/vst3/vst3.h"

// Whether an object's pointer, its table and the first `methods` entries of
// the table are there to be read and run.
bool IsPluginObject(const void* object, int methods);

// A class id as 32 hexadecimal digits (the four 32-bit words of the usual
// notation), and back; false when the text is not that.
CCountedStringW ClassIdText(const unsigned char* cid);
bool ParseClassId(const wchar_t* text, unsigned char cid[16]);

// The interface the object answers for iid, when what it gives is an object
// with that many methods; null otherwise. The reference is the caller's.
template <typename Interface>
Interface* QueryPluginInterface(vst3::FUnknown* object, const vst3::Uid& iid, int methods,
                                const char* call) {
    void* answer = nullptr;
    vst3::tresult result = vst3::kNoInterface;
    CallPlugin(call, [&] {
        result = object->queryInterface(reinterpret_cast<const char*>(iid.bytes), &answer);
    });
    if (result != vst3::kResultOk || !IsPluginObject(answer, methods)) {
        return nullptr;  // an answer that is no object is never released
    }
    return static_cast<Interface*>(answer);
}

// The room a module writes one structure into, zeroed. It ends where an
// inaccessible page begins, so a module that writes past the structure
// faults at once instead of overwriting the server's own state.
template <typename T>
T* PluginRoom() {
    static CGuardedTextBuffer room(sizeof(T));
    return reinterpret_cast<T*>(room.Clear());
}

// Releases one reference (nothing for null).
void ReleasePluginObject(vst3::FUnknown* object, const char* call);
