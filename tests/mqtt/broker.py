"""The one broker of the test suite: Debian's mosquitto on a free loopback
port, with a configuration of its own in a temporary folder.

  users     bench01 .. bench15 (password "pw-benchNN"), class ("pw-class")
  ACL       each bench writes only its own topics, vantrel/LAB/BENCH/# and
            its Home Assistant discovery topics homeassistant/sensor/BENCH/#
            (its user name is its bench name), and reads its own state;
            class only reads vantrel/#
            and homeassistant/#
  sessions  persistent, so that a subscriber's queued messages outlive a
            restart of the broker (stop() ends it with SIGTERM, after which
            it has saved them)
  TLS       a second listener (tls_url, mqtts://localhost:PORT) with a
            certificate for localhost and 127.0.0.1 from a CA of its own
            (ca_file); other_ca_file is a CA that signed nothing of it

Broker.start() and stop() are what the tests use to take it away and bring
it back on the same port; subscriber() gives a client that records every
message it receives; Killable runs a publisher that a test kills with
SIGKILL, as a bench that loses its power.
"""
import os
import pwd
import queue
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import pytest

import paho.mqtt.client as mqtt

BENCHES = [f"bench{n:02d}" for n in range(1, 16)]
CLASS_USER = "class"
MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"


def password_of(user):
    return f"pw-{user}"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vantrel-broker-")
        self.port = free_port()
        self.tls_port = free_port()
        self.process = None
        self._make_certificates()
        self._write_config()

    def _openssl(self, *arguments):
        subprocess.run(["openssl", *arguments], check=True, cwd=self.dir,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _make_certificates(self):
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        for ca in ("ca", "other-ca"):
            self._openssl("req", "-x509", *key, "-keyout", f"{ca}.key", "-out", f"{ca}.pem", "-days", "2",
                          "-subj", f"/CN=vantrel test {ca}")
        self._openssl("req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
        with open(os.path.join(self.dir, "server.ext"), "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        self._openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                      "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
        self.ca_file = os.path.join(self.dir, "ca.pem")
        self.other_ca_file = os.path.join(self.dir, "other-ca.pem")

    def _write_config(self):
        passwords = os.path.join(self.dir, "passwords")
        with open(passwords, "w") as f:
            for user in BENCHES + [CLASS_USER]:
                f.write(f"{user}:{password_of(user)}\n")
        os.chmod(passwords, 0o600)
        subprocess.run(["mosquitto_passwd", "-U", passwords], check=True)
        acl = os.path.join(self.dir, "acl")
        with open(acl, "w") as f:
            f.write("pattern write vantrel/+/%u/#\n"
                    "pattern read vantrel/+/%u/state\n"
                    "pattern write homeassistant/sensor/%u/#\n"
                    f"user {CLASS_USER}\n"
                    "topic read vantrel/#\n"
                    "topic read homeassistant/#\n")
        self.config = os.path.join(self.dir, "mosquitto.conf")
        with open(self.config, "w") as f:
            # Started by root, mosquitto would become the user mosquitto,
            # who cannot read this private folder: it stays who runs it.
            f.write(f"user {pwd.getpwuid(os.getuid()).pw_name}\n"
                    f"listener {self.port} 127.0.0.1\n"
                    "allow_anonymous false\n"
                    f"password_file {passwords}\n"
                    f"acl_file {acl}\n"
                    "persistence true\n"
                    f"persistence_location {self.dir}/\n"
                    "log_dest stderr\n"
                    "log_type error\n"
                    "log_type warning\n"
                    f"listener {self.tls_port} 127.0.0.1\n"
                    f"cafile {self.ca_file}\n"
                    f"certfile {self.dir}/server.pem\n"
                    f"keyfile {self.dir}/server.key\n")

    @property
    def url(self):
        return f"mqtt://127.0.0.1:{self.port}"

    @property
    def tls_url(self):
        return f"mqtts://localhost:{self.tls_port}"

    def start(self):
        self.process = subprocess.Popen([MOSQUITTO, "-c", self.config],
                                        stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, "log"), "a"))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"mosquitto ended with {self.process.returncode}: {self.log()}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("mosquitto does not listen")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(10)
        self.process = None

    def log(self):
        with open(os.path.join(self.dir, "log")) as f:
            return f.read()

    def remove(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def credentials_file(self, user, password=None, mode=0o600):
        """A credentials file for the publisher: user name, then password."""
        path = os.path.join(self.dir, f"credentials-{user}-{mode:o}-{password or ''}")
        with open(path, "w") as f:
            f.write(f"{user}\n{password if password is not None else password_of(user)}\n")
        os.chmod(path, mode)
        return path

    def subscriber(self, topics, client_id=None):
        return Subscriber(self, topics, client_id)


class Subscriber:
    """A client of the class user that keeps every message it receives, in
    order, as (topic, payload, arrival on the monotonic clock). With a
    client id its session persists across its reconnections and the
    broker's restarts."""

    def __init__(self, broker, topics, client_id=None):
        self.messages = []
        self.arrived = threading.Condition()
        persistent = client_id is not None
        self.client = mqtt.Client(client_id=client_id or "", clean_session=not persistent,
                                  protocol=mqtt.MQTTv311)
        self.client.username_pw_set(CLASS_USER, password_of(CLASS_USER))
        self.client.reconnect_delay_set(min_delay=1, max_delay=1)
        self.topics = topics
        subscribed = queue.Queue()
        self.client.on_connect = lambda c, u, f, rc: c.subscribe([(t, 1) for t in self.topics])
        self.client.on_subscribe = lambda c, u, mid, granted: subscribed.put(granted)
        self.client.on_message = self._keep
        self.client.connect("127.0.0.1", broker.port, keepalive=5)
        self.client.loop_start()
        granted = subscribed.get(timeout=10)
        if any(g == 0x80 for g in granted):
            raise RuntimeError(f"subscription to {topics} refused")

    def _keep(self, client, userdata, message):
        with self.arrived:
            self.messages.append((message.topic, message.payload, time.monotonic()))
            self.arrived.notify_all()

    def wait_for(self, done, timeout):
        """Waits until done(messages) holds; answers whether it did."""
        deadline = time.monotonic() + timeout
        with self.arrived:
            while not done(self.messages):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.arrived.wait(left)
            return True

    def on(self, topic):
        with self.arrived:
            return [payload for t, payload, _ in self.messages if t == topic]

    def close(self):
        self.client.disconnect()
        self.client.loop_stop()


def start_class_view(vantrel, broker_url, lab, *options):
    """serve --class on a free loopback port: (process, the read-only
    page's address) once it has printed it."""
    process = subprocess.Popen([vantrel, "serve", "--class", "--broker", broker_url, "--lab", lab,
                                "--listen", "127.0.0.1:0", *options],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line) for line in process.stdout], daemon=True).start()
    printed = ""
    while "Ctrl-C" not in printed:
        try:
            printed += lines.get(timeout=20)
        except queue.Empty:
            process.kill()
            raise AssertionError("serve --class did not start: " + printed + process.stderr.read())
    return process, re.search(r"read-only: (http://127\.0\.0\.1:\d+/)\n", printed).group(1)


