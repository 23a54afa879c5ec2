#!/usr/bin/env python3
"""tamsel-run beside the AWS CLI on the same local moto server.

Each workflow shape runs once through tamsel-run and once as the AWS CLI
command that does the same work, against a moto server started in this
process (its CPU is not counted). For every run it prints the wall time, the
CPU time (user + system) and the peak resident memory of the client process.

  copy      List in/ -> Filter *.csv -> Copy to out/
            aws s3 cp --recursive --exclude '*' --include '*.csv'
  download  List in/ -> Filter *.csv -> Download
            aws s3 cp --recursive to a folder, same filters
  delete    List in/ -> Delete (one request per object)
            aws s3 rm --recursive (batches of 1,000)
  list      List many/ (--keys keys) -> Filter matching nothing: every key held
            aws s3api list-objects-v2 with a query, which also holds every key

The runner moves one object at a time, as workflows are specified to; the AWS
CLI runs ten requests at once, so its wall times are the ones to beat, while
CPU and memory compare the clients' own costs.

Usage: build/venv/bin/python bench/workflow_run.py [--build build] [--objects N] [--keys N]
"""
import argparse
import json
import logging
import os
import shutil
import subprocess
import sys
import tempfile
import time

BUCKET = "bench"
# The large listing has a bucket of its own: moto slows down on every request
# to a bucket with many keys, which would swamp the other shapes.
MANY = "bench-many"


def start_server():
    from moto.server import ThreadedMotoServer

    logging.getLogger("werkzeug").setLevel(logging.ERROR)
    server = ThreadedMotoServer(ip_address="127.0.0.1", port=0, verbose=False)
    server.start()
    host, port = server.get_host_and_port()
    return server, f"http://{host}:{port}"


def backend():
    from moto.core import DEFAULT_ACCOUNT_ID
    from moto.s3.models import s3_backends

    return s3_backends[DEFAULT_ACCOUNT_ID]["global"]


def seed(prefix, n, size, bucket=BUCKET):
    b = backend()
    body = b"x" * size
    for i in range(n):
        b.put_object(bucket, f"{prefix}item-{i:06d}.{'csv' if i % 2 == 0 else 'txt'}", body)


def remove_prefix(prefix):
    b = backend()
    keys = [k for k in list(b.get_bucket(BUCKET).keys.keys()) if k.startswith(prefix)]
    for k in keys:
        b.delete_object(BUCKET, k)


def run(argv, env):
    """Wall seconds, CPU seconds (user + system) and peak RSS (MiB) of one client process.

    GNU time starts the client: a child forked from this process would count the
    server's memory, which it shares until exec, in its own peak."""
    with tempfile.NamedTemporaryFile("r") as figures, tempfile.TemporaryFile() as err:
        started = time.perf_counter()
        code = subprocess.call(["/usr/bin/time", "-f", "%U %S %M", "-o", figures.name, *argv],
                               env=env, stdout=subprocess.DEVNULL, stderr=err)
        wall = time.perf_counter() - started
        if code != 0:
            err.seek(0)
            sys.exit(f"{argv[0]} failed ({code}): {err.read().decode(errors='replace')[-2000:]}")
        user, system, rss_kib = figures.read().split()[-3:]
    return wall, float(user) + float(system), int(rss_kib) / 1024


def workflow(path, nodes):
    document = {
        "schema_version": 1,
        "name": "bench",
        "nodes": [{"id": str(i + 1), "type": t, "params": p} for i, (t, p) in enumerate(nodes)],
    }
    with open(path, "w") as f:
        json.dump(document, f, indent=2)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--objects", type=int, default=1000, help="objects under in/ (default 1000)")
    parser.add_argument("--size", type=int, default=1024, help="bytes per object (default 1024)")
    parser.add_argument("--keys", type=int, default=100000, help="keys under many/ (default 100000)")
    args = parser.parse_args()

    tamsel_run = os.path.abspath(os.path.join(args.build, "bin", "tamsel-run"))
    aws = os.path.join(os.path.dirname(sys.executable), "aws")
    work = tempfile.mkdtemp(prefix="tamsel-bench-")
    server, url = start_server()
    try:
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": work,
            "TAMSEL_CONFIG_DIR": os.path.join(work, "cfg"),
            "AWS_CONFIG_FILE": os.path.join(work, "aws-config"),
            "AWS_SHARED_CREDENTIALS_FILE": os.path.join(work, "aws-credentials"),
            "AWS_ACCESS_KEY_ID": "testing",
            "AWS_SECRET_ACCESS_KEY": "testing",
            "AWS_REGION": "us-east-1",
            "AWS_DEFAULT_REGION": "us-east-1",
            "AWS_ENDPOINT_URL": url,
            "AWS_EC2_METADATA_DISABLED": "true",
        }
        backend().create_bucket(BUCKET, "us-east-1")
        seed("in/", args.objects, args.size)
        started = time.perf_counter()
        backend().create_bucket(MANY, "us-east-1")
        seed("many/", args.keys, 0, MANY)
        print(f"seeded {args.objects} + {args.keys} objects in "
              f"{time.perf_counter() - started:.1f} s", file=sys.stderr)

        def tamsel(nodes):
            path = os.path.join(work, f"w{len(os.listdir(work))}.tamsel.json")
            return [tamsel_run, "--source", "environment", workflow(path, nodes)]

        down = os.path.join(work, "down")
        csv_only = ["--exclude", "*", "--include", "*.csv"]
        quiet = ["--only-show-errors"]
        shapes = [
            ("copy",
             tamsel([("List", {"bucket": BUCKET, "prefix": "in/"}), ("Filter", {"pattern": "*.csv"}),
                     ("Copy", {"bucket": BUCKET, "prefix": "out/"})]),
             [aws, "s3", "cp", "--recursive", *quiet, f"s3://{BUCKET}/in/", f"s3://{BUCKET}/out/",
              *csv_only],
             lambda: remove_prefix("out/")),
            ("download",
             tamsel([("List", {"bucket": BUCKET, "prefix": "in/"}), ("Filter", {"pattern": "*.csv"}),
                     ("Download", {"folder": down})]),
             [aws, "s3", "cp", "--recursive", *quiet, f"s3://{BUCKET}/in/", down, *csv_only],
             lambda: shutil.rmtree(down, ignore_errors=True)),
            ("delete",
             tamsel([("List", {"bucket": BUCKET, "prefix": "in/"}), ("Delete", {})]),
             [aws, "s3", "rm", "--recursive", *quiet, f"s3://{BUCKET}/in/"],
             lambda: seed("in/", args.objects, args.size)),
            ("list",
             tamsel([("List", {"bucket": MANY, "prefix": "many/"}),
                     ("Filter", {"pattern": "*.nomatch"})]),
             [aws, "s3api", "list-objects-v2", "--bucket", MANY, "--prefix", "many/", "--query",
              "Contents[?ends_with(Key, '.nomatch')].Key", "--output", "json"],
             lambda: None),
        ]
        print(f"{'shape':<9} {'client':<10} {'wall s':>8} {'CPU s':>8} {'peak MiB':>9}")
        for name, ours, peer, reset in shapes:
            for client, argv in (("tamsel-run", ours), ("aws", peer)):
                wall, cpu, rss = run(argv, env)
                reset()
                print(f"{name:<9} {client:<10} {wall:>8.2f} {cpu:>8.2f} {rss:>9.1f}", flush=True)
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
