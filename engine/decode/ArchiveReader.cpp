#include "engine/decode/ArchiveReader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "engine/decode/SniffingDecoder.h"

namespace quarl_agent {

namespace {

// Owns one libarchive read handle.
struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Gathers a properties entry's text, up to a cap.
class TextCollector : public ByteSink {
  public:
    explicit TextCollector(size_t cap) : cap_(cap) {}
    void write(const uint8_t* data, size_t size) override {
        text_.append(reinterpret_cast<const char*>(data), std::min(size, cap_ - text_.size()));
    }
    void finish() override {}
    const std::string& text() const { return text_; }

  private:
    size_t cap_;
    std::string text_;
};

// The entries whose text is a document's properties rather than its body:
// Office Open XML's docProps/ parts, OpenDocument's meta.xml.
bool isPropertiesEntry(const std::string& name) {
    return name.compare(0, 9, "docProps/") == 0 || name == "meta.xml";
}

bool endsWith(const std::string& s, std::string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// libarchive's message for a note: printable ASCII, capped. Its reading
// messages name formats and methods, not the entries' names or contents.
std::string printable(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0' && out.size() < 100; ++p) {
        out += (*p >= 0x20 && *p < 0x7f) ? *p : '?';
    }
    return out;
}

std::string joined(const std::string& container, const std::string& name) {
    return container.empty() ? name : container + "/" + name;
}

uint32_t le16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}

uint64_t le64(const uint8_t* p) {
    return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

bool hasSignature(const uint8_t* p, uint8_t third, uint8_t fourth) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

}  // namespace

// libarchive's callbacks, with access to the reader they serve.
struct ArchiveReader::Callbacks {
    static la_ssize_t read(archive*, void* self, const void** buffer) {
        return static_cast<la_ssize_t>(static_cast<ArchiveReader*>(self)->nextChunk(buffer));
    }

