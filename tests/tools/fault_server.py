#!/usr/bin/env python3
"""A web server for the tests of manifests and stores fetched over HTTP, on 127.0.0.1 only.

    fault_server.py ROOT STATE_DIR

Serves the files below ROOT at /MODE/PATH, where MODE says how the server misbehaves:

    ok        as any static server
    reset     the first GET of a path sends half of the body, then resets the connection
    e500      the first GET of a path answers 500, later ones 200
    e503      the first GET answers 503 with Retry-After: 1
    e429      the first GET answers 429
    short     the first GET sends half of the body it announced, then closes
    long      every body has 1 MiB of bytes after the file
    other     every body is the first file of the store (by path) that is not the one asked for
    file      every GET is redirected to file:///etc/passwd
    silent    every request is read and never answered
    slow      every response waits 0.2 s first
    lag       every response waits 50 ms first (a far server, for the benchmark)
    redirect  every GET is redirected to /ok/PATH
    loop      every GET is redirected to itself

Requests for whole URLs (as to a proxy) are answered for their paths. Writes its port to
STATE_DIR/port once it listens, appends "METHOD /MODE/PATH START END BYTES INFLIGHT" to
STATE_DIR/log (INFLIGHT: the requests for the same top folder of ROOT being answered when it
came, as tests side by side publish in folders of their own) for every response, and stops by
itself when STATE_DIR/port is gone (tests/tools/http_servers.sh stop) or after an hour.
It also holds a second port of 127.0.0.1 bound and never listening, where every connection is
refused (a store server that is down), and writes it to STATE_DIR/refused-port first.
"""
import os
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT, STATE = sys.argv[1], sys.argv[2]
lock = threading.Lock()
seen = set()
inflight = {}  # top folder of ROOT: requests being answered


def first_time(key):
    with lock:
        if key in seen:
            return False
        seen.add(key)
        return True


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, start, sent, at_start):
        with lock:
            with open(os.path.join(STATE, "log"), "a") as log:
                log.write("%s %s %.4f %.4f %d %d\n" % (self.command, self.path, start, time.time(), sent, at_start))

    def do_HEAD(self):
        self.serve(head=True)

    def do_GET(self):
        self.serve(head=False)

    def serve(self, head):
        parts = self.path.split("/")
        top = parts[parts.index("store") - 1] if "store" in parts[1:] else ""
        with lock:
            inflight[top] = inflight.get(top, 0) + 1
            at_start = inflight[top]
        start = time.time()
        sent = 0
        try:
            sent = self.answer(head)
        finally:
            with lock:
                inflight[top] -= 1
        self.record(start, sent, at_start)

    def plain(self, status, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()
        return 0

    def answer(self, head):
        # A request through this server as a proxy names the whole URL: its path counts.
        path = self.path
        if path.startswith("http://"):
            path = "/" + path.split("/", 3)[3]
        parts = path.split("/", 2)
        mode, rest = (parts[1], parts[2]) if len(parts) == 3 else ("", "")
        path = os.path.normpath(os.path.join(ROOT, rest))
        if not path.startswith(os.path.abspath(ROOT) + os.sep):
            return self.plain(404)
        if mode == "silent":
            time.sleep(30)
            self.close_connection = True
            return 0
        if mode == "slow":
            time.sleep(0.2)
        if mode == "lag":
            time.sleep(0.05)
        if mode == "file":
            return self.plain(302, [("Location", "file:///etc/passwd")])
        if mode == "redirect":
            return self.plain(302, [("Location", "/ok/" + rest)])
        if mode == "loop":
            return self.plain(302, [("Location", "/loop/" + rest)])
        if not os.path.isfile(path):
            return self.plain(404)
        if mode == "other":
            store = os.path.dirname(os.path.dirname(path))
            others = sorted(os.path.join(top, name) for top, _, names in os.walk(store) for name in names)
            path = next(other for other in others if other != path)
        with open(path, "rb") as f:
            body = f.read()
        first = not head and first_time(self.path)
        if first and mode == "e500":
            return self.plain(500)
        if first and mode == "e503":
            return self.plain(503, [("Retry-After", "1")])
        if first and mode == "e429":
            return self.plain(429)
        if mode == "long":
            body += b"\0" * (1 << 20)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if head:
            return 0
        if first and mode in ("reset", "short"):
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            if mode == "reset":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            return len(body) // 2
        self.wfile.write(body)
        return len(body)


def write_port(name, port):
    path = os.path.join(STATE, name)
    with open(path + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(path + ".tmp", path)


def main():
    # Bound, not listening: the kernel refuses every connection, and no other program takes the port.
    refused = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    refused.bind(("127.0.0.1", 0))
    write_port("refused-port", refused.getsockname()[1])
    # A run's requests may all come at once: room for them before they are accepted.
    ThreadingHTTPServer.request_queue_size = 128
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    port_file = os.path.join(STATE, "port")
    write_port("port", server.server_address[1])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    deadline = time.time() + 3600
    while os.path.exists(port_file) and time.time() < deadline:
        time.sleep(0.2)
    server.shutdown()


if __name__ == "__main__":
    main()
