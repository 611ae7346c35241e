// Content files named by a pipe client: only a regular file directly inside
// the content directory is read (unmasked with the connection's key) and
// deleted; everything else is refused on the opened handle. The file reads
// unmasked at any offset too, so a zip in it is read through its central
// directory.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/ContentFile.h"
#include "agent/EngineScanner.h"
#include "agent/KeptContent.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/engine/support/ZipBuilder.h"
#include "util/SecurityDescriptor.h"

namespace {

using quarl_agent::ContentFile;
using quarl_test::bytesOf;
using quarl_test::narrow;
using quarl_test::TempTree;

const std::vector<uint8_t> kKey = {0x10, 0x20, 0x30};

std::vector<uint8_t> masked(const std::string& text) {
    std::vector<uint8_t> out = bytesOf(text);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] ^= kKey[i % kKey.size()];
    }
    return out;
}

class ContentFileTest : public ::testing::Test {
  protected:
    ContentFileTest() : tree_(L"content-file") {
        content_ = tree_.makeDirectory(L"content");
        finalDir_ = ContentFile::finalDirectoryPath(content_);
        expected_.directoryFinalPath = finalDir_;
        expected_.owners = {quarl_util::SecurityDescriptor::currentUserSid()};
    }

    // Writes `text` masked as the content file `name` and opens it; null
    // (with the failure reported) when either fails.
    std::unique_ptr<ContentFile> written(const wchar_t* name, const std::string& text) {
        const std::wstring path = content_ + L"\\" + name;
        std::unique_ptr<ContentFile> file;
        std::wstring reason;
        EXPECT_TRUE(quarl_test::writeWholeFile(path, masked(text)));
        EXPECT_EQ(open(path, file, reason), ContentFile::Opened::Ok) << narrow(reason);
        return file;
    }
    ContentFile::Opened open(const std::wstring& path, std::unique_ptr<ContentFile>& file,
                             std::wstring& reason) {
        return ContentFile::open(path, expected_, quarl_dlp::ContentMask(kKey), nullptr, file,
                                 reason);
    }
    std::string readAll(ContentFile& file, size_t chunk) {
        std::string out;
        std::vector<uint8_t> buffer(chunk);
        for (;;) {
            size_t got = 0;
            EXPECT_TRUE(file.read(buffer.data(), buffer.size(), got));
            if (got == 0) {
                return out;
            }
            out.append(buffer.begin(), buffer.begin() + got);
        }
    }

    TempTree tree_;
    std::wstring content_;
    std::wstring finalDir_;
    ContentFile::Expected expected_;
};

TEST_F(ContentFileTest, TheDirectoryResolvesToItsFinalPath) {
    ASSERT_FALSE(finalDir_.empty());
    EXPECT_NE(finalDir_.back(), L'\\');
    // The final path names the same directory, however it was spelt.
    EXPECT_EQ(ContentFile::finalDirectoryPath(content_ + L"\\"), finalDir_);
    EXPECT_EQ(ContentFile::finalDirectoryPath(tree_.path(L"content\\..\\content")), finalDir_);
    EXPECT_TRUE(ContentFile::finalDirectoryPath(tree_.path(L"missing")).empty());
    ASSERT_TRUE(quarl_test::writeWholeFile(tree_.path(L"plain.txt"), bytesOf("x")));
    EXPECT_TRUE(ContentFile::finalDirectoryPath(tree_.path(L"plain.txt")).empty());
}

TEST_F(ContentFileTest, AFileInsideIsReadUnmaskedInChunksAndDeleted) {
    const std::string text = "POST /form HTTP/1.1\r\nHost: example.test\r\n\r\ncard=4111";
    const std::wstring path = content_ + L"\\DLP1A2B.tmp";
    ASSERT_TRUE(quarl_test::writeWholeFile(path, masked(text)));
    std::unique_ptr<ContentFile> file;
    std::wstring reason;
    ASSERT_EQ(open(path, file, reason), ContentFile::Opened::Ok) << narrow(reason);
    // Chunks of 7 bytes do not line up with the 3-byte key.
    EXPECT_EQ(readAll(*file, 7), text);
    EXPECT_TRUE(quarl_test::exists(path));
    EXPECT_TRUE(file->remove());
    EXPECT_FALSE(quarl_test::exists(path));
}

