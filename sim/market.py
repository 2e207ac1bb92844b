#!/usr/bin/env python3
"""A simulated market web service for the desktop program.

Serves the JSON endpoints and the HTML pages the program asks for, and records
every request it receives (method, path with query, headers, body, arrival
time) so that tests can check what the program sent. See sim/README.md.

Python 3 standard library only; shares no code with the program.
"""

import argparse
import html
import json
import struct
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import market_drivers
import market_games
import market_web

MAX_BODY = 16 * 1024 * 1024


class Market:
    """State shared by all request threads: the record and the configuration."""

    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.floods = []
        self.config = self.default_config()

    @staticmethod
    def default_config():
        return {
            # Reply of the menu-bar recommendations; an object is sent as JSON,
            # a string as it stands (so tests can send broken JSON).
            "menu_bar": {"recommendations": []},
            # Extra replies: "METHOD path" -> {"status", "body", "content_type", "headers", "delay_ms",
            # "repeat", "announce_length"}; with "repeat" the body is streamed that many times over
            # (a flood that is never held whole), with its whole length announced unless
            # "announce_length" is false (then the connection's end ends it).
            "replies": {},
            # Answer about the newest build of the desktop program (an object is
            # sent as JSON, a string as it stands). 1010 is the program's own build.
            "client_version": {"version_code": 1010, "download_url": "", "description": ""},
            # The release history, newest first.
            "client_history": [
                {"version_name": "1.0.10", "release_date": 1375286400000,
                 "description": "修复了若干问题。\n安装更稳定。"},
                {"version_name": "1.0.9", "release_date": 1372608000000, "description": "第一个公开版本。"},
            ],
            # The installer served at /download/client/install: its text, and
            # optionally how many bytes to send before the transfer stalls
            # (the announced length stays the whole) and for how long.
            "client_installer": "#!/bin/sh\nexit 0\n",
            "client_installer_stall_after": None,
            "client_installer_stall_s": 30,
        }

    def record(self, entry):
        with self.lock:
            entry["seq"] = len(self.requests)
            self.requests.append(entry)

    def record_flood(self, path, sent):
        with self.lock:
            self.floods.append({"path": path, "sent": sent})

    def snapshot(self):
        with self.lock:
            return list(self.requests)

    def reset(self):
        with self.lock:
            self.requests = []
            self.floods = []
            self.config = self.default_config()

    def configure(self, changes):
        with self.lock:
            for key, value in changes.items():
                if key == "replies" and isinstance(value, dict):
                    self.config["replies"].update(value)
                else:
                    self.config[key] = value

    def setting(self, key):
        with self.lock:
            return self.config.get(key)


# ---------------------------------------------------------------------------
# Routing: (method, path without query) -> handler(request) -> (status, headers, body)
# Add an endpoint by writing a handler and one line in ROUTES (or a prefix in
# PREFIX_ROUTES for paths with a variable tail).

def json_reply(value, status=200):
    body = value if isinstance(value, (bytes, str)) else json.dumps(value, ensure_ascii=False)
    if isinstance(body, str):
        body = body.encode("utf-8")
    return status, {"Content-Type": "application/json; charset=utf-8"}, body


def html_reply(text, status=200):
    return status, {"Content-Type": "text/html; charset=utf-8"}, text.encode("utf-8")


def error_report(req):
    # The program does not read the reply; the record is what matters.
    return json_reply({"ok": True})


def menu_bar(req):
    return json_reply(req.market.setting("menu_bar"))


def client_version(req):
    return json_reply(req.market.setting("client_version"))


def client_history(req):
    return json_reply(req.market.setting("client_history"))


def client_installer(req):
    body = (req.market.setting("client_installer") or "").encode("utf-8")
    stall_after = req.market.setting("client_installer_stall_after")
    if stall_after is None:
        return 200, {"Content-Type": "application/octet-stream"}, body
    # Announce the whole, send a part, then go quiet: a hanging download.
    req.send_response(200)
    req.send_header("Content-Type", "application/octet-stream")
    req.send_header("Content-Length", str(len(body)))
    req.end_headers()
    req.wfile.write(body[:int(stall_after)])
    req.wfile.flush()
    time.sleep(float(req.market.setting("client_installer_stall_s") or 30))
    req.close_connection = True
    return None


