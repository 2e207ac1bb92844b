"""Game endpoints of the market simulator: the versions lookup, the game
details and the agent download. Registered in sim/market.py's routing table.

Configuration (POST /__sim/config):
  "games":     {"<package>": {"id": 233812, "description": "...", "size": "12.5M",
                              "versionName": "2.0", "versionCode": 20}, ...}
               the games the market knows, by package name ("slug")
  "agent_apk": path of the agent APK on this machine; without it an APK of
               package "cn.qmx.market" is built with aapt on first download

GET webservice/rest/1.0/client/agent answers {"package", "size", "sha256"} of
the APK that the download serves (override it with a canned reply to state
something else).
  Each game may also carry "upgrade" (default: its versionCode above the
  version asked for) and "download_url" (default: the download script for its
  id); the versions lookup answers them as "upgrade", "download_url" and
  "version_name".
  "versions_empty": true   the versions lookup answers an empty body
  "recommendations": {"count": 24, "ignore_range": false}
               the games of WWW_GAME_TOP_BEST: "count" of them exist; the
               reply is the slice start..end of the query unless ignore_range
"""

import hashlib
import html
import json
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import urllib.parse
import zlib

AGENT_PACKAGE = "cn.qmx.market"
FRAMEWORK_RES = "/usr/share/android-framework-res/framework-res.apk"

_built_lock = threading.Lock()
_built_apk = None


def _json(value, status=200):
    body = value if isinstance(value, (bytes, str)) else json.dumps(value, ensure_ascii=False)
    if isinstance(body, str):
        body = body.encode("utf-8")
    return status, {"Content-Type": "application/json; charset=utf-8"}, body


def _games(req):
    games = req.market.setting("games")
    return games if isinstance(games, dict) else {}


def game_object(slug, game):
    return {"id": game.get("id"), "slug": slug, "name": game.get("name", slug),
            "description": game.get("description", ""), "size": game.get("size", ""),
            "versionName": game.get("versionName", ""), "versionCode": game.get("versionCode", 0)}


def versions(req):
    """POST [{"slug", "version"}, ...]: the known games among them."""
    try:
        asked = json.loads(req.request_body.decode("utf-8") or "[]")
    except (ValueError, UnicodeDecodeError):
        return _json({"error": "body is not JSON"}, 400)
    if not isinstance(asked, list):
        return _json({"error": "body is not a list"}, 400)
    if req.market.setting("versions_empty"):
        return 200, {"Content-Type": "application/json; charset=utf-8"}, b""
    games = _games(req)
    reply = []
    for entry in asked:
        slug = entry.get("slug") if isinstance(entry, dict) else None
        if isinstance(slug, str) and slug in games:
            game = games[slug]
            value = game_object(slug, game)
            try:
                asked_code = int(entry.get("version", 0))
            except (TypeError, ValueError):
                asked_code = 0
            value["upgrade"] = bool(game.get("upgrade", int(game.get("versionCode", 0) or 0) > asked_code))
            value["download_url"] = game.get("download_url") or (
                "%sclient/download.cgi?marketChannel=1&downloadChannel=DOWNLOAD_VIA_WWW_WEB&gameId=%s"
                % (_base(req), game.get("id")))
            value["version_name"] = game.get("versionName", "")
            reply.append(value)
    return _json(reply)


def _base(req):
    host = req.headers.get("Host") or "127.0.0.1:%d" % req.server.server_address[1]
    return "http://%s/" % host


def recommendations(req):
    """GET WWW_GAME_TOP_BEST?fetchData=true&start=S&end=E: the best games, S..E."""
    config = req.market.setting("recommendations") or {}
    count = int(config.get("count", 24))
    query = urllib.parse.parse_qs(req.query)
    try:
        start = max(0, int(query.get("start", ["0"])[0]))
        end = max(start, int(query.get("end", [str(count)])[0]))
    except ValueError:
        start, end = 0, count
    if config.get("ignore_range"):
        start, end = 0, count
    base = _base(req)
    items = []
    for i in range(start, min(end, count)):
        gid = 300001 + i
        items.append({"data_game": {
            "id": gid, "name": "推荐游戏 %02d" % (i + 1), "size": 1048576 * (i + 5),
            "download_url": "%sclient/download.cgi?marketChannel=1&downloadChannel=DOWNLOAD_VIA_WWW_WEB&gameId=%d"
                            % (base, gid) + ("?marketChannel=pc-1" if i % 2 else ""),
            "version_name": "1.%d" % i, "version": i + 1,
            "description": "第 %d 款推荐游戏的介绍。" % (i + 1),
            "icon_url": "%sstatic/icon/%d.png" % (base, gid)}})
    return _json({"recommendations": items})


