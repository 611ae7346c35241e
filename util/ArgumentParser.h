#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quarl_util {

// The one parser of the tools' command lines (dlp-agent, dlp-browser,
// dlp-inspect, dlp-test-agent). A tool declares its options in a table, each
// a flag or an option that takes a value, and the parser walks the
// arguments in steps: an option is found in the table, checked against
// repetition, given its value ("--name VALUE" or "--name=VALUE") and
// applied; anything that does not start with "-" is an operand, kept in
// order; "--" makes every later argument an operand. Every mistake is one
// message naming the argument: an unknown option, a missing value, an
// option given twice (unless declared repeatable), a value given to a flag.
//
// String is std::string (UTF-8 tools) or std::wstring (wide Windows tools).
// Portable; one parser belongs to one thread while it parses.
template <class String>
class ArgumentParser {
  public:
    enum class Repeat { kOnce, kMany };

    ArgumentParser& flag(const String& name, std::function<void()> apply,
                         Repeat repeat = Repeat::kOnce);
    ArgumentParser& value(const String& name, std::function<void(const String&)> apply,
                          Repeat repeat = Repeat::kOnce);

    // Parses `arguments` (without the program name). False, with `error`,
    // at the first mistake; what was applied before it stays applied.
    bool parse(const std::vector<String>& arguments, String& error);

    // The operands of the last parse, in order.
    const std::vector<String>& operands() const { return operands_; }
    // Whether the last parse met option `name`.
    bool given(const String& name) const;

  private:
    struct Option {
        String name;
        bool takesValue;
        Repeat repeat;
        std::function<void(const String&)> apply;
        bool seen = false;
    };

    Option* find(const String& name);
    // One argument at `index` (an option or an operand); advances `index`
    // past what it used.
    bool step(const std::vector<String>& arguments, size_t& index, String& error);

    std::vector<Option> options_;
    std::vector<String> operands_;
};

extern template class ArgumentParser<std::string>;
extern template class ArgumentParser<std::wstring>;

}  // namespace quarl_util
