# Sourced by scripts/test, scripts/fuzz and scripts/demo: how many compilers run at once, and a build that
# says what to do when it fails.
#
# CMake's own CMAKE_BUILD_PARALLEL_LEVEL sets the number of jobs (default: one per CPU). A C++ compiler of
# this tree takes up to about 1.7 GB, so a machine with less than that per CPU needs fewer jobs; the kernel
# then ends a compiler with no more than "Killed".
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# build_in FOLDER [cmake --build options...]
build_in() {
    local folder=$1
    shift
    if ! cmake --build "$folder" -j "$build_jobs" "$@"; then
        echo "$(basename "$0"): the build in $folder failed ($build_jobs jobs at once). If a compiler was" \
            "\"Killed\", the machine ran out of memory: run it again with fewer jobs," \
            "e.g. CMAKE_BUILD_PARALLEL_LEVEL=2 $0" >&2
        return 1
    fi
}
