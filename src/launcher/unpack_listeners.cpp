// What happens when the unpack reports (payload/unpack_events.h).
#include "payload/unpack_events.h"

#include "cache/cache_upkeep.h"
#include "launcher/progress_display.h"
#include "launcher/run_sequence.h"
#include "paths/trace.h"

volatile LONG64 unpack_written_bytes = 0;
volatile LONG unpack_files_written = 0;
volatile LONG unpack_files_up_to_date = 0;
volatile int64_t unpack_decoded_bytes = 0;
volatile int64_t unpack_decode_total = 0;

// The first file a pass writes: the tree is held and its record marked unfinished, and the
// progress display may start.
void unpack_first_write() {
    tree_pass_writes();
    start_progress();
}

// A file the pass is done with: counted, and its facts, from its handle, kept for the tree's record.
void unpack_file_finished(const FinishedFile& file) {
    InterlockedIncrement(file.written ? &unpack_files_written : &unpack_files_up_to_date);
    const unsigned long long bytes = file.size;
    if (file.written) trace("wrote %ls (%llu bytes)", file.path, bytes);
    if (!file.written) trace("checked %ls (%llu bytes): up to date", file.path, bytes);
    tree_file_finished(file.path, file.file, file.checksum);
}
