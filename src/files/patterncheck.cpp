/*
 * Checks a whitespace-separated pattern file line by line and gathers the findings in a
 * PatternCheck, which two writers turn into text or JSON. For each non-empty line checkPatterns
 * first compares the token count with the expected width and only then reads the tokens; lines
 * that pass both feed the class counts and the comparison with the scaling ranges. The pattern
 * count, the hints and the unscaled warning follow the loop, since they need its totals. The
 * readers of ranges and names return an empty string for success, else a one-line reason. Ranges
 * and classes reach the check as pointers in CheckOptions, so they must outlive it and the
 * writers.
 */
#include "files/patterncheck.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>

#include "base/misc.h"

namespace {

// Reads one line (without its line end) of at most `max` characters. False at the end of the
// input; `tooLong` is set when the line goes on past `max`, and the rest is not read.
bool readBoundedLine(std::istream& in, std::string& line, long max, bool& tooLong) {
    line.clear();
    tooLong = false;
    // Reading the buffer directly sets no state flags on the stream, so a caller learns of the end
    // only from the return value.
    std::streambuf* buf = in.rdbuf();
    if (buf == nullptr)
        return false;
    // Kept as an int, so that a byte 0xff in a binary file is not mistaken for the end of the
    // input.
    int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof())
        return false;
    while (c != std::char_traits<char>::eof() && c != '\n') {
        // Tested before appending: a line of exactly `max` characters passes, and only one more
        // character makes it too long. That character is already consumed, so a further call would
        // resume in mid-line.
        if (static_cast<long>(line.size()) >= max) {
            tooLong = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
        c = buf->sbumpc();
    }
    // A last line without a line end also arrives here and counts as a full line; the call after
    // it returns false.
    return true;
}

// The separators of formatted stream input in the C locale.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A carriage return is a separator here, so CRLF line ends add no token. A line of blanks gives no
// tokens, which checkPatterns takes as an empty line.
void splitTokens(const std::string& line, std::vector<std::string>& tokens) {
    tokens.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            i++;
        size_t start = i;
        while (i < line.size() && !isBlank(line[i]))
            i++;
        // Trailing blanks leave `start` at the end of the line; without this test they would add
        // an empty token and make the count one too high.
        if (i > start)
            tokens.push_back(line.substr(start, i - start));
    }
}

