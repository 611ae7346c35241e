#pragma once

#include <cstdint>
#include <optional>

#include "util/Date.h"

// A nullable Date attribute of a message, held as three members like
// NullableString: the stored date, a null flag and the default that the
// attribute takes when it is absent from the input (the date 0 unless given).
//
// - set(nullDate constant) sets the flag and leaves the stored date untouched;
//   set of any other date clears the flag and copies it. The constant is
//   recognised by identity (MarshallableConstants::isNull), never by value.
// - get() is the null-date constant (the same object) while the flag is set,
//   else the stored date. Writing get() as a date attribute therefore writes
//   the null form (-1) for null and the milliseconds otherwise.
// - assignRead() takes what a date reader returned: nullopt (the null form in
//   the input) sets the flag and leaves the stored date untouched; a value
//   (the date read, or a copy of the default when the attribute was absent)
//   becomes the stored date and clears the flag.
// - Copies take the stored date and the default; the null flag of a copy is
//   always clear. Equality and hash go by the stored milliseconds only.
//
// A plain value; not thread-safe.
class NullableDate {
  public:
    // Stored date and default both the date 0, flag clear.
    NullableDate();
    // Stored date and default both `defaultValue`, flag clear.
    explicit NullableDate(const quarl_util::Date& defaultValue);
    NullableDate(const NullableDate& other);
    NullableDate& operator=(const NullableDate& other);
    ~NullableDate();

    void set(const quarl_util::Date& value);
    const quarl_util::Date& get() const;
    void assignRead(std::optional<quarl_util::Date> value);

    bool isNull() const { return null_; }
    const quarl_util::Date& storedValue() const { return value_; }
    const quarl_util::Date& defaultValue() const { return default_; }

    bool sameValue(const NullableDate& other) const { return value_ == other.value_; }
    // The low 32 bits of the stored milliseconds.
    uint32_t hash() const;

  private:
    quarl_util::Date value_;    // the stored date; kept while the flag is set
    bool null_ = false;         // true: the attribute reads and writes as null
    quarl_util::Date default_;  // taken when the attribute is absent from the input
};
