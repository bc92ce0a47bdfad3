// zepril-craft: makes fixture trees and hand-made payloads for the tests.
//   tree <dir> <spec>                  files from lines "<relative/name> <kind> [arg]", kinds:
//                                      text <words...>, random <size> [seed], zeros <size>, empty, crc-zero
//   stream <out> [--no-end-marker] [--unterminated-name N] [<name>=<file>]...
//                                      a raw entry stream (names with backslashes)
//   frame <stream> <out> [--no-checksum] [--window-log N] [--level N] [--skippable-first]
//                                      the attached data around one zstd frame of the stream
//   flip <in> <out> <offset|find:HEX[+K]> [xor]   one byte changed
//   break-last-block <in> <out>       the attached data with the frame's last block given the
//                                      reserved block type, so decoding fails only there
//   frame-table <in> <out> <frame> compressed|decoded|offset|ordinal|lead <delta>
//                                      the attached data with one field of the frame table's
//                                      record of <frame> changed by <delta>
//   cut-table <in> <out>               the attached data with the table's last record left out
//                                      (its length and count made to fit)
//   flip-frame <in> <out> <frame|last|table>  one byte in the middle of frame <frame> of the
//                                      attached data or launcher <in> changed (its table left
//                                      alone), or one of the table
//   list <dir> <out> [skip]            "<relative/name> <size> <crc32 hex>" for every file
//                                      under dir but `skip`
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "payload/entry_header.h"
#include "payload/frame_table.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {
// Makes fixture files for the tests and then damages them in controlled ways. main picks a command
// from the first argument; the command loads its input whole, edits the bytes in memory and writes
// the result to another path. The commands chain: tree lays out source files, stream packs files
// into entries, frame compresses such a stream and wraps it as attached data, and the changing
// commands each spoil one part of data like that. Errors end the process here with status 1, so a
// test script sees a failed step at once.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << "zepril-craft: " << message << "\n";
    std::exit(1);
}

// Binary mode keeps line ends and control bytes as they are; the byte offsets used by the changing
// commands depend on that.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Parent folders are made first, so a tree spec can name "a/b/c.txt" without listing its folders.
// A bare file name has no parent, and the step is skipped.
void write_file(const fs::path& path, const Bytes& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + path.string());
}

// Appends by growing the vector and then filling its last `width` bytes. The pointer is taken
// after the resize, since growing may move the storage.
void put_le(Bytes& out, uint64_t value, uint64_t width) {
    out.resize(out.size() + width);
    write_le(out.data() + out.size() - width, value, width);
}

// The length is narrowed to zlib's uInt, so contents must stay below 4 GiB. An empty vector gives
// 0, even when its data pointer is null.
uint32_t crc_of(const Bytes& bytes) {
    return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// The standard fixes the output sequence of mt19937, so the same size and seed give the same bytes
// on every platform. The low byte of each output is kept.
Bytes random_bytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(generator());
    return bytes;
}

