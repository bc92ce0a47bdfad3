// The launcher record: the one place where a launcher image finds its attached data, its index
// and its build constants. It lies in a section of its own (LAUNCHER_RECORD_SECTION); the image
// writer fills it in, the launcher reads it at run time against its image base. It holds only
// RVAs and lengths, nothing the loader would have to relocate. Platform-neutral, little-endian.
//
// An image as built has the magic and release version set and every other field 0 (its record
// CRC does not match: no attached data). The index length 0 means "no index" (the ordinary warm
// start). Strings are UTF-16LE with a 0 unit after the counted units.
//
// The writer's layout, which the launcher checks before using anything: the attached data at the
// start of one read-only, non-executable section; the index (if any) 8-byte aligned after it; the
// directory spec, product name, version text, fallback directory spec and shared directory spec
// back to back, 8-byte aligned after the index (or the attached data); the last two are empty when
// not given. strings_crc covers the five strings with their 0 units, index_crc the index,
// record_crc every byte of the record before it.
//
// A payload of several frames carries a frame table inside its attached data (frame_table_offset
// from the attached data's start, frame_table_length bytes, frame_table_crc its CRC-32); a
// frame_table_length of 0 means one frame, offset and CRC 0. progress_total_bytes and
// progress_delay_ms are what the progress display needs (0 without LAUNCHER_OPTION_PROGRESS).
// payload_digest is the payload's digest (payload/payload_format.h) in XXH3's canonical,
// big-endian byte order; the record's CRC covers it. reserved is 0.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "payload/payload_format.h"

#define LAUNCHER_RECORD_SECTION ".zeprec"
#define LAUNCHER_RECORD_MAGIC_BYTES {'Z', 'P', 'R', 'E', 'C', '0', '0', '4'}
const unsigned char LAUNCHER_RECORD_MAGIC[8] = LAUNCHER_RECORD_MAGIC_BYTES;
const int LAUNCHER_RELEASE_VERSION_BYTES = 24;  // the image's release version, 0-padded

struct LauncherRecordString {
    uint32_t rva;
    uint32_t units;  // without the terminating 0 unit
};

struct LauncherRecord {
    unsigned char magic[8];
    char release_version[LAUNCHER_RELEASE_VERSION_BYTES];
    uint32_t attached_rva;
    uint32_t index_rva;
    uint64_t attached_length;
    uint64_t index_length;
    LauncherRecordString directory_spec;
    LauncherRecordString product_name;
    LauncherRecordString version_text;
    LauncherRecordString fallback_directory_spec;
    LauncherRecordString shared_directory_spec;
    uint32_t strings_crc;
    uint32_t index_crc;
    uint32_t options;  // LAUNCHER_OPTION_ bits, no others
    uint32_t frame_table_crc;
    uint64_t frame_table_offset;
    uint64_t progress_total_bytes;
    uint32_t frame_table_length;
    uint32_t progress_delay_ms;
    unsigned char payload_digest[PAYLOAD_DIGEST_BYTES];
    uint32_t reserved[3];
    uint32_t record_crc;
};

// What the launcher removes besides writing its tree (packer options of the same names).
const uint32_t LAUNCHER_OPTION_REMOVE_OLD_VERSIONS = 1;  // --remove-old-versions
const uint32_t LAUNCHER_OPTION_REMOVE_RUN_FOLDER = 2;    // --remove-run-folder
// How it starts (packer options of the same names).
const uint32_t LAUNCHER_OPTION_IDENTITY_WARM_START = 4;  // --identity-warm-start
const uint32_t LAUNCHER_OPTION_PROGRESS = 8;             // --progress
// The manifest asks for requireAdministrator (--execution-level requireAdministrator).
const uint32_t LAUNCHER_OPTION_REQUIRE_ADMINISTRATOR = 16;
// A first start takes unchanged files from an old version's tree (--reuse-old-versions); only
// with LAUNCHER_OPTION_REMOVE_OLD_VERSIONS.
const uint32_t LAUNCHER_OPTION_REUSE_OLD_VERSIONS = 32;
const uint32_t LAUNCHER_OPTIONS_KNOWN =
    LAUNCHER_OPTION_REMOVE_OLD_VERSIONS | LAUNCHER_OPTION_REMOVE_RUN_FOLDER | LAUNCHER_OPTION_IDENTITY_WARM_START |
    LAUNCHER_OPTION_PROGRESS | LAUNCHER_OPTION_REQUIRE_ADMINISTRATOR | LAUNCHER_OPTION_REUSE_OLD_VERSIONS;

const uint32_t LAUNCHER_RECORD_SIZE = 168;
const uint32_t LAUNCHER_RECORD_CRC_BYTES = LAUNCHER_RECORD_SIZE - 4;  // the bytes record_crc covers
const uint32_t LAUNCHER_RECORD_ALIGNMENT = 8;  // of the index and the strings in their section
static_assert(sizeof(LauncherRecord) == LAUNCHER_RECORD_SIZE, "the record has no padding");
static_assert(offsetof(LauncherRecord, record_crc) == LAUNCHER_RECORD_CRC_BYTES, "the record CRC comes last");