    // The source's side: reads at the position, seeks and skips within the
    // archive's bytes there.
    static la_ssize_t readSource(archive* a, void* self, const void** buffer) {
        auto& r = *static_cast<ArchiveReader*>(self);
        *buffer = r.sourceBuffer_.get();
        size_t got = 0;
        if (!r.sourceRead(r.position_, r.sourceBuffer_.get(), kEntryBufferBytes, got)) {
            archive_set_error(a, EIO, "the content cannot be read");
            return ARCHIVE_FATAL;
        }
        r.position_ += got;
        return static_cast<la_ssize_t>(got);
    }
    static la_int64_t seekSource(archive*, void* self, la_int64_t offset, int whence) {
        auto& r = *static_cast<ArchiveReader*>(self);
        const int64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<int64_t>(r.position_)
                                                  : static_cast<int64_t>(r.size_);
        if ((offset < 0 && -offset > base) ||
            (offset > 0 && offset > static_cast<int64_t>(r.size_) - base)) {
            return ARCHIVE_FATAL;  // before the start or past the end
        }
        r.position_ = static_cast<uint64_t>(base + offset);
        return static_cast<la_int64_t>(r.position_);
    }
    static la_int64_t skipSource(archive*, void* self, la_int64_t request) {
        auto& r = *static_cast<ArchiveReader*>(self);
        const uint64_t room = r.size_ - std::min(r.position_, r.size_);
        const uint64_t skipped = request > 0 ? std::min<uint64_t>(request, room) : 0;
        r.position_ += skipped;
        return static_cast<la_int64_t>(skipped);
    }
};

// Office Open XML's parts that hold no text a person sees: the package's
// content types and relationships, and the styles, themes, fonts and
// settings of Word, Excel and PowerPoint. Their data is in attributes,
// which a document part's reading skips anyway, so they are not read at all
// (their names still are). OpenDocument's styles.xml holds the headers and
// footers and is read.
bool ArchiveReader::holdsNoText(const std::string& name) {
    static constexpr std::string_view kParts[] = {
        "styles.xml",      "stylesWithEffects.xml", "settings.xml",
        "webSettings.xml", "fontTable.xml",         "presProps.xml",
        "viewProps.xml",   "tableStyles.xml",       "calcChain.xml",
    };
    static constexpr std::string_view kFolders[] = {"theme/", "printerSettings/"};
    if (name == "[Content_Types].xml" || endsWith(name, ".rels")) {
        return true;
    }
    const size_t slash = name.find('/');
    const std::string_view top = std::string_view(name).substr(0, slash + 1);
    if (slash == std::string::npos || (top != "word/" && top != "xl/" && top != "ppt/")) {
        return false;
    }
    const std::string_view rest = std::string_view(name).substr(slash + 1);
    for (std::string_view part : kParts) {
        if (rest == part) {
            return true;
        }
    }
    for (std::string_view folder : kFolders) {
        if (rest.compare(0, folder.size(), folder) == 0) {
            return true;
        }
    }
    return false;
}

ArchiveReader::ArchiveReader(ContentKind kind, std::string path, ByteSink& out,
                             DecodeBudget& budget, int depth, SourceRange range)
    : kind_(kind),
      path_(std::move(path)),
      out_(out),
      budget_(budget),
      depth_(depth),
      buffer_(new uint8_t[kEntryBufferBytes]),
      range_(kind == ContentKind::kZip ? range : SourceRange()) {}

ArchiveReader::~ArchiveReader() {
    // Destroyed before finish() (the scan was abandoned): end the input so
    // the reading thread stops at its next read, and wait for it.
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ArchiveReader::write(const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    if (range_.source != nullptr) {
        size_ += size;  // read from the source at finish()
        return;
    }
    if (kind_ == ContentKind::kSevenZip) {
        tooLarge_ = tooLarge_ || size > kMaxSevenZipBytes - held_.size();
        if (tooLarge_) {
            held_ = std::string();
        } else {
            held_.append(reinterpret_cast<const char*>(data), size);
        }
        return;
    }
    if (!thread_.joinable()) {
        if (size <= kHeldStreamBytes - held_.size()) {
            held_.append(reinterpret_cast<const char*>(data), size);  // read at finish()
            return;
        }
        // Too long to hold: read as it streams, from what was held on.
        thread_ = std::thread([this] { run(); });
        if (!held_.empty()) {
            offer(reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
        }
    }
    offer(data, size);
}

void ArchiveReader::offer(const uint8_t* data, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (done_ || ended_) {
        return;  // the reader has stopped: the rest is dropped
    }
    chunk_ = data;
    chunkSize_ = size;
    offered_ = true;
    changed_.notify_all();
    waitForReader(lock);
}

void ArchiveReader::waitForReader(std::unique_lock<std::mutex>& lock) {
    // The chunk is the caller's until the reader asks for the next one (it
    // may point into it until then) or stops.
    changed_.wait(lock, [this] { return done_ || (!offered_ && !inUse_); });
}

void ArchiveReader::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (range_.source != nullptr) {
        readFromSource();
        out_.finish();
        return;
    }
    if (kind_ == ContentKind::kSevenZip) {
        if (tooLarge_) {
            budget_.markUnreadable((path_.empty() ? std::string("7z") : path_) +
                                   ": a 7z over 16 MiB is not read");
        } else {
            readArchive(Input::kHeld);
        }
        out_.finish();
        return;
    }
    if (!thread_.joinable()) {
        readArchive(Input::kHeld);  // all of it was held
        out_.finish();
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return done_; });
    }
    thread_.join();
    held_ = std::string();
    out_.finish();
}

int64_t ArchiveReader::nextChunk(const void** buffer) {
    std::unique_lock<std::mutex> lock(mutex_);
    inUse_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return offered_ || ended_; });
    if (!offered_) {
        return 0;
    }
    offered_ = false;
    inUse_ = true;
    *buffer = chunk_;
    return static_cast<int64_t>(chunkSize_);
}

void ArchiveReader::run() {
    readArchive(Input::kStream);
    std::unique_lock<std::mutex> lock(mutex_);
    done_ = true;
    inUse_ = false;
    changed_.notify_all();
}

void ArchiveReader::readArchive(Input input) {
    const std::string where = path_.empty() ? std::string(contentKindName(kind_)) : path_;
    try {
        std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
        if (!a) {
            budget_.markUnreadable(where + ": out of memory");
            return;
        }
        configure(a.get(), input);
        if (open(a.get(), input) != ARCHIVE_OK) {
            // The directory's reader may refuse what the forward one reads.
            if (input != Input::kSourceSeeking) {
                unreadable(path_, a.get(), "not readable");
            }
            return;
        }
        directoryRead_ = directoryRead_ || input == Input::kSourceSeeking;
        readEntries(a.get());
    } catch (const std::exception&) {
        budget_.markUnreadable(where + ": reading failed");
    }
}

int ArchiveReader::open(archive* a, Input input) {
    switch (input) {
        case Input::kStream:
            return archive_read_open(a, this, nullptr, &Callbacks::read, nullptr);
        case Input::kHeld:
            return archive_read_open_memory(a, held_.data(), held_.size());
        case Input::kSourceSeeking:
        case Input::kSourceForward:
            break;
    }
    seeking_ = input == Input::kSourceSeeking;
    position_ = 0;
    dataEnd_ = 0;
    if (!sourceBuffer_) {
        sourceBuffer_.reset(new uint8_t[kEntryBufferBytes]);
    }
    archive_read_set_read_callback(a, &Callbacks::readSource);
    archive_read_set_skip_callback(a, &Callbacks::skipSource);
    if (seeking_) {
        archive_read_set_seek_callback(a, &Callbacks::seekSource);
    }
    archive_read_set_callback_data(a, this);
    return archive_read_open1(a);
}

