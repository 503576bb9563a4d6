"""The package's systemd units, each unit's ExecStart run as systemd would
run it: the unit's specifiers filled in, its settings file, its user with
the group dialout and no new privileges, systemd's clean environment, its
state directory, against a simulated meter on a pseudo-terminal of the
group dialout (as the udev rule leaves an adapter) and the suite's broker.
Its output is what the journal would hold; its exit status, with the
unit's RestartPreventExitStatus, says whether systemd would try again.

The package's folders are stood in for by folders of the test's own:
/etc/vantrel, /var/lib/vantrel and /usr (the script beside the program of
this build). The unit's sandbox is made as systemd makes it, in a mount
namespace of its own whose root is the system's made read-only
(ProtectSystem=strict) but for the state folder and the meter's lock
folder, with /root and /home empty (ProtectHome); PrivateTmp is left out,
as the stand-ins live in /tmp. Run as root, which can make the sandbox and
become the unit's user; else skipped.
"""
import grp
import os
import pwd
import re
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

import pytest

from broker import free_port, password_of

SYSTEM = os.path.join(os.path.dirname(__file__), "..", "..", "debian", "system")
LAB = "services"

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root can run a unit as its user")

# sandbox ROOT STATE LOCKS -- COMMAND...: COMMAND in a mount namespace whose
# root is the system's, read-only but for STATE and LOCKS, as a unit's.
SANDBOX = """set -e
root=$1 state=$2 locks=$3
shift 4
mount --rbind / "$root"
mount --bind "$state" "$root$state"
mount --bind "$locks" "$root$locks"
mount -o remount,bind,ro "$root"
for home in /root /home; do
  if [ -d "$root$home" ]; then mount -t tmpfs -o ro,mode=0755 tmpfs "$root$home"; fi
done
cd "$root"
pivot_root . mnt
cd /
umount -l /mnt
exec "$@"
"""


def unit_settings(name):
    """The [Service] keys of a unit file, as lists of their values."""
    keys, section = {}, None
    with open(os.path.join(SYSTEM, name)) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Service]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys.setdefault(key, []).append(value)
    return keys


def service_user():
    """The unit's user where the package is installed, else nobody."""
    try:
        return pwd.getpwnam("vantrel")
    except KeyError:
        return pwd.getpwnam("nobody")


class Machine:
    """The folders of the package and the system, stood in for."""

    def __init__(self, vantrel):
        self.user = service_user()
        self.dialout = grp.getgrnam("dialout").gr_gid
        self.top = tempfile.mkdtemp(prefix="vantrel-services-")
        os.chmod(self.top, 0o755)
        self.etc = os.path.join(self.top, "etc", "vantrel")
        self.root = os.path.join(self.top, "root")
        # A lock folder of its own, sticky and open to all as /run/lock is:
        # a lock file that a killed reading of root's left in a shared one
        # would keep the unit's user from the meter.
        self.locks = os.path.join(self.top, "locks")
        self.state = os.path.join(self.top, "var", "lib", "vantrel")
        libexec = os.path.join(self.top, "usr", "libexec", "vantrel")
        bin_dir = os.path.join(self.top, "usr", "bin")
        for folder in (self.etc, libexec, bin_dir, self.root):
            os.makedirs(folder)
        shutil.copy(os.path.join(SYSTEM, "vantrel-service"), libexec)
        os.symlink(os.path.realpath(vantrel), os.path.join(bin_dir, "vantrel"))
        for path, _, _ in os.walk(self.top):
            os.chmod(path, 0o755)
        os.mkdir(self.locks)
        os.chmod(self.locks, 0o1777)

    def start_state(self):
        """StateDirectory=vantrel: made anew, the user's."""
        shutil.rmtree(self.state, ignore_errors=True)
        os.makedirs(self.state)
        os.chown(self.state, self.user.pw_uid, self.user.pw_gid)

    def write(self, name, text, mode=0o644, owner=False):
        path = os.path.join(self.etc, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        if owner:
            os.chown(path, self.user.pw_uid, self.user.pw_gid)
        return path

    def credentials(self, user, password=None):
        return self.write(f"{user}.credentials", f"{user}\n{password or password_of(user)}\n", 0o600, owner=True)

    def command(self, unit, instance=None):
        """The unit's ExecStart as systemd would run it, and its environment."""
        keys = unit_settings(unit)
        line = keys["ExecStart"][0].replace("%i", instance or "").replace("%%", "%")
        words = [re.sub(r"^/(etc/vantrel|var/lib/vantrel|usr)/", lambda m: f"{self.top}/{m.group(1)}/", w)
                 for w in shlex.split(line)]
        words = [w.replace("=/var/lib/vantrel/", f"={self.state}/") for w in words]
        assert keys["User"] == ["vantrel"] and keys["SupplementaryGroups"] == ["dialout"]
        assert keys["NoNewPrivileges"] == ["yes"]
        assert keys["ProtectSystem"] == ["strict"] and keys["ProtectHome"] == ["yes"]
        assert keys["StateDirectory"] == ["vantrel"]
        sandbox = ["unshare", "--mount", "--propagation", "private", "sh", "-c", SANDBOX, "sandbox",
                   self.root, self.state, self.locks, "--"]
        become = sandbox + ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}",
                            f"--groups={self.dialout}", "--no-new-privs", "--"]
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin", "LANG": "C.UTF-8",
               "USER": self.user.pw_name, "LOGNAME": self.user.pw_name, "HOME": self.state,
               "SHELL": "/usr/sbin/nologin", "STATE_DIRECTORY": self.state}
        env["VANTREL_LOCK_DIR"] = self.locks
        prevent = {int(code) for code in " ".join(keys.get("RestartPreventExitStatus", [])).split()}
        assert keys["Restart"] == ["on-failure"]
        return become + words, env, prevent

    def remove(self):
        shutil.rmtree(self.top, ignore_errors=True)


