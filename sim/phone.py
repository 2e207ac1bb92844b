#!/usr/bin/env python3
"""A simulated Android phone for the real adb server.

It listens on a TCP port, speaks the adb *device* side of the wire protocol
and attaches itself to an adb server the way `adb connect` does. It answers
the shell commands, sync transfers, framebuffer reads and port forwards the
desktop program uses, over an in-memory file system. A small HTTP+JSON
control interface lets tests and demos change the phone and read back what
it received. See sim/README.md.

Python 3 standard library only.
"""

import argparse
import base64
import fnmatch
import http.server
import importlib.util
import json
import os
import posixpath
import queue
import re
import shlex
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

# --------------------------------------------------------------------------
# Wire protocol

A_SYNC = 0x434E5953
A_CNXN = 0x4E584E43
A_OPEN = 0x4E45504F
A_OKAY = 0x59414B4F
A_CLSE = 0x45534C43
A_WRTE = 0x45545257
A_AUTH = 0x48545541

VERSION_CHECKSUM = 0x01000000
VERSION_SKIP_CHECKSUM = 0x01000001
OUR_MAXDATA = 256 * 1024

COMMAND_NAMES = {A_SYNC: "SYNC", A_CNXN: "CNXN", A_OPEN: "OPEN", A_OKAY: "OKAY",
                 A_CLSE: "CLSE", A_WRTE: "WRTE", A_AUTH: "AUTH"}


def checksum(data):
    return sum(data) & 0xFFFFFFFF


def pack_message(command, arg0, arg1, data=b""):
    header = struct.pack("<6I", command, arg0, arg1, len(data), checksum(data),
                         command ^ 0xFFFFFFFF)
    return header + data


def recv_exact(sock, n):
    chunks = []
    while n > 0:
        chunk = sock.recv(min(n, 1 << 20))
        if not chunk:
            raise ConnectionError("peer closed")
        chunks.append(chunk)
        n -= len(chunk)
    return b"".join(chunks)


def log(*parts):
    print("[phone]", *parts, file=sys.stderr, flush=True)


# --------------------------------------------------------------------------
# In-memory file system

S_IFDIR = 0o040000
S_IFREG = 0o100000

ALIASES = {"/sdcard": "/mnt/sdcard"}
MODERN_ALIASES = {"/sdcard": "/storage/emulated/0", "/mnt/sdcard": "/storage/emulated/0",
                  "/storage/self/primary": "/storage/emulated/0"}


def norm_path(path):
    if not path.startswith("/"):
        path = "/" + path
    path = posixpath.normpath(path)
    if path.startswith("//"):
        path = path[1:]
    for alias, target in ALIASES.items():
        if path == alias or path.startswith(alias + "/"):
            path = target + path[len(alias):]
    return path


# Pushes and installs larger than this go to a file of the host, so that a
# game of several hundred megabytes never sits in the simulator's memory.
SPOOL_AT = 4 * 1024 * 1024
SPOOL_DIR = []


def spool_dir():
    if not SPOOL_DIR:
        SPOOL_DIR.append(tempfile.mkdtemp(prefix="simphone-spool-"))
    return SPOOL_DIR[0]


class Spool:
    """Bytes kept in a host file; behaves like the bytes where the phone reads them."""

    def __init__(self, path, size):
        self.path = path
        self.size = size

    def __len__(self):
        return self.size

    def __getitem__(self, key):
        if not isinstance(key, slice):
            raise TypeError("spooled data is read in slices")
        start, stop, _ = key.indices(self.size)
        with open(self.path, "rb") as f:
            f.seek(start)
            return f.read(max(0, stop - start))

    def __bytes__(self):
        return self[:]

    def decode(self, *args, **kwargs):
        return self[:].decode(*args, **kwargs)

    def __del__(self):
        try:
            os.unlink(self.path)
        except OSError:
            pass


class Sink:
    """Collects received bytes, in memory while small, spooled beyond SPOOL_AT."""

    def __init__(self):
        self.parts = []
        self.size = 0
        self.file = None
        self.path = None

    def write(self, data):
        if self.file is None and self.size + len(data) > SPOOL_AT:
            fd, self.path = tempfile.mkstemp(dir=spool_dir())
            self.file = os.fdopen(fd, "wb")
            for part in self.parts:
                self.file.write(part)
            self.parts = []
        if self.file is not None:
            self.file.write(data)
        else:
            self.parts.append(bytes(data))
        self.size += len(data)

    def finish(self):
        if self.file is None:
            return b"".join(self.parts)
        self.file.close()
        self.file = None
        return Spool(self.path, self.size)

    def discard(self):
        if self.file is not None:
            self.file.close()
            self.file = None
        if self.path:
            try:
                os.unlink(self.path)
            except OSError:
                pass
        self.parts = []


def receive_into(stream, size, sink):
    """Reads exactly size bytes of a stream into sink, a chunk at a time."""
    left = size
    while left > 0:
        chunk = stream.read_upto(left)
        sink.write(chunk)
        left -= len(chunk)


class Node:
    def __init__(self, is_dir, mode, data=b"", mtime=None):
        self.is_dir = is_dir
        self.mode = mode
        self.data = data
        self.mtime = int(mtime if mtime is not None else time.time())


class FileSystem:
    """Paths are absolute and normalised; directories are implied parents."""

    def __init__(self, modern=False):
        self.lock = threading.RLock()
        self.nodes = {"/": Node(True, 0o755)}
        self.denied = set()
        # Folders the shell user may pass through but not list.
        self.unlistable = set()
        if modern:
            for d in ("/system", "/system/app", "/system/priv-app", "/system/bin", "/data",
                      "/data/app", "/data/local", "/data/local/tmp", "/storage",
                      "/storage/emulated/0", "/cache"):
                self.mkdir(d)
            self.unlistable.add("/data/app")
            return
        for d in ("/system", "/system/app", "/system/bin", "/data", "/data/app",
                  "/data/app-private", "/data/local", "/data/local/tmp", "/mnt",
                  "/mnt/sdcard", "/mnt/asec", "/cache"):
            self.mkdir(d)
        self.denied.add("/data/app-private")

    def get(self, path):
        with self.lock:
            return self.nodes.get(norm_path(path))

    def mkdir(self, path, parents=True):
        path = norm_path(path)
        with self.lock:
            node = self.nodes.get(path)
            if node is not None:
                return node.is_dir
            parent = posixpath.dirname(path)
            if parent != path and parent not in self.nodes:
                if not parents:
                    return False
                self.mkdir(parent, True)
            self.nodes[path] = Node(True, 0o775)
            return True

    def write(self, path, data, mode=0o644, mtime=None):
        path = norm_path(path)
        with self.lock:
            self.mkdir(posixpath.dirname(path))
            self.nodes[path] = Node(False, mode & 0o7777, data if isinstance(data, Spool) else bytes(data), mtime)

    def remove(self, path, recursive=False):
        path = norm_path(path)
        with self.lock:
            node = self.nodes.get(path)
            if node is None:
                return False
            if node.is_dir:
                children = [p for p in self.nodes if p.startswith(path + "/")]
                if children and not recursive:
                    return False
                for p in children:
                    del self.nodes[p]
            del self.nodes[path]
            return True

    def rename(self, source, target):
        source, target = norm_path(source), norm_path(target)
        with self.lock:
            node = self.nodes.get(source)
            if node is None or node.is_dir:
                return False
            self.mkdir(posixpath.dirname(target))
            self.nodes[target] = self.nodes.pop(source)
            return True

    def children(self, path):
        path = norm_path(path)
        prefix = path.rstrip("/") + "/"
        with self.lock:
            return sorted(p for p in self.nodes
                          if p.startswith(prefix) and p != path and "/" not in p[len(prefix):])

    def glob(self, pattern):
        pattern = norm_path(pattern)
        with self.lock:
            depth = pattern.count("/")
            return sorted(p for p in self.nodes
                          if p.count("/") == depth and p != "/" and fnmatch.fnmatchcase(p, pattern))


# --------------------------------------------------------------------------
# The phone's state


DEFAULT_DF = """Filesystem             Size   Used   Free   Blksize
/dev                   487M    48K   487M   4096
/mnt/asec              487M     0K   487M   4096
/system               1204M   709M   495M   4096
/data                 5955M  1946M  4009M   4096
/cache                 123M     4M   119M   4096
/mnt/sdcard           7580M  2355M  5225M   32768
"""

BUSYBOX_BANNER = """BusyBox v1.35.0 (simulated) multi-call binary.
BusyBox is copyrighted by many authors between 1998-2015.
Licensed under GPLv2. See source distribution for detailed
copyright information.

Usage: busybox [function [arguments]...]
"""

SD_BUSYBOX = "/mnt/sdcard/busybox/busybox"

# A phone of today (Android 13 on arm64): what it does differently from the
# older phone above. See sim/README.md.
MODERN_FEATURES = ("shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir,apex,abb,"
                   "fixed_push_symlink_timestamp,abb_exec,remount_shell")

MODERN_DF = """Filesystem            1K-blocks     Used Available Use% Mounted on
/dev/block/dm-5         5066460  4894388    155688  97% /
tmpfs                   3903944     1412   3902532   1% /dev
/dev/block/dm-44      115058424 30498812  84428540  27% /data
/dev/fuse             115058424 30498812  84428540  27% /storage/emulated
"""

