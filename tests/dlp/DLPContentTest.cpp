#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dlp/DLPContent.h"
#include "dlp/DLPException.h"
#include "dlp/DLPFFClient.h"
#include "dlp/DLPFile.h"
#include "dlp/PrivateFile.h"
#include "tests/dlp/DLPTestSupport.h"
#include "tests/dlp/TestAgent.h"
#include "util/ScopedHandle.h"
#include "util/SecurityDescriptor.h"

namespace {

using quarl_dlp::DLPContent;
using quarl_dlp::DLPFile;
using quarl_test::ContentDirectory;
using quarl_test::Failure;
using quarl_test::failureOf;
using quarl_test::TestAgent;
using Bytes = std::vector<uint8_t>;

const Bytes kKey{0x10, 0x20, 0x30};

// The bytes on disk, as they are.
Bytes rawBytes(const std::wstring& path) {
    auto bytes = quarl_test::readContentFile(path, L"");
    EXPECT_TRUE(bytes.has_value()) << "cannot read the file";
    return bytes.value_or(Bytes{});
}

class ContentTest : public ::testing::Test {
  protected:
    void SetUp() override { handlesAtStart_ = quarl_util::ScopedHandle::openCountForTesting(); }
    void TearDown() override {
        EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), handlesAtStart_)
            << "kernel handles leaked";
    }
    std::wstring pathOf(const wchar_t* name) const { return directory_.path() + L"\\" + name; }

    ContentDirectory directory_;
    long handlesAtStart_ = 0;
};

TEST_F(ContentTest, MasksByFileOffsetAndReadsBackThroughASeek) {
    DLPContent content(L"HTTP-DATA", pathOf(L"a.tmp"), kKey.data(), kKey.size());
    content.open();
    const Bytes data{0x01, 0x02, 0x03, 0x04};
    content.write(data.data(), data.size());
    EXPECT_EQ(content.position(), 4u);
    // Key bytes 0, 1, 2, 0.
    EXPECT_EQ(rawBytes(content.path()), (Bytes{0x11, 0x22, 0x33, 0x14}));

    EXPECT_EQ(content.seek(1, DLPFile::kSeekFromStart), 1u);
    Bytes back(2);
    EXPECT_EQ(content.read(back.data(), back.size()), 2u);
    EXPECT_EQ(back, (Bytes{0x02, 0x03}));
    EXPECT_EQ(content.position(), 3u);

    // At position 5 (5 mod 3 = 2) the mask starts with key byte 2.
    EXPECT_EQ(content.seek(1, DLPFile::kSeekFromEnd), 5u);
    const Bytes more{0xAA, 0xBB};
    content.write(more.data(), more.size());
    content.close(true);
    const Bytes raw = rawBytes(content.path());
    ASSERT_EQ(raw.size(), 7u);
    EXPECT_EQ(raw[5], 0xAA ^ 0x30);
    EXPECT_EQ(raw[6], 0xBB ^ 0x10);
    EXPECT_EQ(quarl_test::readContentFile(content.path(), L"102030"),
              (Bytes{0x01, 0x02, 0x03, 0x04, 0x00 ^ 0x20, 0xAA, 0xBB}))
        << "the gap the seek left is zeros on disk, unmasked with key byte 1";
}

TEST_F(ContentTest, LargeWritesAtAnOddOffsetUnmaskWithTheDescribedKey) {
    const Bytes key{0x5A, 0x01, 0xC3, 0x7E, 0x99};
    DLPContent content(L"HTTP-DATA", pathOf(L"big.tmp"), key.data(), key.size());
    content.open();
    Bytes data(DLPContent::kWriteChunkBytes * 2 + 12345);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    }
    content.write(data.data(), 3);
    content.write(data.data() + 3, data.size() - 3);
    content.close(true);
    const auto description = content.toMarshallable();
    EXPECT_EQ(description->getKey(), L"5A01C37E99");
    EXPECT_EQ(quarl_test::readContentFile(content.path(), description->getKey()), data);

    content.open();  // reopening starts at offset 0
    EXPECT_EQ(content.position(), 0u);
    Bytes back(data.size() + 10);
    EXPECT_EQ(content.read(back.data(), back.size()), data.size());
    back.resize(data.size());
    EXPECT_EQ(back, data);
    EXPECT_EQ(content.read(back.data(), 16), 0u) << "end of the file";
    content.close(false);
}

