#!/usr/bin/env python3
"""Fails unless every export declared in the header has a reference entry: a brief
description, each parameter described and its results stated (Doxygen's XML)."""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

header, xml_dir = Path(sys.argv[1]), Path(sys.argv[2])
exports = re.findall(r"ZVK_EXPORT int ZVKAPI (\w+)\(", header.read_text())
if not exports:
    sys.exit(f"{header}: no exports found")

documented = {}
for compound in xml_dir.glob("*.xml"):
    for member in ET.parse(compound).iter("memberdef"):
        if member.get("kind") == "function":
            documented.setdefault(member.findtext("name"), member)


def text(element):
    return "".join(element.itertext()).strip() if element is not None else ""


faults = []
for name in exports:
    member = documented.get(name)
    if member is None or not text(member.find("briefdescription")):
        faults.append(f"{name}: not documented")
        continue
    detail = member.find("detaileddescription")
    kinds = {s.get("kind") for s in detail.iter("simplesect")}
    if "return" not in kinds and not any(p.get("kind") == "retval" for p in detail.iter("parameterlist")):
        faults.append(f"{name}: results not stated (@return or @retval)")
    params = [p.findtext("declname") for p in member.findall("param") if p.findtext("declname")]
    described = {text(n) for n in detail.iter("parametername")}
    for param in params:
        if param not in described:
            faults.append(f"{name}: parameter {param} not described")

for fault in faults:
    print(f"{header}: {fault}", file=sys.stderr)
if faults:
    sys.exit(1)
print(f"{len(exports)} exports documented")
