#!/usr/bin/env python3
"""What a minidump holds, stream by stream, in a form two dumps can be diffed by.

    bench/dump_streams.py DUMP [--raw]

Prints the directory, the system information, the threads (id, context size,
stack range), the modules (name, size, time stamp, check sum, file version,
CodeView record), the modules unloaded (name, size, time stamp, check sum),
the memory ranges, the exception and the size of every other stream. Addresses of one process's run differ from another's; without
--raw they are shown relative to the module or the thread's stack that holds
them, so dumps of the same crash in two runs print alike."""
import struct
import sys

STREAMS = {3: "ThreadList", 4: "ModuleList", 5: "MemoryList", 6: "Exception",
           7: "SystemInfo", 14: "UnloadedModuleList", 15: "MiscInfo", 0xFFF0: "Wine host modules",
           0x56534D01: "crash note"}


def main(path, raw):
    data = open(path, "rb").read()
    signature, version, count, directory = struct.unpack_from("<IIII", data, 0)
    assert signature == 0x504D444D, "not a minidump"
    streams = {}
    print(f"version {version & 0xFFFF:#x}, {count} directory entries")
    for i in range(count):
        kind, size, rva = struct.unpack_from("<III", data, directory + 12 * i)
        if kind:
            streams[kind] = (rva, size)
            print(f"  stream {STREAMS.get(kind, hex(kind))}: {size} bytes")

    def text(rva):
        length = struct.unpack_from("<I", data, rva)[0]
        return data[rva + 4:rva + 4 + length].decode("utf-16-le")

    modules = []
    if 4 in streams:
        rva = streams[4][0]
        (n,) = struct.unpack_from("<I", data, rva)
        print(f"modules: {n}")
        for i in range(n):
            m = rva + 4 + 108 * i
            base, size, checksum, stamp, name_rva = struct.unpack_from("<QIIII", data, m)
            fixed = struct.unpack_from("<13I", data, m + 24)
            cv_size, cv_rva = struct.unpack_from("<II", data, m + 76)
            name = text(name_rva)
            modules.append((base, size, name.split("\\")[-1]))
            version = f"{fixed[2] >> 16}.{fixed[2] & 0xFFFF}.{fixed[3] >> 16}.{fixed[3] & 0xFFFF}" \
                if fixed[0] == 0xFEEF04BD else "-"
            cv = data[cv_rva:cv_rva + 4].decode("latin-1") if cv_size else "-"
            where = f"{base:#x} " if raw else ""
            print(f"  {where}{name}  size {size:#x} stamp {stamp:#x} sum {checksum:#x} "
                  f"version {version} cv {cv}/{cv_size}")

    unloaded = []
    if 14 in streams:
        rva = streams[14][0]
        header_size, entry_size, n = struct.unpack_from("<III", data, rva)
        print(f"unloaded modules: {n}")
        for i in range(n):
            base, size, checksum, stamp, name_rva = struct.unpack_from(
                "<QIIII", data, rva + header_size + entry_size * i)
            name = text(name_rva)
            unloaded.append((base, size, name.split("\\")[-1] + " (unloaded)"))
            where = f"{base:#x} " if raw else ""
            print(f"  {where}{name}  size {size:#x} stamp {stamp:#x} sum {checksum:#x}")

    def place(address):
        # A loaded module before an unloaded one, the last unloaded first.
        for base, size, name in modules + unloaded:
            if base <= address < base + size:
                return f"{name}+{address - base:#x}"
        return hex(address)

    if 7 in streams:
        rva = streams[7][0]
        arch, level, revision, cpus, product, major, minor, build = struct.unpack_from(
            "<HHHBBIII", data, rva)
        print(f"system: architecture {arch}, level {level}, {cpus} cpus, "
              f"version {major}.{minor}.{build}, product {product}")
    stacks = []
    if 3 in streams:
        rva = streams[3][0]
        (n,) = struct.unpack_from("<I", data, rva)
        print(f"threads: {n}")
        for i in range(n):
            t = rva + 4 + 48 * i
            tid, suspend, klass, prio, teb, start, size, mem_rva, ctx_size, ctx_rva = \
                struct.unpack_from("<IIIIQQIIII", data, t)
            stacks.append((start, size))
            where = f"{start:#x}+" if raw else ""
            print(f"  thread {'' if not raw else tid} context {ctx_size} bytes, "
                  f"stack {where}{size:#x} bytes")
    if 5 in streams:
        rva = streams[5][0]
        (n,) = struct.unpack_from("<I", data, rva)
        total = 0
        print(f"memory ranges: {n}")
        for i in range(n):
            start, size, mem_rva = struct.unpack_from("<QII", data, rva + 4 + 16 * i)
            total += size
            stack = any(s <= start < s + z for s, z in stacks)
            print(f"  {'stack' if stack else place(start)} {size:#x} bytes")
        print(f"memory bytes: {total}")
    if 6 in streams:
        rva = streams[6][0]
        tid, _, code, flags, _, address, params = struct.unpack_from("<IIIIQQI", data, rva)
        ctx_size, ctx_rva = struct.unpack_from("<II", data, rva + 160)
        print(f"exception {code:#x} at {place(address)}, {params} parameters, "
              f"context {ctx_size} bytes")


if __name__ == "__main__":
    main(sys.argv[1], "--raw" in sys.argv[2:])
