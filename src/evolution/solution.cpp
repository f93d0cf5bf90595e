#include "evolution/solution.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "base/misc.h"
#include "files/fileout.h"

// A population does not own its agents, so the solution deletes its own here, taking each off the
// list first.
Solution::~Solution() {
    while (_agents.size() > 0)
        delete _agents.removeLast();
}

namespace {

// Covers the first n bytes only, so the reader can sum the body in place, without the end line
// that follows it.
unsigned long crcOf(const std::string& bytes, size_t n) {
    return crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
}

std::string endLine(long numAgents, unsigned long crc) {
    char hex[16];
    // Zero-padded because checkEndLine insists on eight digits: 3 agents and checksum 0x1a2b give
    // "end 3 00001a2b". The mask keeps the value to 32 bits where unsigned long is wider.
    std::snprintf(hex, sizeof hex, "%08lx", crc & 0xffffffffUL);
    return "end " + std::to_string(numAgents) + " " + hex + "\n";
}

// One fixed message per reason: the fatal line carries no run-time values.
[[noreturn]] void dieCannotWrite(const char* func, int line, OutputFault fault) {
    const char* msg = "cannot write solution file";
    switch (fault) {
        case OutputFault::kEmptyName:
            msg = "cannot write solution file: empty name";
            break;
        case OutputFault::kNoFolder:
            msg = "cannot write solution file: no such folder";
            break;
        case OutputFault::kFolderNotWritable:
            msg = "cannot write solution file: folder not writable";
            break;
        case OutputFault::kNameTooLong:
            msg = "cannot write solution file: name too long";
            break;
        case OutputFault::kNotRegular:
            msg = "cannot write solution file: not a regular file";
            break;
        case OutputFault::kSameAsInput:
            msg = "cannot write solution file: same file as an input";
            break;
        case OutputFault::kNone:
        case OutputFault::kWriteFailed:
            break;
    }
    die(__FILE__, func, line, msg);
}

void writeReal(std::ostream& out, double x) {
    std::string text;
    appendReal(text, x);
    out << text;
}

}  // namespace

void appendReal(std::string& out, double x) {
    // to_chars at this precision equals "%.17g", and is several times faster on long tables.
    char buf[40];
    // to_chars writes no terminating zero, so the text ends at the returned pointer. The longest
    // result has a sign, 17 digits, a point and an exponent such as e-308, 24 characters in all,
    // so the buffer cannot run out. Seventeen significant digits bring a double back exactly.
    out.append(buf, std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 17).ptr);
}

std::string inputMapMisfit(const InputMap& m, long numFeatures) {
    if (m.empty())
        return m._width == 0 ? "" : "an input map without columns has no width";
    if (m._width < 1 || m._width > INT_MAX)
        return "the input map's width must be a whole number from 1 to " + std::to_string(INT_MAX);
    if (static_cast<long>(m._columns.size()) != numFeatures)
        return "the input map needs one column per feature (" + std::to_string(numFeatures) + ")";
    std::set<long> seen;
    for (long c : m._columns) {
        if (c < 0 || c >= m._width)
            return "the input map's columns must lie from 0 to " + std::to_string(m._width - 1);
        if (!seen.insert(c).second)
            return "the input map names column " + std::to_string(c) + " twice";
    }
    return "";
}

std::string solutionText(const Solution& sol) {
    return solutionText(sol._agents, sol._numFeatures, sol._numEpochs, sol._categories,
                        &sol._inputs, &sol._readout);
}

