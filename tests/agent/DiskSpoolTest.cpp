// The forwarding spool over the real file system: order across segments,
// the cursor across a reopen, the size limit dropping oldest first with a
// count, and recovery from a torn frame or an unusable cursor.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "agent/forward/DiskSpool.h"

namespace {

using quarl_agent::DiskSpool;
using quarl_test::TempTree;

// The framing the spool stores: the length in decimal, one space, then the message, so "abc"
// becomes "3 abc". The length counts the message alone.
std::string frameOf(const std::string& message) {
    return std::to_string(message.size()) + " " + message;
}

// Gives each number its own text of exactly `size` bytes: message(4, 100) is "m4:" and 97 times
// 'e'. The fill letter repeats every 26, so the number in front is what tells messages apart;
// `size` must leave room for it, as resize would cut it off.
std::string message(int i, size_t size) {
    std::string text = "m" + std::to_string(i) + ":";
    text.resize(size, static_cast<char>('a' + i % 26));
    return text;
}

std::vector<std::string> splitFrames(const std::string& bytes) {
    std::vector<std::string> out;
    size_t at = 0;
    size_t frameBytes = 0;
    while (at < bytes.size() &&
           DiskSpool::wholeFrame(bytes.data() + at, bytes.size() - at, frameBytes)) {
        // frameBytes covers the length prefix too, so the message is what remains after the space:
        // for "3 abc" at 0 the space is at 1 and 0 + 5 - 1 - 1 = 3 bytes are taken.
        const size_t space = bytes.find(' ', at);
        out.push_back(bytes.substr(space + 1, at + frameBytes - space - 1));
        at += frameBytes;
    }
    // A read must hand out whole frames only; half a frame at the end of a batch would stop the
    // loop early and show up here.
    EXPECT_EQ(at, bytes.size()) << "bytes after the last whole frame";
    return out;
}

// Reads everything from `from`, in batches of `batch` bytes.
std::vector<std::string> readAll(DiskSpool& spool, DiskSpool::Position& from, size_t batch) {
    std::string bytes;
    for (;;) {
        // `bytes` is never cleared, so this relies on read adding to what earlier batches left
        // there.
        const DiskSpool::Position next = spool.read(from, batch, bytes);
        // An unmoved position means there is nothing more to read. `from` then stands after the
        // last frame, and callers can commit it or go on reading from it later.
        if (next == from) {
            return splitFrames(bytes);
        }
        from = next;
    }
}

// ASSERT macros need a function returning void, and a failure leaves only this helper: the calling
// test still runs on.
void appendAll(DiskSpool& spool, int first, int count, size_t size, uint64_t* dropped = nullptr) {
    for (int i = first; i < first + count; ++i) {
        uint64_t now = 0;
        ASSERT_TRUE(spool.append(frameOf(message(i, size)), now));
        if (dropped != nullptr) {
            *dropped += now;
        }
    }
}

void openSpool(DiskSpool& spool, std::wstring* notesOut = nullptr) {
    std::wstring error;
    std::wstring notes;
    ASSERT_TRUE(spool.open(error, notes)) << quarl_test::narrow(error);
    if (notesOut != nullptr) {
        *notesOut = notes;
    }
}

TEST(DiskSpoolTest, WholeFrameTable) {
    struct Case {
        std::string bytes;
        bool whole;
        size_t frameBytes;
    };
    // "3 abc" takes 5 bytes: one digit, the space and three of message. Bytes after that belong to
    // the next frame and do not count. A short message, a leading zero, a zero length or a missing
    // space makes it no frame.
    const std::vector<Case> cases = {
        {"3 abc", true, 5}, {"3 abcdef", true, 5},      {"3 ab", false, 0},   {"03 abc", false, 0},
        {"0 ", false, 0},   {"3abc", false, 0},         {" 3 abc", false, 0}, {"", false, 0},
        {"12", false, 0},   {"1000000000 x", false, 0},  // over the nine-digit cap
    };
    for (const Case& c : cases) {
        size_t frameBytes = 0;
        EXPECT_EQ(DiskSpool::wholeFrame(c.bytes.data(), c.bytes.size(), frameBytes), c.whole)
            << c.bytes;
        if (c.whole) {
            EXPECT_EQ(frameBytes, c.frameBytes) << c.bytes;
        }
    }
}

TEST(DiskSpoolTest, ReadsEveryFrameInOrderAcrossSegmentsInAnyBatchSize) {
    // A stored frame is 504 bytes ("500 " and the message). A batch of 1 is smaller than any
    // frame, yet read must still return one or readAll would stop at once; 700 fits one frame but
    // not two.
    for (size_t batch : {size_t{1}, size_t{700}, size_t{64 * 1024}}) {
        TempTree tree(L"spool-order");
        DiskSpool spool(tree.path(L"spool"), 64 * 1024);  // 16 KiB segments
        openSpool(spool);
        appendAll(spool, 0, 150, 500);  // 75 KB: five segments, past the limit
        // Taken after the appends, because dropping old segments may have removed the place where
        // reading would have begun before.
        DiskSpool::Position at = spool.committed();
        const std::vector<std::string> frames = readAll(spool, at, batch);
        // Past the limit the oldest went: what is left is the newest, in order.
        ASSERT_FALSE(frames.empty());
        // How many frames survive depends on where segments end, so the first number is worked out
        // from the count. Were 30 dropped, 120 would be left, starting at message 30, and
        // droppedFrames would have to say 30.
        const int first = 150 - static_cast<int>(frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i], message(first + static_cast<int>(i), 500)) << "batch " << batch;
        }
        EXPECT_EQ(spool.droppedFrames(), static_cast<uint64_t>(first));
        EXPECT_LE(spool.bytes(), 64u * 1024);
    }
}