// --keep-content: the copy is the file as written (still masked, read from
// its start whatever the scan read), its key beside it; never written over.
TEST_F(ContentFileTest, AKeptCopyIsTheMaskedFileAndItsKeyCreatedNew) {
    const std::string text = "POST /form HTTP/1.1\r\nHost: example.test\r\n\r\ncard=4111";
    const std::wstring path = content_ + L"\\DLP1A2B.tmp";
    ASSERT_TRUE(quarl_test::writeWholeFile(path, masked(text)));
    const std::wstring kept = tree_.makeDirectory(L"kept");
    std::unique_ptr<ContentFile> file;
    std::wstring reason;
    ASSERT_EQ(open(path, file, reason), ContentFile::Opened::Ok) << narrow(reason);
    EXPECT_EQ(readAll(*file, 7), text);
    ASSERT_TRUE(
        quarl_agent::KeptContent::keep(file->handle(), kept, L"DLP1A2B.tmp", L"102030", reason))
        << narrow(reason);
    const std::vector<uint8_t> maskedBytes = masked(text);
    EXPECT_EQ(quarl_test::readWholeFile(kept + L"\\DLP1A2B.tmp"),
              std::string(maskedBytes.begin(), maskedBytes.end()));
    EXPECT_EQ(quarl_test::readWholeFile(kept + L"\\DLP1A2B.tmp.key"), "102030");
    // A second copy of the same name is refused, not written over.
    EXPECT_FALSE(
        quarl_agent::KeptContent::keep(file->handle(), kept, L"DLP1A2B.tmp", L"102030", reason));
    EXPECT_NE(narrow(reason).find("cannot be created: "), std::string::npos) << narrow(reason);
    EXPECT_TRUE(file->remove());
    EXPECT_TRUE(quarl_test::exists(kept + L"\\DLP1A2B.tmp"));
}

TEST_F(ContentFileTest, ReadsUnmaskedAtAnyOffsetBesideTheStream) {
    const std::string text = "PUT /a HTTP/1.1\r\n\r\n0123456789abcdefghij";
    const std::unique_ptr<ContentFile> file = written(L"DLP7.tmp", text);
    ASSERT_NE(file, nullptr);
    quarl_agent::SeekableSource* at = file->seekable();
    ASSERT_NE(at, nullptr);
    uint8_t front[5];
    size_t got = 0;
    ASSERT_TRUE(file->read(front, sizeof front, got));
    EXPECT_EQ(std::string(front, front + got), text.substr(0, 5));
    // Offsets at every phase of the 3-byte key, out of order, and the end.
    for (size_t offset : {31u, 1u, 20u, 2u, 36u, 0u, 40u, 41u, 1000u}) {
        SCOPED_TRACE(offset);
        uint8_t buffer[8];
        ASSERT_TRUE(at->readAt(offset, buffer, sizeof buffer, got));
        EXPECT_EQ(std::string(buffer, buffer + got),
                  offset < text.size() ? text.substr(offset, 8) : std::string());
    }
    // The stream goes on where it was.
    EXPECT_EQ(readAll(*file, 7), text.substr(5));
}

// The agent's scan of a content file: a zip upload whose entry only the
// central directory describes is found (the stream alone misses it).
TEST_F(ContentFileTest, AZipInItIsReadThroughItsCentralDirectory) {
    quarl_agent_test::ZipBuilder::Entry lost;
    lost.method = quarl_agent_test::ZipBuilder::Method::kStored;
    lost.localSizesLost = true;
    const std::string zip = quarl_agent_test::ZipBuilder()
                                .add("a.txt", "first\n")
                                .add("secret.txt", "card 4111 1111 1111 1111\n", lost)
                                .add("c.txt", "last\n")
                                .finish();
    const std::string text =
        "PUT /dav/upload.zip HTTP/1.1\r\nHost: files.example\r\n"
        "Content-Type: application/zip\r\n\r\n" +
        zip;
    const std::unique_ptr<ContentFile> file = written(L"DLP8.tmp", text);
    ASSERT_NE(file, nullptr);
    quarl_agent::BrowserScanRequest request;
    request.url = L"https://files.example/dav/upload.zip";
    const quarl_agent::ScanDecision d = quarl_agent::EngineScanner::decide(
        *quarl_agent::EngineScanner::builtInDefault(), request, file.get());
    EXPECT_EQ(d.action, quarl_agent::ScanDecision::kBlock);
    EXPECT_NE(d.decisionLine.find("\"path\":\"upload.zip/secret.txt\""), std::string::npos)
        << d.decisionLine;
}

