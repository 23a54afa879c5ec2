#!/usr/bin/env python3
"""Tamsel as a packager and a user meet it: the install tree and the Debian package.

package_test.py install BUILD_DIR
    `cmake --install` into a throwaway prefix: both programs, the icons, the
    desktop entry and the AppStream metadata are there, and
    desktop-file-validate and appstreamcli validate --no-net accept them.
package_test.py deb BUILD_DIR
    cpack builds the Debian package; it is unpacked into a throwaway root and
    both programs answer --help from there, with no way back into the build
    tree: no search path of theirs leads outside the root, every library
    resolves, and where a mount namespace can be made the build tree is
    hidden outright while they run.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

APP_ID = "io.github.tamsel.Tamsel"
PROGRAMS = ("tamsel", "tamsel-run")


def run(args, **kwargs) -> subprocess.CompletedProcess:
    out = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if out.returncode != 0:
        sys.exit(f"{' '.join(map(str, args))} failed ({out.returncode}):\n{out.stdout}{out.stderr}")
    return out


def clean_env(home: Path) -> dict:
    """An environment with no library path and nothing of the build's."""
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8"}
    return env


def runpaths(binary: Path) -> list:
    out = run(["readelf", "-d", str(binary)]).stdout
    found = re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[(.*)\]", out)
    return [p for entry in found for p in entry.split(":") if p]


def check_private_libraries(root: Path, bindir: Path) -> None:
    """Search paths stay inside the tree, and every library resolves."""
    for program in PROGRAMS:
        binary = bindir / program
        for path in runpaths(binary):
            assert path.startswith("$ORIGIN"), f"{binary} searches {path} outside its tree"
        ldd = run(["ldd", str(binary)], env=clean_env(root)).stdout
        assert "not found" not in ldd, ldd
        for lib in ("libarrow.so", "libparquet.so"):
            line = next((l for l in ldd.splitlines() if lib in l), None)
            if line is not None:  # linked, so it must come with the tree
                assert str(root) in line, f"{program}: {line.strip()} is not the tree's own"


def check_help(bindir: Path, home: Path, hide: list) -> None:
    for program in PROGRAMS:
        command = [str(bindir / program), "--help"]
        hidden = hide_and_run(command, hide, home)
        out = hidden or run(command, env=clean_env(home), cwd=home)
        assert out.stdout.startswith(f"usage: {program} "), out.stdout
        print(f"{program} --help: ok" + (" (build tree hidden)" if hidden else ""))


def hide_and_run(command: list, hide: list, home: Path):
    """Runs the command with empty directories mounted over `hide`, in a mount
    namespace of its own; None when no such namespace can be made here."""
    unshare = shutil.which("unshare")
    if not unshare or not hide:
        return None
    empty = home / "empty"
    empty.mkdir(exist_ok=True)
    mounts = " && ".join(f"mount --bind {empty} {d}" for d in hide)
    script = f'{mounts} && exec "$@"'
    for flags in (["-m"], ["-r", "-m"]):
        probe = subprocess.run([unshare, *flags, "--propagation", "private", "sh", "-c",
                                script, "sh", "true"], capture_output=True, text=True)
        if probe.returncode == 0:
            return run([unshare, *flags, "--propagation", "private", "sh", "-c", script, "sh",
                        *command], env=clean_env(home), cwd=home)
    print("no mount namespace here: the build tree stays visible, the search paths say enough")
    return None


def build_tree_dirs(build: Path) -> list:
    """The build tree and the Arrow libraries it linked (the venv may lie elsewhere)."""
    dirs = {build.resolve()}
    cache = (build / "CMakeCache.txt").read_text(errors="replace")
    for name in ("TAMSEL_ARROW_LIBRARY", "TAMSEL_PARQUET_LIBRARY"):
        m = re.search(rf"^{name}:FILEPATH=(.+)$", cache, re.M)
        if m:
            dirs.add(Path(m.group(1)).resolve().parent)
    return sorted(dirs)


def test_install(build: Path, work: Path) -> None:
    prefix = work / "prefix"
    run(["cmake", "--install", str(build), "--prefix", str(prefix)])
    share = prefix / "share"
    expected = [prefix / "bin" / p for p in PROGRAMS] + [
        share / "applications" / f"{APP_ID}.desktop",
        share / "metainfo" / f"{APP_ID}.metainfo.xml",
        share / "icons" / "hicolor" / "scalable" / "apps" / f"{APP_ID}.svg",
        share / "tamsel" / "assets" / "tamsel-64.png",
    ] + [share / "icons" / "hicolor" / f"{n}x{n}" / "apps" / f"{APP_ID}.png"
         for n in (16, 24, 32, 48, 64, 128, 256, 512)]
    missing = [str(p.relative_to(prefix)) for p in expected if not p.is_file()]
    assert not missing, f"not installed: {missing}"

    desktop = share / "applications" / f"{APP_ID}.desktop"
    run(["desktop-file-validate", str(desktop)])
    entry = dict(line.split("=", 1) for line in desktop.read_text().splitlines() if "=" in line)
    assert entry["Exec"].split()[0] in PROGRAMS and entry["Icon"] == APP_ID, entry
    metainfo = share / "metainfo" / f"{APP_ID}.metainfo.xml"
    run(["appstreamcli", "validate", "--no-net", str(metainfo)])
    assert f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>' in metainfo.read_text()
    if (prefix / "lib" / "tamsel").is_dir():
        check_private_libraries(prefix, prefix / "bin")
    print("install tree: ok,", len(expected), "files checked, both validators pass")


def test_deb(build: Path, work: Path) -> None:
    started = time.monotonic()
    run(["cpack", "--config", str(build / "CPackConfig.cmake"), "-B", str(work / "out")],
        cwd=work)
    debs = list((work / "out").glob("tamsel_*.deb"))
    assert len(debs) == 1, debs
    print(f"cpack: {debs[0].name}, {debs[0].stat().st_size / 1e6:.1f} MB in "
          f"{time.monotonic() - started:.0f} s")
    info = run(["dpkg-deb", "--field", str(debs[0]), "Package", "Depends"]).stdout
    assert "Package: tamsel" in info and "libqt6widgets6" in info, info

    root = work / "root"
    run(["dpkg-deb", "-x", str(debs[0]), str(root)])
    bindir = root / "usr" / "bin"
    check_private_libraries(root, bindir)
    check_help(bindir, work, build_tree_dirs(build))


def main() -> None:
    mode, build = sys.argv[1], Path(sys.argv[2])
    work = Path(tempfile.mkdtemp(prefix=f"tamsel-package-{mode}-"))
    try:
        {"install": test_install, "deb": test_deb}[mode](build, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