def details(req):
    """GET <id>,<id>...?full=true: one game object for one id, else {"games": [...]}."""
    ids = [i for i in req.route_tail.split(",") if i]
    by_id = {str(g.get("id")): (slug, g) for slug, g in _games(req).items()}
    found = [game_object(*by_id[i]) for i in ids if i in by_id]
    if len(ids) == 1:
        return _json(found[0]) if found else _json({"error": "no such game"}, 404)
    return _json({"games": found})


def download(req):
    """The download script answers with a redirect to the file itself."""
    return 302, {"Location": "/static/apk/qmx.apk", "Content-Type": "text/html"}, b""


def _aapt_package(prefix, file_name, manifest, label, icon=None):
    """Builds a real APK with the host's aapt; None when aapt or the framework is missing."""
    aapt = shutil.which("aapt")
    if not aapt or not os.path.exists(FRAMEWORK_RES):
        return None
    folder = tempfile.mkdtemp(prefix=prefix)
    os.makedirs(os.path.join(folder, "res", "values"))
    with open(os.path.join(folder, "AndroidManifest.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n'
                '<manifest xmlns:android="http://schemas.android.com/apk/res/android"\n' + manifest)
    with open(os.path.join(folder, "res", "values", "strings.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n'
                '<resources><string name="app_name">%s</string></resources>\n' % html.escape(label))
    if icon is not None:
        os.makedirs(os.path.join(folder, "res", "drawable"))
        with open(os.path.join(folder, "res", "drawable", "icon.png"), "wb") as f:
            f.write(icon)
    out = os.path.join(folder, file_name)
    result = subprocess.run([aapt, "package", "-f", "-M", os.path.join(folder, "AndroidManifest.xml"),
                             "-S", os.path.join(folder, "res"), "-I", FRAMEWORK_RES, "-F", out],
                            capture_output=True, timeout=60)
    return out if result.returncode == 0 else None


def _build_agent_apk():
    global _built_apk
    with _built_lock:
        if _built_apk and os.path.exists(_built_apk):
            return _built_apk
        _built_apk = _aapt_package(
            "market-agent-", "qmx.apk",
            '    package="%s" android:versionCode="3" android:versionName="1.3">\n'
            '  <application android:label="@string/app_name">\n'
            '    <activity android:name=".activity.PcMobileActivity"/>\n'
            '  </application>\n</manifest>\n' % AGENT_PACKAGE, "游戏助手")
        return _built_apk


_game_apks = {}


def build_game_apk(gid, label, version_name):
    """A real APK for a market game (package com.zolvex.game<gid>), built once with aapt."""
    with _built_lock:
        path = _game_apks.get(gid)
        if path and os.path.exists(path):
            return path
        path = _aapt_package(
            "market-game-", "game-%d.apk" % gid,
            '    package="com.zolvex.game%d" android:versionCode="1" android:versionName="%s">\n'
            '  <application android:label="@string/app_name" android:icon="@drawable/icon"/>\n'
            '</manifest>\n' % (gid, html.escape(version_name, quote=True)), label,
            _png(48, 48, ((gid * 53) % 256, (gid * 97) % 256, (gid * 151) % 256)))
        if path:
            _game_apks[gid] = path
        return path


def _png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def agent_apk(req):
    path = req.market.setting("agent_apk") or _build_agent_apk()
    if not path:
        return _json({"error": "no agent APK"}, 500)
    with open(path, "rb") as f:
        data = f.read()
    return 200, {"Content-Type": "application/vnd.android.package-archive"}, data


def agent_info(req):
    """What the market states about the agent APK it serves."""
    path = req.market.setting("agent_apk") or _build_agent_apk()
    if not path:
        return _json({"error": "no agent APK"}, 500)
    with open(path, "rb") as f:
        data = f.read()
    return _json({"package": AGENT_PACKAGE, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()})


ROUTES = {
    ("POST", "/webservice/rest/1.0/games/versions"): versions,
    ("GET", "/client/download.cgi"): download,
    ("GET", "/static/apk/qmx.apk"): agent_apk,
    ("GET", "/webservice/rest/1.0/client/agent"): agent_info,
    ("GET", "/webservice/rest/1.0/market/recommendations/WWW_GAME_TOP_BEST"): recommendations,
}

PREFIX_ROUTES = [
    ("GET", "/webservice/rest/1.0/games/", details),
]
