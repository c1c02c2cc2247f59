#!/usr/bin/env python3
"""Makes a 32-bit import library made by llvm-dlltool import each name exactly as
its symbol is spelt, as Microsoft's linker expects of decorated stdcall names.

llvm-dlltool writes MinGW's import name type "no prefix" (the DLL's name is the
symbol without its leading underscore); the DLL exports the decorated names with
the underscore ("_name@N"), which is name type "name". Changing that field of each
short import member keeps the library free of alias objects, which carry no
safe-exception-handler table and so fail /SAFESEH links.
Usage: msvc_import_names.py LIB"""
import struct
import sys

IMPORT_NAME, IMPORT_NAME_NOPREFIX = 1, 2

path = sys.argv[1]
data = bytearray(open(path, "rb").read())
if data[:8] != b"!<arch>\n":
    sys.exit(f"{path}: not an archive")
offset, changed = 8, 0
while offset + 60 <= len(data):
    size = int(data[offset + 48:offset + 58].decode().strip())
    body = offset + 60
    # A short import member: Sig1 0, Sig2 0xFFFF, ..., the type word at byte 18.
    if data[body:body + 4] == b"\x00\x00\xff\xff":
        (types,) = struct.unpack_from("<H", data, body + 18)
        if (types >> 2) & 7 == IMPORT_NAME_NOPREFIX:
            struct.pack_into("<H", data, body + 18, (types & ~(7 << 2)) | IMPORT_NAME << 2)
            changed += 1
    offset = body + size + (size & 1)
if not changed:
    sys.exit(f"{path}: no import to change")
open(path, "wb").write(data)
