// The files' grammar held to one table of cases per format (tests/formats/), which the tools'
// Python readers must read the same way (tools/tests/test_formats.py).
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/misc.h"
#include "evolution/solution.h"
#include "files/patterncheck.h"
#include "test_util.h"

namespace {

// One row of a table; `text` already has its pieces, escapes and seal worked out, so it holds the
// exact bytes the reader gets.
struct FormatCase {
    bool accept;
    std::string what;
    std::string text;
};

// Does no checking: a character outside 0-9 and a-f is taken as an upper-case digit, so 'B' gives
// 11.
int hexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10;
}

// \n, \r, \t, \\ and \xHH (one byte).
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // A backslash that ends the text has nothing to escape and stays as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        char c = s[++i];
        if (c == 'n')
            out.push_back('\n');
        else if (c == 'r')
            out.push_back('\r');
        else if (c == 't')
            out.push_back('\t');
        else if (c == 'x' && i + 2 < s.size()) {
            // \x41 gives 4 * 16 + 1 = 65, the letter A. With fewer than two characters after it,
            // the x is kept as a plain letter.
            out.push_back(static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2])));
            i += 2;
        } else
            out.push_back(c);
    }
    return out;
}

// A text's "@SEAL N" at its end as the end line over every byte before it.
std::string sealed(const std::string& text) {
    size_t at = text.rfind("@SEAL ");
    if (at == std::string::npos)
        return text;
    std::string body = text.substr(0, at);
    char hex[16];
    std::snprintf(
        hex, sizeof hex, "%08lx",
        crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())) &
            0xffffffffUL);
    // Everything after the marker becomes N, so the marker must come last: "abc@SEAL 3" turns into
    // "abcend 3 " and the checksum of "abc" in eight hex digits.
    return body + "end " + text.substr(at + 6) + " " + hex + "\n";
}

std::vector<FormatCase> table(const std::string& name) {
    std::ifstream in(std::string(FIXTURE_DIR) + "/formats/" + name);
    EXPECT_TRUE(in.is_open()) << name;
    std::map<std::string, std::string> pieces;
    std::vector<FormatCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t t1 = line.find('\t');
        // A case is verdict, tab, description, tab, text; a piece is =name, tab, text. The text
        // starts after the second tab if there is one, so a piece must write its own tabs as \t.
        std::string text = line.substr(
            line.find('\t', t1 + 1) == std::string::npos ? t1 + 1 : line.find('\t', t1 + 1) + 1);
        // Each {name} is replaced until none is left, so a piece must not contain its own name or
        // this would never end.
        for (const auto& p : pieces)
            for (size_t at; (at = text.find("{" + p.first + "}")) != std::string::npos;)
                text.replace(at, p.first.size() + 2, p.second);
        if (line[0] == '=') {
            // Stored after expansion, so a piece can be built from those defined above it.
            pieces[line.substr(1, t1 - 1)] = text;
            continue;
        }
        size_t t2 = line.find('\t', t1 + 1);
        // Escapes are decoded only after the line is split, and the seal comes last so that its
        // checksum covers the final bytes.
        cases.push_back({line.substr(0, t1) == "accept", line.substr(t1 + 1, t2 - t1 - 1),
                         sealed(unescape(text))});
    }
    // Without this, a table with no cases would pass unnoticed.
    EXPECT_FALSE(cases.empty()) << name;
    return cases;
}

template <class Reads>
void expectTable(const std::string& name, Reads reads) {
    for (const FormatCase& c : table(name))
        EXPECT_EQ(reads(c.text), c.accept) << name << ": " << c.what;
}

}  // namespace

TEST(FormatTable, SolutionFiles) {
    // Makes a refusal arrive as an exception, which the lambda turns into false.
    setFatalThrows(true);
    expectTable("solution.txt", [](const std::string& text) {
        Solution sol;
        try {
            readSolutionText(text, sol);
        } catch (const FatalError&) {
            return false;
        }
        // What is read is written back as the same file.
        if (text.compare(0, 16, "bidgp-solution 1") != 0) {
            // Texts starting with that header only have to be accepted; they are not compared with
            // what is written back.
            EXPECT_EQ(solutionText(sol), text);
        }
        return true;
    });
    setFatalThrows(false);
}

TEST(FormatTable, Numbers) {
    expectTable("real.txt", [](const std::string& word) {
        double x;
        return readRealWord(word, x) == Number::kGood;
    });
}

TEST(FormatTable, PatternFiles) {
    expectTable("patterns.txt", [](const std::string& text) {
        std::istringstream in(text);
        CheckOptions opt;
        opt._numFeatures = 2;
        return checkPatterns(in, opt).ok();
    });
}

TEST(FormatTable, ClassesFiles) {
    expectTable("classes.txt", [](const std::string& text) {
        std::map<int, std::string> classes;
        // An empty result means the file was accepted.
        return readClasses(writeTemp(text), classes).empty();
    });
}

TEST(FormatTable, RangesFiles) {
    expectTable("ranges.txt", [](const std::string& text) {
        ScaleRanges ranges;
        return readScaleRanges(writeTemp(text), ranges).empty();
    });
}
