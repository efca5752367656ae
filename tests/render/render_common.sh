# What the render test scripts share; sourced right after their `set -euo pipefail`.
#   render_args COUNT "ARGUMENTS" "$@"    exits 2 with the usage line unless there are COUNT arguments;
#                                         sets RENDER (the first, made absolute) and WORK (the last)
#   render_scratch DIR                    empties DIR and works in it, with a home of its own there so
#                                         that settings left on the machine stay out of the renders
#   fail TEXT / pass TEXT                 a failed check (counted in $failures) / a passed one
render_args() {
    local count=$1 usage=$2
    shift 2
    if [[ $# -ne $count ]]; then
        echo "usage: $0 $usage" >&2
        exit 2
    fi
    RENDER=$(realpath "$1")
    WORK=${!#}
}

render_scratch() {
    local work=$1
    rm -rf "$work"
    mkdir -p "$work"
    cd "$work"
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
    mkdir -p "$HOME"
    unset DISPLAY || true
}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
