// Where {CACHE_DIR} points and the tree records and locks live: ZEPRIL_ONEFILE_CACHE_BASE when it
// holds an absolute path (a policy-allowed volume, a service account's folder), else the user's
// local application-data folder. The variable is the user's own: it moves the cache, it grants
// nothing.
#pragma once

// The variable's absolute path, or null (unset, empty or relative); looked up once, on the main
// thread before any other.
const wchar_t* cache_base_override();
// The cache base itself into `folder` (capacity units); false when the system folder cannot be had.
bool cache_base(wchar_t* folder, unsigned capacity);
