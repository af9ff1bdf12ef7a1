/*
 * Checks that a provider chain passes each answer on as the next input and that release empties
 * the list. Two fake providers write every call into one shared vector of strings, so a single
 * comparison covers values and order together, and a second list over borrowed storage covers
 * release without ownership.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rendering/camera/lighting/RenderNodeProviders.h"

namespace
{
    class CountingProvider : public RenderNodeProvider
    {
    public:
        CountingProvider(int64_t added, std::vector<std::string>& calls, const char* name) : m_Added(added), m_Calls(calls), m_Name(name) {}
        int64_t AppendRenderNodes(void* context, int64_t value, void* first, void*, void* third) override
        {
            // A trailing " ?" marks a call whose first pointer differs from the context or whose
            // third is not null, so wrongly passed arguments fail the comparison of calls.
            m_Calls.push_back(m_Name + " " + std::to_string(value) + (context == first && third == nullptr ? "" : " ?"));
            return value + m_Added;
        }
        void Release() override { m_Calls.push_back(m_Name + " released"); }

    private:
        int64_t m_Added;
        std::vector<std::string>& m_Calls;
        std::string m_Name;
    };
}

TEST(RenderNodeProviders, EachAnswerFeedsTheNextAndReleaseEmptiesTheList)
{
    std::vector<std::string> calls;
    CountingProvider a(3, calls, "a"), b(4, calls, "b");
    RenderNodeProviderList providers(MemLabelId::TempAlloc);
    int context = 0;
    EXPECT_EQ(RunChainedProviders(providers, &context, 10, &context, nullptr, nullptr), 10);
    providers.push_back(&a);
    providers.push_back(&b);
    // 10 + 3 gives 13, which b receives, and 13 + 4 gives 17. The earlier run over the empty list
    // returned its input and recorded nothing.
    EXPECT_EQ(RunChainedProviders(providers, &context, 10, &context, nullptr, nullptr), 17);
    ReleaseProviders(providers);
    EXPECT_EQ(calls, (std::vector<std::string>{ "a 10", "b 13", "a released", "b released" }));
    EXPECT_EQ(providers.size(), 0u);
    EXPECT_EQ(providers.data(), nullptr);

    // A list over storage it does not own leaves that storage alone.
    RenderNodeProvider* borrowed[1] = { &a };
    RenderNodeProviderList view(MemLabelId::TempAlloc);
    view.AssignExternal(borrowed, borrowed + 1);
    ReleaseProviders(view);
    EXPECT_EQ(view.size(), 0u);
    EXPECT_EQ(borrowed[0], &a);
}
