#!/usr/bin/env python3
"""The services that hand out credentials, on one loopback port, for tests of
the credential providers. They speak the real formats:

  SSO portal     GET  /federation/credentials?account_id=..&role_name=..
                      (x-amz-sso_bearer_token), JSON {"roleCredentials": {...}}
  SSO OIDC       POST /token, JSON CreateToken with grantType refresh_token
  container      GET  <container.path> (Authorization when configured)
  EC2 metadata   PUT  /latest/api/token, GET /latest/meta-data/iam/security-credentials/[role]

Prints its port on the first line of standard output, then serves until
standard input closes (so it never outlives the test that started it).

Control requests:
  PUT /__control/state     body: JSON state, replaces the state (see below) and
                           forgets the requests served so far
  GET /__control/requests  the requests served so far: [{method, path, headers}]

State (every part optional; a missing part answers 404):
  sso:       {access_token, account_id, role_name, credentials}
  oidc:      {client_id, client_secret, refresh_token, new_access_token,
              new_refresh_token, expires_in}; a refresh also makes the new
              token the one the portal accepts
  container: {path, authorization, status, credentials}
  imds:      {token, role, credentials, token_status, v1}  (v1: no token needed)
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

lock = threading.Lock()
state = {}
served = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=None, content_type="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def record(self, body):
        with lock:
            served.append({"method": self.command, "path": self.path,
                           "headers": {k.lower(): v for k, v in self.headers.items()},
                           "body": body.decode("utf-8", "replace")})

    def handle_any(self):
        body = self.body()
        url = urlsplit(self.path)
        if url.path == "/__control/state" and self.command == "PUT":
            global state
            with lock:
                state = json.loads(body or b"{}")
                served.clear()
            return self.reply(200, {})
        if url.path == "/__control/requests":
            with lock:
                return self.reply(200, served)
        self.record(body)
        with lock:
            s = json.loads(json.dumps(state))
        query = {k: v[0] for k, v in parse_qs(url.query).items()}

        if url.path == "/federation/credentials" and "sso" in s:
            sso = s["sso"]
            if self.headers.get("x-amz-sso_bearer_token") != sso["access_token"]:
                return self.reply(401, {"message": "Session token not found or invalid"},
                                  {"x-amzn-ErrorType": "UnauthorizedException"})
            if (query.get("account_id") != sso["account_id"]
                    or query.get("role_name") != sso["role_name"]):
                return self.reply(403, {"message": "No access"},
                                  {"x-amzn-ErrorType": "ForbiddenException"})
            return self.reply(200, {"roleCredentials": sso["credentials"]})

        if url.path == "/token" and self.command == "POST" and "oidc" in s:
            oidc = s["oidc"]
            try:
                req = json.loads(body)
            except ValueError:
                req = {}
            if (req.get("grantType") != "refresh_token"
                    or req.get("clientId") != oidc["client_id"]
                    or req.get("clientSecret") != oidc["client_secret"]
                    or req.get("refreshToken") != oidc["refresh_token"]):
                return self.reply(400, {"error": "invalid_grant",
                                        "error_description": "Invalid refresh token provided"},
                                  {"x-amzn-ErrorType": "InvalidGrantException"})
            with lock:
                state["sso"]["access_token"] = oidc["new_access_token"]
                state["oidc"]["refresh_token"] = oidc["new_refresh_token"]
            return self.reply(200, {"accessToken": oidc["new_access_token"],
                                    "expiresIn": oidc.get("expires_in", 3600),
                                    "refreshToken": oidc["new_refresh_token"],
                                    "tokenType": "Bearer"})

        if "container" in s and url.path == urlsplit(s["container"]["path"]).path:
            c = s["container"]
            if c.get("authorization") and self.headers.get("Authorization") != c["authorization"]:
                return self.reply(403, {"code": "AccessDenied",
                                        "message": "Authorization token is not valid"})
            status = c.get("status", 200)
            if status != 200:
                return self.reply(status, {"code": "InternalError", "message": "agent failure"})
            return self.reply(200, c["credentials"])

        if url.path.startswith("/latest/") and "imds" in s:
            m = s["imds"]
            if url.path == "/latest/api/token" and self.command == "PUT":
                if not self.headers.get("X-aws-ec2-metadata-token-ttl-seconds"):
                    return self.reply(400, "", content_type="text/plain")
                status = m.get("token_status", 200)
                return self.reply(status, m["token"] if status == 200 else "",
                                  {"X-aws-ec2-metadata-token-ttl-seconds": "21600"},
                                  "text/plain")
            if (not m.get("v1")
                    and self.headers.get("X-aws-ec2-metadata-token") != m["token"]):
                return self.reply(401, "", content_type="text/plain")
            prefix = "/latest/meta-data/iam/security-credentials/"
            if url.path == prefix:
                return self.reply(200, m["role"], content_type="text/plain")
            if url.path == prefix + m["role"]:
                creds = dict(m["credentials"], Code="Success", Type="AWS-HMAC",
                             LastUpdated=time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()))
                return self.reply(200, creds, content_type="text/plain")

        return self.reply(404, {"message": "not found"})

    do_GET = do_PUT = do_POST = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
