#!/usr/bin/env python3
"""Loopback servers for the internet tests: plain HTTP, HTTPS with a self-signed
certificate made at start-up, and a forward proxy that wants Basic credentials.

Started by the test program itself. Listens on 127.0.0.1 only, writes the chosen
ports to --portfile ("http=N https=N proxy=N refused=N"), and exits on
GET /__shutdown or after --idle seconds without a request.
"""
import argparse
import base64
import gzip
import http.client
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

STATE = {"last": time.time(), "proxy_log": [], "stop": threading.Event()}
PROXY_USER = "proxyuser"
PROXY_PASS = "proxy-pass"
BLOCK = bytes(range(256)) * 4096  # 1 MiB pattern


def touch():
    STATE["last"] = time.time()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep the test output clean
        pass

    # helpers ------------------------------------------------------------
    def params(self):
        q = parse_qs(urlsplit(self.path).query)
        return {k: v[0] for k, v in q.items()}

    def send_body(self, status, body, headers=(), content_type="text/plain"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def echo(self):
        body = self.read_body()
        lines = [
            "method=" + self.command,
            "path=" + self.path,
            "body=" + body.decode("utf-8", "replace"),
            "content-length=" + (self.headers.get("Content-Length") or ""),
            "content-type=" + (self.headers.get("Content-Type") or ""),
            "cookie=" + (self.headers.get("Cookie") or ""),
            "authorization=" + (self.headers.get("Authorization") or ""),
            "host=" + (self.headers.get("Host") or ""),
            "user-agent=" + (self.headers.get("User-Agent") or ""),
            "referer=" + (self.headers.get("Referer") or ""),
        ]
        self.send_body(200, "\n".join(lines) + "\n")

    def send_pattern(self, size, length_header=True, pause_after=None, pause_seconds=0.0):
        """Sends size bytes where byte i is i % 256."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length_header:
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        sent = 0
        while sent < size:
            n = min(512 * 1024, size - sent)
            if pause_after is not None:
                n = min(n, max(pause_after - sent, 1))
            self.wfile.write(BLOCK[sent % 256: sent % 256 + n])
            sent += n
            touch()
            if pause_after is not None and sent >= pause_after:
                self.wfile.flush()
                STATE["stop"].wait(pause_seconds)
                pause_after = None

    # routes ---------------------------------------------------------------
    def handle_any(self):
        touch()
        url = urlsplit(self.path)
        if url.scheme in ("http", "https"):  # absolute form: not a proxy here
            self.send_body(400, "not a proxy")
            return
        p = self.params()
        route = url.path
        # "/app/..." and "/other/..." serve the same routes (for cookie path tests)
        for prefix in ("/app/", "/other/", "/login/"):
            if route.startswith(prefix):
                route = route[len(prefix) - 1:]
        if route == "/__shutdown":
            self.send_body(200, "bye")
            STATE["stop"].set()
            return
        if route == "/echo":
            self.echo()
        elif route == "/redirect":
            n = int(p.get("n", "0"))
            code = int(p.get("code", "302"))
            if n > 0:
                self.read_body()
                self.send_body(code, "moved", [("Location", "/redirect?n=%d&code=%d" % (n - 1, code))])
            else:
                self.echo()
        elif route == "/loop":
            self.send_body(302, "again", [("Location", "/loop")])
        elif route == "/to":
            # redirect with the status and target given; body of the request is discarded
            self.read_body()
            self.send_body(int(p.get("code", "302")), "moved", [("Location", p.get("loc", "/echo"))])
        elif route == "/setcookie":
            # cookie text in "c" (may repeat), status in "code", redirect target in "loc"
            q = parse_qs(url.query)
            headers = [("Set-Cookie", c) for c in q.get("c", [])]
            if "loc" in p:
                headers.append(("Location", p["loc"]))
            self.send_body(int(p.get("code", "200")), "cookie", headers)
        elif route == "/notfound":
            self.send_body(404, "missing page")
        elif route == "/data":
            self.send_pattern(int(p.get("size", "0")))
        elif route == "/nolength":
            self.send_pattern(int(p.get("size", "0")), length_header=False)
        elif route == "/zerolength":
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif route == "/slow":
            # first "first" bytes at once, then waits "wait" seconds (or until
            # shutdown) before the rest
            self.send_pattern(int(p.get("size", "0")), pause_after=int(p.get("first", "65536")),
                              pause_seconds=float(p.get("wait", "20")))
        elif route == "/cut":
            size = int(p.get("size", "100000"))
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(BLOCK[: size // 2])
            self.wfile.flush()
            self.close_connection = True
        elif route == "/stall":
            STATE["stop"].wait(float(p.get("wait", "20")))
            try:
                self.send_body(200, "late")
            except OSError:
                pass
        elif route == "/gzip":
            body = gzip.compress(b"compressed payload " * 100)
            self.send_body(200, body, [("Content-Encoding", "gzip")])
        elif route == "/auth":
            user = p.get("user", "")
            pw = p.get("pass", "")
            want = "Basic " + base64.b64encode((user + ":" + pw).encode("utf-8")).decode()
            if self.headers.get("Authorization") == want:
                self.send_body(200, "authorized as " + user)
            else:
                challenge = 'Basic realm="quarix"'
                if p.get("charset") == "1":
                    challenge += ', charset="UTF-8"'
                self.send_body(401, "denied", [("WWW-Authenticate", challenge)])
        elif route == "/proxylog":
            self.send_body(200, "\n".join(STATE["proxy_log"]) + "\n")
        elif route.startswith("/win32/dlls/") and STATE.get("files"):
            # files the test program put in the --files folder, by name
            name = os.path.basename(route)
            path = os.path.join(STATE["files"], name)
            if name and os.path.isfile(path):
                with open(path, "rb") as f:
                    self.send_body(200, f.read(), content_type="application/octet-stream")
            else:
                self.send_body(404, "no file " + name)
        else:
            self.send_body(404, "no route " + route)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


def make_proxy_handler(target_port):
    class Proxy(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def deny(self):
            body = b"proxy authentication required"
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="proxy"')
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def handle_any(self):
            touch()
            auth = self.headers.get("Proxy-Authorization") or ""
            STATE["proxy_log"].append("%s %s auth=%s" % (self.command, self.path, auth))
            want = "Basic " + base64.b64encode((PROXY_USER + ":" + PROXY_PASS).encode("utf-8")).decode()
            if auth != want:
                n = int(self.headers.get("Content-Length") or 0)
                if n:
                    self.rfile.read(n)
                self.deny()
                return
            url = urlsplit(self.path)
            if not url.scheme:
                self.send_response(400)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            # Every origin is served by the loopback HTTP server.
            conn = http.client.HTTPConnection("127.0.0.1", target_port, timeout=30)
            n = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(n) if n else None
            headers = {k: v for k, v in self.headers.items()
                       if k.lower() not in ("proxy-authorization", "proxy-connection", "connection")}
            conn.request(self.command, url.path + ("?" + url.query if url.query else ""), body, headers)
            resp = conn.getresponse()
            data = resp.read()
            self.send_response(resp.status)
            for k, v in resp.getheaders():
                if k.lower() not in ("content-length", "connection", "transfer-encoding"):
                    self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        do_GET = do_POST = do_HEAD = handle_any

    return Proxy


def make_cert(folder):
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def serve(server):
    t = threading.Thread(target=server.serve_forever, daemon=True)
    t.start()
    return t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--portfile", required=True)
    ap.add_argument("--idle", type=float, default=300)
    ap.add_argument("--no-tls", action="store_true")
    ap.add_argument("--files", help="folder served under /win32/dlls/")
    args = ap.parse_args()
    STATE["files"] = args.files

    ThreadingHTTPServer.daemon_threads = True
    # A client that hangs up early (cancel, abort) is part of the tests.
    ThreadingHTTPServer.handle_error = lambda self, request, address: None
    http_server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    serve(http_server)
    proxy_server = ThreadingHTTPServer(("127.0.0.1", 0), make_proxy_handler(http_server.server_port))
    serve(proxy_server)
    https_port = 0
    tmp = tempfile.mkdtemp(prefix="qrx-tls-")
    if not args.no_tls:
        cert, key = make_cert(tmp)
        https_server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        https_server.socket = ctx.wrap_socket(https_server.socket, server_side=True)
        serve(https_server)
        https_port = https_server.server_port

    text = "http=%d https=%d proxy=%d refused=%d\n" % (
        http_server.server_port, https_port, proxy_server.server_port, free_port())
    part = args.portfile + ".part"
    with open(part, "w") as f:
        f.write(text)
    os.replace(part, args.portfile)

    while not STATE["stop"].is_set():
        STATE["stop"].wait(1.0)
        if time.time() - STATE["last"] > args.idle:
            break
    for name in os.listdir(tmp):
        os.remove(os.path.join(tmp, name))
    os.rmdir(tmp)
    sys.exit(0)


if __name__ == "__main__":
    main()
