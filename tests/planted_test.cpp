// Faults that once got through every test, each tested where it shows: the report of a class
// without agents (pruning's near ties: prune_test.cpp).
#include <cmath>
#include <sstream>

#include "base/misc.h"
#include "evolution/solution.h"
#include "evolution/stats.h"
#include "test_util.h"

namespace {

// r0 = r0 + x[k]: the bid is the logistic of feature k.
instruction readsFeature(unsigned k) {
    return instruction(1UL | (static_cast<unsigned long>(k) << kSrcShift));
}

// The words after `tag` on the report line starting with `head`, up to the next tag in
// `stops`.
std::vector<std::string> wordsAfter(const std::string& text, const std::string& head,
                                    const std::string& tag, const std::string& stop) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, head.size(), head) == 0) {
            std::istringstream words(line.substr(line.find(" " + tag + " ") + tag.size() + 2));
            std::vector<std::string> out;
            for (std::string w; words >> w && w != stop;)
                out.push_back(w);
            return out;
        }
    return {};
}

TEST(Planted, MeanBidOfAClassWithoutAgentsIsZero) {
    setFatalThrows(true);
    // Labels -3, 5 and 1000; only -3 and 5 have agents.
    Solution s;
    s._numFeatures = 2;
    s._numEpochs = 7;
    s._categories = {-3, 5, 1000};
    s._agents.pushBack(new Agent(10, -3, 1, 2, {readsFeature(0)}));
    s._agents.pushBack(new Agent(11, 5, 1, 2, {readsFeature(1)}));
    DataSet data(writeTemp("2 0 -3\n0 2 5\n1 1 1000\n1 0 1000\n"), 2, 4);
    Stats stats(&data);
    stats.update(s._agents, 7, nullptr);
    std::ostringstream os;
    stats.print(os, "main", false);
    std::vector<std::string> mean = wordsAfter(os.str(), "BIDSM", "MEAN", "MAX");
    ASSERT_EQ(mean.size(), 9u) << os.str();
    for (int t = 0; t < 3; t++) {
        EXPECT_EQ(mean[t * 3 + 2], "0") << os.str();  // the column of class 1000
        for (int a = 0; a < 2; a++)
            EXPECT_TRUE(std::isfinite(std::stod(mean[t * 3 + a]))) << os.str();
    }
    EXPECT_EQ(os.str().find("nan"), std::string::npos) << os.str();
}

}  // namespace
