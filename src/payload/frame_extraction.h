// The extraction of a payload of several frames (payload/payload_frames.h): decoding threads
// each take the next frame, decode it in pieces, read the entry headers that begin in it and
// check or write their files themselves, at offsets. An entry whose contents run on into later
// frames is decided and opened once, by the thread that read its header; each frame's thread
// writes its part, and whichever ends the last part combines the parts' CRC-32s, checks and
// closes the file. Nothing here reports: the first failure in stream order comes back.
#pragma once
#include <stdint.h>

enum FrameFailureKind {
    FRAMES_DONE,
    FRAMES_FAILED_DECODE,    // damaged data, or a frame that is not what the table says
    FRAMES_FAILED_OPEN,      // the file could not be opened for writing (`code`)
    FRAMES_FAILED_IN_USE,    // another program held the file without sharing throughout the wait
    FRAMES_FAILED_WRITE,     // a write failed (`code`)
    FRAMES_FAILED_CHECKSUM,  // the written bytes do not match the stored checksum
    FRAMES_FAILED_PATH,      // the entry's path does not fit
    FRAMES_FAILED_MEMORY,
    FRAMES_FAILED_NO_HOME,   // the directory step found no home directory
};

struct FrameFailure {
    FrameFailureKind kind;
    int entry_number;
    unsigned long code;
    const wchar_t* path;  // of the entry's file, where there is one
};

// The decoding threads a start uses: the frames, the logical processors of the process and a
// cap that bounds the memory, whichever is least (at least 1).
int frame_decoding_threads();

// Writes every entry that is not up to date under target_directory on `threads` threads (this
// one among them); child_executable_path is set from the first entry. A frame whose every entry
// is known up to date (set_known_entries) is not decoded. Returns FRAMES_DONE or the failure that
// comes first in the stream; every thread has ended either way.
FrameFailure extract_payload_frames(int threads);
