#!/usr/bin/env python3
"""An S3 server on loopback that checks credentials, for tests of wrong keys.

The shared moto server of the test run takes any key; this one is a moto server
of its own with authentication on. Before authentication starts it creates one
IAM user allowed to use S3 and one allowed to manage IAM (so that a test can
revoke the first user's key while a command runs), then prints one JSON line
with its endpoint and the access key ID and secret access key of each, and
serves until standard input closes.
"""
import json
import logging
import os
import socket
import sys

# Read by moto when it is imported: the first six requests (the set-up below)
# pass unchecked, every later one needs valid credentials.
os.environ["INITIAL_NO_AUTH_ACTION_COUNT"] = "6"
os.environ.setdefault("AWS_ACCESS_KEY_ID", "testing")
os.environ.setdefault("AWS_SECRET_ACCESS_KEY", "testing")
os.environ["AWS_DEFAULT_REGION"] = "us-east-1"
os.environ.pop("AWS_ENDPOINT_URL", None)
for name in [k for k, v in os.environ.items() if k.startswith("AWS_") and not v]:
    os.environ.pop(name)

import boto3  # noqa: E402
from moto.server import ThreadedMotoServer  # noqa: E402


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main() -> None:
    logging.getLogger("werkzeug").setLevel(logging.ERROR)  # no line per request
    port = free_port()
    server = ThreadedMotoServer(ip_address="127.0.0.1", port=port, verbose=False)
    server.start()
    endpoint = f"http://127.0.0.1:{port}"
    iam = boto3.client("iam", endpoint_url=endpoint)
    keys = {}
    for user, action in (("tester", "s3:*"), ("admin", "iam:*")):
        iam.create_user(UserName=user)
        keys[user] = iam.create_access_key(UserName=user)["AccessKey"]
        iam.put_user_policy(UserName=user, PolicyName="p", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": action, "Resource": "*"}]}))
    print(json.dumps({"endpoint": endpoint,
                      "access_key_id": keys["tester"]["AccessKeyId"],
                      "secret_access_key": keys["tester"]["SecretAccessKey"],
                      "admin_access_key_id": keys["admin"]["AccessKeyId"],
                      "admin_secret_access_key": keys["admin"]["SecretAccessKey"]}),
          flush=True)
    sys.stdin.read()
    server.stop()


if __name__ == "__main__":
    main()
