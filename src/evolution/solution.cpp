#include "evolution/solution.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "files/fileout.h"
#include "base/misc.h"

Solution::~Solution() {
    while (_agents.size() > 0)
        delete _agents.removeLast();
}

namespace {

unsigned long crcOf(const std::string& bytes, size_t n) {
    return crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
}

std::string endLine(long numAgents, unsigned long crc) {
    char hex[16];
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

}  // namespace

std::string solutionText(const Pop& agents, long numFeatures, long numEpochs,
                         const std::vector<int>& categories) {
    std::ostringstream out;
    out << kSolutionMagic << " " << kSolutionVersion << "\n";
    out << "numFeatures " << numFeatures << "\n";
    out << "numEpochs " << numEpochs << "\n";
    out << "categories " << categories.size();
    for (int c : categories)
        out << " " << c;
    out << "\nagents " << agents.size() << "\n";
    // Per agent: id, action, birth epoch, program size, then each instruction's 13 bits.
    for (const Agent* a : agents) {
        out << a->id() << " " << a->action() << " " << a->_birthEpoch << " " << a->size();
        for (const instruction& ins : a->_bid)
            out << " " << ins.to_ulong();
        out << "\n";
    }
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
    OutputFault fault = writeFileAtomically(
        path, solutionText(agents, numFeatures, numEpochs, categories), inputs);
    if (fault != OutputFault::kNone)
        dieCannotWrite(__func__, __LINE__, fault);
}

namespace {

// Reads one word and checks it is the expected one.
bool expectWord(std::istream& in, const char* word) {
    std::string w;
    return (in >> w) && w == word;
}

// Every check of reading reports the reader.
#define READ_DIE(msg) die(__FILE__, "readSolution", __LINE__, msg)

// The whole file, or false when it cannot be opened. A file that does not start like a
// solution file is refused after its first block (a device that never ends).
bool readAll(const std::string& path, std::string& all) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open() || isDirectory(path.c_str()))
        return false;
    const std::string head = std::string(kSolutionMagic) + " ";
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        all.append(buf, static_cast<size_t>(in.gcount()));
        if (all.compare(0, head.size(), head, 0, std::min(all.size(), head.size())) != 0)
            READ_DIE("not a solution file");
        if (all.size() > static_cast<size_t>(kMaxSolutionBytes))
            READ_DIE("bad solution file");
    }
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
    if (!(line >> word) || word != "end" || !(line >> numAgents) || !(line >> hex) ||
        hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
        (line >> rest))
        READ_DIE("solution file cut short");
    if (std::stoul(hex, nullptr, 16) != crcOf(all, start))
        READ_DIE("solution file damaged");
    return start;
}

}  // namespace

void readSolution(const std::string& path, Solution& sol) {
    std::string all;
    if (!readAll(path, all))
        DIE("cannot open solution file");
    std::istringstream in(all);
    std::string magic;
    long version;
    if (!(in >> magic) || magic != kSolutionMagic)
        DIE("not a solution file");
    if (!(in >> version) || (version != 1 && version != kSolutionVersion))
        DIE("unknown solution file version");
    long endAgents = -1;
    if (version == 2) {
        size_t bodyBytes = checkEndLine(all, endAgents);
        all.resize(bodyBytes);
        in.str(all);
        in.clear();
        in >> magic >> version;
    }
    long numCategories, numAgents;
    if (!expectWord(in, "numFeatures") || !(in >> sol._numFeatures) || sol._numFeatures < 1 ||
        sol._numFeatures > INT_MAX || !expectWord(in, "numEpochs") || !(in >> sol._numEpochs) ||
        !expectWord(in, "categories") || !(in >> numCategories) || numCategories < 0 ||
        numCategories > INT_MAX)
        DIE("bad solution file");
    for (long i = 0; i < numCategories; i++) {
        int c;
        if (!(in >> c) || (i > 0 && c <= sol._categories.back()))
            DIE("bad solution file");
        sol._categories.push_back(c);
    }
    if (!expectWord(in, "agents") || !(in >> numAgents) || numAgents < 0 || numAgents > INT_MAX ||
        (endAgents >= 0 && numAgents != endAgents))
        DIE("bad solution file");
    std::vector<instruction> program;
    std::set<long> ids;
    for (long k = 0; k < numAgents; k++) {
        long id, birth, size;
        int action;
        if (!(in >> id >> action >> birth >> size) || id < 0 || size < 0 || size > INT_MAX)
            DIE("bad solution file");
        // Hits and wins are booked by id: two agents with one id would merge their records.
        if (!ids.insert(id).second)
            DIE("repeated agent id");
        bool known = false;
        for (int c : sol._categories)
            known = known || c == action;
        if (!known)
            DIE("bad solution file");
        program.clear();
        for (long i = 0; i < size; i++) {
            long bits;
            if (!(in >> bits) || bits < 0 || bits >= (1L << 13))
                DIE("bad solution file");
            program.push_back(instruction(static_cast<unsigned long>(bits)));
        }
        sol._agents.pushBack(
            new Agent(id, action, birth, static_cast<int>(sol._numFeatures), program));
    }
    std::string rest;
    if (in >> rest)
        DIE("bad solution file");
}
