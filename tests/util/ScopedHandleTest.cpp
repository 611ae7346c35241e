#include "util/ScopedHandle.h"

#include <utility>

#include <gtest/gtest.h>

using quarl_util::ScopedHandle;

namespace {

HANDLE newEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

bool isOpen(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

}  // namespace

TEST(ScopedHandleTest, NullAndInvalidHandleValueHoldNothing) {
    const long start = ScopedHandle::openCountForTesting();
    for (HANDLE value : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        ScopedHandle handle(value);
        EXPECT_FALSE(handle.isValid());
        EXPECT_EQ(ScopedHandle::openCountForTesting(), start);
        EXPECT_TRUE(handle.reset());
        EXPECT_EQ(handle.take(), nullptr);
    }
    EXPECT_FALSE(ScopedHandle().isValid());
    EXPECT_EQ(ScopedHandle::openCountForTesting(), start);
}

TEST(ScopedHandleTest, ClosesOnDestructionAndCountsOpenHandles) {
    const long start = ScopedHandle::openCountForTesting();
    HANDLE raw = nullptr;
    {
        ScopedHandle handle(newEvent());
        ASSERT_TRUE(handle.isValid());
        raw = handle.get();
        EXPECT_TRUE(isOpen(raw));
        EXPECT_EQ(ScopedHandle::openCountForTesting(), start + 1);
    }
    EXPECT_FALSE(isOpen(raw));
    EXPECT_EQ(ScopedHandle::openCountForTesting(), start);
}

TEST(ScopedHandleTest, TakeGivesUpOwnershipWithoutClosing) {
    const long start = ScopedHandle::openCountForTesting();
    HANDLE raw = nullptr;
    {
        ScopedHandle handle(newEvent());
        raw = handle.take();
        EXPECT_FALSE(handle.isValid());
        EXPECT_EQ(ScopedHandle::openCountForTesting(), start);
    }
    EXPECT_TRUE(isOpen(raw));
    ScopedHandle(raw).reset();  // hand it back to an owner to close it
    EXPECT_FALSE(isOpen(raw));
}

TEST(ScopedHandleTest, ResetAndMoveCloseTheHandleTheyReplace) {
    const long start = ScopedHandle::openCountForTesting();
    ScopedHandle a(newEvent());
    const HANDLE first = a.get();
    EXPECT_TRUE(a.reset(newEvent()));
    EXPECT_FALSE(isOpen(first));
    EXPECT_EQ(ScopedHandle::openCountForTesting(), start + 1);

    ScopedHandle b(std::move(a));
    EXPECT_FALSE(a.isValid());
    EXPECT_TRUE(b.isValid());
    ScopedHandle c(newEvent());
    const HANDLE replaced = c.get();
    const HANDLE moved = b.get();
    c = std::move(b);
    EXPECT_FALSE(isOpen(replaced));
    EXPECT_EQ(c.get(), moved);
    EXPECT_EQ(ScopedHandle::openCountForTesting(), start + 1);
    c.reset();
    EXPECT_FALSE(isOpen(moved));
    EXPECT_EQ(ScopedHandle::openCountForTesting(), start);
}

TEST(ScopedHandleTest, ClosingLeavesLastErrorAsItWas) {
    {
        ScopedHandle handle(newEvent());
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A value that is no handle of this process: closing it fails, which reset
    // reports, and the caller's error is still kept.
    const long start = ScopedHandle::openCountForTesting();
    ScopedHandle bogus(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7FFFFFF0)));
    SetLastError(ERROR_PIPE_BUSY);
    EXPECT_FALSE(bogus.reset());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    EXPECT_EQ(ScopedHandle::openCountForTesting(), start);
}
