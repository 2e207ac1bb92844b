"""USB driver endpoints of the market simulator: the driver information and
the driver package download. Registered in sim/market.py's routing table.

Configuration (POST /__sim/config):
  "driver": {
      "name":   file name of the package ("usb_driver.zip"); a name that does
                not end in ".zip" is served as "content" (text) as it stands
      "files":  [[entry name, text], [entry name, link target, "link"], ...]
                the archive's entries in order; names are written as given,
                so "../x" and "/abs/x" make hostile archives
      "content": the bytes of a package that is no archive (text)
      "sha256": "auto" (the package's own), "none" (member left out), or a
                text sent as it stands
      "download_url": sent instead of the package's own URL ("" leaves the
                member out)
  }
The last driver request's query is kept in the record like every request.
"""

import hashlib
import io
import json
import zipfile

DEFAULT = {
    "name": "usb_driver.zip",
    "files": [["usb_driver/android_winusb.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n"]],
    "sha256": "auto",
}


def _settings(req):
    value = req.market.setting("driver")
    settings = dict(DEFAULT)
    if isinstance(value, dict):
        settings.update(value)
    return settings


def _package(settings):
    name = str(settings.get("name") or "usb_driver.zip")
    if not name.lower().endswith(".zip"):
        return str(settings.get("content", "")).encode("utf-8")
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry in settings.get("files") or []:
            info = zipfile.ZipInfo(str(entry[0]))
            info.compress_type = zipfile.ZIP_DEFLATED
            if len(entry) > 2 and entry[2] == "link":
                info.external_attr = (0o120777 << 16)
            else:
                info.external_attr = (0o100644 << 16)
            archive.writestr(info, str(entry[1]).encode("utf-8"))
    return buffer.getvalue()


def _base_url(req):
    host = req.headers.get("Host") or "127.0.0.1:%d" % req.server.server_address[1]
    return "http://%s/" % host


def drive(req):
    settings = _settings(req)
    name = str(settings.get("name") or "usb_driver.zip")
    answer = {}
    url = settings.get("download_url")
    if url is None:
        url = _base_url(req) + "static/driver/" + name
    if url != "":
        answer["download_url"] = url
    sha = settings.get("sha256", "auto")
    if sha == "auto":
        answer["sha256"] = hashlib.sha256(_package(settings)).hexdigest()
    elif sha != "none":
        answer["sha256"] = sha
    body = json.dumps(answer, ensure_ascii=False).encode("utf-8")
    return 200, {"Content-Type": "application/json; charset=utf-8"}, body


def package(req):
    body = _package(_settings(req))
    return 200, {"Content-Type": "application/octet-stream"}, body


ROUTES = {
    ("GET", "/webservice/rest/1.0/misc/drive"): drive,
}

PREFIX_ROUTES = [
    ("GET", "/static/driver/", package),
]
