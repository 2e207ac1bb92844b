#!/usr/bin/env python3
"""The on-device agent of the simulated phone.

The companion app "cn.qmx.market" listens on a TCP port, writes that port as
decimal text into "qmx-socket-adb" at the root of the SD card, and answers
five commands, each sent as one JSON object with no length prefix and no line
end:

  cmd_connect            {"server-sig": "qmx-server-5037"}
  cmd_genAndroidVersion  {"androidVersion": "<api level>"}
  cmd_genAppList         [{"name", "iconName", "size", "versionName", "version"}, ...]
  cmd_genIcon <package>  the icon file's raw bytes (PNG)
  cmd_close              nothing; the connection is closed

Standard library only, and no code shared with the program under test.

Plugin point: sim/phone.py calls on_am_start(phone, component) for
"am start -n <component>". Standalone: python3 sim/agent.py --port-file F
[--config JSON] serves until killed (used to try the agent by hand).

Configuration (a dict, merged into the defaults by Agent.configure):
  api_level      text of "androidVersion"                         ("19")
  apps           list of {"name","package","size","versionName","version"}
                 listed after the phone's installed packages        ([])
  extra_apps     number of generated apps "com.sim.app0001", ...    (0)
  icon_side      side of the generated PNG icons in pixels          (48)
  chunk          write every reply in pieces of this many bytes     (0 = whole)
  chunk_delay    seconds between those pieces                       (0.05)
  faults         {command: fault} with fault one of
                   "silent"     read the request, never answer
                   "not_json"   answer "this is not json"
                   "truncated"  answer the first half of the reply
                   "oversized"  answer the reply grown past 9 MiB (JSON, still
                                 well formed) or 11 MiB (a PNG with a big chunk)
                   "trickle"    answer the first half of the reply, then one more
                                 byte every trickle_delay seconds, without end
                   "close"      close the connection without answering
                   {"raw": "text"}  answer exactly this text (UTF-8)
  trickle_delay  seconds between the bytes of a "trickle" fault       (0.4)
  connect_delay  seconds before each cmd_connect is answered        (0)
  silent_accept  accept connections and never read nor answer       (False)
  port_file_text written into the port file instead of the port     (None)
"""

import json
import socket
import struct
import sys
import threading
import zlib

PACKAGE = "cn.qmx.market"
COMPONENT = "cn.qmx.market/.activity.PcMobileActivity"
PORT_FILE = "qmx-socket-adb"
SERVER_SIG = "qmx-server-5037"
CLIENT_SIG = "qmx-client-5037"

DEFAULTS = {
    "api_level": "19",
    "apps": [],
    "extra_apps": 0,
    "icon_side": 48,
    "chunk": 0,
    "chunk_delay": 0.05,
    "faults": {},
    "trickle_delay": 0.4,
    "connect_delay": 0,
    "silent_accept": False,
    "port_file_text": None,
}