GAMES = [
    (233812, "星辰物语", "角色扮演", "56.3 M", "2.1.0", "在浩瀚星海中建立你的王国，与好友并肩作战。"),
    (233813, "疾风赛车", "竞速", "38.9 M", "1.4.2", "指尖漂移，体验极速的快感。"),
    (233814, "萌宠消消乐", "休闲益智", "12.7 M", "3.0.1", "轻松消除，萌宠陪你度过每一段闲暇时光。"),
    (233815, "三国战纪", "策略", "88.1 M", "5.2.0", "运筹帷幄，一统天下。"),
    (233816, "像素跑酷", "动作", "20.4 M", "1.0.9", "跳跃、翻滚、冲刺，挑战你的反应极限。"),
    (233817, "围棋大师", "棋牌", "9.8 M", "2.3.3", "与高手对弈，提升你的棋力。"),
]

STYLE = """
body{font-family:"WenQuanYi Micro Hei","Microsoft YaHei",sans-serif;margin:0;background:#f4f6f8;color:#333;font-size:13px}
.top{background:#2d8cf0;color:#fff;padding:10px 16px;font-size:16px}
.wrap{padding:12px 16px}
.card{display:inline-block;vertical-align:top;width:200px;margin:0 10px 12px 0;background:#fff;border:1px solid #e3e6ea;border-radius:6px;padding:10px}
.card img{width:48px;height:48px;float:left;margin-right:8px;border-radius:8px}
.card .name{font-weight:bold;font-size:14px}
.card .meta{color:#888;font-size:12px;clear:both;padding-top:6px}
a.btn{display:inline-block;margin-top:6px;padding:3px 12px;background:#19be6b;color:#fff;border-radius:3px;text-decoration:none}
ul.news li{margin:6px 0} ul.news a{color:#2d8cf0;text-decoration:none}
.search input{width:260px;padding:4px}
"""


def page(req, title, body):
    return html_reply(
        "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
        "<title>%s</title><style>%s</style></head><body><div class=\"top\">%s</div>"
        "<div class=\"wrap\">%s</div></body></html>" % (html.escape(title), STYLE, html.escape(title), body))


def base_url(req):
    host = req.headers.get("Host") or "127.0.0.1:%d" % req.server.server_address[1]
    return "http://%s/" % host


def install_link(req, game):
    gid, name = game[0], game[1]
    base = base_url(req)
    # The link's parts are split at "&", so the download address carries no
    # query of its own: the game's id is in its path.
    return ("rozurir://type=apk&name=%s&icon=%sstatic/icon/%d.png&url=%sclient/game/%d.cgi"
            % (name, base, gid, base, gid))


def game_card(req, game):
    gid, name, kind, size, version, _ = game
    return ("<div class=\"card\"><img src=\"/static/icon/%d.png\" alt=\"\">"
            "<div class=\"name\"><a href=\"/pc/game/detail.cgi?gameId=%d\">%s</a></div>"
            "<div>%s</div><div class=\"meta\">大小 %s · 版本 %s</div>"
            "<a class=\"btn\" href=\"%s\">安装</a></div>"
            % (gid, gid, html.escape(name), html.escape(kind), size, version, html.escape(install_link(req, game))))


def article_list(req):
    items = "".join("<li><a href=\"/pc/game/detail.cgi?gameId=%d\">【资讯】%s 新版本上线，活动同步开启</a></li>"
                    % (g[0], html.escape(g[1])) for g in GAMES)
    return page(req, "游戏资讯", "<ul class=\"news\">%s</ul>" % items)


def recommended(req):
    return page(req, "游戏推荐", "".join(game_card(req, g) for g in GAMES))


def detail(req):
    query = urllib.parse.parse_qs(req.query)
    try:
        gid = int(query.get("gameId", ["0"])[0])
    except ValueError:
        gid = 0
    game = next((g for g in GAMES if g[0] == gid), None)
    if game is None:
        return page(req, "游戏详情", "<p>没有找到这个游戏。</p>")
    body = game_card(req, game) + "<p>%s</p>" % html.escape(game[5])
    return page(req, game[1], body)


def hot(req):
    return page(req, "热门游戏", "".join(game_card(req, g) for g in GAMES[:4]))


