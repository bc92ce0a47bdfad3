#include "version_block.hpp"

#include <string>
#include <utility>

#include "pe_image.hpp"

namespace zepril::packer {

namespace {
// A version structure: wLength, wValueLength, wType, the key (UTF-16 with its 0 unit), padding
// to 4 bytes, the value, and then the children, each starting on a 4-byte boundary. wLength
// counts everything up to the end of the last child; wValueLength counts bytes for binary values
// and UTF-16 units (terminator included) for text.
class Node {
public:
    Node(const std::u16string& key, std::uint16_t type) {
        append_u16(bytes_, 0);
        append_u16(bytes_, 0);
        append_u16(bytes_, type);
        for (char16_t unit : key) append_u16(bytes_, unit);
        append_u16(bytes_, 0);
        pad_to(bytes_, 4);
    }
    void binary_value(const Bytes& value) {
        put_u16(bytes_, 2, static_cast<std::uint16_t>(value.size()));
        bytes_.insert(bytes_.end(), value.begin(), value.end());
    }
    void text_value(const std::u16string& value) {
        put_u16(bytes_, 2, static_cast<std::uint16_t>(value.size() + 1));
        for (char16_t unit : value) append_u16(bytes_, unit);
        append_u16(bytes_, 0);
    }
    void add(Node& child) {
        pad_to(bytes_, 4);
        const Bytes& bytes = child.finished();
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    const Bytes& finished() {
        put_u16(bytes_, 0, static_cast<std::uint16_t>(bytes_.size()));
        return bytes_;
    }

private:
    Bytes bytes_;
};

std::u16string ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

std::u16string dotted(const std::array<std::uint16_t, 4>& numbers) {
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i) text += (i ? "." : "") + std::to_string(numbers[i]);
    return ascii(text.c_str());
}
}  // namespace

Bytes version_block(const LauncherSettings& settings) {
    const auto& n = settings.version_numbers;
    const std::uint32_t version_ms = static_cast<std::uint32_t>(n[0]) << 16 | n[1];
    const std::uint32_t version_ls = static_cast<std::uint32_t>(n[2]) << 16 | n[3];
    Bytes fixed;
    append_u32(fixed, 0xFEEF04BD);  // dwSignature
    append_u32(fixed, 0x00010000);  // dwStrucVersion
    append_u32(fixed, version_ms);  // dwFileVersionMS
    append_u32(fixed, version_ls);
    append_u32(fixed, version_ms);  // dwProductVersionMS
    append_u32(fixed, version_ls);
    append_u32(fixed, 0x3f);        // dwFileFlagsMask (VS_FFI_FILEFLAGSMASK)
    append_u32(fixed, 0);           // dwFileFlags
    append_u32(fixed, 0x00040004);  // dwFileOS: VOS_NT_WINDOWS32
    append_u32(fixed, 1);           // dwFileType: VFT_APP
    append_u32(fixed, 0);           // dwFileSubtype
    append_u32(fixed, 0);           // dwFileDateMS: none, the output depends on the inputs only
    append_u32(fixed, 0);

    const std::u16string version = dotted(n);
    std::vector<std::pair<const char*, std::u16string>> strings = {
        {"CompanyName", settings.company_name},
        {"FileDescription", settings.product_name},
        {"FileVersion", version},
        {"InternalName", settings.internal_name},
        {"LegalCopyright", settings.copyright},
        {"OriginalFilename", settings.original_filename},
        {"ProductName", settings.product_name},
        {"ProductVersion", version},
    };
    Node table(u"000004b0", 1);  // language neutral, Unicode code page 1200
    for (const auto& [key, value] : strings) {
        if (value.empty() && (key == std::string("CompanyName") || key == std::string("LegalCopyright"))) continue;
        Node string(ascii(key), 1);
        string.text_value(value);
        table.add(string);
    }
    Node string_info(u"StringFileInfo", 1);
    string_info.add(table);

    Node translation(u"Translation", 0);
    Bytes language_and_code_page;
    append_u16(language_and_code_page, 0x0000);
    append_u16(language_and_code_page, 1200);
    translation.binary_value(language_and_code_page);
    Node var_info(u"VarFileInfo", 1);
    var_info.add(translation);

    Node root(u"VS_VERSION_INFO", 0);
    root.binary_value(fixed);
    root.add(string_info);
    root.add(var_info);
    return root.finished();
}

}  // namespace zepril::packer
