// Serialises the update of one target directory across the same user's launchers, so that
// no launcher rewrites a file that another has just written and handed to its child.
#pragma once
#include <windows.h>

// The subfolder the lock files live in ("locks" unless set, before any lock is taken); without
// `usable` no lock is taken or tried at all (a run goes unlocked, a removal never has a lock).
void set_lock_folder(const wchar_t* subfolder, bool usable);
// Waits for the lock of `target` (compared without regard to letter case). A lock that cannot
// be had at all leaves the run unlocked.
void take_update_lock(const wchar_t* target);
// True from take_update_lock's return until the release when the lock was had.
bool update_lock_taken();
// Releases it; called before the child starts, so a running application never holds it.
void release_update_lock();

// The lock of `target` if no one holds it, without waiting; INVALID_HANDLE_VALUE otherwise.
HANDLE try_update_lock(const wchar_t* target);
// Releases a lock taken by try_update_lock; with `remove_file`, its lock file goes too.
void release_tried_lock(HANDLE lock, bool remove_file);

// The file of `target` under <local>\ZeprilOnefile\<subfolder>, named as its lock file is,
// with `extension` (".tree"); the folders are made when `make_folders`. False when no such
// path can be made.
bool compose_keyed_path(const wchar_t* target, const wchar_t* subfolder, const wchar_t* extension, wchar_t* path,
                        bool make_folders);
// <local>\ZeprilOnefile\<subfolder> itself.
bool compose_keyed_folder(const wchar_t* subfolder, wchar_t* folder);
