#include "engine/decode/XmlTextReader.h"

// The library is built with DTD support (Debian's and the Windows build's
// alike); its header declares the entity-expansion caps only under this.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstddef>

namespace quarl_agent {

namespace {

constexpr size_t kMaxHeldBlanks = 1024;
constexpr std::ptrdiff_t kMaxSeparatorName = 10;  // "table-cell", the longest that ends text

// The name after its prefix, in one pass; empty when it is longer than any
// name that ends a piece of text (separatorAfter), as most names are.
std::string_view shortLocalName(const char* name) {
    const char* local = name;
    const char* p = name;
    for (; *p != '\0'; ++p) {
        if (*p == ':') {
            local = p + 1;
        }
    }
    const std::ptrdiff_t length = p - local;
    return length > kMaxSeparatorName ? std::string_view()
                                      : std::string_view(local, static_cast<size_t>(length));
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// What ends an element in the text a person sees: a line break after a
// paragraph (Word, PowerPoint, OpenDocument), a line break, a shared string
// or a row; a tab after a cell or a tab; a space for OpenDocument's <text:s>.
std::string_view separatorAfter(std::string_view name) {
    if (name == "p" || name == "h" || name == "br" || name == "cr" || name == "si" ||
        name == "row" || name == "tr" || name == "table-row" || name == "line-break") {
        return "\n";
    }
    if (name == "c" || name == "tc" || name == "tab" || name == "table-cell") {
        return "\t";
    }
    if (name == "s") {
        return " ";
    }
    return {};
}

}  // namespace

struct XmlTextReader::Parser {
    XML_Parser parser;
    Parser() : parser(XML_ParserCreate(nullptr)) {}
    ~Parser() {
        if (parser != nullptr) {
            XML_ParserFree(parser);
        }
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

// expat's handlers, with access to the reader they serve.
struct XmlTextReader::Handlers {
    // The start tag's name matters to nothing read.
    static void start(void* self, const XML_Char*, const XML_Char** attributes) {
        static_cast<XmlTextReader*>(self)->onStart(attributes);
    }
    static void end(void* self, const XML_Char* name) {
        static_cast<XmlTextReader*>(self)->onEnd(shortLocalName(name));
    }
    static void text(void* self, const XML_Char* s, int len) {
        static_cast<XmlTextReader*>(self)->onText(s, static_cast<size_t>(len));
    }
};

XmlTextReader::XmlTextReader(std::string path, ByteSink& out, DecodeBudget& budget,
                             Attributes attributes)
    : path_(std::move(path)),
      out_(out),
      budget_(budget),
      attributes_(attributes),
      parser_(std::make_unique<Parser>()) {
    XML_Parser p = parser_->parser;
    if (p == nullptr) {
        fail("out of memory");
        return;
    }
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &Handlers::start, &Handlers::end);
    XML_SetCharacterDataHandler(p, &Handlers::text);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kMaxAmplification);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(p, kExpansionThreshold);
}

XmlTextReader::~XmlTextReader() = default;

void XmlTextReader::write(const uint8_t* data, size_t size) {
    if (!started_ && size > 0) {
        const size_t take = std::min(size, kEncodingBytes - head_.size());
        head_.append(reinterpret_cast<const char*>(data), take);
        data += take;
        size -= take;
        if (head_.size() < kEncodingBytes) {
            return;
        }
        started_ = true;
        parse(reinterpret_cast<const uint8_t*>(head_.data()), head_.size(), false);
    }
    while (size > 0 && !failed_) {
        const size_t n = std::min<size_t>(size, INT_MAX / 2);
        parse(data, n, false);
        data += n;
        size -= n;
    }
}

void XmlTextReader::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (!failed_) {
        // A document shorter than the bytes held is parsed whole here.
        parse(reinterpret_cast<const uint8_t*>(head_.data()), started_ ? 0 : head_.size(), true);
    }
    out_.finish();
}

void XmlTextReader::parse(const uint8_t* data, size_t size, bool final) {
    XML_Parser p = parser_->parser;
    if (XML_Parse(p, reinterpret_cast<const char*>(data), static_cast<int>(size),
                  final ? XML_TRUE : XML_FALSE) != XML_STATUS_ERROR) {
        return;
    }
    if (failed_) {
        return;  // stopped by a handler, which said why
    }
    const XML_Error code = XML_GetErrorCode(p);
    if (code == XML_ERROR_AMPLIFICATION_LIMIT_BREACH) {
        fail("entity expansion over the cap, refused");
    } else {
        fail(std::string("not well-formed XML (") + XML_ErrorString(code) + ")");
    }
}

void XmlTextReader::onStart(const char** attributes) {
    blanks_.clear();
    textSinceTag_ = false;
    leafOpen_ = true;
    if (++depth_ > kMaxDepth) {
        fail("elements nested too deep");
        XML_StopParser(parser_->parser, XML_FALSE);
        return;
    }
    if (attributes_ == Attributes::kRead) {
        // Names and values alternate; each value on a line of its own.
        for (const char** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2) {
            if (a[1][0] != '\0') {
                emit("\n");
                emit(a[1]);
                emit("\n");
            }
        }
    }
}

void XmlTextReader::onEnd(std::string_view name) {
    // Whitespace that is all an element holds is its text (a run's space);
    // between tags it only lays out the markup.
    if (leafOpen_) {
        emit(blanks_);
    }
    blanks_.clear();
    textSinceTag_ = false;
    leafOpen_ = false;
    --depth_;
    emit(separatorAfter(name));
}

void XmlTextReader::onText(const char* text, size_t size) {
    if (!textSinceTag_) {
        size_t i = 0;
        while (i < size && isBlank(text[i])) {
            ++i;
        }
        if (i == size) {
            blanks_.append(
                text, std::min(size, kMaxHeldBlanks - std::min(kMaxHeldBlanks, blanks_.size())));
            return;
        }
        emit(blanks_);
        blanks_.clear();
        textSinceTag_ = true;
    }
    emit(std::string_view(text, size));
}

void XmlTextReader::emit(std::string_view text) {
    if (!text.empty()) {
        out_.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
}

void XmlTextReader::fail(const std::string& why) {
    failed_ = true;
    budget_.markUnreadable((path_.empty() ? std::string("xml") : path_) + ": " + why);
}

}  // namespace quarl_agent
