#!/usr/bin/env python3
"""grants.json across two runs of the real shell with one configuration folder.

Each run is a page test (app/grants.js through run_page_test.py) with
XDG_CONFIG_HOME pointing at a folder kept between them. After each run the
file must hold exactly the grants made so far, newest first, in its compact
form, and no temporary file of its atomic write may stay behind.

PN_TESTSHELL names testshell, PN_DISPLAY_WRAPPER scripts/with-display.sh,
PN_IDENTIFIER the application identifier.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "..", "support", "run_page_test.py")
TESTSHELL = os.environ.get("PN_TESTSHELL", "")
IDENTIFIER = os.environ.get("PN_IDENTIFIER", "app.brindlemoss.desktop")

# A name with each character the file's JSON must escape (quotation mark,
# backslash, a control character) and some it must write as they are.
ODD = 'odd "quote" \\back\ttab é 😀.txt'
ODD_IN_JSON = 'odd \\"quote\\" \\\\back\\ttab é 😀.txt'


class GrantsFile(unittest.TestCase):

    def setUp(self):
        if not TESTSHELL or not os.path.exists(TESTSHELL):
            self.fail("PN_TESTSHELL must name testshell")
        self.tmp = tempfile.mkdtemp(prefix="pn-grants-file-")
        self.files = os.path.join(self.tmp, "files")
        self.config = os.path.join(self.tmp, "config")
        self.folder = os.path.join(self.config, IDENTIFIER)
        for name, text in [("launched.txt", "launched"), ("book/book.pnsheets", "book"),
                           ("book/other.txt", "other"), ("chosen/inside.txt", "inside"), (ODD, "odd"),
                           ("never.txt", "never")]:
            path = os.path.join(self.files, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_page(self, run, *args):
        params = {"page": "grants", "run": run, "files": self.files, "odd": ODD}
        command = [sys.executable, DRIVER, "--testshell", TESTSHELL, "--app", os.path.join(HERE, "app"),
                   "--params", json.dumps(params), "--env", "XDG_CONFIG_HOME=" + self.config]
        if os.environ.get("PN_DISPLAY_WRAPPER"):
            command += ["--display-wrapper", os.environ["PN_DISPLAY_WRAPPER"]]
        out = subprocess.run(command + ["--", *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=240)
        text = out.stdout.decode("utf-8", "replace")
        print(text, file=sys.stderr)
        self.assertEqual(out.returncode, 0, f"run {run} of the page failed:\n{text}")

    def grants_text(self):
        with open(os.path.join(self.folder, "grants.json"), "rb") as f:
            return f.read().decode("utf-8")

    def expected(self, files, dirs):
        """The file's text, written out by hand: keys are the paths as given."""
        quoted = lambda names: ",".join('"%s/%s"' % (self.files, n) for n in names)
        return '{"files":[%s],"dirs":[%s]}' % (quoted(files), quoted(dirs))

    def assert_no_temporary_file(self):
        left = [n for n in os.listdir(self.folder) if n.startswith(".grants.json.") and n.endswith(".tmp")]
        self.assertEqual(left, [])

    def test_grants_are_written_compactly_and_read_back_by_the_next_run(self):
        self.run_page(1, os.path.join(self.files, "launched.txt"), os.path.join(self.files, "book/book.pnsheets"))
        self.assertEqual(self.grants_text(), self.expected(
            ["saved.txt", "launched.txt", ODD_IN_JSON, "book/book.pnsheets"], ["chosen", "book"]))
        self.assert_no_temporary_file()

        self.run_page(2)
        self.assertEqual(self.grants_text(), self.expected(
            ["new.txt", "saved.txt", "launched.txt", ODD_IN_JSON, "book/book.pnsheets"], ["book", "chosen"]))
        self.assert_no_temporary_file()


if __name__ == "__main__":
    unittest.main(verbosity=2)
