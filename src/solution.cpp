/*
 * Saves and loads solutions as plain text made of words and numbers separated by white space.
 * Writer and reader must agree on the order of the fields, so a change to one needs the same
 * change in the other, and kSolutionVersion lets the reader refuse a format it does not know. The
 * reader checks each value before using it and builds the agents directly into the given solution,
 * which owns and destroys them.
 */
#include "solution.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>

#include "misc.h"

Solution::~Solution() {
    while (_agents.size() > 0)
        delete _agents.removeLast();
}

void writeSolution(const std::string& path, const Pop& agents, long numFeatures, long numEpochs,
                   const std::vector<int>& categories) {
    // The text goes to a temporary file beside the target, which is then renamed over it, so a
    // failed write leaves an existing solution as it was. The process id keeps two processes
    // writing the same path apart.
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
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
        // Buffered text may fail to reach the disk only now, so the stream is tested after the
        // flush.
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            DIE("cannot write solution file");
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        DIE("cannot write solution file");
    }
}

namespace {

// Reads one word and checks it is the expected one.
bool expectWord(std::istream& in, const char* word) {
    std::string w;
    return (in >> w) && w == word;
}

}  // namespace

// Categories and agents are appended, so sol should be empty when passed in.
void readSolution(const std::string& path, Solution& sol) {
    std::ifstream in(path);
    if (!in.is_open() || isDirectory(path.c_str()))
        DIE("cannot open solution file");
    std::string magic;
    long version;
    if (!(in >> magic) || magic != kSolutionMagic)
        DIE("not a solution file");
    if (!(in >> version) || version != kSolutionVersion)
        DIE("unknown solution file version");
    long numCategories, numAgents;
    // At least one feature is required because feature numbers are taken modulo this count; the
    // upper limit lets it fit the int given to each agent.
    if (!expectWord(in, "numFeatures") || !(in >> sol._numFeatures) || sol._numFeatures < 1 ||
        sol._numFeatures > INT_MAX || !expectWord(in, "numEpochs") || !(in >> sol._numEpochs) ||
        !expectWord(in, "categories") || !(in >> numCategories) || numCategories < 0 ||
        numCategories > INT_MAX)
        DIE("bad solution file");
    for (long i = 0; i < numCategories; i++) {
        int c;
        // Categories must strictly ascend, so 0 2 2 and 0 2 1 are both refused.
        if (!(in >> c) || (i > 0 && c <= sol._categories.back()))
            DIE("bad solution file");
        sol._categories.push_back(c);
    }
    if (!expectWord(in, "agents") || !(in >> numAgents) || numAgents < 0 || numAgents > INT_MAX)
        DIE("bad solution file");
    std::vector<instruction> program;
    for (long k = 0; k < numAgents; k++) {
        long id, birth, size;
        int action;
        if (!(in >> id >> action >> birth >> size) || id < 0 || size < 0 || size > INT_MAX)
            DIE("bad solution file");
        // With an empty category list no action is known, so such a file can hold no agents.
        bool known = false;
        for (int c : sol._categories)
            known = known || c == action;
        if (!known)
            DIE("bad solution file");
        program.clear();
        for (long i = 0; i < size; i++) {
            long bits;
            // The largest valid value is 8191; the bitset would silently drop higher bits and turn
            // 8192 into instruction 0.
            if (!(in >> bits) || bits < 0 || bits >= (1L << 13))
                DIE("bad solution file");
            program.push_back(instruction(static_cast<unsigned long>(bits)));
        }
        sol._agents.pushBack(
            new Agent(id, action, birth, static_cast<int>(sol._numFeatures), program));
    }
    // Anything but white space after the last agent means that the counts and the contents
    // disagree.
    std::string rest;
    if (in >> rest)
        DIE("bad solution file");
}
