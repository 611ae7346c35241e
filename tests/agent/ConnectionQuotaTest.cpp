// The sharing of a pipe's connections: per process, per user with a share
// kept for other users, and in all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/ConnectionQuota.h"

namespace {

using quarl_agent::ConnectionQuota;
using Refusal = ConnectionQuota::Refusal;

struct Ask {
    const wchar_t* user;
    uint32_t process;
    Refusal expected;
    bool reported;
};

// total 6, 2 kept for other users (a user holds at most 4), 3 per process.
TEST(ConnectionQuotaTest, OneUserNeverTakesTheOtherUsersShareNorOneProcessMoreThanItsOwn) {
    ConnectionQuota quota({6, 2, 3});
    std::vector<ConnectionQuota::Slot> slots;
    const std::vector<Ask> asks = {
        {L"S-attacker", 1, Refusal::None, false},    {L"S-attacker", 1, Refusal::None, false},
        {L"S-attacker", 1, Refusal::None, false},    {L"S-attacker", 1, Refusal::Process, true},
        {L"S-attacker", 1, Refusal::Process, false},  // reported once
        {L"S-attacker", 2, Refusal::None, false},    {L"S-attacker", 3, Refusal::User, true},
        {L"S-attacker", 4, Refusal::User, false},    {L"S-victim", 5, Refusal::None, false},
        {L"S-victim", 5, Refusal::None, false},      {L"S-third", 6, Refusal::Total, true},
    };
    for (const Ask& ask : asks) {
        SCOPED_TRACE(std::to_string(slots.size()) + " held, process " +
                     std::to_string(ask.process));
        ConnectionQuota::Slot slot;
        bool report = false;
        EXPECT_EQ(quota.acquire(ask.user, ask.process, slot, report), ask.expected);
        EXPECT_EQ(report, ask.reported);
        EXPECT_EQ(slot.held(), ask.expected == Refusal::None);
        if (slot.held()) {
            slots.push_back(std::move(slot));
        }
    }
    EXPECT_EQ(quota.inUse(), 6u);
    // A slot given back is free again, for its own user too, and a refusal
    // after that is reported anew.
    slots.erase(slots.begin());
    EXPECT_EQ(quota.inUse(), 5u);
    ConnectionQuota::Slot again;
    bool report = false;
    EXPECT_EQ(quota.acquire(L"S-attacker", 1, again, report), Refusal::None);
    ConnectionQuota::Slot refused;
    EXPECT_EQ(quota.acquire(L"S-attacker", 1, refused, report), Refusal::Process);
    EXPECT_TRUE(report);
    slots.clear();
    again = ConnectionQuota::Slot();
    EXPECT_EQ(quota.inUse(), 0u);
}

}  // namespace
