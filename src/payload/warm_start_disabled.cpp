// Linked into launchers built without the entry index: every run decodes the stream.
#include "payload/indexed_warm_start.h"

bool indexed_warm_start() { return false; }
