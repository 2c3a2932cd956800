#!/usr/bin/env python3
"""Reads the resources of Windows PE files (DLLs, programs) without running them.

  pe_resources.py list FILE               every resource: type, name, language, size
  pe_resources.py compare X64_BIN X86_BIN the 32-bit build carries the 64-bit build's
                                          version resources and type library

The type libraries must be equal but for the system kind, which names each DLL's own
architecture (SYS_WIN64 = 3, SYS_WIN32 = 1, the low nibble of the header's flags at 0x14).
Prints PASS or FAIL last; the exit code follows it.
"""
import os
import struct
import sys

RT_VERSION = 16
SYSKIND_OFFSET = 0x14
SYS_WIN32, SYS_WIN64 = 1, 3


# npCardBridge's class, interfaces and library (pageobject/productids.h).
IDENTIFIERS = ("E0138154-0001-4140-8B62-D5722C4CDAB4", "55DBFC4A-F952-418A-A42A-B937AEFADC61",
               "9DE5F03F-82A3-417A-A2F9-7AF063F4ACED", "92140F13-BCF7-4F1A-B413-E30B9F42D497")


def guid_bytes(text):
    import uuid
    return uuid.UUID(text).bytes_le


def texts(data):
    """Names and documentation strings: runs of 4 or more word characters, spaces and
    punctuation, in order (but widl's note of when it made the library)."""
    import re
    return [text for text in re.findall(rb"[A-Za-z0-9_ .,:()'-]{4,}", data)
            if not text.startswith(b"Created by WIDL")]


class PeError(Exception):
    pass


def resources(path):
    """{(type, name, language): bytes}; a name or type is an int id or a str."""
    data = open(path, "rb").read()
    if data[:2] != b"MZ":
        raise PeError(f"{path}: not a PE file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError(f"{path}: no PE header")
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
    found = {}
    if not rsrc_rva:
        return found
    table = optional + optional_size
    spans = []
    for i in range(sections):
        vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, table + i * 40 + 8)
        spans.append((va, max(vsize, raw_size), raw))

    def offset(rva):
        for va, size, raw in spans:
            if va <= rva < va + size:
                return rva - va + raw
        raise PeError(f"{path}: address {rva:#x} outside the sections")

    base = offset(rsrc_rva)

    def name_of(entry_name):
        if entry_name & 0x80000000:
            at = base + (entry_name & 0x7FFFFFFF)
            length = struct.unpack_from("<H", data, at)[0]
            return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return entry_name

    def walk(at, path_so_far, depth):
        named, ids = struct.unpack_from("<HH", data, at + 12)
        for i in range(named + ids):
            entry_name, target = struct.unpack_from("<II", data, at + 16 + 8 * i)
            key = path_so_far + (name_of(entry_name),)
            if target & 0x80000000:
                if depth >= 3:
                    raise PeError(f"{path}: resource tree too deep")
                walk(base + (target & 0x7FFFFFFF), key, depth + 1)
            else:
                rva, size = struct.unpack_from("<II", data, base + target)
                start = offset(rva)
                found[key] = data[start:start + size]

    walk(base, (), 1)
    return found


def of_type(found, kind):
    return {key: value for key, value in found.items() if key[0] == kind}


def compare(x64_bin, x86_bin):
    checked = []
    for name in sorted(os.listdir(x64_bin)):
        # This product's files; Qt's and the compiler's are built by their own rules.
        if not name.lower().endswith((".dll", ".exe")) or name.startswith(("Qt5", "lib")):
            continue
        versions = of_type(resources(os.path.join(x64_bin, name)), RT_VERSION)
        if not versions:
            continue
        other = os.path.join(x86_bin, name)
        if not os.path.exists(other):
            raise PeError(f"{name} is in the x64 build only")
        if of_type(resources(other), RT_VERSION) != versions:
            raise PeError(f"{name}: the x86 version resource differs from the x64 one")
        checked.append(name)
    for required in ("npCardBridge.dll",):
        if required not in checked:
            raise PeError(f"{required} has no version resource")

    tlbs = []
    for folder in (x64_bin, x86_bin):
        found = of_type(resources(os.path.join(folder, "npCardBridge.dll")), "TYPELIB")
        if len(found) != 1:
            raise PeError(f"{folder}/npCardBridge.dll: {len(found)} type libraries, expected 1")
        tlbs.append(next(iter(found.values())))
    x64_tlb, x86_tlb = tlbs
    if x64_tlb[:4] != b"MSFT" or x86_tlb[:4] != b"MSFT":
        raise PeError("a type library is not in the MSFT format")
    kinds = (x64_tlb[SYSKIND_OFFSET] & 0x0F, x86_tlb[SYSKIND_OFFSET] & 0x0F)
    if kinds != (SYS_WIN64, SYS_WIN32):
        raise PeError(f"system kinds {kinds}, expected ({SYS_WIN64}, {SYS_WIN32})")
    # Offsets and vtable sizes follow the pointer size; the content must not differ: the same
    # names and documentation strings, and the same identifiers.
    if texts(x64_tlb) != texts(x86_tlb):
        only = sorted(set(texts(x64_tlb)) ^ set(texts(x86_tlb)))[:5]
        raise PeError(f"the type libraries' names or strings differ: {only}")
    for guid in IDENTIFIERS:
        if guid_bytes(guid) not in x64_tlb or guid_bytes(guid) not in x86_tlb:
            raise PeError(f"{guid} is not in both type libraries")
    print(f"version resources equal: {', '.join(checked)}")
    print(f"type libraries equal in names, strings and identifiers ({len(texts(x64_tlb))} "
          f"texts), system kinds win64 and win32")


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "list":
            for (kind, name, language), value in sorted(resources(argv[2]).items(), key=str):
                print(f"{kind}\t{name}\t{language}\t{len(value)}")
        elif len(argv) == 4 and argv[1] == "compare":
            compare(argv[2], argv[3])
        else:
            print(__doc__)
            return 2
    except (PeError, OSError, struct.error, IndexError) as error:
        print(f"FAIL: {error}")
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
