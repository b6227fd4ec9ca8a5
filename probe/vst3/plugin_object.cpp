/*
 * Checks that a pointer a module hands over is an object whose method table can be read and whose
 * first methods are code, and converts class ids between their 16 bytes and their digit text. It
 * also releases objects, making the call through CallPlugin.
 */
#include "probe/vst3/plugin_object.h"

#include <cstdint>
#include <cstring>

#include "foundation/text.h"
#include "probe/memory_check.h"
#include "protocol/wire.h"

bool IsPluginObject(const void* object, int methods) {
    if (!IsMemory(object, sizeof(void*), kReadable)) {
        return false;
    }
    // The first pointer-sized word of an object is its method table; it is read only after the
    // check above shows that word readable.
    void* const* table = *static_cast<void* const* const*>(object);
    if (!IsMemory(table, methods * sizeof(void*), kReadable)) {
        return false;
    }
    for (int i = 0; i < methods; ++i) {
        if (!IsMemory(table[i], 1, kExecutable)) {
            return false;
        }
    }
    return true;
}

CCountedStringW ClassIdText(const unsigned char* cid) {
    vst3::uint32 words[4];
    vst3::UidWords(cid, words);
    return Format(L"%08X%08X%08X%08X", words[0], words[1], words[2], words[3]);
}

bool ParseClassId(const wchar_t* text, unsigned char cid[16]) {
    vst3::uint32 words[4] = {};
    for (size_t i = 0; i < wire::kCidDigits; ++i) {
        int digit = HexDigit(text[i]);
        if (digit < 0) {
            return false;
        }
        // Digit i goes to word i / 8, most significant first: text beginning "0000000100000002"
        // gives words[0] = 1 and words[1] = 2.
        words[i / 8] = words[i / 8] << 4 | static_cast<vst3::uint32>(digit);
    }
    // Anything after the last digit means the text is no class id.
    if (text[wire::kCidDigits] != 0) {
        return false;
    }
    // MakeUid lays the words out in the byte order that UidWords in ClassIdText reads back, so a
    // class id survives the trip to text and back.
    vst3::Uid uid = vst3::MakeUid(words[0], words[1], words[2], words[3]);
    memcpy(cid, uid.bytes, sizeof(uid.bytes));
    return true;
}

void ReleasePluginObject(vst3::FUnknown* object, const char* call) {
    if (object) {
        CallPlugin(call, [&] { object->release(); });
    }
}
