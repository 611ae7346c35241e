#include "engine/decode/ArchiveReader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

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

}  // namespace

// libarchive's callbacks, with access to the reader they serve.
struct ArchiveReader::Callbacks {
    static la_ssize_t read(archive*, void* self, const void** buffer) {
        return static_cast<la_ssize_t>(static_cast<ArchiveReader*>(self)->nextChunk(buffer));
    }
};

ArchiveReader::ArchiveReader(ContentKind kind, std::string path, ByteSink& out,
                             DecodeBudget& budget, int depth)
    : kind_(kind),
      path_(std::move(path)),
      out_(out),
      budget_(budget),
      depth_(depth),
      buffer_(new uint8_t[kEntryBufferBytes]) {
    if (kind_ != ContentKind::kSevenZip) {
        thread_ = std::thread([this] { run(); });
    }
}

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
    if (kind_ == ContentKind::kSevenZip) {
        tooLarge_ = tooLarge_ || size > kMaxSevenZipBytes - held_.size();
        if (tooLarge_) {
            held_ = std::string();
        } else {
            held_.append(reinterpret_cast<const char*>(data), size);
        }
        return;
    }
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
    if (kind_ == ContentKind::kSevenZip) {
        if (tooLarge_) {
            budget_.markUnreadable((path_.empty() ? std::string("7z") : path_) +
                                   ": a 7z over 16 MiB is not read");
        } else {
            readArchive(true);
        }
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
    readArchive(false);
    std::unique_lock<std::mutex> lock(mutex_);
    done_ = true;
    inUse_ = false;
    changed_.notify_all();
}

void ArchiveReader::readArchive(bool held) {
    const std::string where = path_.empty() ? std::string(contentKindName(kind_)) : path_;
    try {
        std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
        if (!a) {
            budget_.markUnreadable(where + ": out of memory");
            return;
        }
        configure(a.get());
        const int opened =
            held ? archive_read_open_memory(a.get(), held_.data(), held_.size())
                 : archive_read_open(a.get(), this, nullptr, &Callbacks::read, nullptr);
        if (opened != ARCHIVE_OK) {
            unreadable(path_, a.get(), "not readable");
            return;
        }
        readEntries(a.get());
    } catch (const std::exception&) {
        budget_.markUnreadable(where + ": reading failed");
    }
}

void ArchiveReader::configure(archive* a) {
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_lzma(a);
    // The zip reader that reads forward from the local headers: memory
    // stays fixed and time follows the bytes read, where the seeking one
    // would have to hold the body to reach the central directory (and
    // would read entries that overlap as many times as they are named).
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
            unreadable(path_, a, "broken");
            return;
        }
        if (!budget_.entryAllowed()) {
            return;
        }
        if (readEntry(a, entry) == Outcome::kStop) {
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
    if (archive_entry_filetype(entry) != AE_IFREG) {
        return Outcome::kNext;
    }
    if (archive_entry_is_encrypted(entry)) {
        budget_.markUnreadable(path + ": encrypted");
        return archive_read_data_skip(a) == ARCHIVE_OK ? Outcome::kNext : Outcome::kStop;
    }
    const std::string name = path.substr(path_.empty() || raw ? 0 : path_.size() + 1);
    if (!raw && isPropertiesEntry(name)) {
        TextCollector text(kMaxPropertiesBytes);
        SniffingDecoder reader(MediaType(), path, text, budget_, depth_ + 1,
                               ContentOrigin::kArchiveEntry);
        const Outcome o = copyData(a, path, reader);
        reader.finish();
        out_.scanAside(AsideScope::kProperties, path, text.text());
        return o;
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