// Data whose CRC-32 is 0. The CRC is affine in the last four bytes over GF(2), so they are
// solved for by elimination.
Bytes crc_zero_bytes() {
    // The first four bytes are a fixed prefix; the last four are the unknowns.
    Bytes bytes = {'z', 'e', 'r', 'o', 0, 0, 0, 0};
    // Stores the tail, lowest byte first, in the captured `bytes` before taking the CRC, so each
    // call also leaves its tail behind in the result.
    auto crc_with_tail = [&](uint32_t tail) {
        for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<unsigned char>(tail >> (8 * i));
        return crc_of(bytes);
    };
    // With the CRC of the zero tail as base, the CRC of another tail is base XOR the columns of
    // its set bits. A CRC of 0 therefore needs columns that XOR to base.
    uint32_t base = crc_with_tail(0);
    uint32_t columns[32];
    for (int bit = 0; bit < 32; ++bit) columns[bit] = crc_with_tail(1u << bit) ^ base;
    // Solve sum(x_bit * columns[bit]) = base.
    uint32_t rows[32] = {}, rhs[32] = {};
    // Turns the columns into one equation for each CRC bit: bit `bit` of rows[r] tells whether
    // tail bit `bit` changes CRC bit r, and rhs[r] is the value the sum must have.
    for (int r = 0; r < 32; ++r) {
        for (int bit = 0; bit < 32; ++bit) rows[r] |= ((columns[bit] >> r) & 1u) << bit;
        rhs[r] = (base >> r) & 1u;
    }
    // Rows above pivot_row already belong to a solved unknown. pivot_of maps a tail bit to its
    // row, or to -1 if it has none.
    int pivot_row = 0;
    int pivot_of[32];
    for (int bit = 0; bit < 32; ++bit) {
        pivot_of[bit] = -1;
        int found = -1;
        // Only rows from pivot_row down are searched, so a row already used as a pivot is not
        // taken twice.
        for (int r = pivot_row; r < 32; ++r) if ((rows[r] >> bit) & 1u) { found = r; break; }
        // Without a pivot the unknown is free; it keeps -1 and stays 0 in the tail.
        if (found < 0) continue;
        std::swap(rows[found], rows[pivot_row]);
        std::swap(rhs[found], rhs[pivot_row]);
        // The bit is cleared from the rows above as well as below. That makes back substitution
        // needless: at the end each pivot's rhs is its unknown's value.
        for (int r = 0; r < 32; ++r) {
            if (r != pivot_row && ((rows[r] >> bit) & 1u)) { rows[r] ^= rows[pivot_row]; rhs[r] ^= rhs[pivot_row]; }
        }
        pivot_of[bit] = pivot_row++;
    }
    uint32_t tail = 0;
    for (int bit = 0; bit < 32; ++bit) if (pivot_of[bit] >= 0 && rhs[pivot_of[bit]]) tail |= 1u << bit;
    // Checks the solution and, by the same call, puts the solved tail into `bytes`; without it
    // they would still hold the last tail tried, 1u << 31.
    if (crc_with_tail(tail) != 0) fail("no zero-CRC tail found");
    return bytes;
}

// Creates one file for each line of the spec. Names and kinds are read as blank-separated words,
// so a name can't contain a blank.
void make_tree(const fs::path& root, const fs::path& spec) {
    std::ifstream in(spec);
    if (!in) fail("cannot read " + spec.string());
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with '#' are skipped.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, kind;
        fields >> name >> kind;
        Bytes contents;
        if (kind == "text") {
            std::string rest;
            std::getline(fields, rest);
            // The rest of the line still starts with the blank that follows the kind. Just one is
            // dropped, so further leading blanks belong to the text; a text line without words
            // gives a file holding a single newline.
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            rest += "\n";
            contents.assign(rest.begin(), rest.end());
        } else if (kind == "random") {
            size_t size = 0;
            // Stays 1 when the line ends after the size, because the second extraction then fails
            // without touching it.
            unsigned seed = 1;
            fields >> size >> seed;
            contents = random_bytes(size, seed);
        } else if (kind == "zeros") {
            size_t size = 0;
            fields >> size;
            contents.assign(size, 0);
        } else if (kind == "crc-zero") {
            contents = crc_zero_bytes();
        } else if (kind != "empty") {
            // The kind "empty" passes all branches with no contents set. A line with only a name
            // has an empty kind and ends here.
            fail("unknown kind '" + kind + "' in " + spec.string());
        }
        write_file(root / name, contents);
    }
}

// A whole entry: the name (fixture names are ASCII) with its 0 unit, the fields, the contents.
void append_entry(Bytes& out, const std::string& name, const Bytes& contents) {
    // Each byte becomes one name unit, which is right for ASCII only. Going through unsigned char
    // keeps a byte from being sign-extended when widened.
    for (unsigned char c : name) put_le(out, c, ENTRY_NAME_UNIT_BYTES);
    put_le(out, 0, ENTRY_NAME_UNIT_BYTES);
    out.resize(out.size() + ENTRY_FIELDS_BYTES);
    // Points into the vector, so the fields have to be encoded before the insert below, which may
    // move the storage.
    unsigned char* fields = out.data() + out.size() - ENTRY_FIELDS_BYTES;
    encode_entry_fields(fields, contents.size(), stored_checksum(crc_of(contents)));
    out.insert(out.end(), contents.begin(), contents.end());
}

