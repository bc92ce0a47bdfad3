// The record of one unpacked tree, kept outside it under <local>\ZeprilOnefile\trees (named as
// the tree's lock file is): what a later launcher needs to find the tree and remove exactly
// the files that were put there. Little-endian:
//   "ZPTREE03", u32 flags (1 per-run, 2 complete, 4 whole), the root's volume and 128-bit file ID
//   (u64 volume, u64 low, u64 high), the payload's 16-byte digest (payload/payload_format.h),
//   u32 file count, five strings (u32 units, UTF-16 units): product name, directory spec,
//   version text, target directory (the lock's key), root's final path;
//   per file: u32 name units, the name, u64 size, u64 last-write time, u64 change time, the
//   128-bit file ID (u64 low, u64 high; on the root's volume: removal never enters another
//   volume's mount point), u32 checksum (its entry's stored checksum), u32 TREE_FILE_ flags;
//   u32 CRC-32 of every byte before it.
// A record of the format before ("ZPTREE02": u64 payload length and u32 tail CRC in place of
// the digest, no checksums) is still read, for removal only: it names no payload.
#pragma once
#include <stdint.h>

#include "cache/tree_files.h"
#include "payload/payload_format.h"

const uint32_t TREE_PER_RUN = 1;
const uint32_t TREE_COMPLETE = 2;
// Every file of the payload, as a pass that checked or wrote them all found them: what a warm
// start by identity trusts.
const uint32_t TREE_WHOLE = 4;

struct TreeRecord {
    uint32_t flags;
    FileIdentity root;
    unsigned char payload_digest[PAYLOAD_DIGEST_BYTES];  // which payload unpacked the tree
    bool names_payload;          // false for an older record: no digest, no file checksums
    const wchar_t* product_name;
    const wchar_t* directory_spec;
    const wchar_t* version_text;
    const wchar_t* target;       // the tree's lock is the lock of this path
    const wchar_t* root_path;    // as GetFinalPathNameByHandleW gives it
    const TreeFile* files;
    int file_count;
};

// True when `record` names this launcher's payload (its digest, in the current format).
bool record_of_this_payload(const TreeRecord& record);

// Writes `record` to `path` in place of what is there, in the current format; false when it
// could not be written whole.
bool write_tree_record(const wchar_t* path, const TreeRecord& record);

// Reads the record at `path` into `record`, whose strings and files point into `storage`
// (allocated; the caller frees it). False, with nothing allocated, for a record that cannot
// be read, fails its CRC or holds a name that the packer's rules refuse.
bool read_tree_record(const wchar_t* path, TreeRecord& record, void** storage);
