#include "util/ArgumentParser.h"

#include <utility>

namespace quarl_util {

namespace {

// An ASCII message text in the parser's string type.
template <class String>
String text(const char* ascii) {
    String out;
    for (const char* p = ascii; *p != '\0'; ++p) {
        out += static_cast<typename String::value_type>(*p);
    }
    return out;
}

template <class String>
bool isOption(const String& argument) {
    return argument.size() > 1 && argument[0] == '-';
}

}  // namespace

template <class String>
ArgumentParser<String>& ArgumentParser<String>::flag(const String& name,
                                                     std::function<void()> apply, Repeat repeat) {
    options_.push_back(
        Option{name, false, repeat, [apply = std::move(apply)](const String&) { apply(); }});
    return *this;
}

template <class String>
ArgumentParser<String>& ArgumentParser<String>::value(const String& name,
                                                      std::function<void(const String&)> apply,
                                                      Repeat repeat) {
    options_.push_back(Option{name, true, repeat, std::move(apply)});
    return *this;
}

template <class String>
typename ArgumentParser<String>::Option* ArgumentParser<String>::find(const String& name) {
    for (Option& option : options_) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

template <class String>
bool ArgumentParser<String>::given(const String& name) const {
    for (const Option& option : options_) {
        if (option.name == name) {
            return option.seen;
        }
    }
    return false;
}

template <class String>
bool ArgumentParser<String>::step(const std::vector<String>& arguments, size_t& index,
                                  String& error) {
    const String& argument = arguments[index++];
    if (!isOption(argument)) {
        operands_.push_back(argument);
        return true;
    }
    const size_t equals = argument.find('=');
    const String name = argument.substr(0, equals);
    Option* option = find(name);
    if (option == nullptr) {
        error = text<String>("unknown option ") + name;
        return false;
    }
    if (option->seen && option->repeat == Repeat::kOnce) {
        error = text<String>("option ") + name + text<String>(" given twice");
        return false;
    }
    option->seen = true;
    if (!option->takesValue) {
        if (equals != String::npos) {
            error = text<String>("option ") + name + text<String>(" takes no value");
            return false;
        }
        option->apply(String());
        return true;
    }
    if (equals != String::npos) {
        option->apply(argument.substr(equals + 1));
        return true;
    }
    if (index >= arguments.size()) {
        error = text<String>("option ") + name + text<String>(" needs a value");
        return false;
    }
    option->apply(arguments[index++]);
    return true;
}

template <class String>
bool ArgumentParser<String>::parse(const std::vector<String>& arguments, String& error) {
    operands_.clear();
    for (Option& option : options_) {
        option.seen = false;
    }
    size_t index = 0;
    while (index < arguments.size()) {
        if (arguments[index] == text<String>("--")) {
            operands_.insert(operands_.end(), arguments.begin() + static_cast<long>(index) + 1,
                             arguments.end());
            return true;
        }
        if (!step(arguments, index, error)) {
            return false;
        }
    }
    return true;
}

template class ArgumentParser<std::string>;
template class ArgumentParser<std::wstring>;

}  // namespace quarl_util
