#!/usr/bin/env python3
"""Starts the built-in local demo storage and opens Tamsel on it.

A moto server (S3 and KMS) on a free loopback port, seeded with a few buckets
that show the program off, and a throwaway configuration directory with one
local profile for that endpoint. The profile holds no secrets: the dummy keys
come from the environment. Closing Tamsel stops the server.

    demo.py TAMSEL_BINARY [--seed-only] [extra tamsel arguments]
"""
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(env: dict, log_path: Path) -> tuple[subprocess.Popen, str]:
    moto = Path(sys.executable).parent / "moto_server"
    port = free_port()
    log = open(log_path, "ab")
    proc = subprocess.Popen([str(moto), "-H", "127.0.0.1", "-p", str(port)], env=env,
                            stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                            start_new_session=True)
    url = f"http://127.0.0.1:{port}"
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit(f"the demo storage did not start, see {log_path}")
        try:
            urllib.request.urlopen(url + "/moto-api/", timeout=1).read()
            return proc, url
        except Exception:
            time.sleep(0.1)
    proc.kill()
    sys.exit("the demo storage did not answer in time")


def seed(url: str) -> None:
    import boto3
    s3 = boto3.client("s3", endpoint_url=url, region_name="us-east-1")
    kms = boto3.client("kms", endpoint_url=url, region_name="us-east-1")

    for bucket in ("demo-data", "demo-logs", "demo-empty", "demo-encrypted"):
        s3.create_bucket(Bucket=bucket)

    def put(bucket: str, key: str, body) -> None:
        s3.put_object(Bucket=bucket, Key=key, Body=body)

    put("demo-data", "README.md",
        "# Demo storage\n\nThis bucket shows what Tamsel can do:\n\n"
        "- nested folders under `reports/`\n- a folder with 1,500 objects in `many/`\n"
        "- CSV, semicolon-separated and Parquet tables in `tables/`\n"
        "- keys with spaces and letters outside ASCII in `names/`\n")
    for year in ("2024", "2025"):
        for quarter in ("q1", "q2", "q3", "q4"):
            put("demo-data", f"reports/{year}/{quarter}/summary.txt",
                f"Summary for {quarter.upper()} {year}\n" + "All figures in EUR.\n" * 3)
            put("demo-data", f"reports/{year}/{quarter}/figures.json",
                json.dumps({"year": int(year), "quarter": quarter,
                            "revenue": 1000 + len(quarter) * 17, "currency": "EUR"}, indent=2))

    rows = ["id,name,city,amount"] + [
        f"{i},Customer {i},\"{['Berlin', 'Lisboa', 'Zürich', 'Kraków'][i % 4]}\",{i * 3.5:.2f}"
        for i in range(1, 501)]
    put("demo-data", "tables/customers.csv", "\n".join(rows) + "\n")
    put("demo-data", "tables/prices.ssv",
        "article;price;note\n" + "".join(f"A-{i:04d};{i * 1.25:.2f};\"semi;colon\"\n"
                                         for i in range(200)))
    put("demo-data", "tables/config.yaml", "retries: 5\nregion: us-east-1\n")
    try:
        import pyarrow as pa
        import pyarrow.parquet as pq
        table = pa.table({
            "id": pa.array(range(2000), pa.int64()),
            "name": [f"item {i}" for i in range(2000)],
            "price": [i * 0.5 for i in range(2000)],
            "in_stock": [i % 3 != 0 for i in range(2000)],
        })
        buf = io.BytesIO()
        pq.write_table(table, buf)
        put("demo-data", "tables/items.parquet", buf.getvalue())
    except ImportError:
        pass

    put("demo-data", "names/annual report 2025.txt", "A key with spaces.\n")
    put("demo-data", "names/Größe und Übersicht.md", "# Größe\n\nNon-ASCII letters in a key.\n")
    put("demo-data", "names/日本語のファイル.txt", "キーに日本語。\n")
    put("demo-data", "binary/random.bin", os.urandom(4096))
    put("demo-data", "binary/empty.txt", b"")
    for i in range(1500):
        put("demo-data", f"many/object-{i:04d}.txt", f"object {i}\n")

    for day in range(1, 8):
        put("demo-logs", f"app/2025-06-{day:02d}.log",
            "".join(f"2025-06-{day:02d} 12:{m:02d}:00 INFO request served in {m * 7 % 90} ms\n"
                    for m in range(60)))

    key = kms.create_key(Description="Tamsel demo key")["KeyMetadata"]["Arn"]
    s3.put_bucket_encryption(
        Bucket="demo-encrypted",
        ServerSideEncryptionConfiguration={"Rules": [{"ApplyServerSideEncryptionByDefault": {
            "SSEAlgorithm": "aws:kms", "KMSMasterKeyID": key}, "BucketKeyEnabled": True}]})
    put("demo-encrypted", "secret-plans.txt", "Encrypted at rest with a KMS key.\n")


def write_config(config_dir: Path, url: str) -> None:
    config_dir.mkdir(parents=True, exist_ok=True)
    doc = {
        "active_profile": "demo",
        "profiles": {"demo": {"endpoint_url": url, "region": "us-east-1", "access_key_id": ""}},
        "bucket_encryption": {},
        "active_source": "keyring",
    }
    (config_dir / "config.json").write_text(json.dumps(doc, indent=2))


def main() -> int:
    binary = sys.argv[1]
    seed_only = "--seed-only" in sys.argv[2:]
    extra = [a for a in sys.argv[2:] if a != "--seed-only"]
    work = Path(tempfile.mkdtemp(prefix="tamsel-demo-"))
    env = dict(os.environ)
    env.update(AWS_EC2_METADATA_DISABLED="true", AWS_ACCESS_KEY_ID="demo",
               AWS_SECRET_ACCESS_KEY="demo-secret", AWS_DEFAULT_REGION="us-east-1",
               TAMSEL_CONFIG_DIR=str(work / "config"),
               AWS_CONFIG_FILE=str(work / "aws-config"),
               AWS_SHARED_CREDENTIALS_FILE=str(work / "aws-credentials"))
    for name in ("AWS_PROFILE", "AWS_SESSION_TOKEN", "AWS_ENDPOINT_URL"):
        env.pop(name, None)
    os.environ.update(env)
    # A terminal closed or a plain kill must still stop the server below.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda signum, frame: sys.exit(128 + signum))
    proc, url = start_server(env, work / "server.log")
    app = None
    try:
        seed(url)
        write_config(work / "config", url)
        print(f"Demo storage at {url}; configuration in {work / 'config'}", flush=True)
        if seed_only:
            print(f"server pid {proc.pid}; stop it with: kill {proc.pid}")
            return 0
        app = subprocess.Popen([binary, *extra], env=env)
        return app.wait()
    finally:
        if app is not None and app.poll() is None:
            app.terminate()
            try:
                app.wait(timeout=10)
            except subprocess.TimeoutExpired:
                app.kill()
        if not seed_only:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
                proc.wait(timeout=10)
            except Exception:
                proc.kill()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
