"""The package's udev rule, read with the grammar of udev's rules files and
run over the events of the adapters the teacher's guide lists, as udev
would run it: each adapter gets ID_MM_DEVICE_IGNORE=1, the group dialout
and its link under /dev/vantrel/; other serial devices, and removals, get
none of them. Broken rules of the same grammar are refused, so that the
reader is no rubber stamp.

    udev_rule_check.py RULES_FILE
"""
import fnmatch
import re
import sys
import unittest

RULES = sys.argv.pop(1) if len(sys.argv) > 1 else None

# The keys of udev's rules files: which take an {attribute}, and whether
# they match (==, !=), assign (=, +=, -=, :=) or both.
MATCH, ASSIGN = "match", "assign"
KEYS = {
    "ACTION": ({MATCH}, False), "DEVPATH": ({MATCH}, False), "KERNEL": ({MATCH}, False),
    "KERNELS": ({MATCH}, False), "SUBSYSTEM": ({MATCH}, False), "SUBSYSTEMS": ({MATCH}, False),
    "DRIVER": ({MATCH}, False), "DRIVERS": ({MATCH}, False), "ATTR": ({MATCH, ASSIGN}, True),
    "ATTRS": ({MATCH}, True), "SYSCTL": ({MATCH, ASSIGN}, True), "ENV": ({MATCH, ASSIGN}, True),
    "CONST": ({MATCH}, True), "TAG": ({MATCH, ASSIGN}, False), "TAGS": ({MATCH}, False),
    "TEST": ({MATCH}, True), "PROGRAM": ({MATCH}, False), "RESULT": ({MATCH}, False),
    "NAME": ({MATCH, ASSIGN}, False), "SYMLINK": ({MATCH, ASSIGN}, False),
    "OWNER": ({ASSIGN}, False), "GROUP": ({ASSIGN}, False), "MODE": ({ASSIGN}, False),
    "SECLABEL": ({ASSIGN}, True), "RUN": ({ASSIGN}, True), "IMPORT": ({ASSIGN}, True),
    "OPTIONS": ({ASSIGN}, False), "LABEL": ({ASSIGN}, False), "GOTO": ({ASSIGN}, False),
}
MATCH_OPS = ("==", "!=")
ASSIGN_OPS = ("=", "+=", "-=", ":=")
PAIR = re.compile(r'\s*([A-Z]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(?:,|$)')
BUILTINS = {"usb_id", "path_id", "input_id", "hwdb", "blkid", "net_id", "kmod", "keyboard", "btrfs"}


class RuleError(Exception):
    pass


def parse(text):
    """The rules as lists of (key, attribute, operator, value), with the
    file's grammar checked: known keys, their operators and attributes,
    quoted values, each GOTO to a LABEL further down, an action on each rule."""
    rules, labels, gotos = [], {}, []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        pairs, at = [], 0
        while at < len(line):
            m = PAIR.match(line, at)
            if not m:
                raise RuleError(f"line {number}: cannot read {line[at:]!r}")
            key, attribute, op, value = m.groups()
            if key not in KEYS:
                raise RuleError(f"line {number}: unknown key {key}")
            kinds, takes_attribute = KEYS[key]
            if (attribute is not None) != takes_attribute:
                raise RuleError(f"line {number}: {key} {'needs' if takes_attribute else 'takes no'} attribute")
            if op in MATCH_OPS and MATCH not in kinds or op in ASSIGN_OPS and ASSIGN not in kinds:
                raise RuleError(f"line {number}: {key} cannot take {op}")
            if key == "IMPORT" and attribute == "builtin" and value.split()[0] not in BUILTINS:
                raise RuleError(f"line {number}: no builtin {value}")
            pairs.append((key, attribute, op, value))
            at = m.end()
        if not any(op in ASSIGN_OPS for _, _, op, _ in pairs):
            raise RuleError(f"line {number}: a rule that only matches does nothing")
        for key, _, _, value in pairs:
            if key == "LABEL":
                labels[value] = len(rules)
            if key == "GOTO":
                gotos.append((number, len(rules), value))
        rules.append(pairs)
    for number, index, label in gotos:
        if labels.get(label, -1) <= index:
            raise RuleError(f"line {number}: GOTO {label} has no LABEL after it")
    return rules, labels


