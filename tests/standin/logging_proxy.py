#!/usr/bin/env python3
"""A tiny HTTP proxy on loopback for the tests: forwards plain-HTTP requests to loopback servers
only (a name under .invalid, which never resolves, stands for 127.0.0.1: the browser engine
sends loopback addresses around every proxy), adds "Via: 1.1 vorn-test-proxy" to each, so the server's own log shows what came through
it, and prints one line per request on its standard error.

With --digest USER:PASSWORD it asks every request for HTTP Digest credentials first (407), as a
company proxy may, and forwards only those that answer with them.

Usage: logging_proxy.py [--port N] [--digest USER:PASSWORD]   (port 0 or none: a free port);
prints "proxy http://127.0.0.1:N"
"""
import argparse
import hashlib
import http.client
import http.server
import re
import sys
import urllib.parse

HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "proxy-authorization", "te", "trailer",
              "transfer-encoding", "upgrade"}
VIA = "1.1 vorn-test-proxy"
REALM = "vorn-test"
NONCE = "5f1c0d2e9a7b4c3d"
DIGEST = None  # (user, password) with --digest


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_answered(header, method):
    """Whether a Proxy-Authorization header holds the right Digest answer (RFC 7616, MD5, auth)."""
    if not header or not header.startswith("Digest "):
        return False
    fields = {name: quoted or bare for name, quoted, bare in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', header[7:])}
    user, password = DIGEST
    if fields.get("username") != user or fields.get("nonce") != NONCE or fields.get("realm") != REALM:
        return False
    first = md5(f"{user}:{REALM}:{password}")
    second = md5(f"{method}:{fields.get('uri', '')}")
    expected = md5(f"{first}:{NONCE}:{fields.get('nc', '')}:{fields.get('cnonce', '')}:{fields.get('qop', '')}:{second}")
    return fields.get("response") == expected


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, format, *args):
        sys.stderr.write("proxy: " + (format % args) + "\n")

    def forward(self):
        if DIGEST and not digest_answered(self.headers.get("Proxy-Authorization"), self.command):
            given = (self.headers.get("Proxy-Authorization") or "none").split(" ")[0]
            self.log_message("asked for credentials (given: %s)", given)
            self.send_response(407, "Proxy Authentication Required")
            self.send_header("Proxy-Authenticate", f'Digest realm="{REALM}", nonce="{NONCE}", qop="auth", algorithm=MD5')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        target = urllib.parse.urlsplit(self.path)
        host = target.hostname or ""
        if host.endswith(".invalid"):
            host = "127.0.0.1"
        if target.scheme != "http" or host not in ("127.0.0.1", "localhost"):
            self.send_error(403, "only loopback servers")
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
        headers["Via"] = VIA
        path = target.path or "/"
        if target.query:
            path += "?" + target.query
        upstream = http.client.HTTPConnection(host, target.port or 80, timeout=30)
        try:
            upstream.request(self.command, path, body=body, headers=headers)
            answer = upstream.getresponse()
            content = answer.read() if self.command != "HEAD" else b""
        except OSError as error:
            self.send_error(502, str(error))
            return
        finally:
            upstream.close()
        self.send_response(answer.status, answer.reason)
        for name, value in answer.getheaders():
            if name.lower() not in HOP_BY_HOP and name.lower() != "content-length":
                self.send_header(name, value)
        if self.command == "HEAD":
            if answer.getheader("Content-Length") is not None:
                self.send_header("Content-Length", answer.getheader("Content-Length"))
        else:
            self.send_header("Content-Length", str(len(content)))
        self.send_header("Via", VIA)
        self.end_headers()
        if content:
            self.wfile.write(content)

    do_GET = forward
    do_HEAD = forward
    do_POST = forward


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--digest", help="USER:PASSWORD that every request must give by HTTP Digest")
    arguments = parser.parse_args()
    port = arguments.port
    if arguments.digest:
        global DIGEST
        DIGEST = tuple(arguments.digest.split(":", 1))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    print(f"proxy http://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
