/*
 * Checks a parameter file of type, key and value triples and collects the findings as problems,
 * warnings and facts in a ParamCheck. The text is split into numbered words, grouped into entries
 * by key, and then compared with the table of needed keys and their ranges. The numbers accepted
 * there drive the later steps: the two pattern files are opened and checked against the feature
 * and pattern counts, and numTests is compared with the training patterns and classes. A malformed
 * entry ends the reading, but the entries before it still go through the later checks. Printing is
 * a separate step that takes the finished result.
 */
#include "files/paramcheck.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>

#include "base/misc.h"
#include "files/paramtable.h"
#include "files/patterncheck.h"

namespace {

const char* kindWord(ParamKind k) {
    return k == ParamKind::kLong ? "long" : k == ParamKind::kDouble ? "double" : "string";
}

// One entry as the file gives it.
struct Entry {
    ParamKind kind;
    std::string value;
    // The line of the key word. Type, key and value may stand on different lines, because line
    // breaks only separate words.
    long line;
};

// The words of the file with their line numbers.
struct Word {
    std::string text;
    long line;
};

// Lines count from 1, which leaves 0 free to mean "no line" in checkParamFile.
std::vector<Word> wordsOf(std::istream& in) {
    std::vector<Word> words;
    std::string line;
    long n = 0;
    while (std::getline(in, line)) {
        n++;
        size_t i = 0;
        while (i < line.size()) {
            // The cast matters: isspace is undefined for a negative char, which a non-ASCII byte
            // can be.
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
                i++;
            size_t j = i;
            while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j])))
                j++;
            // Trailing blanks leave j equal to i, so no empty word is stored.
            if (j > i)
                words.push_back({line.substr(i, j - i), n});
            i = j;
        }
    }
    return words;
}

bool wholeLong(const std::string& s, long& v) {
    return parseLong(s.c_str(), v);
}

// Accepts what strtod reads to the last character, so "1.5" passes and "1.5x" does not. The text
// "nan" passes too and is left to the range test in checkParamFile.
bool wholeDouble(const std::string& s, double& v) {
    char* end = nullptr;
    // strtod sets errno on a range error but doesn't clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    // For an empty string end already points at the terminator, hence the separate test for
    // emptiness.
    return !s.empty() && *end == '\0' && errno != ERANGE;
}

std::string at(long line) {
    return "line " + std::to_string(line) + ": ";
}

// Reads the entries as the trainer would, reporting where its reading would stop or fail.
std::map<std::string, std::vector<Entry>> readEntries(const std::vector<Word>& words,
                                                      ParamCheck& check, long& stopped) {
    std::map<std::string, std::vector<Entry>> entries;
    // Three words make an entry, so a value can't contain blanks: in "string key a b" the word b
    // is taken as the next type word and the reading stops there.
    for (size_t i = 0; i < words.size(); i += 3) {
        const Word& type = words[i];
        ParamKind kind;
        if (type.text == "long")
            kind = ParamKind::kLong;
        else if (type.text == "double")
            kind = ParamKind::kDouble;
        else if (type.text == "string")
            kind = ParamKind::kString;
        else {
            check._problems.push_back(at(type.line) + "'" + type.text +
                                      "' is not a type word (long, double or string); the "
                                      "trainer stops there with \"cannot open argument file\"");
            // The line of the type word that begins the failed entry; stopped keeps the caller's 0
            // when the reading reaches the end.
            stopped = words[i].line;
            return entries;
        }
        if (i + 1 >= words.size()) {
            check._problems.push_back(at(type.line) + "'" + type.text + "' without a key");
            stopped = words[i].line;
            return entries;
        }
        const Word& key = words[i + 1];
        if (i + 2 >= words.size()) {
            check._problems.push_back(at(key.line) + type.text + " " + key.text + " has no value");
            stopped = words[i].line;
            return entries;
        }
        const Word& value = words[i + 2];
        long l;
        double d;
        if (kind == ParamKind::kLong && !wholeLong(value.text, l)) {
            check._problems.push_back(
                at(value.line) + "long " + key.text + " " + value.text + ": '" + value.text +
                "' is not a whole number" +
                (wholeDouble(value.text, d) ? " (is " + key.text + " a double?)" : "") +
                "; the trainer's reading stops there");
            stopped = words[i].line;
            return entries;
        }
        if (kind == ParamKind::kDouble && !wholeDouble(value.text, d)) {
            check._problems.push_back(at(value.line) + "double " + key.text + " " + value.text +
                                      ": '" + value.text +
                                      "' is not a number; the trainer's "
                                      "reading stops there");
            stopped = words[i].line;
            return entries;
        }
        // An entry is appended right after its key is created, so a key in the map has at least
        // one entry; checkParamFile relies on this when it reads element 0.
        std::vector<Entry>& same = entries[key.text];
        // A key repeated with another kind gets no warning, since lookups go by key and kind
        // together. Entries stay in file order, so entryOf finds the earliest.
        for (const Entry& e : same)
            if (e.kind == kind)
                check._warnings.push_back(at(key.line) + kindWord(kind) + " " + key.text +
                                          " again; the trainer keeps line " +
                                          std::to_string(e.line) + "'s value");
        same.push_back({kind, value.text, key.line});
    }
    return entries;
}

