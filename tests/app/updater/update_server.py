#!/usr/bin/python3
"""Loopback download server for the updater tests.

Serves what a routes file (JSON, read at each request) says for a path, ignoring the query:
{"/path": {"status": 200, "file": "/abs/body", "length": true, "location": "/other"}}.
Without "length" the body ends with the connection. File bodies go out in paced chunks so the
client sees intermediate progress. A route with "generate": N instead of "file" sends N bytes
made up on the fly, unpaced and never stored, and appends "<path> <bytes sent>" to the sent
log once it stops (at the end, or when the client hangs up). Every request line's path is
appended to the log file. Prints its port, then serves until killed. With --cert/--key it
speaks TLS; --port picks the port (default: any free one).
"""
import argparse
import http.server
import json
import ssl
import sys
import time

CHUNK = 8192
GENERATED_CHUNK = 256 * 1024


def make_handler(routes_path, log_path, sent_path):
    class Handler(http.server.BaseHTTPRequestHandler):
        # HTTP/1.0: one request per connection, so a body without a length ends with it.
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with open(log_path, "a", encoding="utf-8") as log:
                log.write(self.path + "\n")
            with open(routes_path, encoding="utf-8") as f:
                routes = json.load(f)
            path = self.path.split("?", 1)[0]
            route = routes.get(path)
            if route is None:
                route = {"status": 404}
            body = b""
            if "file" in route:
                with open(route["file"], "rb") as f:
                    body = f.read()
            size = route.get("generate", len(body))
            self.send_response(route.get("status", 200))
            if "location" in route:
                self.send_header("Location", route["location"])
            if route.get("length", True):
                self.send_header("Content-Length", str(size))
            self.end_headers()
            if "generate" in route:
                self.generate(path, size)
                return
            for start in range(0, len(body), CHUNK):
                self.wfile.write(body[start:start + CHUNK])
                self.wfile.flush()
                time.sleep(0.01)

        def generate(self, path, size):
            chunk = bytes(range(256)) * (GENERATED_CHUNK // 256)
            sent = 0
            try:
                while sent < size:
                    part = chunk[:min(len(chunk), size - sent)]
                    self.wfile.write(part)
                    sent += len(part)
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            with open(sent_path, "a", encoding="utf-8") as log:
                log.write(f"{path} {sent}\n")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--sent", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port),
                                             make_handler(args.routes, args.log, args.sent))
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