// A token as a message shows it: short, and with bytes that are not printable escaped.
std::string shown(const std::string& token) {
    std::string out;
    // The limit counts bytes of the token before escaping, so 24 unprintable bytes still take 96
    // characters in the message.
    for (size_t i = 0; i < token.size() && i < 24; i++) {
        unsigned char c = static_cast<unsigned char>(token[i]);
        if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    if (token.size() > 24)
        out += "...";
    return out;
}

std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a line of the file should hold, in words.
std::string layoutWords(const CheckOptions& opt) {
    return plural(opt._numFeatures, "feature", "features") +
           (opt._labels ? " and a label" : " and no label");
}

std::string countMessage(long line, long count, const CheckOptions& opt) {
    long width = opt._numFeatures + (opt._labels ? 1 : 0);
    std::string head = "line " + std::to_string(line) + " has " + plural(count, "value", "values");
    if (opt._forClassifier && opt._labels)
        return head + "; the classifier expects " + layoutWords(opt);
    if (opt._forClassifier)
        return head + "; expected " + layoutWords(opt);
    return head + "; expected " + std::to_string(width) + ": " + layoutWords(opt);
}

// The first fault of one line whose count is right, or "".
std::string tokenMessage(long line, const std::vector<std::string>& tokens, const CheckOptions& opt,
                         std::vector<double>& values, int& label) {
    std::string at = "line " + std::to_string(line) + ": ";
    // Filled as far as the first fault, so the caller may use `values` and `label` only when the
    // returned message is empty.
    values.clear();
    // The tokens are indexed without a check: checkPatterns calls this only when their count
    // equals the features plus the label, if there is one.
    for (long k = 0; k < opt._numFeatures; k++) {
        double x;
        Number n = readRealWord(tokens[k], x);
        std::string which = "value " + std::to_string(k + 1);
        if (n == Number::kNotNumber)
            return at + which + " '" + shown(tokens[k]) + "' is not a number";
        if (n == Number::kNotFinite)
            return at + which + " is not finite (" + shown(tokens[k]) + ")";
        if (n == Number::kOutOfRange)
            return at + which + " " + shown(tokens[k]) + " is out of range";
        values.push_back(x);
    }
    if (!opt._labels)
        return "";
    const std::string& t = tokens[opt._numFeatures];
    long v = 0;
    Number n = readIntegerWord(t, v, true, INT_MIN, INT_MAX);
    if (n == Number::kNotNumber) {
        // The integer reader has refused the token; reading it again as a real only picks the
        // message. So 1.5 "is not an integer", while abc "is not a number".
        double x;
        if (readRealWord(t, x) != Number::kNotNumber)
            return at + "label " + shown(t) + " is not an integer";
        return at + "label '" + shown(t) + "' is not a number";
    }
    if (n != Number::kGood)
        return at + "label " + shown(t) + " is out of range";
    // The cast keeps the value, because the bounds given to readIntegerWord are those of int.
    label = static_cast<int>(v);
    // The writers rely on this test: they look up the name of each counted label with at(), which
    // throws for a label the map lacks.
    if (opt._classes != nullptr && opt._classes->count(label) == 0)
        return at + "label " + std::to_string(label) + " is not in the classes file";
    return "";
}

// Call it once per bad line, since _numProblems is reported as a number of lines. The count goes
// on after kKeptProblems messages are stored, and the writers still show the true total.
void addProblem(PatternCheck& check, long line, const std::string& message) {
    if (check._numProblems == 0)
        check._firstBadLine = line;
    check._numProblems++;
    if (static_cast<long>(check._problems.size()) < kKeptProblems)
        check._problems.push_back({line, message});
}

// Stream formatting drops trailing zeros: 0.5 stays "0.5", where std::to_string would give
// "0.500000".
std::string realText(double x) {
    std::ostringstream s;
    s << x;
    return s.str();
}

// Values of a scaled classifier lie near its target range; a file whose values mostly lie
// more than one range width outside it has most likely not been scaled.
void warnUnscaled(PatternCheck& check, const CheckOptions& opt, const std::vector<long>& outside,
                  const std::vector<long>& insideRaw) {
    const ScaleRanges& r = *opt._ranges;
    std::string features;
    long count = 0;
    bool raw = true;
    for (size_t k = 0; k < outside.size(); k++) {
        // Strictly more than half of the good patterns must lie outside: of 10 patterns, 5 do not
        // flag the feature and 6 do. Doubling the count avoids the rounding of a division.
        if (2 * outside[k] <= check._patterns)
            continue;
        count++;
        // The message names at most eight features, numbered from 0 as x[0], unlike the "value 1"
        // of the line problems; `count` still covers all that are flagged.
        if (count <= 8)
            features += " x[" + std::to_string(k) + "]";
        // Only flagged features reach this line, and one of them without a majority inside its raw
        // range is enough to drop the remark about the training ranges.
        raw = raw && 2 * insideRaw[k] > check._patterns;
    }
    if (count == 0)
        return;
    if (count > 8)
        features += " ...";
    double w = r._targetHigh - r._targetLow;
    // substr(1) removes the leading space of the list, which is not empty here because at least
    // one feature was flagged.
    check._warnings.push_back("the values look unscaled: in " + std::to_string(count) + " of " +
                              plural(static_cast<long>(outside.size()), "feature", "features") +
                              " (" + features.substr(1) + ") most values lie outside [" +
                              realText(r._targetLow - w) + ", " + realText(r._targetHigh + w) +
                              "], the scaled range [" + realText(r._targetLow) + ", " +
                              realText(r._targetHigh) + "] widened by its width on each side" +
                              (raw ? ", and they fit the training ranges before scaling" : "") +
                              "; scale the file with bidgp-scale apply");
}

// Hints for a file whose every line has the same wrong count.
void hintCount(PatternCheck& check, const CheckOptions& opt, long count) {
    std::string all = "every line has " + plural(count, "value", "values");
    long width = opt._numFeatures + (opt._labels ? 1 : 0);
    // This hint and the one on numFeatures can both appear. With 4 features and labels expected
    // and 4 values on every line, the file may lack labels, or it may hold 3 features and a label.
    if (opt._labels && count == opt._numFeatures)
        check._hints.push_back(all + ": features without labels? (check them with --no-labels)");
    else if (!opt._labels && count == width + 1)
        check._hints.push_back(all + ": " + layoutWords({opt._numFeatures, true}) +
                               "? (leave out --no-labels)");
    // The feature count that would make this width right under the current label setting; below 1
    // there is nothing to suggest.
    long fit = opt._labels ? count - 1 : count;
    if (fit >= 1)
        check._hints.push_back(all + ": is numFeatures " + std::to_string(fit) + "?");
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    // The loop variable must be unsigned: as a signed char, a byte from 0x80 up would be negative,
    // pass the test for control characters and be escaped wrongly. Such bytes are copied as they
    // are.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

// Counts, per feature, the values of one pattern far outside the target range of the scaling
// (`outside`) and those within the raw range it scales from (`insideRaw`).
void countAgainstRanges(const ScaleRanges& r, const std::vector<double>& values,
                        std::vector<long>& outside, std::vector<long>& insideRaw) {
    double w = r._targetHigh - r._targetLow;
    for (size_t k = 0; k < outside.size(); k++) {
        double x = values[k];
        // For a target range of 0 to 1 the width is 1, so only values below -1 or above 2 count as
        // outside; -1 and 2 themselves do not.
        if (x < r._targetLow - w || x > r._targetHigh + w)
            outside[k]++;
        if (x >= r._low[k] && x <= r._high[k])
            insideRaw[k]++;
    }
}

// The errors of a file that holds no pattern, or fewer than requested.
void checkPatternCount(PatternCheck& check, const CheckOptions& opt) {
    // Compares the non-empty lines, bad ones included, so that a bad line is not reported a second
    // time as a missing pattern.
    if (check._patternLines == 0)
        check._errors.push_back("the file holds no pattern");
    else if (opt._numPatterns > check._patternLines)
        check._errors.push_back("the file holds " +
                                plural(check._patternLines, "pattern", "patterns") + "; " +
                                std::to_string(opt._numPatterns) + " requested");
}

}  // namespace

// Reads from the current position of `in` and never throws away a result: problems, errors and
// hints collect in the returned PatternCheck, and ok() tells whether the file passed.
PatternCheck checkPatterns(std::istream& in, const CheckOptions& opt) {
    PatternCheck check;
    std::string line;
    std::vector<std::string> tokens;
    std::vector<double> values;
    bool tooLong;
    long firstCount = -1;
    bool sameCount = true;
    size_t dim = opt._ranges != nullptr ? opt._ranges->_low.size() : 0;
    // Ranges of another size would be indexed against the wrong features, so a mismatch is
    // reported as an error and the comparison is left out; the lines are still checked.
    bool ranges = opt._ranges != nullptr && static_cast<long>(dim) == opt._numFeatures;
    if (opt._ranges != nullptr && !ranges)
        check._errors.push_back("the ranges file has " +
                                plural(static_cast<long>(dim), "feature", "features") +
                                "; numFeatures is " + std::to_string(opt._numFeatures));
    std::vector<long> outside(ranges ? dim : 0, 0);
    std::vector<long> insideRaw(ranges ? dim : 0, 0);
    long width = opt._numFeatures + (opt._labels ? 1 : 0);

    // A request for 100 patterns covers the first 100 non-empty lines, bad ones included; whatever
    // follows them is not read.
    while (opt._numPatterns < 0 || check._patternLines < opt._numPatterns) {
        if (opt._firstOnly && check._numProblems > 0)
            break;
        if (!readBoundedLine(in, line, kMaxPatternLine, tooLong))
            break;
        long n = ++check._lines;
        if (tooLong) {
            // Counted as a pattern line without being split, so that the report's "1 of 3 lines
            // wrong" includes it in both numbers.
            check._patternLines++;
            addProblem(check, n, "line " + std::to_string(n) + " is " + kTooLongText);
            check._stopped = true;
            break;
        }
        splitTokens(line, tokens);
        // Skipped after _lines was raised, so line numbers in messages match those an editor
        // shows, although empty lines are no patterns.
        if (tokens.empty())
            continue;
        check._patternLines++;
        long count = static_cast<long>(tokens.size());
        if (firstCount < 0)
            firstCount = count;
        // Bad lines take part too: the hints are meant for a file whose lines agree with each
        // other but not with the expected width.
        sameCount = sameCount && count == firstCount;
        if (count != width) {
            addProblem(check, n, countMessage(n, count, opt));
            continue;
        }
        int label = 0;
        std::string msg = tokenMessage(n, tokens, opt, values, label);
        if (!msg.empty()) {
            addProblem(check, n, msg);
            continue;
        }
        // Reached only by lines without a fault, so the class counts add up to _patterns when
        // labels are expected.
        check._patterns++;
        if (opt._labels)
            check._classCounts[label]++;
        if (ranges)
            countAgainstRanges(*opt._ranges, values, outside, insideRaw);
    }
    // After an early stop the totals describe only part of the file, and remarks on the count or
    // the scaling would mislead. checkPatternFile, which sets _firstOnly, tests the pattern count
    // itself.
    if (check._stopped || opt._firstOnly)
        return check;
    checkPatternCount(check, opt);
    if (sameCount && firstCount >= 0 && firstCount != width)
        hintCount(check, opt, firstCount);
    if (ranges && check._patterns > 0)
        warnUnscaled(check, opt, outside, insideRaw);
    return check;
}

// Problems go out first, then whole-file errors, hints, the tally and warnings. Warnings do not
// make the check fail, so a file with only warnings still gets its summary.
void writeCheckReport(std::ostream& out, std::ostream& err, const std::string& name,
                      const PatternCheck& check, const CheckOptions& opt) {
    for (const LineProblem& p : check._problems)
        err << name << ": " << p._message << "\n";
    // With 13 bad lines and 10 messages kept, the report ends the list with "... and 3 more lines
    // with problems".
    long more = check._numProblems - static_cast<long>(check._problems.size());
    if (more > 0)
        err << name << ": ... and " << plural(more, "more line", "more lines")
            << " with problems\n";
    for (const std::string& e : check._errors)
        err << name << ": " << e << "\n";
    for (const std::string& h : check._hints)
        err << name << ": " << h << "\n";
    if (check._numProblems > 0)
        err << name << ": " << check._numProblems << " of "
            << plural(check._patternLines, "line", "lines") << " wrong (first: line "
            << check._firstBadLine << ")" << (check._stopped ? "; the check stopped there" : "")
            << "\n";
    for (const std::string& w : check._warnings)
        err << name << ": warning: " << w << "\n";
    // Flushed before the summary is written, so that the messages come first when both streams go
    // to one terminal.
    err.flush();
    if (!check.ok())
        return;
    out << name << ": " << plural(check._patterns, "pattern", "patterns") << " of "
        << layoutWords(opt) << ", one per line\n";
    if (opt._labels) {
        out << "classes: " << check._classCounts.size() << "\n";
        for (const auto& [label, count] : check._classCounts) {
            out << "  " << label;
            if (opt._classes != nullptr)
                out << " " << opt._classes->at(label);
            out << ": " << count << "\n";
        }
    }
    out << "for the parameter file: long numFeatures " << opt._numFeatures
        << " and long trainNumPatterns (or testNumPatterns) " << check._patterns << "\n";
    out.flush();
}

void writeCheckJson(std::ostream& out, const std::string& name, const PatternCheck& check,
                    const CheckOptions& opt) {
    // Each list writes its own leading comma, so it can only follow a member already written to
    // the object.
    auto list = [&](const char* key, const std::vector<std::string>& items) {
        out << ", " << jsonString(key) << ": [";
        for (size_t i = 0; i < items.size(); i++)
            out << (i ? ", " : "") << jsonString(items[i]);
        out << "]";
    };
    out << "{\"file\": " << jsonString(name) << ", \"ok\": " << (check.ok() ? "true" : "false")
        << ", \"numFeatures\": " << opt._numFeatures
        << ", \"labels\": " << (opt._labels ? "true" : "false") << ", \"lines\": " << check._lines
        << ", \"patternLines\": " << check._patternLines << ", \"patterns\": " << check._patterns
        << ", \"numProblems\": " << check._numProblems
        << ", \"firstBadLine\": " << check._firstBadLine
        << ", \"stopped\": " << (check._stopped ? "true" : "false") << ", \"problems\": [";
    for (size_t i = 0; i < check._problems.size(); i++)
        out << (i ? ", " : "") << "{\"line\": " << check._problems[i]._line
            << ", \"message\": " << jsonString(check._problems[i]._message) << "}";
    out << "]";
    list("errors", check._errors);
    list("hints", check._hints);
    list("warnings", check._warnings);
    out << ", \"classes\": [";
    bool first = true;
    for (const auto& [label, count] : check._classCounts) {
        out << (first ? "" : ", ") << "{\"label\": " << label << ", \"count\": " << count;
        if (opt._classes != nullptr)
            out << ", \"name\": " << jsonString(opt._classes->at(label));
        out << "}";
        first = false;
    }
    out << "]}" << std::endl;
}

// Stops at the first fault. A negative `numPatterns` checks every line and makes the count test
// below pass.
std::string checkPatternFile(const std::string& path, long numFeatures, bool labels,
                             long numPatterns) {
    std::ifstream in(path);
    // On some platforms opening a directory as a stream succeeds and only reading fails, hence the
    // separate test.
    if (!in.is_open() || isDirectory(path.c_str()))
        return "cannot open " + path;
    CheckOptions opt;
    opt._numFeatures = numFeatures;
    opt._labels = labels;
    opt._numPatterns = numPatterns;
    opt._firstOnly = true;
    opt._forClassifier = true;
    PatternCheck check = checkPatterns(in, opt);
    if (!check._problems.empty())
        return check._problems.front()._message;
    if (check._patternLines < numPatterns)
        return "the file holds " + plural(check._patternLines, "pattern", "patterns") + "; " +
               std::to_string(numPatterns) + " requested";
    return "";
}

// Fills `ranges` while it reads, so after a failure the contents are incomplete and must not be
// used.
std::string readScaleRanges(const std::string& path, ScaleRanges& ranges) {
    std::ifstream in(path);
    if (!in.is_open() || isDirectory(path.c_str()))
        return "cannot open " + path;
    const std::string bad = path + " is not a ranges file of bidgp-scale";
    std::string magic, version, target, low, high, features, count, word;
    in >> magic >> version >> target >> low >> high >> features >> count;
    long n = 0;
    // Two finite ends can still have an infinite difference, as -1e308 and 1e308 do, so the width
    // is tested too. The limit on the count keeps a damaged header from asking for huge vectors
    // below.
    if (!in || magic != "bidgp-scale" || version != "1" || target != "target" ||
        features != "features" || readRealWord(low, ranges._targetLow) != Number::kGood ||
        readRealWord(high, ranges._targetHigh) != Number::kGood ||
        !(ranges._targetLow < ranges._targetHigh) ||
        !std::isfinite(ranges._targetHigh - ranges._targetLow) ||
        readIntegerWord(count, n, false, 1, kMaxRangesFeatures) != Number::kGood)
        return bad;
    ranges._low.assign(n, 0.0);
    ranges._high.assign(n, 0.0);
    for (long k = 0; k < n; k++) {
        std::string a, b;
        if (!(in >> a >> b))
            return path + " is cut short: it has fewer than " + std::to_string(n) + " ranges";
        double& lo = ranges._low[k];
        double& hi = ranges._high[k];
        // Equal ends are accepted, as for a feature that is constant in the training data; the
        // target range above must have a width greater than zero.
        if (readRealWord(a, lo) != Number::kGood || readRealWord(b, hi) != Number::kGood ||
            lo > hi || !std::isfinite(hi - lo))
            return bad;
    }
    // The extraction must fail here: one more word means the announced count does not match the
    // contents.
    if (in >> word)
        return bad;
    return "";
}

namespace {

// Whether `s` is UTF-8 as a strict decoder takes it (no overlong forms, no surrogates, nothing
// past U+10FFFF): the tools read the names as text.
bool isUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The bytes that follow the first: 9 for a byte no sequence starts with.
        size_t n = c < 0x80           ? 0
                   : (c >> 5) == 0x6  ? 1
                   : (c >> 4) == 0xe  ? 2
                   : (c >> 3) == 0x1e ? 3
                                      : 9;
        // Also refuses a sequence cut off by the end of the string, which keeps the index i + k
        // below in range.
        if (n == 9 || i + n >= s.size())
            return false;
        // The mask keeps the payload bits of the first byte: 0x1f, 0x0f or 0x07 for one, two or
        // three following bytes. For C3 A9 this gives 3, and the loop makes it (3 << 6) | 0x29 =
        // 0xe9.
        unsigned long cp = n == 0 ? c : c & (0x3f >> n);
        for (size_t k = 1; k <= n; k++) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        static const unsigned long least[] = {0, 0x80, 0x800, 0x10000};
        // The smallest code point for each length exposes overlong forms: C0 80 decodes to 0,
        // below the 0x80 that two bytes must reach.
        if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n + 1;
    }
    return true;
}

