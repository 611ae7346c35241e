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
#include "tests/support/FileSecurity.h"
#include "util/ScopedHandle.h"
#include "util/SecurityDescriptor.h"
#include "util/SystemErrorText.h"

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
    const Failure unopened = failureOf([&] { content.write(one.data(), 1); });
    EXPECT_EQ(unopened.code, 2);
    EXPECT_EQ(unopened.text.rfind(L"Write failure: ", 0), 0u) << unopened;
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

TEST_F(ContentTest, DestroyingAnItemClosesAndDeletesItsFileButNotItsClones) {
    const long before = quarl_util::ScopedHandle::openCountForTesting();
    const std::wstring path = pathOf(L"e.tmp");
    {
        DLPContent content(L"HTTP-DATA", path, nullptr, 0);
        content.open();
        EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), before + 1);
        content.close(true);
        std::unique_ptr<DLPFile> copy = content.clone();
        copy->open();
        copy.reset();
        EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES)
            << "a clone deleted the file";
        content.open();  // open again: the owner deletes through this handle
    }
    EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), before);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "the file stayed";
}

TEST_F(ContentTest, NeverOpensAFileItDidNotCreate) {
    const Bytes data{1, 2, 3};
    // A file that someone else put under the name first: CREATE_NEW refuses it.
    const std::wstring planted = pathOf(L"planted.tmp");
    {
        quarl_util::ScopedHandle file(CreateFileW(planted.c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.isValid());
    }
    DLPContent squatted(L"HTTP-DATA", planted, kKey.data(), kKey.size());
    EXPECT_EQ(failureOf([&] { squatted.open(); }), (Failure{2, L"Unable to create file"}));
    EXPECT_FALSE(squatted.ownsFile());

    // A file of ours, deleted and made again by someone else while the item
    // was closed: the reopen sees another file ID and writes nothing.
    DLPContent content(L"HTTP-DATA", pathOf(L"f.tmp"), kKey.data(), kKey.size());
    content.open();
    content.close(false);
    // The other file is made while ours still exists, so that the file
    // system cannot hand it our file's number again (Linux reuses inode
    // numbers, which Wine reports as file IDs; NTFS adds a sequence number).
    const std::wstring other = pathOf(L"other.tmp");
    {
        quarl_util::ScopedHandle file(CreateFileW(other.c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.isValid());
    }
    ASSERT_TRUE(DeleteFileW(content.path().c_str()));
    ASSERT_TRUE(MoveFileW(other.c_str(), content.path().c_str()));
    const Failure reopened = failureOf([&] { content.open(); });
    EXPECT_EQ(reopened.code, 2);
    EXPECT_NE(reopened.text.find(L"another file has taken its name"), std::wstring::npos)
        << reopened;
    EXPECT_TRUE(rawBytes(content.path()).empty());
    // Nor does its owner delete the other file.
    EXPECT_EQ(failureOf([&] { content.remove(); }), Failure{});
    EXPECT_NE(GetFileAttributesW(content.path().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(DeleteFileW(content.path().c_str()));
    EXPECT_TRUE(DeleteFileW(planted.c_str()));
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

TEST_F(CreateContentTest, CreatesAnEmptyItemOpenThroughItsCreationHandleWithTheKey) {
    quarl_dlp::DLPFFClient& c = connect(std::wstring(L"A1B2C3"), directory_.path());
    std::unique_ptr<DLPContent> content = c.createContent(L"HTTP-DATA");
    EXPECT_EQ(content->name(), L"HTTP-DATA");
    EXPECT_TRUE(content->isOpen()) << "the handle the file was created with is kept";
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
        quarl_test::runningUnderWine() ? L"D:(A;;FA;;;SY)(A;;FA;;;" + user + L")" : expected;
    const std::wstring control = directory_.path() + L"\\default-security.tmp";
    {
        quarl_util::ScopedHandle file(CreateFileW(control.c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.isValid());
    }
    EXPECT_NE(quarl_test::reportedDacl(control), reported)
        << "default security would pass this test too";
    ASSERT_TRUE(DeleteFileW(control.c_str()));

    quarl_dlp::DLPFFClient& c = connect(std::wstring(L"A1B2C3"), directory_.path());
    std::unique_ptr<DLPContent> content = c.createContent(L"HTTP-DATA");
    EXPECT_EQ(quarl_test::reportedDacl(content->path()), reported);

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
    EXPECT_EQ(quarl_test::reportedDacl(content->path()), reported);
}

// The name's random part: 32 upper-case hexadecimal digits.
bool hasRandomName(const std::wstring& directory, const std::wstring& path) {
    const std::wstring file = path.substr(directory.size() + 1);
    return file.size() == 3 + 32 + 4 && file.substr(0, 3) == L"DLP" &&
           file.substr(file.size() - 4) == L".tmp" &&
           file.substr(3, 32).find_first_not_of(L"0123456789ABCDEF") == std::wstring::npos;
}

TEST(PrivateFileTest, NamesAre128RandomBitsAndOnlyTooLongPathsAreRefused) {
    ContentDirectory directory;
    const quarl_util::SecurityDescriptor security(quarl_dlp::PrivateFile::securityDescriptor());
    ASSERT_TRUE(security.isValid());
    using quarl_dlp::PrivateFile;
    std::vector<std::wstring> paths;
    for (const std::wstring& folder : {directory.path(), directory.path() + L"\\"}) {
        PrivateFile::Created created = PrivateFile::create(folder, L"DLP", security);
        ASSERT_TRUE(created.ok()) << created.error;
        EXPECT_EQ(created.file.path().rfind(directory.path() + L"\\", 0), 0u);
        EXPECT_TRUE(hasRandomName(directory.path(), created.file.path()));
        EXPECT_TRUE(created.file.id().has_value());
        paths.push_back(created.file.release());
    }
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_EQ(directory.files().size(), 2u);

    // A plain path must fit MAX_PATH with the name and its terminator; a
    // long path ("\\?\") may be far longer.
    const std::wstring deep = directory.path() + L"\\" + std::wstring(200, L'd');
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    PrivateFile::Created plain = PrivateFile::create(deep, L"DLP", security);
    EXPECT_FALSE(plain.ok());
    EXPECT_EQ(plain.error, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    PrivateFile::Created longForm = PrivateFile::create(L"\\\\?\\" + deep, L"DLP", security);
    ASSERT_TRUE(longForm.ok()) << longForm.error;
    const std::wstring longPath = longForm.file.path();
    longForm.handle.reset();
    longForm.file.remove();
    EXPECT_EQ(GetFileAttributesW(longPath.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(RemoveDirectoryW((L"\\\\?\\" + deep).c_str()));
    EXPECT_FALSE(PrivateFile::create(L"", L"DLP", security).ok());
    EXPECT_FALSE(
        PrivateFile::create(directory.path(), L"DLP", quarl_util::SecurityDescriptor()).ok());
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

TEST_F(CreateContentTest, AMissingDirectoryCreatesNoFileAndSaysWhyInWords) {
    const std::wstring missing = directory_.path() + L"\\missing";
    quarl_dlp::DLPFFClient& c = connect(std::wstring(L"01"), missing);
    EXPECT_EQ(failureOf([&] { c.createContent(L"HTTP-DATA"); }),
              (Failure{2, L"Unable to create the content file in \"" + missing + L"\": " +
                              quarl_util::systemErrorText(ERROR_PATH_NOT_FOUND)}));
    EXPECT_NE(quarl_util::systemErrorText(ERROR_PATH_NOT_FOUND), L"error 3")
        << "the system has no words for it";
    EXPECT_TRUE(directory_.files().empty());
}

// A client whose items cannot be made: the file exists, then the item fails.
class UnmakeableItemClient : public quarl_dlp::DLPFFClient {
  public:
    using DLPFFClient::DLPFFClient;

  protected:
    std::unique_ptr<DLPContent> makeContent(const std::wstring&, quarl_dlp::ScopedContentFile&,
                                            quarl_util::ScopedHandle&,
                                            const std::vector<uint8_t>&) override {
        throw quarl_dlp::DLPException(2, L"Unable to create file");
    }
};

TEST_F(CreateContentTest, AnItemThatCannotBeMadeLeavesNoFile) {
    TestAgent::Script s;
    s.fileDirectory = directory_.path();
    const std::wstring name = quarl_test::uniqueName(L"unmakeable");
    agent_ = std::make_unique<TestAgent>(name, s);
    ASSERT_EQ(agent_->start(), PipeStatus::Success);
    UnmakeableItemClient c(name, quarl_test::testTimeouts());
    std::wstring install;
    c.connectWithConfiguration(install);
    EXPECT_EQ(failureOf([&] { c.createContent(L"HTTP-DATA"); }),
              (Failure{2, L"Unable to create file"}));
    EXPECT_TRUE(directory_.files().empty()) << "the content file was left behind";
    c.disconnect();
}

}  // namespace
