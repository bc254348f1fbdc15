#!/usr/bin/env bash
# Installs what is missing, builds everything, runs each fuzz target briefly, then every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# Every include under src/ points down the layer order.
bash scripts/check_layers.sh

# Lines changed by the newest commit are laid out as .clang-format says.
bash scripts/check_format.sh

# Fuzz targets: their own build tree with clang and the sanitizers, a few seconds each.
cmake -S . -B build-fuzz -G Ninja -DCORVEL_FUZZ=ON -DCORVEL_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_all
shopt -s nullglob
for target in build-fuzz/fuzz/corvel_fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=$(mktemp -d)
    seeds="fuzz/seeds/${name#corvel_fuzz_}"
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    # Seeds that are media files are made at run time by a script rather than kept in the repository.
    [ -f "$seeds.sh" ] && bash "$seeds.sh" "$corpus"
    echo "fuzzing $name for 5 s"
    "$target" -max_total_time=5 -print_final_stats=1 "$corpus" 2>&1 | grep -E '^stat::number_of_executed_units|ERROR|SUMMARY' || true
    "$target" -runs=0 "$corpus" >/dev/null 2>&1 || { echo "$name found a crash"; exit 1; }
    rm -rf "$corpus"
done

# Benchmarks are built only when asked for (-DCORVEL_BENCH=ON); they are run by hand.
bash scripts/build.sh -DCORVEL_WERROR=ON -DCORVEL_BENCH=OFF
# Runs that take their real pauses (label e2e-slow) are run by hand.
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 900 -LE e2e-slow
