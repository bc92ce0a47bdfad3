// What happens when the unpack reports (payload/unpack_events.h).
#include "payload/unpack_events.h"

#include "cache/cache_upkeep.h"
#include "launcher/progress_display.h"

volatile int64_t unpack_decoded_bytes = 0;
volatile int64_t unpack_decode_total = 0;

// The first file a pass writes: the tree is held and its record marked unfinished, and the
// progress display may start.
void unpack_first_write() {
    tree_pass_writes();
    start_progress();
}
