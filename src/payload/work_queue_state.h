// The state that the main thread and the file workers share, all of it under `work_lock`:
// the entries in flight (jobs, in stream order) and the ring of contents handed over.
#pragma once
#include <windows.h>
#include <stdint.h>

// Four workers: four closes in flight, and with the pieces of one file shared among them,
// writing keeps up with decoding; each costs about 0.2 MiB once its unused stack is given back.
const int FILE_WORKER_COUNT = 4;
const int JOB_SLOTS = 64;                           // entries in flight
const size_t CONTENT_RING_SIZE = 2u << 20;  // contents handed over and not yet written
const size_t CONTENT_PIECE_SIZE = 1u << 20;         // the largest piece, and so the largest write
const int CHUNK_SLOTS = 512;                        // pieces in the ring
const size_t JOB_PATH_CAPACITY = 4096;

enum JobDecision { UNDECIDED, UP_TO_DATE, NEEDS_WRITE };
// Set by the main thread for an entry that needs writing, once its directories are made.
enum JobGo { GO_WAIT, GO_WRITE, GO_CANCELLED };

struct FileJob {
    long long sequence;  // position among the jobs of this run
    int entry_number;    // position in the stream
    wchar_t path[JOB_PATH_CAPACITY];
    uint64_t size;
    uint32_t checksum;
    JobDecision decision;
    JobGo go;
    long long first_chunk;   // its pieces are chunks first_chunk .. first_chunk + chunk_count - 1
    long long chunk_count;
    bool contents_complete;  // no more pieces will come (all handed over, or the run stops)
    bool contents_cut;       // the run stopped before all its contents were handed over
    bool done;               // its worker is finished with it: file closed, outcome recorded
    HANDLE file;             // open for writing while its pieces may be written (null otherwise)
    uint64_t handed_bytes;   // contents handed over so far: the file offset of the next piece
    bool write_failed;       // a piece could not be written; no piece is written after that
    long long chunks_released;
};

// A piece of contents at a ring offset; never wraps around the ring's end. Its job's worker
// takes the pieces in order (CRC-32 of the written bytes) and writes those that no idle worker
// has taken; an idle worker writes a piece of a job whose file is open, at its file offset.
enum ChunkState { CHUNK_POSTED, CHUNK_WRITING, CHUNK_WRITTEN };
struct ContentChunk {
    size_t offset;
    size_t length;
    long long job;         // the job's sequence
    uint64_t file_offset;  // where the piece goes in the file
    ChunkState state;
    bool counted;          // its bytes are in the job's CRC-32
    bool released;         // written (or dropped) and counted: its ring bytes are free
};

extern SRWLOCK work_lock;
extern CONDITION_VARIABLE main_wakeup;    // a decision, a finished job or freed ring space
extern CONDITION_VARIABLE worker_wakeup;  // a new job, a piece, a go, a finished job, the end
extern FileJob jobs[JOB_SLOTS];
extern long long jobs_posted;
extern long long jobs_taken;
extern ContentChunk chunks[CHUNK_SLOTS];
extern long long chunks_posted;
extern long long chunks_retired;  // every chunk before this one is released and its bytes free
extern unsigned char* content_ring;
extern bool workers_quit;
// A task for every worker (run_on_file_workers): a new round, and the workers still at it.
extern void (*worker_task)(int thread);
extern long long task_round;
extern int task_unfinished;
extern int task_workers;  // the workers below this number run the task; the others skip it
extern int workers_ready;  // workers that have started and given back their unused stack

inline FileJob& job_at(long long sequence) { return jobs[sequence % JOB_SLOTS]; }
inline ContentChunk& chunk_at(long long sequence) { return chunks[sequence % CHUNK_SLOTS]; }
