#!/usr/bin/env python3
"""The reference S3 client of the end-to-end tests, in the build tree's venv.

The driver runs in the system Python (it has the desktop's pyatspi), boto3
lives in the venv: this process bridges the two. It reads one JSON request a
line from standard input and answers one JSON line on standard output:

  {"call": "s3.list_objects_v2", "args": {"Bucket": "b"}}  a boto3 client call
  {"call": "put_many", "args": {...}}                       a helper below

and answers {"ok": result} or {"error": {"code": ..., "message": ...}}. Dates
become ISO text, bytes {"bytes": base64}, a streaming body its bytes.
"""
import base64
import datetime
import hashlib
import json
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import boto3
import botocore.config
import botocore.exceptions
import botocore.response

ENDPOINT = sys.argv[1]
CONFIG = botocore.config.Config(retries={"mode": "standard"}, max_pool_connections=16)
clients = {}


def client(service: str):
    if service not in clients:
        clients[service] = boto3.client(service, endpoint_url=ENDPOINT, region_name="us-east-1",
                                        aws_access_key_id=os.environ.get("PEER_KEY_ID", "testing"),
                                        aws_secret_access_key=os.environ.get("PEER_SECRET",
                                                                             "testing"),
                                        config=CONFIG)
    return clients[service]


def plain(value):
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items() if k != "ResponseMetadata"}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, datetime.datetime):
        return value.isoformat()
    if isinstance(value, botocore.response.StreamingBody):
        value = value.read()
    if isinstance(value, bytes):
        return {"bytes": base64.b64encode(value).decode()}
    return value


def put_many(Bucket: str, Keys: list, Body: str = "") -> int:
    """Puts the same small body under many keys, several at a time."""
    s3 = client("s3")
    with ThreadPoolExecutor(8) as pool:
        list(pool.map(lambda key: s3.put_object(Bucket=Bucket, Key=key, Body=Body.encode()), Keys))
    return len(Keys)


def keys(Bucket: str, Prefix: str = "") -> list:
    """Every key under a prefix, across pages."""
    pages = client("s3").get_paginator("list_objects_v2").paginate(Bucket=Bucket, Prefix=Prefix)
    return [o["Key"] for page in pages for o in page.get("Contents", [])]


def remove_bucket(Bucket: str) -> None:
    """Deletes a bucket with everything in it; a missing bucket is fine."""
    s3 = client("s3")
    try:
        found = keys(Bucket)
    except botocore.exceptions.ClientError as e:
        if e.response["Error"]["Code"] == "NoSuchBucket":
            return
        raise
    for i in range(0, len(found), 1000):
        s3.delete_objects(Bucket=Bucket, Delete={
            "Objects": [{"Key": k} for k in found[i:i + 1000]], "Quiet": True})
    s3.delete_bucket(Bucket=Bucket)


def sha256(Bucket: str, Key: str) -> str:
    """The SHA-256 of an object's bytes, read in pieces."""
    digest = hashlib.sha256()
    body = client("s3").get_object(Bucket=Bucket, Key=Key)["Body"]
    for chunk in iter(lambda: body.read(1 << 20), b""):
        digest.update(chunk)
    return digest.hexdigest()


def stored_parts(Bucket: str, Key: str) -> int:
    """How many parts the open multipart uploads of a key hold."""
    s3 = client("s3")
    uploads = s3.list_multipart_uploads(Bucket=Bucket, Prefix=Key).get("Uploads", [])
    return sum(len(s3.list_parts(Bucket=Bucket, Key=Key, UploadId=u["UploadId"]).get("Parts", []))
               for u in uploads if u["Key"] == Key)


HELPERS = {"put_many": put_many, "keys": keys, "remove_bucket": remove_bucket, "sha256": sha256,
           "stored_parts": stored_parts}


def answer(request: dict) -> dict:
    name, args = request["call"], request.get("args", {})
    try:
        if name in HELPERS:
            return {"ok": plain(HELPERS[name](**args))}
        service, method = name.split(".", 1)
        return {"ok": plain(getattr(client(service), method)(**args))}
    except botocore.exceptions.ClientError as e:
        return {"error": {"code": e.response["Error"].get("Code", ""), "message": str(e)}}
    except Exception as e:  # noqa: BLE001 - reported to the driver, which fails the test
        return {"error": {"code": type(e).__name__, "message": str(e)}}


def main() -> None:
    for line in sys.stdin:
        if line.strip():
            print(json.dumps(answer(json.loads(line))), flush=True)


if __name__ == "__main__":
    main()