def search(req):
    query = urllib.parse.parse_qs(req.query).get("q", [""])[0]
    found = [g for g in GAMES if query and (query in g[1] or query in g[2])]
    form = ("<form class=\"search\" action=\"/pc/misc/search.cgi\"><input name=\"q\" value=\"%s\">"
            "<button type=\"submit\">搜索</button></form>" % html.escape(query, quote=True))
    if not query:
        result = "<p>请输入游戏名称。</p>"
    elif not found:
        result = "<p>没有找到与“%s”相关的游戏。</p>" % html.escape(query)
    else:
        result = "".join(game_card(req, g) for g in found)
    return page(req, "搜索游戏", form + result)


def hot_json_or_page(req):
    # The program's hot-download request asks for JSON; a browser gets the page.
    if req.headers.get("cid") == "pc-1" and req.headers.get("x-client-type") == "QMX_PC":
        link = req.market.setting("hot_link")
        if not link:
            # A declared "hot" download wins; otherwise the first game of the
            # pages, so that the hot game can be fetched out of the box.
            link = base_url(req) + ("download/hot" if download_entry(req, "hot")
                                    else "client/game/%d.cgi" % GAMES[0][0])
        return json_reply({"link_url": link})
    return hot(req)


# ---------------------------------------------------------------------------
# APK downloads. POST /__sim/config {"downloads": {"NAME": {...}}} declares a
# file: "path" (a file on this machine, served in chunks, never read whole),
# "redirects" (hops from /download/NAME to /files/NAME, default 1),
# "throttle_bps" (bytes per second), "cut_after" (close the connection after
# that many body bytes; "cut_times" answers are cut, default 1),
# "ignore_range" (answer 200 with the whole file), "status" with "page"
# (an error answer with an HTML page; "status_times" answers, default all).

CHUNK = 64 * 1024


def download_entry(req, name):
    downloads = req.market.setting("downloads") or {}
    return downloads.get(name)


def take_count(req, name, key, default=None):
    """True while the entry's counter (key) is above 0; counts it down. Absent: default, or always."""
    with req.market.lock:
        entry = (req.market.config.get("downloads") or {}).get(name)
        if entry is None:
            return True
        if key not in entry:
            if default is None:
                return True
            entry[key] = default
        if entry[key] <= 0:
            return False
        entry[key] -= 1
        return True


def download_redirect(req):
    name = urllib.parse.unquote(req.route_tail)
    entry = download_entry(req, name)
    if entry is None:
        return html_reply("<html><body><p>404 没有这个文件</p></body></html>", 404)
    hop = 0
    query = urllib.parse.parse_qs(req.query)
    try:
        hop = int(query.get("hop", ["0"])[0])
    except ValueError:
        hop = 0
    hops = int(entry.get("redirects", 1))
    if hop + 1 < hops:
        target = "/download/%s?hop=%d" % (urllib.parse.quote(name), hop + 1)
    else:
        target = "/files/%s" % urllib.parse.quote(name)
    return 302, {"Location": target, "Content-Type": "text/html; charset=utf-8"}, b"<html><body>moved</body></html>"


def parse_range(value, size):
    if not value or not value.startswith("bytes="):
        return None
    wanted = value[len("bytes="):].split(",")[0].strip()
    first, _, last = wanted.partition("-")
    try:
        if first == "":
            n = int(last)
            return max(0, size - n), size - 1
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    return start, min(end, size - 1)