// The first entry of `key` with kind `kind`, or nullptr.
const Entry* entryOf(const std::map<std::string, std::vector<Entry>>& entries,
                     const std::string& key, ParamKind kind) {
    auto it = entries.find(key);
    if (it == entries.end())
        return nullptr;
    for (const Entry& e : it->second)
        if (e.kind == kind)
            return &e;
    return nullptr;
}

// Whole values print without decimals: 2.0 gives "2", while 0.5 gives "0.500000".
std::string shownNumber(double x) {
    long l = static_cast<long>(x);
    return static_cast<double>(l) == x ? std::to_string(l) : std::to_string(x);
}

// The data file of `fileKey` against the feature count and its pattern count.
void checkDataFile(const std::map<std::string, std::vector<Entry>>& entries, const char* fileKey,
                   const char* countKey, long numFeatures, ParamCheck& check,
                   std::map<int, long>* classes) {
    const Entry* file = entryOf(entries, fileKey, ParamKind::kString);
    const Entry* count = entryOf(entries, countKey, ParamKind::kLong);
    // Missing keys have been reported by checkParamFile before this call, so nothing is added
    // here. A missing numFeatures arrives as 0.
    if (!file || !count || numFeatures < 1)
        return;
    long n = 0;
    // The result needs no test: readEntries keeps a long entry only if its value parses.
    wholeLong(count->value, n);
    std::ifstream in(file->value);
    // Opening a directory for reading can succeed on Linux, so is_open alone isn't enough.
    if (!in.is_open() || isDirectory(file->value.c_str())) {
        check._problems.push_back(std::string(fileKey) + " " + file->value + " (line " +
                                  std::to_string(file->line) + "): cannot open it");
        return;
    }
    CheckOptions opt;
    opt._numFeatures = numFeatures;
    opt._numPatterns = n;
    opt._firstOnly = true;
    PatternCheck pc = checkPatterns(in, opt);
    std::string where = std::string(fileKey) + " " + file->value + ": ";
    if (!pc._problems.empty()) {
        std::string hint = pc._hints.empty() ? "" : " (" + pc._hints.front() + ")";
        check._problems.push_back(where + pc._problems.front()._message + " with numFeatures " +
                                  std::to_string(numFeatures) + hint);
        return;
    }
    // A file with more patterns than asked for passes; 90 patterns against a count of 100 is a
    // problem.
    if (pc._patterns < n) {
        check._problems.push_back(where + "it holds " + std::to_string(pc._patterns) +
                                  " patterns; " + countKey + " (line " +
                                  std::to_string(count->line) + ") asks for " + std::to_string(n));
        return;
    }
    check._facts.push_back(where + std::to_string(n) + " patterns of " +
                           std::to_string(numFeatures) + " features, " +
                           std::to_string(pc._classCounts.size()) + " classes");
    // Set only when the file passed, so after a failure the caller's map stays empty and its class
    // comparison is skipped.
    if (classes)
        *classes = pc._classCounts;
}

}  // namespace

