#!/usr/bin/env bash
# The libFuzzer targets of fuzz/ (each fuzz/X_fuzz.cpp is the program fuzz_X),
# built with clang and AddressSanitizer in a build tree of their own.
#
#   scripts/fuzz.sh build DIR VENV       configure DIR once, build it, write the
#                                        seed corpora to DIR/corpus/X
#   scripts/fuzz.sh smoke DIR X SECONDS  run fuzz_X from its seeds for SECONDS
#                                        with a fixed seed; the seeds stay as
#                                        they are
#
# Run a target for longer by hand, e.g.
#   DIR/bin/fuzz_X -max_total_time=600 DIR/corpus/X
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
command=${1:?build or smoke}
dir=${2:?build directory}

case "$command" in
build)
  venv=${3:?Python environment with pyarrow}
  if [ ! -f "$dir/build.ninja" ]; then
    CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$dir" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_FUZZ=ON -DTAMSEL_SANITIZE=address \
      -DTAMSEL_BUILD_UI=OFF -DTAMSEL_BUILD_TESTS=OFF -DTAMSEL_VENV="$venv" >/dev/null
  fi
  cmake --build "$dir"
  "$venv/bin/python" "$root/fuzz/make_corpus.py" "$dir/corpus"
  ;;
smoke)
  name=${3:?target name}
  seconds=${4:?seconds}
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  dict=()
  [ -f "$root/fuzz/$name.dict" ] && dict=("-dict=$root/fuzz/$name.dict")
  # New inputs go to the scratch directory (the first one); the seeds are read only.
  "$dir/bin/fuzz_$name" -seed=1 -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -print_final_stats=1 "${dict[@]}" "$scratch" "$dir/corpus/$name"
  ;;
*)
  echo "usage: $0 build DIR VENV | smoke DIR NAME SECONDS" >&2
  exit 2
  ;;
esac