def serve_file(handler):
    """Streams /files/NAME itself (status line, headers, body); returns True when it answered."""
    import os
    name = urllib.parse.unquote(handler.route_path[len("/files/"):])
    entry = download_entry(handler, name)
    if entry is None:
        return False
    if entry.get("status") and take_count(handler, name, "status_times"):
        page = entry.get("page") or "<html><body><p>服务器出错了</p></body></html>"
        handler.send(*html_reply(page, int(entry["status"])))
        return True
    path = entry.get("path", "")
    try:
        size = os.path.getsize(path)
        source = open(path, "rb")
    except OSError:
        handler.send(*html_reply("<html><body><p>404 没有这个文件</p></body></html>", 404))
        return True
    with source:
        wanted = None if entry.get("ignore_range") else parse_range(handler.headers.get("Range"), size)
        if wanted is not None and wanted[0] >= size:
            handler.send(416, {"Content-Range": "bytes */%d" % size, "Content-Type": "text/html"}, b"")
            return True
        if wanted is None:
            start, end, status = 0, size - 1, 200
        else:
            start, end, status = wanted[0], wanted[1], 206
        length = end - start + 1 if size else 0
        handler.send_response(status)
        handler.send_header("Content-Type", "application/vnd.android.package-archive")
        handler.send_header("Content-Length", str(length))
        handler.send_header("Accept-Ranges", "bytes")
        if status == 206:
            handler.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        handler.end_headers()
        if handler.command == "HEAD":
            return True
        cut = entry.get("cut_after")
        if cut is not None and not take_count(handler, name, "cut_times", 1):
            cut = None
        rate = entry.get("throttle_bps")
        source.seek(start)
        sent = 0
        began = time.monotonic()
        try:
            while sent < length:
                block = source.read(min(CHUNK, length - sent))
                if not block:
                    break
                if cut is not None and sent + len(block) >= cut:
                    handler.wfile.write(block[:max(0, cut - sent)])
                    handler.wfile.flush()
                    handler.close_connection = True
                    return True
                handler.wfile.write(block)
                sent += len(block)
                if rate:
                    ahead = sent / float(rate) - (time.monotonic() - began)
                    if ahead > 0:
                        time.sleep(ahead)
        except (BrokenPipeError, ConnectionResetError):
            handler.close_connection = True
    return True


def install_page(req):
    return page(req, "装机必备", "<p>手机连接后，点击安装即可一键装到手机。</p>"
                + "".join(game_card(req, g) for g in GAMES[2:]))


def popup(req):
    return page(req, "今日推荐", game_card(req, GAMES[0]) + game_card(req, GAMES[3]))


def png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def icon(req):
    try:
        n = int(req.route_tail.split(".")[0])
    except ValueError:
        n = 0
    colour = ((n * 53) % 256, (n * 97) % 256, (n * 151) % 256)
    return 200, {"Content-Type": "image/png"}, png(48, 48, colour)


ROUTES = {
    ("POST", "/webservice/rest/1.0/error"): error_report,
    ("GET", "/webservice/rest/1.0/market/recommendations/PC_CLIENT_MENU_BAR"): menu_bar,
    ("GET", "/pc/article/list.cgi"): article_list,
    ("GET", "/pc/game/recommended.cgi"): recommended,
    ("GET", "/pc/game/detail.cgi"): detail,
    ("GET", "/pc/misc/hot.cgi"): hot_json_or_page,
    ("GET", "/pc/misc/search.cgi"): search,
    ("GET", "/pc/misc/install.cgi"): install_page,
    ("GET", "/pc/misc/popup.cgi"): popup,
    ("GET", "/webservice/rest/version/client/1000"): client_version,
    ("GET", "/webservice/rest/version/client/1010/history"): client_history,
    ("GET", "/download/client/install"): client_installer,
}

def game_download(req):
    """/client/game/<id>.cgi redirects to the game's APK."""
    gid = req.route_tail.split(".")[0]
    return 302, {"Location": "/static/apk/game-%s.apk" % urllib.parse.quote(gid), "Content-Type": "text/html"}, b""


def game_apk(req):
    """A real APK for each game of the pages, built with aapt on first request."""
    try:
        gid = int(req.route_tail.split(".")[0])
    except ValueError:
        gid = 0
    game = next((g for g in GAMES if g[0] == gid), None)
    path = market_games.build_game_apk(gid, game[1], game[4]) if game else None
    if not path:
        return html_reply("<html><body><p>404 没有这个文件</p></body></html>", 404)
    with open(path, "rb") as f:
        data = f.read()
    return 200, {"Content-Type": "application/vnd.android.package-archive"}, data


PREFIX_ROUTES = [
    ("GET", "/static/icon/", icon),
    ("GET", "/client/game/", game_download),
    ("GET", "/static/apk/game-", game_apk),
    ("GET", "/download/", download_redirect),
]

ROUTES.update(market_games.ROUTES)
PREFIX_ROUTES.extend(market_games.PREFIX_ROUTES)
ROUTES.update(market_web.ROUTES)
PREFIX_ROUTES.extend(market_web.PREFIX_ROUTES)
ROUTES.update(market_drivers.ROUTES)
PREFIX_ROUTES.extend(market_drivers.PREFIX_ROUTES)


