// Writes of content items on both paths of DLPContent::write: short writes
// mask and write chunk by chunk, long ones overlap masking and writing on a
// second thread. Both must leave the same bytes on disk, and a write that
// fails part-way must leave the bytes before the failure, each masked for its
// own offset, with `position` and the file position where the write started.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "dlp/DLPContent.h"
#include "tests/dlp/DLPTestSupport.h"
#include "tests/dlp/TestAgent.h"
#include "util/ScopedHandle.h"
#include "util/SystemErrorText.h"

namespace {

using quarl_dlp::DLPContent;
using quarl_test::ContentDirectory;
using quarl_test::Failure;
using quarl_test::failureOf;
using Bytes = std::vector<uint8_t>;

constexpr size_t kChunk = DLPContent::kWriteChunkBytes;
constexpr size_t kLong = DLPContent::kOverlappedWriteMinBytes;

Bytes sampleData(size_t count, unsigned seed) {
    Bytes data(count);
    for (size_t i = 0; i < count; ++i) {
        data[i] = static_cast<uint8_t>(i * 131 + (i >> 11) + seed);
    }
    return data;
}

Bytes sampleKey(size_t length) {
    Bytes key(length);
    for (size_t i = 0; i < length; ++i) {
        key[i] = static_cast<uint8_t>(0x5A ^ (i * 37 + 1));
    }
    return key;
}

// What the file must hold, by the byte rule: byte p is data byte p XOR
// key[p mod L] (no key: as it is).
Bytes maskedByRule(const Bytes& data, const Bytes& key) {
    Bytes masked = data;
    if (!key.empty()) {
        for (size_t p = 0; p < masked.size(); ++p) {
            masked[p] ^= key[p % key.size()];
        }
    }
    return masked;
}

Bytes rawBytes(const std::wstring& path) {
    auto bytes = quarl_test::readContentFile(path, L"");
    EXPECT_TRUE(bytes.has_value()) << "cannot read the file";
    return bytes.value_or(Bytes{});
}

// A stand-in for WriteFile that runs out of room: calls go on to WriteFile
// until gAllowance bytes have been written in all; the call that reaches the
// allowance writes only what is left of it (a short write, as a full disk
// gives), and every call after that fails with ERROR_DISK_FULL, or, with
// gZeroWrites, reports success with nothing written. The overlapped path
// calls it from its writer thread, hence the atomics.
std::atomic<size_t> gAllowance{0};
std::atomic<bool> gZeroWrites{false};
std::atomic<int> gCallsAfterTheEnd{0};
constexpr int kZeroWritesBeforeFailing = 100;

BOOL WINAPI limitedWrite(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written,
                         LPOVERLAPPED overlapped) {
    const size_t left = gAllowance.load();
    if (left == 0) {
        *written = 0;
        // A writer that took the empty success for progress would call
        // again for ever; after a few calls the stand-in fails instead, and
        // the count of calls shows it.
        if (gZeroWrites.load() && ++gCallsAfterTheEnd < kZeroWritesBeforeFailing) {
            return TRUE;
        }
        if (!gZeroWrites.load()) {
            ++gCallsAfterTheEnd;
        }
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    const DWORD part = static_cast<DWORD>(std::min<size_t>(count, left));
    const BOOL ok = WriteFile(file, bytes, part, written, overlapped);
    if (ok) {
        gAllowance -= *written;
    }
    return ok;
}

class ContentWriteTest : public ::testing::Test {
  protected:
    void SetUp() override { handlesAtStart_ = quarl_util::ScopedHandle::openCountForTesting(); }
    void TearDown() override {
        EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), handlesAtStart_)
            << "kernel handles leaked";
    }
    std::wstring pathOf(const std::wstring& name) const { return directory_.path() + L"\\" + name; }

    ContentDirectory directory_;
    long handlesAtStart_ = 0;
};

