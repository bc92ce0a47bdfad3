// The launcher as built: payload header check, resources and import table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {
// Drops every carriage return, not only those before a line feed, so expected messages can be
// written with a plain \n whichever line ending the launcher printed.
std::string without_carriage_returns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

TEST(PayloadHeader, WrongMagicByteAtEachPositionIsRefusedBeforeAnythingIsUnpacked) {
    // One launcher per position, bad_magic_0 to bad_magic_2, so a header check that skipped any of
    // the three bytes would let one of them through.
    for (int position = 0; position < 3; ++position) {
        std::string name = "bad_magic_" + std::to_string(position);
        SCOPED_TRACE(name);
        // The tree must be gone first: a folder left by an earlier run would fail the last check,
        // which proves that not even the target directory was created.
        remove_tree(test_tree(name));
        RunResult result = run_launcher(test_launcher(name));
        EXPECT_EQ(without_carriage_returns(result.out), "Error, couldn't find attached data header.\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_code, 2u);
        EXPECT_FALSE(directory_exists(test_tree(name)));
    }
}

TEST(PayloadHeader, IntactPayloadUnpacksAndRunsTheChild) {
    remove_tree(test_tree("basic"));
    // The child is asked to exit with 7, a code that differs from plain success and from the
    // launcher's own failure code 2, so seeing it shows that the child ran and its code was
    // relayed.
    RunResult result = run_launcher(test_launcher("basic"), {}, with_environment({{L"ZT_EXIT_CODE", L"7"}}));
    EXPECT_EQ(result.exit_code, 7u) << result.out << result.err;
    EXPECT_EQ(read_file(test_tree("basic") + L"\\readme.txt"), "Holvanterra test fixture\n");
    EXPECT_EQ(read_file(test_tree("basic") + L"\\data\\levels\\one.bin").size(), 70000u);
}

std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
    // The key 000004b0 is language 0000 followed by code page 04b0, which is 1200 in decimal: the
    // same pair the version test reads from the Translation value.
    std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return L"<missing>";
    // The value points into the block, so it is copied into the returned string.
    return static_cast<const wchar_t*>(value);
}

TEST(Resources, VersionBlockCarriesTheBuildSettings) {
    std::wstring launcher = main_launcher();
    DWORD size = GetFileVersionInfoSizeW(launcher.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(launcher.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two 16-bit parts, high part first: 2.5 becomes 0x00020005 and 36.0 becomes
    // 0x00240000.
    EXPECT_EQ(fixed->dwFileVersionMS, (2u << 16) | 5u);
    EXPECT_EQ(fixed->dwFileVersionLS, (36u << 16) | 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, (2u << 16) | 5u);
    EXPECT_EQ(fixed->dwProductVersionLS, (36u << 16) | 0u);
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // The length is in bytes here, and one language and code page pair is two WORDs, so 4 is the
    // least that allows both reads below.
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0000);  // language neutral
    EXPECT_EQ(translation[1], 1200);    // Unicode
    EXPECT_EQ(version_string(block, L"ProductName"), L"Holvanterra Bot");
    EXPECT_EQ(version_string(block, L"FileDescription"), L"Holvanterra Bot");
    EXPECT_EQ(version_string(block, L"InternalName"), L"Holvanterra");
    EXPECT_EQ(version_string(block, L"OriginalFilename"), L"Holvanterra.exe");
    EXPECT_EQ(version_string(block, L"FileVersion"), L"2.5.36.0");
    EXPECT_EQ(version_string(block, L"ProductVersion"), L"2.5.36.0");
}

TEST(Resources, ManifestAndIconAreCompiledIn) {
    // Mapped as data only: none of the launcher's code runs and its imports are not loaded, yet
    // the resource functions work on the handle.
    HMODULE image = LoadLibraryExW(main_launcher().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    HRSRC manifest_resource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest_resource, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(image, manifest_resource)));
    // Resource data has no terminator to rely on, so the length comes from SizeofResource.
    std::string manifest(text, SizeofResource(image, manifest_resource));
    // These are plain substring searches, so a manifest with the same meaning but other quoting,
    // spacing or attribute order would fail.
    for (const char* expected : {"level=\"asInvoker\"", "uiAccess=\"false\"", ">true</longPathAware>",
                                 "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                                 "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                                 "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                                 "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
        EXPECT_NE(manifest.find(expected), std::string::npos) << expected;
    }
    EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
    FreeLibrary(image);
}

// The default icon: an image for each size Windows shows from 96 DPI up, the 256-pixel one a PNG.
TEST(Resources, DefaultIconHoldsEverySizeAndA256PixelPng) {
    HMODULE image =
        LoadLibraryExW(main_launcher().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    HRSRC group_resource = FindResourceW(image, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_NE(group_resource, nullptr);
    // The group: a 6-byte header (its count at 4), then 14-byte entries: width at 0 (0 is 256), the
    // RT_ICON's ID at 12.
    const auto* group = static_cast<const unsigned char*>(LockResource(LoadResource(image, group_resource)));
    const int count = group[4] | group[5] << 8;
    ASSERT_EQ(SizeofResource(image, group_resource), 6u + 14u * count);
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) {
        const unsigned char* entry = group + 6 + 14 * i;
        const int size = entry[0] == 0 ? 256 : entry[0];
        sizes.push_back(size);
        HRSRC icon_resource = FindResourceW(image, MAKEINTRESOURCEW(entry[12] | entry[13] << 8), RT_ICON);
        ASSERT_NE(icon_resource, nullptr) << size;
        const auto* picture = static_cast<const unsigned char*>(LockResource(LoadResource(image, icon_resource)));
        const bool png =
            SizeofResource(image, icon_resource) > 8 && std::memcmp(picture, "\x89PNG\r\n\x1a\n", 8) == 0;
        EXPECT_EQ(png, size == 256) << size;
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 256}));
    FreeLibrary(image);
}

