// The tree only administrators can change: the descriptor its folders are made with, and the
// decision on a folder's descriptor, over descriptors the system itself builds and reads back.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>

#include "cache/admin_tree.h"

namespace {
struct Descriptor {
    PSECURITY_DESCRIPTOR sd = nullptr;
    explicit Descriptor(const wchar_t* text) {
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, nullptr))
            << GetLastError();
    }
    ~Descriptor() { LocalFree(sd); }
};

std::wstring as_text(PSECURITY_DESCRIPTOR sd) {
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
        return L"?";
    }
    std::wstring result = text;
    LocalFree(text);
    return result;
}

const wchar_t* const ADMIN_ONLY = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;WD)";

TEST(AdminTree, ItsFoldersAreMadeOwnedByAdministratorsWithFullControlForThemAndSystemAndReadForEveryone) {
    SECURITY_ATTRIBUTES* attributes = admin_only_attributes();
    ASSERT_NE(attributes, nullptr);
    EXPECT_FALSE(attributes->bInheritHandle);
    EXPECT_EQ(as_text(attributes->lpSecurityDescriptor), ADMIN_ONLY);
    EXPECT_TRUE(admin_only_descriptor(attributes->lpSecurityDescriptor));
}

struct Case {
    const wchar_t* descriptor;
    bool admin_only;
    const char* what;
};

// The Wine user of the tests stands for any other account.
const Case CASES[] = {
    {ADMIN_ONLY, true, "the launcher's own descriptor"},
    {L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", true, "owned by SYSTEM, users read"},
    {L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:(A;;FA;;;S-1-5-80-956008885-3418522649-"
     L"1831038044-1853292631-2271478464)(A;;0x1200a9;;;WD)",
     true, "owned by TrustedInstaller"},
    {L"O:BAD:(A;;FA;;;BA)(D;;FA;;;WD)", true, "a deny entry takes rights away only"},
    {L"O:BAD:(A;;0x1200a9;;;WD)(A;;FA;;;BA)(A;;0x100;;;BU)", true, "users may write attributes, not contents"},
    {L"O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false, "owned by the user"},
    {L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;S-1-5-21-0-0-0-1000)", false, "the user may write"},
    {L"O:BAD:(A;;FA;;;BA)(A;;0x1200ab;;;BU)", false, "users may add files"},
    {L"O:BAD:(A;;FA;;;BA)(A;;0x1200ad;;;BU)", false, "users may add folders"},
    {L"O:BAD:(A;;FA;;;BA)(A;;0x1200e9;;;BU)", false, "users may delete children"},
    {L"O:BAD:(A;;FA;;;BA)(A;;0x10000;;;WD)", false, "everyone may delete"},
    {L"O:BAD:(A;;FA;;;BA)(A;;0x40000;;;AU)", false, "users may change the permissions"},
    {L"O:BAD:(A;;FA;;;BA)(A;;0x80000;;;AU)", false, "users may take ownership"},
    {L"O:BAD:(A;;FA;;;BA)(A;;GW;;;BU)", false, "users get generic write"},
    {L"O:BAD:(A;;FA;;;BA)(A;OICIIO;GA;;;CO)", false, "an entry for the creator of new files"},
    {L"O:BAD:(A;;FA;;;BA)(A;OICIIO;FA;;;BU)", false, "an entry only files inherit"},
    {L"O:BA", false, "no list of entries: everyone may do anything"},
    {L"D:(A;;FA;;;BA)", false, "no owner"},
};

TEST(AdminTree, AFolderIsTrustedOnlyWhenOwnedByAnAdministratorAccountAndNoOtherMayChangeIt) {
    for (const Case& c : CASES) {
        Descriptor d(c.descriptor);
        if (d.sd == nullptr) continue;
        EXPECT_EQ(admin_only_descriptor(d.sd), c.admin_only) << c.what;
    }
    // A null list of entries (Wine reads "D:NO_ACCESS_CONTROL" as an empty one): everyone may do anything.
    Descriptor owner(L"O:BA");
    PSID administrators = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(owner.sd, &administrators, &defaulted));
    SECURITY_DESCRIPTOR null_list;
    ASSERT_TRUE(InitializeSecurityDescriptor(&null_list, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&null_list, administrators, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&null_list, TRUE, nullptr, FALSE));
    EXPECT_FALSE(admin_only_descriptor(&null_list));
}
}  // namespace