ParamCheck checkParamFile(const std::string& path) {
    ParamCheck check;
    std::ifstream in(path);
    if (!in.is_open() || isDirectory(path.c_str())) {
        check._problems.push_back("cannot open it");
        return check;
    }
    long stopped = 0;
    std::map<std::string, std::vector<Entry>> entries = readEntries(wordsOf(in), check, stopped);
    std::map<std::string, double> values;
    for (const NeededParam& need : kNeededParams) {
        const Entry* e = entryOf(entries, need.key, need.kind);
        // An entry of the wrong kind counts as missing; the message then names the line and kind
        // that were given.
        if (!e) {
            auto other = entries.find(need.key);
            std::string given = other == entries.end()
                                    ? ""
                                    : " (line " + std::to_string(other->second[0].line) +
                                          " gives it as " + kindWord(other->second[0].kind) + ")";
            // The key may stand after the point where reading stopped, so the message mentions
            // that line instead of leaving the key merely absent.
            if (given.empty() && stopped)
                given = " (the reading stopped at line " + std::to_string(stopped) + ")";
            check._problems.push_back(std::string("missing key: ") + kindWord(need.kind) + " " +
                                      need.key + given);
            continue;
        }
        if (need.kind == ParamKind::kString)
            continue;
        double v = 0;
        long l = 0;
        if (need.kind == ParamKind::kLong && wholeLong(e->value, l))
            v = static_cast<double>(l);
        else
            wholeDouble(e->value, v);
        // Stored even when out of range, so the comparisons between keys below still run.
        values[need.key] = v;
        // Written as a negation so that NaN, which fails both comparisons, is reported as out of
        // range.
        if (!(v >= need.low && v <= need.high))
            check._problems.push_back(
                at(e->line) + need.key + " " + e->value + ": must be " +
                (need.high >= kAnyValue
                     ? "at least " + shownNumber(need.low)
                     : "between " + shownNumber(need.low) + " and " + shownNumber(need.high)));
    }
    // count comes first because operator[] would insert a 0 for a missing key. Equal sizes are
    // accepted.
    if (values.count("minIndSize") && values.count("maxIndSize") &&
        values["maxIndSize"] < values["minIndSize"])
        check._problems.push_back("maxIndSize " + shownNumber(values["maxIndSize"]) +
                                  " is below minIndSize " + shownNumber(values["minIndSize"]));
    long numFeatures = values.count("numFeatures") ? static_cast<long>(values["numFeatures"]) : 0;
    std::map<int, long> classes;
    checkDataFile(entries, "trainDataFile", "trainNumPatterns", numFeatures, check, &classes);
    checkDataFile(entries, "testDataFile", "testNumPatterns", numFeatures, check, nullptr);
    if (values.count("numTests") && values.count("trainNumPatterns")) {
        long points = static_cast<long>(values["numTests"]);
        long patterns = static_cast<long>(values["trainNumPatterns"]);
        // Every epoch draws as many new points as there are, each a distinct pattern.
        if (2 * points > patterns)
            check._problems.push_back("numTests " + std::to_string(points) +
                                      ": at most half of trainNumPatterns (" +
                                      std::to_string(patterns) +
                                      "), since every epoch adds as "
                                      "many new points as there are");
        // With 3 classes in the training file, a numTests of 2 is reported and 3 passes.
        if (!classes.empty() && points < static_cast<long>(classes.size()))
            check._problems.push_back("numTests " + std::to_string(points) + ": below the " +
                                      std::to_string(classes.size()) +
                                      " classes of the training file; one point per class at "
                                      "least");
    }
    return check;
}

// Problems and warnings go to err, the confirmation and facts to out. Facts gathered before a
// problem turned up, such as a good training file beside a bad test file, are not printed when the
// check isn't ok.
void writeParamCheck(std::ostream& out, std::ostream& err, const std::string& name,
                     const ParamCheck& check) {
    for (const std::string& p : check._problems)
        err << name << ": " << p << "\n";
    for (const std::string& w : check._warnings)
        err << name << ": warning: " << w << "\n";
    if (!check.ok())
        return;
    out << name << ": every key the trainer reads is there, in range\n";
    for (const std::string& f : check._facts)
        out << "  " << f << "\n";
}
