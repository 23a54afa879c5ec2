#!/usr/bin/env python3
"""Fills in the hashes of scripts/requirements.txt from PyPI.

Each package stands on one line, `name==version --hash=sha256:...`, with the
hashes of every file PyPI holds for that version, so pip checks whatever file
it picks on any platform. To raise a version, change it on its line and run
this script: it rewrites the hashes of the lines whose version changed (or of
every line with --all) and leaves comments and order alone.

    python3 scripts/pin-requirements.py [--all] [scripts/requirements.txt]
"""
import json
import re
import sys
import urllib.request

LINE = re.compile(r"^(?P<name>[A-Za-z0-9._-]+)(?P<extras>\[[^\]]*\])?==(?P<version>[^\s;]+)(?P<marker>\s*;[^-]*)?")


def canonical(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def hashes(name, version):
    request = urllib.request.Request(
        f"https://pypi.org/simple/{canonical(name)}/",
        headers={"Accept": "application/vnd.pypi.simple.v1+json"})
    with urllib.request.urlopen(request, timeout=60) as reply:
        files = json.load(reply)["files"]
    wanted = []
    for f in files:
        stem = f["filename"]
        # name-version-... for wheels, name-version.tar.gz/.zip for sources
        pattern = "[-_.]".join(re.escape(part) for part in canonical(name).split("-"))
        if re.match(rf"^{pattern}-{re.escape(version)}[-.]", stem, re.IGNORECASE) \
                and not f.get("yanked"):
            wanted.append(f["hashes"]["sha256"])
    if not wanted:
        sys.exit(f"no files of {name}=={version} on PyPI")
    return sorted(set(wanted))


def main(argv):
    refresh_all = "--all" in argv
    paths = [a for a in argv if not a.startswith("--")]
    path = paths[0] if paths else "scripts/requirements.txt"
    out = []
    for line in open(path, encoding="utf-8").read().splitlines():
        m = LINE.match(line)
        if not m or (" --hash=" in line and not refresh_all):
            out.append(line)
            continue
        spec = line[:m.end()].rstrip()
        out.append(spec + "".join(f" --hash=sha256:{h}" for h in hashes(m["name"], m["version"])))
        print(f"{m['name']}=={m['version']}: {len(out[-1].split('--hash')) - 1} files", file=sys.stderr)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
