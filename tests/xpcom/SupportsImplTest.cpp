// Reference counting, stabilised release and interface tables of the
// NS_DECL_ISUPPORTS / NS_IMPL_ISUPPORTS macros, for both count kinds.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/xpcom/XPCOMTestObjects.h"

namespace {

template <class T>
class SupportsImplTest : public ::testing::Test {};

using CountKinds = ::testing::Types<PlainObject, SharedObject>;
TYPED_TEST_SUITE(SupportsImplTest, CountKinds);

TYPED_TEST(SupportsImplTest, CountsFromZeroAndDestroysOnceAtLastRelease) {
    LifeLog log;
    auto* object = new TypeParam(&log);
    EXPECT_EQ(object->refCountForTesting(), 0u);
    EXPECT_EQ(object->AddRef(), 1u);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(log.destroyed, 0);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(log.destroyed, 1);
}

TYPED_TEST(SupportsImplTest, ReferencesTakenDuringDestructionDoNotDestroyAgain) {
    LifeLog log;
    nsrefcnt countSeenInDestructor = 0;
    log.onDestroy = [&countSeenInDestructor](nsISupports* self) {
        // A helper that holds the dying object for a moment: AddRef then Release.
        nsCOMPtr<nsISupports> held(self);
        countSeenInDestructor = self->AddRef();
        self->Release();
    };
    nsCOMPtr<testIBase> owner = new TypeParam(&log);
    owner = nullptr;
    EXPECT_EQ(log.destroyed, 1);
    // 1 (stabilised) + 1 (held) + 1 (the AddRef whose result was read).
    EXPECT_EQ(countSeenInDestructor, 3u);
}

const char* gUnderflowClass = nullptr;
int gUnderflows = 0;
void recordUnderflow(const char* className) {
    gUnderflowClass = className;
    ++gUnderflows;
}

TYPED_TEST(SupportsImplTest, ReleaseBelowZeroIsReportedAndChangesNothing) {
    gUnderflowClass = nullptr;
    gUnderflows = 0;
    const auto previous = setRefCountUnderflowHandlerForTesting(&recordUnderflow);
    LifeLog log;
    auto* object = new TypeParam(&log);
    EXPECT_EQ(object->Release(), 0u);
    setRefCountUnderflowHandlerForTesting(previous);

    EXPECT_EQ(gUnderflows, 1);
    std::string name;
    object->GetName(&name);
    EXPECT_EQ(std::string(gUnderflowClass), name);
    EXPECT_EQ(log.destroyed, 0);
    EXPECT_EQ(object->refCountForTesting(), 0u);
    // Still alive and counting normally.
    object->AddRef();
    object->Release();
    EXPECT_EQ(log.destroyed, 1);
}

TYPED_TEST(SupportsImplTest, DefaultUnderflowHandlerAborts) {
    LifeLog log;
    EXPECT_DEATH(
        {
            auto* object = new TypeParam(&log);
            object->Release();
        },
        "Release below zero");
}

TEST(SupportsImplThreadSafeTest, InterlockedCountSurvivesConcurrentAddRefAndRelease) {
    LifeLog log;
    auto* object = new SharedObject(&log);
    object->AddRef();  // the test's own reference
    constexpr int kThreads = 8;
    constexpr int kPairs = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < kPairs; ++i) {
                object->AddRef();
                object->Release();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(object->refCountForTesting(), 1u);
    EXPECT_EQ(log.destroyed, 0);
    object->Release();
    EXPECT_EQ(log.destroyed, 1);
}

// QueryInterface through the table: every listed interface, nsISupports
// through the first, nothing else.
struct QueryCase {
    const char* name;
    const nsIID* iid;
    nsresult expected;
};

class QueryInterfaceTableTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryInterfaceTableTest, AnswersTheTable) {
    const QueryCase& c = GetParam();
    LifeLog log;
    nsCOMPtr<testIDerived> object = new PlainObject(&log);
    PlainObject* raw = static_cast<PlainObject*>(object.get());
    void* result = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->QueryInterface(*c.iid, &result), c.expected);
    if (NS_FAILED(c.expected)) {
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(raw->refCountForTesting(), 1u);
        return;
    }
    EXPECT_EQ(raw->refCountForTesting(), 2u);
    void* wanted = nullptr;
    if (c.iid->Equals(NS_GET_IID(testIOther))) {
        wanted = static_cast<testIOther*>(raw);
    } else {
        // testIDerived, testIBase and nsISupports all share the first base.
        wanted = static_cast<testIDerived*>(raw);
    }
    EXPECT_EQ(result, wanted);
    static_cast<nsISupports*>(result)->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryInterfaceTableTest,
    ::testing::Values(QueryCase{"derived", &NS_GET_IID(testIDerived), NS_OK},
                      QueryCase{"base", &NS_GET_IID(testIBase), NS_OK},
                      QueryCase{"other", &NS_GET_IID(testIOther), NS_OK},
                      QueryCase{"supports", &NS_GET_IID(nsISupports), NS_OK},
                      QueryCase{"unknown", &kUnknownIID, NS_ERROR_NO_INTERFACE},
                      QueryCase{"factory", &NS_GET_IID(nsIFactory), NS_ERROR_NO_INTERFACE}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

TEST(QueryInterfaceTest, NullResultPointerIsRefused) {
    LifeLog log;
    nsCOMPtr<testIDerived> object = new PlainObject(&log);
    EXPECT_EQ(object->QueryInterface(NS_GET_IID(testIBase), nullptr), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(static_cast<PlainObject*>(object.get())->refCountForTesting(), 1u);
}

TEST(QueryInterfaceTest, IdentityIsTheSameFromEveryInterface) {
    LifeLog log;
    nsCOMPtr<testIDerived> object = new PlainObject(&log);
    nsCOMPtr<testIOther> other = do_QueryInterface(object);
    ASSERT_TRUE(other);
    nsCOMPtr<nsISupports> fromDerived = do_QueryInterface(object);
    nsCOMPtr<nsISupports> fromOther = do_QueryInterface(other);
    EXPECT_EQ(fromDerived.get(), fromOther.get());
    EXPECT_NE(static_cast<void*>(other.get()), static_cast<void*>(object.get()));
}

TEST(ResultCodeTest, FailureIsTheHighBit) {
    EXPECT_TRUE(NS_SUCCEEDED(NS_OK));
    EXPECT_TRUE(NS_SUCCEEDED(0x20010005u));  // a CSTATUS-style success code
    for (nsresult rv : {NS_ERROR_NOT_IMPLEMENTED, NS_ERROR_NO_INTERFACE, NS_ERROR_NULL_POINTER,
                        NS_ERROR_ABORT, NS_ERROR_FAILURE, NS_ERROR_OUT_OF_MEMORY,
                        NS_ERROR_INVALID_ARG, NS_ERROR_NO_AGGREGATION}) {
        EXPECT_TRUE(NS_FAILED(rv)) << std::hex << rv;
    }
    EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, 0x80004001u);
    EXPECT_EQ(NS_ERROR_NO_INTERFACE, 0x80004002u);
    EXPECT_EQ(NS_ERROR_NULL_POINTER, 0x80004003u);
    EXPECT_EQ(NS_ERROR_ABORT, 0x80004004u);
    EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, 0x8007000eu);
    EXPECT_EQ(NS_ERROR_INVALID_ARG, 0x80070057u);
    EXPECT_EQ(NS_ERROR_NO_AGGREGATION, 0x80040110u);
}

}  // namespace
