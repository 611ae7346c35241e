/*
 * Queues frames in numbered segment files and records in a cursor file how far they were
 * delivered. open rebuilds the segment list and the cursor from the folder and must succeed before
 * append takes a frame. append writes to the last segment and then raises its byte count, which is
 * the limit read goes by. commit moves committed_ forward and deletes what lies behind it, while
 * an append past the size limit drops segments from the front. lock_ guards the list, the totals
 * and committed_; reader_ and readBuffer_ belong to the one reading thread.
 */
#include "agent/forward/DiskSpool.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace quarl_agent {

namespace {

constexpr size_t kMaxLengthDigits = 9;  // frames under 1 GB
constexpr const wchar_t* kCursorName = L"cursor";
constexpr const wchar_t* kCursorTemporaryName = L"cursor.tmp";
constexpr size_t kSegmentNameDigits = 16;

// Accepts exactly the names segmentPath writes: 16 lowercase hex digits and ".seg". The search
// pattern in segmentNumbers can match other names, and those must not enter the queue.
bool parseSegmentName(const std::wstring& name, uint64_t& number) {
    if (name.size() != kSegmentNameDigits + 4 ||
        name.compare(kSegmentNameDigits, 4, L".seg") != 0) {
        return false;
    }
    number = 0;
    for (size_t i = 0; i < kSegmentNameDigits; ++i) {
        const wchar_t c = name[i];
        const int digit = c >= L'0' && c <= L'9'   ? c - L'0'
                          : c >= L'a' && c <= L'f' ? c - L'a' + 10
                                                   : -1;
        if (digit < 0) {
            return false;
        }
        number = number * 16 + static_cast<uint64_t>(digit);
    }
    // Segment 0 is never used, so a default Position lies before every real one.
    return number != 0;
}

std::vector<uint64_t> segmentNumbers(const std::wstring& directory) {
    std::vector<uint64_t> out;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((directory + L"\\*.seg").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return out;
    }
    do {
        uint64_t number = 0;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            parseSegmentName(data.cFileName, number)) {
            out.push_back(number);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    // The folder listing promises no numeric order, and segments_ must be oldest first.
    std::sort(out.begin(), out.end());
    return out;
}

bool readWholeFile(const std::wstring& path, std::string& out) {
    quarl_util::ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file.isValid() || !GetFileSizeEx(file.get(), &size)) {
        return false;
    }
    out.assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < out.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - done, 1u << 20));
        // A read of 0 bytes before the expected size means the file became shorter; it counts as a
        // failure instead of looping forever.
        if (!ReadFile(file.get(), out.data() + done, want, &got, nullptr) || got == 0) {
            return false;
        }
        done += got;
    }
    return true;
}

}  // namespace

// limitBytes_ is declared before segmentBytes_ and so is ready when the quarter is taken. A limit
// of 64 MiB gives segments of 16 MiB; a limit of 8192 would give 2048, which is raised to 4096.
DiskSpool::DiskSpool(std::wstring directory, uint64_t limitBytes)
    : directory_(std::move(directory)),
      limitBytes_(std::max(limitBytes, kMinSegmentBytes)),
      segmentBytes_(std::max(limitBytes_ / 4, kMinSegmentBytes)) {}

// Reads the decimal length, the space and then checks that the payload fits: "5 hello" gives
// frameBytes 7. Leading zeros, a length of 0 and more than nine digits are refused, which also
// keeps `length` far from overflow.
bool DiskSpool::wholeFrame(const char* data, size_t size, size_t& frameBytes) {
    size_t digits = 0;
    uint64_t length = 0;
    while (digits < size && data[digits] >= '0' && data[digits] <= '9') {
        if (digits == kMaxLengthDigits || (digits == 0 && data[0] == '0')) {
            return false;
        }
        length = length * 10 + static_cast<uint64_t>(data[digits] - '0');
        ++digits;
    }
    if (digits == 0 || digits >= size || data[digits] != ' ' || length == 0) {
        return false;
    }
    // `size` is larger than `digits` here, so the subtraction cannot wrap. For "12 abc" it
    // compares 12 with 3 and refuses the frame.
    if (length > size - digits - 1) {
        return false;
    }
    frameBytes = digits + 1 + static_cast<size_t>(length);
    return true;
}

// The length of the run of whole frames at the start of `data`, and how many.
size_t DiskSpool::wholeFramesPrefix(const std::string& data, uint64_t* frames) {
    size_t at = 0;
    size_t frameBytes = 0;
    uint64_t count = 0;
    // Stops at the first thing that is not a whole frame, even if good frames follow it: "5 hello9
    // ab" gives 7 bytes and one frame.
    while (at < data.size() && wholeFrame(data.data() + at, data.size() - at, frameBytes)) {
        at += frameBytes;
        ++count;
    }
    if (frames != nullptr) {
        *frames = count;
    }
    return at;
}

