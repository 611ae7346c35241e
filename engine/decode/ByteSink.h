#pragma once

#include <cstddef>
#include <cstdint>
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
    virtual ~ByteSink() = default;
    virtual void write(const uint8_t* data, size_t size) = 0;
    virtual void finish() = 0;

    virtual void beginEntry(const std::string& /*path*/) {}
    virtual void endEntry() {}
    // Returns whether anything was found in the text, which then stays out
    // of the decision's record (a path shows "[redacted]" in its place).
    virtual bool scanAside(AsideScope /*scope*/, const std::string& /*path*/,
                           std::string_view /*text*/) {
        return false;
    }
};

// Drops everything.
class NullSink : public ByteSink {
  public:
    void write(const uint8_t*, size_t) override {}
    void finish() override {}
};

}  // namespace quarl_agent

namespace quarl_agent {

// Forwards writes to another sink but not finish(): the sink of one part of
// a body, whose end is not the end of the stream that the parts share.
class PartSink : public ByteSink {
  public:
    explicit PartSink(ByteSink& next) : next_(next) {}
    void write(const uint8_t* data, size_t size) override { next_.write(data, size); }
    void finish() override {}
    void beginEntry(const std::string& path) override { next_.beginEntry(path); }
    void endEntry() override { next_.endEntry(); }
    bool scanAside(AsideScope scope, const std::string& path, std::string_view text) override {
        return next_.scanAside(scope, path, text);
    }

  private:
    ByteSink& next_;
};

}  // namespace quarl_agent
