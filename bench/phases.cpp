// Times the launcher's phases one by one, with the same calls the launcher makes, so that a
// start-up time can be split into its parts:
//   decode   the frame through a 128 KiB window, output dropped (zstd's default parameters)
//   check    per file: open, size, map, CRC-32 of the view, unmap, close (the up-to-date test)
//   open     the same calls without the CRC-32 (what the calls alone cost)
//   crc      CRC-32 of the whole entry stream in memory, 32 KiB at a time
//   interleaved  decoding and checking in turn, entry by entry, as a warm start does
//   write    per file: create, WriteFile in 32 KiB pieces, close, into a scratch folder
// and the floors of a start that does the file work on a pool of threads, for each count of
// threads given (default 1 to 6), files handed out in stream order:
//   write_tN  per file: create, WriteFile in 1 MiB pieces, close, the tree's own names under
//             the scratch folder (its folders made beforehand, the files deleted afterwards,
//             neither timed); with --closers K, each written file's handle goes to a close stage
//             of K threads instead (made one after another, each by the one before, once the
//             first file is written; each resets its unused stack first), and the pass ends when
//             the last close has returned
//   read_tN   per file of the unpacked tree: open, ReadFile into the thread's reused 1 MiB
//             buffer up to the read that returns nothing (the end of the file confirmed),
//             CRC-32, close
// usage: phases.exe <frame file> <list file> <unpacked tree> <scratch folder>
//                   [--passes NAME,...] [--threads N,...] [--closers K]
// NAME is one of decode crc open check interleaved write write_threads read_threads (default:
// all). The list file has one "<size> <relative name>" line per entry (UTF-8, '\' separated).
// Prints one line of name_s=<seconds> figures.
#include <windows.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "payload/thread_stack.h"  // the launcher's own, compiled in

namespace {

struct Entry {
    std::wstring name;
    unsigned long long size;
};

double seconds_since(const LARGE_INTEGER& start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

std::wstring widen(const std::string& text) {
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::vector<unsigned char> read_whole(const wchar_t* path) {
    std::vector<unsigned char> bytes;
    FILE* file = _wfopen(path, L"rb");
    if (!file) {
        fprintf(stderr, "phases: cannot read %ls\n", path);
        exit(2);
    }
    unsigned char piece[1 << 16];
    size_t got;
    while ((got = fread(piece, 1, sizeof piece, file)) > 0) bytes.insert(bytes.end(), piece, piece + got);
    fclose(file);
    return bytes;
}

std::vector<Entry> read_list(const wchar_t* path) {
    std::vector<Entry> entries;
    std::vector<unsigned char> bytes = read_whole(path);
    std::string text(bytes.begin(), bytes.end());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        entries.push_back({widen(line.substr(space + 1)), std::strtoull(line.c_str(), nullptr, 10)});
    }
    return entries;
}

// Returns the decoded byte count; the bytes go through a 128 KiB window and are dropped.
unsigned long long decode(const std::vector<unsigned char>& frame, uLong* crc_of_stream) {
    static unsigned char window[131072];
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    unsigned long long total = 0;
    size_t result = 1;
    while (result != 0) {
        ZSTD_outBuffer out{window, sizeof window, 0};
        result = ZSTD_decompressStream(decoder, &out, &in);
        if (ZSTD_isError(result)) {
            fprintf(stderr, "phases: decode error %s\n", ZSTD_getErrorName(result));
            exit(2);
        }
        if (crc_of_stream) {
            for (size_t done = 0; done < out.pos; done += 32768) {
                size_t piece = out.pos - done < 32768 ? out.pos - done : 32768;
                *crc_of_stream = crc32(*crc_of_stream, window + done, static_cast<uInt>(piece));
            }
        }
        total += out.pos;
        if (result != 0 && in.pos == in.size && out.pos < out.size) break;
    }
    ZSTD_freeDCtx(decoder);
    return total;
}

// The decoder as the launcher drives it: pieces taken out of a 128 KiB window on demand.
struct WindowReader {
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    ZSTD_inBuffer in;
    unsigned char window[131072];
    size_t filled = 0, taken = 0;
    explicit WindowReader(const std::vector<unsigned char>& frame) : in{frame.data(), frame.size(), 0} {}
    ~WindowReader() { ZSTD_freeDCtx(decoder); }
    void skip(unsigned long long count) {
        while (count > 0) {
            if (taken == filled) {
                ZSTD_outBuffer out{window, sizeof window, 0};
                size_t result = ZSTD_decompressStream(decoder, &out, &in);
                if (ZSTD_isError(result) || (out.pos == 0 && in.pos == in.size)) return;
                filled = out.pos;
                taken = 0;
            }
            size_t piece = filled - taken;
            if (piece > count) piece = static_cast<size_t>(count);
            taken += piece;
            count -= piece;
        }
    }
};

bool check_one(const std::wstring& path, bool with_crc, unsigned long long* sum);

unsigned long long check_files(const std::wstring& tree, const std::vector<Entry>& entries, bool with_crc) {
    unsigned long long sum = 0;
    for (const Entry& entry : entries) check_one(tree + L"\\" + entry.name, with_crc, &sum);
    return sum;
}

// Decoding and checking in turn, entry by entry, as a warm start does.
unsigned long long check_interleaved(const std::vector<unsigned char>& frame, const std::wstring& tree,
                                     const std::vector<Entry>& entries) {
    static WindowReader* reader;
    reader = new WindowReader(frame);
    unsigned long long sum = 0;
    for (const Entry& entry : entries) {
        reader->skip(2 * (entry.name.size() + 1) + 12);
        check_one(tree + L"\\" + entry.name, true, &sum);
        reader->skip(entry.size);
    }
    delete reader;
    return sum;
}

bool check_one(const std::wstring& path, bool with_crc, unsigned long long* sum) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping) {
        const unsigned char* view = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        if (view) {
            *sum += with_crc ? crc32(0, view, static_cast<uInt>(size.QuadPart)) : view[0];
            UnmapViewOfFile(view);
        }
        CloseHandle(mapping);
    }
    CloseHandle(file);
    return true;
}

