/*
 * Prints a solution as readable text: a header, then for each agent a summary line and its
 * program, one instruction per line. Agent::effective supplies a flag per instruction, which
 * decides both what is counted in the summary and which lines get the minus mark.
 */
#include "show.h"

#include <set>

std::string instructionText(const instruction& ins, int dim) {
    Fields f = decode(ins);
    std::string dst = "r" + std::to_string(f.dst);
    // The source field holds 0 to 63 and is wrapped to the range in use: 13 names r5 in register
    // mode, and x[1] in feature mode with dim = 4. dim must not be 0.
    std::string src = f.mode == 0 ? "r" + std::to_string(f.src % 8)
                                  : "x[" + std::to_string(f.src % static_cast<unsigned>(dim)) + "]";
    switch (f.op) {
        case 0:
            return dst + " = " + dst + " + " + src;
        case 1:
            return dst + " = " + dst + " - " + src;
        case 2:
            return dst + " = " + dst + " * " + src;
        case 3:
            return dst + " = " + dst + " / " + src;
        case 4:
            return dst + " = fmod(" + dst + ", " + src + ")";
        case 5:
            return dst + " = cos(" + src + ")";
        case 6:
            return dst + " = exp(" + src + ")";
        default:
            return dst + " = log|" + src + "|";
    }
}

void showAgent(const Agent& agent, std::ostream& os) {
    std::vector<bool> keep = agent.effective();
    std::set<unsigned> features;
    long effective = 0;
    for (size_t k = 0; k < agent._bid.size(); k++) {
        // Features read only by instructions without effect are left out of the count; the set
        // lists each of the others once, in ascending order.
        if (!keep[k])
            continue;
        effective++;
        Fields f = decode(agent._bid[k]);
        if (f.mode == 1)
            features.insert(f.src % static_cast<unsigned>(agent._dim));
    }
    os << "agent " << agent.id() << " action " << agent.action() << " size " << agent.size()
       << " effective " << effective << " features " << features.size();
    if (!features.empty()) {
        os << " (";
        for (auto it = features.begin(); it != features.end(); ++it)
            os << (it == features.begin() ? "" : " ") << "x[" << *it << "]";
        os << ")";
    }
    os << "\n";
    for (size_t k = 0; k < agent._bid.size(); k++) {
        std::string index = std::to_string(k);
        // Indices are padded to three characters. The comparison comes first because the sizes are
        // unsigned: for index 1000, 3 - 4 would wrap to a huge length.
        os << (keep[k] ? "    " : "  - ")
           << std::string(index.size() < 3 ? 3 - index.size() : 0, ' ') << index << "  "
           << instructionText(agent._bid[k], agent._dim) << "\n";
    }
}

void showSolution(const Solution& sol, std::ostream& os) {
    os << "solution: " << sol._agents.size() << " agents, " << sol._numFeatures
       << " features, trained for epochs 0 to " << sol._numEpochs << "\n"
       << "(instructions marked - never reach register 0)\n";
    for (const Agent* a : sol._agents) {
        os << "\n";
        showAgent(*a, os);
    }
}
