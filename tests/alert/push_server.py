#!/usr/bin/python3
"""HTTP(S) server for the push tests: Python's http.server on a loopback address.

Prints "PORT <n>" once it listens, writes one JSON line per request to the record file
(method, path with query, the headers in their order, the body as hex, a Title header
decoded as ntfy decodes it), and stops when its
standard input ends. --statuses gives the answers in turn (the last one repeats);
--hang reads each request and never answers.
"""
import argparse
import email.header
import http.server
import json
import socketserver
import ssl
import sys
import threading


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--record", required=True)
    p.add_argument("--statuses", default="200")
    p.add_argument("--hang", action="store_true")
    p.add_argument("--cert")
    p.add_argument("--key")
    a = p.parse_args()
    statuses = [int(s) for s in a.statuses.split(",")]
    lock = threading.Lock()
    served = [0]
    stop = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            record = {
                "method": self.command,
                "path": self.path,
                "version": self.request_version,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_hex": body.hex(),
            }
            title = self.headers.get("Title")
            if title is not None:
                # As ntfy does: RFC 2047 words decoded, plain text as it is.
                record["title_decoded"] = str(
                    email.header.make_header(email.header.decode_header(title)))
            with lock:
                with open(a.record, "a", encoding="utf-8") as f:
                    f.write(json.dumps(record) + "\n")
                status = statuses[min(served[0], len(statuses) - 1)]
                served[0] += 1
            if a.hang:
                stop.wait()
                return
            self.send_response(status)
            self.send_header("Content-Length", "2")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"ok")

        def log_message(self, *args):
            pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # refused handshakes are part of the tests

    server = Server((a.bind, 0), Handler)
    if a.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(a.cert, a.key)
        server.socket = tls.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT", server.server_address[1], flush=True)
    try:
        sys.stdin.read()
    finally:
        stop.set()
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
