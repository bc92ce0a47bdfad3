// Times the launcher's phases one by one, with the same calls the launcher makes, so that a
// start-up time can be split into its parts:
//   decode   the frame through a 128 KiB window, output dropped (zstd's default parameters)
//   check    per file: open, size, map, CRC-32 of the view, unmap, close (the up-to-date test)
//   open     the same calls without the CRC-32 (what the calls alone cost)
//   crc      CRC-32 of the whole entry stream in memory, 32 KiB at a time
//   interleaved  decoding and checking in turn, entry by entry, as a warm start does
//   write    per file: create, WriteFile in 32 KiB pieces, close, into a scratch folder
// usage: phases.exe <frame file> <list file> <unpacked tree> <scratch folder>
// The list file has one "<size> <relative name>" line per entry (UTF-8, '\' separated).
#include <windows.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: phases.exe <frame file> <list file> <unpacked tree> <scratch folder>\n");
        return 2;
    }
    std::vector<unsigned char> frame = read_whole(argv[1]);
    std::vector<Entry> entries = read_list(argv[2]);
    std::wstring tree = argv[3], scratch = argv[4];

    LARGE_INTEGER start = now();
    unsigned long long decoded = decode(frame, nullptr);
    double decode_s = seconds_since(start);

    uLong crc = 0;
    start = now();
    decode(frame, &crc);
    double crc_s = seconds_since(start) - decode_s;

    start = now();
    check_files(tree, entries, false);
    double open_s = seconds_since(start);

    start = now();
    check_files(tree, entries, true);
    double check_s = seconds_since(start);

    start = now();
    check_interleaved(frame, tree, entries);
    double interleaved_s = seconds_since(start);

    CreateDirectoryW(scratch.c_str(), nullptr);
    start = now();
    write_files(scratch, entries);
    double write_s = seconds_since(start);

    printf("files=%zu decoded=%llu decode_s=%.4f crc_s=%.4f open_s=%.4f check_s=%.4f interleaved_s=%.4f "
           "write_s=%.4f\n",
           entries.size(), decoded, decode_s, crc_s, open_s, check_s, interleaved_s, write_s);
    return 0;
}
