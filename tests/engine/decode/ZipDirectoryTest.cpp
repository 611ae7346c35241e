// A zip that lies in a file on disk is read through its central directory
// as well as forward from its local headers: what only the directory
// reaches is found there and missed where only the stream is available, a
// directory that lies gives a note and never a hang, and the file's bytes
// are read at the offsets where the body lies in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/PolicyEngine.h"
#include "engine/RequestScan.h"
#include "engine/decode/SeekableSource.h"
#include "engine/policy/DecisionFormatter.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/ZipBuilder.h"

namespace {

using quarl_agent::Action;
using quarl_agent::Decision;
using quarl_agent::ScanRequest;
using quarl_agent_test::defaultEngine;
using quarl_agent_test::ZipBuilder;

const char kCard[] = "card 4111 1111 1111 1111\n";

// The content as a file: any offset, and a read that fails from the n-th
// call on when asked to.
class StringSource : public quarl_agent::SeekableSource {
  public:
    explicit StringSource(std::string bytes, int failFrom = -1)
        : bytes_(std::move(bytes)), failFrom_(failFrom) {}
    bool readAt(uint64_t offset, uint8_t* buffer, size_t capacity, size_t& got) override {
        got = 0;
        if (failFrom_ >= 0 && reads_++ >= failFrom_) {
            return false;
        }
        if (offset < bytes_.size()) {
            got = std::min<size_t>(capacity, bytes_.size() - static_cast<size_t>(offset));
            std::memcpy(buffer, bytes_.data() + offset, got);
        }
        return true;
    }

