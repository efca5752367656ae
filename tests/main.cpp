// Test entry point: JUCE's message manager lives on this thread, and HOME / XDG folders point at a
// fresh temporary folder so settings or presets left on the machine never change a result.
#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace
{
std::string makeScratchHome()
{
    char pattern[] = "/tmp/kestal-test-home-XXXXXX";
    const char* dir = ::mkdtemp (pattern);
    if (dir == nullptr)
        return {};
    const std::string home (dir);
    for (const char* sub : { "/.config", "/.local/share", "/.cache", "/Documents" })
        std::filesystem::create_directories (home + sub);
    return home;
}

// A sharded run (several processes each taking every n-th test) hands its shard to this process only:
// once the shard's tests are chosen, the variables are cleared, so a test that starts this programme
// again as a child with a filter of its own runs that filter whole.
struct ShardOfThisProcessOnly : ::testing::Environment
{
    void SetUp() override
    {
        ::unsetenv ("GTEST_TOTAL_SHARDS");
        ::unsetenv ("GTEST_SHARD_INDEX");
    }
};
} // namespace

int main (int argc, char** argv)
{
    const auto home = makeScratchHome();
    if (! home.empty())
    {
        ::setenv ("HOME", home.c_str(), 1);
        ::setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        ::setenv ("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        ::testing::InitGoogleTest (&argc, argv);
        ::testing::AddGlobalTestEnvironment (new ShardOfThisProcessOnly());
        result = RUN_ALL_TESTS();
    }

    if (! home.empty() && std::getenv ("KESTAL_KEEP_TEST_HOME") == nullptr)
    {
        std::error_code ec;
        std::filesystem::remove_all (home, ec);
    }
    return result;
}
