// The entry-header codec (payload/entry_header.h) on its own: the bytes of a header written by
// the packer, read back in memory, and the end marker, overlong and cut headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_stream.hpp"
#include "payload/entry_header.h"

namespace zepril::packer::test {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes header_of(const std::u16string& name, std::uint64_t size, std::uint32_t checksum) {
    Bytes bytes;
    append_entry_header(bytes, name, size, checksum);
    return bytes;
}

TEST(EntryHeader, FieldsAreLittleEndianAtTheirPlaces) {
    unsigned char fields[ENTRY_FIELDS_BYTES];
    encode_entry_fields(fields, 0x0102030405060708ull, 0x0a0b0c0du);
    const unsigned char expected[ENTRY_FIELDS_BYTES] = {8, 7, 6, 5, 4, 3, 2, 1, 0x0d, 0x0c, 0x0b, 0x0a};
    EXPECT_EQ(Bytes(fields, fields + sizeof fields), Bytes(expected, expected + sizeof expected));
    const EntryFields read = decode_entry_fields(fields);
    EXPECT_EQ(read.size, 0x0102030405060708ull);
    EXPECT_EQ(read.checksum, 0x0a0b0c0du);
}

TEST(EntryHeader, WrittenHeadersReadBack) {
    struct Case {
        const char* what;
        std::u16string name;
        std::uint64_t size;
        std::uint32_t checksum;
    };
    const Case cases[] = {
        {"one unit", u"a", 0, 1},
        {"folders and a unit above 0xff", u"dir\\sub\\\u00e9t\u00e9.txt", 12345, 0xdeadbeef},
        {"a surrogate pair", u"\U0001F600.bin", 1, 0xffffffffu},
        {"the longest name", std::u16string(ENTRY_NAME_MAX_UNITS, u'n'), ~std::uint64_t{0}, 0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = header_of(c.name, c.size, c.checksum);
        const std::uint64_t whole = bytes.size();
        ASSERT_EQ(whole, (c.name.size() + 1) * ENTRY_NAME_UNIT_BYTES + ENTRY_FIELDS_BYTES);
        bytes.push_back(0x55);  // what follows the header is not read
        EntryHeaderView view{};
        ASSERT_EQ(parse_entry_header(bytes.data(), bytes.size(), &view), ENTRY_HEADER_READ);
        EXPECT_EQ(view.bytes, whole);
        EXPECT_EQ(view.name, bytes.data());
        ASSERT_EQ(view.name_units, c.name.size());
        std::u16string name;
        for (std::uint32_t i = 0; i < view.name_units; ++i) {
            name += static_cast<char16_t>(read_le(view.name + i * ENTRY_NAME_UNIT_BYTES, ENTRY_NAME_UNIT_BYTES));
        }
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(view.fields.size, c.size);
        EXPECT_EQ(view.fields.checksum, c.checksum);
    }
}

TEST(EntryHeader, EndMarkerIsOneZeroUnit) {
    Bytes marker;
    append_end_marker(marker);
    EXPECT_EQ(marker, Bytes(ENTRY_NAME_UNIT_BYTES, 0));
    EntryHeaderView view{};
    ASSERT_EQ(parse_entry_header(marker.data(), marker.size(), &view), ENTRY_HEADER_END_MARKER);
    EXPECT_EQ(view.bytes, ENTRY_NAME_UNIT_BYTES);
}

TEST(EntryHeader, OverlongAndCutHeadersAreDamaged) {
    const Bytes good = header_of(u"name.txt", 3, 7);
    Bytes overlong = header_of(std::u16string(ENTRY_NAME_MAX_UNITS + 1, u'n'), 3, 7);
    Bytes unterminated(4 * ENTRY_NAME_UNIT_BYTES, 'n');  // a name that runs to the end
    struct Case {
        const char* what;
        const Bytes* bytes;
        std::uint64_t available;
    };
    const Case cases[] = {
        {"a name one unit longer than the limit", &overlong, overlong.size()},
        {"a name without its 0 unit", &unterminated, unterminated.size()},
        {"a name cut inside a unit", &good, 3},
        {"nothing at all", &good, 0},
        {"a single byte", &good, 1},
        {"the name without the fields", &good, 9 * ENTRY_NAME_UNIT_BYTES},
        {"the fields cut by one byte", &good, good.size() - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryHeaderView view{};
        EXPECT_EQ(parse_entry_header(c.bytes->data(), c.available, &view), ENTRY_HEADER_DAMAGED);
    }
}

}  // namespace
}  // namespace zepril::packer::test