@pytest.fixture(scope="session")
def broker():
    """The suite's broker fixture: one broker for a whole pytest session,
    whichever folder's tests ask for it (the conftests import it)."""
    b = Broker()
    b.start()
    yield b
    b.remove()


class Killable:
    """A command behind vantrel simulate (COMMAND[:at] the door, the rest
    the publisher) whose publisher's process id is known, for SIGKILL."""

    def __init__(self, command, at):
        self.folder = tempfile.mkdtemp(prefix="vantrel-killable-")
        pid_file = os.path.join(self.folder, "pid")
        command = list(command)
        command[at:at] = ["sh", "-c", 'echo $$ > "$0"; exec "$@"', pid_file]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.pid_file = pid_file

    def kill(self):
        """SIGKILL to the publisher; the door ends behind it. The lock file
        it leaves is removed, before a reader of another user meets it."""
        with open(self.pid_file) as f:
            killed = int(f.read())
        os.kill(killed, signal.SIGKILL)
        self.process.communicate(timeout=30)
        folder = os.environ.get("VANTREL_LOCK_DIR", "/run/lock")
        for name in os.listdir(folder):
            if not name.startswith("LCK.."):
                continue
            path = os.path.join(folder, name)
            # Other tests' lock files and turns come and go meanwhile.
            try:
                with open(path) as f:
                    if f.read().strip() == str(killed):
                        os.remove(path)
            except FileNotFoundError:
                pass
        shutil.rmtree(self.folder, ignore_errors=True)
