#!/usr/bin/env python3
"""A scripted HTTP/1.1 server on loopback for tests of the storage wire layer.

Prints its port on the first line of standard output, then serves until
standard input closes (so it never outlives the test that started it). The
port is a free one, or the one given as the only argument (a server that
comes back on the address it had).

Control requests (never scripted):
  PUT /__control/script    body: JSON array of actions, replaces the script
  PUT /__control/upstream  body: a server URL to forward to ("" for none)
  GET /__control/requests  the requests served so far (JSON), each with the
                           number of the connection it came on

Every other request takes the next action of the script that applies to it;
an action with "repeat": n serves n requests. With no action left the reply
is 200 with an empty body, or, with an upstream set, the upstream's reply
(the server is then a proxy that injects faults). Fields of an action:
  match            applies only to requests whose "METHOD target" holds this
                   text; other requests pass it by
  with_header      [names]: applies only to requests that carry one of these
                   headers
  header_has       [name, text]: applies only to requests whose header of
                   that name holds this text ("range", "bytes=0-")
  proxy            forward the request to the upstream and answer with its
                   reply; with "status" too, forward and answer as scripted
  reset_in_body n  read n bytes of the request body, then reset the connection
  status, headers {name: value}, body (text), body_repeat [text, count]
  content_length   declared length (default: the body's)
  corrupt_at n     flip the bits of byte n of the body (a proxied one too)
  reset_after n    send n bytes of the body, then reset the connection
  truncate_after n send n bytes of the body, then close cleanly
  stall_after n    send n bytes of the body, then send nothing more
  hang             read the request and never answer
  close            read the request and close without answering
  delay            seconds to wait before answering
"""
import http.client
import json
import socket
import struct
import sys
import threading
import time

lock = threading.Lock()
script = []
served = []
upstream = {"url": ""}
stop = threading.Event()


def next_action(method, target, headers):
    with lock:
        for i, action in enumerate(script):
            if action.get("match", "") not in method + " " + target:
                continue
            if "with_header" in action and not set(action["with_header"]) & set(headers):
                continue
            if "header_has" in action:
                name, text = action["header_has"]
                if text not in headers.get(name.lower(), ""):
                    continue
            left = action.get("repeat", 1)
            if left <= 1:
                script.pop(i)
            else:
                action["repeat"] = left - 1
            return dict(action)
        if upstream["url"]:
            return {"proxy": True}
    return {"status": 200}


def read_head(f):
    line = f.readline()
    if not line:
        return None
    method, target, _ = line.decode("latin-1").rstrip("\r\n").split(" ", 2)
    headers = {}
    raw = []
    while True:
        h = f.readline()
        if not h or h in (b"\r\n", b"\n"):
            break
        name, _, value = h.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
        raw.append((name.strip(), value.strip()))
    return method, target, headers, raw


def forward(method, target, raw_headers, body):
    url = upstream["url"].split("://", 1)[1]
    conn = http.client.HTTPConnection(url, timeout=120)
    try:
        conn.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        for name, value in raw_headers:
            conn.putheader(name, value)
        conn.endheaders(body)
        r = conn.getresponse()
        data = r.read()
        hs = {k: v for k, v in r.getheaders()
              if k.lower() not in ("content-length", "transfer-encoding", "connection", "date")}
        if method == "HEAD" and r.getheader("content-length"):
            hs["Content-Length"] = r.getheader("content-length")
        return r.status, hs, data
    finally:
        conn.close()


def reply_bytes(status, headers, body, length):
    reason = {200: "OK", 204: "No Content", 206: "Partial Content", 301: "Moved Permanently",
              307: "Temporary Redirect", 400: "Bad Request", 403: "Forbidden",
              404: "Not Found", 500: "Internal Server Error", 503: "Service Unavailable"}
    head = "HTTP/1.1 %d %s\r\n" % (status, reason.get(status, "Status"))
    hs = {"Content-Length": str(length), "Date": time.strftime(
        "%a, %d %b %Y %H:%M:%S GMT", time.gmtime())}
    hs.update(headers)  # a proxied HEAD keeps the upstream's Content-Length
    for k, v in hs.items():
        head += "%s: %s\r\n" % (k, v)
    return head.encode("latin-1") + b"\r\n", body


connections = iter(range(1, 1 << 30))


def serve(conn):
    f = conn.makefile("rb")
    with lock:
        connection = next(connections)
    try:
        while not stop.is_set():
            req = read_head(f)
            if req is None:
                return
            method, target, headers, raw_headers = req
            n = int(headers.get("content-length", "0") or 0)
            a = {} if target.startswith("/__control/") else next_action(method, target, headers)
            if "reset_in_body" in a:
                f.read(min(n, a["reset_in_body"]))
                with lock:
                    served.append({"method": method, "path": target, "headers": headers,
                                   "body_size": min(n, a["reset_in_body"]),
                                   "connection": connection})
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
                return
            body = f.read(n) if n else b""
            if target.startswith("/__control/"):
                if target == "/__control/script":
                    with lock:
                        script[:] = json.loads(body or b"[]")
                        served.clear()
                    out = b""
                elif target == "/__control/upstream":
                    with lock:
                        upstream["url"] = body.decode()
                    out = b""
                else:
                    with lock:
                        out = json.dumps(served).encode()
                head, _ = reply_bytes(200, {}, b"", len(out))
                conn.sendall(head + out)
                continue
            with lock:
                served.append({"method": method, "path": target, "headers": headers,
                               "body_size": len(body), "connection": connection})
            if a.get("delay"):
                time.sleep(a["delay"])
            if a.get("hang"):
                while not stop.is_set() and conn.recv(65536):
                    pass
                return
            if a.get("close"):
                conn.close()
                return
            if a.get("proxy"):
                status, up_headers, up_body = forward(method, target, raw_headers, body)
                if "status" not in a:
                    a.setdefault("status", status)
                    a["headers"] = dict(up_headers, **a.get("headers", {}))
            if "body_repeat" in a:
                text, count = a["body_repeat"]
                payload = text.encode() * count
            elif a.get("proxy") and "body" not in a and a["status"] == status:
                payload = up_body
            else:
                payload = a.get("body", "").encode()
            if "body_prefix" in a:
                payload = a["body_prefix"].encode() + payload
            if "body_suffix" in a:
                payload = payload + a["body_suffix"].encode()
            if a.get("corrupt_at", -1) in range(len(payload)):
                i = a["corrupt_at"]
                payload = payload[:i] + bytes([payload[i] ^ 0xFF]) + payload[i + 1:]
            length = a.get("content_length", len(payload))
            if method == "HEAD":
                payload = b""
            head, _ = reply_bytes(a.get("status", 200), a.get("headers", {}), payload, length)
            conn.sendall(head)
            for cut in ("reset_after", "truncate_after", "stall_after"):
                if cut in a:
                    conn.sendall(payload[:a[cut]])
                    if cut == "reset_after":
                        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                        struct.pack("ii", 1, 0))
                        conn.close()
                        return
                    if cut == "truncate_after":
                        conn.shutdown(socket.SHUT_RDWR)
                        conn.close()
                        return
                    while not stop.is_set() and conn.recv(65536):
                        pass
                    return
            conn.sendall(payload)
    except (OSError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0))
    srv.listen(64)
    print(srv.getsockname()[1], flush=True)

    def accept():
        while not stop.is_set():
            try:
                conn, _ = srv.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()
    stop.set()
    srv.close()


if __name__ == "__main__":
    main()