void ArchiveReader::readFromSource() {
    if (directoryFits()) {
        readArchive(Input::kSourceSeeking);
    }
    // Then forward, for what the directory does not list (all of it when
    // it was not read): entries that only local headers show are read too.
    if (!budget_.limitReached() && !sourceFailed_) {
        readArchive(Input::kSourceForward);
    }
    if (sourceFailed_) {
        budget_.markUnreadable((path_.empty() ? std::string("zip") : path_) +
                               ": the content cannot be read");
    }
}

bool ArchiveReader::readByDirectory(archive* a) {
    if (seeking_ || !directoryRead_) {
        return false;
    }
    const uint64_t start = static_cast<uint64_t>(archive_filter_bytes(a, 0));
    return std::binary_search(directoryStarts_.begin(), directoryStarts_.end(), start);
}

bool ArchiveReader::sourceRead(uint64_t at, uint8_t* buffer, size_t capacity, size_t& got) {
    got = 0;
    if (at >= size_) {
        return true;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, size_ - at));
    if (sourceFailed_ || !range_.source->readAt(range_.offset + at, buffer, want, got)) {
        sourceFailed_ = true;
        return false;
    }
    got = std::min(got, want);
    return true;
}

bool ArchiveReader::directoryFits() {
    // The end record as libarchive's seeking reader finds it: the last
    // "PK 05 06" in the last kEndSearchBytes, at least 22 bytes before the
    // end; a zip64 locator ("PK 06 07") 20 bytes before it leads to the
    // zip64 end record, whose directory then counts.
    //   end record    50 4B 05 06, disk u16, directory's disk u16, entries
    //                 here u16, entries u16, directory size u32, offset u32
    //   zip64 locator 50 4B 06 07, disk u32, zip64 end record offset u64,
    //                 disks u32
    //   zip64 end     50 4B 06 06, record size u64 (less 12), versions
    //                 2 x u16, disk u32, directory's disk u32, entries here
    //                 u64, entries u64, directory size u64, offset u64
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(kEndSearchBytes, size_));
    std::string bytes(tail, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    size_t got = 0;
    if (tail < 22 || !sourceRead(size_ - tail, p, tail, got) || got != tail) {
        return false;
    }
    size_t at = tail - 22;
    while (at > 0 && !hasSignature(p + at, 5, 6)) {
        --at;
    }
    if (at == 0) {
        return false;  // no end record: read forward
    }
    const uint64_t end = size_ - tail + at;
    const std::string where = path_.empty() ? std::string("zip") : path_;
    uint64_t directoryStart = 0;
    if (at >= 20 && hasSignature(p + at - 20, 6, 7)) {
        // The zip64 end record must sit just before its locator, so that
        // what the directory's reading may cover ends there too.
        const uint64_t record = le64(p + at - 20 + 8);
        uint8_t z[56];
        if (record >= end || !sourceRead(record, z, sizeof z, got) || got != sizeof z ||
            !hasSignature(z, 6, 6) || record + le64(z + 4) + 12 != end - 20 ||
            le64(z + 48) > record) {
            budget_.note(where + ": zip64 end record out of place, read from the local headers");
            return false;
        }
        directoryStart = le64(z + 48);
    } else {
        const uint64_t size = le32(p + at + 12);
        if (size + le32(p + at + 16) > end) {
            budget_.note(where +
                         ": central directory past its end record, read from the local headers");
            return false;
        }
        directoryStart = end - size;
    }
    if (end - directoryStart > kMaxCentralDirectoryBytes) {
        budget_.note(where + ": central directory over 2 MiB, read from the local headers");
        return false;
    }
    return true;
}

