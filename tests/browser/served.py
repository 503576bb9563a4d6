"""vantrel serve through the simulated meter's door (vantrel simulate), on a
free loopback port, for the tests that talk to it; and small HTTP helpers."""
import http.client
import json
import queue
import re
import signal
import subprocess
import threading
import time

START_LIMIT_S = 30


class Served:
    def __init__(self, vantrel, meter_options, interval="0", serve_options=(), listen="127.0.0.1:0"):
        command = [vantrel, "simulate", "--delay-ms", "0", *meter_options, "--",
                   vantrel, "serve", "--listen", listen, "--interval", interval, *serve_options]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.printed = ""
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line) for line in self.process.stdout] and None,
                         daemon=True).start()
        deadline = time.monotonic() + START_LIMIT_S
        while "Ctrl-C" not in self.printed:
            try:
                self.printed += lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                self.stop()
                raise AssertionError("serve did not start: " + self.printed + self.process.stderr.read())
        found = re.search(r"with the controls.*: (http://127\.0\.0\.1:(\d+)/)\?token=([0-9a-f]{32})\n", self.printed)
        assert found, self.printed
        self.base, self.port, self.token = found.group(1), int(found.group(2)), found.group(3)
        self.teacher_url = self.base + "?token=" + self.token

    def stop(self):
        """SIGTERM, which simulate passes on to serve (it leaves Ctrl-C to
        the terminal's process group); the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=20)
        finally:
            self.process.stderr.close()

    def request(self, method, path, body=None, headers=None):
        """(status, headers, body text)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read().decode("utf-8")
        finally:
            connection.close()

    def get_json(self, path):
        status, _, text = self.request("GET", path)
        assert status == 200, (path, status, text)
        return json.loads(text)

    def control(self, path, fields, token):
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        if token is not None:
            headers["Authorization"] = "Bearer " + token
        body = "&".join(k + "=" + v for k, v in fields.items())
        return self.request("POST", path, body=body, headers=headers)


def wait_for(condition, what, limit_s=60, step_s=0.2):
    """CONDITION's first true answer, asked again and again up to LIMIT_S;
    past it the test fails, saying WHAT did not happen."""
    deadline = time.monotonic() + limit_s
    while True:
        answer = condition()
        if answer:
            return answer
        if time.monotonic() > deadline:
            raise AssertionError("never happened: " + what)
        time.sleep(step_s)

