#pragma once

#include <gtest/gtest.h>

#include "util/ScopedHandle.h"

namespace quarl_test {

// Fails the test when it ends with a different number of open ScopedHandles
// than it began with. A fixture calls start in SetUp, and expectNoneLeaked in
// TearDown once it has released what it holds.
class HandleLeakCheck {
  public:
    void start() { atStart_ = quarl_util::ScopedHandle::openCountForTesting(); }
    void expectNoneLeaked() const {
        EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), atStart_)
            << "kernel handles leaked";
    }

  private:
    long atStart_ = 0;
};

}  // namespace quarl_test