def matches(pattern, value):
    return any(fnmatch.fnmatchcase(value or "", p) for p in pattern.split("|"))


def substitute(value, device):
    value = re.sub(r"\$env\{([^}]*)\}", lambda m: device["env"].get(m.group(1), ""), value)
    return value.replace("$kernel", device["kernel"]).replace("%k", device["kernel"])


def run(rules_and_labels, device):
    """What the rules do to one event: the properties, group, mode and
    links they leave. device: action, kernel, subsystem, env, the parents'
    subsystems and attributes, and what each builtin would import."""
    rules, labels = rules_and_labels
    device = dict(device, env=dict(device.get("env", {})))
    result = {"group": None, "mode": None, "links": []}
    index = 0
    while index < len(rules):
        pairs, jump = rules[index], None
        own = {"ACTION": device["action"], "KERNEL": device["kernel"], "SUBSYSTEM": device["subsystem"]}

        def holds(key, attribute, op, value, parent=None):
            if key in own:
                found = own[key]
            elif key == "ENV":
                found = device["env"].get(attribute, "")
            elif key == "SUBSYSTEMS":
                found = parent["subsystem"]
            elif key == "ATTRS":
                found = parent["attrs"].get(attribute)
                if found is None:
                    return False
            else:
                raise RuleError(f"the checker cannot match {key}")
            return matches(value, found) == (op == "==")

        matching = [p for p in pairs if p[2] in MATCH_OPS]
        upward = [p for p in matching if p[0] in ("SUBSYSTEMS", "ATTRS")]
        here = [p for p in matching if p not in upward]
        # The upward keys must all hold at one device up the chain.
        ok = all(holds(*p) for p in here) and (
            not upward or any(all(holds(*p, parent=parent) for p in upward) for parent in device["parents"]))
        if ok:
            for key, attribute, op, value in pairs:
                if op in MATCH_OPS:
                    continue
                if key == "ENV":
                    device["env"][attribute] = substitute(value, device)
                elif key == "GROUP":
                    result["group"] = value
                elif key == "MODE":
                    result["mode"] = value
                elif key == "SYMLINK":
                    links = substitute(value, device).split()
                    result["links"] = links if op in ("=", ":=") else result["links"] + links
                elif key == "IMPORT":
                    device["env"].update(device.get("builtins", {}).get(value, {}))
                elif key == "GOTO":
                    jump = labels[value]
        index = jump if jump is not None else index + 1
    result["env"] = device["env"]
    return result


def usb_adapter(kernel, vendor, product, serial=None, path="pci-0000_00_14_0-usb-0_2_1_0", action="add"):
    """An adapter's event as the kernel gives it: the tty, its usb-serial
    port and interface, and the USB device with its ids (and serial)."""
    attrs = {"idVendor": vendor, "idProduct": product}
    if serial:
        attrs["serial"] = serial
    usb_id = {"ID_VENDOR_ID": vendor, "ID_MODEL_ID": product}
    if serial:
        usb_id["ID_SERIAL_SHORT"] = serial
    return {
        "action": action, "kernel": kernel, "subsystem": "tty",
        "parents": [{"subsystem": "usb-serial", "attrs": {"port_number": "0"}},
                    {"subsystem": "usb", "attrs": {"bInterfaceNumber": "00"}},
                    {"subsystem": "usb", "attrs": attrs},
                    {"subsystem": "pci", "attrs": {"vendor": "0x8086"}}],
        "builtins": {"usb_id": usb_id, "path_id": {"ID_PATH": path.replace("_", ":"), "ID_PATH_TAG": path}},
    }


