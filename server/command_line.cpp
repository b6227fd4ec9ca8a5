/*
 * Reads the server's arguments: the first three as hexadecimal handle values and the fourth as the
 * dump folder, kept only when it is not empty.
 */
#include "server/command_line.h"

#include "foundation/text.h"

uintptr_t ParseHexHandle(const wchar_t* text) {
    uintptr_t value = 0;
    for (const wchar_t* p = text; p && *p; ++p) {
        int digit = HexDigit(*p);
        if (digit < 0) {
            break;
        }
        // Each digit shifts the value by four bits: "1A" gives 0x1A, which is 26.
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
