"""The desktop entry's launcher of the live page: with a simulated meter
on a pseudo-terminal it starts serve, hands the address with the control
token to the browser (a stand-in that keeps it), the page answers there,
and a hangup, as when the terminal is closed, ends the session with
serve's own status; without an adapter it refuses with one sentence.

    live_page_check.py LAUNCHER VANTREL
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

VANTREL = sys.argv.pop(2) if len(sys.argv) > 2 else None
LAUNCHER = sys.argv.pop(1) if len(sys.argv) > 1 else None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(done, seconds):
    deadline = time.monotonic() + seconds
    while not done() and time.monotonic() < deadline:
        time.sleep(0.05)
    return done()


class LivePage(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vantrel-live-page-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = dict(os.environ, VANTREL=VANTREL)

    def test_opens_the_page_with_the_token_and_ends_on_hangup(self):
        pty_path = os.path.join(self.dir, "pty")
        meter = subprocess.Popen([os.path.join(os.path.dirname(VANTREL), "vantrel-meter-sim"), "--mode", "fixed",
                                  "--fixed", "7.01,-120,24", "--delay-ms", "0", "--pty-path", pty_path])
        self.addCleanup(meter.wait, 10)
        self.addCleanup(meter.terminate)
        self.assertTrue(wait_for(lambda: os.path.exists(pty_path), 10))
        with open(pty_path) as f:
            device = f.read().strip()
        opened = os.path.join(self.dir, "opened")
        browser = os.path.join(self.dir, "browser")
        with open(browser, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" > {opened}.new && mv {opened}.new {opened}\n")
        os.chmod(browser, 0o755)
        port = free_port()
        launcher = subprocess.Popen(["bash", LAUNCHER, "--port", device, "--listen", f"127.0.0.1:{port}"],
                                    env=dict(self.env, VANTREL_BROWSER=browser), stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(wait_for(lambda: os.path.exists(opened), 30), "the browser was not opened")
            with open(opened) as f:
                url = f.read().strip()
            self.assertRegex(url, rf"^http://127\.0\.0\.1:{port}/\?token=[0-9a-f]+$")
            with urllib.request.urlopen(url, timeout=10) as page:
                self.assertEqual(page.status, 200)
        finally:
            launcher.send_signal(signal.SIGHUP)
            out, err = launcher.communicate(timeout=30)
        self.assertEqual(launcher.returncode, 0, err)
        self.assertIn(url, out)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", port), timeout=1).close()

    def test_without_an_adapter_one_sentence(self):
        if os.path.exists("/dev/vantrel"):
            self.skipTest("this machine has adapters under /dev/vantrel")
        done = subprocess.run(["bash", LAUNCHER], env=self.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 10)
        self.assertEqual(done.stderr, "vantrel: no single meter adapter under /dev/vantrel/: "
                                      "plug one in, or give --port DEVICE\n")


if __name__ == "__main__":
    unittest.main(verbosity=1)