  private:
    std::string bytes_;
    int failFrom_;
    int reads_ = 0;
};

enum class Input { kStream, kFile };
enum class Form { kRaw, kMultipart };

// An upload of `zip` as an HTTP-DATA content (so the body starts after the
// head): a PUT of the zip, or the second part of a form; in chunks of 4 KiB,
// from a file or as a stream only.
Decision scanUpload(const std::string& zip, Input input, int failFrom = -1,
                    Form form = Form::kRaw) {
    const std::string content =
        form == Form::kRaw
            ? "PUT /dav/upload.zip HTTP/1.1\r\nHost: files.example\r\n"
              "Content-Type: application/zip\r\n\r\n" +
                  zip
            : "POST /upload HTTP/1.1\r\nHost: files.example\r\n"
              "Content-Type: multipart/form-data; boundary=XyZ\r\n\r\n"
              "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
              "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"upload.zip\"\r\n"
              "Content-Type: application/zip\r\n\r\n" +
                  zip + "\r\n--XyZ--\r\n";
    StringSource file(content, failFrom);
    ScanRequest request;
    request.session = "S1";
    request.timeMilliseconds = 1798070400123;
    auto scan = defaultEngine()->startScan(request);
    if (input == Input::kFile) {
        scan->setSeekableSource(&file);
    }
    for (size_t at = 0; at < content.size(); at += 4096) {
        scan->write(std::string_view(content).substr(at, 4096));
    }
    return scan->finish();
}

std::string firstPath(const Decision& d) {
    return d.rules.empty() || d.rules[0].matches.empty() ? "" : d.rules[0].matches[0].path;
}

bool hasNote(const Decision& d, const std::string& text) {
    for (const std::string& n : d.notes) {
        if (n.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) {
        s[k] = static_cast<char>((v >> (8 * k)) & 0xff);
    }
    return s;
}

TEST(ZipDirectoryTest, AFileIsReadThroughItsCentralDirectoryWhereAStreamIsNot) {
    ZipBuilder::Entry lost;
    lost.method = ZipBuilder::Method::kStored;
    lost.localSizesLost = true;
    ZipBuilder sizesLost;
    sizesLost.add("a.txt", "first entry\n").add("secret.txt", kCard, lost).add("c.txt", "x");
    ZipBuilder junk;
    junk.add("a.txt", "first entry\n")
        .junk("PK\x01\x02" + std::string(300, '#'))
        .add("secret.txt", kCard);
    ZipBuilder leftOut;
    leftOut.add("a.txt", "first entry\n").add("secret.txt", kCard).leaveLastOutOfDirectory();
    struct Case {
        const char* name;
        std::string zip;
        bool foundInStream;  // what the forward reader alone makes of it
    } cases[] = {
        // The local header lost the sizes of a stored entry: forward, the
        // entry is empty and its data is taken for the next header.
        {"local header without its sizes", sizesLost.finish(), false},
        // Bytes between entries that no header names, starting as a
        // directory record does: forward, the archive ends there.
        {"bytes between entries", junk.finish(), false},
        // Listed only by its local header: the forward pass after the
        // directory's still reads it.
        {"an entry the directory leaves out", leftOut.finish(), true},
        {"a well-formed zip", ZipBuilder().add("a.txt", "x").add("secret.txt", kCard).finish(),
         true},
    };
    for (const Case& c : cases) {
        for (const Form form : {Form::kRaw, Form::kMultipart}) {
            SCOPED_TRACE(std::string(c.name) + (form == Form::kRaw ? ", raw" : ", a form's part"));
            const Decision file = scanUpload(c.zip, Input::kFile, -1, form);
            EXPECT_EQ(file.verdict, Action::kBlock);
            EXPECT_EQ(firstPath(file), "upload.zip/secret.txt");
            // Read once, not once per pass.
            EXPECT_EQ(file.rules.empty() ? 0u : file.rules[0].count, 1u);
            const Decision stream = scanUpload(c.zip, Input::kStream, -1, form);
            EXPECT_EQ(firstPath(stream), c.foundInStream ? "upload.zip/secret.txt" : "");
        }
    }
}

TEST(ZipDirectoryTest, AWellFormedZipReadsTheSameFromAFileAsFromTheStream) {
    using Method = ZipBuilder::Method;
    struct Case {
        const char* name;
        ZipBuilder::Entry options;
    } cases[] = {
        {"stored", {Method::kStored}},
        {"deflated", {Method::kDeflate}},
        {"data descriptor", {Method::kDeflate, true}},
        {"stored with a data descriptor", {Method::kStored, true}},
        {"zip64 sizes", {Method::kDeflate, false, true}},
        {"encrypted", {Method::kDeflate, false, false, true}},
        {"unknown method", {Method::kDeflate, false, false, false, 99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string inner = ZipBuilder().add("in.txt", kCard).finish();
        const std::string zip = ZipBuilder()
                                    .add("a.txt", "first\n", c.options)
                                    .add("secret.txt", kCard, c.options)
                                    .add("inner.zip", inner)
                                    .finish();
        const std::string file =
            quarl_agent::DecisionFormatter::jsonLine(scanUpload(zip, Input::kFile));
        EXPECT_EQ(file, quarl_agent::DecisionFormatter::jsonLine(scanUpload(zip, Input::kStream)));
        EXPECT_NE(file.find("upload.zip/inner.zip/in.txt"), std::string::npos) << file;
    }
}

TEST(ZipDirectoryTest, ADirectoryThatLiesGivesANoteAndNeverAHang) {
    ZipBuilder pastEnd;
    pastEnd.add("a.txt", "x").add("gone.txt", "y").pointLastAt(0x7ffffff0);
    // Entry b.txt's record points into the directory itself.
    ZipBuilder intoDirectory;
    intoDirectory.add("a.txt", "x");
    const uint32_t directoryAt =
        static_cast<uint32_t>(intoDirectory.size() + 30 + 5 + std::strlen("y"));
    intoDirectory.add("b.txt", "y", {ZipBuilder::Method::kStored}).pointLastAt(directoryAt);
    // A stored entry that holds a whole second entry, which the directory
    // also lists: its data lies inside the first one's.
    const std::string inner = ZipBuilder().add("inner.txt", kCard).finish();
    ZipBuilder nested;
    nested.add("outer.bin", inner, {ZipBuilder::Method::kStored});
    nested.add("inner.txt", "unused").pointLastAt(30 + 9);
    // One entry named 60000 times: a directory over the cap.
    ZipBuilder huge;
    huge.add("secret.txt", kCard).repeatLastInDirectory(60000);
    // A zip64 locator whose end record names itself as the directory.
    std::string loop = ZipBuilder().add("secret.txt", kCard).finish();
    {
        const size_t end = loop.size() - 22;
        std::string record = "PK\x06\x06" + le32(44) + le32(0) + std::string(4, '\0') + le32(0) +
                             le32(0) + std::string(16, '\0') + le32(56) + le32(0);
        const uint32_t recordAt = static_cast<uint32_t>(end);
        record += le32(recordAt) + le32(0);  // the directory's offset: this record
        const std::string locator = "PK\x06\x07" + le32(0) + le32(recordAt) + le32(0) + le32(1);
        loop.insert(end, record + locator);
    }
    std::string tooLarge = ZipBuilder().add("secret.txt", kCard).finish();
    tooLarge.replace(tooLarge.size() - 22 + 12, 4, le32(0xfffffff0));
    struct Case {
        const char* name;
        std::string zip;
        const char* note;     // part of a note the decision must carry; "": none
        const char* foundAt;  // where the card is found, or ""
    } cases[] = {
        {"an entry past the end", pastEnd.finish(), "upload.zip: Truncated ZIP file header", ""},
        {"an entry inside the directory", intoDirectory.finish(), "upload.zip: Damaged Zip archive",
         ""},
        // Read forward instead.
        {"a directory larger than the file", tooLarge,
         "upload.zip: central directory past its end record, read from the local headers",
         "upload.zip/secret.txt"},
        {"an entry inside another", nested.finish(),
         "upload.zip/inner.txt: overlaps an entry already read", "upload.zip/outer.bin/inner.txt"},
        {"a directory over the cap", huge.finish(), "central directory over 2 MiB",
         "upload.zip/secret.txt"},
        {"a zip64 end record naming itself", loop, "", "upload.zip/secret.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decision d = scanUpload(c.zip, Input::kFile);
        if (std::strlen(c.note) > 0) {
            EXPECT_TRUE(hasNote(d, c.note)) << (d.notes.empty() ? "no note" : d.notes[0]);
        } else {
            EXPECT_TRUE(d.notes.empty()) << d.notes[0];
        }
        EXPECT_EQ(firstPath(d), c.foundAt);
    }
}

TEST(ZipDirectoryTest, AFileThatCannotBeReadIsNotedUnreadable) {
    const std::string zip = ZipBuilder().add("a.txt", "x").add("secret.txt", kCard).finish();
    // The first reads are the end record's; the entries' fail.
    const Decision d = scanUpload(zip, Input::kFile, 2);
    EXPECT_TRUE(hasNote(d, "upload.zip: the content cannot be read"))
        << (d.notes.empty() ? "no note" : d.notes[0]);
    EXPECT_EQ(d.reason, Decision::Reason::kUnreadable);
    EXPECT_NE(d.verdict, Action::kAllow);
}

}  // namespace
