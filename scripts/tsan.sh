#!/usr/bin/env bash
# Builds the test programme with ThreadSanitizer into ./build-tsan and runs the tests that drive code on
# several threads at once. A data race fails the run. KESTAL_TSAN_FILTER replaces the test filter;
# KESTAL_TSAN_SHARDS sets how many processes share it; KESTAL_SKIP_TSAN=1 skips the step. Only the test
# sources of the suites it runs are compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${KESTAL_SKIP_TSAN:-0}" = "1" ]; then
    echo "tsan: skipped (KESTAL_SKIP_TSAN=1)"
    exit 0
fi

# Tests with concurrent threads; add new ones here.
default_filter='PartialLive.ChannelsOnTwoThreadsMatchOneThread:PartialLive.ReaderNeverKeepsATornList'
default_filter+=':PartialWiden.ProcessDoesNotAllocateAndTheListReadsConsistently'
default_filter+=':EqPartialPath.HelperOnAndOffGiveIdenticalOutput'
# Parameters written from another thread while audio runs; the EQ's partial models and the SMOOTH limiter
# with the helper thread, through the processor.
default_filter+=':HostConformance.ParametersChangedFromAnotherThreadWhileAudioRuns'
default_filter+=':HostConformanceModes.EqModels:HostConformanceModes.LimiterModes'
# The analyser reading the EQ's response while the host moves the EQ and audio runs.
default_filter+=':HostConformance.EqResponseReadWhileTheHostMovesTheEq'
# The session saved on a host thread while the message thread switches the active slot.
default_filter+=':HostConformance.StateSavedOnAHostThreadWhileTheActiveSlotChanges'
# The diagnostic data built while audio runs, the host saves the session on its own thread and stalls are recorded.
default_filter+=':DiagnosticDataThreads.*'
# The trim strip fed and painted from the message thread while a second thread renders.
default_filter+=':InputTrimStripThreads.*'
# The SAT meter gauge: captured on the message thread, updated and rendered on the gauge thread.
default_filter+=':SaturatorPanelThreads.CaptureRacesUpdateAndRender'
# The EQ panel follows a model change made on a host thread.
default_filter+=':EQPanelModels.HostModelChangeReachesThePanelWithinOneTick'
# The editor's refresh copying the loudness history while the audio side compacts it.
default_filter+=':DisplayRefreshThreads.HistoryCompactedWhileTheRefreshCopiesIt'
# The level meters rendered by the gauge service while the message thread clicks, drags and paints.
default_filter+=':MeterThreads.*'
# The analyser ticking while the audio side feeds its rings.
default_filter+=':AnalyserFramePipelineThreads.*'
# The image view pulling snapshots on another thread while the processor renders and master power toggles.
default_filter+=':CorrelationViewThreads.*'
# The LIMITER GR bar rendered on the gauge thread while the pre-pass and the capture write its values.
default_filter+=':LimiterPanelThreads.*'
# The editor's gauge pass and refresh ticking while the gauge worker draws and audio publishes.
default_filter+=':GaugePassThreads.*'
# The program loudness reset from the editor while audio runs and the refresh reads the loudness.
default_filter+=':EditorCallbacksThreads.*'
# The analyser created and destroyed while audio runs, its spectrum and analyser threads busy.
default_filter+=':AnalyserFrameLoopThreads.*'
# The analyser ticking at rest and out of sight while its spectrum thread renders the frames it asks for.
default_filter+=':AnalyserIdle.*'
# The overlay drawers on a second thread while mesh capture is set for the first; per-thread label pictures.
default_filter+=':AnalyserOverlaysThreads.*'
# The analyser worker composing native and CPU frames while the message thread ticks and paints.
default_filter+=':AnalyserWorkerFrameThreads.*'
# EQ THREADS switched on the message thread while a host thread plays audio and prepares again.
default_filter+=':EqThreadsSettingThreads.*'
# The analyser's status and diagnostics texts built while its worker and spectrum thread draw.
default_filter+=':AnalyserEngineTextThreads.*'
# The analyser worker drawing with the published layout while the message thread resizes the component.
default_filter+=':AnalyserWorkerLayoutThreads.*'
# The image view's worker paced on a fake clock while the test steps it.
default_filter+=':CorrelationViewWorkerLoop.*'
# Slot A edited, B loaded with a factory preset and A recalled, while audio runs and the refresh samples undo.
default_filter+=':SnapshotSlotsThreads.*'
# The latency changed by an audio thread while the message thread's poll reports it to the host.
default_filter+=':ReportedLatency.ReportedFromTheMessageThreadWhileAnAudioThreadChangesIt'
# The whole editor at rest on the test's clock while its views' threads run.
default_filter+=':EditorRest.*'
# WIDE's band kernels designed on another thread while the audio thread moves the band edges.
default_filter+=':WideProcessThreads.DesignerThreadAndBandMovesRunTogether'
# A host preparing on its own thread while WIDE's kernel designer runs.
default_filter+=':PrepareToPlayThreads.PreparedWhileTheWideDesignerRuns'
# A wake-up from another thread ends the gauge thread's rest at once.
default_filter+=':GaugeServiceThreads.*'