@pytest.fixture(scope="module")
def machine(vantrel):
    m = Machine(vantrel)
    yield m
    m.remove()


@pytest.fixture(scope="module")
def meter(vantrel, machine):
    """The simulated meter on a pseudo-terminal that the group dialout may
    read and write, as the udev rule leaves the meter's adapter."""
    pty_path = os.path.join(machine.top, "pty")
    sim = subprocess.Popen([os.path.join(os.path.dirname(vantrel), "vantrel-meter-sim"), "--mode", "fixed",
                            "--fixed", "6.86,12,21", "--delay-ms", "0", "--pty-path", pty_path])
    deadline = time.monotonic() + 10
    while not os.path.exists(pty_path) and time.monotonic() < deadline:
        time.sleep(0.05)
    with open(pty_path) as f:
        device = f.read().strip()
    os.chown(device, 0, machine.dialout)
    os.chmod(device, 0o660)
    yield device
    sim.terminate()
    sim.wait(10)


def start_unit(machine, unit, instance=None):
    machine.start_state()
    command, env, prevent = machine.command(unit, instance)
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    return process, prevent


def stop_unit(process):
    """As systemctl stop does: SIGTERM, and what the journal got."""
    process.send_signal(signal.SIGTERM)
    out, err = process.communicate(timeout=30)
    return process.returncode, out, err


def wait_listening(port, process):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and process.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def run_page_unit(machine, unit, port):
    """Starts a unit of a page, fetches the page, stops the unit; its
    standard output, once it ended well."""
    process, _ = start_unit(machine, unit)
    try:
        assert wait_listening(port, process), process.communicate(timeout=10)
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as page:
            assert page.status == 200
    finally:
        code, out, err = stop_unit(process)
    assert code == 0, err
    return out


def test_publish_unit_sends_the_meter_and_writes_only_faults(broker, machine, meter):
    bench = "bench07"
    machine.write(f"publish-{bench}.conf",
                  f"# bench 7\nbroker = {broker.url}\nlab = {LAB}\n  port={meter}  \n"
                  f"credentials = {machine.credentials(bench)}\ninterval = 0.5\n")
    subscriber = broker.subscriber([f"vantrel/{LAB}/{bench}/reading"])
    process, _ = start_unit(machine, "vantrel-publish@.service", bench)
    try:
        arrived = subscriber.wait_for(lambda messages: len(messages) >= 2, 30)
    finally:
        code, out, err = stop_unit(process)
        subscriber.client.loop_stop()
    assert arrived, f"no samples from the unit: {err}"
    assert b'"ph":6.86' in subscriber.messages[0][1] and b'"bench":"bench07"' in subscriber.messages[0][1]
    assert (code, out, err) == (0, "", "")
    store = os.path.join(machine.state, f"publish-{bench}.db")
    assert os.stat(store).st_uid == machine.user.pw_uid