std::string solutionText(const Pop& agents, long numFeatures, long numEpochs,
                         const std::vector<int>& categories, const InputMap* inputs,
                         const Readout* readout) {
    // A null pointer and an empty table both mean that the section is left out.
    const bool mapped = inputs && !inputs->empty();
    const bool readOut = readout && !readout->empty();
    std::ostringstream out;
    // The extended version is used only when an extra section follows, because the reader refuses
    // an extended file that has neither.
    out << kSolutionMagic << " "
        << (mapped || readOut ? kSolutionVersionExtended : kSolutionVersion) << "\n";
    out << "numFeatures " << numFeatures << "\n";
    out << "numEpochs " << numEpochs << "\n";
    out << "categories " << categories.size();
    for (int c : categories)
        out << " " << c;
    out << "\nagents " << agents.size() << "\n";
    // Per agent: id, action, birth epoch, program size, then each instruction's 13 bits.
    for (const Agent* a : agents) {
        // The program size comes before the instructions, since the reader takes its loop count
        // from it.
        out << a->id() << " " << a->action() << " " << a->_birthEpoch << " " << a->size();
        for (const instruction& ins : a->_bid)
            out << " " << ins.to_ulong();
        out << "\n";
    }
    if (mapped) {
        out << "inputs " << inputs->_width;
        for (long c : inputs->_columns)
            out << " " << c;
        out << "\n";
    }
    if (readOut) {
        const long A = readout->numAgents();
        out << "readout " << readout->numClasses() << " " << A << "\n";
        for (long c = 0; c < readout->numClasses(); c++) {
            writeReal(out, readout->_bias[c]);
            for (long a = 0; a < A; a++) {
                out << " ";
                writeReal(out, readout->_weights[c * A + a]);
            }
            out << "\n";
        }
    }
    // The sum includes the body's final newline; checkEndLine cuts at the same place.
    std::string body = out.str();
    return body + endLine(agents.size(), crcOf(body, body.size()));
}

void checkSolutionPath(const std::string& path, const std::vector<std::string>& inputs) {
    OutputFault fault = checkOutput(path, inputs);
    if (fault != OutputFault::kNone)
        dieCannotWrite(__func__, __LINE__, fault);
}

void writeSolution(const std::string& path, const Pop& agents, long numFeatures, long numEpochs,
                   const std::vector<int>& categories, const std::vector<std::string>& inputs) {
    OutputFault fault =
        writeFileAtomically(path, solutionText(agents, numFeatures, numEpochs, categories), inputs);
    if (fault != OutputFault::kNone)
        dieCannotWrite(__func__, __LINE__, fault);
}

void writeSolution(const std::string& path, const Solution& sol,
                   const std::vector<std::string>& inputs) {
    OutputFault fault = writeFileAtomically(path, solutionText(sol), inputs);
    if (fault != OutputFault::kNone)
        dieCannotWrite(__func__, __LINE__, fault);
}

namespace {

// Reads one word and checks it is the expected one.
bool expectWord(std::istream& in, const char* word) {
    std::string w;
    return (in >> w) && w == word;
}

// Reads one finite real, the files' grammar of reals.
bool readReal(std::istream& in, double& x) {
    std::string w;
    return (in >> w) && readRealWord(w, x) == Number::kGood;
}

// Reads one word as a decimal integer from lo to hi, as the writer writes it: no plus sign,
// no other base, nothing glued on.
template <class T>
bool readInt(std::istream& in, T& v, long lo = LONG_MIN, long hi = LONG_MAX) {
    std::string w;
    long x = 0;
    if (!(in >> w) || readIntegerWord(w, x, false, lo, hi) != Number::kGood)
        return false;
    v = static_cast<T>(x);
    return true;
}

// Every check of reading reports the reader.
#define READ_DIE(msg) die(__FILE__, "readSolution", __LINE__, msg)

// The whole file, or false when it cannot be opened. A file that does not start like a
// solution file is refused after its first block (a device that never ends).
bool readAll(const std::string& path, std::string& all) {
    std::ifstream in(path, std::ios::binary);
    // On some platforms a directory opens like a file, hence the separate test.
    if (!in.is_open() || isDirectory(path.c_str()))
        return false;
    const std::string head = std::string(kSolutionMagic) + " ";
    char buf[65536];
    // The last block is usually short: read() then fails, but gcount() still tells how much
    // arrived. A file of 70000 bytes takes one pass of 65536 and one of 4464.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        all.append(buf, static_cast<size_t>(in.gcount()));
        // Compares only as many bytes as have arrived. A file shorter than the expected start can
        // pass here, and an empty one never enters the loop; readSolution's own header checks
        // refuse both.
        if (all.compare(0, head.size(), head, 0, std::min(all.size(), head.size())) != 0)
            READ_DIE("not a solution file");
        if (all.size() > static_cast<size_t>(kMaxSolutionBytes))
            READ_DIE("bad solution file");
    }
    // Reaching the end sets the fail bit as well, so only the bad bit tells a real read error.
    return !in.bad();
}

