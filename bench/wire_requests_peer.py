#!/usr/bin/env python3
"""The boto3 side of bench_wire_requests: the same requests against the same
server, timed the same way. Prints one JSON object.

usage: wire_requests_peer.py ENDPOINT BUCKET PREFIX REQUESTS PAGES
"""
import json
import os
import sys
import time

import boto3
from botocore.config import Config


def main():
    endpoint, bucket, prefix = sys.argv[1], sys.argv[2], sys.argv[3]
    requests, pages = int(sys.argv[4]), int(sys.argv[5])
    s3 = boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1",
                      aws_access_key_id="testing", aws_secret_access_key="testing",
                      config=Config(retries={"mode": "standard", "max_attempts": 5},
                                    connect_timeout=5, read_timeout=60))
    body = b"x" * 64
    s3.head_bucket(Bucket=bucket)  # warm up the connection and the client

    cpu, wall = time.process_time(), time.perf_counter()
    for i in range(requests):
        s3.put_object(Bucket=bucket, Key="%s%06d" % (prefix, i), Body=body)
    put = {"cpu": time.process_time() - cpu, "wall": time.perf_counter() - wall}

    per_page = requests // pages
    cpu, wall = time.process_time(), time.perf_counter()
    seen = 0
    count = 0
    for page in s3.get_paginator("list_objects_v2").paginate(
            Bucket=bucket, Prefix=prefix, PaginationConfig={"PageSize": per_page}):
        seen += 1
        count += len(page.get("Contents", []))
    listing = {"cpu": time.process_time() - cpu, "wall": time.perf_counter() - wall,
               "pages": seen, "keys": count}
    print(json.dumps({"put": put, "list": listing}))


if __name__ == "__main__":
    main()
