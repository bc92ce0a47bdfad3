#include "launcher/run_sequence.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include "cache/cache_upkeep.h"
#include "launcher/child_process.h"
#include "launcher/console_relay.h"
#include "launcher/error_reports.h"
#include "launcher/progress_display.h"
#include "launcher/unpack_targets.h"
#include "paths/build_constants.h"
#include "paths/environment.h"
#include "paths/path_template.h"
#include "paths/text_buffers.h"
#include "paths/trace.h"
#include "payload/file_extraction.h"
#include "payload/indexed_warm_start.h"
#include "payload/payload_data.h"
#include "payload/payload_frames.h"
#include "payload/thread_stack.h"
#include "payload/unpack_events.h"
#include "payload/update_lock.h"
#include "payload/work_queue.h"

namespace {
void prepare_environment() {
    SetDllDirectoryW(L"");
    // Each run computes its own time and token; none is taken over from whoever started it.
    set_env_by_name("ZEPRIL_ONEFILE_START", nullptr);
    set_env_by_name("ZEPRIL_ONEFILE_TIME_US", nullptr);
    set_env_by_name("ZEPRIL_ONEFILE_RANDOM", nullptr);
    char number[128];
    snprintf(number, sizeof number, "%ld", static_cast<long>(GetCurrentProcessId()));
    wchar_t process_id[128] = L"";
    append_narrow(process_id, 128, number);
    set_env_by_name("ZEPRIL_ONEFILE_PARENT", process_id);
}

void trace_launcher_record() {
    trace("image and launcher record checked: %ls %ls, %llu bytes attached%s, options 0x%x, directory spec %ls",
          PRODUCT_NAME, VERSION_TEXT, static_cast<unsigned long long>(PAYLOAD_LENGTH_VALUE),
          PAYLOAD_INDEX_LENGTH_VALUE != 0 ? " with an index" : "", LAUNCHER_OPTIONS, DIRECTORY_SPEC);
}

// What the pass did: checked every file from the index, or decoded the stream to check and write,
// after `taken` files were moved in from an old version's tree.
void trace_pass(bool indexed, int taken) {
    const long written = unpack_files_written, up_to_date = unpack_files_up_to_date;
    const char* pass = indexed    ? "indexed"
                       : taken > 0 ? "reuse"
                       : written == 0 ? "warm"
                       : up_to_date == 0 ? "cold"
                                         : "repair";
    char moved[64] = "";
    if (taken > 0) snprintf(moved, sizeof moved, ", %d taken from an old tree", taken);
    trace("pass %s: %ld files written (%lld bytes), %ld up to date%s", pass, written,
          static_cast<long long>(unpack_written_bytes), up_to_date, moved);
}

// Decodes the payload and writes every entry that is not up to date on the file workers. Before
// the child starts, every file is closed and its written bytes checked, the decoders, workers and
// close threads have ended, every frame decoded is verified and the decoders and their windows
// are freed.
void unpack_payload() {
    if (PAYLOAD_FRAME_TABLE_LENGTH != 0) {
        const FramesLoad load = load_payload_frames();
        if (load == FRAMES_NO_MEMORY) fail_allocation();
        if (load == FRAMES_DAMAGED) fail_payload_decode();  // before anything is decoded or written
    }
    if (!extract_payload_files(payload_data + PAYLOAD_MAGIC_LENGTH, PAYLOAD_LENGTH_VALUE - PAYLOAD_MAGIC_LENGTH)) {
        fail_allocation();
    }
}

// Under the target's update lock: the tree made trusted, then checked and repaired, or unpacked.
void update_target_tree() {
    const double lock_asked = trace_ms();
    take_update_lock(target_directory);
    trace("update lock %s after %.1f ms", update_lock_taken() ? "taken" : "not had", trace_ms() - lock_asked);
    hold_existing_tree();
    secure_existing_tree();
    if (!identity_warm_start()) {  // a tree as its record says: nothing to read or decode
        if (!start_file_work()) fail_allocation();  // the threads that check, write and close the files
        bool indexed = indexed_warm_start();
        int taken = 0;
        if (!indexed) {
            taken = reuse_old_tree();  // an old version's unchanged files, moved in
            unpack_payload();          // decodes only what is left
        }
        report_unpack_failure();  // every entry is finished: its threads are ended once the child runs
        trace_pass(indexed, taken);
        tree_pass_ended();
    }
    release_update_lock();
}
}  // namespace

int launcher_main() {
    wchar_t** runtime_argv = __wargv;  // msvcrt's wide argument vector
    release_unused_stack();
    open_trace();
    if (!load_launcher_record()) fail_missing_payload_header();
    trace_launcher_record();
    prepare_environment();
    const bool shared = start_from_shared_tree();  // a whole shared tree: nothing to lock or write
    if (!shared) {
        fix_target_directory();
        trace("target %ls", target_directory);
        prepare_cache_upkeep();
    }
    if (!SetConsoleCtrlHandler(relay_console_event, TRUE)) fail_signal_handler();
    if (!shared) update_target_tree();
    start_child(runtime_argv);
    end_file_work();  // the pass's threads, once the child runs
    start_cache_upkeep();  // beside the child, never before it
    unsigned long exit_code = wait_for_child();
    trace("child ended with exit code %lu", exit_code);
    end_progress();  // the progress display is gone before the launcher ends
    finish_cache_upkeep();
    trace("launcher ends with exit code %lu", exit_code);
    return static_cast<int>(exit_code);
}