// Handles arguments from left to right, so entries stand in the stream in the order given, and an
// unterminated name lands between the entries around it.
int make_stream(int argc, char** argv) {
    if (argc < 3) fail("stream <out> ...");
    Bytes stream;
    bool end_marker = true;
    for (int i = 3; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--no-end-marker") {
            end_marker = false;
        } else if (argument == "--unterminated-name" && i + 1 < argc) {
            // Writes N units of 'n' with no 0 unit after them, then 4096 bytes of seeded filler.
            // With N = 3 the stream gets three units and goes straight on into the filler. The end
            // marker is dropped too, as it would supply a 0 unit at the end.
            int units = std::atoi(argv[++i]);
            for (int k = 0; k < units; ++k) put_le(stream, 'n', ENTRY_NAME_UNIT_BYTES);
            end_marker = false;
            Bytes filler = random_bytes(4096, 7);
            stream.insert(stream.end(), filler.begin(), filler.end());
        } else {
            // Splits at the first '=', so the file path may contain more of them. An option
            // missing its value also arrives here and fails for want of a '='.
            size_t equals = argument.find('=');
            if (equals == std::string::npos) fail("entry '" + argument + "' is not name=file");
            append_entry(stream, argument.substr(0, equals), read_file(argument.substr(equals + 1)));
        }
    }
    // The end marker is a single 0 unit, in the place where the next entry's name would start.
    if (end_marker) put_le(stream, 0, ENTRY_NAME_UNIT_BYTES);
    write_file(argv[2], stream);
    return 0;
}

// Compresses the stream into one zstd frame and lays out the attached data around it: magic,
// frame, zeros, length field. The options produce frames whose parameters differ from the defaults
// set here.
int make_frame(int argc, char** argv) {
    if (argc < 4) fail("frame <stream> <out> ...");
    Bytes stream = read_file(argv[2]);
    bool checksum = true, skippable_first = false;
    int window_log = PAYLOAD_MAX_WINDOW_LOG, level = 3;
    for (int i = 4; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--no-checksum") checksum = false;
        else if (option == "--skippable-first") skippable_first = true;
        else if (option == "--window-log" && i + 1 < argc) window_log = std::atoi(argv[++i]);
        else if (option == "--level" && i + 1 < argc) level = std::atoi(argv[++i]);
        else fail("unknown option " + option);
    }
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    // Leaves the content size out of the frame header, so a reader can't learn the decoded length
    // from there.
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    Bytes frame(ZSTD_compressBound(stream.size()) + 1024);
    ZSTD_inBuffer input = {stream.data(), stream.size(), 0};
    ZSTD_outBuffer output = {frame.data(), frame.size(), 0};
    // Streamed without a pledged size, so the header carries a window descriptor. A first call
    // with ZSTD_e_end would take the input's size as pledged and shrink the window to it.
    while (input.pos < input.size) {
        size_t hint = ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
        if (ZSTD_isError(hint)) fail(ZSTD_getErrorName(hint));
    }
    // ZSTD_e_end has to be repeated until it returns 0; before that, part of the frame is still
    // held in the context.
    for (;;) {
        size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
        if (ZSTD_isError(left)) fail(ZSTD_getErrorName(left));
        if (left == 0) break;
    }
    // Cuts the buffer from its worst-case size down to the bytes really produced.
    frame.resize(output.pos);
    ZSTD_freeCCtx(context);

    Bytes attached(PAYLOAD_MAGIC, PAYLOAD_MAGIC + PAYLOAD_MAGIC_LENGTH);
    if (skippable_first) {
        // A zstd skippable frame: its magic, the length of its contents, then the contents. This
        // one takes 4 + 4 + 16 = 24 bytes, which a zstd decoder passes over without output.
        put_le(attached, 0x184D2A50, 4);
        put_le(attached, 16, 4);
        attached.insert(attached.end(), 16, 0xAB);
    }
    attached.insert(attached.end(), frame.begin(), frame.end());
    const uint64_t frame_length = attached.size() - PAYLOAD_MAGIC_LENGTH;  // a skippable frame counts
    put_le(attached, 0, PAYLOAD_TRAILER_ZEROS);
    put_le(attached, payload_length_field_value(frame_length), PAYLOAD_LENGTH_FIELD);
    write_file(argv[3], attached);
    return 0;
}

