#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "extension/CountedObject.h"
#include "sdk/kits/tevl/tevl.h"

namespace
{
class Counted final : public CountedObject<rtckit::RefCountInterface>
{
public:
    explicit Counted(int& deletes) : deletes_(deletes) {}
    ~Counted() override { ++deletes_; }

private:
    int& deletes_;
};

// Releases beyond the last one arrive before the posted delete has run (the
// main queue is held behind a gate until they are done): they must neither
// post another delete nor report references left.
TEST(CountedObjectTest, ReleasesPastTheLastOneDeleteNothingMore)
{
    struct Case
    {
        const char* what;
        int references;
        std::vector<int32_t> answers;
    };
    const Case cases[] = {
        {"one reference released twice", 1, {0, 0}},
        {"two references released four times", 2, {1, 0, 0, 0}},
    };
    for (const Case& row : cases)
    {
        std::promise<void> gate;
        PostReleaseTask([opened = gate.get_future().share()] { opened.wait(); });
        int deletes = 0;
        auto* object = new Counted(deletes);
        for (int i = 0; i < row.references; ++i)
            object->addRef();
        std::vector<int32_t> answers;
        for (size_t i = 0; i < row.answers.size(); ++i)
            answers.push_back(object->release());
        gate.set_value();
        EXPECT_EQ(answers, row.answers) << row.what;
        tevl_mpq_drain(tevl_mpq_main());
        EXPECT_EQ(deletes, 1) << row.what;
    }
}
}  // namespace
