#!/usr/bin/env python3
"""Reads a Windows DLL's version resource and fails unless its file and product
versions, numeric and text, are VERSION and it names the product, a description and
the copyright.
Usage: check-version-resource.py VERSION DLL..."""
import sys

import pefile

version, dlls = sys.argv[1], sys.argv[2:]
expected = tuple(int(part) for part in version.split(".")) + (0,)
faults = []
for dll in dlls:
    pe = pefile.PE(dll, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        faults.append(f"{dll}: no version resource")
        continue
    fixed = pe.VS_FIXEDFILEINFO[0]
    for field in ("File", "Product"):
        ms, ls = getattr(fixed, f"{field}VersionMS"), getattr(fixed, f"{field}VersionLS")
        found = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        if found != expected:
            faults.append(f"{dll}: {field.lower()} version {found}, expected {expected}")
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key, wanted in (("FileVersion", version), ("ProductVersion", version), ("ProductName", "zvkInstrument")):
        if strings.get(key) != wanted:
            faults.append(f"{dll}: {key} is {strings.get(key)!r}, expected {wanted!r}")
    for key in ("FileDescription", "LegalCopyright"):
        if not strings.get(key):
            faults.append(f"{dll}: no {key}")
    if not faults:
        print(f"{dll}: {strings['ProductName']} {strings['FileVersion']}, {strings['FileDescription']}")
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
