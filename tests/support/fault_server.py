#!/usr/bin/env python3
"""A scripted HTTP/1.1 server on loopback for tests of the storage wire layer.

Prints its port on the first line of standard output, then serves until
standard input closes (so it never outlives the test that started it).

Control requests (never scripted):
  PUT /__control/script    body: JSON array of actions, replaces the script
  GET /__control/requests  the requests served so far (JSON)

Every other request takes the next action of the script; an action with
"repeat": n serves n requests. With the script empty the reply is 200 with an
empty body. Fields of an action:
  status, headers {name: value}, body (text), body_repeat [text, count]
  content_length   declared length (default: the body's)
  reset_after n    send n bytes of the body, then reset the connection
  truncate_after n send n bytes of the body, then close cleanly
  stall_after n    send n bytes of the body, then send nothing more
  hang             read the request and never answer
  close            read the request and close without answering
  delay            seconds to wait before answering
"""
import json
import socket
import struct
import sys
import threading
import time

lock = threading.Lock()
script = []
served = []
stop = threading.Event()


def next_action():
    with lock:
        while script:
            action = script[0]
            left = action.get("repeat", 1)
            if left <= 1:
                script.pop(0)
            else:
                action["repeat"] = left - 1
            return dict(action)
    return {"status": 200}


def read_request(f):
    line = f.readline()
    if not line:
        return None
    method, target, _ = line.decode("latin-1").rstrip("\r\n").split(" ", 2)
    headers = {}
    while True:
        h = f.readline()
        if not h or h in (b"\r\n", b"\n"):
            break
        name, _, value = h.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    body = b""
    n = int(headers.get("content-length", "0") or 0)
    if n:
        body = f.read(n)
    return method, target, headers, body


def reply_bytes(status, headers, body, length):
    reason = {200: "OK", 204: "No Content", 206: "Partial Content", 301: "Moved Permanently",
              307: "Temporary Redirect", 400: "Bad Request", 403: "Forbidden",
              404: "Not Found", 500: "Internal Server Error", 503: "Service Unavailable"}
    head = "HTTP/1.1 %d %s\r\n" % (status, reason.get(status, "Status"))
    hs = {"Content-Length": str(length), "Date": time.strftime(
        "%a, %d %b %Y %H:%M:%S GMT", time.gmtime())}
    hs.update(headers)
    for k, v in hs.items():
        head += "%s: %s\r\n" % (k, v)
    return head.encode("latin-1") + b"\r\n", body


def serve(conn):
    f = conn.makefile("rb")
    try:
        while not stop.is_set():
            req = read_request(f)
            if req is None:
                return
            method, target, headers, body = req
            if target.startswith("/__control/"):
                if target == "/__control/script":
                    with lock:
                        script[:] = json.loads(body or b"[]")
                        served.clear()
                    out = b""
                else:
                    with lock:
                        out = json.dumps(served).encode()
                head, _ = reply_bytes(200, {}, b"", len(out))
                conn.sendall(head + out)
                continue
            with lock:
                served.append({"method": method, "path": target, "headers": headers,
                               "body_size": len(body)})
            a = next_action()
            if a.get("delay"):
                time.sleep(a["delay"])
            if a.get("hang"):
                while not stop.is_set() and conn.recv(65536):
                    pass
                return
            if a.get("close"):
                conn.close()
                return
            if "body_repeat" in a:
                text, count = a["body_repeat"]
                payload = text.encode() * count
            else:
                payload = a.get("body", "").encode()
            if "body_prefix" in a:
                payload = a["body_prefix"].encode() + payload
            if "body_suffix" in a:
                payload = payload + a["body_suffix"].encode()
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
    srv.bind(("127.0.0.1", 0))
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
