#include "prune.h"

#include <sstream>

#include "test_util.h"

namespace {

instruction ins(unsigned mode, unsigned op, unsigned dst, unsigned src) {
    return instruction(mode | op << 1 | dst << 4 | src << 7);
}

// Feature 0 tells the classes apart (-2 for class 0, 2 for class 1); features 1 and 2 are 5 on
// two disjoint sets of three class-0 patterns, 0 elsewhere.
struct PruneFixture : ::testing::Test {
    Solution sol;
    std::unique_ptr<DataSet> data;

    void SetUp() override {
        std::string text;
        for (int p = 0; p < 12; p++) {
            int cat = p < 8 ? 0 : 1;
            double x1 = p < 3 ? 5 : 0, x2 = p >= 3 && p < 6 ? 5 : 0;
            text += std::to_string(cat ? 2.0 : -2.0) + " " + std::to_string(x1) + " " +
                    std::to_string(x2) + " " + std::to_string(cat) + "\n";
        }
        testing::internal::CaptureStdout();
        data.reset(new DataSet(writeTemp(text), 3, 12));
        testing::internal::GetCapturedStdout();
        sol._numFeatures = 3;
        sol._categories = {0, 1};
    }
    void add(long id, int action, std::vector<instruction> prog) {
        sol._agents.pushBack(new Agent(id, action, 0, 3, prog));
    }
    std::vector<long> ids() {
        std::vector<long> v;
        for (const Agent* a : sol._agents)
            v.push_back(a->id());
        return v;
    }
};

TEST_F(PruneFixture, RemovesTheAgentsThatStealPatterns) {
    add(1, 0, {ins(1, 1, 0, 0)});  // bids high on class 0
    add(2, 1, {ins(1, 0, 0, 0)});  // bids high on class 1
    add(5, 1, {ins(1, 0, 0, 1)});  // steals the three patterns with x1 = 5
    add(9, 1, {ins(1, 0, 0, 2)});  // steals the three with x2 = 5
    EXPECT_EQ(score(sol, *data).hits, 6);
    std::ostringstream log;
    prune(sol, *data, Objective::kAccuracy, log);
    // Both removals gain the same: the larger id goes first.
    EXPECT_EQ(log.str().substr(0, 24), "removed agent 9 action 1");
    EXPECT_NE(log.str().find("removed agent 5 action 1"), std::string::npos);
    EXPECT_EQ(ids(), (std::vector<long>{1, 2}));
    EXPECT_EQ(score(sol, *data).hits, 12);
}

TEST_F(PruneFixture, KeepsTheLastAgentOfAnAction) {
    add(1, 0, {ins(1, 1, 0, 0)});
    add(3, 1, {ins(1, 0, 0, 1)});  // harmful, but the only agent of action 1
    std::ostringstream log;
    prune(sol, *data, Objective::kBalanced, log);
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(ids(), (std::vector<long>{1, 3}));
}

TEST_F(PruneFixture, StopsWhenNoRemovalHelps) {
    add(1, 0, {ins(1, 1, 0, 0)});
    add(2, 1, {ins(1, 0, 0, 0)});
    std::ostringstream log;
    prune(sol, *data, Objective::kAccuracy, log);
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(ids().size(), 2u);
}

TEST_F(PruneFixture, DropsAnAgentThatNeverWins) {
    add(1, 0, {ins(1, 1, 0, 0)});
    add(4, 0, {ins(1, 1, 0, 0), ins(1, 1, 0, 0)});  // outbids agent 1 wherever it bids
    add(2, 1, {ins(1, 0, 0, 0)});
    std::ostringstream log;
    prune(sol, *data, Objective::kAccuracy, log);
    EXPECT_EQ(log.str(), "removed 1 agents that win no training pattern\n");
    EXPECT_EQ(ids(), (std::vector<long>{4, 2}));
    EXPECT_EQ(score(sol, *data).hits, 12);
}

}  // namespace
