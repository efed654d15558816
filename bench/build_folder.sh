# Sourced by the benchmark scripts (sh or bash) before they change folder. The scripts measure the build
# they are given, made from whichever checkout, and never configure or build it themselves.
#
# built_folder FOLDER FILE...: sets `build` to FOLDER's absolute path and returns; a relative FOLDER is
# taken from the folder the script was started in, an empty one is this checkout's build/. Stops the
# script, saying what is missing and how to build it, unless FOLDER holds every FILE (paths inside it)
# as a program that runs.
built_folder() {
    _folder=${1:-$(dirname "$0")/../build}
    shift
    if [ ! -d "$_folder" ]; then
        echo "no build folder $_folder: configure and build one first (see bench/README.md)" >&2
        exit 1
    fi
    build=$(cd "$_folder" && pwd)
    _missing=
    _targets=
    for _file in "$@"; do
        if [ ! -x "$build/$_file" ]; then
            _missing="$_missing $_file"
            _targets="$_targets $(basename "$_file")"
        fi
    done
    if [ -n "$_missing" ]; then
        echo "$build lacks:$_missing; build them: cmake --build $build --target$_targets" >&2
        exit 1
    fi
    unset _folder _missing _targets _file
}
