#!/usr/bin/env python3
"""Checks the import tables of a Windows program after its link.

usage: qrx_check_imports.py [--remove-on-failure] <program.exe>

Fails (exit code 1, the reasons on the error stream) when the program

1. imports a library directly that Windows might look for in the program's
   own folder. Windows resolves direct imports before any code of the program
   runs, searching the program's folder first for every library that is not on
   the system's known-DLL list; an installer usually runs from a Downloads
   folder where anything may have been dropped. Allowed are the known DLLs
   that every supported Windows loads from the system folder only, and
   comctl32.dll, which the manifest binds side by side. Anything else must be
   delay-loaded (cmake/QRXCommon.cmake, QRX_DELAYLOAD_DLLS) or bound at first
   use from the system folder.

2. imports a function, directly or delay-loaded, that the oldest Windows the
   programs run on lacks, or one that QRXWindowsApi.txt beside this script
   does not list. A missing direct import keeps the program from starting at
   all, before it can say why; a missing delay-loaded one ends it at its first
   call. The list names, for each function the programs import, the oldest
   Windows release on which Microsoft documents it, and the floor. Newer
   functions are bound at run time with a fallback (src/support/LateBinding.h).
"""
import os
import struct
import sys

ALLOWED = {
    "advapi32.dll", "clbcatq.dll", "comdlg32.dll", "difxapi.dll", "gdi32.dll", "imagehlp.dll", "imm32.dll",
    "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll",
    "psapi.dll", "rpcrt4.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll",
    "ws2_32.dll", "ntdll.dll", "comctl32.dll",
}

RELEASES = {"5.0": "Windows 2000", "5.1": "Windows XP", "6.0": "Windows Vista", "6.1": "Windows 7",
            "6.2": "Windows 8", "6.3": "Windows 8.1", "10.0": "Windows 10"}


class Image:
    """The parts of a PE image that the import tables need."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE image")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        sections, self.symbols_at, self.symbol_count, optional_size = struct.unpack_from("<H4xIIH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.wide = magic == 0x20B
        self.image_base = struct.unpack_from("<Q" if self.wide else "<I", data, optional + (24 if self.wide else 28))[0]
        directories = optional + (112 if self.wide else 96)
        self.directory = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(size, raw_size), raw))

    def delay_descriptors(self):
        """RVAs of the delay-load descriptors. GNU ld leaves the image's
        delay-import directory empty; the descriptors are found by their
        symbols (__DELAY_IMPORT_DESCRIPTOR_<library>) in the symbol table,
        which the programs keep after their link."""
        rva, size = self.directory[13]
        if rva:
            at, found = rva, []
            while struct.unpack_from("<I", self.data, self.offset(at) + 4)[0]:
                found.append(at)
                at += 32
            return found
        if not self.symbols_at:
            return []
        strings = self.symbols_at + 18 * self.symbol_count
        found = []
        for i in range(self.symbol_count):
            at = self.symbols_at + 18 * i
            short, value, section = struct.unpack_from("<8sIh", self.data, at)
            if short[:4] == b"\0\0\0\0":
                start = strings + struct.unpack_from("<I", short, 4)[0]
                name = self.data[start:self.data.index(b"\0", start)]
            else:
                name = short.rstrip(b"\0")
            # i686 symbols carry one more leading underscore.
            if name.lstrip(b"_").startswith(b"DELAY_IMPORT_DESCRIPTOR_") and section > 0:
                found.append(self.sections[section - 1][0] + value)
        return found

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address 0x%x outside the image" % rva)

    def text(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii", "replace")

    def names(self, table_rva):
        """The function names of one thunk table (ordinals as '#n')."""
        size, flag = (8, 1 << 63) if self.wide else (4, 1 << 31)
        at = self.offset(table_rva)
        found = []
        while True:
            entry = struct.unpack_from("<Q" if self.wide else "<I", self.data, at)[0]
            if entry == 0:
                return found
            found.append("#%d" % (entry & 0xFFFF) if entry & flag else self.text((entry & 0x7FFFFFFF) + 2))
            at += size

    def imports(self):
        """[(library, function, delay-loaded)]"""
        result = []
        rva, size = self.directory[1]
        if rva:
            at = self.offset(rva)
            while True:
                lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
                if name == 0:
                    break
                library = self.text(name).lower()
                result += [(library, fn, False) for fn in self.names(lookup or thunks)]
                at += 20
        for descriptor in self.delay_descriptors():
            attributes, name, _, _, names = struct.unpack_from("<IIIII", self.data, self.offset(descriptor))
            # Without the RVA attribute the fields are addresses.
            base = 0 if attributes & 1 else self.image_base
            library = self.text(name - base).lower()
            result += [(library, fn, True) for fn in self.names(names - base)]
        return result


def version_key(text):
    return tuple(int(part) for part in text.split("."))


def read_list(path):
    floor, floor_name, since = None, None, {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if fields[0] == "floor" and len(fields) >= 3:
                floor, floor_name = fields[1], " ".join(fields[2:])
            elif len(fields) == 3:
                since[(fields[0].lower(), fields[1])] = fields[2]
            else:
                raise ValueError("%s:%d: expected <library> <function> <version>" % (path, number))
    if floor is None:
        raise ValueError("%s names no floor" % path)
    return floor, floor_name, since


def problems(program, listing):
    floor, floor_name, since = read_list(listing)
    with open(program, "rb") as f:
        imports = Image(f.read()).imports()
    refused, too_new, unlisted = [], [], []
    for library, fn, delayed in imports:
        if not delayed and library not in ALLOWED and library not in refused:
            refused.append(library)
        version = since.get((library, fn), since.get((library, "*")))
        if version is None:
            unlisted.append("%s!%s" % (library, fn))
        elif version_key(version) > version_key(floor):
            too_new.append("%s (%s, %s)" % (fn, library, RELEASES.get(version, "Windows " + version)))
    found = []
    if refused:
        found.append("%s imports %s directly: Windows would look for them beside the program before it "
                     "starts. Delay-load them (QRX_DELAYLOAD_DLLS in cmake/QRXCommon.cmake) or bind them at first "
                     "use from the system folder." % (program, ", ".join(refused)))
    if too_new:
        found.append("%s imports %s, newer than %s, the oldest Windows the programs run on: there the program "
                     "would not start or would end at the call. Bind them at run time with a fallback "
                     "(src/support/LateBinding.h)." % (program, ", ".join(sorted(set(too_new))), floor_name))
    if unlisted:
        found.append("%s imports %s, which %s does not list: add each with the oldest Windows release on which "
                     "Microsoft documents it." % (program, ", ".join(sorted(set(unlisted))), os.path.basename(listing)))
    return found


def main(argv):
    remove = "--remove-on-failure" in argv
    args = [a for a in argv if a != "--remove-on-failure"]
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 2
    program = args[0]
    listing = os.path.join(os.path.dirname(os.path.abspath(__file__)), "QRXWindowsApi.txt")
    try:
        found = problems(program, listing)
    except (OSError, ValueError, struct.error) as e:
        found = ["%s: could not read the import tables: %s" % (program, e)]
    if not found:
        return 0
    if remove and os.path.exists(program):
        os.remove(program)
    sys.stderr.write("\n".join(found) + "\n")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
