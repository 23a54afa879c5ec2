#!/usr/bin/env python3
"""Transfers cut off by SIGKILL at about half way and run again: tamsel-run
going on with `--resume` beside the AWS CLI (`aws s3 cp`) and boto3's CRT
transfer manager, which start over. One large upload and one large download
on one local VersityGW, through a relay that counts the bytes each run moves.
Then the journal's cost on an uninterrupted upload: bench_transfers with and
without --journal.

    resume_compare.py --versitygw PATH [--tamsel-run build/bin/tamsel-run]
                      [--bench build/bin/bench_transfers] [--big-mib 1024]
                      [--kill-at 0.5] [--rounds 1] [--journal-rounds 5]
                      [--checksums when_supported|when_required]

For each client and operation: a fresh run to the end, then a run killed
once the server holds (upload, ListParts) or the disk holds (download, the
blocks of the files being written) --kill-at of the object, then the run
again. "moved again" is what the killed run and the second run moved
together, less the object's size: bytes sent (upload) or received (download)
twice. Everything the run creates is removed at the end.

An upload's second run ends with the same CompleteMultipartUpload as a fresh
one, and what the server does there does not shrink with the bytes left: the
POSIX gateway reads the whole object again to join the parts and work out the
checksum of the whole. So the server's completion alone is timed too (boto3,
the same object in parts of the same size with the same checksum as the
clients declare), and the table shows the second run's share of a fresh
run's time with that fixed time taken out of both. --checksums
when_required makes every client send no flexible checksums.
"""
import argparse
import hashlib
import json
import os
import secrets
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import boto3
import botocore.config

from transfers_compare import free_port, run, sha256_of, start_versitygw

MIB = 1 << 20


class Relay:
    """A TCP relay on a free loopback port to `port`, counting the bytes that
    go up (client to server) and down, over every connection."""

    def __init__(self, port):
        self.port_to = port
        self.up = self.down = 0
        self.lock = threading.Lock()
        self.srv = socket.socket()
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(128)
        self.port = self.srv.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def counts(self):
        with self.lock:
            return self.up, self.down

    def _accept(self):
        while True:
            try:
                client, _ = self.srv.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.port_to))
            for a, b, up in ((client, server, True), (server, client, False)):
                threading.Thread(target=self._pump, args=(a, b, up), daemon=True).start()

    def _pump(self, src, dst, up):
        buf = bytearray(1 << 20)
        view = memoryview(buf)
        try:
            while True:
                n = src.recv_into(buf)
                if not n:
                    break
                dst.sendall(view[:n])
                with self.lock:
                    if up:
                        self.up += n
                    else:
                        self.down += n
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


def written_bytes(folder):
    """What the files in a folder hold on the disk (sparse files count the
    blocks written, not their length)."""
    total = 0
    for p in Path(folder).rglob("*"):
        if p.is_file():
            total += p.stat().st_blocks * 512
    return total


def stored_bytes(s3, bucket, key):
    total = 0
    for u in s3.list_multipart_uploads(Bucket=bucket, Prefix=key).get("Uploads", []):
        if u["Key"] == key:
            for p in s3.list_parts(Bucket=bucket, Key=key, UploadId=u["UploadId"]).get("Parts",
                                                                                          []):
                total += p["Size"]
    return total


def open_uploads(s3, bucket, key):
    return [u for u in s3.list_multipart_uploads(Bucket=bucket, Prefix=key).get("Uploads", [])
            if u["Key"] == key]


def completion_seconds(s3, bucket, path, part_size, algorithm):
    """The server's CompleteMultipartUpload of the file, sent in parts of
    part_size with `algorithm` (or none), timed on its own."""
    extra = {"ChecksumAlgorithm": algorithm} if algorithm else {}
    upload = s3.create_multipart_upload(Bucket=bucket, Key="completion.bin", **extra)["UploadId"]
    parts = []
    with open(path, "rb") as f:
        number = 1
        while chunk := f.read(part_size):
            r = s3.upload_part(Bucket=bucket, Key="completion.bin", UploadId=upload,
                               PartNumber=number, Body=chunk, **extra)
            part = {"PartNumber": number, "ETag": r["ETag"]}
            if algorithm:
                field = "Checksum" + algorithm
                part[field] = r[field]
            parts.append(part)
            number += 1
    start = time.monotonic()
    s3.complete_multipart_upload(Bucket=bucket, Key="completion.bin", UploadId=upload,
                                 MultipartUpload={"Parts": parts})
    took = time.monotonic() - start
    s3.delete_object(Bucket=bucket, Key="completion.bin")
    return took


def killed(argv, env, done, goal):
    """Runs a command until done() reaches goal, then kills it with SIGKILL.
    Returns done() at the kill, or None when it ended by itself first."""
    with open(os.devnull, "wb") as devnull:
        p = subprocess.Popen(argv, env=env, stdout=devnull, stderr=devnull,
                             stdin=subprocess.DEVNULL)
        reached = None
        while p.poll() is None:
            now = done()
            if now >= goal:
                p.send_signal(signal.SIGKILL)
                reached = now
                break
            time.sleep(0.05)
        p.wait()
    return reached


