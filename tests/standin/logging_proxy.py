#!/usr/bin/env python3
"""A tiny HTTP proxy on loopback for the tests: forwards plain-HTTP requests to loopback servers
only (a name under .invalid, which never resolves, stands for 127.0.0.1: the browser engine
sends loopback addresses around every proxy), adds "Via: 1.1 vorn-test-proxy" to each, so the server's own log shows what came through
it, and prints one line per request on its standard error.

Usage: logging_proxy.py [--port N]   (0 or none: a free port); prints "proxy http://127.0.0.1:N"
"""
import argparse
import http.client
import http.server
import sys
import urllib.parse

HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "proxy-authorization", "te", "trailer",
              "transfer-encoding", "upgrade"}
VIA = "1.1 vorn-test-proxy"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, format, *args):
        sys.stderr.write("proxy: " + (format % args) + "\n")

    def forward(self):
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
    port = parser.parse_args().port
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    print(f"proxy http://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
