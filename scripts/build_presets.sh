# Sourced by the scripts: sets up the machine (scripts/setup.sh) and
# configures and builds the CMake presets given, each into build/<preset>/.
#   build_presets PRESET...        quiet unless a step fails
build_presets() {
    bash scripts/setup.sh
    local preset log
    for preset in "$@"; do
        log=$(mktemp)
        if ! { cmake --preset "$preset" && cmake --build "build/$preset"; } >"$log" 2>&1; then
            cat "$log" >&2
            rm -f "$log"
            echo "building the $preset preset failed" >&2
            return 1
        fi
        rm -f "$log"
    done
}