// Version 2's last line: the end line over the body before it. Returns the body's length and
// sets the agent count it announces.
size_t checkEndLine(const std::string& all, long& numAgents) {
    if (all.size() < 2 || all.back() != '\n')
        READ_DIE("solution file cut short");
    size_t prev = all.rfind('\n', all.size() - 2);
    size_t start = prev == std::string::npos ? 0 : prev + 1;
    std::istringstream line(all.substr(start, all.size() - 1 - start));
    std::string word, hex, rest;
    if (!(line >> word) || word != "end" || !readInt(line, numAgents, 0) || !(line >> hex) ||
        hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
        (line >> rest))
        READ_DIE("solution file cut short");
    if (std::stoul(hex, nullptr, 16) != crcOf(all, start))
        READ_DIE("solution file damaged");
    return start;
}

// The magic word and the version, `in` set to read `all`. From version 2 on, `all` is cut to
// the body the end line checks and `in` reads it again, past the first line; `endAgents` gets
// the agent count the end line announces (else -1).
long readVersion(std::string& all, std::istringstream& in, long& endAgents) {
    const std::string head = std::string(kSolutionMagic) + " ";
    if (all.compare(0, head.size(), head) != 0)
        READ_DIE("not a solution file");
    if (all.size() > static_cast<size_t>(kMaxSolutionBytes))
        READ_DIE("bad solution file");
    in.str(all);
    std::string magic;
    long version;
    if (!(in >> magic) || magic != kSolutionMagic)
        READ_DIE("not a solution file");
    if (!readInt(in, version) ||
        (version != 1 && version != kSolutionVersion && version != kSolutionVersionExtended))
        READ_DIE("unknown solution file version");
    endAgents = -1;
    if (version >= 2) {
        size_t bodyBytes = checkEndLine(all, endAgents);
        all.resize(bodyBytes);
        in.str(all);
        in.clear();
        in >> magic >> version;
    }
    return version;
}

// The feature and epoch counts and the categories (ascending); returns their number.
long readHeader(std::istream& in, Solution& sol) {
    long numCategories;
    if (!expectWord(in, "numFeatures") || !readInt(in, sol._numFeatures, 1, INT_MAX) ||
        !expectWord(in, "numEpochs") || !readInt(in, sol._numEpochs) ||
        !expectWord(in, "categories") || !readInt(in, numCategories, 0, INT_MAX))
        READ_DIE("bad solution file");
    for (long i = 0; i < numCategories; i++) {
        int c;
        if (!readInt(in, c, INT_MIN, INT_MAX) || (i > 0 && c <= sol._categories.back()))
            READ_DIE("bad solution file");
        sol._categories.push_back(c);
    }
    return numCategories;
}