def png_icon(package, side=48):
    """A distinct, deterministic PNG for a package name."""
    seed = zlib.crc32(package.encode("utf-8"))
    base = ((seed >> 16) & 0xFF, (seed >> 8) & 0xFF, seed & 0xFF)
    rows = []
    state = seed or 1
    for y in range(side):
        row = bytearray([0])  # filter: none
        for x in range(side):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (state >> 16) & 0x1F
            inside = (x - side // 2) ** 2 + (y - side // 2) ** 2 < (side // 3) ** 2
            r, g, b = base if inside else (255 - base[0], 255 - base[1], 255 - base[2])
            row += bytes(((r ^ noise) & 0xFF, (g ^ noise) & 0xFF, (b ^ noise) & 0xFF))
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


def generated_apps(count):
    apps = []
    for i in range(1, count + 1):
        apps.append({"name": "模拟应用 %04d" % i, "package": "com.sim.app%04d" % i,
                     "size": 1000000 + i * 4096, "versionName": "1.%d" % i, "version": i})
    return apps


def oversized(command, reply):
    """The same reply grown past the client's limit, still well formed."""
    if command == "cmd_genIcon":
        # A private chunk before IEND: a whole PNG of 11 MiB.
        filler = b"\0" * (11 * 1024 * 1024)
        body = b"ruBB" + filler
        chunk = struct.pack(">I", len(filler)) + body + struct.pack(">I", zlib.crc32(body))
        return reply[:-12] + chunk + reply[-12:]
    value = json.loads(reply.decode("utf-8"))
    target = 9 * 1024 * 1024
    if isinstance(value, list):
        entry = {"name": "填充" * 50, "iconName": "com.sim.pad%07d" % 0, "size": 1,
                 "versionName": "1", "version": 1}
        count = target // len(json.dumps(entry, ensure_ascii=False).encode("utf-8")) + 1
        value += [dict(entry, iconName="com.sim.pad%07d" % i, size=i, version=i) for i in range(1, count + 1)]
    else:
        value["padding"] = " " * target
    return json.dumps(value, ensure_ascii=False).encode("utf-8")


def split_request(buffer):
    """(request text, rest) once buffer holds one whole JSON object, else None."""
    depth = 0
    in_string = escape = started = False
    for i, byte in enumerate(buffer):
        c = chr(byte)
        if not started:
            if c in " \t\r\n":
                continue
            if c != "{":
                return b"", buffer[i + 1:]  # garbage: drop it byte by byte
            started, depth = True, 1
            continue
        if in_string:
            if escape:
                escape = False
            elif c == "\\":
                escape = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "{[":
            depth += 1
        elif c in "}]":
            depth -= 1
            if depth == 0:
                return buffer[:i + 1], buffer[i + 1:]
    return None


class Agent:
    """One running agent: a listening socket and a thread per connection."""

    def __init__(self, write_port_file, installed_apps=lambda: [], config=None):
        # write_port_file(text) stores the port file on the SD card;
        # installed_apps() gives the phone's packages as app dicts.
        self.write_port_file = write_port_file
        self.installed_apps = installed_apps
        self.config = dict(DEFAULTS)
        self.lock = threading.Lock()
        self.requests = []  # every command received, in order
        if config:
            self.configure(config)
        self.server = None
        self.port = 0

    def configure(self, config):
        with self.lock:
            self.config.update(config)

    def start(self):
        if self.server:
            return self.port
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.announce()
        threading.Thread(target=self._accept, daemon=True).start()
        return self.port

    def announce(self):
        """Writes the port file (or what the configuration puts there instead)."""
        text = self.config.get("port_file_text")
        self.write_port_file(str(self.port) if text is None else str(text))

    def stop(self):
        server, self.server = self.server, None
        if server:
            try:
                server.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            server.close()

    def _accept(self):
        server = self.server
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            if self.config.get("silent_accept"):
                try:
                    while conn.recv(65536):
                        pass
                except OSError:
                    pass
                return
            buffer = b""
            while True:
                found = split_request(buffer)
                if found is None:
                    try:
                        data = conn.recv(65536)
                    except OSError:
                        return
                    if not data:
                        return
                    buffer += data
                    continue
                text, buffer = found
                if not text:
                    continue
                if not self._answer(conn, text):
                    return

    def _answer(self, conn, text):
        """False when the connection is to be closed."""
        try:
            request = json.loads(text.decode("utf-8"))
        except ValueError:
            return True
        if not isinstance(request, dict) or request.get("sig") != CLIENT_SIG:
            return True  # not our client: ignore it
        command = request.get("commond", "")
        param = request.get("param", "")
        with self.lock:
            self.requests.append((command, param))
            config = dict(self.config)
        if command == "cmd_close":
            return False
        reply = self._reply(command, param, config)
        if reply is None:
            return True
        fault = config["faults"].get(command)
        if fault == "silent":
            return True
        if fault == "close":
            return False
        if fault == "trickle":
            return self._trickle(conn, reply[:len(reply) // 2], config)
        if command == "cmd_connect" and float(config.get("connect_delay") or 0) > 0:
            threading.Event().wait(float(config["connect_delay"]))
        if fault == "not_json":
            reply = b"this is not json"
        elif fault == "truncated":
            reply = reply[:len(reply) // 2]
        elif fault == "oversized":
            reply = oversized(command, reply)
        elif isinstance(fault, dict) and "raw" in fault:
            reply = fault["raw"].encode("utf-8")
        return self._send(conn, reply, config)

    def _send(self, conn, reply, config):
        try:
            size = int(config.get("chunk") or 0)
            if size <= 0:
                conn.sendall(reply)
                return True
            stop = threading.Event()
            for at in range(0, len(reply), size):
                if at:
                    stop.wait(float(config.get("chunk_delay", 0.05)))
                conn.sendall(reply[at:at + size])
            return True
        except OSError:
            return False

    def _trickle(self, conn, start, config):
        """Half a reply, then a byte now and then until the client hangs up."""
        try:
            conn.sendall(start)
            pause = threading.Event()
            while True:
                pause.wait(float(config.get("trickle_delay", 0.4)))
                conn.sendall(b"a")
        except OSError:
            return False

    def all_apps(self, config):
        apps = list(self.installed_apps()) + list(config["apps"])
        apps += generated_apps(int(config["extra_apps"]))
        return apps

    def _reply(self, command, param, config):
        if command == "cmd_connect":
            return json.dumps({"server-sig": SERVER_SIG}).encode("utf-8")
        if command == "cmd_genAndroidVersion":
            return json.dumps({"androidVersion": str(config["api_level"])}).encode("utf-8")
        if command == "cmd_genAppList":
            entries = [{"name": a.get("name", ""), "iconName": a.get("package", ""),
                        "size": a.get("size", 0), "versionName": a.get("versionName", ""),
                        "version": a.get("version", 0)} for a in self.all_apps(config)]
            return json.dumps(entries, ensure_ascii=False).encode("utf-8")
        if command == "cmd_genIcon":
            return png_icon(param, int(config["icon_side"]))
        return None


# --------------------------------------------------------------------------
# Plugin point of sim/phone.py: one agent per simulated phone.

_pending_config = {}
_plugin_lock = threading.Lock()


def _phone_apps(phone):
    with phone.lock:
        apps = list(phone.apps.values())
    out = []
    for a in apps:
        try:
            version = int(a.get("version_code", 0))
        except ValueError:
            version = 0
        out.append({"name": a.get("label", ""), "package": a["package"], "size": a.get("size", 0),
                    "versionName": a.get("version_name", ""), "version": version})
    return out


def _agent_of(phone, create):
    with _plugin_lock:
        agent = getattr(phone, "sim_agent", None)
        if agent is None and create:
            def write_port_file(text):
                folder = getattr(phone, "sd_folder", "/mnt/sdcard").rstrip("/")
                phone.fs.write(folder + "/" + PORT_FILE, text.encode("ascii"), 0o666)
            agent = Agent(write_port_file, lambda: _phone_apps(phone), _pending_config)
            phone.sim_agent = agent
        return agent


def on_am_start(phone, component):
    """"am start -n <component>": the agent starts when its activity does."""
    if component != COMPONENT or PACKAGE not in phone.apps:
        return
    agent = _agent_of(phone, True)
    if agent.server is None:
        agent.start()
    else:
        agent.announce()


def on_control(phone, body):
    """POST /agent on the phone's control interface.

    {"config": {...}}   merged into the agent's configuration (kept for an
                        agent that starts later)
    {"action": "start"} start the agent without "am start"
    {"action": "stop"}  the agent dies; its port file stays behind
    {"port_file": "text"} overwrite the port file with this text
    Always answers {"running", "port", "requests"} (the commands received).
    """
    body = body or {}
    if "config" in body:
        config = dict(body["config"])
        with _plugin_lock:
            _pending_config.update(config)
        agent = _agent_of(phone, False)
        if agent is not None:
            agent.configure(config)
    action = body.get("action")
    if action == "start":
        agent = _agent_of(phone, True)
        agent.start()
    elif action == "stop":
        agent = _agent_of(phone, False)
        if agent is not None:
            agent.stop()
    if "port_file" in body:
        folder = getattr(phone, "sd_folder", "/mnt/sdcard").rstrip("/")
        phone.fs.write(folder + "/" + PORT_FILE, str(body["port_file"]).encode("utf-8"), 0o666)
    agent = _agent_of(phone, False)
    if agent is None:
        return {"running": False, "port": 0, "requests": []}
    with agent.lock:
        requests = [list(r) for r in agent.requests]
    return {"running": agent.server is not None, "port": agent.port, "requests": requests}


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--config", default="{}")
    args = parser.parse_args(argv)

    def write(text):
        with open(args.port_file, "w") as f:
            f.write(text)

    agent = Agent(write, config=json.loads(args.config))
    print(agent.start(), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main(sys.argv[1:])
