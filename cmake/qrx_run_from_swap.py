#!/usr/bin/env python3
"""Marks a PE program "run from swap" for network and removable media.

With IMAGE_FILE_NET_RUN_FROM_SWAP (0x0800) and
IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP (0x0400) in the file header, Windows copies
the whole image into the paging file when it starts the program from a share
or a removable drive, instead of paging it in from there later. The installer
reads its package from its own image after the elevation prompt; without the
flags a server could hand out other bytes by then. GNU ld has no option for
these bits, so they are set after the link. A non-zero checksum is computed
again; the step runs before any signature is added.

usage: qrx_run_from_swap.py <program.exe> [--check]
"""
import struct
import sys

NET_RUN_FROM_SWAP = 0x0800
REMOVABLE_RUN_FROM_SWAP = 0x0400
FLAGS = NET_RUN_FROM_SWAP | REMOVABLE_RUN_FROM_SWAP


def header_offsets(data):
    if data[:2] != b"MZ":
        raise ValueError("not an MZ image")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    characteristics = pe + 4 + 18
    optional = pe + 24
    checksum = optional + 64
    return characteristics, checksum


def pe_checksum(data, checksum_offset):
    total = 0
    size = len(data)
    padded = data + (b"\0" if size % 2 else b"")
    for i in range(0, len(padded), 2):
        if checksum_offset <= i < checksum_offset + 4:
            continue
        total += padded[i] | (padded[i + 1] << 8)
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + size) & 0xFFFFFFFF


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    characteristics, checksum = header_offsets(data)
    value = struct.unpack_from("<H", data, characteristics)[0]
    if "--check" in argv[2:]:
        if value & FLAGS != FLAGS:
            print(f"{path}: run-from-swap flags missing (characteristics 0x{value:04x})", file=sys.stderr)
            return 1
        return 0
    if value & FLAGS == FLAGS:
        return 0
    struct.pack_into("<H", data, characteristics, value | FLAGS)
    if struct.unpack_from("<I", data, checksum)[0] != 0:
        struct.pack_into("<I", data, checksum, pe_checksum(bytes(data), checksum))
    with open(path, "r+b") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