void write_files(const std::wstring& scratch, const std::vector<Entry>& entries) {
    static unsigned char chunk[32768];
    for (size_t i = 0; i < entries.size(); ++i) {
        // One folder level, as most of the tree's files have a known parent folder by then.
        std::wstring path = scratch + L"\\" + std::to_wstring(i) + L".bin";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "phases: cannot write %ls\n", path.c_str());
            exit(2);
        }
        for (unsigned long long left = entries[i].size; left > 0;) {
            DWORD piece = left < sizeof chunk ? static_cast<DWORD>(left) : static_cast<DWORD>(sizeof chunk);
            DWORD written;
            WriteFile(file, chunk, piece, &written, nullptr);
            left -= piece;
        }
        CloseHandle(file);
    }
}

// -- the passes on a pool of threads ------------------------------------------------------------
// Files are handed out in stream order through one shared counter, as a pool of workers takes
// them; every thread has its own 1 MiB buffer.
const DWORD POOL_PIECE = 1 << 20;

struct Pool {
    const std::vector<Entry>* entries;
    std::wstring folder;
    volatile LONG next;
    volatile LONG failures;
    volatile LONG crc_sum;
    void (*work)(Pool&, const Entry&, unsigned char* buffer);
};

DWORD WINAPI pool_thread(void* argument) {
    Pool& pool = *static_cast<Pool*>(argument);
    unsigned char* buffer = static_cast<unsigned char*>(VirtualAlloc(nullptr, POOL_PIECE, MEM_COMMIT, PAGE_READWRITE));
    memset(buffer, 0x5a, POOL_PIECE);
    for (;;) {
        LONG i = InterlockedIncrement(&pool.next) - 1;
        if (i >= static_cast<LONG>(pool.entries->size())) break;
        pool.work(pool, (*pool.entries)[static_cast<size_t>(i)], buffer);
    }
    VirtualFree(buffer, 0, MEM_RELEASE);
    return 0;
}

// -- the close stage ----------------------------------------------------------------------------
// Written files' handles, closed by their own threads so that a slow close never holds up a
// writer; the threads are made one after another, each by the one before.
const int CLOSE_QUEUE = 4096;
struct CloseStage {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE work = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE idle = CONDITION_VARIABLE_INIT;
    HANDLE queue[CLOSE_QUEUE];
    long long posted = 0, taken = 0, closed = 0;
    int wanted = 0;     // threads to make
    int started = 0;    // threads asked for so far
    int made = 0;       // CreateThread calls that have returned
    HANDLE threads[256];
    bool quit = false;
} closing;

DWORD WINAPI close_thread(void*);