TEST_F(ContentWriteTest, ShortAndLongWritesStoreEveryByteMaskedForItsOffset) {
    struct Case {
        size_t keyLength;  // 11: the register loop; 13: the word loop; 0: no key
        size_t before;     // bytes written first, so that the write starts there
        size_t count;
    };
    const Case cases[] = {
        {11, 0, kLong - 1},               // the longest write in turn
        {11, 7, kLong},                   // the shortest overlapped one
        {11, 3, kLong + 3 * kChunk + 5},  // overlapped, a short last chunk
        {13, 5, kLong + kChunk},          // a whole number of chunks
        {0, 9, kLong + 1},                // no key: the bytes as they are
        {13, 1, 2 * kChunk + 1},          // in turn, a short last chunk
    };
    int item = 0;
    for (const Case& c : cases) {
        const Bytes key = sampleKey(c.keyLength);
        DLPContent content(L"HTTP-DATA", pathOf(L"w" + std::to_wstring(item++) + L".tmp"),
                           key.data(), key.size());
        content.open();
        const Bytes data = sampleData(c.before + c.count, static_cast<unsigned>(item));
        content.write(data.data(), c.before);
        content.write(data.data() + c.before, c.count);
        EXPECT_EQ(content.position(), data.size()) << "case " << item;
        content.close(true);
        const Bytes raw = rawBytes(content.path());
        ASSERT_EQ(raw.size(), data.size()) << "case " << item;
        EXPECT_TRUE(raw == maskedByRule(data, key))
            << "case " << item << ": the file differs from the byte rule";
    }
}

TEST_F(ContentWriteTest, AFailedWriteKeepsTheBytesBeforeItAndWhereItStarted) {
    struct Case {
        size_t before;     // bytes written (for real) before the failing write
        size_t count;      // the failing write
        size_t allowance;  // bytes of it that reach the file
        bool zeroWrites;   // the end is a success that wrote nothing, not a failure
    };
    const Case cases[] = {
        {0, 100, 0, false},                      // in turn, the first call fails
        {5, 100, 40, false},                     // in turn, a short write, then a failure
        {3, 3 * kChunk + 9, kChunk, false},      // in turn, at a chunk's end
        {3, 3 * kChunk + 9, kChunk + 17, true},  // in turn, nothing written mid-chunk
        {0, kLong + 2 * kChunk, 0, false},       // overlapped, the first chunk fails
        {11, kLong + 2 * kChunk, 5 * kChunk + 123, false},       // overlapped, mid-chunk
        {11, kLong + 2 * kChunk, 5 * kChunk, true},              // overlapped, at a chunk's end
        {2, kLong + 2 * kChunk, kLong + 2 * kChunk - 1, false},  // overlapped, the last byte
    };
    const Bytes key = sampleKey(11);
    int item = 0;
    for (const Case& c : cases) {
        ++item;
        DLPContent content(L"HTTP-DATA", pathOf(L"f" + std::to_wstring(item) + L".tmp"), key.data(),
                           key.size());
        content.open();
        const Bytes data = sampleData(c.before + c.count, static_cast<unsigned>(item));
        content.write(data.data(), c.before);

        gAllowance = c.allowance;
        gZeroWrites = c.zeroWrites;
        gCallsAfterTheEnd = 0;
        content.setWriteFunctionForTesting(&limitedWrite);
        // In words, with the file: a full disk says so.
        const std::wstring why =
            c.zeroWrites ? L"nothing was written" : quarl_util::systemErrorText(ERROR_DISK_FULL);
        EXPECT_EQ(failureOf([&] { content.write(data.data() + c.before, c.count); }),
                  (Failure{2, L"Write failure: " + why + L" (content file \"" + content.path() +
                                  L"\")"}))
            << "case " << item;
        EXPECT_EQ(gCallsAfterTheEnd.load(), 1) << "case " << item << ": one call ends the write";
        EXPECT_EQ(content.position(), c.before) << "case " << item;
        // The bytes that were written stay, each masked for its own offset.
        const Bytes kept(data.begin(), data.begin() + c.before + c.allowance);
        EXPECT_TRUE(rawBytes(content.path()) == maskedByRule(kept, key))
            << "case " << item << ": the file is not the written bytes";

        // The file position went back with `position`: the same write again
        // overwrites the kept bytes and completes the item.
        content.setWriteFunctionForTesting(nullptr);
        content.write(data.data() + c.before, c.count);
        EXPECT_EQ(content.position(), data.size()) << "case " << item;
        content.close(true);
        EXPECT_TRUE(rawBytes(content.path()) == maskedByRule(data, key))
            << "case " << item << ": the repeated write did not complete the file";
    }
}

}  // namespace
