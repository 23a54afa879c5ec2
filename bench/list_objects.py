#!/usr/bin/env python3
"""The Python side of bench_list_objects.

serve moto N      A moto server (S3) on a free loopback port with N objects under
                  "big/" in the bucket "bench", put through moto's own backend
                  (one PUT request per object would take an hour on moto).
serve static N [V]  A server that answers ListObjectsV2 for the same N keys with
                  replies rendered in advance, so that a listing costs the server
                  next to nothing and the clients' own costs show in wall time;
                  ListObjectVersions as well, with V versions of each key (1).
                  Either prints its endpoint URL, then serves until standard
                  input closes.
serve tree N      As serve static, for N keys spread over 10,000 folders of the
                  bucket's root ("folder-00000/object-0000000.dat"), listed
                  without delimiter: what a search from the root reads.
list URL          Lists "big/" of "bench" at URL with boto3's paginator into the
                  same records the program keeps (folders, then objects) and
                  prints one JSON line with the figures.
"""
import base64
import hashlib
import json
import logging
import os
import sys
import threading
import time
from datetime import datetime, timezone

BUCKET = "bench"
PREFIX = "big/"


def keys(n):
    return [f"{PREFIX}object-{i:07d}.dat" for i in range(n)]


def wait_for_stdin_to_close():
    sys.stdin.read()


def serve_moto(n):
    from moto.core import DEFAULT_ACCOUNT_ID
    from moto.s3.models import s3_backends
    from moto.server import ThreadedMotoServer

    logging.getLogger("werkzeug").setLevel(logging.ERROR)
    server = ThreadedMotoServer(ip_address="127.0.0.1", port=0, verbose=False)
    server.start()
    host, port = server.get_host_and_port()
    backend = s3_backends[DEFAULT_ACCOUNT_ID]["global"]
    backend.create_bucket(BUCKET, "us-east-1")
    started = time.perf_counter()
    for i, key in enumerate(keys(n)):
        backend.put_object(BUCKET, key, b"x" * (i % 100))
    backend.put_object(BUCKET, PREFIX, b"")  # the folder's placeholder
    print(f"seeded {n} objects in {time.perf_counter() - started:.1f} s", file=sys.stderr)
    print(f"http://{host}:{port}", flush=True)
    wait_for_stdin_to_close()
    server.stop()