void ArchiveReader::configure(archive* a, Input input) {
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_lzma(a);
    if (input == Input::kSourceSeeking) {
        // Through the central directory, which the end record has placed
        // within the cap: the entries it lists are read where they are.
        archive_read_support_format_zip_seekable(a);
        return;
    }
    // The zip reader that reads forward from the local headers: memory
    // stays fixed and time follows the bytes read, where the seeking one
    // would have to hold the body to reach the central directory.
    archive_read_support_format_zip_streamable(a);
    archive_read_support_format_tar(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_empty(a);
    // Last, for a gzip, bzip2 or xz stream of anything else (file.csv.gz).
    archive_read_support_format_raw(a);
}

void ArchiveReader::readEntries(archive* a) {
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) {
            return;
        }
        if (r < ARCHIVE_WARN) {
            // After the directory was read, the forward pass only looks
            // for more: where it loses its way is no news.
            if (seeking_ || !directoryRead_) {
                unreadable(path_, a, "broken");
            }
            return;
        }
        if (readByDirectory(a)) {
            if (archive_read_data_skip(a) != ARCHIVE_OK) {
                return;
            }
            continue;
        }
        if (!budget_.entryAllowed()) {
            return;
        }
        if (readEntry(a, entry) == Outcome::kStop) {
            return;
        }
        if (sourceFailed_) {
            return;
        }
    }
}

std::string ArchiveReader::entryPath(archive* a, archive_entry* entry, bool& raw) {
    raw = archive_format(a) == ARCHIVE_FORMAT_RAW;
    if (raw) {
        // A compressed stream of one file: its text is the stream's own.
        return path_.empty() ? std::string(contentKindName(kind_)) : path_;
    }
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) {
        name = archive_entry_pathname(entry);
    }
    std::string n = name != nullptr ? std::string(name).substr(0, kMaxNameBytes) : "?";
    if (out_.scanAside(AsideScope::kFilename, joined(path_, n), n)) {
        n = kRedactedName;
    }
    return joined(path_, n);
}

ArchiveReader::Outcome ArchiveReader::readEntry(archive* a, archive_entry* entry) {
    bool raw = false;
    const std::string path = entryPath(a, entry, raw);
    if (seeking_) {
        // Entries come in the order of their data: one that starts before
        // the last one read ended shares its bytes.
        const uint64_t start = static_cast<uint64_t>(archive_filter_bytes(a, 0));
        if (start < dataEnd_) {
            budget_.note(path + ": overlaps an entry already read, not read again");
            return Outcome::kNext;
        }
        directoryStarts_.push_back(start);  // in order: sorted
    }
    if (archive_entry_filetype(entry) != AE_IFREG) {
        return Outcome::kNext;
    }
    if (archive_entry_is_encrypted(entry)) {
        budget_.markUnreadable(path + ": encrypted");
        return archive_read_data_skip(a) == ARCHIVE_OK ? Outcome::kNext : Outcome::kStop;
    }
    const std::string name = path.substr(path_.empty() || raw ? 0 : path_.size() + 1);
    if (!raw && holdsNoText(name)) {
        return archive_read_data_skip(a) == ARCHIVE_OK ? Outcome::kNext : Outcome::kStop;
    }
    if (!raw && isPropertiesEntry(name)) {
        TextCollector text(kMaxPropertiesBytes);
        SniffingDecoder reader(MediaType(), path, text, budget_, depth_ + 1,
                               ContentOrigin::kArchiveEntry);
        const Outcome o = copyData(a, path, reader);
        reader.finish();
        out_.scanAside(AsideScope::kProperties, path, text.text());
        return o;  // copyData keeps dataEnd_
    }
    out_.beginEntry(path);
    PartSink entrySink(out_);
    SniffingDecoder reader(MediaType(), path, entrySink, budget_, depth_ + 1,
                           ContentOrigin::kArchiveEntry);
    const Outcome o = copyData(a, path, reader);
    reader.finish();
    out_.endEntry();
    return o;
}

ArchiveReader::Outcome ArchiveReader::copyData(archive* a, const std::string& path,
                                               ByteSink& reader) {
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer_.get(), kEntryBufferBytes);
        if (n <= 0) {
            // Where this entry's data ends (for the overlap check).
            dataEnd_ = std::max(dataEnd_, static_cast<uint64_t>(archive_filter_bytes(a, 0)));
        }
        if (n == 0) {
            return Outcome::kNext;
        }
        if (n < 0) {
            unreadable(path, a, "not readable");
            return n == ARCHIVE_FATAL ? Outcome::kStop : Outcome::kNext;
        }
        const size_t got = static_cast<size_t>(n);
        const size_t room = budget_.inflatedRoom(got);
        budget_.addInflated(room);
        reader.write(buffer_.get(), room);
        if (room < got) {
            budget_.reachLimit("decoded size, in " + path);
            return Outcome::kStop;
        }
    }
}

void ArchiveReader::unreadable(const std::string& path, archive* a, const char* what) {
    const char* why = archive_error_string(a);
    const std::string where = path.empty() ? std::string(contentKindName(kind_)) : path;
    budget_.markUnreadable(where + ": " + (why != nullptr ? printable(why) : std::string(what)));
}

}  // namespace quarl_agent
