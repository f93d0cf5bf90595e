/*
 * Builds small solutions in memory, merges them with mergeSolutions, and checks the agents' ids,
 * the log text and which mismatches are refused. The fill helper gives each solution its header
 * values and agents, and idsOf reads the ids back in stored order, so the order of the merged
 * agents is checked too.
 */
#include "classifier/merge.h"

#include <sstream>

#include "base/misc.h"
#include "test_util.h"

namespace {

void fill(Solution& s, std::vector<long> ids, long features = 2, std::vector<int> cats = {0, 1}) {
    s._numFeatures = features;
    s._numEpochs = 10;
    s._categories = cats;
    for (size_t k = 0; k < ids.size(); k++)
        s._agents.pushBack(new Agent(ids[k], cats[k % cats.size()], 0, features,
                                     {instruction(static_cast<unsigned long>(k + 1))}));
}

std::vector<long> idsOf(const Solution& s) {
    std::vector<long> v;
    for (const Agent* a : s._agents)
        v.push_back(a->id());
    return v;
}

// The expected shift puts a clashing part's smallest id one past the largest so far. For {4, 2}
// three times, the second part moves by 4 - 2 + 1 = 3 to {7, 5}, the third by 7 - 2 + 1 = 6 to
// {10, 8}.
TEST(Merge, Renumbering) {
    struct Case {
        std::vector<std::vector<long>> parts;
        std::vector<long> ids;
        const char* word;
    } cases[] = {
        {{{5, 3}, {9, 7}}, {5, 3, 9, 7}, "kept"},                    // unique: as they were
        {{{5, 3}, {5, 8}}, {5, 3, 6, 9}, "shifted"},                 // order within a part stays
        {{{4, 2}, {4, 2}, {4, 2}}, {4, 2, 7, 5, 10, 8}, "shifted"},  // one file three times
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<Solution>> owned;
        std::vector<Solution*> parts;
        for (const auto& ids : c.parts) {
            owned.emplace_back(new Solution);
            fill(*owned.back(), ids);
            parts.push_back(owned.back().get());
        }
        Solution out;
        std::ostringstream log;
        mergeSolutions(parts, out, log);
        EXPECT_EQ(idsOf(out), c.ids);
        EXPECT_NE(log.str().find(c.word), std::string::npos);
        EXPECT_EQ(parts[0]->_agents.size(), 0);  // moved, not copied
    }
}

// Each pair differs in one respect only, 3 features against 2 or categories {0, 2} against {0, 1},
// so neither refusal can hide the other.
TEST(Merge, RefusesClassifiersThatDoNotAgree) {
    setFatalThrows(true);
    Solution a, b, c, out1, out2;
    fill(a, {1});
    fill(b, {2}, 3);
    fill(c, {3}, 2, {0, 2});
    EXPECT_THROW(mergeSolutions({&a, &b}, out1, std::cout), FatalError);
    EXPECT_THROW(mergeSolutions({&a, &c}, out2, std::cout), FatalError);
    setFatalThrows(false);
}

}  // namespace
