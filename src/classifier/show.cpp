#include "classifier/show.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <vector>

namespace {

bool plainWord(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.')
            return false;
    return true;
}

}  // namespace

std::string featureText(unsigned k, const ShowNames* names) {
    if (!names)
        return "x[" + std::to_string(k) + "]";
    int column = k < names->columns.size() ? names->columns[k] + 1 : static_cast<int>(k) + 1;
    auto it = names->features.find(column);
    if (it == names->features.end())
        return "x" + std::to_string(column);
    return plainWord(it->second) ? it->second : "[" + it->second + "]";
}

std::string instructionText(const instruction& ins, int dim, const ShowNames* names) {
    Fields f = decode(ins);
    return operationText(f, featureText(f.src % static_cast<unsigned>(dim), names));
}

void showAgent(const Agent& agent, std::ostream& os, const ShowNames* names) {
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
    os << "agent " << agent.id() << " action " << agent.action();
    if (names && names->classes.count(agent.action()))
        os << " (" << names->classes.at(agent.action()) << ")";
    os << " size " << agent.size() << " effective " << effective << " features "
       << features.size();
    if (!features.empty()) {
        os << " (";
        for (auto it = features.begin(); it != features.end(); ++it)
            os << (it == features.begin() ? "" : " ") << featureText(*it, names);
        os << ")";
    }
    os << "\n";
    for (size_t k = 0; k < agent._bid.size(); k++) {
        std::string index = std::to_string(k);
        os << (keep[k] ? "    " : "  - ")
           << std::string(index.size() < 3 ? 3 - index.size() : 0, ' ') << index << "  "
           << instructionText(agent._bid[k], agent._dim, names) << "\n";
    }
}

namespace {

// One cell of the readout's table: right-aligned, six significant digits.
std::string cell(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%12.6g", x);
    return buf;
}

void showInputs(const InputMap& m, std::ostream& os) {
    os << "input map: the data have " << m._width
       << " features; the programs read these columns (numbered from 1):\n";
    for (size_t j = 0; j < m._columns.size(); j++)
        os << "  x[" << j << "] = column " << m._columns[j] + 1 << "\n";
}

// A table of the readout: one column per class, a row of biases, then one row per agent.
void showReadout(const Solution& sol, std::ostream& os, const ShowNames* names) {
    const Readout& r = sol._readout;
    const long A = r.numAgents();
    os << "readout: the class of the highest score wins, score = bias + sum over the agents "
          "of weight * bid\n";
    // The row heads, padded to the longest.
    // "class" heads the first row: with no agents it is the longest head.
    std::vector<std::string> heads{"bias", "class"};
    for (const Agent* a : sol._agents)
        heads.push_back("agent " + std::to_string(a->id()) + " action " +
                        std::to_string(a->action()));
    size_t width = 0;
    for (const std::string& h : heads)
        width = std::max(width, h.size());
    auto head = [&](const std::string& h) { os << "  " << h << std::string(width - h.size(), ' '); };
    head("class");
    for (int c : sol._categories) {
        std::string name = names && names->classes.count(c) ? names->classes.at(c)
                                                             : std::to_string(c);
        os << std::string(name.size() < 12 ? 12 - name.size() : 0, ' ') << name;
    }
    os << "\n";
    head(heads[0]);
    for (long c = 0; c < r.numClasses(); c++)
        os << cell(r._bias[c]);
    os << "\n";
    for (long a = 0; a < A; a++) {
        head(heads[a + 2]);
        for (long c = 0; c < r.numClasses(); c++)
            os << cell(r._weights[c * A + a]);
        os << "\n";
    }
}

}  // namespace

void showSolution(const Solution& sol, std::ostream& os, const ShowNames* names) {
    os << "solution: " << sol._agents.size() << " agents, " << sol._numFeatures
       << " features, trained for epochs 0 to " << sol._numEpochs << "\n";
    if (!sol._inputs.empty())
        showInputs(sol._inputs, os);
    if (!sol._readout.empty())
        showReadout(sol, os, names);
    os << "(instructions marked - never reach register 0)\n";
    ShowNames mapped;
    if (names && !sol._inputs.empty()) {
        mapped = *names;
        mapped.columns.assign(sol._inputs._columns.begin(), sol._inputs._columns.end());
        names = &mapped;
    }
    for (const Agent* a : sol._agents) {
        os << "\n";
        showAgent(*a, os, names);
    }
}