// XORs one byte at a given offset or near a byte pattern. Doing it twice with the same mask
// restores the input.
int flip_byte(int argc, char** argv) {
    if (argc < 5) fail("flip <in> <out> <offset|find:HEX[+K]> [xor]");
    Bytes bytes = read_file(argv[2]);
    std::string where = argv[4];
    size_t offset = 0;
    // For "find:5B2A+4" the pattern is the bytes 5B 2A, and the changed byte lies 4 after the
    // start of the first match. Without "+K" it is the first byte of the match.
    if (where.rfind("find:", 0) == 0) {
        std::string hex = where.substr(5);
        size_t plus = hex.find('+');
        size_t extra = plus == std::string::npos ? 0 : std::stoul(hex.substr(plus + 1));
        hex = hex.substr(0, plus);
        Bytes pattern;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) pattern.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        auto found = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
        if (found == bytes.end()) fail("pattern " + hex + " not found in " + std::string(argv[2]));
        offset = static_cast<size_t>(found - bytes.begin()) + extra;
    } else {
        // Base 0 accepts decimal and 0x-prefixed hexadecimal, and reads a leading 0 as octal.
        offset = std::stoul(where, nullptr, 0);
    }
    if (offset >= bytes.size()) fail("offset past the end");
    // By default the lowest bit alone is flipped, which always changes the byte.
    unsigned mask = argc > 5 ? static_cast<unsigned>(std::stoul(argv[5], nullptr, 0)) : 0x01;
    bytes[offset] ^= static_cast<unsigned char>(mask);
    write_file(argv[3], bytes);
    return 0;
}
// The frame table of attached data `bytes` (its start in `*table`); fails without one.
uint64_t table_of(const Bytes& bytes, uint64_t* table) {
    // The table stands directly before the zeros and the length field, so the search ends where
    // the zeros begin.
    const uint64_t end = bytes.size() - PAYLOAD_TRAILER_ZEROS - PAYLOAD_LENGTH_FIELD;
    const uint64_t frames = find_frame_table(bytes.data(), end, table);
    // Callers rely on a count of at least 1: cut_frame_table subtracts 1 from it.
    if (frames == 0) fail("no frame table");
    return frames;
}

// Alters one record and nothing else, so the table then disagrees with the frames it describes
// while its own length and count still hold.
int change_frame_table(int argc, char** argv) {
    if (argc != 7) fail("frame-table <in> <out> <frame> <field> <delta>");
    Bytes bytes = read_file(argv[2]);
    uint64_t table = 0;
    const uint64_t frames = table_of(bytes, &table);
    const uint64_t frame = std::stoull(argv[4]);
    if (frame >= frames) fail("no such frame");
    // The record is decoded whole and encoded again, which carries the fields not named over
    // unchanged.
    FrameRecord record = decode_frame_record(bytes.data() + table, frame);
    const std::string field = argv[5];
    // Signed, so a field can be lowered as well as raised.
    const long long delta = std::stoll(argv[6]);
    if (field == "compressed") {
        record.compressed += delta;
    } else if (field == "decoded") {
        record.decoded += delta;
    } else if (field == "offset") {
        record.entry_offset += delta;
    } else if (field == "ordinal") {
        record.ordinal += static_cast<uint32_t>(delta);
    } else if (field == "lead") {
        record.lead += static_cast<uint32_t>(delta);
    } else {
        fail("unknown field " + field);
    }
    encode_frame_record(bytes.data() + table + FRAME_TABLE_HEAD_BYTES + frame * FRAME_RECORD_BYTES, record);
    write_file(argv[3], bytes);
    return 0;
}

