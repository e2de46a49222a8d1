#!/usr/bin/env python3
"""An RFC 3161 time-stamp server on 127.0.0.1 for the signing test.

    TimeStampServer.py OPENSSL CONFIG PORT_FILE LOG_FILE LIFETIME_SECONDS

Each request is answered by `openssl ts -reply` with CONFIG; one line per request goes to
LOG_FILE. The port goes to PORT_FILE once the server listens. It ends by itself after
LIFETIME_SECONDS, so that a test that fails before stopping it leaves nothing running.
"""
import http.server
import os
import subprocess
import sys
import tempfile
import time

openssl, config, port_file, log_file, lifetime = sys.argv[1:6]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as work:
            query_path = os.path.join(work, "query.tsq")
            reply_path = os.path.join(work, "reply.tsr")
            with open(query_path, "wb") as f:
                f.write(query)
            made = subprocess.run([openssl, "ts", "-reply", "-config", config,
                                   "-queryfile", query_path, "-out", reply_path],
                                  capture_output=True)
            reply = open(reply_path, "rb").read() if made.returncode == 0 else b""
        with open(log_file, "a") as log:
            log.write("%s %d %s\n" % (self.headers.get("Content-Type"), len(reply),
                                      made.stderr.decode(errors="replace").strip()))
        self.send_response(200 if reply else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
server.timeout = 1
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_port))
os.rename(port_file + ".part", port_file)
end = time.monotonic() + float(lifetime)
while time.monotonic() < end:
    server.handle_request()
