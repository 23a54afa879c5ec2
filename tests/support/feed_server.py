"""Loopback HTTPS servers for update-feed tests.

Usage: feed_server.py WORKDIR

Creates a throwaway certificate authority in WORKDIR (trusted only by the test
that passes WORKDIR/ca.pem), starts the servers below on free loopback ports,
prints one JSON line with their ports, and serves until standard input closes.

  https       certificate of the test authority for 127.0.0.1 and localhost
  wrong_host  certificate of the test authority for another name only
  untrusted   certificate of an authority nobody trusts
  http        plain HTTP, same routes
  silent      accepts connections and never says anything

Routes: /feeds/NAME serves WORKDIR/feeds/NAME as JSON;
/ redirect ? to = URL answers 302 to URL;
/ status / CODE answers CODE; /hang reads the request and never
answers.
"""

import datetime
import ipaddress
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

WORKDIR = sys.argv[1]
FEEDS = os.path.join(WORKDIR, "feeds")


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def make_ca(common_name):
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (
        x509.CertificateBuilder()
        .subject_name(_name(common_name))
        .issuer_name(_name(common_name))
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(minutes=5))
        .not_valid_after(now + datetime.timedelta(days=1))
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(
            x509.KeyUsage(
                digital_signature=True, content_commitment=False, key_encipherment=False,
                data_encipherment=False, key_agreement=False, key_cert_sign=True,
                crl_sign=True, encipher_only=False, decipher_only=False),
            critical=True)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
        .sign(key, hashes.SHA256())
    )
    return key, cert


def make_leaf(ca_key, ca_cert, names, prefix):
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    alt = []
    for n in names:
        try:
            alt.append(x509.IPAddress(ipaddress.ip_address(n)))
        except ValueError:
            alt.append(x509.DNSName(n))
    cert = (
        x509.CertificateBuilder()
        .subject_name(_name(names[0]))
        .issuer_name(ca_cert.subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(minutes=5))
        .not_valid_after(now + datetime.timedelta(days=1))
        .add_extension(x509.SubjectAlternativeName(alt), critical=False)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()),
            critical=False)
        .sign(ca_key, hashes.SHA256())
    )
    cert_path = os.path.join(WORKDIR, prefix + "-cert.pem")
    key_path = os.path.join(WORKDIR, prefix + "-key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM,
                                  serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return cert_path, key_path


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        if parts[0] == "feeds" and len(parts) == 2:
            path = os.path.join(FEEDS, parts[1])
            if not os.path.isfile(path):
                return self._send(404, b"no such feed")
            with open(path, "rb") as f:
                body = f.read()
            return self._send(200, body, [("Content-Type", "application/json")])
        if parts[0] == "redirect":
            to = urllib.parse.parse_qs(url.query)["to"][0]
            return self._send(302, b"", [("Location", to)])
        if parts[0] == "status" and len(parts) == 2:
            return self._send(int(parts[1]), b"{}")
        if parts[0] == "slow" and len(parts) == 3:
            time.sleep(int(parts[1]) / 1000)
            self.path = "/feeds/" + parts[2]
            return self.do_GET()
        if parts[0] == "hang":
            time.sleep(3600)
            return None
        return self._send(404, b"unknown route")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context=None):
        super().__init__(("127.0.0.1", 0), Handler)
        if context is not None:
#The handshake happens in the request's own thread, so a client
#that stalls or refuses the certificate blocks nobody else.
            self.socket = context.wrap_socket(self.socket, server_side=True,
                                              do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        pass  # refused certificates and dropped connections are expected

    @property
    def port(self):
        return self.server_address[1]


def tls_context(cert_path, key_path):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert_path, key_path)
    return ctx


def main():
    os.makedirs(FEEDS, exist_ok=True)
    ca_key, ca_cert = make_ca("Tamsel test authority")
    ca_path = os.path.join(WORKDIR, "ca.pem")
    with open(ca_path, "wb") as f:
        f.write(ca_cert.public_bytes(serialization.Encoding.PEM))
    other_key, other_cert = make_ca("Unknown authority")

    servers = {
        "https": Server(tls_context(*make_leaf(ca_key, ca_cert, ["127.0.0.1", "localhost"],
                                               "good"))),
        "wrong_host": Server(tls_context(*make_leaf(ca_key, ca_cert, ["elsewhere.invalid"],
                                                    "wrong-host"))),
        "untrusted": Server(tls_context(*make_leaf(other_key, other_cert,
                                                   ["127.0.0.1", "localhost"], "untrusted"))),
        "http": Server(),
    }
    for s in servers.values():
        threading.Thread(target=s.serve_forever, daemon=True).start()

#Never accepted : the kernel completes the TCP handshake, nothing follows.
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.bind(("127.0.0.1", 0))
    silent.listen(64)

    info = {name: s.port for name, s in servers.items()}
    info["silent"] = silent.getsockname()[1]
    info["ca_file"] = ca_path
    info["feeds"] = FEEDS
    print(json.dumps(info), flush=True)

    sys.stdin.read()  # until the test closes the pipe or ends
    os._exit(0)


if __name__ == "__main__":
    main()
