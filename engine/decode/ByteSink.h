#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quarl_agent {

// What a container path shows in place of a name that holds a secret.
inline constexpr char kRedactedName[] = "[redacted]";

// The scopes of a text that a document reader finds beside its body text.
enum class AsideScope {
    kFilename,    // an archive entry's name
    kProperties,  // a document's properties (author, title, ...)
};

// A stage of the scan pipeline: takes a stream of bytes in chunks of any
// size, then one finish(). Decoders are sinks that write what they decode
// to the next sink; the last stage scans.
//
// Direct writes, for a stage that would rather make its output in the next
// sink's memory than have it copied in: room(size) lends space for `size`
// bytes, or gives null (the stage then writes as any other), and
// commit(made) takes the first `made` bytes put there, before any other call
// on the sink. By default a sink lends a buffer of its own, up to
// kDefaultRoomBytes at a time, and commit passes what was made on through
// write(): the same copy a plain write makes. A sink that gathers bytes
// into a buffer of its own (the scan window) lends that one instead, and a
// sink that only forwards (a multipart part's) lends its next sink's.
//
// A reader that opens documents inside the stream (an archive's entries)
// also says where each one's text begins and ends, so that findings are
// placed in it: beginEntry(path) with its container path
// ("report.zip/q3.xlsx/xl/sharedStrings.xml"), its text as writes, then
// endEntry(); entries nest. It hands short texts of other scopes (an
// entry's name, a document's properties) to scanAside(). Sinks that pass
// bytes on unchanged pass these on; the scan's last stage keeps them; any
// other sink ignores them.
class ByteSink {
  public:
    static constexpr size_t kDefaultRoomBytes = 64 * 1024;

    virtual ~ByteSink() = default;
    virtual void write(const uint8_t* data, size_t size) = 0;
    virtual void finish() = 0;

    virtual uint8_t* room(size_t size) {
        if (size > kDefaultRoomBytes) {
            return nullptr;
        }
        if (!lent_) {
            lent_ = std::make_unique<uint8_t[]>(kDefaultRoomBytes);
        }
        return lent_.get();
    }
    virtual void commit(size_t made) {
        if (made > 0) {
            write(lent_.get(), made);
        }
    }

    virtual void beginEntry(const std::string& /*path*/) {}
    virtual void endEntry() {}
    // Returns whether anything was found in the text, which then stays out
    // of the decision's record (a path shows "[redacted]" in its place).
    virtual bool scanAside(AsideScope /*scope*/, const std::string& /*path*/,
                           std::string_view /*text*/) {
        return false;
    }

  private:
    std::unique_ptr<uint8_t[]> lent_;  // made on the first room() of the default
};

// Drops everything.
class NullSink : public ByteSink {
  public:
    void write(const uint8_t*, size_t) override {}
    void finish() override {}
};

// Forwards writes to another sink but not finish(): the sink of one part of
// a body, whose end is not the end of the stream that the parts share. It
// lends the next sink's room, so a part's decoder writes as directly as the
// body's would.
class PartSink : public ByteSink {
  public:
    explicit PartSink(ByteSink& next) : next_(next) {}
    void write(const uint8_t* data, size_t size) override { next_.write(data, size); }
    void finish() override {}
    uint8_t* room(size_t size) override { return next_.room(size); }
    void commit(size_t made) override { next_.commit(made); }
    void beginEntry(const std::string& path) override { next_.beginEntry(path); }
    void endEntry() override { next_.endEntry(); }
    bool scanAside(AsideScope scope, const std::string& path, std::string_view text) override {
        return next_.scanAside(scope, path, text);
    }

  private:
    ByteSink& next_;
};

}  // namespace quarl_agent
