# Runs commands side by side, each with its output in a log of its own, and prints each log whole once
# every run has ended (so the outputs do not interleave). Sourced by the sanitizer scripts:
#   run_start NAME COMMAND...   starts COMMAND in the background
#   runs_wait TAG               waits for every run in start order, prints "TAG: NAME (exit N)" and the
#                               log, and returns the exit status of the last run that failed (0 if none)
run_logs=$(mktemp -d)
run_names=()
run_pids=()
run_start() {
    local name=$1
    shift
    "$@" >"$run_logs/$name.log" 2>&1 &
    run_names+=("$name")
    run_pids+=($!)
}
runs_wait() {
    local tag=$1 failed=0 status i
    for (( i = 0; i < ${#run_pids[@]}; ++i )); do
        status=0
        wait "${run_pids[$i]}" || status=$?
        echo "$tag: ${run_names[$i]} (exit $status)"
        cat "$run_logs/${run_names[$i]}.log"
        [ "$status" -eq 0 ] || failed=$status
    done
    rm -rf "$run_logs"
    return "$failed"
}