std::wstring DiskSpool::segmentPath(uint64_t number) const {
    // Room for 16 digits, ".seg" and the closing null.
    wchar_t name[kSegmentNameDigits + 5];
    std::swprintf(name, sizeof name / sizeof name[0], L"%016llx.seg",
                  static_cast<unsigned long long>(number));
    return directory_ + L"\\" + name;
}

// The order matters: segments are measured first because recoverCursor checks the cursor against
// them, and startSegment then makes sure that segments_ is not empty before front() is used below.
bool DiskSpool::open(std::wstring& error, std::wstring& notes) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!CreateDirectoryW(directory_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = L"the forwarding spool folder \"" + directory_ + L"\" cannot be created";
        return false;
    }
    segments_.clear();
    totalBytes_ = 0;
    for (uint64_t number : segmentNumbers(directory_)) {
        Segment segment{number, 0};
        if (!recoverSegment(segment, notes)) {
            error = L"the forwarding spool segment \"" + segmentPath(number) + L"\" cannot be read";
            return false;
        }
        segments_.push_back(segment);
        totalBytes_ += segment.bytes;
    }
    recoverCursor(notes);
    // Appends go on in the last segment, or in the cursor's when every kept
    // segment lies before it (all delivered).
    const uint64_t next = segments_.empty() || committed_.segment > segments_.back().number
                              ? std::max<uint64_t>(committed_.segment, 1)
                              : segments_.back().number;
    if (!startSegment(next)) {
        error = L"the forwarding spool segment \"" + segmentPath(next) + L"\" cannot be opened";
        return false;
    }
    deleteBefore(committed_);
    // A cursor older than the oldest segment, such as the default one of a new folder, is moved up
    // to the first real position.
    if (committed_.segment < segments_.front().number) {
        committed_ = Position{segments_.front().number, 0};
    }
    return true;
}

