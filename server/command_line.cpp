#include "server/command_line.h"

namespace {

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

}  // namespace

uintptr_t ParseHexHandle(const wchar_t* text) {
    uintptr_t value = 0;
    for (const wchar_t* p = text; p && *p; ++p) {
        int digit = HexDigit(*p);
        if (digit < 0) {
            break;
        }
        value = (value << 4) | static_cast<uintptr_t>(digit);
    }
    return value;
}

ServerArguments DecodeArguments(int argc, wchar_t** argv) {
    ServerArguments args;
    if (argc > 1) {
        args.input = ParseHexHandle(argv[1]);
    }
    if (argc > 2) {
        args.output = ParseHexHandle(argv[2]);
    }
    if (argc > 3) {
        args.hostWindow = ParseHexHandle(argv[3]);
    }
    if (argc > 4 && argv[4][0] != 0) {
        args.dumpFolder = argv[4];
    }
    return args;
}
