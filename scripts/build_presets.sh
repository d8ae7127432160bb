# Sourced by the scripts: sets up the machine (scripts/setup.sh) and
# configures and builds the CMake presets given, each into build/<preset>/,
# side by side on the machine's cores.
#   build_presets PRESET[:TARGET,...]...   quiet unless a step fails
# A preset named with targets builds only those.
build_presets() {
    bash scripts/setup.sh
    local spec preset targets log pids=() logs=() names=() status=0 i
    for spec in "$@"; do
        preset=${spec%%:*}
        targets=()
        if [ "$spec" != "$preset" ]; then
            IFS=, read -r -a targets <<<"${spec#*:}"
            targets=(--target "${targets[@]}")
        fi
        log=$(mktemp)
        { cmake --preset "$preset" && cmake --build "build/$preset" "${targets[@]}"; } >"$log" 2>&1 &
        pids+=($!)
        logs+=("$log")
        names+=("$preset")
    done
    for i in "${!pids[@]}"; do
        if ! wait "${pids[$i]}"; then
            cat "${logs[$i]}" >&2
            echo "building the ${names[$i]} preset failed" >&2
            status=1
        fi
        rm -f "${logs[$i]}"
    done
    return $status
}