// Drops the last record but leaves its frame in place, so the table covers one frame fewer than
// the data has. Three sizes depend on the table and are rewritten afterwards.
int cut_frame_table(int argc, char** argv) {
    if (argc != 4) fail("cut-table <in> <out>");
    Bytes bytes = read_file(argv[2]);
    uint64_t table = 0;
    const uint64_t frames = table_of(bytes, &table);
    const uint64_t last = table + FRAME_TABLE_HEAD_BYTES + (frames - 1) * FRAME_RECORD_BYTES;
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(last),
                bytes.begin() + static_cast<std::ptrdiff_t>(last + FRAME_RECORD_BYTES));
    // The length at offset 4 doesn't count the table's own head, hence the subtraction.
    write_le(bytes.data() + table + 4, frame_table_bytes(frames - 1) - FRAME_TABLE_HEAD_BYTES, 4);
    // Must be computed after the erase, which moved the trailer down by one record.
    const uint64_t field = bytes.size() - PAYLOAD_LENGTH_FIELD;
    // The record count is at the start of the table's foot, which ends where the zeros begin.
    write_le(bytes.data() + field - PAYLOAD_TRAILER_ZEROS - FRAME_TABLE_FOOT_BYTES, frames - 1, 4);
    // The value stored is the field's own offset, that is, the number of bytes in front of it.
    write_le(bytes.data() + field, field, PAYLOAD_LENGTH_FIELD);
    write_file(argv[3], bytes);
    return 0;
}

// Finds the table by searching for its magic instead of counting back from the end of the file, so
// the input may be a launcher with the data somewhere inside.
int flip_in_frame(int argc, char** argv) {
    if (argc != 5) fail("flip-frame <in> <out> <frame>");
    Bytes bytes = read_file(argv[2]);
    const unsigned char magic[4] = {0x5B, 0x2A, 0x4D, 0x18};
    // The step of one byte after a rejected match keeps the next search from finding the same
    // place again.
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), magic, magic + 4)) != bytes.end(); ++at) {
        const uint64_t table = static_cast<uint64_t>(at - bytes.begin());
        if (table + 8 > bytes.size()) break;  // (the magic also stands in the launcher's code)
        const uint64_t end = table + FRAME_TABLE_HEAD_BYTES + read_le(bytes.data() + table + 4, 4);
        uint64_t found = 0;
        // A match counts only if its length field leads to an end inside the file from which
        // find_frame_table comes back to this very position. Chance matches fail that and the
        // search goes on.
        if (end > bytes.size() || find_frame_table(bytes.data(), end, &found) == 0 || found != table) continue;
        const uint64_t frames = find_frame_table(bytes.data(), end, &found);
        if (std::string(argv[4]) == "table") {
            bytes[table + FRAME_TABLE_HEAD_BYTES] ^= 0x01;  // the first record's compressed size
            write_file(argv[3], bytes);
            return 0;
        }
        // The frames lie directly before the table, so going back by the sum of their compressed
        // sizes reaches the first one. With the table at 1000 and sizes 300, 200 and 100, start is
        // 400; frame 1 starts at 700 and its byte 800 is flipped.
        uint64_t start = table;
        for (uint64_t i = 0; i < frames; ++i) start -= decode_frame_record(bytes.data() + table, i).compressed;
        const uint64_t frame = std::string(argv[4]) == "last" ? frames - 1 : std::stoull(argv[4]);
        if (frame >= frames) fail("no such frame");
        for (uint64_t i = 0; i < frame; ++i) start += decode_frame_record(bytes.data() + table, i).compressed;
        bytes[start + decode_frame_record(bytes.data() + table, frame).compressed / 2] ^= 0x01;
        write_file(argv[3], bytes);
        return 0;
    }
    // Reached when no match of the magic proved to be a table. fail doesn't return, so no result
    // is needed here.
    fail("no frame table in " + std::string(argv[2]));
}

