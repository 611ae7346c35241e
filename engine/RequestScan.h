#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dlp/HttpDataHeadReader.h"
#include "engine/BodyView.h"
#include "engine/ScanRequest.h"
#include "engine/decode/BodyDecoder.h"
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/FormDecoder.h"
#include "engine/decode/SeekableSource.h"
#include "engine/detect/DetectorScanner.h"
#include "engine/detect/ScanWindow.h"
#include "engine/policy/Decision.h"
#include "engine/policy/RuleEvaluator.h"

namespace quarl_agent {

class PolicyEngine;

// The scan of one request, fed as a stream of chunks of any size: the head
// of an HTTP-DATA content is read (quarl_dlp::HttpDataHeadReader), the URL and each
// header value are scanned by the rules of their scopes, and the body runs
// through its decoders into the body scan as it arrives. Memory stays fixed
// whatever the size of the content: one scan window, the decoders' buffers,
// and at most the head's cap of header text.
//
// Made by PolicyEngine::startScan; borrows the engine. One thread.
class RequestScan {
  public:
    RequestScan(const PolicyEngine& engine, ScanRequest request);
    ~RequestScan();
    RequestScan(const RequestScan&) = delete;
    RequestScan& operator=(const RequestScan&) = delete;

    void write(const uint8_t* data, size_t size);
    void write(std::string_view text) {
        write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    // Ends the input and decides. Call once.
    Decision finish();
    // The content could not be read to its end (`why`: a read failed, the
    // scan was stopped at a deadline): noted, and the policy's on_limit
    // applies as for a decode cap. Before finish.
    void markIncomplete(const std::string& why) { budget_.reachLimit(why); }
    // The content written is also readable at any offset through `source`
    // (borrowed; it outlives the scan; offset 0 is the first byte written):
    // a body that is a zip is then read through its central directory.
    // Before the first write.
    void setSeekableSource(SeekableSource* source) { source_ = source; }

    void setObserverForTesting(RuleEvaluator::Observer observer);

  private:
    void startBody(std::string_view contentType, std::string_view contentEncoding);
    void onHead();
    // Scans a short text (the URL, a header value) through a URL decoder.
    void scanText(const ScopePlan& plan, std::string scope, std::string_view text,
                  FormDecoder::Mode mode);
    // Scans a document's text of another scope (an entry's name, its
    // properties) as it is, at its container path.
    bool scanAside(AsideScope scope, const std::string& path, std::string_view text);
    // The name of an upload's file, from the URL's last path segment when
    // it looks like one ("report.docx"); empty otherwise.
    std::string uploadName() const;
    // The verdict with the caps and what could not be read taken in.
    void applyUnreadable(Decision& d) const;

    const PolicyEngine& engine_;
    ScanRequest request_;
    SeekableSource* source_ = nullptr;  // not owned; may be null
    uint64_t written_ = 0;              // content bytes written so far
    uint64_t bodyOffset_ = 0;           // the body's first byte in the content
    quarl_dlp::HttpDataHeadReader head_;
    bool headDone_ = false;
    std::string host_;
    Decision::Reason hostReason_ = Decision::Reason::kRules;
    bool urlRedacted_ = false;
    bool fileNameRedacted_ = false;
    DecodeBudget budget_;
    std::unique_ptr<RuleEvaluator> evaluator_;
    std::unique_ptr<DetectorScanner> bodyScanner_;
    std::unique_ptr<ScanWindow> bodyWindow_;
    std::unique_ptr<BodyView> bodyView_;
    std::unique_ptr<ByteSink> body_;  // the first stage of the body's decoders
    bool finished_ = false;
    RuleEvaluator::Observer observer_;
};

}  // namespace quarl_agent
