// The client's trust in a server's pipe owner, over real pipes under Wine.
//
// Wine stores and reads back a pipe's owner exactly, and lets any process set
// any owner; it also enforces no pipe DACL. So these tests can make both the
// agent's kind of pipe (owner Administrators or LocalSystem) and an
// impostor's. On Windows it is the operating system, not Wine, that stops a
// standard user from creating a pipe owned by LocalSystem or Administrators:
// there an impostor's pipe can only carry the impostor's own SID (or none).
//
// These tests write the machine setting HKLM\Software\Quarl\DLP
// "TrustedAgentOwners", or rely on its absence; the whole executable holds
// the CTest resource lock "trusted_owner_setting" and restores the setting.

#include "ipc/TrustedPipeOwner.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/IPCClient.h"
#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCException.h"
#include "ipc/PipeFrameReader.h"
#include "ipc/PipeServer.h"
#include "ipc/ServerPipeConnection.h"
#include "tests/ipc/TestPeer.h"
#include "tests/support/TrustedOwnerSetting.h"
#include "util/ScopedHandle.h"
#include "util/SecurityDescriptor.h"

namespace {

using quarl_test::TestPeer;
using quarl_util::SecurityDescriptor;

constexpr DWORD kDeadlineMs = 10000;  // only a hang reaches it

std::wstring uniqueName(const wchar_t* label) {
    static std::atomic<int> counter{0};
    return L"quarl-trust-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L"-" + label;
}

const std::wstring& userSid() {
    static const std::wstring sid = SecurityDescriptor::currentUserSid();
    return sid;
}

// A pipe security with the given owner part ("O:BA", or empty for none) and a
// DACL that admits SYSTEM, Administrators and the user.
std::wstring securityOwnedBy(const std::wstring& owner) {
    return owner + L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + userSid() + L")";
}

using SettingGuard = quarl_test::TrustedOwnerSetting;

std::wstring connectFailure(IPCClient& client, const std::wstring& name) {
    try {
        client.connect(name);
    } catch (const IPCException& e) {
        return e.getMessage();
    }
    return L"connected";
}

TEST(TrustedPipeOwnerTest, TrustsLocalSystemAdministratorsAndTheConfiguredOwnersOnly) {
    ASSERT_FALSE(userSid().empty());
    struct Case {
        std::wstring owner;
        std::vector<std::wstring> configured;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {L"S-1-5-18", {}, true},
        {L"S-1-5-32-544", {}, true},
        {L"SY", {}, true},  // an SDDL alias is the same SID
        {userSid(), {}, false},
        {L"S-1-5-32-545", {}, false},  // BUILTIN\Users
        {L"S-1-5-21-0-0-0-513", {}, false},
        {L"", {}, false},
        {L"", {L""}, false},
        {userSid(), {L"S-1-5-32-545", userSid()}, true},
        {userSid(), {L"not a sid", L"S-1-5-32-545"}, false},
        {L"not a sid", {L"not a sid"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrustedPipeOwner::isTrusted(c.owner, c.configured), c.trusted)
            << std::string(c.owner.begin(), c.owner.end());
    }
}

TEST(TrustedPipeOwnerTest, SaysWhyAnOwnerIsRefused) {
    SettingGuard setting;
    setting.remove();
    struct Case {
        std::optional<std::wstring> owner;
        std::wstring refusal;
    };
    const std::vector<Case> cases = {
        {std::wstring(L"S-1-5-18"), L""},
        {std::wstring(L"S-1-5-32-544"), L""},
        {std::wstring(), L"pipe has no owner"},
        {std::nullopt, L"the pipe's owner could not be read"},
        {userSid(), L"pipe owner " + userSid() + L" is not a trusted agent owner"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrustedPipeOwner::refusal(c.owner), c.refusal);
    }
    setting.setOwners({userSid()});
    EXPECT_EQ(TrustedPipeOwner::refusal(userSid()), L"");
}

TEST(TrustedPipeOwnerTest, TheSettingListsSidsAndAnythingElseAddsNone) {
    SettingGuard setting;
    setting.remove();
    EXPECT_EQ(TrustedPipeOwner::configuredOwners(), std::vector<std::wstring>{});

    // Entries that are no SID are left out; an alias comes back as its SID.
    setting.setOwners({userSid(), L"not a sid", L"", L"BA"});
    EXPECT_EQ(TrustedPipeOwner::configuredOwners(),
              (std::vector<std::wstring>{userSid(), L"S-1-5-32-544"}));

    // A single string is not a list: it adds nobody.
    setting.set(REG_SZ, userSid() + std::wstring(1, L'\0'));
    EXPECT_EQ(TrustedPipeOwner::configuredOwners(), std::vector<std::wstring>{});

    // A list written without its terminators still ends with its last entry.
    setting.set(REG_MULTI_SZ, userSid());
    EXPECT_EQ(TrustedPipeOwner::configuredOwners(), std::vector<std::wstring>{userSid()});
}

// The 64-bit registry view's copy of the setting, written as a 64-bit
// `reg add` (or a 64-bit package) would, and removed again.
class NativeViewSetting {
  public:
    explicit NativeViewSetting(const std::wstring& owner) {
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, TrustedPipeOwner::kSettingKey, 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key_,
                            &disposition) != ERROR_SUCCESS) {
            key_ = nullptr;
            ADD_FAILURE() << "cannot open the 64-bit view's key";
            return;
        }
        createdKey_ = disposition == REG_CREATED_NEW_KEY;
        const std::wstring text = owner + std::wstring(2, L'\0');
        EXPECT_EQ(RegSetValueExW(key_, TrustedPipeOwner::kSettingValue, 0, REG_MULTI_SZ,
                                 reinterpret_cast<const BYTE*>(text.data()),
                                 static_cast<DWORD>(text.size() * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    NativeViewSetting(const NativeViewSetting&) = delete;
    NativeViewSetting& operator=(const NativeViewSetting&) = delete;
    ~NativeViewSetting() {
        if (key_ == nullptr) {
            return;
        }
        RegDeleteValueW(key_, TrustedPipeOwner::kSettingValue);
        RegCloseKey(key_);
        if (createdKey_) {
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, TrustedPipeOwner::kSettingKey, KEY_WOW64_64KEY, 0);
        }
    }

  private:
    HKEY key_ = nullptr;
    bool createdKey_ = false;
};

bool hasTwoRegistryViews() {
    BOOL wow64 = FALSE;
    return sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
}

// The installer (a 32-bit package) writes the setting in the 32-bit view; a
// reader of either width reads that one and no other. Shown only where there
// are two views: in the 64-bit Wine prefix (ipc.trust.wow64), on 64-bit
// Windows.
TEST(TrustedPipeOwnerTest, ReadsTheSettingInThe32BitViewOnly) {
    if (!hasTwoRegistryViews()) {
        GTEST_SKIP() << "one registry view here (32-bit Windows or a 32-bit Wine prefix)";
    }
    SettingGuard setting;
    setting.remove();
    {
        const NativeViewSetting native(userSid());
        EXPECT_EQ(TrustedPipeOwner::configuredOwners(), std::vector<std::wstring>{})
            << "the 64-bit view was read";
    }
    setting.setOwners({userSid()});
    EXPECT_EQ(TrustedPipeOwner::configuredOwners(), std::vector<std::wstring>{userSid()});
}

// One server instance of a pipe, created with the given security and never
// given to ConnectNamedPipe: whatever a client writes stays queued in it, so
// the first read after the client has gone shows whether it wrote anything.
class ServerInstance {
  public:
    explicit ServerInstance(const std::optional<std::wstring>& security)
        : name_(uniqueName(L"owner")) {
        const SecurityDescriptor descriptor(security.value_or(L""));
        SECURITY_ATTRIBUTES attributes = descriptor.attributes();
        EXPECT_TRUE(!security || descriptor.isValid());
        quarl_util::ScopedHandle pipe(CreateNamedPipeW(
            (L"\\\\.\\pipe\\" + name_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 64 * 1024, 64 * 1024, 50,
            security ? &attributes : nullptr));
        EXPECT_TRUE(pipe.isValid());
        serverEnd_ = std::make_unique<ServerPipeConnection>(std::move(pipe), 0);
    }

    const std::wstring& name() const { return name_; }
    // The first pipe message the client left, read through the server's end.
    PipeStatus firstRead(PipeFrameReader::Frame& frame) {
        return PipeFrameReader::read(*serverEnd_, frame);
    }

  private:
    std::wstring name_;
    std::unique_ptr<ServerPipeConnection> serverEnd_;
};

class TrustedPipeOwnerClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        handlesAtStart_ = quarl_util::ScopedHandle::openCountForTesting();
        setting_.remove();
    }
    void TearDown() override {
        EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), handlesAtStart_)
            << "kernel handles leaked";
    }

