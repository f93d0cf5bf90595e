#include "classifier/show.h"

#include <set>

std::string instructionText(const instruction& ins, int dim) {
    return operationText(decode(ins), dim);
}

void showAgent(const Agent& agent, std::ostream& os) {
    std::vector<bool> keep = agent.effective();
    std::set<unsigned> features;
    long effective = 0;
    for (size_t k = 0; k < agent._bid.size(); k++) {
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
