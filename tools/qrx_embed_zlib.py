#!/usr/bin/env python3
"""Compresses a file with zlib (RFC 1950, deflate, best compression) and
writes a resource script that carries the stream as an RCDATA resource.

usage: qrx_embed_zlib.py INPUT OUTPUT_BIN OUTPUT_RC RESOURCE_NAME [LANGID]
"""
import os
import sys
import zlib


def main(argv):
    if len(argv) not in (5, 6):
        sys.stderr.write(__doc__)
        return 2
    src, out_bin, out_rc, name = argv[1:5]
    langid = int(argv[5], 0) if len(argv) == 6 else 1033
    with open(src, "rb") as f:
        data = f.read()
    packed = zlib.compress(data)  # default level: the stream starts 78 9C
    tmp = out_bin + ".tmp"
    with open(tmp, "wb") as f:
        f.write(packed)
    os.replace(tmp, out_bin)
    primary, sub = langid & 0x3FF, langid >> 10
    path = os.path.abspath(out_bin).replace("\\", "/")
    with open(out_rc, "w", encoding="ascii") as f:
        f.write("// Generated at build time from %s; do not edit.\n" % os.path.basename(src))
        f.write("LANGUAGE %d, %d\n" % (primary, sub))
        f.write('%s RCDATA "%s"\n' % (name, path))
    print("%s: %d bytes -> %d bytes" % (os.path.basename(src), len(data), len(packed)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
