#!/usr/bin/env python3
"""The winget manifests that QRXPack --winget writes: the three a winget
source takes, in the public repository's layout, validated against winget's
own JSON schemas (python3-jsonschema) and checked field by field against the
installer they describe. Nothing is downloaded.

    winget_manifest_test.py <kit folder> <product folder> <schema folder>

Exits with 77 (skipped) when the schema folder is not there.
"""
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import jsonschema
import yaml

SCHEMA_VERSION = "1.10.0"


def product_name(folder):
    raw = open(os.path.join(folder, "Install.ini"), "rb").read()
    text = raw[2:].decode("utf-16-le") if raw[:2] == b"\xff\xfe" else raw.decode("cp1252")
    section = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line.strip("[]")
        elif section == "Instalação" and line.lower().startswith("nome="):
            return line[5:]
    raise SystemExit("FAIL: no Nome in Install.ini")


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def pack(kit, product, out, option):
    r = subprocess.run(["wine", os.path.join(kit, "QRXPack.exe"), option, "Z:" + product, "Z:" + out],
                       capture_output=True, text=True, env={**os.environ, "WINEDEBUG": "-all"})
    if r.returncode != 0:
        raise SystemExit("FAIL: QRXPack " + option + ": " + r.stdout + r.stderr)
    found = sorted(glob.glob(os.path.join(os.path.dirname(out), "manifests", "**", "*.yaml"), recursive=True))
    check(len(found) == 3, "expected three manifests, found %r" % found)
    docs = {}
    for path in found:
        with open(path, encoding="utf-8") as f:
            doc = yaml.safe_load(f)
        docs[doc["ManifestType"]] = (path, doc)
    check(set(docs) == {"version", "defaultLocale", "installer"}, "manifest types %r" % sorted(docs))
    return docs


def validate(schemas, docs):
    for kind, (path, doc) in docs.items():
        schema_file = os.path.join(schemas, "manifest.%s.%s.json" % (kind, SCHEMA_VERSION))
        with open(schema_file, encoding="utf-8") as f:
            schema = json.load(f)
        try:
            jsonschema.Draft7Validator(schema).validate(doc)
        except jsonschema.ValidationError as e:
            raise SystemExit("FAIL: %s does not validate against %s: %s" % (path, schema_file, e.message))


def main():
    kit, product, schemas = sys.argv[1], sys.argv[2], sys.argv[3]
    if not os.path.isdir(schemas):
        print("SKIP: winget's schemas are not at " + schemas)
        sys.exit(77)
    name = product_name(product)
    work = tempfile.mkdtemp()
    try:
        out = os.path.join(work, "Vendas Setup.exe")
        url = "https://downloads.example.com/vendas/Vendas%20Setup.exe"
        docs = pack(kit, product, out, "--winget=" + url)
        validate(schemas, docs)
        sha = hashlib.sha256(open(out, "rb").read()).hexdigest().upper()

        path, inst_doc = docs["installer"]
        ident = inst_doc["PackageIdentifier"]
        version = inst_doc["PackageVersion"]
        publisher, _, rest = ident.partition(".")
        folder = os.path.join(work, "manifests", publisher[0].lower(), publisher, *rest.split("."), version)
        check(os.path.dirname(path) == folder, "layout: %s, expected %s" % (path, folder))
        check(os.path.basename(docs["version"][0]) == ident + ".yaml", "version file " + docs["version"][0])
        check(os.path.basename(docs["defaultLocale"][0]) == ident + ".locale.pt-BR.yaml",
              "locale file " + docs["defaultLocale"][0])
        for kind, (p, d) in docs.items():
            check(d["PackageIdentifier"] == ident and d["PackageVersion"] == version, "identity of " + p)
            check(d["ManifestVersion"] == SCHEMA_VERSION, "ManifestVersion of " + p)
        check(docs["version"][1]["DefaultLocale"] == "pt-BR", "DefaultLocale")
        check(docs["defaultLocale"][1]["PackageName"] == name, "PackageName")

        check(inst_doc["InstallerType"] == "exe", "InstallerType")
        check(inst_doc["Scope"] == "machine", "Scope")
        check(inst_doc["ProductCode"] == name, "ProductCode %r, product %r" % (inst_doc["ProductCode"], name))
        # winget must not let the installer restart the machine.
        check(inst_doc["InstallerSwitches"] == {
            "Silent": "/VERYSILENT /NORESTART",
            "SilentWithProgress": "/SILENT /NORESTART",
            "InstallLocation": '/DIR="<INSTALLPATH>"',
            "Log": '/LOG="<LOGPATH>"',
        }, "InstallerSwitches %r" % inst_doc["InstallerSwitches"])
        codes = {c["InstallerReturnCode"]: c["ReturnResponse"] for c in inst_doc["ExpectedReturnCodes"]}
        check(codes == {1602: "cancelledByUser", 1603: "contactSupport", 1618: "installInProgress",
                        1639: "invalidParameter", 3010: "rebootRequiredToFinish"}, "ExpectedReturnCodes %r" % codes)
        # The program-list entry the installer writes.
        entries = inst_doc["AppsAndFeaturesEntries"]
        check(len(entries) == 1, "one AppsAndFeaturesEntries item")
        check(entries[0]["DisplayName"] == name and entries[0]["ProductCode"] == name,
              "AppsAndFeaturesEntries %r" % entries)
        check(entries[0]["Publisher"] == docs["defaultLocale"][1]["Publisher"], "Publisher %r" % entries)
        check(entries[0].get("DisplayVersion", version) == version, "DisplayVersion %r" % entries)
        check(len(inst_doc["Installers"]) == 1, "one installer")
        inst = inst_doc["Installers"][0]
        check(inst["Architecture"] == "x64", "Architecture %r" % inst["Architecture"])
        check(inst["InstallerUrl"] == url, "InstallerUrl %r" % inst["InstallerUrl"])
        check(inst["InstallerSha256"] == sha, "InstallerSha256 %r, file %s" % (inst["InstallerSha256"], sha))

        # The other architecture packed before (here: the entry turned into
        # an x86 one) stays in the one installer manifest.
        text = open(path, encoding="utf-8").read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace("- Architecture: x64", "- Architecture: x86")
                    .replace("Vendas%20Setup.exe", "Vendas%20Setup%20x86.exe"))
        docs = pack(kit, product, out, "--winget=" + url)
        validate(schemas, docs)
        installers = docs["installer"][1]["Installers"]
        check([i["Architecture"] for i in installers] == ["x86", "x64"], "installers %r" % installers)
        check(installers[0]["InstallerUrl"].endswith("Setup%20x86.exe"), "x86 kept %r" % installers[0])
        check(installers[1]["InstallerUrl"] == url, "x64 %r" % installers[1])

        # Without an address: the build's download server and the file's name.
        shutil.rmtree(os.path.join(work, "manifests"))
        docs = pack(kit, product, out, "--winget")
        check(re.fullmatch(r"https?://[^/]+/Vendas Setup\.exe", docs["installer"][1]["Installers"][0]["InstallerUrl"]),
              "default InstallerUrl %r" % docs["installer"][1]["Installers"][0]["InstallerUrl"])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("winget manifests: ok")


if __name__ == "__main__":
    main()