TEST_F(ContentTest, WithoutAKeyTheFileHoldsTheDataAsItIs) {
    DLPContent content(L"HTTP-DATA", pathOf(L"plain.tmp"), nullptr, 0);
    content.open();
    const Bytes data{'G', 'E', 'T', ' ', '/'};
    content.write(data.data(), data.size());
    content.close(true);
    EXPECT_EQ(rawBytes(content.path()), data);
    const auto description = content.toMarshallable();
    EXPECT_EQ(description->getContentName(), L"HTTP-DATA");
    EXPECT_EQ(description->getContentPath(), content.path());
    EXPECT_EQ(description->getKey(), L"");
    EXPECT_FALSE(
        quarl_communication_dataflow::MarshallableConstants::isNull(description->getKey()));
    EXPECT_TRUE(description->getIsComplete());
}

TEST_F(ContentTest, FileOperationsFailWithCodeTwo) {
    DLPContent content(L"HTTP-DATA", pathOf(L"c.tmp"), kKey.data(), kKey.size());
    const Bytes one{1};
    // Not open: nothing can be read or written, and position stays.
    EXPECT_EQ(failureOf([&] { content.write(one.data(), 1); }), (Failure{2, L"Write failure"}));
    EXPECT_EQ(content.position(), 0u);
    uint8_t byte = 0;
    EXPECT_EQ(failureOf([&] { content.read(&byte, 1); }),
              (Failure{2, L"Unable to read from file"}));
    EXPECT_EQ(failureOf([&] { content.seek(0, 0); }), (Failure{2, L"Unable to seek"}));

    content.open();
    EXPECT_EQ(failureOf([&] { content.seek(0, 3); }), (Failure{2, L"Unknown seek method"}));
    EXPECT_EQ(content.read(&byte, 1), 0u);
    EXPECT_EQ(content.read(&byte, 0), 0u);
    content.close(false);
    EXPECT_FALSE(content.isOpen());
    content.close(true);  // already closed: only the flag changes
    EXPECT_TRUE(content.isComplete());

    content.remove();
    EXPECT_EQ(GetFileAttributesW(content.path().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(failureOf([&] { content.remove(); }), (Failure{2, L"Delete failure"}));
    DLPFile missing(L"x", pathOf(L"missing.tmp"));
    EXPECT_EQ(failureOf([&] { missing.open(); }), (Failure{2, L"Unable to create file"}));
    DLPContent nowhere(L"x", pathOf(L"no-such-dir\\d.tmp"), nullptr, 0);
    EXPECT_EQ(failureOf([&] { nowhere.open(); }), (Failure{2, L"Unable to create file"}));
}

TEST_F(ContentTest, ClonesAreClosedCopiesAndAPlainFileReadsAsStored) {
    DLPContent content(L"HTTP-DATA", pathOf(L"d.tmp"), kKey.data(), kKey.size());
    content.open();
    const Bytes data{7, 8, 9};
    content.write(data.data(), data.size());
    content.close(true);

    std::unique_ptr<DLPFile> copy = content.clone();
    auto* contentCopy = dynamic_cast<DLPContent*>(copy.get());
    ASSERT_NE(contentCopy, nullptr);
    EXPECT_EQ(contentCopy->name(), L"HTTP-DATA");
    EXPECT_EQ(contentCopy->path(), content.path());
    EXPECT_EQ(contentCopy->key(), kKey);
    EXPECT_FALSE(contentCopy->isOpen());
    EXPECT_FALSE(contentCopy->isComplete());
    contentCopy->open();
    Bytes back(3);
    EXPECT_EQ(contentCopy->read(back.data(), 3), 3u);
    EXPECT_EQ(back, data);
    contentCopy->close(false);

    // A plain file view reads the masked bytes, and others may still open it.
    DLPFile file(L"HTTP-DATA", content.path());
    file.open();
    std::unique_ptr<DLPFile> second = file.clone();
    second->open();
    EXPECT_EQ(file.read(back.data(), 3), 3u);
    EXPECT_EQ(back, (Bytes{7 ^ 0x10, 8 ^ 0x20, 9 ^ 0x30}));
}

TEST_F(ContentTest, DestroyingAnOpenItemClosesItsFile) {
    const long before = quarl_util::ScopedHandle::openCountForTesting();
    {
        DLPContent content(L"HTTP-DATA", pathOf(L"e.tmp"), nullptr, 0);
        content.open();
        EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), before + 1);
    }
    EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), before);
    EXPECT_TRUE(DeleteFileW(pathOf(L"e.tmp").c_str())) << "the file is still held open";
}