# The adapters of the teacher's guide, each with the link it must get.
ADAPTERS = [
    ("FTDI FT232R", usb_adapter("ttyUSB0", "0403", "6001", "A50285BI"), "vantrel/A50285BI"),
    ("FTDI FT231X", usb_adapter("ttyUSB1", "0403", "6015", "DN04ABCD"), "vantrel/DN04ABCD"),
    ("Prolific PL2303 without a serial number", usb_adapter("ttyUSB2", "067b", "2303"),
     "vantrel/port-pci-0000_00_14_0-usb-0_2_1_0"),
    ("Silicon Labs CP2102", usb_adapter("ttyUSB3", "10c4", "ea60", "0001"), "vantrel/0001"),
    ("WCH CH340 without a serial number", usb_adapter("ttyUSB4", "1a86", "7523", path="pci-0000_00_14_0-usb-0_3_1_0"),
     "vantrel/port-pci-0000_00_14_0-usb-0_3_1_0"),
]

# Serial devices that are not the meter's adapters, and an adapter going.
OTHERS = [
    ("a USB modem on ttyACM0", usb_adapter("ttyACM0", "12d1", "1506", "MODEM01")),
    ("an FTDI chip of another product", usb_adapter("ttyUSB5", "0403", "6010", "FT2232")),
    ("an FT232R being unplugged", usb_adapter("ttyUSB0", "0403", "6001", "A50285BI", action="remove")),
    ("the PC's own first port", {"action": "add", "kernel": "ttyS0", "subsystem": "tty",
                                 "parents": [{"subsystem": "pnp", "attrs": {"id": "PNP0501"}}]}),
    ("an adapter's USB device itself", dict(usb_adapter("1-2", "0403", "6001", "A50285BI"), subsystem="usb")),
]


class PackagedRule(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(RULES) as f:
            cls.rules = parse(f.read())

    def test_each_listed_adapter_gets_the_three(self):
        for name, event, link in ADAPTERS:
            with self.subTest(name):
                done = run(self.rules, event)
                self.assertEqual(done["env"].get("ID_MM_DEVICE_IGNORE"), "1")
                self.assertEqual(done["group"], "dialout")
                self.assertEqual(done["links"], [link])

    def test_other_devices_and_removals_are_left_alone(self):
        for name, event in OTHERS:
            with self.subTest(name):
                done = run(self.rules, event)
                self.assertNotIn("ID_MM_DEVICE_IGNORE", done["env"])
                self.assertIsNone(done["group"])
                self.assertEqual(done["links"], [])


class Grammar(unittest.TestCase):
    def test_broken_rules_are_refused(self):
        cases = [
            ("unknown key", 'KERNAL=="ttyUSB*", GROUP="dialout"'),
            ("match on an assign-only key", 'GROUP=="dialout", MODE="0660"'),
            ("assign to a match-only key", 'SUBSYSTEMS="usb", GROUP="dialout"'),
            ("ATTRS without an attribute", 'ATTRS=="0403", GROUP="dialout"'),
            ("unquoted value", 'KERNEL==ttyUSB0, GROUP="dialout"'),
            ("no comma between pairs", 'KERNEL=="ttyUSB0" GROUP="dialout"'),
            ("GOTO without its LABEL", 'KERNEL=="ttyUSB0", GOTO="nowhere"'),
            ("GOTO to a LABEL above it", 'LABEL="back"\nKERNEL=="ttyUSB0", GOTO="back"'),
            ("a rule that only matches", 'KERNEL=="ttyUSB0", ATTRS{idVendor}=="0403"'),
            ("unknown builtin", 'IMPORT{builtin}="usbid"'),
        ]
        for name, text in cases:
            with self.subTest(name):
                with self.assertRaises(RuleError):
                    parse(text)

    def test_a_sound_rule_is_read_and_run(self):
        rules = parse('SUBSYSTEMS=="usb", ATTRS{idVendor}=="0403", ENV{X}="1", SYMLINK+="a/$env{ID_SERIAL_SHORT}"')
        done = run(rules, usb_adapter("ttyUSB0", "0403", "6001", "S1"))
        # The builtin was not imported, so the serial is not known yet.
        self.assertEqual((done["env"]["X"], done["links"]), ("1", ["a/"]))


if __name__ == "__main__":
    unittest.main(verbosity=1)