// The words a file of numbered names uses in its messages.
struct NamesFileKind {
    // The callers fill this struct by position, so the order of the fields must match their brace
    // lists.
    const char* magic;
    const char* file;    // "classes file"
    const char* number;  // "label"
    const char* entry;   // "LABEL"
    const char* plural;  // "labels"
    const char* thing;   // "class"
};

// Reads a file of numbered names: the magic line, then NUMBER<TAB>NAME lines, numbers
// ascending; "" when fine, else the reason (with its line).
std::string readNumberedNames(const std::string& path, const NamesFileKind& kind,
                              std::map<int, std::string>& names) {
    names.clear();
    std::ifstream in(path);
    if (!in.is_open() || isDirectory(path.c_str()))
        return "cannot open " + path;
    std::string line;
    bool tooLong;
    long n = 0;
    while (readBoundedLine(in, line, kMaxPatternLine, tooLong)) {
        n++;
        std::string at = path + " line " + std::to_string(n) + ": ";
        if (tooLong)
            return at + kTooLongText;
        // A file saved with CRLF line ends reads as with LF: a name holds no carriage return.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (n == 1) {
            if (line != kind.magic)
                return path + " is not a " + kind.file + " (its first line is not \"" + kind.magic +
                       "\")";
            continue;
        }
        // Refuses a line without a tab, without a number before it or without a name after it. An
        // empty line fails here too, even at the end of the file.
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.size())
            return at + "not " + kind.entry + "<TAB>NAME";
        std::string number = line.substr(0, tab);
        long v = 0;
        if (readIntegerWord(number, v, false, INT_MIN, INT_MAX) != Number::kGood)
            return at + kind.number + " '" + shown(number) + "' is not an integer";
        std::string name = line.substr(tab + 1);
        // The first tab ended the number, so a second one belongs to the name. A carriage return
        // at the line end is already gone; this finds one inside.
        if (name.find('\t') != std::string::npos || name.find('\r') != std::string::npos)
            return at + "the name holds a tab or a carriage return";
        if (!isUtf8(name))
            return at + "the name is not UTF-8 text";
        // The map is ordered, so its last key is the number read just before; `<=` refuses
        // duplicates as well as descending numbers.
        if (!names.empty() && v <= names.rbegin()->first)
            return at + kind.plural + " must ascend";
        names[static_cast<int>(v)] = name;
    }
    if (n == 0)
        return path + " is empty";
    if (names.empty())
        return path + " names no " + kind.thing;
    return "";
}

}  // namespace

