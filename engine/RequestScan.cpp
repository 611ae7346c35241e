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

size_t lookBehindFor(const DetectorScanner& scanner, const ScopePlan& plan) {
    return scanner.maxLookBehind() + plan.contextWithin + kWindowMargin;
}

size_t lookAheadFor(const DetectorScanner& scanner, const ScopePlan& plan) {
    return scanner.maxMatchLength() + plan.contextWithin + kWindowMargin;
}

}  // namespace

RequestScan::RequestScan(const PolicyEngine& engine, ScanRequest request)
    : engine_(engine), request_(std::move(request)), budget_(engine.policy().limits) {
    if (request_.input == ScanRequest::Input::kBody) {
        onHead();
    }
}

RequestScan::~RequestScan() = default;

void RequestScan::setObserverForTesting(RuleEvaluator::Observer observer) {
    observer_ = std::move(observer);
    if (evaluator_) {
        evaluator_->setObserverForTesting(observer_);
    }
}

void RequestScan::scanText(const ScopePlan& plan, std::string scope, std::string_view text,
                           FormDecoder::Mode mode) {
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

void RequestScan::onHead() {
    headDone_ = true;
    std::string contentType = request_.contentType;
    std::string contentEncoding = request_.contentEncoding;
    if (request_.input == ScanRequest::Input::kHttpData) {
        if (head_.isRequest()) {
            request_.method = head_.head().method();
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
    if (HostMatcher::matches(host_, policy.denyHosts)) {
        hostReason_ = Decision::Reason::kHostDenied;
    } else if (HostMatcher::matches(host_, policy.allowHosts)) {
        hostReason_ = Decision::Reason::kHostAllowed;
    }

    // The URL is always scanned: whatever is found in it keeps it out of
    // the decision's record.
    scanText(engine_.urlPlan(), "url", request_.url, FormDecoder::Mode::kForm);
    urlRedacted_ = evaluator_->foundInScope();
    if (!request_.fileName.empty()) {
        scanText(engine_.filenamePlan(), "filename", request_.fileName,
                 FormDecoder::Mode::kPercent);
        fileNameRedacted_ = evaluator_->foundInScope();
    }
    if (hostReason_ != Decision::Reason::kRules) {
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
    bodyScanner_ = std::make_unique<DetectorScanner>(*plan.tables, engine_.vectorPath());
    bodyWindow_ =
        std::make_unique<ScanWindow>(*bodyScanner_, *evaluator_, lookBehindFor(*bodyScanner_, plan),
                                     lookAheadFor(*bodyScanner_, plan));
    body_ = std::make_unique<BodyDecoder>(contentType, contentEncoding, *bodyWindow_, budget_, 0,
                                          engine_.vectorPath());
}

void RequestScan::write(const uint8_t* data, size_t size) {
    if (finished_ || size == 0) {
        return;
    }
    if (!headDone_) {
        const size_t used = head_.feed(data, size);
        if (!head_.done()) {
            return;
        }
        onHead();
        data += used;
        size -= used;
    }
    if (size > 0) {
        if (!body_) {
            startBody(request_.contentType, request_.contentEncoding);
        }
        body_->write(data, size);
    }
}

Decision RequestScan::finish() {
    Decision d;
    if (finished_) {
        return d;
    }
    if (!headDone_) {
        head_.finish();
        onHead();
    }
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
    d.bodyBytes = bodyWindow_ ? bodyWindow_->bytesSeen() : 0;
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
    if (!allow && budget_.limitReached()) {
        const Action onLimit = engine_.policy().onLimit;
        if (onLimit == Action::kBlock && d.verdict != Action::kBlock) {
            d.verdict = Action::kBlock;
            d.reason = Decision::Reason::kLimit;
        } else if (onLimit == Action::kReport && d.verdict == Action::kAllow) {
            d.verdict = Action::kReport;
            d.reason = Decision::Reason::kLimit;
        }
    }
    return d;
}

}  // namespace quarl_agent