// Under the close stage's lock: makes the next thread unless all are made or the stage ends.
void start_next_closer() {
    if (closing.quit || closing.started >= closing.wanted) return;
    int n = closing.started++;
    ReleaseSRWLockExclusive(&closing.lock);
    HANDLE thread = CreateThread(nullptr, 65536, close_thread, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    AcquireSRWLockExclusive(&closing.lock);
    closing.threads[n] = thread;
    ++closing.made;
    WakeAllConditionVariable(&closing.idle);
}

DWORD WINAPI close_thread(void*) {
    release_unused_stack();
    AcquireSRWLockExclusive(&closing.lock);
    start_next_closer();
    for (;;) {
        while (closing.taken == closing.posted && !closing.quit) {
            SleepConditionVariableSRW(&closing.work, &closing.lock, INFINITE, 0);
        }
        if (closing.taken == closing.posted) break;
        HANDLE file = closing.queue[closing.taken++ % CLOSE_QUEUE];
        ReleaseSRWLockExclusive(&closing.lock);
        CloseHandle(file);
        AcquireSRWLockExclusive(&closing.lock);
        ++closing.closed;
        WakeAllConditionVariable(&closing.idle);
    }
    ReleaseSRWLockExclusive(&closing.lock);
    return 0;
}

void hand_to_closers(HANDLE file) {
    AcquireSRWLockExclusive(&closing.lock);
    while (closing.posted - closing.closed >= CLOSE_QUEUE) {
        SleepConditionVariableSRW(&closing.idle, &closing.lock, INFINITE, 0);
    }
    closing.queue[closing.posted++ % CLOSE_QUEUE] = file;
    start_next_closer();  // the first file starts the stage
    WakeConditionVariable(&closing.work);
    ReleaseSRWLockExclusive(&closing.lock);
}

// Waits for every close, ends the threads and makes the stage ready for another pass.
void settle_closers() {
    AcquireSRWLockExclusive(&closing.lock);
    while (closing.closed < closing.posted) SleepConditionVariableSRW(&closing.idle, &closing.lock, INFINITE, 0);
    closing.quit = true;
    WakeAllConditionVariable(&closing.work);
    while (closing.made < closing.started) SleepConditionVariableSRW(&closing.idle, &closing.lock, INFINITE, 0);
    int made = closing.made;
    ReleaseSRWLockExclusive(&closing.lock);
    for (int i = 0; i < made; ++i) {
        if (closing.threads[i] == nullptr) continue;
        WaitForSingleObject(closing.threads[i], INFINITE);
        CloseHandle(closing.threads[i]);
    }
    closing.posted = closing.taken = closing.closed = 0;
    closing.started = closing.made = 0;
    closing.quit = false;
}

void write_one(Pool& pool, const Entry& entry, unsigned char* buffer);

// Runs work over every entry on `threads` threads; returns the seconds from the first thread's
// start to the last one's end.
double run_pool(const std::vector<Entry>& entries, const std::wstring& folder, int threads,
                void (*work)(Pool&, const Entry&, unsigned char*), LONG* failures) {
    Pool pool{&entries, folder, 0, 0, 0, work};
    std::vector<HANDLE> handles;
    LARGE_INTEGER start = now();
    for (int t = 0; t < threads; ++t) handles.push_back(CreateThread(nullptr, 0, pool_thread, &pool, 0, nullptr));
    for (HANDLE h : handles) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    if (work == write_one && closing.wanted > 0) settle_closers();
    double seconds = seconds_since(start);
    if (failures) *failures += pool.failures;
    return seconds;
}

void write_one(Pool& pool, const Entry& entry, unsigned char* buffer) {
    std::wstring path = pool.folder + L"\\" + entry.name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        InterlockedIncrement(&pool.failures);
        return;
    }
    for (unsigned long long left = entry.size; left > 0;) {
        DWORD piece = left < POOL_PIECE ? static_cast<DWORD>(left) : POOL_PIECE;
        DWORD written = 0;
        if (!WriteFile(file, buffer, piece, &written, nullptr) || written != piece) {
            InterlockedIncrement(&pool.failures);
            break;
        }
        left -= piece;
    }
    if (closing.wanted > 0) hand_to_closers(file);
    else CloseHandle(file);
}

void delete_one(Pool& pool, const Entry& entry, unsigned char*) {
    DeleteFileW((pool.folder + L"\\" + entry.name).c_str());
}

void read_one(Pool& pool, const Entry& entry, unsigned char* buffer) {
    std::wstring path = pool.folder + L"\\" + entry.name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        InterlockedIncrement(&pool.failures);
        return;
    }
    uLong crc = crc32(0, nullptr, 0);
    unsigned long long total = 0;
    DWORD got = 0;
    while (ReadFile(file, buffer, POOL_PIECE, &got, nullptr) && got > 0) {
        crc = crc32(crc, buffer, got);
        total += got;
    }
    if (total != entry.size) InterlockedIncrement(&pool.failures);
    InterlockedXor(&pool.crc_sum, static_cast<LONG>(crc));  // the CRC-32 is used, not optimised away
    CloseHandle(file);
}