    // Connects a client to a new instance with `security`. Returns the
    // failure text, or "connected" (then the client has disconnected again),
    // and in `first` what the server's first read found.
    std::wstring attempt(const std::optional<std::wstring>& security, PipeStatus& first,
                         PipeFrameReader::Frame& frame) {
        ServerInstance server(security);
        IPCClient client(L"trust-client");
        const std::wstring result = connectFailure(client, server.name());
        first = server.firstRead(frame);
        if (result == L"connected") {
            client.disconnect();
        }
        return result;
    }

    SettingGuard setting_;
    long handlesAtStart_ = 0;
};

// The owner a pipe gets from its security, and whether the client then talks.
TEST_F(TrustedPipeOwnerClientTest, OnlyAServerWhosePipeHasATrustedOwnerHearsFromTheClient) {
    struct Case {
        const char* label;
        std::optional<std::wstring> security;
        std::wstring expectedFailure;  // empty: the client connects
    };
    const std::vector<Case> cases = {
        {"owned by Administrators", securityOwnedBy(L"O:BA"), L""},
        {"owned by LocalSystem", securityOwnedBy(L"O:SY"), L""},
        {"the tests' default", PipeServer::currentUserSecurity(), L""},
        {"no security attributes: no owner", std::nullopt, L": pipe has no owner"},
        {"owned by the user", securityOwnedBy(L"O:" + userSid()),
         L": pipe owner " + userSid() + L" is not a trusted agent owner"},
        // Wine then makes the user's primary group the owner.
        {"no owner named", securityOwnedBy(L""), L" is not a trusted agent owner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PipeStatus first = PipeStatus::Failure;
        PipeFrameReader::Frame frame;
        const std::wstring result = attempt(c.security, first, frame);
        if (c.expectedFailure.empty()) {
            EXPECT_EQ(result, L"connected");
            // The connect message was the first thing written.
            EXPECT_EQ(first, PipeStatus::Success);
            EXPECT_TRUE(frame.valid);
            continue;
        }
        EXPECT_EQ(result.rfind(L"Error connecting to IPC server: quarl-trust-", 0), 0u)
            << std::string(result.begin(), result.end());
        EXPECT_NE(result.find(c.expectedFailure), std::wstring::npos)
            << std::string(result.begin(), result.end());
        // The client opened the pipe and closed it again without writing a
        // single pipe message: the first read finds only the broken pipe.
        EXPECT_EQ(first, PipeStatus::Disconnected);
        EXPECT_TRUE(frame.payload.empty());
    }
}

TEST_F(TrustedPipeOwnerClientTest, TheSettingAdmitsTheUsersSidFromTheNextConnectOn) {
    const std::wstring ownedByUser = securityOwnedBy(L"O:" + userSid());
    PipeStatus first = PipeStatus::Failure;
    PipeFrameReader::Frame frame;
    EXPECT_NE(attempt(ownedByUser, first, frame).find(L"is not a trusted agent owner"),
              std::wstring::npos);
    EXPECT_EQ(first, PipeStatus::Disconnected);

    setting_.setOwners({L"S-1-5-32-545", userSid()});
    EXPECT_EQ(attempt(ownedByUser, first, frame), L"connected");
    EXPECT_EQ(first, PipeStatus::Success);

    // The setting is read at every connect: without it the user is refused again.
    setting_.remove();
    EXPECT_NE(attempt(ownedByUser, first, frame).find(L"is not a trusted agent owner"),
              std::wstring::npos);
    EXPECT_EQ(first, PipeStatus::Disconnected);
}

// A scan agent or log server that is a TestPeer: the tests' servers are
// trusted, so every other client test talks to one.
TEST_F(TrustedPipeOwnerClientTest, TheTestPeersPipeIsTrusted) {
    const std::wstring name = uniqueName(L"peer");
    TestPeer peer(name);
    ASSERT_EQ(peer.start(), PipeStatus::Success);
    IPCClient client(L"trust-client");
    EXPECT_EQ(connectFailure(client, name), L"connected");
    ASSERT_TRUE(peer.waitForMessages(1, kDeadlineMs));
    EXPECT_NE(dynamic_cast<IPCConnectMarshallable*>(peer.received()[0].message.get()), nullptr);
    client.disconnect();
}

}  // namespace