std::string readClasses(const std::string& path, std::map<int, std::string>& classes) {
    return readNumberedNames(
        path, {kClassesMagic, "classes file", "label", "LABEL", "labels", "class"}, classes);
}

// The file may name more classes than the classifier has; only a missing one is an error, and the
// first missing one is reported.
std::string readClassesOf(const std::string& path, const std::vector<int>& categories,
                          std::map<int, std::string>& classes) {
    std::string why = readClasses(path, classes);
    for (size_t i = 0; why.empty() && i < categories.size(); i++)
        if (classes.count(categories[i]) == 0)
            why = path + " names no class " + std::to_string(categories[i]) + " of the classifier";
    return why;
}

std::string readFeatureNames(const std::string& path, long numFeatures,
                             std::map<int, std::string>& names) {
    std::string why = readNumberedNames(
        path, {kFeaturesMagic, "feature names file", "feature", "FEATURE", "features", "feature"},
        names);
    // A successful read leaves at least one entry, so begin() and rbegin() are valid. As the keys
    // are ordered, testing both ends covers them all: with 4 features, a file naming 2, 5 and 7 is
    // refused for 7.
    if (why.empty() && (names.begin()->first < 1 || names.rbegin()->first > numFeatures))
        why = path + " names feature " +
              std::to_string(names.begin()->first < 1 ? names.begin()->first
                                                      : names.rbegin()->first) +
              "; the classifier has features 1 to " + std::to_string(numFeatures);
    return why;
}

std::map<int, std::string> readClasses(const std::string& path) {
    std::map<int, std::string> classes;
    std::string why = readClasses(path, classes);
    // Tells the two fatal messages apart by the start of the reason, so the wording "cannot open "
    // in readNumberedNames must stay in step with this test.
    if (why.rfind("cannot open ", 0) == 0)
        DIE("cannot open classes file");
    if (!why.empty())
        DIE("bad classes file");
    return classes;
}
