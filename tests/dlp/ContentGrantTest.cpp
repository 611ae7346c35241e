// Content files and an agent that runs under its own account.
//
// An agent trusted through the machine setting "TrustedAgentOwners" (its
// pipe owned by an account other than LocalSystem or Administrators) must be
// able to read and delete the content files that the user's component
// writes: each file's DACL grants it read and delete, for the owner SID that
// the client verified on that very connection.
//
// What Wine shows: the entries of the security descriptor each file is
// created with, read back ACE by ACE, and that it follows the connection's
// verified owner. What only Windows enforces: the file's DACL itself (Wine
// keeps no file DACL; it maps it onto Unix mode bits, so the file's own
// entries are checked only on Windows).
//
// The tests write the machine setting; the executable holds the CTest
// resource lock "trusted_owner_setting".

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dlp/DLPContent.h"
#include "dlp/DLPFFClient.h"
#include "dlp/PrivateFile.h"
#include "tests/dlp/DLPTestSupport.h"
#include "tests/dlp/TestAgent.h"
#include "tests/support/FileSecurity.h"
#include "tests/support/TrustedOwnerSetting.h"
#include "util/SecurityDescriptor.h"

namespace {

using quarl_dlp::PrivateFile;
using quarl_test::TestAgent;

// An account of the machine's domain that is neither the user, LocalSystem
// nor Administrators: the agent's own service account, say.
const std::wstring kAgentAccount = L"S-1-5-21-1-2-3-1001";
constexpr DWORD kReadAndDelete = FILE_GENERIC_READ | DELETE;

struct Entry {
    std::wstring sid;
    DWORD mask = 0;
    bool operator==(const Entry& o) const { return sid == o.sid && mask == o.mask; }
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
    out << "{";
    for (wchar_t c : e.sid) {
        out << static_cast<char>(c);
    }
    return out << ", 0x" << std::hex << e.mask << std::dec << "}";
}

// The allow entries of a descriptor's DACL, in order; {} when it has none.
std::vector<Entry> allowEntries(PSECURITY_DESCRIPTOR descriptor) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    std::vector<Entry> entries;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
        dacl == nullptr) {
        return entries;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) &&
            static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            entries.push_back(
                Entry{quarl_util::SecurityDescriptor::sidText(&allowed->SidStart), allowed->Mask});
        }
    }
    return entries;
}

std::vector<Entry> allowEntries(const std::wstring& sddl) {
    const quarl_util::SecurityDescriptor descriptor(sddl);
    EXPECT_TRUE(descriptor.isValid()) << "not valid SDDL";
    return descriptor.isValid() ? allowEntries(descriptor.get()) : std::vector<Entry>{};
}

std::vector<Entry> privateEntries() {
    return {Entry{PrivateFile::userSid(), FILE_ALL_ACCESS}, Entry{L"S-1-5-18", FILE_ALL_ACCESS},
            Entry{L"S-1-5-32-544", FILE_ALL_ACCESS}};
}

TEST(ContentGrantTest, OnlyAnAgentUnderAnotherAccountGetsReadAndDelete) {
    ASSERT_FALSE(PrivateFile::userSid().empty());
    std::vector<Entry> granted = privateEntries();
    granted.push_back(Entry{kAgentAccount, kReadAndDelete});
    struct Case {
        std::wstring owner;
        std::vector<Entry> expected;
    };
    const Case cases[] = {
        {L"", privateEntries()},
        {L"S-1-5-18", privateEntries()},
        {L"S-1-5-32-544", privateEntries()},
        {PrivateFile::userSid(), privateEntries()},
        {kAgentAccount, granted},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(allowEntries(PrivateFile::securityDescriptor(c.owner)), c.expected)
            << "owner " << Entry{c.owner, 0};
    }
    // Read and delete, nothing that writes or changes the file's security.
    EXPECT_EQ(kReadAndDelete & (FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER), 0u);
}

class ContentGrantClientTest : public ::testing::Test {
  protected:
    // An agent on a pipe of its own, owned by `owner` (SDDL owner SID).
    quarl_dlp::DLPFFClient& connectTo(const std::wstring& owner) {
        client_.reset();
        agent_.reset();
        TestAgent::Script s;
        s.fileDirectory = directory_.path();
        const std::wstring name = quarl_test::uniqueName(L"grant");
        agent_ = std::make_unique<TestAgent>(name, s);
        const std::wstring user = PrivateFile::userSid();
        EXPECT_EQ(
            agent_->start(L"O:" + owner + L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + user + L")"),
            PipeStatus::Success);
        client_ = std::make_unique<quarl_dlp::DLPFFClient>(name, quarl_test::testTimeouts());
        std::wstring install;
        client_->connectWithConfiguration(install);
        return *client_;
    }

    quarl_test::TrustedOwnerSetting setting_;
    quarl_test::ContentDirectory directory_;
    std::unique_ptr<TestAgent> agent_;
    std::unique_ptr<quarl_dlp::DLPFFClient> client_;
};

TEST_F(ContentGrantClientTest, EachFileGrantsTheOwnerThatTheConnectionVerified) {
    setting_.setOwners({kAgentAccount});
    std::vector<Entry> granted = privateEntries();
    granted.push_back(Entry{kAgentAccount, kReadAndDelete});

    quarl_dlp::DLPFFClient& c = connectTo(kAgentAccount);
    EXPECT_EQ(allowEntries(c.contentFileSecurity()), granted);
    std::unique_ptr<quarl_dlp::DLPContent> content = c.createContent(L"HTTP-DATA");
    if (quarl_test::runningUnderWine()) {
        // Wine keeps no file DACL (see the top of this file).
        SUCCEED() << "the file's own DACL is checked on Windows only";
    } else {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetNamedSecurityInfoW(content->path().c_str(), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                        nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(allowEntries(descriptor), granted);
        LocalFree(descriptor);
    }
    content.reset();

    // The next connection finds the agent's pipe owned by Administrators:
    // the files it makes grant nobody else.
    quarl_dlp::DLPFFClient& d = connectTo(L"BA");
    EXPECT_EQ(allowEntries(d.contentFileSecurity()), privateEntries());
}

}  // namespace