def configured_reply(req):
    """A reply set with POST /__sim/config {"replies": {"GET /path": {...}}} wins over the route."""
    replies = req.market.setting("replies") or {}
    canned = replies.get("%s %s" % (req.command, req.route_path)) or replies.get(
        "%s %s" % (req.command, req.path))
    if canned is None:
        return None
    if canned.get("delay_ms"):
        time.sleep(canned["delay_ms"] / 1000.0)
    body = canned.get("body", "")
    if not isinstance(body, str):
        body = json.dumps(body, ensure_ascii=False)
    headers = dict(canned.get("headers", {}))
    headers.setdefault("Content-Type", canned.get("content_type", "application/json; charset=utf-8"))
    if canned.get("repeat"):
        flood(req, canned.get("status", 200), headers, body.encode("utf-8") or b"x", int(canned["repeat"]),
              bool(canned.get("announce_length", True)))
        return None
    return canned.get("status", 200), headers, body.encode("utf-8")


def flood(req, status, headers, piece, repeat, announce_length):
    """A huge answer, streamed: piece sent repeat times, never held whole.
    Without announce_length the body ends only when the connection closes."""
    req.send_response(status)
    for name, value in headers.items():
        req.send_header(name, value)
    if announce_length:
        req.send_header("Content-Length", str(len(piece) * repeat))
    else:
        req.send_header("Connection", "close")
    req.end_headers()
    req.close_connection = True
    chunk = piece * max(1, (1 << 20) // len(piece))
    left = len(piece) * repeat
    sent = 0
    try:
        while left > 0:
            part = chunk[:left]
            req.wfile.write(part)
            left -= len(part)
            sent += len(part)
        req.wfile.flush()
    except (BrokenPipeError, ConnectionResetError):
        pass
    req.market.record_flood(req.route_path, sent)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "MarketSim/1.0"

    def log_message(self, fmt, *args):
        pass

    @property
    def market(self):
        return self.server.market

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        try:
            length = int(length)
        except ValueError:
            return b""
        return self.rfile.read(max(0, min(length, MAX_BODY)))

    def send(self, status, headers, body):
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        body = self.read_body()
        self.request_body = body
        parsed = urllib.parse.urlsplit(self.path)
        self.route_path = parsed.path
        self.query = parsed.query
        if self.route_path.startswith("/__sim/"):
            return self.control(body)
        self.market.record({
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "time": time.monotonic(),
        })
        reply = configured_reply(self)
        if reply is None and self.command in ("GET", "HEAD") and self.route_path.startswith("/files/"):
            if serve_file(self):
                return
        if reply is None:
            handler = ROUTES.get((self.command, self.route_path))
            if handler is None:
                for method, prefix, candidate in PREFIX_ROUTES:
                    if method == self.command and self.route_path.startswith(prefix):
                        self.route_tail = self.route_path[len(prefix):]
                        handler = candidate
                        break
            if handler is None:
                reply = html_reply("<html><body><p>404 页面不存在</p></body></html>", 404)
            else:
                try:
                    reply = handler(self)
                except Exception as error:  # a broken handler answers 500, the server lives on
                    reply = json_reply({"error": str(error)}, 500)
        if reply is not None:  # None: the handler wrote its answer itself
            self.send(*reply)

    def control(self, body):
        if self.command == "GET" and self.route_path == "/__sim/requests":
            return self.send(*json_reply(self.market.snapshot()))
        if self.command == "GET" and self.route_path == "/__sim/floods":
            with self.market.lock:
                floods = list(self.market.floods)
            return self.send(*json_reply(floods))
        if self.command == "POST" and self.route_path == "/__sim/reset":
            self.market.reset()
            return self.send(*json_reply({"ok": True}))
        if self.command == "POST" and self.route_path == "/__sim/config":
            try:
                changes = json.loads(body.decode("utf-8") or "{}")
                if not isinstance(changes, dict):
                    raise ValueError("config must be an object")
            except ValueError as error:
                return self.send(*json_reply({"error": str(error)}, 400))
            self.market.configure(changes)
            return self.send(*json_reply({"ok": True}))
        return self.send(*json_reply({"error": "unknown control request"}, 404))

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


def main():
    parser = argparse.ArgumentParser(description="Simulated market web service")
    parser.add_argument("--port", type=int, default=8765, help="port (0: a free one)")
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    server.market = Market()
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
