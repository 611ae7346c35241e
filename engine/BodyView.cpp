/*
 * Feeds decoded text into one shared scan window and keeps a stack of open entries, so that the
 * window's offset and the evaluator's scope can switch to an inner document and back.
 */
#include "engine/BodyView.h"

namespace quarl_agent {

BodyView::BodyView(ScanWindow& window, RuleEvaluator& evaluator, const ScopePlan& plan,
                   AsideScan aside)
    : window_(window), evaluator_(evaluator), plan_(plan), aside_(std::move(aside)) {}

void BodyView::write(const uint8_t* data, size_t size) {
    bytes_ += size;
    window_.write(data, size);
}

const std::string& BodyView::currentPath() const {
    static const std::string kNone;
    return levels_.empty() ? kNone : levels_.back().path;
}

void BodyView::restoreScope() {
    evaluator_.setScope(plan_, "body", currentPath());
}

void BodyView::beginEntry(const std::string& path) {
    // Read before the restart: if the window stands at 5000 here, endEntry restarts it at 5000.
    const uint64_t resumeAt = window_.bytesSeen();
    window_.restart(0);
    levels_.push_back({path, resumeAt});
    restoreScope();
}

void BodyView::endEntry() {
    if (levels_.empty()) {
        return;
    }
    window_.restart(levels_.back().resumeAt);
    levels_.pop_back();
    restoreScope();
}

bool BodyView::scanAside(AsideScope scope, const std::string& path, std::string_view text) {
    const bool found = aside_ && aside_(scope, path, text);
    // The aside scan may leave its own scope on the shared evaluator.
    restoreScope();
    return found;
}

}  // namespace quarl_agent
