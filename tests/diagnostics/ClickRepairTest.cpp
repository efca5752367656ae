#include "diagnostics/ClickRepair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Three stand-in editors; each substitute records its name when the hook is called.
struct ClickRepairHooks : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_EQ (clickDiagnostics().userCount(), 0) << "an earlier test left an editor in the hook list";
        ASSERT_EQ (clickDiagnostics().monitorHandle, nullptr);
    }

    void TearDown() override
    {
        for (auto* e : { &a, &b, &c })
            removeClickHooks (e);
    }

    std::function<void()> substitute (const char* name)
    {
        return [this, name] { calls.push_back (name); };
    }

    // Calls the hook and returns whose substitute ran ("" when the hook is empty).
    std::string fire()
    {
        calls.clear();
        if (repairedClickHook)
            repairedClickHook();
        return calls.empty() ? std::string() : calls.back();
    }

    int a = 0, b = 0, c = 0;
    std::vector<std::string> calls;
};
} // namespace

TEST_F (ClickRepairHooks, FirstInstallSetsDispatchFlagAndCreatesTheMonitor)
{
    installClickHooks (&a, substitute ("a"));
    EXPECT_TRUE (clickDiagnostics().sendEventSwapped);
    ASSERT_NE (clickDiagnostics().monitorHandle, nullptr);
    EXPECT_EQ (clickDiagnostics().userCount(), 1);
    EXPECT_EQ (fire(), "a");

    // A second editor reuses the monitor and takes the hook.
    auto* token = clickDiagnostics().monitorHandle.get();
    installClickHooks (&b, substitute ("b"));
    EXPECT_EQ (clickDiagnostics().monitorHandle.get(), token);
    EXPECT_EQ (clickDiagnostics().userCount(), 2);
    EXPECT_EQ (fire(), "b");
}

TEST_F (ClickRepairHooks, RemovalsInEitherOrderHandTheHookToTheNewestLeft)
{
    struct Case
    {
        std::vector<int*> removalOrder;
        std::vector<std::string> hookAfterEach; // "" = empty hook
    };
    const std::vector<Case> cases {
        { { &c, &b, &a }, { "b", "a", "" } }, // newest first
        { { &a, &b, &c }, { "c", "c", "" } }, // oldest first: the newest keeps the hook
        { { &b, &c, &a }, { "c", "a", "" } }, // middle, then newest
        { { &b, &a, &c }, { "c", "c", "" } },
    };

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE ("case " + std::to_string (i));
        installClickHooks (&a, substitute ("a"));
        installClickHooks (&b, substitute ("b"));
        installClickHooks (&c, substitute ("c"));
        ASSERT_EQ (fire(), "c");

        for (size_t k = 0; k < cases[i].removalOrder.size(); ++k)
        {
            removeClickHooks (cases[i].removalOrder[k]);
            EXPECT_EQ (fire(), cases[i].hookAfterEach[k]) << "after removal " << k;
            const bool last = (k + 1 == cases[i].removalOrder.size());
            EXPECT_EQ (clickDiagnostics().monitorHandle == nullptr, last) << "after removal " << k;
            EXPECT_EQ (clickDiagnostics().userCount(), (int) (cases[i].removalOrder.size() - k - 1));
        }

        EXPECT_FALSE ((bool) repairedClickHook);
        EXPECT_TRUE (clickDiagnostics().sendEventSwapped); // never undone
    }
}

TEST_F (ClickRepairHooks, UnlistedRemovalAndRepeatedInstallChangeNothingElse)
{
    installClickHooks (&a, substitute ("a"));
    installClickHooks (&b, substitute ("b"));

    removeClickHooks (&c); // never installed
    EXPECT_EQ (clickDiagnostics().userCount(), 2);
    EXPECT_EQ (fire(), "b");

    // A repeated install moves the editor to the newest place without listing it twice.
    installClickHooks (&a, substitute ("a"));
    EXPECT_EQ (clickDiagnostics().userCount(), 2);
    EXPECT_EQ (fire(), "a");
    removeClickHooks (&a);
    EXPECT_EQ (fire(), "b");
    removeClickHooks (&b);
    EXPECT_EQ (clickDiagnostics().monitorHandle, nullptr);
    EXPECT_FALSE ((bool) repairedClickHook);
}
