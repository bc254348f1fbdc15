#!/usr/bin/env bash
# Installs what is missing, builds everything, runs each fuzz target briefly, then every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# Every include under src/ points down the layer order.
bash scripts/check_layers.sh

# Every source under src/ is named in its folder's list, so none is left unbuilt.
bash scripts/check_sources.sh

# Lines changed by the newest commit are laid out as .clang-format says.
bash scripts/check_format.sh

# Fuzz targets: their own build tree with clang and the sanitizers, a few seconds each.
cmake -S . -B build-fuzz -G Ninja -DCORVEL_FUZZ=ON -DCORVEL_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_all
shopt -s nullglob
# A crashing input is saved in the target's own folder here; any file there, or a non-zero status
# of the fuzzer, fails the run with the target's name and the input.
artifacts_root=build-fuzz/artifacts
rm -rf "$artifacts_root"
for target in build-fuzz/fuzz/corvel_fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=$(mktemp -d)
    artifacts="$artifacts_root/$name"
    mkdir -p "$artifacts"
    seeds="fuzz/seeds/${name#corvel_fuzz_}"
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    # Seeds that are media files are made at run time by a script rather than kept in the repository.
    [ -f "$seeds.sh" ] && bash "$seeds.sh" "$corpus"
    echo "fuzzing $name for 5 s"
    status=0
    "$target" -max_total_time=5 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" \
        > "$artifacts.log" 2>&1 || status=$?
    grep -E '^stat::number_of_executed_units|ERROR|SUMMARY' "$artifacts.log" || true
    saved=("$artifacts"/*)
    if [ "$status" -ne 0 ] || [ ${#saved[@]} -gt 0 ]; then
        echo "$name failed (fuzzer status $status); its output ends:"
        tail -n 40 "$artifacts.log"
        for input in "${saved[@]}"; do
            echo "saved input $input:"
            od -A d -t x1 -N 512 "$input"
        done
        exit 1
    fi
    # The seeds themselves are replayed once more on their own, so that one that fails is named.
    "$target" -runs=0 "$corpus" >/dev/null 2>&1 || { echo "$name fails on a seed of $corpus"; exit 1; }
    rm -rf "$corpus"
done

# Benchmarks are built only when asked for (-DCORVEL_BENCH=ON); they are run by hand.
bash scripts/build.sh -DCORVEL_WERROR=ON -DCORVEL_ASSERTIONS=ON -DCORVEL_BENCH=OFF
# Runs that take their real pauses (label e2e-slow) are run by hand. Many tests spend much of their
# time waiting on child programs and files, so two more run at once than there are cores.
ctest --test-dir build -j"$((jobs + 2))" --output-on-failure --timeout 900 -LE e2e-slow
