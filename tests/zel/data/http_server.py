#!/usr/bin/env python3
"""A local HTTP server for the language-level HTTP tests: fixed replies, redirects, slow,
stalled, short, chunked and broken replies and large bodies, on 127.0.0.1 and a free port.

    http_server.py PORT-FILE     writes the port to PORT-FILE once listening; runs until killed
    (or for at most ten minutes)."""
import gzip
import http.server
import socketserver
import sys
import struct
import threading
import time
import zlib

LARGE = b"0123456789abcdef" * (5 * 1024 * 1024 // 16)


def png_of(width, rows):
    # A PNG of 8-bit RGB pixels: rows is a list of byte strings of 3 × width bytes.
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, len(rows), 8, 2, 0, 0, 0)
    pixels = zlib.compress(b"".join(b"\0" + row for row in rows))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


# Two pixels: 10.20.30 and 40.50.60.
PNG = png_of(2, [bytes([10, 20, 30, 40, 50, 60])])

GZIPPED = gzip.compress("héllo".encode(), mtime=0)

# Replies sent as they are, byte for byte, before the server hangs up.
RAW = {
    # an old-style reply: no length, the body ends when the connection does
    "/bare": b"HTTP/1.0 200 OK\r\nX-Single: one\r\n\r\nline 1\r\nline 2",
    "/garbage": b"this is no HTTP reply\r\n\r\n",
    # a value folded over three lines, and a blank before a name's colon
    "/folded": b"HTTP/1.1 200 OK\r\nX-Fold: a\r\n  b \r\n\tc\r\nX-Spaced : v\r\nContent-Length: 2\r\n\r\nok",
    # an interim reply before the final one: its headers are not the reply's
    "/continue": b"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                 b"HTTP/1.1 200 OK\r\nX-Single: one\r\nContent-Length: 2\r\n\r\nok",
    # a body the client did not ask to be compressed arrives as it was sent
    "/gzip": b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n%s" % (len(GZIPPED), GZIPPED),
    "/no-location": b"HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nmoved",
    "/to-file": b"HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 5\r\n\r\nmoved",
    "/odd-status": b"HTTP/1.1 299 Odd\r\nContent-Length: 3\r\n\r\nodd",
    "/bad-utf8-header": b"HTTP/1.1 200 OK\r\nX-Bytes: a\xffb\r\nContent-Length: 2\r\n\r\nok",
    "/no-colon": b"HTTP/1.1 200 OK\r\nno colon here\r\nContent-Length: 2\r\n\r\nok",
    "/bad-status": b"HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nok",
    "/bad-chunk": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
    "/empty-reply": b"",
    # the connection closed before the empty line that ends the header lines
    "/cut-after-status": b"HTTP/1.1 200 OK\r\n",
    "/cut-in-headers": b"HTTP/1.1 200 OK\r\nX-Single: one\r\n",
    "/cut-in-header-line": b"HTTP/1.1 200 OK\r\nX-Sin",
    # the same replies ended properly: a body that ends with the connection may be empty
    "/headers-only": b"HTTP/1.1 200 OK\r\nX-Single: one\r\n\r\n",
    # a value is what follows the colon and one space, up to the line end
    "/spaced-values": b"HTTP/1.1 200 OK\r\nX-Two:  two\r\nX-Empty: \r\nX-Colon: a: b\r\nContent-Length: 2\r\n\r\nok",
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=(), content_type="text/plain; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def echo(self):
        # The method, the headers a test looks at, then the body.
        lines = [self.command]
        for name in ("Content-Type", "Accept-Charset", "User-Agent", "Accept", "Authorization", "Cookie", "X-Test"):
            if name in self.headers:
                lines.append("%s: %s" % (name, self.headers[name]))
        # The request line and headers arrive as bytes taken for Latin-1: back to those bytes.
        text = "\n".join(lines).encode("latin-1") + b"\n\n" + self.request_body
        self.reply(200, text)

    def route(self):
        # The body is read whatever the route, so that the next request on the same
        # connection starts where it should.
        self.request_body = self.body()
        path = self.path
        if path.startswith("/target"):
            # the request target as it arrived
            self.reply(200, path.encode("latin-1"))
        elif path == "/text":
            self.reply(200, "héllo wörld".encode(),
                       [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2"), ("X-Single", "one")])
        elif path == "/lines":
            self.reply(200, b"one\r\ntwo\nthree")
        elif path == "/binary":
            self.reply(200, bytes([0, 255, 16, 128]), content_type="application/octet-stream")
        elif path == "/echo":
            self.echo()
        elif path == "/redirect":
            self.reply(302, b"moved", [("Location", "/redirect2"), ("X-First", "1")])
        elif path == "/redirect2":
            self.reply(301, b"moved", [("Location", "/text")])
        elif path in ("/301", "/302", "/303", "/307", "/308"):
            # redirects to the echo route, to show the method and body that follow
            self.reply(int(path[1:]), b"moved", [("Location", "/echo")])
        elif path == "/elsewhere":
            # the same server under another name: another origin
            self.reply(302, b"moved", [("Location", "http://localhost:%d/echo" % self.server.server_address[1])])
        elif path.startswith("/hops/"):
            # a chain of redirects: /hops/N is N redirects away from the text
            n = int(path[6:])
            if n > 0:
                self.reply(302, b"moved", [("Location", "/hops/%d" % (n - 1))])
            else:
                self.reply(200, b"arrived")
        elif path == "/loop":
            self.reply(302, b"again", [("Location", "/loop")])
        elif path == "/missing":
            self.reply(404, b"not here")
        elif path == "/slow":
            time.sleep(1.5)
            self.reply(200, b"finally")
        elif path == "/large":
            self.reply(200, LARGE)
        elif path == "/broken":
            # Promises more than it sends, then hangs up.
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"only a part")
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
        elif path in ("/short", "/short-huge"):
            # Declares a length (one too large for 64 bits, or a plain one), sends 3 bytes
            # and hangs up.
            self.send_response(200)
            self.send_header("Content-Length", "99999999999999999999" if path == "/short-huge" else "10")
            self.end_headers()
            self.wfile.write(b"abc")
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
        elif path in ("/stall", "/stall-body"):
            # Sends nothing more (after the headers and part of the body for /stall-body)
            # until the client gives up and closes the connection.
            if path == "/stall-body":
                self.send_response(200)
                self.send_header("Content-Length", "10")
                self.end_headers()
                self.wfile.write(b"abc")
                self.wfile.flush()
            self.close_connection = True
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass
        elif path in RAW:
            self.wfile.write(RAW[path])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
        elif path == "/not-utf8":
            self.reply(200, b"\xff\xfe\xfa")
        elif path in ("/chunked", "/chunked-cut"):
            # A body in chunks; /chunked-cut hangs up after its first chunk.
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunks = [b"h\xc3\xa9l", b"lo ", b"w\xc3\xb6rld"]
            for chunk in chunks[:1] if path == "/chunked-cut" else chunks:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.flush()
            if path == "/chunked-cut":
                self.close_connection = True
                self.connection.shutdown(2)
            else:
                self.wfile.write(b"0\r\n\r\n")
        elif path == "/png":
            self.reply(200, PNG, content_type="image/png")
        elif path == "/png-as-gif":
            self.reply(200, PNG, content_type="image/gif")
        elif path == "/png-as-bytes":
            self.reply(200, PNG, content_type="application/octet-stream")
        elif path == "/png-cut":
            self.reply(200, PNG[:30], content_type="image/png")
        elif path == "/failed":
            self.reply(500, b"it failed", [("X-Single", "one")])
        elif path == "/no-content":
            self.send_response(204)
            self.end_headers()
        else:
            self.reply(404, b"no route")

    def __getattr__(self, name):
        # Every method is routed (do_GET, do_PUT, do_M-SEARCH ...).
        if name.startswith("do_"):
            return self.route
        raise AttributeError(name)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    timer = threading.Timer(600, server.shutdown)
    timer.daemon = True
    timer.start()
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