TEST_F(ContentFileTest, ReadEndsWhenTheAgentStops) {
    const std::wstring path = content_ + L"\\DLP1.tmp";
    ASSERT_TRUE(quarl_test::writeWholeFile(path, masked("abcdef")));
    std::atomic<bool> stopping{false};
    std::unique_ptr<ContentFile> file;
    std::wstring reason;
    ASSERT_EQ(
        ContentFile::open(path, expected_, quarl_dlp::ContentMask(kKey), &stopping, file, reason),
        ContentFile::Opened::Ok);
    uint8_t buffer[2];
    size_t got = 0;
    ASSERT_TRUE(file->read(buffer, sizeof buffer, got));
    EXPECT_EQ(got, 2u);
    stopping = true;
    EXPECT_FALSE(file->read(buffer, sizeof buffer, got));
    EXPECT_EQ(got, 0u);
}

TEST_F(ContentFileTest, PathsOutsideOrNotPlainAreRefusedAndLeftAlone) {
    tree_.makeDirectory(L"other");
    tree_.makeDirectory(L"content\\sub");
    tree_.makeDirectory(L"content2");
    const std::wstring outside = tree_.path(L"outside.txt");
    const std::wstring other = tree_.path(L"other\\DLP2.tmp");
    const std::wstring nested = tree_.path(L"content\\sub\\DLP3.tmp");
    const std::wstring sibling = tree_.path(L"content2\\DLP4.tmp");
    const std::wstring inside = content_ + L"\\DLP5.tmp";
    for (const std::wstring& p : {outside, other, nested, sibling, inside}) {
        ASSERT_TRUE(quarl_test::writeWholeFile(p, bytesOf("secret")));
    }
    struct Case {
        std::wstring path;
        ContentFile::Opened expected;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {content_ + L"\\..\\outside.txt", ContentFile::Opened::Refused,
         "outside the content directory"},
        {other, ContentFile::Opened::Refused, "outside the content directory"},
        {nested, ContentFile::Opened::Refused, "outside the content directory"},
        // A directory whose name starts with the content directory's.
        {sibling, ContentFile::Opened::Refused, "outside the content directory"},
        // The long form of a local path is checked like the short one.
        {L"\\\\?\\" + other, ContentFile::Opened::Refused, "outside the content directory"},
        {L"\\\\?\\UNC\\server\\share\\DLP5.tmp", ContentFile::Opened::Refused,
         "not a plain absolute path"},
        {L"\\\\?\\GLOBALROOT\\Device\\DLP5.tmp", ContentFile::Opened::Refused,
         "not a plain absolute path"},
        {L"\\\\.\\pipe\\IPCLogServer", ContentFile::Opened::Refused, "not a plain absolute path"},
        {inside + L":stream", ContentFile::Opened::Refused, "not a plain absolute path"},
        {L"DLP5.tmp", ContentFile::Opened::Refused, "not a plain absolute path"},
        {content_ + L"/DLP5.tmp", ContentFile::Opened::Refused, "not a plain absolute path"},
        {content_ + L"\\DLP*.tmp", ContentFile::Opened::Refused, "not a plain absolute path"},
        {L"", ContentFile::Opened::Refused, "not a plain absolute path"},
        {content_ + L"\\missing.tmp", ContentFile::Opened::Unavailable, "cannot be opened"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ContentFile> file;
        std::wstring reason;
        EXPECT_EQ(open(c.path, file, reason), c.expected) << narrow(c.path);
        EXPECT_EQ(narrow(reason).rfind(c.reason, 0), 0u)
            << narrow(c.path) << ": " << narrow(reason);
        EXPECT_EQ(file, nullptr);
    }
    for (const std::wstring& p : {outside, other, nested, sibling, inside}) {
        EXPECT_EQ(quarl_test::readWholeFile(p), "secret") << narrow(p);
    }
}

TEST_F(ContentFileTest, TheLongFormOfAPathInsideIsReadAndItsOwnerDeletesTheFile) {
    const std::wstring inside = content_ + L"\\DLP6.tmp";
    ASSERT_TRUE(quarl_test::writeWholeFile(inside, bytesOf("secret")));
    std::unique_ptr<ContentFile> file;
    std::wstring reason;
    ASSERT_EQ(open(L"\\\\?\\" + inside, file, reason), ContentFile::Opened::Ok) << narrow(reason);
    uint8_t buffer[16];
    size_t got = 0;
    ASSERT_TRUE(file->read(buffer, sizeof buffer, got));
    EXPECT_EQ(got, 6u);
    // Destroyed without remove (a scan that threw, say): its owner deletes it.
    file.reset();
    EXPECT_EQ(GetFileAttributesW(inside.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ContentFileTest, DirectoriesAreNeverOpenedAsContent) {
    tree_.makeDirectory(L"content\\sub");
    // Opened without backup semantics a directory is refused by the system
    // (access denied: unavailable) or, where it opens, by its attributes.
    for (const std::wstring& p : {content_, tree_.path(L"content\\sub")}) {
        std::unique_ptr<ContentFile> file;
        std::wstring reason;
        EXPECT_NE(open(p, file, reason), ContentFile::Opened::Ok) << narrow(p);
        EXPECT_EQ(file, nullptr);
        EXPECT_TRUE(quarl_test::exists(p));
    }
}

TEST_F(ContentFileTest, ADirectorySpeltThroughDotsInsideIsAccepted) {
    tree_.makeDirectory(L"content\\sub");
    const std::wstring path = content_ + L"\\DLP6.tmp";
    ASSERT_TRUE(quarl_test::writeWholeFile(path, masked("hello")));
    std::unique_ptr<ContentFile> file;
    std::wstring reason;
    ASSERT_EQ(open(content_ + L"\\sub\\..\\DLP6.tmp", file, reason), ContentFile::Opened::Ok)
        << narrow(reason);
    EXPECT_EQ(readAll(*file, 64), "hello");
}

// A file whose owner is not the client is neither read nor deleted, and the
// handle that read its owner shared everything, so its own writer goes on.
// Wine keeps no owner of its own for files (every file shows the prefix
// user), so here the client is someone else instead; on Windows the owner is
// the creator's default owner, which another standard user cannot set.
TEST_F(ContentFileTest, AFileOfAnotherUserIsForeignNeitherReadNorDeleted) {
    const std::wstring path = content_ + L"\\DLP5.tmp";
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    expected_.owners = {L"S-1-5-21-1-2-3-1001"};
    for (int round = 0; round < 2; ++round) {  // while its writer holds it, and after
        std::unique_ptr<ContentFile> file;
        std::wstring reason;
        EXPECT_EQ(open(path, file, reason), ContentFile::Opened::Foreign) << narrow(reason);
        EXPECT_EQ(file, nullptr);
        EXPECT_NE(narrow(reason).find(", not by the client"), std::string::npos) << narrow(reason);
        if (round == 0) {
            DWORD written = 0;
            EXPECT_TRUE(WriteFile(writer, "abc", 3, &written, nullptr));
            CloseHandle(writer);
        }
    }
    EXPECT_EQ(quarl_test::readWholeFile(path), "abc");
}

TEST_F(ContentFileTest, AFileInUseByItsWriterIsUnavailable) {
    const std::wstring path = content_ + L"\\DLP7.tmp";
    // As the client's writer holds it: read and write, shared for reading only.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::unique_ptr<ContentFile> file;
    std::wstring reason;
    EXPECT_EQ(open(path, file, reason), ContentFile::Opened::Unavailable) << narrow(reason);
    CloseHandle(writer);
    EXPECT_TRUE(quarl_test::exists(path));
}

TEST_F(ContentFileTest, AHardLinkToAFileOutsideIsRefused) {
    const std::wstring outside = tree_.path(L"kept.txt");
    ASSERT_TRUE(quarl_test::writeWholeFile(outside, bytesOf("kept elsewhere")));
    const std::wstring link = content_ + L"\\DLP8.tmp";
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), outside.c_str(), nullptr))
        << "error " << GetLastError();
    std::unique_ptr<ContentFile> file;
    std::wstring reason;
    EXPECT_EQ(open(link, file, reason), ContentFile::Opened::Refused);
    EXPECT_EQ(narrow(reason), "a file with 2 links");
    EXPECT_EQ(quarl_test::readWholeFile(outside), "kept elsewhere");
}

TEST_F(ContentFileTest, ASymbolicLinkIsRefused) {
    const std::wstring outside = tree_.path(L"target.txt");
    ASSERT_TRUE(quarl_test::writeWholeFile(outside, bytesOf("target")));
    const std::wstring link = content_ + L"\\DLP9.tmp";
    if (!CreateSymbolicLinkW(link.c_str(), outside.c_str(), 0)) {
        // Wine 8 has no symbolic links of its own; Windows refuses the reparse
        // point itself (FILE_FLAG_OPEN_REPARSE_POINT, then its attribute).
        GTEST_SKIP() << "CreateSymbolicLinkW failed with " << GetLastError();
    }
    std::unique_ptr<ContentFile> file;
    std::wstring reason;
    // Windows opens the reparse point itself and refuses it by its attribute;
    // Wine 8 cannot open its own symbolic link without following it (error 2),
    // so there it is unavailable. Either way nothing behind it is read.
    EXPECT_NE(open(link, file, reason), ContentFile::Opened::Ok) << narrow(reason);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(quarl_test::readWholeFile(outside), "target");
}

}  // namespace
