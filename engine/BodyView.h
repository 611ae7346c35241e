#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decode/ByteSink.h"
#include "engine/detect/ScanWindow.h"
#include "engine/policy/RuleEvaluator.h"
#include "engine/policy/ScopePlan.h"

namespace quarl_agent {

// The last stage of a request body's decoders: the body's scan window, with
// the documents inside the body kept apart. Each entry an archive reader
// opens (beginEntry) is scanned as a stream of its own, its findings placed
// at its container path and at offsets in its own text; at its end the
// scan returns to the stream around it where that one stopped. Short texts
// of other scopes (entry names, document properties) go to `aside`.
//
// Borrows the window, the evaluator and the plan. One scan, one thread at a
// time.
class BodyView : public ByteSink {
  public:
    // Scans `text` in `scope` at `path`; returns whether anything was found.
    using AsideScan =
        std::function<bool(AsideScope scope, const std::string& path, std::string_view text)>;

    BodyView(ScanWindow& window, RuleEvaluator& evaluator, const ScopePlan& plan, AsideScan aside);

    void write(const uint8_t* data, size_t size) override;
    void finish() override { window_.finish(); }
    void beginEntry(const std::string& path) override;
    void endEntry() override;
    bool scanAside(AsideScope scope, const std::string& path, std::string_view text) override;

    // Bytes of decoded text, all entries together.
    uint64_t bytesSeen() const { return bytes_; }

  private:
    struct Level {
        std::string path;       // the entry's container path
        uint64_t resumeAt = 0;  // the offset the stream around it resumes at
    };

    const std::string& currentPath() const;
    void restoreScope();

    ScanWindow& window_;
    RuleEvaluator& evaluator_;
    const ScopePlan& plan_;
    AsideScan aside_;
    std::vector<Level> levels_;  // the entries open, outermost first
    uint64_t bytes_ = 0;
};

}  // namespace quarl_agent
