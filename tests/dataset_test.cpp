#include "files/dataset.h"

#include <sstream>

#include "test_util.h"

namespace {

TEST(DataSet, CategoryIndexWithNegativeAndNonContiguousCategories) {
    std::string name = writeTemp("1 2 7\n3 4 -1\n5 6 3 7 8\n7\n9 10 7");
    std::ostringstream summary;
    DataSet data(name, 2, 4, &summary);
    std::string out = summary.str();
    EXPECT_EQ(data.size(), 4);
    EXPECT_EQ(data.numCategories(), 3);
    EXPECT_EQ(data._categories, (std::vector<int>{-1, 3, 7}));
    EXPECT_EQ(data._categoryCount, (std::vector<long>{1, 1, 2}));
    EXPECT_EQ(data.getCategory(1), 3);
    EXPECT_EQ(data.getCategoryIndex(7), 2);
    EXPECT_EQ(data.getCategoryCount(7), 2);
    EXPECT_EQ(data.feature(2)[0], 5.0);
    EXPECT_EQ(data.feature(3)[1], 8.0);
    EXPECT_EQ(data.category(3), 7);
    EXPECT_EQ(out, "dataset " + name +
                       " category at index 0 is -1 number of patterns of -1 is 1 (=1)\n"
                       "dataset " +
                       name +
                       " category at index 1 is 3 number of patterns of 3 is 1 (=1)\n"
                       "dataset " +
                       name + " category at index 2 is 7 number of patterns of 7 is 2 (=2)\n\n");
}

TEST(DataSet, ZeroPatternsAndLongerFiles) {
    std::string name = writeTemp("1 0\n2 1\n3 1\n");
    std::ostringstream summary;
    DataSet none(name, 1, 0, &summary);
    DataSet two(name, 1, 2);
    std::string out = summary.str();
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(none.numCategories(), 0);
    EXPECT_EQ(two.size(), 2);
    EXPECT_EQ(out.substr(0, 1), "\n");  // no summary line for an empty set, only the empty line
}

TEST(DataSet, LayoutFreeTokensAndFractionalCategory) {
    // A category written 2.0 stops at the point: ".0" is the next pattern's first feature.
    std::string name = writeTemp("1 2 2.0 3 4");
    testing::internal::CaptureStdout();
    DataSet data(name, 2, 2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(data.category(0), 2);
    EXPECT_EQ(data.feature(1)[0], 0.0);
    EXPECT_EQ(data.feature(1)[1], 3.0);
    EXPECT_EQ(data.category(1), 4);
}

TEST(DataSet, WritesItselfInThePatternFormat) {
    std::string name = writeTemp("0.5 -3 1\n1e-3 2 0\n");
    testing::internal::CaptureStdout();
    DataSet data(name, 2, 2);
    testing::internal::GetCapturedStdout();
    std::ostringstream os;
    os << data;
    EXPECT_EQ(os.str(), "0 1\n0.5 -3 1\n0.001 2 0\n");
}

TEST(DataSetDeathTest, LoadFailures) {
    struct Case {
        const char* text;
        int dim;
        long numPatterns;
        const char* message;
    };
    const Case cases[] = {
        {"1 2 0\n", 2, 2, "bad pattern"},           // ends before a feature
        {"1 2 0\n3 4", 2, 2, "bad pattern class"},  // ends before a category
        {"1 x 0\n", 2, 1, "bad pattern"},           // a feature that is no number
        {"1 2 zero\n", 2, 1, "bad pattern class"},
        {"1 2 99999999999\n", 2, 1, "bad pattern class"},  // category beyond int
        {"nan 2 1\n", 2, 1, "bad pattern"},
        {"1 2 1\n", 0, 1, "bad number of features"},
        {"1 2 1\n", 2, -1, "bad number of patterns"},
    };
    for (const Case& c : cases) {
        std::string name = writeTemp(c.text);
        EXPECT_DEATH(DataSet(name, c.dim, c.numPatterns),
                     fatal("dataset.cpp", "DataSet", c.message))
            << c.text;
    }
    EXPECT_DEATH(DataSet("/nonexistent/data.txt", 2, 1),
                 fatal("dataset.cpp", "DataSet", "cannot open dataset"));
    // The feature count is checked before the file is even opened.
    EXPECT_DEATH(DataSet("/nonexistent/data.txt", 0, -1),
                 fatal("dataset.cpp", "DataSet", "bad number of features"));
}

TEST(DataSetDeathTest, AccessorBounds) {
    std::string name = writeTemp("1 0\n2 1\n");
    testing::internal::CaptureStdout();
    DataSet data(name, 1, 2);
    testing::internal::GetCapturedStdout();
    EXPECT_DEATH(data.getCategoryIndex(5),
                 fatal("dataset.cpp", "getCategoryIndex", "bad category"));
    EXPECT_DEATH(data.getCategory(2), fatal("dataset.cpp", "getCategory", "bad category index"));
    EXPECT_DEATH(data.getCategory(-1), fatal("dataset.cpp", "getCategory", "bad category index"));
    EXPECT_DEATH(data.feature(2), fatal("dataset.cpp", "feature", "bad pattern index"));
    EXPECT_DEATH(data.category(-1), fatal("dataset.cpp", "category", "bad pattern index"));
}

}  // namespace
