#include "files/args.h"

#include <sstream>

#include "test_util.h"

namespace {

std::string printout(const Args& args) {
    std::ostringstream os;
    os << args;
    return os.str();
}

TEST(Args, TypedMapsAndFirstOccurrenceWins) {
    Args args(
        writeTemp("long seed 3 double seed 0.5\nstring seed abc long seed 9\n"
                  "long neg -12   double e 1e-3\tstring path dir/file.txt"));
    EXPECT_EQ(args.getLong("seed"), 3);
    EXPECT_EQ(args.getDouble("seed"), 0.5);
    EXPECT_EQ(args.getString("seed"), "abc");
    EXPECT_EQ(args.getLong("neg"), -12);
    EXPECT_EQ(args.getDouble("e"), 0.001);
    EXPECT_EQ(args.getString("path"), "dir/file.txt");
    EXPECT_EQ(args._longArgs.size(), 2u);
}

TEST(Args, PrintoutOrderAndDefaultRealFormat) {
    Args args(
        writeTemp("string zeta w double small 0.00001 long b 2 double tenth 0.1 long Apple 1 "
                  "string Alpha v long a 5"));
    EXPECT_EQ(printout(args),
              "long Apple 1\nlong a 5\nlong b 2\n"
              "double small 1e-05\ndouble tenth 0.1\n"
              "string Alpha v\nstring zeta w\n");
    EXPECT_EQ(printout(Args(writeTemp(""))), "");
}

TEST(Args, ReadingStopsQuietlyAtABadValue) {
    struct Case {
        const char* text;
        long kept;  // value of "a", always read first
        bool hasB;  // whether the entry after the bad one was read
    };
    // Each file sets a = 1, then a bad or missing value, then b.
    const Case cases[] = {
        {"long a 1 long x y long b 2", 1, false},  // value starting with a letter
        {"long a 1 double x z long b 2", 1, false},
        {"long a 1 long x 99999999999999999999999 long b 2", 1, false},  // overflow
        {"long a 1 long x", 1, false},  // key with no value at the end
        {"long a 1 long", 1, false},    // type word with no key
    };
    for (const Case& c : cases) {
        Args args(writeTemp(c.text));
        EXPECT_EQ(args.getLong("a"), c.kept) << c.text;
        EXPECT_EQ(args._longArgs.count("b") > 0, c.hasB) << c.text;
        EXPECT_EQ(args._longArgs.count("x"), 0u) << c.text;
        EXPECT_EQ(args._doubleArgs.count("x"), 0u) << c.text;
    }
}

TEST(Args, StringValueMissingAtEndIsEmpty) {
    Args args(writeTemp("long a 1 string s"));
    EXPECT_EQ(args.getString("s"), "");
}

TEST(ArgsDeathTest, BadTypeWordsAndFiles) {
    const char* fatalFiles[] = {
        "Long a 1",             // type words are case-sensitive
        "# comment\nlong a 1",  // no comment syntax
        "long a 12x long b 2",  // 12 is stored, then x is the next type word
        "long a 1.5",           // 1 is stored, then .5 is the next type word
        "long a 1 bogus",       // a bad type word even without a key after it
    };
    for (const char* text : fatalFiles) {
        std::string name = writeTemp(text);
        EXPECT_DEATH(Args{name}, fatal("args.cpp", "Args", "cannot open argument file")) << text;
    }
    EXPECT_DEATH(Args{"/nonexistent/params.txt"},
                 fatal("args.cpp", "Args", "cannot open argument file"));
}

TEST(ArgsDeathTest, MissingKeysAtFirstUse) {
    Args args(writeTemp("long a 1 double d 2 string s x"));
    EXPECT_DEATH(args.getLong("d"), fatal("args.cpp", "getLong", "cannot get long argument"));
    EXPECT_DEATH(args.getDouble("a"), fatal("args.cpp", "getDouble", "cannot get double argument"));
    EXPECT_DEATH(args.getString("a"), fatal("args.cpp", "getString", "cannot get string argument"));
}

}  // namespace
