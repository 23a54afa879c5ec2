#!/usr/bin/env python3
"""The program's managed transfers beside `aws s3 cp`, in one run, on one local
S3-compatible server: upload, download and server-side copy of one large file
and of many small files. Prints wall time, client CPU seconds (user + system),
peak resident memory and the server's CPU seconds for each run.

    transfers_compare.py --bench build/bin/bench_transfers --versitygw PATH
                         [--workdir /tmp/...] [--big-mib 1024] [--small-count 1000]
                         [--small-kib 64] [--rounds 2] [--bench-arg=--part-size=16M ...]

With --tls the server speaks HTTPS with a throwaway certificate made for the
run, which both clients trust through AWS_CA_BUNDLE and nothing else does.
With --versitygw the script starts that server (its POSIX backend, on a
directory under the work directory) on a free loopback port and stops it at
the end; with --endpoint it uses a running server and the keys in
AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY. The awscli is the one beside this
Python (build/venv) unless --aws says otherwise; it runs with its defaults and
an empty configuration. Everything the run creates is removed at the end.
"""
import argparse
import hashlib
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_of(pid):
    """User + system seconds of a running process (the server)."""
    if pid is None:
        return 0.0
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def start_versitygw(binary, work, env, tls=False):
    """VersityGW's POSIX gateway on a free loopback port with its data under
    `work`, with keys made for the run; with `tls`, over HTTPS with a
    throwaway certificate that `env` (AWS_CA_BUNDLE) trusts. Returns the
    process, the endpoint and the keys once the port answers."""
    key, secret = "bench" + secrets.token_hex(4), secrets.token_hex(16)
    port = free_port()
    (work / "server").mkdir()
    tls_args = []
    if tls:
        cert, key_file = work / "cert.pem", work / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-days", "1", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", str(key_file), "-out", str(cert)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tls_args = ["--cert", str(cert), "--key", str(key_file)]
        env.update(AWS_CA_BUNDLE=str(cert))
    server = subprocess.Popen(
        [binary, "-p", f"127.0.0.1:{port}", "-q"] + tls_args + ["posix", str(work / "server")],
        env=dict(env, ROOT_ACCESS_KEY=key, ROOT_SECRET_KEY=secret),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            break
        except OSError:
            time.sleep(0.1)
    return server, f"{'https' if tls else 'http'}://127.0.0.1:{port}", key, secret


def run(argv, env, server_pid):
    """Runs one client command and reaps it itself, so that the usage is that
    process's alone: wall time, user + system CPU, peak RSS, and the server's
    CPU meanwhile."""
    server_before = cpu_of(server_pid)
    start = time.monotonic()
    with open(os.devnull, "wb") as devnull, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, env=env, stdout=devnull, stderr=err,
                                stdin=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        wall = time.monotonic() - start
        if proc.returncode != 0:
            err.seek(0)
            raise RuntimeError(f"{' '.join(argv[:3])} failed: "
                               f"{err.read().decode(errors='replace')[-2000:]}")
    return {"wall_s": wall, "cpu_s": usage.ru_utime + usage.ru_stime,
            "rss_mib": usage.ru_maxrss / 1024, "server_cpu_s": cpu_of(server_pid) - server_before}


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def tree_digest(root):
    h = hashlib.sha256()
    for p in sorted(Path(root).rglob("*")):
        if p.is_file():
            h.update(str(p.relative_to(root)).encode())
            h.update(sha256_of(p).encode())
    return h.hexdigest()


def main():
    here = Path(__file__).resolve().parent
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bench", default=str(here.parent / "build/bin/bench_transfers"))
    ap.add_argument("--aws", default=str(Path(sys.executable).parent / "aws"))
    ap.add_argument("--versitygw")
    ap.add_argument("--endpoint")
    ap.add_argument("--tls", action="store_true", help="HTTPS (with --versitygw)")
    ap.add_argument("--crt", action="store_true",
                    help="also boto3's transfer manager on the CRT client "
                         "(transfers_crt_peer.py; no copies)")
    ap.add_argument("--workdir", default="/tmp")
    ap.add_argument("--big-mib", type=int, default=1024)
    ap.add_argument("--small-count", type=int, default=1000)
    ap.add_argument("--small-kib", type=int, default=64)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--bench-arg", action="append", default=[],
                    help="passed to bench_transfers, e.g. --bench-arg=--part-size=32M")
    ap.add_argument("--cases", default="upload,download,copy,upload-small,download-small,"
                                       "copy-small")
    a = ap.parse_args()
    if not a.versitygw and not a.endpoint:
        ap.error("give --versitygw or --endpoint")
    # A stopped run still stops its server and removes its files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    work = Path(tempfile.mkdtemp(prefix="tamsel-bench-", dir=a.workdir))
    server = None
    env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
    env.update(AWS_EC2_METADATA_DISABLED="true", AWS_DEFAULT_REGION="us-east-1",
               AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull)
    try:
        if a.versitygw:
            server, endpoint, key, secret = start_versitygw(a.versitygw, work, env, a.tls)
        else:
            endpoint = a.endpoint
            key = os.environ["AWS_ACCESS_KEY_ID"]
            secret = os.environ["AWS_SECRET_ACCESS_KEY"]
        env.update(AWS_ACCESS_KEY_ID=key, AWS_SECRET_ACCESS_KEY=secret)
        server_pid = server.pid if server else None

        bucket = "bench-" + secrets.token_hex(4)
        aws = [a.aws, "--endpoint-url", endpoint, "s3"]
        subprocess.run(aws + ["mb", f"s3://{bucket}"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        bench = [a.bench, "--endpoint", endpoint, "--bucket", bucket]
        for extra in a.bench_arg:
            bench += extra.split("=", 1) if extra.startswith("--") and "=" in extra else [extra]

        big = work / "big.bin"
        with open(big, "wb") as f:
            for _ in range(a.big_mib):
                f.write(os.urandom(1 << 20))
        small = work / "small"
        small.mkdir()
        for i in range(a.small_count):
            (small / f"f{i:05d}.bin").write_bytes(os.urandom(a.small_kib * 1024))
        big_digest = sha256_of(big)
        small_digest = tree_digest(small)

        crt = [sys.executable, str(here / "transfers_crt_peer.py"), "--endpoint", endpoint,
               "--bucket", bucket]

        def commands(client, r):
            me = f"{client}{r}"
            down, down_dir = work / f"down-{me}.bin", work / f"down-{me}"
            if client == "crt":
                return {
                    "upload": (crt + ["upload", str(big), f"{me}/big"], None),
                    "download": (crt + ["download", f"{me}/big", str(down)], (down, big_digest)),
                    "upload-small": (crt + ["upload-dir", str(small), f"{me}/small/"], None),
                    "download-small": (crt + ["download-dir", f"{me}/small/", str(down_dir)],
                                       (down_dir, small_digest)),
                }
            if client == "tamsel":
                return {
                    "upload": (bench + ["upload", str(big), f"{me}/big"], None),
                    "download": (bench + ["download", f"{me}/big", str(down)], (down, big_digest)),
                    "copy": (bench + ["copy", f"{me}/big", f"{me}/big-copy"], None),
                    "upload-small": (bench + ["upload-dir", str(small), f"{me}/small/"], None),
                    "download-small": (bench + ["download-dir", f"{me}/small/", str(down_dir)],
                                       (down_dir, small_digest)),
                    "copy-small": (bench + ["copy-prefix", f"{me}/small/", f"{me}/small-copy/"],
                                   None),
                }
            s3 = f"s3://{bucket}/{me}"
            return {
                "upload": (aws + ["cp", str(big), f"{s3}/big"], None),
                "download": (aws + ["cp", f"{s3}/big", str(down)], (down, big_digest)),
                "copy": (aws + ["cp", f"{s3}/big", f"{s3}/big-copy"], None),
                "upload-small": (aws + ["cp", "--recursive", str(small), f"{s3}/small/"], None),
                "download-small": (aws + ["cp", "--recursive", f"{s3}/small/", str(down_dir)],
                                   (down_dir, small_digest)),
                "copy-small": (aws + ["cp", "--recursive", f"{s3}/small/", f"{s3}/small-copy/"],
                               None),
            }

        results = []
        load = [os.getloadavg()[0]]
        for r in range(a.rounds):
            order = ["tamsel", "aws"] if r % 2 == 0 else ["aws", "tamsel"]
            if a.crt:
                order.append("crt")
            cmds = {c: commands(c, r) for c in order}
            for case in a.cases.split(","):
                for client in order:
                    if case not in cmds[client]:
                        continue
                    argv, check = cmds[client][case]
                    m = run(argv, env, server_pid)
                    if check:
                        path, digest = check
                        got = sha256_of(path) if path.is_file() else tree_digest(path)
                        if got != digest:
                            raise RuntimeError(f"{client} {case}: content differs")
                        shutil.rmtree(path) if path.is_dir() else path.unlink()
                    m.update(case=case, client=client, round=r)
                    results.append(m)
                    print(json.dumps(m), file=sys.stderr, flush=True)
        load.append(os.getloadavg()[0])

        gib = {"upload": a.big_mib / 1024, "download": a.big_mib / 1024, "copy": a.big_mib / 1024}
        for c in ("upload-small", "download-small", "copy-small"):
            gib[c] = a.small_count * a.small_kib / (1024 * 1024)
        print(f"server: {'versitygw posix' if a.versitygw else endpoint}"
              f"{' over HTTPS' if endpoint.startswith('https') else ''}; load average "
              f"{load[0]:.1f} before, {load[1]:.1f} after; {a.rounds} round(s), medians")
        print("| operation | client | wall s | client CPU s | CPU s/GiB | peak RSS MiB | "
              "server CPU s | wall ratio | CPU ratio |")
        print("|---|---|---|---|---|---|---|---|---|")

        def median(xs):
            xs = sorted(xs)
            return xs[len(xs) // 2] if len(xs) % 2 else (xs[len(xs) // 2 - 1] + xs[len(xs) // 2]) / 2

        for case in a.cases.split(","):
            row = {}
            for client in ("tamsel", "aws", "crt"):
                ms = [m for m in results if m["case"] == case and m["client"] == client]
                if ms:
                    row[client] = {k: median([m[k] for m in ms])
                                   for k in ("wall_s", "cpu_s", "rss_mib", "server_cpu_s")}
            for client in row:
                m = row[client]
                ratio = ("%.2f" % (m["wall_s"] / row["aws"]["wall_s"]),
                         "%.2f" % (m["cpu_s"] / row["aws"]["cpu_s"])) if client != "aws" \
                    else ("", "")
                print(f"| {case} | {client} | {m['wall_s']:.2f} | {m['cpu_s']:.2f} | "
                      f"{m['cpu_s'] / gib[case]:.2f} | {m['rss_mib']:.0f} | "
                      f"{m['server_cpu_s']:.2f} | {ratio[0]} | {ratio[1]} |")
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
