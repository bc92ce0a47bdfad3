// The state that the decoding threads and the file workers share: for each decoding thread a
// lane (its entries in flight, as jobs in stream order, and the ring of contents it handed
// over), and the workers' own, all under one lock (`work`).
#pragma once
#include <windows.h>
#include <stdint.h>

#include "paths/text_buffers.h"

// Four workers: with the pieces of one file shared among them, writing keeps up with decoding
// (their closes go to the close stage); each costs about 0.1 MiB once its unused stack is given
// back.
const int FILE_WORKER_COUNT = 4;
// Each decoding thread holds a decoder with its frame's window (8 MiB at level 19) and a lane
// with its ring, about 10.4 MiB: eight stay under 90 MiB and decode about four and a half times
// as fast as one under Wine.
const int MOST_LANES = 8;
const int JOB_SLOTS = 64;                    // entries in flight in a lane
const size_t CONTENT_RING_SIZE = 2u << 20;   // contents handed over and not yet written, a lane's
const size_t CONTENT_PIECE_SIZE = 1u << 20;  // the largest piece, and so the largest write
const int CHUNK_SLOTS = 512;                 // pieces in a lane's ring

enum JobDecision { UNDECIDED, UP_TO_DATE, NEEDS_WRITE };
// Set by the lane's decoder for an entry that needs writing, once its directories are made.
enum JobGo { GO_WAIT, GO_WRITE, GO_CANCELLED };

struct WorkLane;

// "decoder" is the thread of the job's lane; it writes the fields it fills at post before the
// job is visible (jobs_posted); their readers are noted for the fields written later.
struct FileJob {
    WorkLane* lane;      // written at the lane's start
    int worker;          // written by the decoder (post: -1) and the worker that takes it
    bool worker_waiting;  // written by the job's worker: it sleeps on its wakeup for an event of the job
    long long sequence;  // written by the decoder (post); read by workers and the decoder
    int entry_number;    // written by the decoder (post); read by workers (failure records, order)
    wchar_t path[PATH_CAPACITY];  // written by the decoder (post); read by workers and the decoder
    uint64_t size;                // written by the decoder (post); read by the job's worker
    uint32_t checksum;            // written by the decoder (post); read by the job's worker
    JobDecision decision;         // written by the decoder (post) or the job's worker (check); read by both
    JobGo go;                     // written by the decoder (directory step); read by the job's worker
    long long first_chunk;   // written by the decoder (post); read by workers: its pieces are chunks
    long long chunk_count;   //   first_chunk .. first_chunk + chunk_count - 1 (count written by the decoder)
    bool contents_complete;  // written by the decoder; read by the job's worker: no more pieces will come
    bool contents_cut;       // written by the decoder (end); read by the job's worker: contents stopped short
    bool done;               // written by the job's worker, or the close stage once its file is
                             // closed; read by the decoder and workers: file closed, outcome recorded
    HANDLE file;             // written by the job's worker; read by workers: open for writing while
                             // its pieces may be written (null otherwise)
    uint64_t handed_bytes;   // written and read by the decoder: the file offset of the next piece
    bool write_failed;       // written by workers; read by workers: no piece is written after it
    uint64_t written_in_order;  // written and read by the job's worker: its file's position, while
                                //   `helped` is false
    bool helped;                // written by workers: another worker has written a piece at its offset,
                                //   so the position is no longer known
    bool writing_in_order;      // written by the job's worker; read by workers: a write at the file's
                                //   position is under way, and no other worker starts one
    long long chunks_released;  // written by workers; read by the job's worker
};

// A piece of contents at a ring offset; never wraps around the ring's end. Its job's worker
// takes the pieces in order (CRC-32 of the written bytes) and writes those that no idle worker
// has taken; an idle worker writes a piece of a job whose file is open, at its file offset.
enum ChunkState { CHUNK_POSTED, CHUNK_WRITING, CHUNK_WRITTEN };
struct ContentChunk {
    size_t offset;         // written by the decoder (commit); read by workers and the decoder (ring space)
    size_t length;         // written by the decoder (commit); read by workers
    long long job;         // written by the decoder (commit); read by workers: the job's sequence
    uint64_t file_offset;  // written by the decoder (commit); read by workers: where the piece goes
    ChunkState state;      // written by the decoder (commit) and workers; read by workers
    bool counted;          // written by the job's worker; read by workers: its bytes are in the CRC-32
    bool released;         // written by workers; read by workers: written (or dropped) and counted,
                           // its ring bytes are free
};

// One decoding thread's share of the queue. The fields after `content_ring` are the decoder's
// alone.
struct WorkLane {
    CONDITION_VARIABLE wakeup;         // woken by workers: a decision, a finished job or freed ring space
    FileJob jobs[JOB_SLOTS];           // a job's fields: see FileJob
    long long jobs_posted;             // written by the decoder (post); read by workers
    long long jobs_taken;              // written and read by workers (the next job to take)
    ContentChunk chunks[CHUNK_SLOTS];  // a piece's fields: see ContentChunk
    long long chunks_posted;           // written by the decoder (commit); read by workers
    long long chunks_retired;          // written by workers; read by the decoder (ring space): every chunk
                                       // before this one is released and its bytes free
    unsigned char* content_ring;       // written at the lane's start; workers read the bytes of pieces
    FileJob* current_job;              // the job whose contents the decoder is handing over
    long long directory_cursor;        // the first job whose directory step is still to come
    FileJob* due_job;                  // the job at the cursor whose directories the decoder is making
    long long oldest_unfinished;       // every job before it is done
    bool directories_touched;
    size_t ring_tail;  // where the next piece goes
};

// All of it under `lock`, which no one holds while calling the payload reader, the directory step
// or a file call (SRW locks are not recursive: a call that came back to the queue under the lock
// would hang).
struct WorkQueueState {
    SRWLOCK lock;
    CONDITION_VARIABLE main_wakeup;    // woken by workers: started, a task finished
    CONDITION_VARIABLE idle_wakeup;    // woken by decoders and workers: a job, a piece to help with, a
                                       // task, the end
    int idle_waiting;                  // workers asleep on idle_wakeup
    // Each worker's, while it works on a job: its go, pieces and their release, its contents'
    // end; an earlier job on the same file finished (same_path_waiting of them wait for one).
    CONDITION_VARIABLE worker_wakeups[FILE_WORKER_COUNT];
    int same_path_waiting;
    WorkLane* lanes[MOST_LANES];       // written by the main thread while no decoder runs
    int lane_count;
    bool workers_quit;  // written by the main thread (end); read by workers
    // A task for every worker (run_on_file_workers): a new round, and the workers still at it.
    void (*worker_task)(int thread);  // written by main; read by workers
    long long task_round;             // written by main; read by workers
    int task_unfinished;              // written by workers (each one's end of the task); read by main
    int task_workers;                 // written by main; read by workers: those below it run the task
    int workers_ready;                // written by workers (started, stack given back); read by main
};
extern WorkQueueState work;

// Under the lock: wake the job's worker if it sleeps for an event of the job (an idle one if the
// job is not taken yet), one idle worker, every worker.
void wake_job_worker(FileJob& job);
void wake_idle_worker();
void wake_every_worker();
// A job is done: a worker waiting for an earlier job on the same file may go on.
void wake_same_path_waiters();

inline FileJob& job_at(WorkLane& lane, long long sequence) { return lane.jobs[sequence % JOB_SLOTS]; }
inline ContentChunk& chunk_at(WorkLane& lane, long long sequence) { return lane.chunks[sequence % CHUNK_SLOTS]; }
