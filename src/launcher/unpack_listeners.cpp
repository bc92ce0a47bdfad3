// What happens when the unpack reports (payload/unpack_events.h).
#include "payload/unpack_events.h"

#include "cache/cache_upkeep.h"
#include "launcher/progress_display.h"

volatile LONG64 unpack_written_bytes = 0;

// The first file a pass writes: the tree is held and its record marked unfinished, and the
// progress display may start.
void unpack_first_write() {
    tree_pass_writes();
    start_progress();
}

// A file the pass is done with: its facts, from its handle, for the tree's record.
void unpack_file_finished(const FinishedFile& file) { tree_file_finished(file.path, file.file); }
