#include "files/dataset.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/misc.h"
#include "test_util.h"

namespace {

// What loading a data set gave: the fatal message, or the categories and the features' bits.
struct Loaded {
    std::string fatal;
    std::vector<int> categories;
    std::vector<unsigned char> bits;
    bool operator==(const Loaded& o) const {
        return fatal == o.fatal && categories == o.categories && bits == o.bits;
    }
};

Loaded load(const std::string& name, int dim, long numPatterns) {
    Loaded r;
    setFatalThrows(true);
    try {
        DataSet data(name, dim, numPatterns);
        for (long p = 0; p < data.size(); p++) {
            r.categories.push_back(data.category(p));
            const unsigned char* f = reinterpret_cast<const unsigned char*>(data.feature(p));
            r.bits.insert(r.bits.end(), f, f + sizeof(double) * dim);
        }
    } catch (const FatalError& e) {
        r.fatal = e.msg;
    }
    setFatalThrows(false);
    return r;
}

// A regular file goes through the buffered reader, a pipe through the stream: both take the
// same tokens to the same doubles and refuse the same texts with the same message. The large
// case spans many of the reader's buffers, so tokens straddle their ends.
TEST(DataSet, BufferedReaderReadsAsTheStream) {
    struct Case {
        std::string text;  // two features and a label per pattern
        long patterns;
    };
    std::vector<Case> cases = {
        {"+1 .5 -0\n5. -.25 +3\n", 2},
        {"1-2 3 1.5.3 4 1e5.3 2", 3},
        {"1e 2 0\n", 1},
        {"1e+ 2 0\n", 1},
        {"1E-2 3e+1 0\n", 1},
        {". 1 0\n", 1},
        {"- 1 0\n", 1},
        {"+ 1 0\n", 1},
        {"0x1p2 1 0\n", 1},
        {"1 2 0x1\n3 4 1\n", 2},
        {"007 -0.0e0 +007\n", 1},
        {"1e400 1 0\n", 1},
        {"-1e400 1 0\n", 1},
        {"1e-400 -1e-400 0\n", 1},
        {"4.9e-324 2.4703282292062328e-324 0\n", 1},
        {"1.7976931348623157e308 1.7976931348623159e308 0\n", 1},
        {"0.1000000000000000055511151231257827021181583404541015625 "
         "123456789012345678901234567890 0\n",
         1},
        {"1 2 2147483647\n1 2 -2147483648\n", 2},
        {"1 2 2147483648\n", 1},
        {"1 2 -2147483649\n", 1},
        {"1 2 +5 1 2 00012", 2},
        {"1 2 -\n", 1},
        {"nan 1 0\n", 1},
        {"1 inf 0\n", 1},
        {std::string("1 2 3\0 4 5 6", 13), 2},
        {"\t\v\f\r1\r\n2\n3", 1},
        {"1 2", 1},
        {"", 1},
    };
    // Many patterns in the forms real files hold, from a fixed sequence.
    unsigned short state[3] = {1, 2, 3};
    std::string big;
    char word[64];
    const long patterns = 40000;
    for (long p = 0; p < patterns; p++) {
        for (int k = 0; k < 2; k++) {
            double x =
                (erand48(state) - 0.5) * std::pow(10.0, std::floor(erand48(state) * 40) - 20);
            const char* forms[] = {"%.17g", "%.3f", "%e", "%+g", "%.0f", "00%.4f", "%.25g"};
            std::snprintf(word, sizeof word, forms[p % 7], p % 7 == 5 ? std::fabs(x) : x);
            big += word;
            big += k ? " " : "\t";
        }
        big += std::to_string(static_cast<int>(erand48(state) * 2e9) - 1000000000) + "\n";
    }
    cases.push_back({big, patterns});
    ASSERT_EQ(load(writeTemp(big), 2, patterns).fatal, "");
    for (const Case& c : cases) {
        Loaded fromFile = load(writeTemp(c.text), 2, c.patterns);
        Loaded fromPipe;
        throughPipe(c.text, [&](const std::string& name) { fromPipe = load(name, 2, c.patterns); });
        EXPECT_TRUE(fromFile == fromPipe) << c.text.substr(0, 80) << ": '" << fromFile.fatal
                                          << "' against '" << fromPipe.fatal << "'";
    }
}

// Patterns are stored in blocks of consecutive patterns; across blocks of every size (many
// patterns of few features, a single pattern per block for a huge number of features) each
// pattern reads back its own features and class.
TEST(DataSet, EveryPatternReadsBackAcrossStorageBlocks) {
    struct Case {
        long dim, patterns;
    };
    for (Case c : {Case{1, 9000}, Case{40, 7000}, Case{300000, 3}}) {
        std::vector<double> features(static_cast<size_t>(c.dim * c.patterns));
        std::vector<int> categories(static_cast<size_t>(c.patterns));
        for (size_t i = 0; i < features.size(); i++)
            features[i] = static_cast<double>(i) + 0.5;
        for (long p = 0; p < c.patterns; p++)
            categories[p] = static_cast<int>(p % 7) - 3;
        DataSet data("memory", features.data(), categories.data(), c.patterns, c.dim);
        ASSERT_EQ(data.size(), c.patterns);
        long wrong = 0;
        for (long p = 0; p < c.patterns; p++) {
            wrong += data.category(p) != categories[p];
            for (long k = 0; k < c.dim; k++)
                wrong += data.feature(p)[k] != features[p * c.dim + k];
        }
        EXPECT_EQ(wrong, 0) << c.dim << " features, " << c.patterns << " patterns";
        EXPECT_EQ(data.numCategories(), std::min(7L, c.patterns));
    }
}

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