// The folders of the tree under `root`, parents first.
void make_folders(const std::wstring& root, const std::vector<Entry>& entries) {
    CreateDirectoryW(root.c_str(), nullptr);
    for (const Entry& entry : entries) {
        for (size_t at = entry.name.find(L'\\'); at != std::wstring::npos; at = entry.name.find(L'\\', at + 1)) {
            CreateDirectoryW((root + L"\\" + entry.name.substr(0, at)).c_str(), nullptr);
        }
    }
}

std::vector<std::wstring> split(const std::wstring& text) {
    std::vector<std::wstring> parts;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(L',', pos);
        if (end == std::wstring::npos) end = text.size();
        if (end > pos) parts.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

bool has(const std::vector<std::wstring>& list, const wchar_t* name) {
    for (const std::wstring& item : list) {
        if (item == name) return true;
    }
    return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: phases.exe <frame file> <list file> <unpacked tree> <scratch folder> "
                        "[--passes NAME,...] [--threads N,...] [--closers K]\n");
        return 2;
    }
    std::vector<std::wstring> passes = split(L"decode,crc,open,check,interleaved,write,write_threads,read_threads");
    std::vector<std::wstring> thread_counts = split(L"1,2,3,4,5,6");
    for (int i = 5; i + 1 < argc; i += 2) {
        if (wcscmp(argv[i], L"--passes") == 0) passes = split(argv[i + 1]);
        else if (wcscmp(argv[i], L"--threads") == 0) thread_counts = split(argv[i + 1]);
        else if (wcscmp(argv[i], L"--closers") == 0) closing.wanted = _wtoi(argv[i + 1]);
        else {
            fprintf(stderr, "phases: unknown option %ls\n", argv[i]);
            return 2;
        }
    }
    std::vector<Entry> entries = read_list(argv[2]);
    std::wstring tree = argv[3], scratch = argv[4];
    std::vector<unsigned char> frame;
    if (has(passes, L"decode") || has(passes, L"crc") || has(passes, L"interleaved")) frame = read_whole(argv[1]);
    printf("files=%zu", entries.size());
    LARGE_INTEGER start;

    double decode_s = 0;
    if (has(passes, L"decode") || has(passes, L"crc")) {
        start = now();
        unsigned long long decoded = decode(frame, nullptr);
        decode_s = seconds_since(start);
        printf(" decoded=%llu", decoded);
        if (has(passes, L"decode")) printf(" decode_s=%.4f", decode_s);
    }
    if (has(passes, L"crc")) {
        uLong crc = 0;
        start = now();
        decode(frame, &crc);
        printf(" crc_s=%.4f", seconds_since(start) - decode_s);
    }
    if (has(passes, L"open")) {
        start = now();
        check_files(tree, entries, false);
        printf(" open_s=%.4f", seconds_since(start));
    }
    if (has(passes, L"check")) {
        start = now();
        check_files(tree, entries, true);
        printf(" check_s=%.4f", seconds_since(start));
    }
    if (has(passes, L"interleaved")) {
        start = now();
        check_interleaved(frame, tree, entries);
        printf(" interleaved_s=%.4f", seconds_since(start));
    }
    if (has(passes, L"write")) {
        CreateDirectoryW(scratch.c_str(), nullptr);
        start = now();
        write_files(scratch, entries);
        printf(" write_s=%.4f", seconds_since(start));
    }
    LONG failures = 0;
    if (has(passes, L"write_threads")) {
        std::wstring folder = scratch + L"\\tree";
        CreateDirectoryW(scratch.c_str(), nullptr);
        make_folders(folder, entries);
        for (const std::wstring& count : thread_counts) {
            int threads = _wtoi(count.c_str());
            printf(" write_t%d_s=%.4f", threads, run_pool(entries, folder, threads, write_one, &failures));
            run_pool(entries, folder, 6, delete_one, nullptr);
        }
    }
    if (has(passes, L"read_threads")) {
        for (const std::wstring& count : thread_counts) {
            int threads = _wtoi(count.c_str());
            printf(" read_t%d_s=%.4f", threads, run_pool(entries, tree, threads, read_one, &failures));
        }
    }
    printf("\n");
    if (failures > 0) {
        fprintf(stderr, "phases: %ld files failed in the threaded passes\n", static_cast<long>(failures));
        return 1;
    }
    return 0;
}