def tree_keys(n, folders=10000):
    per_folder = max(1, n // folders)
    return [f"folder-{i // per_folder:05d}/object-{i:07d}.dat" for i in range(n)]


def render_pages(n, page_size=1000, tree=False):
    """ListObjectsV2 replies as S3 writes them, one per page of keys."""
    stamp = datetime(2024, 5, 1, 12, 0, 0, tzinfo=timezone.utc)
    all_keys = tree_keys(n) if tree else [PREFIX] + keys(n)
    prefix = "" if tree else PREFIX
    delimiter = "" if tree else "<Delimiter>/</Delimiter>"
    pages = []
    for start in range(0, len(all_keys), page_size):
        chunk = all_keys[start:start + page_size]
        last = start + page_size >= len(all_keys)
        parts = ['<?xml version="1.0" encoding="UTF-8"?>\n'
                 '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
                 f"<Name>{BUCKET}</Name><Prefix>{prefix}</Prefix>"
                 f"<KeyCount>{len(chunk)}</KeyCount><MaxKeys>{page_size}</MaxKeys>"
                 f"{delimiter}<EncodingType>url</EncodingType>"
                 f"<IsTruncated>{'false' if last else 'true'}</IsTruncated>"]
        if not last:
            parts.append(f"<NextContinuationToken>page-{len(pages) + 1}</NextContinuationToken>")
        for i, key in enumerate(chunk):
            size = 0 if key == PREFIX else (start + i - 1) % 100
            parts.append(f"<Contents><Key>{key}</Key>"
                         f"<LastModified>{stamp.strftime('%Y-%m-%dT%H:%M:%S.000Z')}</LastModified>"
                         f'<ETag>"{"%032x" % (start + i)}"</ETag><Size>{size}</Size>'
                         "<StorageClass>STANDARD</StorageClass></Contents>")
        parts.append("</ListBucketResult>")
        pages.append("".join(parts).encode())
    return pages


def render_version_pages(n, versions, page_size=1000):
    """ListObjectVersions replies: each key's versions newest first, the markers
    naming the next page. Version IDs look like the service's: 32 characters of
    letters, digits, "." and "_"."""
    entries = []
    for i, key in enumerate(keys(n)):
        for v in range(versions):
            stamp = datetime(2024, 5, 1, 12, 0, versions - v, tzinfo=timezone.utc)
            digest = hashlib.sha256(f"{i}-{v}".encode()).digest()
            vid = base64.b64encode(digest, altchars=b"._")[:32].decode()
            entries.append((key, vid, v == 0, (i + v) % 100, stamp))
    pages = []
    for start in range(0, len(entries), page_size):
        chunk = entries[start:start + page_size]
        last = start + page_size >= len(entries)
        parts = ['<?xml version="1.0" encoding="UTF-8"?>\n'
                 '<ListVersionsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
                 f"<Name>{BUCKET}</Name><Prefix>{PREFIX}</Prefix>"
                 f"<MaxKeys>{page_size}</MaxKeys><Delimiter>/</Delimiter>"
                 f"<IsTruncated>{'false' if last else 'true'}</IsTruncated>"]
        if not last:
            parts.append(f"<NextKeyMarker>page-{len(pages) + 1}</NextKeyMarker>"
                         f"<NextVersionIdMarker>m{len(pages) + 1}</NextVersionIdMarker>")
        for key, vid, latest, size, stamp in chunk:
            parts.append(f"<Version><Key>{key}</Key><VersionId>{vid}</VersionId>"
                         f"<IsLatest>{'true' if latest else 'false'}</IsLatest>"
                         f"<LastModified>{stamp.strftime('%Y-%m-%dT%H:%M:%S.000Z')}</LastModified>"
                         f'<ETag>"{vid}"</ETag><Size>{size}</Size>'
                         "<StorageClass>STANDARD</StorageClass></Version>")
        parts.append("</ListVersionsResult>")
        pages.append("".join(parts).encode())
    return pages


def serve_static(n, versions=1, tree=False):
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
    from urllib.parse import parse_qs, urlsplit

    pages = render_pages(n, tree=tree)
    version_pages = [] if tree else render_version_pages(n, versions)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            query = parse_qs(urlsplit(self.path).query, keep_blank_values=True)
            listed, name = pages, "continuation-token"
            if "versions" in query:
                listed, name = version_pages, "key-marker"
            token = query.get(name, ["page-0"])[0]
            try:
                body = listed[int(token.split("-")[1])]
                status = 200
            except (IndexError, ValueError):
                body = b"<Error><Code>InvalidArgument</Code></Error>"
                status = 400
            self.send_response(status)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("x-amz-request-id", "BENCH")
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"http://127.0.0.1:{server.server_address[1]}", flush=True)
    wait_for_stdin_to_close()
    server.shutdown()


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def list_with_boto3(url):
    import boto3

    s3 = boto3.client("s3", endpoint_url=url, region_name="us-east-1",
                      aws_access_key_id="testing", aws_secret_access_key="testing")
    paginator = s3.get_paginator("list_objects_v2")
    # Peak memory from here on: writing 5 resets the high-water mark.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    rss_before = status_kib("VmRSS")
    wall_start, cpu_start = time.perf_counter(), time.process_time()
    folders, objects, pages = [], [], 0
    for page in paginator.paginate(Bucket=BUCKET, Prefix=PREFIX, Delimiter="/"):
        pages += 1
        for p in page.get("CommonPrefixes", []):
            folders.append({"key": p["Prefix"], "size": 0, "is_prefix": True,
                            "last_modified": None})
        for c in page.get("Contents", []):
            if c["Key"] == PREFIX:
                continue
            objects.append({"key": c["Key"], "size": c["Size"], "is_prefix": False,
                            "last_modified": c["LastModified"]})
    entries = folders + objects
    wall, cpu = time.perf_counter() - wall_start, time.process_time() - cpu_start
    peak = status_kib("VmHWM") - rss_before
    print(json.dumps({"entries": len(entries), "pages": pages, "wall": wall, "cpu": cpu,
                      "peak_kib": peak, "first": entries[0]["key"] if entries else "",
                      "last": entries[-1]["key"] if entries else ""}))


def main():
    os.environ["AWS_EC2_METADATA_DISABLED"] = "true"
    mode = sys.argv[1]
    if mode == "serve":
        {"moto": serve_moto, "static": serve_static,
         "tree": lambda n: serve_static(n, tree=True)}[sys.argv[2]](*map(int, sys.argv[3:]))
    elif mode == "list":
        list_with_boto3(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
