"""Market pages that exercise the program's page bridge.

/pc/web/home.cgi carries every kind of link a market page may hold: install
links whose download address redirects (to an upper-case ".APK" and to a
lower-case ".apk"), one that redirects for ever, one whose server never
answers, an outside link with a query of its own, relative links, a back
link, an image link and a text field. /web/hop/N/NAME/go redirects N times
before it reaches /web/files/NAME; /web/loop/N/go never ends;
/web/stall/go answers after a long pause.
"""

import html
import time

STALL_SECONDS = 60


def base_url(req):
    host = req.headers.get("Host") or "127.0.0.1:%d" % req.server.server_address[1]
    return "http://%s/" % host


def _page(title, body):
    text = ("<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body><h1>%s</h1>%s</body></html>" % (html.escape(title), html.escape(title), body))
    return 200, {"Content-Type": "text/html; charset=utf-8"}, text.encode("utf-8")


def _install(req, anchor, name, icon, target):
    base = base_url(req)
    href = "rozurir://type=apk&name=%s&icon=%sstatic/icon/%d.png&url=%s%s" % (name, base, icon, base, target)
    return "<p><a id=\"%s\" href=\"%s\">安装%s</a></p>" % (anchor, html.escape(href, quote=True), html.escape(name))


def home(req):
    body = "".join([
        _install(req, "install-upper", "星辰物语", 233812, "web/hop/2/xingchen.APK/go"),
        _install(req, "install-lower", "疾风赛车", 233813, "web/hop/1/jifeng.apk/go"),
        _install(req, "install-loop", "无尽回环", 7, "web/loop/0/go"),
        _install(req, "install-stall", "沉默服务器", 8, "web/stall/go"),
        "<p><a id=\"outside\" href=\"rozurir://type=link&url=http://outside.example/page?x=1&y=2\">官方网站</a></p>",
        "<p><a id=\"relative\" href=\"pc/web/second.cgi\">下一页</a></p>",
        "<p><a id=\"back\" href=\"javascript:history.go(-1)\">返回</a></p>",
        "<p><a id=\"image\" href=\"pc/web/second.cgi\"><img src=\"/static/icon/3.png\" alt=\"\"></a></p>",
        "<p><input id=\"field\" value=\"abc\"></p>",
    ])
    return _page("游戏市场首页", body)


def second(req):
    body = ("<p><a id=\"back\" href=\"javascript:history.go(-1)\">返回</a></p>"
            "<p><input id=\"field\" value=\"xyz\"></p>")
    return _page("第二页", body)


def hop(req):
    # tail: N/NAME/go
    parts = req.route_tail.split("/")
    try:
        left = int(parts[0])
        name = parts[1]
    except (ValueError, IndexError):
        return 404, {"Content-Type": "text/plain"}, b"bad hop"
    target = "/web/files/%s" % name if left <= 1 else "/web/hop/%d/%s/go" % (left - 1, name)
    return 302, {"Location": target, "Content-Type": "text/plain"}, b"moved"


def loop(req):
    try:
        n = int(req.route_tail.split("/")[0])
    except ValueError:
        n = 0
    return 302, {"Location": "/web/loop/%d/go" % (n + 1), "Content-Type": "text/plain"}, b"moved"


def stall(req):
    time.sleep(STALL_SECONDS)
    return 302, {"Location": "/web/files/late.apk", "Content-Type": "text/plain"}, b"late"


def files(req):
    return 200, {"Content-Type": "application/vnd.android.package-archive"}, b"PK\x03\x04" + b"\0" * 1020


ROUTES = {
    ("GET", "/pc/web/home.cgi"): home,
    ("GET", "/pc/web/second.cgi"): second,
    ("GET", "/web/stall/go"): stall,
}

PREFIX_ROUTES = [
    ("GET", "/web/hop/", hop),
    ("GET", "/web/loop/", loop),
    ("GET", "/web/files/", files),
]