// The agents, as many as the end line announces when it does (endAgents >= 0); returns their
// number.
long readAgents(std::istream& in, long endAgents, Solution& sol) {
    long numAgents;
    if (!expectWord(in, "agents") || !readInt(in, numAgents, 0, INT_MAX) ||
        (endAgents >= 0 && numAgents != endAgents))
        READ_DIE("bad solution file");
    std::vector<instruction> program;
    std::set<long> ids;
    for (long k = 0; k < numAgents; k++) {
        long id, birth, size;
        int action;
        if (!readInt(in, id, 0) || !readInt(in, action, INT_MIN, INT_MAX) || !readInt(in, birth) ||
            !readInt(in, size, 0, INT_MAX))
            READ_DIE("bad solution file");
        // Hits and wins are booked by id: two agents with one id would merge their records.
        if (!ids.insert(id).second)
            READ_DIE("repeated agent id");
        bool known = false;
        for (int c : sol._categories)
            known = known || c == action;
        if (!known)
            READ_DIE("bad solution file");
        program.clear();
        for (long i = 0; i < size; i++) {
            long bits;
            if (!readInt(in, bits, 0, (1L << kInstructionBits) - 1))
                READ_DIE("bad solution file");
            program.push_back(instruction(static_cast<unsigned long>(bits)));
        }
        sol._agents.pushBack(
            new Agent(id, action, birth, static_cast<int>(sol._numFeatures), program));
    }
    return numAgents;
}

// The input map's width and one column per feature, after its word.
void readInputMap(std::istream& in, Solution& sol) {
    if (!readInt(in, sol._inputs._width, 1, INT_MAX))
        READ_DIE("bad input map");
    for (long k = 0; k < sol._numFeatures; k++) {
        long c;
        if (!readInt(in, c))
            READ_DIE("bad input map");
        sol._inputs._columns.push_back(c);
    }
    if (!inputMapMisfit(sol._inputs, sol._numFeatures).empty())
        READ_DIE("bad input map");
}

// The readout's table, after its word: one row per category, one column per agent; `bytes` is
// the length of the text `in` reads.
void readReadoutTable(std::istream& in, size_t bytes, long numCategories, long numAgents,
                      Solution& sol) {
    long K, A;
    if (!readInt(in, K) || !readInt(in, A) || K != numCategories || A != numAgents)
        READ_DIE("bad readout");
    // Each number takes two bytes at least: a short file cannot ask for a huge table.
    const double left = static_cast<double>(bytes) - static_cast<double>(in.tellg());
    if (static_cast<double>(K) * (static_cast<double>(A) + 1) > left / 2)
        READ_DIE("bad readout");
    sol._readout._bias.resize(K);
    sol._readout._weights.resize(static_cast<size_t>(K) * A);
    for (long c = 0; c < K; c++) {
        if (!readReal(in, sol._readout._bias[c]))
            READ_DIE("bad readout");
        for (long a = 0; a < A; a++)
            if (!readReal(in, sol._readout._weights[c * A + a]))
                READ_DIE("bad readout");
    }
}

// What version 3 adds after the agents: the input map, the readout or both, in that order.
void readExtensions(std::istream& in, size_t bytes, long numCategories, long numAgents,
                    Solution& sol) {
    std::string rest;
    if (!(in >> rest))
        READ_DIE("bad solution file");
    if (rest == "inputs") {
        readInputMap(in, sol);
        rest.clear();
        in >> rest;
    }
    if (rest == "readout") {
        readReadoutTable(in, bytes, numCategories, numAgents, sol);
        rest.clear();
        in >> rest;
    }
    // Version 3 holds something that version 2 cannot.
    if (!rest.empty() || (sol._inputs.empty() && sol._readout.empty()))
        READ_DIE("bad solution file");
}

}  // namespace

void readSolution(const std::string& path, Solution& sol) {
    std::string all;
    if (!readAll(path, all))
        DIE("cannot open solution file");
    readSolutionText(all, sol);
}

void readSolutionText(std::string all, Solution& sol) {
    std::istringstream in;
    long endAgents;
    const long version = readVersion(all, in, endAgents);
    const long numCategories = readHeader(in, sol);
    const long numAgents = readAgents(in, endAgents, sol);
    std::string rest;
    if (version == kSolutionVersionExtended)
        readExtensions(in, all.size(), numCategories, numAgents, sol);
    else if (in >> rest)
        READ_DIE("bad solution file");
}