// Walks the frame after the magic: header (descriptor, window, dictionary id, content size),
// then 3-byte block headers (bit 0 last, bits 1-2 type, then the size) to the last block.
int break_last_block(int argc, char** argv) {
    if (argc != 4) fail("break-last-block <in> <out>");
    Bytes bytes = read_file(argv[2]);
    size_t at = 3 + 4;  // the attached magic, the frame magic
    if (bytes.size() < at + 2) fail("no frame header");
    unsigned descriptor = bytes[at++];
    bool single_segment = (descriptor >> 5) & 1;
    const size_t dictionary_sizes[] = {0, 1, 2, 4};
    const size_t content_sizes[] = {static_cast<size_t>(single_segment ? 1 : 0), 2, 4, 8};
    // A single-segment frame has no window byte, but at least one byte of content size. For
    // descriptor 0x04 (checksum flag only) just the window byte follows, so the first block header
    // is at 8 + 1 = 9.
    at += (single_segment ? 0 : 1) + dictionary_sizes[descriptor & 3] + content_sizes[descriptor >> 6];
    for (;;) {
        // Also stops the walk when the previous block's size led past the end of the data.
        if (at + 3 > bytes.size()) fail("the frame ends inside a block header");
        uint32_t header = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16;
        unsigned type = (header >> 1) & 3;
        if (header & 1) {
            // Setting both type bits gives type 3, the reserved one. The last-block bit and the
            // size stay, and so do all the blocks before it.
            bytes[at] |= 0x06;
            break;
        }
        // An RLE block (type 1) stores one byte, whatever its size field says. A size of 100 moves
        // on by 4 for RLE and by 103 for a raw block.
        at += 3 + (type == 1 ? 1 : header >> 3);
    }
    write_file(argv[3], bytes);
    return 0;
}

int list_files(int argc, char** argv) {
    if (argc < 4) fail("list <dir> <out> [skip]");
    fs::path root = argv[2];
    std::string skip = argc > 4 ? argv[4] : "";
    std::vector<std::string> lines;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        // Forward slashes on every platform, so the lines use the same form of name as the tree
        // spec.
        std::string name = fs::relative(item.path(), root).generic_string();
        // Lets the listing leave out a file in the tree itself, for example its own output. The
        // default, an empty string, matches no file.
        if (name == skip) continue;
        Bytes contents = read_file(item.path());
        char line[64];
        std::snprintf(line, sizeof line, " %zu %08x", contents.size(), crc_of(contents));
        lines.push_back(name + line);
    }
    // Directory iteration has no specified order; sorting makes listings of equal trees comparable
    // byte for byte.
    std::sort(lines.begin(), lines.end());
    Bytes text;
    for (const auto& line : lines) {
        text.insert(text.end(), line.begin(), line.end());
        text.push_back('\n');
    }
    write_file(argv[3], text);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: tree | stream | frame | flip");
    std::string command = argv[1];
    // The argument count for tree is checked here, so a wrong count falls through to the "unknown
    // command" message. The other commands check their own arguments.
    if (command == "tree" && argc == 4) {
        make_tree(argv[2], argv[3]);
        return 0;
    }
    if (command == "stream") return make_stream(argc, argv);
    if (command == "frame") return make_frame(argc, argv);
    if (command == "flip") return flip_byte(argc, argv);
    if (command == "list") return list_files(argc, argv);
    if (command == "frame-table") return change_frame_table(argc, argv);
    if (command == "cut-table") return cut_frame_table(argc, argv);
    if (command == "flip-frame") return flip_in_frame(argc, argv);
    if (command == "break-last-block") return break_last_block(argc, argv);
    fail("unknown command " + command);
}
