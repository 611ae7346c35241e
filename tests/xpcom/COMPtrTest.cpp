// Ownership rules of nsCOMPtr, getter_AddRefs and forget.

#include <gtest/gtest.h>

#include <utility>

#include "tests/xpcom/XPCOMTestObjects.h"

namespace {

nsrefcnt countOf(testIBase* object) {
    return static_cast<PlainObject*>(static_cast<testIDerived*>(object))->refCountForTesting();
}

// An out-parameter function as interfaces have them: hands out a reference.
nsresult handOut(testIBase* object, testIBase** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = object;
    if (object != nullptr) {
        object->AddRef();
    }
    return NS_OK;
}

class COMPtrTest : public ::testing::Test {
  protected:
    testIBase* make(int tag = 7) { return static_cast<testIDerived*>(new PlainObject(&log_, tag)); }
    LifeLog log_;
};

TEST_F(COMPtrTest, ConstructionAddsAndDestructionReleases) {
    testIBase* raw = make();
    {
        nsCOMPtr<testIBase> first(raw);
        EXPECT_EQ(countOf(raw), 1u);
        nsCOMPtr<testIBase> copy(first);
        EXPECT_EQ(countOf(raw), 2u);
        nsCOMPtr<testIBase> moved(std::move(copy));
        EXPECT_EQ(countOf(raw), 2u);
        EXPECT_FALSE(copy);
        EXPECT_EQ(moved.get(), raw);
    }
    EXPECT_EQ(log_.destroyed, 1);
}

TEST_F(COMPtrTest, AssignmentReleasesTheOldAfterAddingTheNew) {
    testIBase* a = make(1);
    testIBase* b = make(2);
    nsCOMPtr<testIBase> keepB(b);
    nsCOMPtr<testIBase> pointer(a);
    pointer = b;
    EXPECT_EQ(log_.destroyed, 1);  // a went
    EXPECT_EQ(countOf(b), 2u);
    nsCOMPtr<testIBase>& alias = pointer;
    pointer = alias;  // self-assignment keeps the object
    pointer = pointer.get();
    EXPECT_EQ(countOf(b), 2u);
    nsCOMPtr<testIBase> other(b);
    pointer = std::move(other);
    EXPECT_EQ(countOf(b), 2u);
    pointer = nullptr;
    EXPECT_EQ(countOf(b), 1u);
    EXPECT_EQ(log_.destroyed, 1);
}

TEST_F(COMPtrTest, GetterAddRefsAdoptsTheHandedOutReferenceAndDropsTheOld) {
    testIBase* first = make(1);
    testIBase* second = make(2);
    nsCOMPtr<testIBase> keepSecond(second);
    nsCOMPtr<testIBase> pointer(first);
    ASSERT_EQ(handOut(second, getter_AddRefs(pointer)), NS_OK);
    EXPECT_EQ(pointer.get(), second);
    EXPECT_EQ(countOf(second), 2u);  // no extra reference from the adapter
    EXPECT_EQ(log_.destroyed, 1);    // first released
    ASSERT_EQ(handOut(nullptr, getter_AddRefs(pointer)), NS_OK);
    EXPECT_FALSE(pointer);
    EXPECT_EQ(countOf(second), 1u);
}

TEST_F(COMPtrTest, GetterAddRefsServesQueryInterface) {
    nsCOMPtr<testIBase> object(make());
    nsCOMPtr<testIOther> other;
    ASSERT_EQ(object->QueryInterface(NS_GET_IID(testIOther), getter_AddRefs(other)), NS_OK);
    ASSERT_TRUE(other);
    EXPECT_EQ(countOf(object), 2u);
}

TEST_F(COMPtrTest, ForgetGivesTheReferenceAway) {
    testIBase* raw = make();
    nsCOMPtr<testIBase> pointer(raw);
    testIBase* taken = pointer.forget();
    EXPECT_FALSE(pointer);
    EXPECT_EQ(taken, raw);
    EXPECT_EQ(countOf(raw), 1u);
    EXPECT_EQ(log_.destroyed, 0);

    nsCOMPtr<testIDerived> derived;
    derived.adopt(static_cast<testIDerived*>(taken));
    nsISupports* out = nullptr;
    derived.forget(&out);  // into an out-parameter of a base type
    EXPECT_FALSE(derived);
    EXPECT_EQ(countOf(raw), 1u);
    out->Release();
    EXPECT_EQ(log_.destroyed, 1);
}

TEST_F(COMPtrTest, DoQueryInterfaceReportsItsResult) {
    nsCOMPtr<testIBase> object(make());
    nsresult rv = NS_ERROR_FAILURE;
    nsCOMPtr<testIOther> other = do_QueryInterface(object, &rv);
    EXPECT_EQ(rv, NS_OK);
    EXPECT_TRUE(other);
    nsCOMPtr<nsIFactory> none = do_QueryInterface(object, &rv);
    EXPECT_EQ(rv, NS_ERROR_NO_INTERFACE);
    EXPECT_FALSE(none);
    nsCOMPtr<testIOther> fromNull = do_QueryInterface(nullptr, &rv);
    EXPECT_EQ(rv, NS_ERROR_NULL_POINTER);
    EXPECT_FALSE(fromNull);
    // Reassigning through a query drops what was held.
    other = do_QueryInterface(nullptr);
    EXPECT_FALSE(other);
    EXPECT_EQ(countOf(object), 1u);
}

}  // namespace
