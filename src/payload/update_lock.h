// Serialises the update of one target directory across the same user's launchers, so that
// no launcher rewrites a file that another has just written and handed to its child.
#pragma once

// Waits for the lock of `target` (compared without regard to letter case). A lock that cannot
// be had at all leaves the run unlocked.
void take_update_lock(const wchar_t* target);
// Releases it; called before the child starts, so a running application never holds it.
void release_update_lock();
