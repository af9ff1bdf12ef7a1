#!/usr/bin/env bash
# Builds the release benchmarks, runs them with repetitions and prints one table
# of every ratio: our median time against the reference's median in the same run.
#   scripts/bench.sh [--repetitions N] [--only PROGRAM]...
# Each row names a program and two sides, "benchmark" (its real time) or
# "benchmark@counter" (a counter it reports in nanoseconds).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"
repetitions=5
only=()
usage() {
  echo "usage: $0 [--repetitions N] [--only PROGRAM]..." >&2
  exit 2
}
while [[ $# -gt 0 ]]; do
  [[ $# -ge 2 ]] || usage
  case "$1" in
    --repetitions) repetitions="$2"; shift 2 ;;
    --only) only+=("$2"); shift 2 ;;
    *) usage ;;
  esac
done
# Before the build: zero repetitions measure nothing, and the programs refuse what is no number only once built.
[[ "$repetitions" =~ ^[1-9][0-9]*$ ]] || usage

# program | path | ours | reference
rows='
memory_bench|ALLOC_DEFAULT mixed 8-512 B, 1 thread vs malloc|ALLOC_DEFAULT/real_time/threads:1|malloc/real_time/threads:1
memory_bench|ALLOC_DEFAULT mixed 8-512 B, 4 threads vs malloc|ALLOC_DEFAULT/real_time/threads:4|malloc/real_time/threads:4
memory_bench|ALLOC_DEFAULT mixed 8-512 B, 8 threads vs malloc|ALLOC_DEFAULT/real_time/threads:8|malloc/real_time/threads:8
memory_bench|DynamicHeapAllocator, 1 thread vs malloc|DynamicHeapAllocator/real_time/threads:1|malloc/real_time/threads:1
memory_bench|DynamicHeapAllocator, 4 threads vs malloc|DynamicHeapAllocator/real_time/threads:4|malloc/real_time/threads:4
core_strings_bench|core::string append, 64 pieces vs std::string|EngineStringAppend/64|StdStringAppend/64
core_strings_bench|262,144 texture ids freed at once and taken again, reuse delay 1024, vs a std::deque|SlotAllocatorFreeAllThenTake/262144|DequeFreeAllThenTake/262144
objects_bench|behaviour Update dispatch vs virtual calls (per behaviour)|BM_BehaviourUpdateDispatch@ours_ns|BM_BehaviourUpdateDispatch@reference_ns
objects_bench|instance id lookup vs unordered_map (per lookup)|BM_IDToPointer@ours_ns|BM_IDToPointer@reference_ns
scripts_bench|script component Update vs virtual calls (per component)|ScriptUpdate@ours_ns|ScriptUpdate@reference_ns
scripts_bench|missing script name lookup vs a remembered name (1,000 scripts)|MissingScriptLookup@ours_ns|MissingScriptLookup@reference_ns
scripting_runtime_bench|cleaning a 4,000-frame stack trace on one line vs one frame per line|OneLineStackTraceClean@ours_ns|OneLineStackTraceClean@reference_ns
runtime_bench|managed allocation vs malloc+free|AllocateManaged|AllocateMalloc
runtime_bench|managed invoke (2 arguments) vs direct call|InvokeTwoArguments|DirectTwoArguments
runtime_bench|managed invoke, result unboxed, vs direct call|InvokeTwoArgumentsUnboxed|DirectTwoArguments
serialization_bench|managed field write vs native struct|BM_ManagedFieldsWrite|BM_NativeStructWrite
serialization_bench|managed field read vs native struct|BM_ManagedFieldsRead|BM_NativeStructRead
transforms_bench|set + get world position (hierarchy) vs matrix array|BM_TransformHierarchyWorldPositions|BM_PlainMatrixArrayWorldPositions
transforms_bench|set + get world position (Transform) vs matrix array|BM_TransformWorldPositions|BM_PlainMatrixArrayWorldPositions
transforms_bench|scene culling mask of 1,000 chained objects vs plain mask reads|BM_SceneCullingMaskOfChain/1000|BM_PlainSceneMaskReads/1000
jobs_bench|parallel-for over 10M floats, 16 fixed blocks, vs oneTBB|BM_ParallelFor_JobSystem/real_time|BM_ParallelFor_oneTBB/real_time
jobs_bench|parallel-for over 10M floats, work-stealing ranges, vs oneTBB|BM_ParallelForStealing_JobSystem/real_time|BM_ParallelFor_oneTBB/real_time
jobs_bench|100k tiny jobs (batched) vs oneTBB|BM_TinyJobs_JobSystem/real_time|BM_TinyJobs_oneTBB/real_time
core_queue_bench|lock-free queue enqueue+dequeue, 1 thread, vs the unannounced dequeue|EnqueueDequeue<LockFreeQueueDequeue>/real_time/threads:1|EnqueueDequeue<UnannouncedDequeue>/real_time/threads:1
core_queue_bench|lock-free queue enqueue+dequeue, 4 threads, vs the unannounced dequeue|EnqueueDequeue<LockFreeQueueDequeue>/real_time/threads:4|EnqueueDequeue<UnannouncedDequeue>/real_time/threads:4
profiler_bench|disabled profiler marker pair (ns) vs empty loop|DisabledMarker@ns_per_pair|EmptyLoop@ns_per_pair
metal_bench|Metal stand-in frame vs raw Vulkan|StandInFrame/real_time|VulkanFrame/real_time
gfxdevice_bench|empty frame through the device vs direct stand-in calls|DeviceEmptyFrame/real_time|DirectEmptyFrame/real_time
rendertarget_bench|texture table lookup vs plain array|TextureTableLookup|PlainArrayLookup
rendertarget_bench|clear-only 1280x720 frame vs direct stand-in calls|DeviceClearFrame/real_time|DirectClearFrame/real_time
assets_bench|10,000-object level load vs persistent manager alone|BM_LevelLoadPairedWithPersistentManager/real_time@ours_ns|BM_LevelLoadPairedWithPersistentManager/real_time@reference_ns
buffer_bench|10,000 small buffer updates with renaming vs memcpy into one buffer|BufferUpdatesWithRenaming/real_time@ours_ns|BufferUpdatesWithRenaming/real_time@reference_ns
buffer_bench|10,000 buffer updates as one range list vs memcpy|BufferRangeListWithRenaming/real_time@ours_ns|BufferRangeListWithRenaming/real_time@reference_ns
value_stream_bench|40-entry value stream build vs copying its bytes|FortyEntryValueStreamBuildAndCopy@ours_ns|FortyEntryValueStreamBuildAndCopy@reference_ns
lights_bench|moved transforms of 1,000 of 10,000 lights vs plain loop|BM_GatherMovedLights|BM_PlainLoopOverMovedLights
lights_bench|shared light data read vs plain pointer read|BM_SharedDataAcquireReadRelease|BM_SharedDataPlainPointerRead
api_bench|1280x720 frame, present to delegate vs one frame memcpy|BM_PresentToDelegate|BM_FrameMemcpy
dynamic_vbo_bench|1 MiB immediate vertices through a dynamic VBO chunk vs memcpy|ImmediateVerticesThroughDynamicVBO|ImmediateVerticesIntoOneMappedBuffer
draw_call_bench|10,000 draws, state change every 10, through the device vs the stand-in directly|DeviceDraws/real_time|DirectDraws/real_time
double_cache_bench|state cache lookup, 4 reader threads, vs mutex + unordered_map|DoubleCacheLookup/real_time/threads:4|LockedMapLookup/real_time/threads:4
extension_convert_bench|BGRA to I420 at 1280x720 vs libyuv ARGBToI420|BM_ConvertBGRAToI420|BM_LibyuvARGBToI420
extension_frame_bench|640x360 frame through adaptVideoFrame, own work, vs libyuv raw conversion|BM_AdaptVideoFrameOwnWork|BM_LibyuvRawFrameWork
extension_whole_path_bench|640x360 frame in, rendered by the player, out as I420 vs the 30 fps frame period|BM_WholePathPerFrame|BM_WholePathPerFrame@period_ns
metal_upload_bench|64 MiB RGBA8 through UploadTexture2D vs the stand-in replaceRegion|DeviceUploadTexture2D/real_time|DirectReplaceRegion/real_time
bindings_bench|1280x720 LoadRawTextureData + Apply through the runtime vs direct native calls|BM_VideoFrameLoadAndApply/real_time@ours_ns|BM_VideoFrameLoadAndApply/real_time@reference_ns
bindings_bench|GameObject.GetComponent through the wrapper vs the native query|BM_GetComponent@ours_ns|BM_GetComponent@reference_ns
bindings_bench|1,000 command-buffer commands through the wrappers vs the native recorder|BM_CommandBufferRecording/real_time@ours_ns|BM_CommandBufferRecording/real_time@reference_ns
command_buffer_execution_bench|10,000 draws of one mesh executed from a command buffer vs issuing them directly|CommandBufferOf10000Draws/0@ours_ns|CommandBufferOf10000Draws/0@reference_ns
command_buffer_execution_bench|10,000 draws executed from a command buffer, two meshes alternating, vs issuing them directly|CommandBufferOf10000Draws/1@ours_ns|CommandBufferOf10000Draws/1@reference_ns
immediate_draw_bench|1,000 DrawMeshNow vs the same draws issued to the device|DrawMeshNowOf1000Draws@ours_ns|DrawMeshNowOf1000Draws@reference_ns
render_buffer_manager_bench|temporary render texture get + release, warm pool, vs XXH32 of the key + hash-map lookup|TemporaryPair@ours_ns|TemporaryPair@reference_ns
texture_upload_bench|1280x720 LoadRawTextureData + Apply vs memcpy + raw upload|LoadRawFrame/real_time@ours_ns|LoadRawFrame/real_time@reference_ns
texture_upload_bench|GetPixels32 of a 1024x1024 RGBA32 level vs memcpy|GetPixels32Level/real_time@ours_ns|GetPixels32Level/real_time@reference_ns
mesh_bench|100k-vertex mesh read vs memcpy of its bytes|MeshRead@ours_ns|MeshRead@reference_ns
mesh_bench|100k-vertex SetVertices + SetIndices + upload, per-frame flags, vs memcpy of its bytes|MeshWriteAndUpload/1@ours_ns|MeshWriteAndUpload/1@reference_ns
mesh_bench|1M normals Float x3 to Float16 x4 vs a scalar loop|NormalsFloatToHalf@ours_ns|NormalsFloatToHalf@reference_ns
metal_parallel_jobs_bench|encoding a frame of 10,000 draws in 8 parallel render jobs vs one thread|EightJobs/real_time|OneThread/real_time
metal_parallel_jobs_bench|encoding a frame of 10,000 draws in 8 parallel render jobs vs one thread, process CPU|EightJobs/real_time@encode_cpu_ns|OneThread/real_time@encode_cpu_ns
metal_parallel_jobs_bench|whole frame of 10,000 draws (encoding, commit, rasteriser) in 8 parallel render jobs vs one thread|EightJobs/real_time@frame_ns|OneThread/real_time@frame_ns
gfx_client_bench|1M state commands recorded and replayed on the worker vs direct virtual calls|BM_StateCommandsThroughWorker/real_time|BM_StateCommandsDirect
gfx_client_bench|1M state commands recorded and replayed on the worker vs direct virtual calls, main-thread CPU|BM_StateCommandsThroughWorker/real_time@main_thread_ns|BM_StateCommandsDirect@main_thread_ns
gfx_client_bench|256 MiB of buffer data through the command ring in 1 MiB blocks vs memcpy into a ring-sized span|BM_BufferDataThroughRing/block:1048576/real_time|BM_BufferDataMemcpy/block:1048576/span:8388608
gfx_client_bench|256 MiB of buffer data through the command ring in 16 MiB streamed blocks vs memcpy|BM_BufferDataThroughRing/block:16777216/real_time|BM_BufferDataMemcpy/block:16777216/span:16777216
draw_services_bench|instancing fill, 10,000 instances x 6 properties vs memcpy|BM_InstancingFill/real_time|BM_InstancingMemcpy/real_time
draw_services_bench|dynamic batching of 200 small meshes vs copying their vertices and indices|BM_DynamicBatchBuild/real_time|BM_DynamicBatchCopy/real_time
gfx_display_list_bench|1,000 draws from a display list with patched values vs recorded afresh|BM_DrawsFromDisplayList|BM_DrawsRecordedEachFrame
blob_store_bench|16 MiB shader blob set up, every entry looked up, vs raw LZ4 of its chunks|BlobStoreSetupAndLookups/real_time|RawLz4Chunks/real_time
gi_bench|additive merge + unload, 10,000 lightmapped renderers vs plain shift loop|BM_MergeAndUnloadScene|BM_PlainShiftLoop
renderer_scene_bench|renderer scene frame, 10,000 adds, notices, removals, vs plain vector push + swap-erase|BM_RendererSceneFrame|BM_PlainVectorFrame
renderer_transform_bench|50,000 mesh renderers moved, type jobs run and nodes filled vs a plain world-bounds loop|BM_RendererTransformsAndNodes|BM_PlainWorldBoundsLoop
lod_camera_states_bench|LOD step of one camera cull among 1,024 cameras vs among one camera (per camera)|LODCameraCullsPerCamera/1024@ours_ns|LODCameraCullsPerCamera/1024@reference_ns
camera_frame_bench|camera manager frame, 8 cameras over an empty scene, vs the same device calls recorded directly|BM_CameraManagerFrame|BM_DirectDeviceFrame
camera_manager_join_bench|20,000 cameras joining and leaving the camera manager vs a vector with a hash map of slots|BM_CameraManagerJoinLeave|BM_HashedVectorJoinLeave
camera_manager_join_bench|20,000 cameras refiled while the camera manager renders, queue applied, vs a vector with a hash map of slots joined and left|BM_CameraManagerRefileWhileRendering|BM_HashedVectorJoinLeave
shader_variant_bench|FindVariant over 1,000 keyword states of a 64-variant program vs one hash-map lookup|FindVariantForKeywordStates@ours_ns|FindVariantForKeywordStates@reference_ns
shader_keywords_bench|a new global keyword in a space of 8,000 names vs in a space of 100|NewGlobalKeyword/iterations:1@ours_ns|NewGlobalKeyword/iterations:1@reference_ns
culling_planes_bench|box against 12 transposed planes vs the scalar test, 4,096 boxes|BM_BoxInsideTransposedPlanes/12|BM_BoxInsideTransposedPlanesScalar/12
scene_culling_bench|200,000 renderers in 4 lists culled in jobs (4 workers) vs the single-threaded loop|BM_CullFourListsInJobs/real_time|BM_CullFourListsSingleThreaded/real_time
camera_event_removal_bench|20,000 command-buffer entries at a camera event, one of two buffers taking turns removed, vs plain vectors compacted in one pass|BM_CameraEventRemoveTakingTurns|BM_PlainVectorsRemoveTakingTurns
draw_record_sort_bench|100,000 draw records, parallel sort on 8 workers vs std::sort with the same comparison|BM_SortDrawRecords/8/real_time|BM_StdSort/real_time
material_bench|Material.SetFloat on an unshared material vs the same set on a plain property sheet|SetFloatThenSetPass@ours_ns|SetFloatThenSetPass@reference_ns
shader_pass_application_bench|ApplyShaderPass, cached state set and keywords, vs the device calls it makes, on the Metal stand-in|ApplyCachedPassOnMetal@ours_ns|ApplyCachedPassOnMetal@reference_ns
srp_batcher_upload_bench|per-material constants of 100 changed materials (one frame) vs copying and uploading the values|UploadChangedMaterials@ours_ns|UploadChangedMaterials@reference_ns
srp_batcher_bench|5,000 renderers, 10 materials of one shader: SRP batcher vs the standard path (stub device)|SRPBatcher5000Renderers@ours_ns|SRPBatcher5000Renderers@reference_ns
srp_batcher_metal_bench|5,000 renderers, 10 materials of one shader: SRP batcher vs the standard path, ExecuteCommands process CPU, on the Metal device|SRPBatcherOnMetal5000Renderers/real_time@ours_ns|SRPBatcherOnMetal5000Renderers/real_time@reference_ns
forward_loop_bench|2,000 objects, 4 lights, one frame: forward loop vs the DrawRenderers standard path (process CPU)|ForwardLoopAndDrawRenderersOf2000Objects/real_time@forward_cpu_ns|ForwardLoopAndDrawRenderersOf2000Objects/real_time@draw_renderers_cpu_ns
compute_dispatch_bench|1M-element dispatch through the compute shader vs the raw device dispatch, on the Metal stand-in|DispatchMillionElements/iterations:5@ours_ns|DispatchMillionElements/iterations:5@reference_ns
'

programs=$(awk -F'|' 'NF { print $1 }' <<<"$rows" | sort -u)
if [[ ${#only[@]} -gt 0 ]]; then
  programs=$(printf '%s\n' "${only[@]}")
fi

# Runs a step without its progress lines; cmake and ninja give a failure's reasons
# on standard output, so a failed step shows them.
quietly() {
  local said
  if ! said=$("$@"); then
    printf '%s\n' "$said" >&2
    return 1
  fi
}

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
quietly cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_TESTS=OFF -DVISTREL_BENCH=ON
# shellcheck disable=SC2086
quietly cmake --build "$build" -j "${VISTREL_JOBS:-3}" --target $programs

results="$build/bench-results"
mkdir -p "$results"
failed=0
for program in $programs; do
  binary=$(find "$build" -type f -executable -name "$program" | head -n 1)
  if [[ -z "$binary" ]]; then
    echo "$program: not built" >&2
    failed=1
    continue
  fi
  echo "running $program ($repetitions repetitions)..." >&2
  rm -f "$results/$program.json"
  # Repetitions of every benchmark in random turns, so a reference and our side see the same machine.
  if ! "$binary" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
      --benchmark_report_aggregates_only=true \
      --benchmark_out="$results/$program.json" --benchmark_out_format=json >"$results/$program.log" 2>&1; then
    echo "$program failed, see $results/$program.log" >&2
    failed=1
  fi
done

python3 - "$results" "$rows" $programs <<'EOF'
import json, os, sys

results, rows, ran = sys.argv[1], sys.argv[2], set(sys.argv[3:])
to_ns = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
medians = {}
errors = []
# Programs whose results were read whole, and the benchmarks of theirs that reported an error.
complete = set()
errored = set()

def load(program):
    if program not in medians:
        medians[program] = {}
        path = os.path.join(results, program + ".json")
        if os.path.exists(path):
            # A program that crashed leaves its results cut short: its rows go without times.
            try:
                with open(path) as file:
                    entries = json.load(file).get("benchmarks", [])
                complete.add(program)
            except ValueError:
                print(f"{program}: its results in {path} are incomplete", file=sys.stderr)
                entries = []
            for entry in entries:
                # The library ends a program whose benchmark reported an error with 0, the run stored with whatever time it had.
                if entry.get("error_occurred"):
                    errors.append(f'{program}: {entry.get("name")} failed: {entry.get("error_message", "")}')
                    errored.add((program, entry.get("run_name", entry.get("name"))))
                    continue
                single = entry.get("run_type") == "iteration" and entry.get("repetitions", 1) <= 1
                if single or entry.get("aggregate_name") == "median":
                    medians[program][entry["run_name"]] = entry
    return medians[program]

def value(program, side):
    name, _, counter = side.partition("@")
    entry = load(program).get(name)
    # A side the complete results lack (a benchmark renamed, a counter dropped) would leave its row without a time unseen.
    if entry is None:
        if program in complete and (program, name) not in errored:
            errors.append(f"{program}: no result for {side}")
        return None
    if counter:
        if counter not in entry:
            errors.append(f"{program}: no result for {side}")
        return entry.get(counter)
    return entry["real_time"] * to_ns[entry.get("time_unit", "ns")]

def show(nanoseconds):
    if nanoseconds is None:
        return "-"
    for unit, scale in (("ms", 1e6), ("us", 1e3)):
        if nanoseconds >= scale:
            return "%.2f %s" % (nanoseconds / scale, unit)
    return "%.2f ns" % nanoseconds

table = [("path", "ours", "reference", "ratio")]
for row in rows.strip().splitlines():
    program, path, ours_side, reference_side = row.split("|")
    if program not in ran:
        continue
    ours, reference = value(program, ours_side), value(program, reference_side)
    ratio = "%.2fx" % (ours / reference) if ours is not None and reference else "-"
    table.append((path, show(ours), show(reference), ratio))
widths = [max(len(row[column]) for row in table) for column in range(4)]
for row in table:
    print("  ".join(cell.ljust(width) if column == 0 else cell.rjust(width) for column, (cell, width) in enumerate(zip(row, widths))))
for error in dict.fromkeys(errors):
    print(error, file=sys.stderr)
sys.exit(1 if errors else 0)
EOF
# The table shows what the others measured; a program that failed or is missing, or a benchmark
# that reported an error, still fails the run.
exit "$failed"
