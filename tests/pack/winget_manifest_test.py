#!/usr/bin/env python3
"""The winget installer manifest that QRXPack --winget writes, read back with
a YAML parser (PyYAML) and checked field by field against the installer it
describes. Nothing is downloaded.

    winget_manifest_test.py <kit folder> <product folder>
"""
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

import yaml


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


def pack(kit, product, out, option):
    r = subprocess.run(["wine", os.path.join(kit, "QRXPack.exe"), option, "Z:" + product, "Z:" + out],
                       capture_output=True, text=True, env={**os.environ, "WINEDEBUG": "-all"})
    if r.returncode != 0:
        raise SystemExit("FAIL: QRXPack " + option + ": " + r.stdout + r.stderr)
    found = glob.glob(os.path.join(os.path.dirname(out), "*.installer.yaml"))
    if len(found) != 1:
        raise SystemExit("FAIL: expected one manifest beside the installer, found %r" % found)
    with open(found[0], encoding="utf-8") as f:
        return found[0], yaml.safe_load(f)


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def main():
    kit, product = sys.argv[1], sys.argv[2]
    name = product_name(product)
    work = tempfile.mkdtemp()
    try:
        out = os.path.join(work, "Vendas Setup.exe")
        url = "https://downloads.example.com/vendas/Vendas%20Setup.exe"
        path, doc = pack(kit, product, out, "--winget=" + url)
        sha = hashlib.sha256(open(out, "rb").read()).hexdigest().upper()

        check(doc["ManifestType"] == "installer", "ManifestType")
        check(doc["ManifestVersion"] == "1.6.0", "ManifestVersion")
        ident = doc["PackageIdentifier"]
        check(re.fullmatch(r'[^.\s\\/:*?"<>|\x01-\x1f]{1,32}(\.[^.\s\\/:*?"<>|\x01-\x1f]{1,32}){1,7}', ident),
              "PackageIdentifier %r" % ident)
        check(os.path.basename(path) == ident + ".installer.yaml", "file name " + path)
        check(isinstance(doc["PackageVersion"], str) and doc["PackageVersion"], "PackageVersion")
        check(doc["InstallerType"] == "exe", "InstallerType")
        check(doc["Scope"] == "machine", "Scope")
        check(doc["ProductCode"] == name, "ProductCode %r, product %r" % (doc["ProductCode"], name))
        check(doc["InstallerSwitches"] == {
            "Silent": "/VERYSILENT",
            "SilentWithProgress": "/SILENT",
            "InstallLocation": '/DIR="<INSTALLPATH>"',
            "Log": '/LOG="<LOGPATH>"',
        }, "InstallerSwitches %r" % doc["InstallerSwitches"])
        codes = {c["InstallerReturnCode"]: c["ReturnResponse"] for c in doc["ExpectedReturnCodes"]}
        check(codes == {1602: "cancelledByUser", 1603: "contactSupport", 1618: "installInProgress",
                        1639: "invalidParameter", 3010: "rebootRequiredToFinish"}, "ExpectedReturnCodes %r" % codes)
        check(len(doc["Installers"]) == 1, "one installer")
        inst = doc["Installers"][0]
        check(inst["Architecture"] == "x64", "Architecture %r" % inst["Architecture"])
        check(inst["InstallerUrl"] == url, "InstallerUrl %r" % inst["InstallerUrl"])
        check(inst["InstallerSha256"] == sha, "InstallerSha256 %r, file %s" % (inst["InstallerSha256"], sha))

        # Without an address: the build's download server and the file's name.
        os.remove(path)
        path, doc = pack(kit, product, out, "--winget")
        check(re.fullmatch(r"https?://[^/]+/Vendas Setup\.exe", doc["Installers"][0]["InstallerUrl"]),
              "default InstallerUrl %r" % doc["Installers"][0]["InstallerUrl"])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("winget manifest: ok")


if __name__ == "__main__":
    main()