def test_serve_unit_shows_the_page_with_its_address_in_the_journal(machine, meter):
    port = free_port()
    machine.write("serve.conf", f"listen = 127.0.0.1:{port}\nport = {meter}\ncalibrated = no\n")
    out = run_page_unit(machine, "vantrel-serve.service", port)
    assert re.search(rf"^vantrel: the live view, .*http://127\.0\.0\.1:{port}/\?token=[0-9a-f]+$", out, re.M), out
    assert os.path.exists(os.path.join(machine.state, "serve.db"))


def test_class_unit_shows_the_benches_of_the_broker(broker, machine):
    port = free_port()
    machine.write("class.conf", f"broker = {broker.url}\nlab = {LAB}\nlisten = 127.0.0.1:{port}\n"
                                f"credentials = {machine.credentials('class')}\n")
    run_page_unit(machine, "vantrel-class.service", port)
    assert os.path.exists(os.path.join(machine.state, "class.db"))


# A fault: the unit, its instance, its settings file (None: none written;
# PORT and BROKER stand for the meter's device and the broker's URL), the
# exit status, the sentence in the journal, and whether systemd tries again.
FAULTS = [
    ("unknown key", "vantrel-publish@.service", "bench08", "brokr = BROKER\n", 5,
     r'publish-bench08\.conf, line 1: publish has no setting "brokr"; its settings are: broker lab', False),
    ("key set twice", "vantrel-publish@.service", "bench08", "broker = BROKER\nport = PORT\nbroker = BROKER\n", 5,
     r'line 3: "broker" is set twice', False),
    ("line without a value", "vantrel-class.service", None, "broker = BROKER\nlab\n", 5,
     r'class\.conf, line 2: "lab" is not KEY = VALUE', False),
    ("no settings file", "vantrel-serve.service", None, None, 5,
     r"the settings file /.*/etc/vantrel/serve\.conf cannot be read: write it", False),
    ("refused login", "vantrel-publish@.service", "bench08", "broker = BROKER\nport = PORT\nCREDENTIALS wrong\n", 51,
     r"refused", False),
    ("class view's refused login", "vantrel-class.service", None,
     "broker = BROKER\nlisten = 127.0.0.1:FREE\nCREDENTIALS wrong\n", 51,
     r"refused", False),
    ("bad lab name", "vantrel-publish@.service", "bench08", "broker = BROKER\nport = PORT\nlab = a/b\n", 53,
     r"lab", False),
    ("not a serial line", "vantrel-serve.service", None,
     "port = /dev/null\nlisten = 127.0.0.1:FREE\n", 12,
     r"/dev/null is not a serial line", False),
    ("adapter unplugged", "vantrel-publish@.service", "bench08", "broker = BROKER\nport = /dev/vantrel/GONE\n", 10,
     r"no such device: /dev/vantrel/GONE", True),
    ("broker away", "vantrel-publish@.service", "bench08", "broker = mqtt://127.0.0.1:FREE\nport = PORT\n", 50,
     r"127\.0\.0\.1", True),
]


@pytest.mark.parametrize("name,unit,instance,settings,code,sentence,retried", FAULTS, ids=[f[0] for f in FAULTS])
def test_fault_is_one_sentence_and_its_status_says_whether_to_retry(broker, machine, meter, name, unit, instance,
                                                                     settings, code, sentence, retried):
    file = {"vantrel-publish@.service": f"publish-{instance}.conf", "vantrel-serve.service": "serve.conf",
            "vantrel-class.service": "class.conf"}[unit]
    path = os.path.join(machine.etc, file)
    if os.path.exists(path):
        os.remove(path)
    if settings is not None:
        user = instance or "class"
        settings = (settings.replace("BROKER", broker.url).replace("PORT", meter)
                    .replace("FREE", str(free_port()))
                    .replace("CREDENTIALS wrong", f"credentials = {machine.credentials(user, 'wrong')}"))
        machine.write(file, settings)
    process, prevent = start_unit(machine, unit, instance)
    out, err = process.communicate(timeout=60)
    said = [line for line in err.splitlines() if line.startswith("vantrel: ")]
    assert process.returncode == code, err
    assert len(said) == 1 and re.search(sentence, said[0]), err
    # Restart=on-failure: every failure is tried again, unless prevented.
    assert (code not in prevent) == retried, f"{code} with RestartPreventExitStatus {sorted(prevent)}"