MODERN_PROPS = {
    "ro.build.display.id": "SIM.13.0.001",
    "ro.build.version.release": "13",
    "ro.build.version.sdk": "33",
    "ro.product.cpu.abi": "arm64-v8a",
    "ro.product.cpu.abilist": "arm64-v8a,armeabi-v7a,armeabi",
    "ro.sf.lcd_density": "440",
    "persist.sys.locale": "zh-CN",
}

# ELF e_machine of each ABI a pushed program may be built for.
ABI_MACHINES = {"arm64-v8a": (2, 183), "armeabi-v7a": (1, 40), "armeabi": (1, 40),
                "x86": (1, 3), "x86_64": (2, 62)}

TOYBOX_BANNER = "acpi base64 basename cat chmod df echo getprop ls mkdir rm toybox\n"


class Result:
    """What one command of the phone's shell wrote, apart, and how it ended."""

    def __init__(self, out="", err="", status=0):
        self.out, self.err, self.status = out, err, status


def as_result(value):
    return value if isinstance(value, Result) else Result(value or "")


def failed(text, status=1):
    return Result("", text, status)


class Phone:
    def __init__(self, args):
        self.lock = threading.RLock()
        self.args = args
        self.profile = getattr(args, "profile", "classic")
        self.modern = self.profile == "modern"
        if self.modern:
            ALIASES.clear()
            ALIASES.update(MODERN_ALIASES)
        self.fs = FileSystem(self.modern)
        self.model = args.model
        self.state = args.state  # device | recovery | offline | unauthorized
        self.getprop = {
            "ro.product.model": args.model,
            "ro.product.name": "simphone",
            "ro.product.device": "simphone",
            "ro.product.manufacturer": "Sim",
            "ro.baseband": "M8960A-SIM-1.0",
            "ro.bootloader": "SIMBOOT-2.1",
            "ro.build.display.id": "SIM.4.0.4.001",
            "ro.build.version.release": "4.0.4",
            "ro.build.version.sdk": "15",
            "gsm.operator.alpha": "中国移动",
            # An older phone has no ABI list, only its two ABIs, and keeps
            # language and country apart.
            "ro.product.cpu.abi": "armeabi-v7a",
            "ro.product.cpu.abi2": "armeabi",
            "ro.sf.lcd_density": "240",
            "persist.sys.language": "zh",
            "persist.sys.country": "CN",
        }
        if self.modern:
            self.getprop.update(MODERN_PROPS)
            for key in ("ro.product.cpu.abi2", "persist.sys.language", "persist.sys.country"):
                del self.getprop[key]
        self.df = MODERN_DF if self.modern else DEFAULT_DF
        self.storage_full = False
        self.install_delay_ms = 0
        self.df_delay_ms = 0
        self.install_fail = ""
        # Phones sold in China often ask the user to confirm every install over
        # USB: "" (no question), "accept", "refuse" or "ignore" (nobody answers),
        # decided after install_confirm_ms.
        self.install_confirm = ""
        self.install_confirm_ms = 0
        self.ls_colour = False
        self.system_busybox = False
        self.sd_folder = "/storage/emulated/0" if self.modern else "/mnt/sdcard"
        self.install_location = 0
        # Install sessions: id -> {"flags", "parts": {name: bytes or Spool}}.
        self.sessions = {}
        self.next_session = 1000 + (os.getpid() % 1000)
        # A push (sync SEND) fails after this many bytes, leaving the part it
        # wrote (-1: off), as storage that runs out midway does.
        self.push_fail_at = -1
        # Bytes per second the phone takes of pushes and installs (0: as fast as they come).
        self.receive_rate = 0
        self.framebuffer = {"width": 720, "height": 1280, "format": "RGBA8888",
                            "header": {}, "stall_after": -1}
        # A fault for the next answers of one service: {"service": prefix,
        # "at": byte, "mode": "cut" | "drop" | "stall", "times": n}.
        self.fault = {}
        self.apps = {}  # package -> dict
        self.received = []
        self.port = 0
        self.control_port = 0
        self.adb_port = args.adb_port
        self.unplugged = False
        self.transports = set()
        self.attached = False
        self.reattach_wake = threading.Event()
        self.frame_cache = {}
        self.agent = load_agent_plugin()

    # -- bookkeeping
    @property
    def serial(self):
        return "127.0.0.1:%d" % self.port

    def record(self, entry):
        with self.lock:
            entry["seq"] = len(self.received)
            self.received.append(entry)

    def snapshot(self):
        with self.lock:
            return {
                "serial": self.serial, "port": self.port, "control_port": self.control_port,
                "adb_port": self.adb_port, "state": self.state, "model": self.model,
                "profile": self.profile,
                "attached": bool(self.transports), "unplugged": self.unplugged,
                "storage_full": self.storage_full, "install_location": self.install_location,
                "install_delay_ms": self.install_delay_ms, "df_delay_ms": self.df_delay_ms,
                "install_fail": self.install_fail,
                "install_confirm": self.install_confirm, "install_confirm_ms": self.install_confirm_ms,
                "sessions": sorted(self.sessions), "push_fail_at": self.push_fail_at,
                "receive_rate": self.receive_rate,
                "ls_colour": self.ls_colour, "sd_folder": self.sd_folder,
                "system_busybox": self.system_busybox,
                "busybox_installed": self.sd_busybox_ready(),
                "framebuffer": self.framebuffer,
                "apps": [dict(a, apk_bytes=None) for a in self.apps.values()],
            }

    def sd_busybox_ready(self):
        node = self.fs.get(SD_BUSYBOX)
        return node is not None and not node.is_dir and bool(node.mode & 0o111)

    def banner(self):
        kind = "recovery" if self.state == "recovery" else "device"
        return ("%s::ro.product.name=%s;ro.product.model=%s;ro.product.device=%s;features=%s"
                % (kind, self.getprop.get("ro.product.name", ""), self.model,
                   self.getprop.get("ro.product.device", ""),
                   MODERN_FEATURES if self.modern else "")).encode()

    def configure(self, cfg):
        reconnect = False
        with self.lock:
            if "model" in cfg:
                self.model = str(cfg["model"])
                self.getprop["ro.product.model"] = self.model
                reconnect = True
            if "getprop" in cfg:
                for k, v in dict(cfg["getprop"]).items():
                    if v is None:
                        self.getprop.pop(k, None)
                    else:
                        self.getprop[str(k)] = str(v)
                if "ro.product.model" in cfg["getprop"]:
                    self.model = self.getprop.get("ro.product.model", "")
            if "df" in cfg:
                self.df = str(cfg["df"])
            for key in ("storage_full", "ls_colour", "system_busybox"):
                if key in cfg:
                    setattr(self, key, bool(cfg[key]))
            if "install_delay_ms" in cfg:
                self.install_delay_ms = int(cfg["install_delay_ms"])
            if "receive_rate" in cfg:
                self.receive_rate = int(cfg["receive_rate"])
            if "push_fail_at" in cfg:
                self.push_fail_at = int(cfg["push_fail_at"])
            if "df_delay_ms" in cfg:
                self.df_delay_ms = int(cfg["df_delay_ms"])
            if "install_fail" in cfg:
                self.install_fail = str(cfg["install_fail"] or "")
            if "install_confirm" in cfg:
                answer = str(cfg["install_confirm"] or "")
                if answer not in ("", "accept", "refuse", "ignore"):
                    raise ValueError("unknown install_confirm %r" % answer)
                self.install_confirm = answer
            if "install_confirm_ms" in cfg:
                self.install_confirm_ms = int(cfg["install_confirm_ms"])
            for key in ("sd_folder", "sdFolder"):
                if key in cfg:
                    self.sd_folder = norm_path(str(cfg[key]))
                    self.fs.mkdir(self.sd_folder)
            if "framebuffer" in cfg:
                fb = dict(cfg["framebuffer"])
                for key in ("width", "height", "stall_after"):
                    if key in fb:
                        self.framebuffer[key] = int(fb[key])
                if "format" in fb:
                    if fb["format"] not in FORMATS:
                        raise ValueError("unknown framebuffer format %r" % fb["format"])
                    self.framebuffer["format"] = fb["format"]
                if "header" in fb:
                    self.framebuffer["header"] = {str(k): int(v) for k, v in dict(fb["header"] or {}).items()}
            if "fault" in cfg:
                fault = dict(cfg["fault"] or {})
                if fault and fault.get("mode", "cut") not in ("cut", "drop", "stall"):
                    raise ValueError("unknown fault mode %r" % fault.get("mode"))
                self.fault = fault
            if "state" in cfg:
                if cfg["state"] not in ("device", "recovery", "offline", "unauthorized"):
                    raise ValueError("unknown state %r" % cfg["state"])
                reconnect = reconnect or cfg["state"] != self.state
                self.state = cfg["state"]
        if reconnect and not self.unplugged and self.transports:
            # A new banner or state needs a new handshake, as when the phone reboots.
            self.drop_transports()

    # -- attach / detach through the adb server's host protocol
    def host_request(self, service, timeout=3.0):
        with socket.create_connection(("127.0.0.1", self.adb_port), timeout=timeout) as s:
            s.sendall(b"%04x%s" % (len(service), service.encode()))
            status = recv_exact(s, 4)
            try:
                length = int(recv_exact(s, 4), 16)
                text = recv_exact(s, length).decode(errors="replace")
            except (ConnectionError, ValueError):
                text = ""
            return status == b"OKAY", text

    def attach_once(self):
        try:
            ok, text = self.host_request("host:connect:" + self.serial)
        except OSError:
            return False
        return ok and "connected to" in text

    def reattach_loop(self):
        """Attach, and attach again whenever the server we were on went away."""
        while True:
            self.reattach_wake.wait(0.3)
            self.reattach_wake.clear()
            if self.unplugged or self.transports:
                continue
            if self.attach_once():
                # Give the server time to open its connection before trying again.
                for _ in range(20):
                    if self.transports or self.unplugged:
                        break
                    time.sleep(0.1)

    def unplug(self):
        with self.lock:
            self.unplugged = True
        try:
            self.host_request("host:disconnect:" + self.serial)
        except OSError:
            pass
        self.drop_transports()
        self.wait_for(lambda: not self.transports, 5)

    def replug(self):
        with self.lock:
            self.unplugged = False
        self.reattach_wake.set()
        return self.wait_for(lambda: bool(self.transports), 10)

    def drop_transports(self):
        for t in list(self.transports):
            t.close()

    def wait_for(self, predicate, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if predicate():
                return True
            time.sleep(0.05)
        return predicate()

    # -- apps
    def badging(self, data):
        aapt = self.args.aapt or shutil.which("aapt")
        if not aapt:
            return None
        if isinstance(data, Spool):
            name, own = data.path, False
        else:
            with tempfile.NamedTemporaryFile(suffix=".apk", delete=False) as f:
                f.write(data)
                name, own = f.name, True
        try:
            out = subprocess.run([aapt, "d", "badging", name], capture_output=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            return None
        finally:
            if own:
                os.unlink(name)
        text = out.stdout.decode("utf-8", errors="replace")
        m = re.search(r"package: name='([^']*)' versionCode='([^']*)' versionName='([^']*)'", text)
        if out.returncode != 0 or not m:
            return None
        label = re.search(r"application-label:'([^']*)'", text) or re.search(r"application: label='([^']*)'", text)
        split = re.search(r"^package: .* split='([^']*)'", text, re.M)
        return {"package": m.group(1), "version_code": m.group(2), "version_name": m.group(3),
                "label": label.group(1) if label else "", "split": split.group(1) if split else ""}

    def split_required(self, data):
        """Whether a base APK says it cannot run without a split."""
        aapt = self.args.aapt or shutil.which("aapt")
        if not aapt or not isinstance(data, Spool) and not data:
            return False
        if isinstance(data, Spool):
            name, own = data.path, False
        else:
            with tempfile.NamedTemporaryFile(suffix=".apk", delete=False) as f:
                f.write(data)
                name, own = f.name, True
        try:
            out = subprocess.run([aapt, "d", "xmltree", name, "AndroidManifest.xml"],
                                 capture_output=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            return False
        finally:
            if own:
                os.unlink(name)
        return re.search(rb"isSplitRequired\([^)]*\)=\(type 0x12\)0xffffffff", out.stdout) is not None

    def app_path(self, package, location, basename=None):
        if self.modern and location == "system":
            name = posixpath.splitext(basename or package + ".apk")[0]
            return "/system/app/%s/%s.apk" % (name, name)
        if self.modern and location == "internal":
            def token():
                return base64.urlsafe_b64encode(os.urandom(16)).decode().rstrip("=")
            return "/data/app/~~%s==/%s-%s==/base.apk" % (token(), package, token())
        if location == "system":
            return "/system/app/%s" % (basename or package + ".apk")
        if location in ("asec", "sdcard"):
            return "/mnt/asec/%s-1/pkg.apk" % package
        if location == "sd-ext":
            return "%s/%s-1/pkg.apk" % (self.sd_folder.rstrip("/"), package)
        return "/data/app/%s-1.apk" % package

    def place_app(self, info, data, location, basename=None, splits=None):
        """Installs an app; splits (split name -> bytes) lie beside the base as
        split_<name>.apk, in a folder of the app's own as Android 5.0 and later keep them."""
        with self.lock:
            old = self.apps.get(info["package"])
            if old:
                self.remove_files(old)
            path = self.app_path(info["package"], location, basename)
            if splits and posixpath.basename(path) != "base.apk":
                folder = posixpath.dirname(path) if location in ("asec", "sdcard", "sd-ext") \
                    else "/data/app/%s-1" % info["package"]
                path = folder + "/base.apk"
            self.fs.write(path, data, 0o644)
            split_paths = []
            for name in sorted(splits or {}):
                split_path = "%s/split_%s.apk" % (posixpath.dirname(path), name)
                self.fs.write(split_path, splits[name], 0o644)
                split_paths.append(split_path)
            app = dict(info, location=location, path=path, size=len(data),
                       mtime=self.fs.get(path).mtime)
            if split_paths:
                app["split_paths"] = split_paths
            self.apps[info["package"]] = app
            return app

    def remove_app(self, package):
        with self.lock:
            app = self.apps.pop(package, None)
            if not app:
                return False
            self.remove_files(app)
            return True

    def remove_files(self, app):
        self.fs.remove(app["path"])
        for split_path in app.get("split_paths", []):
            self.fs.remove(split_path)
        if app.get("split_paths") and not app["path"].startswith("/data/app/~~") \
                and app["location"] not in ("asec", "sd-ext"):
            self.fs.remove(posixpath.dirname(app["path"]), recursive=True)
        if app["location"] in ("asec", "sd-ext"):
            self.fs.remove(posixpath.dirname(app["path"]), recursive=True)
        elif self.modern and app["path"].startswith("/data/app/~~"):
            self.fs.remove(posixpath.dirname(posixpath.dirname(app["path"])), recursive=True)
        elif self.modern and app["location"] == "system":
            self.fs.remove(posixpath.dirname(app["path"]), recursive=True)


# --------------------------------------------------------------------------
# Framebuffer pictures
#
# The picture is a function of (x, y):  red = x & 255, green = y & 255,
# blue = (x + y) & 255, alpha = 255. Formats place these components as their
# names say; RGB565 keeps the top 5/6/5 bits.

FORMATS = {
    # name: (bpp, red off/len, blue off/len, green off/len, alpha off/len)
    "RGBA8888": (32, 0, 8, 16, 8, 8, 8, 24, 8),
    "RGBX8888": (32, 0, 8, 16, 8, 8, 8, 24, 0),
    "BGRA8888": (32, 16, 8, 0, 8, 8, 8, 24, 8),
    "RGB565": (16, 11, 5, 0, 5, 5, 6, 0, 0),
}


def build_frame(width, height, fmt):
    xs = bytes(x & 255 for x in range(width))
    diag = bytes(i & 255 for i in range(width + 256))
    rows = []
    if fmt == "RGB565":
        # low byte: (g>>2 & 7) << 5 | b >> 3 ; high byte: (r >> 3) << 3 | g >> 5
        lo_tables = [bytes(((g >> 2) & 7) << 5 | (b >> 3) for b in range(256)) for g in range(256)]
        hi_tables = [bytes(((r >> 3) << 3) | (g >> 5) for r in range(256)) for g in range(256)]
        for y in range(height):
            g = y & 255
            row = bytearray(width * 2)
            row[0::2] = diag[g:g + width].translate(lo_tables[g])
            row[1::2] = xs.translate(hi_tables[g])
            rows.append(bytes(row))
        return b"".join(rows)
    bpp, roff, _, boff, _, goff, _, aoff, alen = FORMATS[fmt]
    ones = b"\xff" * width
    for y in range(height):
        g = y & 255
        row = bytearray(width * 4)
        row[roff // 8::4] = xs
        row[goff // 8::4] = bytes([g]) * width
        row[boff // 8::4] = diag[g:g + width]
        row[aoff // 8::4] = ones
        rows.append(bytes(row))
    return b"".join(rows)


# --------------------------------------------------------------------------
# Streams: one per OPEN


class StreamClosed(Exception):
    pass


class Stream:
    def __init__(self, transport, local_id, remote_id, service):
        self.transport = transport
        self.local_id = local_id
        self.remote_id = remote_id
        self.service = service
        self.inbound = queue.Queue()
        self.buffer = b""
        self.acked = threading.Event()
        self.acked.set()
        self.closed = threading.Event()
        self.sent_close = False
        self.sent = 0

    # host -> phone
    def feed(self, data):
        self.inbound.put(data)

    def read_some(self, timeout=None):
        if self.buffer:
            data, self.buffer = self.buffer, b""
            return data
        try:
            data = self.inbound.get(timeout=timeout)
        except queue.Empty:
            return b""
        if data is None:
            raise StreamClosed()
        return data

    def read_exact(self, n):
        while len(self.buffer) < n:
            data = self.inbound.get()
            if data is None:
                raise StreamClosed()
            self.buffer += data
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def read_upto(self, n):
        """At most n bytes, at least one: what has arrived, without gathering more."""
        if not self.buffer:
            data = self.inbound.get()
            if data is None:
                raise StreamClosed()
            self.buffer = data
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    # phone -> host, one WRTE in flight at a time
    def write(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        at = self.fault_point(len(data))
        if at is None:
            self.sent += len(data)
            return self.send_data(data)
        self.send_data(data[:at])
        self.sent += at
        self.fail_here()

    def fault_point(self, size):
        """Where in the next size bytes a configured fault strikes, or None."""
        phone = self.transport.phone
        with phone.lock:
            fault = phone.fault
            if not fault or not self.service.startswith(str(fault.get("service", ""))):
                return None
            at = int(fault.get("at", 0))
            if self.sent + size <= at and size > 0:
                return None
            if getattr(self, "fault_mode", None) is None:
                self.fault_mode = fault.get("mode", "cut")
                times = int(fault.get("times", 1)) - 1
                if times <= 0:
                    phone.fault = {}
                else:
                    fault["times"] = times
            return max(0, at - self.sent)

    def fail_here(self):
        phone = self.transport.phone
        phone.record({"type": "fault", "service": self.service, "mode": self.fault_mode, "at": self.sent})
        if self.fault_mode == "stall":
            self.closed.wait()  # hold the stream open, send nothing more
        elif self.fault_mode == "drop":
            self.transport.close()  # the whole connection, as a pulled cable
        raise StreamClosed()

    def send_data(self, data):
        view = memoryview(data)
        limit = self.transport.max_payload
        while view:
            while not self.acked.wait(0.5):
                if self.closed.is_set():
                    raise StreamClosed()
            if self.closed.is_set():
                raise StreamClosed()
            self.acked.clear()
            chunk, view = view[:limit], view[limit:]
            self.transport.send(A_WRTE, self.local_id, self.remote_id, bytes(chunk))

    def on_okay(self):
        self.acked.set()

    def on_close(self):
        self.closed.set()
        self.acked.set()
        self.inbound.put(None)

    def close(self):
        if not self.sent_close:
            self.sent_close = True
            # Wait for the last write to be acknowledged, so no data is lost.
            deadline = time.time() + 5
            while not self.acked.wait(0.1) and time.time() < deadline and not self.closed.is_set():
                pass
            self.transport.send(A_CLSE, self.local_id, self.remote_id)
        self.transport.forget(self)


class Transport:
    """One connection from the adb server."""

    def __init__(self, phone, sock):
        self.phone = phone
        self.sock = sock
        self.send_lock = threading.Lock()
        self.streams = {}
        self.next_id = 1
        self.max_payload = 4096
        self.version = VERSION_SKIP_CHECKSUM
        self.online = False

    def send(self, command, arg0, arg1, data=b""):
        with self.send_lock:
            try:
                self.sock.sendall(pack_message(command, arg0, arg1, data))
            except OSError:
                pass

    def forget(self, stream):
        with self.phone.lock:
            self.streams.pop(stream.local_id, None)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def run(self):
        phone = self.phone
        with phone.lock:
            phone.transports.add(self)
        try:
            while True:
                header = recv_exact(self.sock, 24)
                command, arg0, arg1, length, check, magic = struct.unpack("<6I", header)
                if magic != command ^ 0xFFFFFFFF:
                    log("bad magic, dropping connection")
                    break
                data = recv_exact(self.sock, length) if length else b""
                if self.version < VERSION_SKIP_CHECKSUM and checksum(data) != check:
                    log("bad checksum on", COMMAND_NAMES.get(command, hex(command)))
                    continue
                self.dispatch(command, arg0, arg1, data)
        except (ConnectionError, OSError):
            pass
        finally:
            with phone.lock:
                phone.transports.discard(self)
                streams = list(self.streams.values())
                self.streams.clear()
            for s in streams:
                s.on_close()
            try:
                self.sock.close()
            except OSError:
                pass
            phone.reattach_wake.set()

    def dispatch(self, command, arg0, arg1, data):
        phone = self.phone
        if command == A_CNXN:
            self.version = min(arg0, phone.args.protocol_version)
            self.max_payload = max(1024, min(arg1, OUR_MAXDATA))
            if phone.state == "offline":
                return
            if phone.state == "unauthorized":
                self.send(A_AUTH, 1, 0, os.urandom(20))
                return
            self.online = True
            self.send(A_CNXN, self.version, OUR_MAXDATA, phone.banner())
        elif command == A_AUTH:
            # No key is ever accepted: the phone stays unauthorized.
            if arg0 == 2:
                self.send(A_AUTH, 1, 0, os.urandom(20))
        elif not self.online:
            return
        elif command == A_OPEN:
            service = data.rstrip(b"\0").decode("utf-8", errors="replace")
            with phone.lock:
                local_id = self.next_id
                self.next_id += 1
                stream = Stream(self, local_id, arg0, service)
                self.streams[local_id] = stream
            threading.Thread(target=serve_stream, args=(phone, stream), daemon=True).start()
        elif command == A_OKAY:
            stream = self.streams.get(arg1)
            if stream:
                stream.on_okay()
        elif command == A_WRTE:
            stream = self.streams.get(arg1)
            if stream:
                stream.feed(data)
                rate = phone.receive_rate
                if rate > 0:
                    # A slow cable: the next message may come only when this one is through.
                    time.sleep(len(data) / rate)
                self.send(A_OKAY, arg1, arg0)
        elif command == A_CLSE:
            stream = self.streams.get(arg1)
            if stream:
                stream.on_close()
                self.forget(stream)


def serve_stream(phone, stream):
    service = stream.service
    phone.record({"type": "open", "service": service})
    handler = None
    if service.startswith("shell:"):
        handler = serve_shell
    elif phone.modern and service.startswith("shell,"):
        handler = serve_shell_v2
    elif phone.modern and service.startswith("exec:"):
        handler = serve_exec
    elif phone.modern and service.startswith("abb_exec:"):
        handler = serve_abb_exec
    elif service == "sync:":
        handler = serve_sync
    elif service == "framebuffer:":
        handler = serve_framebuffer
    elif service.startswith("tcp:"):
        handler = serve_tcp
    elif service.startswith("remount:"):
        handler = lambda p, s: s.write("remount succeeded\n")
    if handler is None:
        stream.transport.send(A_CLSE, 0, stream.remote_id)
        stream.transport.forget(stream)
        return
    if handler is serve_tcp:
        handler(phone, stream)
        return
    stream.transport.send(A_OKAY, stream.local_id, stream.remote_id)
    try:
        handler(phone, stream)
    except StreamClosed:
        pass
    except Exception as e:  # a fault in the simulator must not take the phone down
        log("service %r failed: %r" % (service, e))
    finally:
        stream.close()


# --------------------------------------------------------------------------
# shell:


def serve_shell(phone, stream):
    command = stream.service[len("shell:"):]
    if command.strip():
        # The old shell service has one channel: error text comes with the output.
        result = run_shell(phone, command, stream)
        stream.write(result.out)
        return
    # Interactive: one command per line, a prompt after each.
    stream.write("$ ")
    pending = b""
    while True:
        pending += stream.read_some()
        while b"\n" in pending or b"\r" in pending:
            line, _, pending = pending.replace(b"\r", b"\n").partition(b"\n")
            text = line.decode("utf-8", errors="replace").strip()
            if text == "exit":
                return
            if text:
                phone.record({"type": "shell", "command": text})
                stream.write(run_shell(phone, text, stream).out)
            stream.write("$ ")


# Shell protocol v2 packets: one id byte, a little-endian length, the data.
V2_STDIN, V2_STDOUT, V2_STDERR, V2_EXIT, V2_CLOSE_STDIN = 0, 1, 2, 3, 4


def v2_packet(kind, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return struct.pack("<BI", kind, len(data)) + data


def serve_shell_v2(phone, stream):
    """shell,v2,raw:CMD - standard output and error apart, then the exit status."""
    options, _, command = stream.service[len("shell,"):].partition(":")
    if not command.strip():
        # Interactive: commands arrive as stdin packets, one per line.
        pending = b""
        while True:
            kind = stream.read_exact(1)[0]
            length = struct.unpack("<I", stream.read_exact(4))[0]
            data = stream.read_exact(length) if length else b""
            if kind == V2_CLOSE_STDIN:
                stream.write(v2_packet(V2_EXIT, b"\0"))
                return
            if kind != V2_STDIN:
                continue
            pending += data
            while b"\n" in pending:
                line, _, pending = pending.partition(b"\n")
                text = line.decode("utf-8", errors="replace").strip()
                if text == "exit":
                    stream.write(v2_packet(V2_EXIT, b"\0"))
                    return
                if text:
                    phone.record({"type": "shell", "command": text})
                    result = run_shell(phone, text, stream, merge=False)
                    if result.out:
                        stream.write(v2_packet(V2_STDOUT, result.out))
                    if result.err:
                        stream.write(v2_packet(V2_STDERR, result.err))
    result = run_shell(phone, command, stream, merge=False)
    if result.out:
        stream.write(v2_packet(V2_STDOUT, result.out))
    if result.err:
        stream.write(v2_packet(V2_STDERR, result.err))
    stream.write(v2_packet(V2_EXIT, bytes([result.status & 0xFF])))


def serve_exec(phone, stream):
    """exec:CMD - raw, error text merged; `cmd package install -S N` reads the APK."""
    command = stream.service[len("exec:"):]
    try:
        words = shlex.split(command)
    except ValueError as e:
        stream.write("/system/bin/sh: syntax error: %s\n" % e)
        return
    if words[:3] == ["cmd", "package", "install"]:
        stream.write(streamed_install(phone, words[3:], stream))
        return
    result = run_shell(phone, command, stream)
    stream.write(result.out)


def serve_abb_exec(phone, stream):
    """abb_exec:SERVICE\\0ARG\\0... - the binder call adb uses for streamed installs."""
    words = stream.service[len("abb_exec:"):].split("\0")
    if words[:2] == ["package", "install"]:
        stream.write(streamed_install(phone, words[2:], stream))
        return
    if words[:1] == ["package"]:
        stream.write(as_result(sh_pm(phone, words[1:], stream)).out)
        return
    stream.write("Can't find service: %s\n" % words[0])


def streamed_install(phone, args, stream):
    size = None
    rest = []
    i = 0
    while i < len(args):
        if args[i] == "-S" and i + 1 < len(args):
            try:
                size = int(args[i + 1])
            except ValueError:
                return "Error: APK content must be streamed\n"
            i += 2
            continue
        rest.append(args[i])
        i += 1
    if size is None or size < 0 or size > 512 * 1024 * 1024:
        return "Error: APK content must be streamed\n"
    sink = Sink()
    try:
        receive_into(stream, size, sink)
    except StreamClosed:
        sink.discard()
        raise
    data = sink.finish()
    phone.record({"type": "streamed_install", "args": rest, "size": size})
    return install_bytes(phone, [a for a in rest if a.startswith("-")], data, stream)


def split_commands(text):
    """Splits shell text at ; && || into word lists, honouring quotes."""
    lexer = shlex.shlex(text, posix=True, punctuation_chars=";&|<>")
    lexer.whitespace_split = True
    commands, words = [], []
    for token in lexer:
        if token in (";", "&&", "||", "&"):
            if words:
                commands.append(words)
            words = []
        else:
            words.append(token)
    if words:
        commands.append(words)
    return commands


def run_shell(phone, text, stream=None, merge=True):
    """Runs shell text; with merge the error text is put after each command's output."""
    try:
        commands = split_commands(text)
    except ValueError as e:
        return Result("" if not merge else "/system/bin/sh: syntax error: %s\n" % e,
                      "" if merge else "/system/bin/sh: syntax error: %s\n" % e, 2)
    out, err, status = [], [], 0
    for words in commands:
        redirect = None
        merge_err = False
        if "<" in words:
            # Input redirection: the simulated tools read no input.
            i = words.index("<")
            words = words[:i] + words[i + 2:]
        if len(words) >= 3 and words[-3:] == [">", "&", "1"]:
            words = words[:-3]
            merge_err = True
        elif words and words[-1] == "2>&1":
            words = words[:-1]
            merge_err = True
        if ">" in words:
            i = words.index(">")
            redirect = words[i + 1] if i + 1 < len(words) else None
            words = words[:i]
            # "2>&1" shows up as "2", ">", "&", "1" once split.
            if words and words[-1] == "2":
                words = words[:-1]
                merge_err = True
        result = as_result(run_words(phone, words, stream))
        status = result.status
        if redirect:
            phone.fs.write(redirect, result.out.encode("utf-8"))
            err.append(result.err)
        elif merge or merge_err:
            out.append(result.out + result.err)
        else:
            out.append(result.out)
            err.append(result.err)
    return Result("".join(out), "".join(err), status)


def expand_variables(phone, word):
    """The shell's $NAME for the few variables the phone sets."""
    env = {"EXTERNAL_STORAGE": phone.sd_folder}
    return re.sub(r"\$\{?([A-Z_]+)\}?", lambda m: env.get(m.group(1), ""), word)


def run_words(phone, words, stream):
    if not words:
        return ""
    words = [expand_variables(phone, w) if "$" in w else w for w in words]
    program = words[0]
    if program == "toybox" and phone.modern:
        if len(words) == 1:
            return TOYBOX_BANNER
        return run_tool(phone, words[1], words[2:], stream, busybox=False)
    if program in ("busybox",) or program.endswith("/busybox"):
        return run_busybox(phone, program, words[1:], stream)
    if phone.modern and "/" in program and not program.startswith("/system/bin/"):
        return run_pushed(phone, program, words[1:], stream)
    return run_tool(phone, program, words[1:], stream, busybox=False)


def elf_kind(data):
    """(class, machine) of an ELF file, None for anything else."""
    if len(data) < 20 or data[:4] != b"\x7fELF":
        return None
    little = data[5] == 1
    machine = struct.unpack("<H" if little else ">H", data[18:20])[0]
    return data[4], machine


def run_pushed(phone, program, args, stream):
    """A program started by its path: it must exist, may execute and suit the processor."""
    path = norm_path(program)
    node = phone.fs.get(path)
    if node is None:
        return failed("/system/bin/sh: %s: inaccessible or not found\n" % program, 127)
    if node.is_dir or not node.mode & 0o111 or path.startswith("/storage/"):
        # Shared storage is mounted noexec.
        return failed("/system/bin/sh: %s: can't execute: Permission denied\n" % program, 126)
    kind = elf_kind(node.data)
    with phone.lock:
        abi = phone.getprop.get("ro.product.cpu.abi", "")
    if kind is None:
        return failed("/system/bin/sh: %s: not executable: magic %s\n"
                      % (program, node.data[:4].hex().upper()), 126)
    if kind != ABI_MACHINES.get(abi):
        return failed("/system/bin/sh: %s: not executable: %d-bit ELF file\n"
                      % (program, 64 if kind[0] == 2 else 32), 126)
    if posixpath.basename(path) == "busybox":
        if not args:
            return BUSYBOX_BANNER
        return run_tool(phone, args[0], args[1:], stream, busybox=True)
    return ""


def run_busybox(phone, program, args, stream):
    path = norm_path(program) if program.startswith("/") else program
    if phone.modern and program.startswith("/") and path != "/system/bin/busybox":
        return run_pushed(phone, program, args, stream)
    available = (path == "/system/bin/busybox" and phone.system_busybox) or \
                (path == norm_path(SD_BUSYBOX) and phone.sd_busybox_ready()) or \
                (program == "busybox" and (phone.system_busybox or phone.sd_busybox_ready()))
    if not available:
        if phone.modern:
            return failed("/system/bin/sh: %s: inaccessible or not found\n" % program, 127)
        return failed("/system/bin/sh: %s: not found\n" % program, 127)
    if not args:
        return BUSYBOX_BANNER
    return run_tool(phone, args[0], args[1:], stream, busybox=True)


def run_tool(phone, name, args, stream, busybox):
    tools = {
        "getprop": sh_getprop, "df": sh_df, "ls": sh_ls, "mkdir": sh_mkdir,
        "chmod": sh_chmod, "rm": sh_rm, "mv": sh_mv, "cat": sh_cat, "pm": sh_pm, "am": sh_am,
        "echo": lambda p, a, s: " ".join(a) + "\n", "true": lambda p, a, s: "",
    }
    if phone.modern:
        tools["cmd"] = sh_cmd
        tools["remount"] = lambda p, a, s: failed("remount is not supported on user builds\n")
    handler = tools.get(posixpath.basename(name) if name.startswith("/system/bin/") else name)
    if handler is None:
        if phone.modern:
            return failed("/system/bin/sh: %s: inaccessible or not found\n" % name, 127)
        return failed("/system/bin/sh: %s: not found\n" % name, 127)
    if name == "ls":
        return sh_ls(phone, args, stream, toybox=phone.modern and not busybox)
    if name == "df" and phone.modern and busybox:
        return busybox_df(phone)
    return handler(phone, args, stream)


def sh_cmd(phone, args, stream):
    if args[:1] == ["package"]:
        return sh_pm(phone, args[1:], stream)
    return failed("cmd: Can't find service: %s\n" % (args[0] if args else ""), 20)


def sh_getprop(phone, args, stream):
    with phone.lock:
        props = dict(phone.getprop)
    if args:
        return props.get(args[0], "") + "\n"
    return "".join("[%s]: [%s]\n" % (k, v) for k, v in sorted(props.items()))


def sh_df(phone, args, stream):
    if phone.df_delay_ms > 0:
        # A phone slow to answer; a caller that gives up closes the stream.
        if stream is not None and stream.closed.wait(phone.df_delay_ms / 1000.0):
            raise StreamClosed()
        if stream is None:
            time.sleep(phone.df_delay_ms / 1000.0)
    return phone.df if phone.df.endswith("\n") or not phone.df else phone.df + "\n"


def busybox_df(phone):
    """Busybox's df shows the same 1K blocks with its own header."""
    lines = phone.df.splitlines()
    return "Filesystem           1K-blocks      Used Available Use% Mounted on\n" + \
        "".join(line + "\n" for line in lines[1:])


def ls_line(phone, path, node, shown=None, toybox=False):
    kind = "d" if node.is_dir else "-"
    perms = "".join((c if node.mode & (1 << (8 - i)) else "-") for i, c in enumerate("rwxrwxrwx"))
    owner = "system" if path.startswith(("/system", "/data")) else "root"
    name = shown if shown is not None else path
    size = 4096 if node.is_dir else len(node.data)
    if toybox:
        stamp = time.strftime("%Y-%m-%d %H:%M", time.localtime(node.mtime))
        return "%s%s 1 %s %s %d %s %s\n" % (kind, perms, owner, owner, size, stamp, name)
    stamp = time.strftime("%b %d %H:%M", time.localtime(node.mtime))
    if phone.ls_colour:
        name = ("\x1b[1;32m%s\x1b[0m" if not node.is_dir else "\x1b[1;34m%s\x1b[0m") % name
    return "%s%s    1 %-8s %-8s %10d %s %s\n" % (kind, perms, owner, owner, size, stamp, name)


def sh_ls(phone, args, stream, toybox=False):
    flags = [a for a in args if a.startswith("-")]
    raw = [a for a in args if not a.startswith("-")] or ["/"]
    long_form = any("l" in f for f in flags)
    out, err = [], []
    for arg in raw:
        path = norm_path(arg)
        if any(path == d or path.startswith(d + "/") for d in phone.fs.denied):
            err.append("ls: %s: Permission denied\n" % arg)
            continue
        globbing = any(c in path for c in "*?[")
        if globbing:
            # The shell cannot read such a folder, so a pattern in it stays as
            # written and names no file.
            wild = re.search(r"[*?\[]", path).start()
            if path[:wild].rpartition("/")[0] in phone.fs.unlistable:
                err.append("ls: %s: No such file or directory\n" % arg)
                continue
        targets = phone.fs.glob(path) if globbing else [path]
        targets = [t for t in targets if phone.fs.get(t) is not None]
        if not targets:
            err.append("ls: %s: No such file or directory\n" % arg)
            continue
        for t in targets:
            node = phone.fs.get(t)
            listing = node.is_dir and "-d" not in flags
            if listing and t in phone.fs.unlistable:
                err.append("ls: %s: Permission denied\n" % arg)
                continue
            entries = [(c, phone.fs.get(c)) for c in phone.fs.children(t)] if listing else [(t, node)]
            for p, n in entries:
                if n is None:
                    continue
                shown = posixpath.basename(p) if listing else p
                out.append(ls_line(phone, p, n, shown, toybox) if long_form else shown + "\n")
    return Result("".join(out), "".join(err), 1 if err else 0)


def sh_mkdir(phone, args, stream):
    out = []
    parents = "-p" in args
    for a in args:
        if a.startswith("-"):
            continue
        node = phone.fs.get(a)
        if node is not None:
            if not parents:
                out.append("mkdir failed for %s, File exists\n" % a if not phone.modern
                           else "mkdir: '%s': File exists\n" % a)
        elif not phone.fs.mkdir(a, parents=True):
            out.append("mkdir failed for %s, No such file or directory\n" % a)
    return failed("".join(out)) if out else ""


def sh_chmod(phone, args, stream):
    if len(args) < 2:
        return failed("Usage: chmod <MODE> <FILE>\n")
    try:
        mode = int(args[0], 8)
    except ValueError:
        return failed("Bad mode\n")
    out = []
    for a in args[1:]:
        node = phone.fs.get(a)
        if node is None:
            out.append("Unable to chmod %s: No such file or directory\n" % a)
        else:
            node.mode = mode
    return failed("".join(out)) if out else ""


def sh_rm(phone, args, stream):
    force = any(a.startswith("-") and "f" in a for a in args)
    recursive = any(a.startswith("-") and "r" in a.lower() for a in args)
    out = []
    for a in args:
        if a.startswith("-"):
            continue
        if not phone.fs.remove(a, recursive=recursive) and not force:
            out.append("rm failed for %s, No such file or directory\n" % a)
    return failed("".join(out)) if out else ""


def sh_mv(phone, args, stream):
    names = [a for a in args if not a.startswith("-")]
    if len(names) != 2:
        return failed("usage: mv SOURCE DEST\n")
    if not phone.fs.rename(names[0], names[1]):
        return failed("mv: bad '%s': No such file or directory\n" % names[0])
    return ""


def sh_cat(phone, args, stream):
    out, err = [], []
    for a in args:
        node = phone.fs.get(a)
        if node is None:
            err.append("%s: No such file or directory\n" % a)
        elif node.is_dir:
            err.append("%s: Is a directory\n" % a)
        else:
            out.append(node.data.decode("utf-8", errors="replace"))
    return Result("".join(out), "".join(err), 1 if err else 0)


def sh_pm(phone, args, stream):
    if not args:
        return failed("usage: pm [list|install|uninstall|setInstallLocation] ...\n")
    verb, rest = args[0], args[1:]
    if verb == ("set-install-location" if phone.modern else "setInstallLocation"):
        try:
            phone.install_location = int(rest[0])
        except (IndexError, ValueError):
            return failed("Error: Invalid install location argument\n")
        return ""
    if verb == ("get-install-location" if phone.modern else "getInstallLocation"):
        return "%d[%s]\n" % (phone.install_location, ["auto", "internal", "external"][phone.install_location % 3])
    if verb == "list" and rest[:1] == ["packages"]:
        options = rest[1:]
        with phone.lock:
            apps = sorted(phone.apps.values(), key=lambda a: a["package"])
        if "-3" in options:
            apps = [a for a in apps if a["location"] != "system"]
        if "-s" in options:
            apps = [a for a in apps if a["location"] == "system"]
        if "-f" in options:
            return "".join("package:%s=%s\n" % (a["path"], a["package"]) for a in apps)
        return "".join("package:%s\n" % a["package"] for a in apps)
    if verb == "install":
        return pm_install(phone, rest, stream)
    if verb in ("install-create", "install-write", "install-commit", "install-abandon"):
        return pm_session(phone, verb, rest, stream)
    if verb == "path":
        # Like the phone's: "package:<apk path>" for the base and then one line
        # per split APK; nothing for an unknown package.
        names = [a for a in rest if not a.startswith("-")]
        with phone.lock:
            app = phone.apps.get(names[-1]) if names else None
        if not app:
            return ""
        return "".join("package:%s\n" % path for path in [app["path"]] + app.get("split_paths", []))
    if verb == "uninstall":
        names = [a for a in rest if not a.startswith("-")]
        if names and phone.remove_app(names[-1]):
            return "Success\n"
        if phone.modern:
            return failed("Failure [DELETE_FAILED_INTERNAL_ERROR]\n")
        return "Failure [DELETE_FAILED_INTERNAL_ERROR]\n"
    if phone.modern:
        return failed("Unknown command: %s\n" % verb, 255)
    return "Error: unknown command '%s'\n" % verb


def install_bytes(phone, flags, data, stream):
    """The package manager's answer to an APK; places the app on success."""
    if phone.install_delay_ms > 0:
        # An install the caller abandons (its adb client killed) never lands.
        if stream is not None and stream.closed.wait(phone.install_delay_ms / 1000.0):
            raise StreamClosed()
        if stream is None:
            time.sleep(phone.install_delay_ms / 1000.0)
    if phone.modern and "-s" in flags:
        return "java.lang.IllegalArgumentException: Unknown option -s\n"
    if phone.install_fail:
        return "Failure [%s]\n" % phone.install_fail
    info = phone.badging(data)
    if info is None:
        return "Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed parse during installPackageLI]\n" \
            if phone.modern else "Failure [INSTALL_PARSE_FAILED_NOT_APK]\n"
    if info["split"]:
        return "Failure [INSTALL_FAILED_INVALID_APK: Full install must include a base package]\n"
    if phone.split_required(data):
        return "Failure [INSTALL_FAILED_MISSING_SPLIT: Missing split for %s]\n" % info["package"]
    refusal = confirm_on_phone(phone, stream)
    if refusal:
        return refusal
    if info["package"] in phone.apps and "-r" not in flags:
        return "Failure [INSTALL_FAILED_ALREADY_EXISTS]\n"
    if phone.storage_full:
        return "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n"
    location = "asec" if "-s" in flags else "internal"
    phone.place_app(info, data, location)
    return "Success\n"


def pm_session(phone, verb, args, stream):
    """Install sessions: parts written one by one, checked and placed at commit."""
    def answer(text):
        # The session commands print their answer on standard output, failures too.
        return text

    if verb == "install-create":
        flags = [a for a in args if a.startswith("-")]
        if phone.modern and "-s" in flags:
            return failed("java.lang.IllegalArgumentException: Unknown option -s\n")
        with phone.lock:
            ident = phone.next_session
            phone.next_session += 1
            phone.sessions[ident] = {"flags": flags, "parts": {}}
        phone.record({"type": "session", "op": "create", "id": ident, "flags": flags})
        return "Success: created install session [%d]\n" % ident
    size = None
    words = []
    i = 0
    while i < len(args):
        if args[i] == "-S" and i + 1 < len(args):
            try:
                size = int(args[i + 1])
            except ValueError:
                return answer("Error: invalid size\n")
            i += 2
            continue
        words.append(args[i])
        i += 1
    try:
        ident = int(words[0])
    except (IndexError, ValueError):
        return answer("Error: must specify a session ID\n")
    with phone.lock:
        session = phone.sessions.get(ident)
    if session is None:
        return answer("Failure [java.lang.SecurityException: Caller has no access to session %d]\n" % ident)
    if verb == "install-abandon":
        with phone.lock:
            phone.sessions.pop(ident, None)
        phone.record({"type": "session", "op": "abandon", "id": ident})
        return "Success\n"
    if verb == "install-write":
        if len(words) < 2:
            return answer("Error: must specify a split name\n")
        name = words[1]
        source = words[2] if len(words) > 2 else "-"
        if source == "-":
            if size is None or size < 0:
                return answer("Error: APK content must be streamed\n")
            if stream is None:
                return answer("Error: APK content must be streamed\n")
            sink = Sink()
            try:
                receive_into(stream, size, sink)
            except StreamClosed:
                sink.discard()
                phone.record({"type": "session", "op": "write-cut", "id": ident, "name": name})
                raise
            data = sink.finish()
        else:
            node = phone.fs.get(source)
            if node is None or node.is_dir:
                return answer("Error: Unable to open file: %s\n" % source)
            data = node.data
        if phone.storage_full:
            return answer("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE: Failed to allocate %d bytes]\n" % len(data))
        with phone.lock:
            session["parts"][name] = data
        phone.record({"type": "session", "op": "write", "id": ident, "name": name, "size": len(data),
                      "streamed": source == "-"})
        return "Success: streamed %d bytes\n" % len(data)
    # install-commit: the session ends here, whatever the answer.
    with phone.lock:
        phone.sessions.pop(ident, None)
    result = commit_session(phone, session, stream)
    phone.record({"type": "session", "op": "commit", "id": ident, "answer": result.strip()})
    return answer(result)


def commit_session(phone, session, stream):
    if phone.install_delay_ms > 0:
        if stream is not None and stream.closed.wait(phone.install_delay_ms / 1000.0):
            raise StreamClosed()
    if phone.install_fail:
        return "Failure [%s]\n" % phone.install_fail
    parts = session["parts"]
    if not parts:
        return "Failure [INSTALL_FAILED_INVALID_APK: No packages staged]\n"
    infos = {}
    for name, data in parts.items():
        info = phone.badging(data)
        if info is None:
            return "Failure [INSTALL_FAILED_INVALID_APK: Failed to parse %s]\n" % name
        infos[name] = info
    bases = [n for n, i in infos.items() if not i["split"]]
    if len(bases) != 1:
        return ("Failure [INSTALL_FAILED_INVALID_APK: Full install must include a base package]\n" if not bases
                else "Failure [INSTALL_FAILED_INVALID_APK: Split null was defined multiple times]\n")
    base = infos[bases[0]]
    seen = set()
    for name, info in infos.items():
        if info["package"] != base["package"]:
            return ("Failure [INSTALL_FAILED_INVALID_APK: Split %s has inconsistent package name %s but expected %s]\n"
                    % (info["split"] or "null", info["package"], base["package"]))
        if info["version_code"] != base["version_code"]:
            return ("Failure [INSTALL_FAILED_INVALID_APK: Split %s has inconsistent version code %s but expected %s]\n"
                    % (info["split"] or "null", info["version_code"], base["version_code"]))
        if info["split"]:
            if info["split"] in seen:
                return "Failure [INSTALL_FAILED_INVALID_APK: Split %s was defined multiple times]\n" % info["split"]
            seen.add(info["split"])
    if not seen and phone.split_required(parts[bases[0]]):
        return "Failure [INSTALL_FAILED_MISSING_SPLIT: Missing split for %s]\n" % base["package"]
    refusal = confirm_on_phone(phone, stream)
    if refusal:
        return refusal
    if base["package"] in phone.apps and "-r" not in session["flags"]:
        return "Failure [INSTALL_FAILED_ALREADY_EXISTS: Attempt to re-install %s without first uninstalling.]\n" \
            % base["package"]
    if phone.storage_full:
        return "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n"
    location = "asec" if "-s" in session["flags"] else "internal"
    with phone.lock:
        app = phone.place_app(base, parts[bases[0]], location,
                              splits={infos[n]["split"]: parts[n] for n in infos if n != bases[0]})
        app["splits"] = sorted(infos[n]["split"] for n in infos if n != bases[0])
        app["size"] = sum(len(d) for d in parts.values())
    return "Success\n"


def confirm_on_phone(phone, stream):
    """The phone's question "install this app?"; the refusal text, or "" to go on."""
    with phone.lock:
        answer, wait_ms = phone.install_confirm, phone.install_confirm_ms
    if not answer:
        return ""
    phone.record({"type": "install_confirm", "answer": answer})
    if wait_ms > 0:
        if stream is not None and stream.closed.wait(wait_ms / 1000.0):
            raise StreamClosed()
        if stream is None:
            time.sleep(wait_ms / 1000.0)
    if answer == "refuse":
        return "Failure [INSTALL_FAILED_ABORTED: User rejected permissions]\n"
    if answer == "ignore":
        return "Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]\n"
    return ""


def pm_install(phone, args, stream):
    flags = [a for a in args if a.startswith("-")]
    paths = [a for a in args if not a.startswith("-")]
    if not paths:
        return failed("Error: no package specified\n")
    path = paths[-1]
    head = "\tpkg: %s\n" % path
    node = phone.fs.get(path)
    if node is None or node.is_dir:
        if phone.install_delay_ms > 0:
            install_bytes(phone, [], b"", stream)
        return head + "Failure [INSTALL_FAILED_INVALID_URI]\n"
    answer = install_bytes(phone, flags, node.data, stream)
    if phone.modern:
        # Today's pm no longer echoes the path; errors go to standard error.
        return answer if answer.startswith("Success") else failed(answer)
    return head + answer


def sh_am(phone, args, stream):
    if args[:1] != ["start"]:
        return "Error: unknown command\n"
    component = ""
    if "-n" in args:
        i = args.index("-n")
        component = args[i + 1] if i + 1 < len(args) else ""
    out = "Starting: Intent { cmp=%s }\n" % component
    package = component.split("/")[0]
    if package not in phone.apps:
        out += "Error type 3\nError: Activity class {%s} does not exist.\n" % component
        return out
    if phone.agent is not None and hasattr(phone.agent, "on_am_start"):
        try:
            phone.agent.on_am_start(phone, component)
        except Exception as e:
            log("agent plugin failed: %r" % e)
    return out


# --------------------------------------------------------------------------
# sync:


def sync_reply(stream, ident, payload=b"", arg=None):
    if arg is None:
        arg = len(payload)
    stream.write(ident + struct.pack("<I", arg) + payload)


def serve_sync(phone, stream):
    while True:
        ident = stream.read_exact(4)
        length = struct.unpack("<I", stream.read_exact(4))[0]
        if ident == b"QUIT":
            return
        if length > 4096:
            sync_reply(stream, b"FAIL", b"path too long")
            return
        path = stream.read_exact(length).decode("utf-8", errors="replace")
        phone.record({"type": "sync", "op": ident.decode(errors="replace"), "path": path})
        if ident in (b"STA2", b"LST2"):
            node = phone.fs.get(path)
            if node is None:
                stream.write(ident + struct.pack("<I", 2) + b"\0" * 64)
            else:
                mode = (S_IFDIR if node.is_dir else S_IFREG) | node.mode
                stream.write(ident + struct.pack("<IQQIIIIQqqq", 0, 1, 1, mode, 1, 2000, 2000,
                                                 len(node.data), node.mtime, node.mtime, node.mtime))
        elif ident == b"LIS2":
            node = phone.fs.get(path)
            out = b""
            if node is not None and node.is_dir:
                for child in phone.fs.children(path):
                    c = phone.fs.get(child)
                    if c is None:
                        continue
                    name = posixpath.basename(child).encode()
                    mode = (S_IFDIR if c.is_dir else S_IFREG) | c.mode
                    out += b"DNT2" + struct.pack("<IQQIIIIQqqqI", 0, 1, 1, mode, 1, 2000, 2000,
                                                 len(c.data), c.mtime, c.mtime, c.mtime, len(name)) + name
            stream.write(out + b"DONE" + b"\0" * 72)
        elif ident == b"STAT":
            node = phone.fs.get(path)
            if node is None:
                stream.write(b"STAT" + struct.pack("<3I", 0, 0, 0))
            else:
                mode = (S_IFDIR if node.is_dir else S_IFREG) | node.mode
                stream.write(b"STAT" + struct.pack("<3I", mode, len(node.data), node.mtime))
        elif ident == b"LIST":
            node = phone.fs.get(path)
            out = b""
            if node is not None and node.is_dir:
                for child in phone.fs.children(path):
                    c = phone.fs.get(child)
                    if c is None:
                        continue
                    name = posixpath.basename(child).encode()
                    mode = (S_IFDIR if c.is_dir else S_IFREG) | c.mode
                    out += b"DENT" + struct.pack("<4I", mode, len(c.data), c.mtime, len(name)) + name
            stream.write(out + b"DONE" + struct.pack("<4I", 0, 0, 0, 0))
        elif ident == b"SEND":
            sync_receive_file(phone, stream, path)
        elif ident == b"RECV":
            node = phone.fs.get(path)
            if node is None or node.is_dir:
                sync_reply(stream, b"FAIL", b"No such file or directory")
                continue
            data = node.data
            for i in range(0, len(data), 64 * 1024):
                chunk = data[i:i + 64 * 1024]
                stream.write(b"DATA" + struct.pack("<I", len(chunk)) + chunk)
            stream.write(b"DONE" + struct.pack("<I", 0))
        else:
            sync_reply(stream, b"FAIL", b"unknown sync request")
            return


def sync_receive_file(phone, stream, target):
    path, _, mode_text = target.rpartition(",")
    if not path:
        path, mode_text = target, "420"
    try:
        mode = int(mode_text) & 0o7777
    except ValueError:
        mode = 0o644
    sink = Sink()
    with phone.lock:
        fail_at = phone.push_fail_at
    while True:
        ident = stream.read_exact(4)
        arg = struct.unpack("<I", stream.read_exact(4))[0]
        if ident == b"DATA":
            if arg > 64 * 1024:
                sink.discard()
                sync_reply(stream, b"FAIL", b"data chunk too large")
                raise StreamClosed()
            try:
                receive_into(stream, arg, sink)
            except StreamClosed:
                sink.discard()
                raise
            if 0 <= fail_at <= sink.size:
                # The part written stays, as on storage that filled up midway.
                phone.fs.write(path, sink.finish(), mode)
                phone.record({"type": "push_failed", "path": path, "at": sink.size})
                sync_reply(stream, b"FAIL", b"No space left on device")
                raise StreamClosed()
        elif ident == b"DONE":
            parent = phone.fs.get(posixpath.dirname(norm_path(path)))
            if parent is not None and not parent.is_dir:
                sink.discard()
                sync_reply(stream, b"FAIL", b"Not a directory")
                return
            phone.fs.write(path, sink.finish(), mode, arg or None)
            stream.write(b"OKAY" + struct.pack("<I", 0))
            return
        else:
            sync_reply(stream, b"FAIL", b"unexpected sync message")
            raise StreamClosed()


# --------------------------------------------------------------------------
# framebuffer:


def serve_framebuffer(phone, stream):
    with phone.lock:
        fb = dict(phone.framebuffer)
        recovery = phone.state == "recovery"
    width, height = fb["width"], fb["height"]
    fmt = "RGB565" if recovery else fb["format"]
    key = (width, height, fmt)
    pixels = phone.frame_cache.get(key)
    if pixels is None:
        pixels = build_frame(width, height, fmt)
        phone.frame_cache = {key: pixels}
    bpp = FORMATS[fmt][0]
    header = fb.get("header") or {}
    if recovery:
        fields = {"bpp": bpp, "size": len(pixels), "width": width, "height": height}
        fields.update({k: v for k, v in header.items() if k in fields})
        stream.write(struct.pack("<4I", fields["bpp"], fields["size"], fields["width"], fields["height"]))
        # The old service sends the pixels once the client nudges it.
        stream.read_some(timeout=5)
    else:
        _, roff, rlen, boff, blen, goff, glen, aoff, alen = FORMATS[fmt]
        names = ["version", "bpp", "size", "width", "height", "red_offset", "red_length",
                 "blue_offset", "blue_length", "green_offset", "green_length",
                 "alpha_offset", "alpha_length"]
        values = [1, bpp, len(pixels), width, height, roff, rlen, boff, blen, goff, glen, aoff, alen]
        fields = dict(zip(names, values))
        if phone.modern:
            # Version 2 adds the colour space after bpp.
            names.insert(2, "color_space")
            values.insert(2, 0)
            values[0] = 2
        fields = dict(zip(names, values))
        fields.update({k: v for k, v in header.items() if k in fields})
        stream.write(struct.pack("<%dI" % len(names), *[fields[n] & 0xFFFFFFFF for n in names]))
    stall = fb.get("stall_after", -1)
    if stall is not None and stall >= 0:
        stream.write(pixels[:stall])
        stream.closed.wait()  # hold the stream open without sending more
        return
    stream.write(pixels)


# --------------------------------------------------------------------------
# tcp:PORT


def serve_tcp(phone, stream):
    target = stream.service[len("tcp:"):]
    host, port = "127.0.0.1", target
    if ":" in target:
        port, host = target.split(":", 1)
    try:
        sock = socket.create_connection((host, int(port)), timeout=3)
    except (OSError, ValueError):
        stream.transport.send(A_CLSE, 0, stream.remote_id)
        stream.transport.forget(stream)
        return
    sock.settimeout(None)
    stream.transport.send(A_OKAY, stream.local_id, stream.remote_id)

    def upstream():
        try:
            while True:
                data = stream.read_some()
                if data:
                    sock.sendall(data)
        except (StreamClosed, OSError):
            pass
        try:
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    threading.Thread(target=upstream, daemon=True).start()
    try:
        while True:
            data = sock.recv(64 * 1024)
            if not data:
                break
            stream.write(data)
    except (StreamClosed, OSError):
        pass
    finally:
        sock.close()
        stream.close()


# --------------------------------------------------------------------------
# Agent plugin


def load_agent_plugin():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "agent.py")
    if not os.path.exists(path):
        return None
    try:
        module_def = importlib.util.spec_from_file_location("sim_agent", path)
        module = importlib.util.module_from_spec(module_def)
        module_def.loader.exec_module(module)
        return module
    except Exception as e:
        log("agent plugin not loaded: %r" % e)
        return None


# --------------------------------------------------------------------------
# Control interface


def make_control_handler(phone):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, fmt, *args):
            pass

        def reply(self, code, body, content_type="application/json"):
            if not isinstance(body, (bytes, bytearray)):
                body = json.dumps(body, ensure_ascii=False).encode("utf-8")
            self.send_response(code)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length else b""

        def json_body(self):
            raw = self.body()
            return json.loads(raw.decode("utf-8")) if raw.strip() else {}

        def do_GET(self):
            url = urllib.parse.urlparse(self.path)
            query = urllib.parse.parse_qs(url.query)
            if url.path == "/state":
                self.reply(200, phone.snapshot())
            elif url.path == "/received":
                with phone.lock:
                    self.reply(200, list(phone.received))
            elif url.path == "/ls":
                # Every file under a folder, at any depth, with its size.
                root = norm_path(query.get("path", ["/"])[0]).rstrip("/") + "/"
                with phone.fs.lock:
                    files = {p: len(n.data) for p, n in phone.fs.nodes.items()
                             if p.startswith(root) and not n.is_dir}
                self.reply(200, {"files": files})
            elif url.path == "/fs":
                node = phone.fs.get(query.get("path", [""])[0])
                if node is None or node.is_dir:
                    self.reply(404, {"error": "no such file"})
                else:
                    self.reply(200, bytes(node.data), "application/octet-stream")
            else:
                self.reply(404, {"error": "unknown path"})

        def do_POST(self):
            url = urllib.parse.urlparse(self.path)
            query = urllib.parse.parse_qs(url.query)
            try:
                if url.path == "/config":
                    phone.configure(self.json_body())
                    self.reply(200, phone.snapshot())
                elif url.path == "/apps":
                    self.reply(200, add_apps(phone, self.json_body()))
                elif url.path == "/uninstall":
                    self.reply(200, {"ok": phone.remove_app(self.json_body().get("package", ""))})
                elif url.path == "/fs-remove":
                    path = query.get("path", [""])[0]
                    if not path:
                        raise ValueError("path missing")
                    self.reply(200, {"ok": phone.fs.remove(path, recursive=True)})
                elif url.path == "/unplug":
                    phone.unplug()
                    self.reply(200, {"ok": True})
                elif url.path == "/replug":
                    self.reply(200, {"ok": phone.replug()})
                elif url.path == "/fs":
                    path = query.get("path", [""])[0]
                    if not path:
                        raise ValueError("path missing")
                    mode = int(query.get("mode", ["644"])[0], 8)
                    phone.fs.write(path, self.body(), mode)
                    self.reply(200, {"ok": True})
                elif url.path == "/agent":
                    hook = getattr(phone.agent, "on_control", None)
                    if hook is None:
                        self.reply(404, {"error": "no agent plugin"})
                    else:
                        self.reply(200, hook(phone, self.json_body()) or {"ok": True})
                elif url.path == "/reset-log":
                    with phone.lock:
                        phone.received.clear()
                    self.reply(200, {"ok": True})
                else:
                    self.reply(404, {"error": "unknown path"})
            except (ValueError, KeyError, TypeError, OSError) as e:
                self.reply(400, {"error": str(e)})

    return Handler


def add_apps(phone, body):
    apps = body.get("apps", body if isinstance(body, list) else [])
    added = []
    for entry in apps:
        host_path = entry["path"]
        location = entry.get("location", "internal")
        if location not in ("system", "internal", "asec", "sdcard", "sd-ext"):
            raise ValueError("unknown location %r" % location)
        with open(host_path, "rb") as f:
            data = f.read()
        info = phone.badging(data)
        if info is None:
            raise ValueError("not an APK: %s" % host_path)
        app = phone.place_app(info, data, location, os.path.basename(host_path))
        added.append(dict(app))
    return {"apps": added}


class ControlServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


# --------------------------------------------------------------------------


def accept_loop(phone, server):
    while True:
        sock, _ = server.accept()
        if phone.unplugged:
            sock.close()
            continue
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=Transport(phone, sock).run, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description="Simulated Android phone for the adb server")
    parser.add_argument("--port", type=int, default=0, help="device port (0: a free one)")
    parser.add_argument("--adb-port", type=int,
                        default=int(os.environ.get("ANDROID_ADB_SERVER_PORT") or 5037))
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--model", default="SimPhone One")
    parser.add_argument("--profile", default="classic", choices=["classic", "modern"],
                        help="classic: an older phone; modern: Android 13 on arm64 (see sim/README.md)")
    parser.add_argument("--state", default="device",
                        choices=["device", "recovery", "offline", "unauthorized"])
    parser.add_argument("--aapt", default=os.environ.get("LUMBRA_SIM_AAPT", ""))
    parser.add_argument("--no-attach", action="store_true", help="do not attach to the adb server")
    parser.add_argument("--protocol-version", type=lambda s: int(s, 0), default=VERSION_SKIP_CHECKSUM)
    args = parser.parse_args()

    phone = Phone(args)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(8)
    phone.port = server.getsockname()[1]

    control = ControlServer(("127.0.0.1", args.control_port), make_control_handler(phone))
    phone.control_port = control.server_address[1]
    threading.Thread(target=control.serve_forever, daemon=True).start()
    threading.Thread(target=accept_loop, args=(phone, server), daemon=True).start()

    print("PORT %d CONTROL %d" % (phone.port, phone.control_port), flush=True)
    if args.no_attach:
        phone.unplugged = True

    def leave(signum, frame):
        # Leave the server's list at once instead of lingering there offline.
        phone.unplugged = True
        try:
            phone.host_request("host:disconnect:" + phone.serial, timeout=1.0)
        except OSError:
            pass
        if SPOOL_DIR:
            shutil.rmtree(SPOOL_DIR[0], ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, leave)
    signal.signal(signal.SIGINT, leave)
    phone.reattach_loop()


if __name__ == "__main__":
    main()