TEST(DiskSpoolTest, CommittedFramesAreNotReadAgainAfterAReopen) {
    TempTree tree(L"spool-cursor");
    {
        DiskSpool spool(tree.path(L"spool"), 1 << 20);
        openSpool(spool);
        appendAll(spool, 0, 10, 100);
        std::string bytes;
        DiskSpool::Position at = spool.committed();
        // A frame here is 104 bytes, "100 " and 100 of message. Four take 416 of the 420 allowed
        // and a fifth would need 520, so the batch ends after frame 3.
        at = spool.read(at, 4 * 105, bytes);  // frames 0 to 3
        ASSERT_EQ(splitFrames(bytes).size(), 4u);
        spool.commit(at);
        spool.commit(DiskSpool::Position{});  // never back
    }
    DiskSpool spool(tree.path(L"spool"), 1 << 20);
    openSpool(spool);
    appendAll(spool, 10, 2, 100);
    DiskSpool::Position at = spool.committed();
    const std::vector<std::string> frames = readAll(spool, at, 1 << 20);
    // Frames 4 to 9 from before the reopen and the new 10 and 11 make eight.
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames.front(), message(4, 100));
    EXPECT_EQ(frames.back(), message(11, 100));
    EXPECT_EQ(spool.droppedFrames(), 0u);
}

TEST(DiskSpoolTest, DeliveredSegmentsAreDeletedAndAppendsGoOn) {
    TempTree tree(L"spool-delete");
    DiskSpool spool(tree.path(L"spool"), 64 * 1024);
    openSpool(spool);
    // 100 frames of 504 bytes are 50,400, below the limit of 65,536, so none is dropped and all
    // 100 must be read back.
    appendAll(spool, 0, 100, 500);  // 50 KB in four segments
    DiskSpool::Position at = spool.committed();
    ASSERT_EQ(readAll(spool, at, 1 << 20).size(), 100u);
    spool.commit(at);
    EXPECT_EQ(tree.entries(L"spool").size(), 2u);  // the segment taking appends and the cursor
    appendAll(spool, 100, 3, 500);
    // `at` is still the position committed above, so it has to stay valid after the segments
    // before it are deleted.
    const std::vector<std::string> frames = readAll(spool, at, 1 << 20);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], message(100, 500));
}

TEST(DiskSpoolTest, ATornFrameIsCutOffAndAnUnusableCursorSendsFromTheOldest) {
    TempTree tree(L"spool-torn");
    const std::wstring directory = tree.path(L"spool");
    {
        DiskSpool spool(directory, 1 << 20);
        openSpool(spool);
        appendAll(spool, 0, 3, 50);
        std::string bytes;
        // A frame is 53 bytes here ("50 " and the message), so a batch of 55 holds one and the
        // cursor lands between frames 0 and 1.
        spool.commit(spool.read(spool.committed(), 55, bytes));  // frame 0 delivered
    }
    // A crash in the middle of a write, and a cursor pointing into a frame.
    const std::wstring segment = directory + L"\\0000000000000001.seg";
    // Opened with no sharing, which works only once the spool above has closed its files; hence
    // the inner scope. FILE_APPEND_DATA puts the bytes after the last frame.
    HANDLE file =
        CreateFileW(segment.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // The prefix promises 57 bytes of message but only six follow, so this can never become a
    // whole frame.
    WriteFile(file, "57 {\"half", 9, &written, nullptr);
    CloseHandle(file);
    file = CreateFileW((directory + L"\\cursor").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       0, nullptr);
    // Offset 7 lies inside frame 0, which takes up bytes 0 to 52, so no frame starts there.
    WriteFile(file, "1 7\n", 4, &written, nullptr);
    CloseHandle(file);

    DiskSpool spool(directory, 1 << 20);
    std::wstring notes;
    openSpool(spool, &notes);
    EXPECT_NE(notes.find(L"9 bytes after its last whole frame"), std::wstring::npos)
        << quarl_test::narrow(notes);
    EXPECT_NE(notes.find(L"cursor unusable"), std::wstring::npos) << quarl_test::narrow(notes);
    // Appending after the recovery shows that the torn bytes are really gone: left in place, they
    // would stand between frames 2 and 3 and spoil the framing.
    appendAll(spool, 3, 1, 50);
    DiskSpool::Position at = spool.committed();
    const std::vector<std::string> frames = readAll(spool, at, 1 << 20);
    ASSERT_EQ(frames.size(), 4u);  // frame 0 again (twice rather than lost), then 1 to 3
    EXPECT_EQ(frames[0], message(0, 50));
    EXPECT_EQ(frames[3], message(3, 50));
}

TEST(DiskSpoolTest, AFolderThatCannotBeMadeIsAnError) {
    TempTree tree(L"spool-bad");
    // Two parent folders are missing as well. The other tests let open create the spool folder
    // itself, but only where its parent exists.
    DiskSpool spool(tree.path(L"missing\\deeper\\spool"), 1 << 20);
    std::wstring error;
    std::wstring notes;
    EXPECT_FALSE(spool.open(error, notes));
    EXPECT_NE(error.find(L"cannot be created"), std::wstring::npos);
}

}  // namespace
