#!/usr/bin/env python3
"""boto3's transfer manager on the native CRT client (s3transfer's
CRTTransferManager over awscrt), the peer of bench_transfers in
transfers_compare.py. Same operations and arguments, but copies: the CRT
manager has none.

    transfers_crt_peer.py --endpoint URL --bucket NAME OPERATION ARGS...

Keys from AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY, certificates to trust
from AWS_CA_BUNDLE. Every file of a directory is submitted at once, as the
AWS CLI does with the CRT client.
"""
import argparse
import os
import sys
from pathlib import Path

import botocore.session
from s3transfer.crt import (BotocoreCRTCredentialsWrapper, BotocoreCRTRequestSerializer,
                            CRTTransferManager, create_s3_crt_client)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--endpoint", required=True)
    ap.add_argument("--bucket", required=True)
    ap.add_argument("operation", choices=["upload", "download", "upload-dir", "download-dir"])
    ap.add_argument("source")
    ap.add_argument("target")
    a = ap.parse_args()

    session = botocore.session.get_session()
    https = a.endpoint.startswith("https")
    verify = os.environ.get("AWS_CA_BUNDLE") or None
    crt = create_s3_crt_client(
        "us-east-1",
        crt_credentials_provider=BotocoreCRTCredentialsWrapper(
            session.get_credentials()).to_crt_credentials_provider(),
        use_ssl=https, verify=verify)
    serializer = BotocoreCRTRequestSerializer(
        session, {"region_name": "us-east-1", "endpoint_url": a.endpoint, "verify": verify})
    with CRTTransferManager(crt, serializer) as tm:
        if a.operation == "upload":
            jobs = [tm.upload(a.source, a.bucket, a.target)]
        elif a.operation == "download":
            jobs = [tm.download(a.bucket, a.source, a.target)]
        elif a.operation == "upload-dir":
            jobs = [tm.upload(str(p), a.bucket, a.target + p.name)
                    for p in sorted(Path(a.source).iterdir()) if p.is_file()]
        else:
            client = session.create_client("s3", region_name="us-east-1",
                                           endpoint_url=a.endpoint, verify=verify)
            Path(a.target).mkdir(parents=True, exist_ok=True)
            jobs = []
            for page in client.get_paginator("list_objects_v2").paginate(Bucket=a.bucket,
                                                                          Prefix=a.source):
                for o in page.get("Contents", []):
                    jobs.append(tm.download(a.bucket, o["Key"],
                                            str(Path(a.target) / o["Key"][len(a.source):])))
        for j in jobs:
            j.result()


if __name__ == "__main__":
    sys.exit(main())