// Cuts the segment back to its last whole frame.
bool DiskSpool::recoverSegment(Segment& segment, std::wstring& notes) {
    std::string data;
    if (!readWholeFile(segmentPath(segment.number), data)) {
        return false;
    }
    const size_t valid = wholeFramesPrefix(data, nullptr);
    segment.bytes = valid;
    if (valid == data.size()) {
        return true;
    }
    notes += L"forwarding spool segment " + std::to_wstring(segment.number) + L": " +
             std::to_wstring(data.size() - valid) + L" bytes after its last whole frame cut off\n";
    // The file itself is cut, not just the count: later appends go to the end of the file, and
    // leftover bytes there would put them out of step with segment.bytes.
    quarl_util::ScopedHandle file(CreateFileW(segmentPath(segment.number).c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(valid);
    return file.isValid() && SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) &&
           SetEndOfFile(file.get());
}

void DiskSpool::recoverCursor(std::wstring& notes) {
    // The fallback for a missing or unusable cursor is the start of the oldest segment, which can
    // repeat frames but skips none that are kept.
    committed_ = segments_.empty() ? Position{} : Position{segments_.front().number, 0};
    std::string text;
    if (!readWholeFile(directory_ + L"\\" + kCursorName, text)) {
        return;
    }
    unsigned long long segment = 0;
    unsigned long long offset = 0;
    char end = 0;
    const bool parsed =
        std::sscanf(text.c_str(), "%llu %llu%c", &segment, &offset, &end) == 3 && end == '\n';
    const auto found = std::find_if(segments_.begin(), segments_.end(),
                                    [&](const Segment& s) { return s.number == segment; });
    bool boundary = false;
    if (parsed && found != segments_.end() && offset <= found->bytes) {
        std::string data;
        readAt(found->number, 0, static_cast<size_t>(offset), data);
        // The offset must fall exactly between two frames, so the frames before it are walked from
        // the start of the segment. Offset 0 passes with nothing to read. A failed read shows as a
        // shorter `data`, which is why the result of readAt is not needed.
        boundary = data.size() == offset && wholeFramesPrefix(data, nullptr) == data.size();
    } else if (parsed && found == segments_.end() &&
               (segments_.empty() || segment > segments_.back().number)) {
        committed_ = Position{segment, 0};  // everything before it was delivered and deleted
        return;
    }
    if (boundary) {
        committed_ = Position{segment, offset};
    } else {
        notes += L"forwarding spool cursor unusable: sending again from the oldest frame kept\n";
    }
}

bool DiskSpool::startSegment(uint64_t number) {
    if (segments_.empty() || segments_.back().number != number) {
        segments_.push_back(Segment{number, 0});
    }
    // OPEN_ALWAYS keeps the contents of a segment taken up again after a restart and creates a new
    // one otherwise. FILE_APPEND_DATA puts each write at the end of the file. Replacing the handle
    // also closes the previous segment's.
    writer_.reset(CreateFileW(segmentPath(number).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return writer_.isValid();
}

bool DiskSpool::append(const std::string& frame, uint64_t& droppedNow) {
    droppedNow = 0;
    std::lock_guard<std::mutex> lock(lock_);
    if (segments_.empty()) {  // not open
        return false;
    }
    // An empty segment takes a frame of any size, so a frame above segmentBytes_ gets a segment to
    // itself. With segments of 4096 bytes, 4000 held and a frame of 200, the sum of 4200 starts
    // the next one.
    if (segments_.back().bytes > 0 && segments_.back().bytes + frame.size() > segmentBytes_ &&
        !startSegment(segments_.back().number + 1)) {
        return false;
    }
    if (!writer_.isValid()) {
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(writer_.get(), frame.data(), static_cast<DWORD>(frame.size()), &written,
                   nullptr) ||
        written != frame.size()) {
        // A torn frame would hide every later one: cut it off again.
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(segments_.back().bytes);
        SetFilePointerEx(writer_.get(), end, nullptr, FILE_BEGIN);
        SetEndOfFile(writer_.get());
        return false;
    }
    // Counted only after the whole frame is written. nextRange offers no bytes beyond this count,
    // so a reader working at the same time does not meet half a frame.
    segments_.back().bytes += frame.size();
    totalBytes_ += frame.size();
    // The last segment is kept even when it alone passes the limit, because writer_ has it open.
    while (totalBytes_ > limitBytes_ && segments_.size() > 1) {
        dropOldest(droppedNow);
    }
    return true;
}

// The caller holds the lock and guarantees a second segment, which becomes the new front.
void DiskSpool::dropOldest(uint64_t& droppedNow) {
    const Segment oldest = segments_.front();
    if (committed_.segment <= oldest.number) {
        const uint64_t lost =
            framesFrom(oldest, committed_.segment == oldest.number ? committed_.offset : 0);
        droppedNow += lost;
        dropped_ += lost;
        committed_ = Position{segments_[1].number, 0};
        // The cursor moves before the file goes. After a crash in between, it names the next
        // segment and open deletes the leftover one.
        writeCursor();
    }
    DeleteFileW(segmentPath(oldest.number).c_str());
    totalBytes_ -= oldest.bytes;
    segments_.pop_front();
}

uint64_t DiskSpool::framesFrom(const Segment& segment, uint64_t offset) {
    std::string data;
    if (offset >= segment.bytes ||
        !readAt(segment.number, offset, static_cast<size_t>(segment.bytes - offset), data)) {
        // An unreadable segment adds nothing, so the drop counters can be lower than the real
        // loss.
        return 0;
    }
    uint64_t frames = 0;
    wholeFramesPrefix(data, &frames);
    return frames;
}

// Opens a handle of its own because it runs inside appends on any thread, while reader_ belongs to
// the reading thread.
bool DiskSpool::readAt(uint64_t number, uint64_t offset, size_t size, std::string& out) {
    quarl_util::ScopedHandle file(
        CreateFileW(segmentPath(number).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.isValid() && readFrom(file.get(), offset, size, out);
}

bool DiskSpool::readFrom(HANDLE file, uint64_t offset, size_t size, std::string& out) {
    const size_t start = out.size();
    out.resize(start + size);
    size_t done = 0;
    while (done < size) {
        // The offset travels with each call, so the read does not depend on where the file pointer
        // stands.
        OVERLAPPED at = {};
        const uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD got = 0;
        if (!ReadFile(file, out.data() + start + done, static_cast<DWORD>(size - done), &got,
                      &at) ||
            got == 0) {
            // `out` keeps its earlier contents plus the bytes that did arrive, with no zero
            // padding left behind.
            out.resize(start + done);
            return false;
        }
        done += got;
    }
    return true;
}

// Where the next frames after `from` lie: the segment, the position and the
// bytes there; false when nothing waits. Under the lock.
bool DiskSpool::nextRange(Position& from, size_t& available) const {
    if (segments_.empty()) {  // not open
        return false;
    }
    if (from < Position{segments_.front().number, 0}) {
        from = Position{segments_.front().number, 0};
    }
    // Steps over a segment that is read to its end: with 100 bytes in segment 3 and 50 in segment
    // 4, {3, 100} becomes {4, 0} with 50 available. `from` moves in the same way when segment 4 is
    // still empty, although the result is then false.
    for (const Segment& segment : segments_) {
        if (segment.number < from.segment) {
            continue;
        }
        if (segment.number > from.segment) {
            from = Position{segment.number, 0};
        }
        if (from.offset < segment.bytes) {
            available = static_cast<size_t>(segment.bytes - from.offset);
            return true;
        }
    }
    return false;
}

// The bytes are read outside the lock, through the reader's own handle: the
// appends never wait for a read. A segment dropped meanwhile stays readable
// through a handle already open (FILE_SHARE_DELETE); one not yet opened reads
// as nothing, and the next read starts at the oldest segment kept.
DiskSpool::Position DiskSpool::read(Position from, size_t maxBytes, std::string& out) {
    size_t available = 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!nextRange(from, available)) {
            return from;
        }
    }
    std::string& data = readBuffer_;
    data.clear();
    if (!readerAt(from.segment, from.offset, std::min(available, maxBytes), data)) {
        return from;
    }
    // maxBytes can cut through a frame, so only the whole ones are handed on. With maxBytes 10 and
    // "5 hello5 world" queued, 7 bytes go out and the next read starts at the second frame.
    size_t whole = wholeFramesPrefix(data, nullptr);
    size_t frameBytes = 0;
    if (whole == 0) {  // one frame larger than maxBytes: all of it
        // readFrom adds to the end of the string, so the partial first attempt has to go before
        // the range is read again.
        data.clear();
        if (!readerAt(from.segment, from.offset, available, data) ||
            !wholeFrame(data.data(), data.size(), frameBytes)) {
            return from;
        }
        whole = frameBytes;
    }
    out.append(data, 0, whole);
    return Position{from.segment, from.offset + whole};
}

bool DiskSpool::readerAt(uint64_t number, uint64_t offset, size_t size, std::string& out) {
    // The handle stays open between reads of one segment. A failed open leaves it invalid, so the
    // next call tries again.
    if (!reader_.isValid() || readerSegment_ != number) {
        readerSegment_ = number;
        reader_.reset(CreateFileW(segmentPath(number).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!reader_.isValid()) {
            return false;
        }
    }
    return readFrom(reader_.get(), offset, size, out);
}

void DiskSpool::commit(Position upTo) {
    std::lock_guard<std::mutex> lock(lock_);
    // A late commit is ignored. If a drop has moved the cursor to {4, 0}, a commit of {3, 500}
    // must not pull it back to a deleted segment. `upTo` should be a position that read returned,
    // as it is not checked against frame starts here.
    if (upTo < committed_ || upTo == committed_) {
        return;
    }
    committed_ = upTo;
    deleteBefore(committed_);
    writeCursor();
}

// Deletes the segments before the position's, and the position's own when
// the position is at its end and a later one takes the appends.
void DiskSpool::deleteBefore(const Position& position) {
    // The last segment always stays, because appends go to it.
    while (segments_.size() > 1 && (segments_.front().number < position.segment ||
                                    (segments_.front().number == position.segment &&
                                     position.offset >= segments_.front().bytes))) {
        if (segments_.front().number == position.segment) {
            // Both callers pass committed_ itself, so this assignment also moves `position`, and
            // the loop goes on from the new place. The check above has to come first for that
            // reason.
            committed_ = Position{segments_[1].number, 0};
        }
        DeleteFileW(segmentPath(segments_.front().number).c_str());
        totalBytes_ -= segments_.front().bytes;
        segments_.pop_front();
    }
}

void DiskSpool::writeCursor() {
    const std::wstring path = directory_ + L"\\" + kCursorName;
    const std::wstring temporary = directory_ + L"\\" + kCursorTemporaryName;
    const std::string text =
        std::to_string(committed_.segment) + " " + std::to_string(committed_.offset) + "\n";
    {
        // Opened without sharing, so the handle must be closed by the end of this block before the
        // file can be renamed.
        quarl_util::ScopedHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file.isValid() ||
            !WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) ||
            written != text.size()) {
            return;  // the older cursor stays: frames may go twice, none is lost
        }
    }
    MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

DiskSpool::Position DiskSpool::committed() const {
    // Segment and offset must be copied together; without the lock a caller could get the one from
    // before a commit and the other from after it.
    std::lock_guard<std::mutex> lock(lock_);
    return committed_;
}

uint64_t DiskSpool::droppedFrames() const {
    std::lock_guard<std::mutex> lock(lock_);
    return dropped_;
}

uint64_t DiskSpool::bytes() const {
    std::lock_guard<std::mutex> lock(lock_);
    return totalBytes_;
}

}  // namespace quarl_agent