// createContent on a client against the test agent.
class CreateContentTest : public ContentTest {
  protected:
    void TearDown() override {
        client_.reset();
        agent_.reset();
        ContentTest::TearDown();
    }
    quarl_dlp::DLPFFClient& connect(const std::optional<std::wstring>& key,
                                    const std::wstring& directory) {
        TestAgent::Script s;
        s.key = key;
        s.fileDirectory = directory;
        const std::wstring name = quarl_test::uniqueName(L"content");
        agent_ = std::make_unique<TestAgent>(name, s);
        EXPECT_EQ(agent_->start(), PipeStatus::Success);
        client_ = std::make_unique<quarl_dlp::DLPFFClient>(name, quarl_test::testTimeouts());
        std::wstring install;
        client_->connectWithConfiguration(install);
        return *client_;
    }

    std::unique_ptr<TestAgent> agent_;
    std::unique_ptr<quarl_dlp::DLPFFClient> client_;
};

TEST_F(CreateContentTest, CreatesAnEmptyClosedItemInTheDirectoryWithTheKey) {
    quarl_dlp::DLPFFClient& c = connect(std::wstring(L"A1B2C3"), directory_.path());
    std::unique_ptr<DLPContent> content = c.createContent(L"HTTP-DATA");
    EXPECT_EQ(content->name(), L"HTTP-DATA");
    EXPECT_FALSE(content->isOpen());
    EXPECT_FALSE(content->isComplete());
    EXPECT_EQ(content->key(), (Bytes{0xA1, 0xB2, 0xC3}));
    const std::vector<std::wstring> files = directory_.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], content->path());
    const std::wstring file = content->path().substr(directory_.path().size() + 1);
    EXPECT_EQ(file.substr(0, 3), L"DLP");
    EXPECT_EQ(file.substr(file.size() - 4), L".tmp");
    EXPECT_TRUE(rawBytes(content->path()).empty());
    EXPECT_FALSE(content->toMarshallable()->getIsComplete());
}

// The DACL of a file as SDDL, as the file system reports it; "" when unreadable.
std::wstring daclOf(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return L"";
    }
    wchar_t* text = nullptr;
    std::wstring sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        sddl = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sddl;
}

bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(CreateContentTest, ContentFilesAdmitOnlyTheirUserSystemAndAdministrators) {
    const std::wstring user = quarl_util::SecurityDescriptor::currentUserSid();
    ASSERT_FALSE(user.empty());
    // Protected (nothing inherited from the directory), full access for
    // exactly these three: what every content file is created with.
    const std::wstring expected = L"D:P(A;;FA;;;" + user + L")(A;;FA;;;SY)(A;;FA;;;BA)";
    EXPECT_EQ(quarl_dlp::PrivateFile::securityDescriptor(), expected);

    // What the file system reports for a created file. Windows keeps the DACL
    // as given. Wine 8 keeps no file DACL: it maps the DACL onto the Unix mode
    // bits (here 0750, no access for other Unix users) and reports a DACL made
    // from them, the user's and SYSTEM's full access and, where the mode lets
    // others read, an Everyone (WD) entry. So under Wine the check is that
    // Everyone is gone, against a file made with default security beside it.
    const std::wstring reported =
        runningUnderWine() ? L"D:(A;;FA;;;SY)(A;;FA;;;" + user + L")" : expected;
    const std::wstring control = directory_.path() + L"\\default-security.tmp";
    {
        quarl_util::ScopedHandle file(CreateFileW(control.c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.isValid());
    }
    EXPECT_NE(daclOf(control), reported) << "default security would pass this test too";
    ASSERT_TRUE(DeleteFileW(control.c_str()));

    quarl_dlp::DLPFFClient& c = connect(std::wstring(L"A1B2C3"), directory_.path());
    std::unique_ptr<DLPContent> content = c.createContent(L"HTTP-DATA");
    EXPECT_EQ(daclOf(content->path()), reported);

    // While the writer holds it open the agent may read it, nobody may write it.
    content->open();
    const Bytes data{7, 8, 9};
    content->write(data.data(), data.size());
    quarl_util::ScopedHandle writer(CreateFileW(content->path().c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer.isValid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(quarl_test::readContentFile(content->path(), L"A1B2C3"), data);
    content->close(true);

    // An item whose file was removed makes it again, just as private.
    content->remove();
    content->open();
    content->close(true);
    EXPECT_EQ(daclOf(content->path()), reported);
}

TEST(PrivateFileTest, NamesAreNewAndAPathTooLongIsRefused) {
    ContentDirectory directory;
    const std::wstring first = quarl_dlp::PrivateFile::createUnique(directory.path(), L"DLP");
    const std::wstring second =
        quarl_dlp::PrivateFile::createUnique(directory.path() + L"\\", L"DLP");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    for (const std::wstring& path : {first, second}) {
        const std::wstring file = path.substr(directory.path().size() + 1);
        EXPECT_EQ(file.find(L'\\'), std::wstring::npos);
        EXPECT_EQ(file.substr(0, 3), L"DLP");
        EXPECT_EQ(file.substr(file.size() - 4), L".tmp");
        const std::wstring digits = file.substr(3, file.size() - 7);
        EXPECT_GE(digits.size(), 1u);
        EXPECT_LE(digits.size(), 4u);
        EXPECT_EQ(digits.find_first_not_of(L"0123456789ABCDEF"), std::wstring::npos);
    }
    EXPECT_EQ(directory.files().size(), 2u);

    // As for the system's own temporary names: directory, prefix, "hhhh.tmp"
    // and the terminator within MAX_PATH.
    const std::wstring tooLong = directory.path() + L"\\" + std::wstring(MAX_PATH, L'd');
    EXPECT_EQ(quarl_dlp::PrivateFile::createUnique(tooLong, L"DLP"), L"");
    EXPECT_EQ(quarl_dlp::PrivateFile::createUnique(L"", L"DLP"), L"");
}

TEST_F(CreateContentTest, AClientWithoutAKeyWritesPlainFiles) {
    quarl_dlp::DLPFFClient& c = connect(std::nullopt, directory_.path());
    std::unique_ptr<DLPContent> content = c.createContent(L"HTTP-DATA");
    content->open();
    const Bytes data{1, 2, 3, 4, 5};
    content->write(data.data(), data.size());
    content->close(true);
    EXPECT_EQ(rawBytes(content->path()), data);
    EXPECT_EQ(content->toMarshallable()->getKey(), L"");
}

TEST_F(CreateContentTest, AMissingDirectoryCreatesNoFile) {
    quarl_dlp::DLPFFClient& c = connect(std::wstring(L"01"), directory_.path() + L"\\missing");
    EXPECT_EQ(failureOf([&] { c.createContent(L"HTTP-DATA"); }),
              (Failure{2, L"Unable to create temporary file name"}));
    EXPECT_TRUE(directory_.files().empty());
}

// A client whose new items cannot be opened: the file exists, then fails.
class UnopenableItemClient : public quarl_dlp::DLPFFClient {
  public:
    using DLPFFClient::DLPFFClient;

  protected:
    std::unique_ptr<DLPContent> makeContent(const std::wstring& name, const std::wstring& path,
                                            const std::vector<uint8_t>& key) override {
        class Unopenable : public DLPContent {
          public:
            using DLPContent::DLPContent;
            quarl_util::ScopedHandle createHandle() override {
                throw quarl_dlp::DLPException(2, L"Unable to create file");
            }
        };
        return std::make_unique<Unopenable>(name, path, key.data(), key.size());
    }
};

TEST_F(CreateContentTest, AnItemThatCannotBeOpenedLeavesNoFile) {
    TestAgent::Script s;
    s.fileDirectory = directory_.path();
    const std::wstring name = quarl_test::uniqueName(L"unopenable");
    agent_ = std::make_unique<TestAgent>(name, s);
    ASSERT_EQ(agent_->start(), PipeStatus::Success);
    UnopenableItemClient c(name, quarl_test::testTimeouts());
    std::wstring install;
    c.connectWithConfiguration(install);
    EXPECT_EQ(failureOf([&] { c.createContent(L"HTTP-DATA"); }),
              (Failure{2, L"Unable to create file"}));
    EXPECT_TRUE(directory_.files().empty()) << "the temporary file was left behind";
    c.disconnect();
}

}  // namespace
