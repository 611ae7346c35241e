/*
 * Runs one request through the policy, from its first bytes to a Decision. Once the head is known,
 * onHead settles the host, scans the URL, file name and headers, and sets up the body's chain of
 * decoder, view, window and scanner, or leaves that to the first body byte. All of these scans
 * report to one evaluator, whose scope must be set before each of them. The caller writes chunks
 * in order and then calls finish, which flushes the chain before it weighs the fired rules and the
 * budget.
 */
#include "engine/RequestScan.h"

#include "engine/PolicyEngine.h"
#include "engine/policy/HostMatcher.h"
#include "engine/policy/Redactor.h"
#include "util/Date.h"

namespace quarl_agent {

namespace {

// Bytes kept around matches in a window: what the detectors and the rules'
// context words may look at.
constexpr size_t kWindowMargin = 64;

// A scanner that looks back 10 bytes, with a context distance of 100, gives 10 + 100 + 64 = 174
// bytes kept.
size_t lookBehindFor(const DetectorScanner& scanner, const ScopePlan& plan) {
    return scanner.maxLookBehind() + plan.contextWithin + kWindowMargin;
}

size_t lookAheadFor(const DetectorScanner& scanner, const ScopePlan& plan) {
    return scanner.maxMatchLength() + plan.contextWithin + kWindowMargin;
}

}  // namespace

RequestScan::RequestScan(const PolicyEngine& engine, ScanRequest request)
    : engine_(engine), request_(std::move(request)), budget_(engine.policy().limits) {
    // A kBody request has no head to wait for, so its URL and file name are scanned during
    // construction; kHttpData waits for write or finish.
    if (request_.input == ScanRequest::Input::kBody) {
        onHead();
    }
}

RequestScan::~RequestScan() = default;

void RequestScan::setObserverForTesting(RuleEvaluator::Observer observer) {
    // Kept as well as passed on, because the evaluator may not exist until onHead makes it.
    observer_ = std::move(observer);
    if (evaluator_) {
        evaluator_->setObserverForTesting(observer_);
    }
}

void RequestScan::scanText(const ScopePlan& plan, std::string scope, std::string_view text,
                           FormDecoder::Mode mode) {
    // Returning here leaves the evaluator's former scope in place, so a caller that asks
    // foundInScope next must know that a scan took place.
    if (plan.empty() || text.empty()) {
        return;
    }
    evaluator_->setScope(plan, std::move(scope));
    DetectorScanner scanner(*plan.tables, engine_.vectorPath());
    ScanWindow window(scanner, *evaluator_, lookBehindFor(scanner, plan),
                      lookAheadFor(scanner, plan), text.size());
    FormDecoder decoder(window, mode);
    decoder.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    decoder.finish();
}

// Runs in the middle of the body's stream, with a scanner and window of its own so that the body's
// window keeps its state. The evaluator is shared and left in the aside scope; BodyView::scanAside
// sets the body's scope again.
bool RequestScan::scanAside(AsideScope scope, const std::string& path, std::string_view text) {
    const bool filename = scope == AsideScope::kFilename;
    const ScopePlan& plan = filename ? engine_.filenamePlan() : engine_.propertiesPlan();
    if (plan.empty() || text.empty()) {
        return false;
    }
    evaluator_->setScope(plan, filename ? "filename" : "properties", path);
    DetectorScanner scanner(*plan.tables, engine_.vectorPath());
    ScanWindow window(scanner, *evaluator_, lookBehindFor(scanner, plan),
                      lookAheadFor(scanner, plan), text.size());
    window.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    window.finish();
    return evaluator_->foundInScope();
}

std::string RequestScan::uploadName() const {
    if (urlRedacted_) {
        return {};
    }
    std::string_view u(request_.url);
    u = u.substr(0, u.find_first_of("?#"));
    const size_t scheme = u.find("://");
    if (scheme != std::string_view::npos) {
        u = u.substr(scheme + 3);
        u = u.substr(std::min(u.size(), u.find('/')));
    }
    // Without a slash, rfind returns npos and adding 1 wraps to 0, which keeps the whole text.
    const std::string_view name = u.substr(u.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    // Refuses "readme", ".env" and "file.", which have no dot with text on both sides.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() || name.size() > 128) {
        return {};
    }
    return std::string(name);
}

// Runs once, from the constructor, write or finish, whichever first has the head. The order
// matters: the URL may come from the head, the host from the URL, and the evaluator needs the
// host.
void RequestScan::onHead() {
    headDone_ = true;
    std::string contentType = request_.contentType;
    std::string contentEncoding = request_.contentEncoding;
    if (request_.input == ScanRequest::Input::kHttpData) {
        if (head_.isRequest()) {
            request_.method = head_.head().method();
            // A request head replaces both values even when it lacks the headers; they are then
            // empty.
            contentType = head_.head().header("Content-Type").value_or("");
            contentEncoding = head_.head().header("Content-Encoding").value_or("");
            if (request_.url.empty()) {
                const std::string host = head_.head().header("Host").value_or("");
                if (!host.empty()) {
                    request_.url = "https://" + host + head_.head().path();
                } else {
                    request_.url = head_.head().path();
                }
            }
        }
        if (head_.truncated()) {
            budget_.note("head: too long, rest scanned as body");
        }
    }
    host_ = HostMatcher::hostOf(request_.url);
    evaluator_ = std::make_unique<RuleEvaluator>(engine_, host_, request_.source);
    if (observer_) {
        evaluator_->setObserverForTesting(observer_);
    }
    const Policy& policy = engine_.policy();
    // Deny is tested first, so a host on both lists is denied.
    if (HostMatcher::matches(host_, policy.denyHosts)) {
        hostReason_ = Decision::Reason::kHostDenied;
    } else if (HostMatcher::matches(host_, policy.allowHosts)) {
        hostReason_ = Decision::Reason::kHostAllowed;
    }

    // The URL is always scanned: whatever is found in it keeps it out of
    // the decision's record.
    scanText(engine_.urlPlan(), "url", request_.url, FormDecoder::Mode::kForm);
    // Read before another scan sets the next scope; uploadName and finish depend on it.
    urlRedacted_ = evaluator_->foundInScope();
    if (!request_.fileName.empty()) {
        scanText(engine_.filenamePlan(), "filename", request_.fileName,
                 FormDecoder::Mode::kPercent);
        fileNameRedacted_ = evaluator_->foundInScope();
    }
    if (hostReason_ != Decision::Reason::kRules) {
        // The host has decided, so the body is swallowed. The sink also keeps write from making
        // decoders, which it does when body_ is null.
        body_ = std::make_unique<NullSink>();
        return;
    }
    for (const quarl_dlp::HttpDataHead::Header& h : head_.head().headers()) {
        const ScopePlan& plan = engine_.headerPlan(h.name);
        scanText(plan, "header:" + Redactor::label(h.name), h.value, FormDecoder::Mode::kPercent);
    }
    if (request_.input == ScanRequest::Input::kBody && contentType.empty() &&
        contentEncoding.empty()) {
        // A bare body of no type and no encoding is scanned raw: its decoders
        // are made at its first byte, so a scan of a URL or a name alone
        // (recordedUrl, identifiers) makes none.
        return;
    }
    startBody(contentType, contentEncoding);
    // The head reader has already consumed these first body bytes, so they must go in before write
    // passes on the rest of its chunk.
    if (!head_.bodyPrefix().empty()) {
        const std::string& prefix = head_.bodyPrefix();
        body_->write(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size());
    }
}

void RequestScan::startBody(std::string_view contentType, std::string_view contentEncoding) {
    const ScopePlan& plan = engine_.bodyPlan();
    if (plan.empty()) {
        body_ = std::make_unique<NullSink>();
        return;
    }
    evaluator_->setScope(plan, "body");
    // Each stage from here borrows the one before it, so they are made from the scanner outwards,
    // and all are members that last as long as the scan.
    bodyScanner_ = std::make_unique<DetectorScanner>(*plan.tables, engine_.vectorPath());
    bodyWindow_ =
        std::make_unique<ScanWindow>(*bodyScanner_, *evaluator_, lookBehindFor(*bodyScanner_, plan),
                                     lookAheadFor(*bodyScanner_, plan),
                                     ScanWindow::kDefaultBlockBytes, &engine_.windowBuffers());
    bodyView_ = std::make_unique<BodyView>(
        *bodyWindow_, *evaluator_, plan,
        [this](AsideScope scope, const std::string& path, std::string_view text) {
            return scanAside(scope, path, text);
        });
    const SourceRange range{source_, bodyOffset_};
    body_ = std::make_unique<BodyDecoder>(contentType, contentEncoding, *bodyView_, budget_, 0,
                                          uploadName(), engine_.vectorPath(), range);
}

void RequestScan::write(const uint8_t* data, size_t size) {
    if (finished_ || size == 0) {
        return;
    }
    const uint64_t before = written_;
    written_ += size;
    if (!headDone_) {
        const size_t used = head_.feed(data, size);
        if (!head_.done()) {
            return;
        }
        // The body starts with the bytes the head reader took as its prefix.
        bodyOffset_ = before + used - head_.bodyPrefix().size();
        // Needs bodyOffset_ set, as startBody puts it in the decoder's range. With 300 bytes
        // before this chunk, 200 used and a prefix of 50, the body starts at 300 + 200 - 50 = 450.
        onHead();
        data += used;
        size -= used;
    }
    if (size > 0) {
        // Null here means that onHead put off the decoders of a bare body.
        if (!body_) {
            startBody(request_.contentType, request_.contentEncoding);
        }
        body_->write(data, size);
    }
}

Decision RequestScan::finish() {
    Decision d;
    // A second call returns a default Decision, as the fired rules have already been taken.
    if (finished_) {
        return d;
    }
    if (!headDone_) {
        head_.finish();
        // The head reader has had every byte so far, so the total less its prefix is where the
        // body starts.
        bodyOffset_ = written_ - head_.bodyPrefix().size();
        onHead();
    }
    // Flushes text still held in the chain, which can fire more rules and add notes; both are read
    // below. A bare body without bytes has no chain.
    if (body_) {
        body_->finish();
    }
    finished_ = true;

    d.timeMilliseconds = request_.timeMilliseconds != 0 ? request_.timeMilliseconds
                                                        : quarl_util::Date::nowMilliseconds();
    d.url = request_.url;
    if (urlRedacted_) {
        d.url = Redactor::redactedUrl(request_.url);
    }
    d.fileName = fileNameRedacted_ ? std::string("[redacted]") : request_.fileName;
    d.method = Redactor::label(request_.method);
    d.session = request_.session;
    d.requestId = request_.requestId;
    d.notes = budget_.notes();
    d.bodyBytes = bodyView_ ? bodyView_->bytesSeen() : 0;
    d.reason = hostReason_;
    if (hostReason_ == Decision::Reason::kHostDenied) {
        d.verdict = Action::kBlock;
        return d;
    }
    if (hostReason_ == Decision::Reason::kHostAllowed) {
        d.verdict = Action::kAllow;
        return d;
    }
    d.rules = evaluator_->takeFiredRules();
    bool allow = false;
    bool block = false;
    bool warn = false;
    bool report = false;
    // Only the set of actions counts, not their order: block with warn gives block, and allow with
    // block gives allow.
    for (const RuleHit& h : d.rules) {
        allow = allow || h.action == Action::kAllow;
        block = block || h.action == Action::kBlock;
        warn = warn || h.action == Action::kWarn;
        report = report || h.action == Action::kReport;
    }
    // An allow rule is the policy's exception: it wins over the others.
    d.verdict = allow    ? Action::kAllow
                : block  ? Action::kBlock
                : warn   ? Action::kWarn
                : report ? Action::kReport
                         : Action::kAllow;
    // Tests for a fired allow rule, not the verdict: a request in which no rule fired also has
    // kAllow, but can still be raised.
    if (!allow) {
        applyUnreadable(d);
    }
    return d;
}

void RequestScan::applyUnreadable(Decision& d) const {
    // Each raises the verdict to at least its action: a cap reached by
    // on_limit, and anything not read whole (caps included) by unreadable.
    const auto raise = [&d](Action to, Decision::Reason reason) {
        const auto rank = [](Action a) { return a == Action::kBlock ? 2 : a == Action::kReport; };
        if (rank(to) > rank(d.verdict)) {
            d.verdict = to;
            d.reason = reason;
        }
    };
    // The limit goes first and a raise needs a higher rank, so if both actions are kBlock the
    // reason stays kLimit. With kReport here and kBlock below, the result is kBlock for
    // kUnreadable.
    if (budget_.limitReached()) {
        raise(engine_.policy().onLimit, Decision::Reason::kLimit);
    }
    if (budget_.unreadable()) {
        raise(engine_.policy().unreadable, Decision::Reason::kUnreadable);
    }
}

}  // namespace quarl_agent