def main():
    here = Path(__file__).resolve().parent
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--versitygw", required=True)
    ap.add_argument("--tamsel-run", default=str(here.parent / "build/bin/tamsel-run"))
    ap.add_argument("--bench", default=str(here.parent / "build/bin/bench_transfers"))
    ap.add_argument("--aws", default=str(Path(sys.executable).parent / "aws"))
    ap.add_argument("--workdir", default="/tmp")
    ap.add_argument("--big-mib", type=int, default=1024)
    ap.add_argument("--kill-at", type=float, default=0.5)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--journal-rounds", type=int, default=5)
    ap.add_argument("--clients", default="tamsel,aws,crt")
    ap.add_argument("--cases", default="upload,download")
    ap.add_argument("--checksums", default="when_supported",
                    choices=["when_supported", "when_required"])
    ap.add_argument("--part-mib", type=int, default=16,
                    help="the part size of the server completion's timing")
    a = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    work = Path(tempfile.mkdtemp(prefix="tamsel-resume-", dir=a.workdir))
    server = None
    env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
    env.update(AWS_EC2_METADATA_DISABLED="true", AWS_REQUEST_CHECKSUM_CALCULATION=a.checksums,
               AWS_DEFAULT_REGION="us-east-1",
               AWS_REGION="us-east-1", AWS_CONFIG_FILE=os.devnull,
               AWS_SHARED_CREDENTIALS_FILE=os.devnull)
    try:
        server, endpoint, key, secret = start_versitygw(a.versitygw, work, env)
        env.update(AWS_ACCESS_KEY_ID=key, AWS_SECRET_ACCESS_KEY=secret)
        relay = Relay(int(endpoint.rsplit(":", 1)[1]))
        via = f"http://127.0.0.1:{relay.port}"
        s3 = boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1",
                          aws_access_key_id=key, aws_secret_access_key=secret,
                          config=botocore.config.Config(request_checksum_calculation=a.checksums))
        bucket = "resume-" + secrets.token_hex(4)
        s3.create_bucket(Bucket=bucket)

        size = a.big_mib * MIB
        big = work / "big.bin"
        with open(big, "wb") as f:
            for _ in range(a.big_mib):
                f.write(os.urandom(MIB))
        digest = sha256_of(big)
        subprocess.run([a.aws, "--endpoint-url", endpoint, "s3", "cp", str(big),
                        f"s3://{bucket}/src/big.bin"], env=env, check=True,
                       stdout=subprocess.DEVNULL)

        tamsel_env = dict(env, TAMSEL_CONFIG_DIR=str(work / "cfg"), AWS_ENDPOINT_URL=via)
        crt = [sys.executable, str(here / "transfers_crt_peer.py"), "--endpoint", via,
               "--bucket", bucket]
        aws = [a.aws, "--endpoint-url", via, "s3", "cp"]

        def workflow(name, nodes):
            path = work / f"{name}.tamsel.json"
            path.write_text(json.dumps({"schema_version": 1, "name": name, "nodes": nodes}))
            return str(path)

        def commands(client, case, me):
            down_dir = work / f"down-{me}"
            if case == "upload":
                target = f"{me}/big.bin"
                if client == "tamsel":
                    w = workflow(me, [{"id": "1", "type": "Upload", "params": {
                        "bucket": bucket, "prefix": f"{me}/", "files": [str(big)]}}])
                    first = [a.tamsel_run, "--source", "environment", w]
                    return first, first[:-1] + ["--resume", w], target, None
                cmd = (crt + ["upload", str(big), target] if client == "crt"
                       else aws + [str(big), f"s3://{bucket}/{target}"])
                return cmd, cmd, target, None
            down_dir.mkdir(exist_ok=True)
            if client == "tamsel":
                w = workflow(me, [{"id": "1", "type": "List",
                                   "params": {"bucket": bucket, "prefix": "src/"}},
                                  {"id": "2", "type": "Download",
                                   "params": {"folder": str(down_dir)}}])
                first = [a.tamsel_run, "--source", "environment", w]
                return first, first[:-1] + ["--resume", w], None, down_dir
            out = down_dir / "big.bin"
            cmd = (crt + ["download", "src/big.bin", str(out)] if client == "crt"
                   else aws + [f"s3://{bucket}/src/big.bin", str(out)])
            return cmd, cmd, None, down_dir

        def moved(case):
            up, down = relay.counts()
            return up if case == "upload" else down

        completions = []
        results = []
        for r in range(a.rounds):
            if "upload" in a.cases.split(","):
                # Tamsel declares CRC32C; with when_required nobody declares any.
                completions.append(completion_seconds(
                    s3, bucket, big, a.part_mib * MIB,
                    "CRC32C" if a.checksums == "when_supported" else None))
                print(json.dumps({"server_completion_s": completions[-1]}), file=sys.stderr,
                      flush=True)
            for case in a.cases.split(","):
                for client in a.clients.split(","):
                    client_env = tamsel_env if client == "tamsel" else env
                    row = {"case": case, "client": client, "round": r}
                    # A fresh run, to the end.
                    first, again, target, down_dir = commands(client, case, f"{client}-f{r}")
                    m = run(first, client_env, server.pid)
                    row["fresh_s"] = m["wall_s"]
                    if down_dir:
                        shutil.rmtree(down_dir)
                    # Cut off at about half way, then run again.
                    first, again, target, down_dir = commands(client, case, f"{client}-k{r}")
                    before = moved(case)
                    if case == "upload":
                        progress = lambda: stored_bytes(s3, bucket, target)
                    else:
                        progress = lambda: written_bytes(down_dir)
                    at = killed(first, client_env, progress, a.kill_at * size)
                    if at is None:
                        raise RuntimeError(f"{client} {case} ended before it could be killed")
                    row["killed_at"] = at / size
                    time.sleep(0.5)  # the relay's last bytes of the killed connections
                    first_moved = moved(case) - before
                    middle = moved(case)
                    m = run(again, client_env, server.pid)
                    row["second_s"] = m["wall_s"]
                    second_moved = moved(case) - middle
                    row["moved_again_mib"] = (first_moved + second_moved - size) / MIB
                    if case == "upload":
                        got = s3.get_object(Bucket=bucket, Key=target)["Body"]
                        h = hashlib.sha256()
                        for chunk in iter(lambda: got.read(MIB), b""):
                            h.update(chunk)
                        if h.hexdigest() != digest:
                            raise RuntimeError(f"{client} {case}: content differs")
                        left = open_uploads(s3, bucket, target)
                        row["uploads_left"] = len(left)
                        for u in left:
                            s3.abort_multipart_upload(Bucket=bucket, Key=target,
                                                      UploadId=u["UploadId"])
                    else:
                        if sha256_of(down_dir / "big.bin") != digest:
                            raise RuntimeError(f"{client} {case}: content differs")
                        row["files_left"] = len(list(down_dir.iterdir())) - 1
                        shutil.rmtree(down_dir)
                    results.append(row)
                    print(json.dumps(row), file=sys.stderr, flush=True)

        # The journal's cost on an uninterrupted upload, alternating.
        costs = {"without": [], "with": []}
        for r in range(a.journal_rounds):
            for mode in (["without", "with"] if r % 2 == 0 else ["with", "without"]):
                argv = [a.bench, "--endpoint", endpoint, "--bucket", bucket]
                if mode == "with":
                    argv += ["--journal", str(work / "bench-journal")]
                argv += ["upload", str(big), f"journal-{mode}-{r}"]
                out = subprocess.run(argv, env=env, check=True, capture_output=True, text=True)
                costs[mode].append(json.loads(out.stdout)["wall_s"])
                print(json.dumps({"journal": mode, "wall_s": costs[mode][-1]}), file=sys.stderr,
                      flush=True)

        completion = statistics.median(completions) if completions else 0.0
        print(f"server: versitygw posix; {a.big_mib} MiB; killed at about {a.kill_at:.0%}; "
              f"{a.rounds} round(s), medians; checksums {a.checksums}; "
              f"load average {os.getloadavg()[0]:.1f}")
        if completions:
            print(f"the server's CompleteMultipartUpload of the object alone: {completion:.1f} s "
                  f"(all: {sorted(round(x, 2) for x in completions)})")
        print("| operation | client | fresh s | killed at | second run s | second / fresh | "
              "same, server completion taken out | moved again MiB | left behind |")
        print("|---|---|---|---|---|---|---|---|---|")
        for case in a.cases.split(","):
            for client in a.clients.split(","):
                rows = [x for x in results if x["case"] == case and x["client"] == client]
                if not rows:
                    continue
                med = {k: statistics.median(x[k] for x in rows)
                       for k in ("fresh_s", "killed_at", "second_s", "moved_again_mib")}
                left = max(x.get("uploads_left", x.get("files_left", 0)) for x in rows)
                what = "upload" if case == "upload" else "file"
                fixed = completion if case == "upload" else 0.0
                net = (med["second_s"] - fixed) / (med["fresh_s"] - fixed)
                print(f"| {case} | {client} | {med['fresh_s']:.1f} | {med['killed_at']:.0%} | "
                      f"{med['second_s']:.1f} | {med['second_s'] / med['fresh_s']:.0%} | "
                      f"{net:.0%} | "
                      f"{med['moved_again_mib']:.0f} | {left} {what}(s) |")
        if not a.journal_rounds:
            return
        w, wo = statistics.median(costs["with"]), statistics.median(costs["without"])
        print(f"\njournal cost, {a.big_mib} MiB upload, {a.journal_rounds} rounds each, medians: "
              f"without {wo:.2f} s, with {w:.2f} s ({(w - wo) / wo:+.1%}); "
              f"all: without {sorted(round(x, 2) for x in costs['without'])}, "
              f"with {sorted(round(x, 2) for x in costs['with'])}")
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
