# Sourced by the scripts: sets up the machine (scripts/setup.sh, unless
# SVCRESTART_SETUP_DONE=1 says that the caller's own set-up ran, as
# verify-release.sh's does) and
# configures and builds the CMake presets given, each into build/<preset>/,
# one after the other: each build uses every core already, and builds side by
# side only slow each other down.
#   build_presets PRESET[:TARGET,...]...   quiet unless a step fails
# A preset named with targets builds only those.
build_presets() {
    if [ "${SVCRESTART_SETUP_DONE:-}" != 1 ]; then
        bash scripts/setup.sh
    fi
    local wanted preset targets log
    for wanted in "$@"; do
        preset=${wanted%%:*}
        targets=()
        if [ "$wanted" != "$preset" ]; then
            IFS=, read -r -a targets <<<"${wanted#*:}"
            targets=(--target "${targets[@]}")
        fi
        log=$(mktemp)
        if ! { cmake --preset "$preset" && cmake --build "build/$preset" "${targets[@]}"; } >"$log" 2>&1; then
            cat "$log" >&2
            rm -f "$log"
            echo "building the $preset preset failed" >&2
            return 1
        fi
        rm -f "$log"
    done
}

# The folder of the 64-bit Windows helpers that every run under Wine needs
# (svctool, test_service, sc_standin, the benchmark's floor), relative to
# the checkout: its one name, which tests/CMakeLists.txt reads from this
# line.
SVCRESTART_HELPERS=build/x86_64/tests/windows
