// Gives back the memory of the calling thread's stack that lies well below its current depth.
// Wine commits the whole stack of every new thread (its reservation, at least 1 MiB whatever
// the size asked for) and about 1 MiB of it counts as private bytes from the start.
#pragma once

// Resets (MEM_RESET) the committed pages of the stack more than STACK_KEPT_BYTES below the
// caller's frame: their contents are dropped and their memory is given back; touching one
// again gives a fresh zero page, so a deeper call later stays correct. Harmless where the
// system commits stacks on demand (the pages there are not committed yet).
void release_unused_stack();
