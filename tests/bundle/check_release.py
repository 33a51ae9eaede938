#!/usr/bin/env python3
"""tools/release on a macOS application bundle: packed as on Linux, offered under both darwin keys.

usage: check_release.py RELEASE_TOOL
"""
import json
import os
import stat
import subprocess
import sys
import tarfile
import tempfile
import unittest

TOOL = sys.argv.pop(1)

PLIST = b"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>CFBundleExecutable</key><string>Tessaloom \xe5\xb0\x8f\xe6\xa9\xbc</string></dict></plist>
"""


class DarwinApp(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        subprocess.run(["minisign", "-G", "-W", "-p", self.path("k.pub"), "-s", self.path("k.key")],
                       check=True, stdout=subprocess.DEVNULL)
        self.app = self.path("Tessaloom 小橼.app")
        os.makedirs(os.path.join(self.app, "Contents", "MacOS"))
        os.makedirs(os.path.join(self.app, "Contents", "Frameworks"))
        with open(os.path.join(self.app, "Contents", "Info.plist"), "wb") as f:
            f.write(PLIST)
        self.exe = os.path.join(self.app, "Contents", "MacOS", "Tessaloom 小橼")
        with open(self.exe, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(self.exe, 0o755)
        with open(os.path.join(self.app, "Contents", "Frameworks", "libx.1.dylib"), "w") as f:
            f.write("x")
        os.symlink("libx.1.dylib", os.path.join(self.app, "Contents", "Frameworks", "libx.dylib"))

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.root, name)

    def release(self):
        return subprocess.run([TOOL, "--bundle", self.app, "--version", "0.2.2", "--base-url",
                               "http://127.0.0.1:9/releases", "--key", self.path("k.key"),
                               "--out", self.path("out")],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_the_app_is_packed_under_both_darwin_keys(self):
        done = self.release()
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("out/latest.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        self.assertEqual(sorted(manifest["platforms"]), ["darwin-x86_64", "darwin-x86_64-app"])
        with tarfile.open(self.path("out/qor-desktop-0.2.2.tar.gz")) as tar:
            members = {m.name: m for m in tar.getmembers()}
        self.assertEqual({n.split("/")[0] for n in members}, {"Tessaloom 小橼.app"})
        exe = members["Tessaloom 小橼.app/Contents/MacOS/Tessaloom 小橼"]
        self.assertTrue(exe.mode & stat.S_IXUSR)
        link = members["Tessaloom 小橼.app/Contents/Frameworks/libx.dylib"]
        self.assertTrue(link.issym())
        self.assertEqual(link.linkname, "libx.1.dylib")

    def test_an_app_without_its_executable_is_refused(self):
        os.remove(self.exe)
        done = self.release()
        self.assertEqual(done.returncode, 2)
        self.assertIn("the bundle's executable is missing", done.stderr)
        self.assertFalse(os.path.exists(self.path("out/latest.json")))

    def test_an_app_without_an_info_plist_is_refused(self):
        os.remove(os.path.join(self.app, "Contents", "Info.plist"))
        done = self.release()
        self.assertEqual(done.returncode, 2)
        self.assertIn("not an application bundle", done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
