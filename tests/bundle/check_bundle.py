#!/usr/bin/env python3
"""Checks the macOS bundle's Info.plist and icon.icns as the build made them.

usage: check_bundle.py BUNDLE_FILES_DIR SERVER_URL
"""
import os
import plistlib
import struct
import subprocess
import sys
import tempfile
import unittest

DIR = sys.argv.pop(1)
SERVER_URL = sys.argv.pop(1)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + " is not a PNG")
    return struct.unpack(">II", head[16:24])


class InfoPlist(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(DIR, "Info.plist"), "rb") as f:
            self.plist = plistlib.load(f)

    def test_identity_and_system(self):
        expected = {
            "CFBundleIdentifier": "cn.vemora.qor.desktop",
            "CFBundleName": "Tessaloom 小橼",
            "CFBundleDisplayName": "Tessaloom 小橼",
            "CFBundleExecutable": "Tessaloom 小橼",
            "CFBundleShortVersionString": "0.2.1",
            "CFBundleVersion": "0.2.1",
            "CFBundlePackageType": "APPL",
            "CFBundleIconFile": "icon",
            "LSMinimumSystemVersion": "10.13",
            "NSHighResolutionCapable": True,
            "NSPrincipalClass": "NSApplication",
            "NSDownloadsFolderUsageDescription": "Tessaloom 小橼 需要把您下载的文件存入“下载”文件夹。",
        }
        for key, value in expected.items():
            self.assertEqual(self.plist.get(key), value, key)
        # Apple's limit for a bundle name, in characters.
        self.assertLessEqual(len(self.plist["CFBundleName"]), 15)

    def test_transport_security_opens_web_content_and_the_workspace_only(self):
        # Web content: any server the settings page accepts, plain http included. Everything
        # else: only the built-in workspace server.
        ats = self.plist.get("NSAppTransportSecurity")
        self.assertIsNotNone(ats)
        for wide in ("NSAllowsArbitraryLoads", "NSAllowsArbitraryLoadsForMedia"):
            self.assertNotIn(wide, ats)
        host = SERVER_URL.split("://", 1)[1].split("/")[0].split(":")[0]
        if host.replace(".", "").isdigit() or host == "localhost":
            workspace = {"NSAllowsLocalNetworking": True}
        else:
            workspace = {"NSExceptionDomains": {host: {"NSExceptionAllowsInsecureHTTPLoads": True}}}
        self.assertEqual(ats, {"NSAllowsArbitraryLoadsInWebContent": True, **workspace})


class Icon(unittest.TestCase):
    def test_the_icon_holds_every_size_of_the_set(self):
        path = os.path.join(DIR, "icon.icns")
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(data[:4], b"icns")
        self.assertEqual(struct.unpack(">I", data[4:8])[0], len(data))
        # Every chunk's length adds up to the file's.
        at, types = 8, []
        while at < len(data):
            kind, length = data[at:at + 4], struct.unpack(">I", data[at + 4:at + 8])[0]
            self.assertGreaterEqual(length, 8)
            types.append(kind.decode("ascii"))
            at += length
        self.assertEqual(at, len(data))
        # The sizes as an independent reader decodes them, not as the chunk names promise: icnsutils
        # here, the system's iconutil on a Mac, which makes the icon from the set's own sizes.
        with tempfile.TemporaryDirectory() as out:
            if sys.platform == "darwin":
                subprocess.run(["iconutil", "-c", "iconset", "-o", out + "/icon.iconset", path],
                               check=True)
                out += "/icon.iconset"
                expected = {16, 32, 64, 128, 256, 512}
            else:
                subprocess.run(["icns2png", "-x", "-o", out, path], check=True,
                               stdout=subprocess.DEVNULL)
                expected = {16, 32, 48, 128, 256, 512}
            sizes = set()
            for name in os.listdir(out):
                w, h = png_size(os.path.join(out, name))
                self.assertEqual(w, h, name)
                sizes.add(w)
        self.assertEqual(sizes, expected, types)

if __name__ == "__main__":
    unittest.main(verbosity=2)
