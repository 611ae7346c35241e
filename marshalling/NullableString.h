#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A nullable wide-string attribute of a message, held as three members: the
// stored text, a null flag and the default that the attribute takes when it is
// absent from the input.
//
// - set(nullString constant) sets the flag and leaves the text untouched; set
//   of any other string clears the flag and copies the text. The constant is
//   recognised by identity (MarshallableConstants::isNull), never by value.
// - get() is the null-string constant (the same object) while the flag is set,
//   else the stored text. Writing get() as a string attribute therefore writes
//   the null form (count 0) for null and the text otherwise.
// - assignRead() takes what a string reader returned: nullopt (a length-0
//   string in the input) sets the flag and leaves the text untouched; a value
//   (the text read, or a copy of the default when the attribute was absent)
//   becomes the text and clears the flag.
// - Copies take the stored text and the default; the null flag of a copy is
//   always clear. Equality and hash go by the stored text only.
//
// A plain value; not thread-safe.
class NullableString {
  public:
    // Stored text and default both `defaultValue`, flag clear.
    explicit NullableString(const std::wstring& defaultValue = std::wstring());
    NullableString(const NullableString& other);
    NullableString& operator=(const NullableString& other);
    ~NullableString();

    void set(const std::wstring& value);
    const std::wstring& get() const;
    void assignRead(std::optional<std::wstring> value);

    bool isNull() const { return null_; }
    const std::wstring& storedText() const { return value_; }
    const std::wstring& defaultValue() const { return default_; }

    bool sameText(const NullableString& other) const { return value_ == other.value_; }
    // The string hash of the stored text (hashString).
    uint32_t hash() const;

  private:
    std::wstring value_;    // the stored text; kept while the flag is set
    bool null_ = false;     // true: the attribute reads and writes as null
    std::wstring default_;  // taken when the attribute is absent from the input
};