// DLL names of the import table, read from the file itself.
std::vector<std::string> imported_dlls(const std::string& image) {
    auto at = [&](size_t offset) { return image.data() + offset; };
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0));
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(at(dos->e_lfanew));
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    // The headers give addresses as they are once loaded, but the image here is the raw file. With
    // a section at address 0x3000 and raw data at 0x1A00, 0x3010 maps to 0x1A10. An address
    // outside every section gives 0.
    auto file_offset = [&](DWORD rva) -> size_t {
        for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            if (rva >= sections[i].VirtualAddress && rva < sections[i].VirtualAddress + sections[i].Misc.VirtualSize) {
                return rva - sections[i].VirtualAddress + sections[i].PointerToRawData;
            }
        }
        return 0;
    };
    std::vector<std::string> names;
    DWORD imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    // The table carries no count; it ends at a descriptor whose Name is 0. Name is itself a loaded
    // address and needs the same translation.
    for (auto descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(file_offset(imports)));
         descriptor->Name != 0; ++descriptor) {
        names.push_back(at(file_offset(descriptor->Name)));
    }
    return names;
}

TEST(ImportTable, LauncherImportsOnlyDllsThatShipWithWindowsAndIsAGuiProgram) {
    for (const std::wstring& launcher : {main_launcher(), test_launcher("basic")}) {
        std::string image = read_file(launcher);
        std::vector<std::string> dlls = imported_dlls(image);
        // With an empty list the loop below would check nothing and pass.
        EXPECT_FALSE(dlls.empty());
        for (std::string dll : dlls) {
            // Windows ignores case in DLL names and the import table may spell them either way, so
            // the loop's own copy is lowered before comparing.
            std::transform(dll.begin(), dll.end(), dll.begin(), [](char c) { return static_cast<char>(tolower(c)); });
            EXPECT_TRUE(dll == "kernel32.dll" || dll == "msvcrt.dll" || dll == "shell32.dll" || dll == "user32.dll" ||
                        dll == "advapi32.dll")
                << dll;
        }
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
        auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
        EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
        // Windows opens no console window for a program marked with this subsystem.
        EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    }
}
}  // namespace