# Runs outside the filter, in processes of their own (below).
windowed='CorrelationViewWindow.*:CorrelationViewWindowThreads.*'
probe='FpsProbeProcess.ThreadsRecordingAtOnce'
gpu_window='AnalyserGpuWindowThreads.*'
filter=${KESTAL_TSAN_FILTER:-$default_filter}
everything=$filter
[ -n "${KESTAL_TSAN_FILTER:-}" ] || everything+=":$windowed:$probe:$gpu_window"

# Only the test sources of the suites run here are compiled: the suite names of the filter (all of them
# when a pattern names no plain suite).
suites=$(echo "$everything" | tr ':' '\n' | sed -e 's/\..*//' -e 's#^.*/##' | sort -u)
if echo "$suites" | grep -q '[^A-Za-z0-9_]'; then
    suites=""
fi

jobs=${KESTAL_JOBS:-$(nproc 2>/dev/null || echo 2)}
tsan_options="halt_on_error=1 exitcode=66 suppressions=$PWD/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTAL_SANITIZE=thread \
    -DKESTAL_BUILD_PLUGIN=OFF -DKESTAL_BUILD_BENCH=OFF -DKESTAL_UNITY_TESTS=ON -DKESTAL_UNITY_CORE=ON \
    -DKESTAL_TEST_SUITES="$(echo $suites | tr ' ' ';')" >/dev/null
built=$(date +%s)
cmake --build build-tsan -j"$jobs" --target kestal_tests >/dev/null
echo "tsan: test programme built in $(( $(date +%s) - built )) s"

# Every suite named must be in the programme: a suite whose source was not picked would pass unseen.
listed=$(DISPLAY= ./build-tsan/tests/kestal_tests --gtest_list_tests --gtest_filter="$everything")
for suite in $suites; do
    if ! echo "$listed" | grep -Eq "^([A-Za-z0-9_]+/)?$suite\.\$"; then
        echo "tsan: no test of the suite $suite is in the programme"
        exit 1
    fi
done

# The runs go side by side (the threaded tests spend much of their time waiting for each other's threads):
# the filter in KESTAL_TSAN_SHARDS processes (default: one per core), each taking every n-th test, next to
# the runs that need a process or a display of their own. Each run's output is printed whole when all end.
shards=${KESTAL_TSAN_SHARDS:-$(nproc 2>/dev/null || echo 2)}
[ "$shards" -ge 1 ] 2>/dev/null || shards=1
. scripts/parallel-runs.sh
for (( i = 0; i < shards; ++i )); do
    run_start "shard-$((i + 1))-of-$shards" env GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$i" \
        TSAN_OPTIONS="$tsan_options" DISPLAY= ./build-tsan/tests/kestal_tests --gtest_filter="$filter"
done
if [ -z "${KESTAL_TSAN_FILTER:-}" ]; then
    # The frame-time probe's threaded case needs a process of its own (its switch is decided once).
    run_start probe env TSAN_OPTIONS="$tsan_options" DISPLAY= ./build-tsan/tests/kestal_tests --gtest_filter="$probe"
    if command -v xvfb-run >/dev/null; then
        # The image view in a window, its worker live while audio runs and the view is shown, hidden,
        # resized and covered; the analyser's GPU layer attached, detached and moved between windows while
        # audio runs. Each on a virtual display of its own, one after the other (two virtual displays
        # started at once can pick the same number).
        run_start windows bash -c '
            TSAN_OPTIONS="$1" xvfb-run -a ./build-tsan/tests/kestal_tests --gtest_filter="$2" &&
            TSAN_OPTIONS="$1" xvfb-run -a ./build-tsan/tests/kestal_tests --gtest_filter="$3"' \
            windows "$tsan_options" "$windowed" "$gpu_window"
    fi
fi
failed=0
runs_wait tsan || failed=$?
if [ "$failed" -ne 0 ]; then
    echo "tsan: a run failed (exit $failed)"
    exit "$failed"
fi
