#pragma once

// Interface and class identifiers: 128-bit GUIDs in the usual four-part form.

#include <cstdint>
#include <cstring>

struct nsID {
    uint32_t m0;
    uint16_t m1;
    uint16_t m2;
    uint8_t m3[8];

    bool Equals(const nsID& other) const { return std::memcmp(this, &other, sizeof(nsID)) == 0; }
    bool operator==(const nsID& other) const { return Equals(other); }
    bool operator!=(const nsID& other) const { return !Equals(other); }
    // A strict order, so identifiers can key ordered maps.
    bool operator<(const nsID& other) const { return std::memcmp(this, &other, sizeof(nsID)) < 0; }
};
static_assert(sizeof(nsID) == 16, "nsID is the 16-byte GUID layout");

typedef nsID nsIID;  // identifies an interface
typedef nsID nsCID;  // identifies a class (an implementation)
