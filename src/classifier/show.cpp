#include "classifier/show.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <vector>

namespace {

// Decides whether a feature name can stand unbracketed among operators and registers. Empty names
// and names starting with a digit fail, since they could vanish or read as constants. The casts
// matter because isdigit and isalnum are undefined for negative char values.
bool plainWord(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.')
            return false;
    return true;
}

// The longest name shown whole; a longer one is cut (at a character) and marked with its
// length, as the tools mark it.
constexpr size_t kMaxShownName = 80;

// Characters that would turn, break or hide the rest of a line: controls, the marks that
// reorder text, the line and paragraph separators, the invisible joiners and the byte order
// mark.
bool hiddenCode(unsigned code) {
    return code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x061C ||
           (code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
           (code >= 0x2060 && code <= 0x2069) || code == 0xFEFF;
}

// A name as the text shows it: a hidden character as <U+XXXX>, so a name cannot turn or break
// the rest of its line; a very long name cut, so it cannot push a table off the page.
std::string shownName(const std::string& name) {
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < name.size(); ++chars) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        len = std::min(len, name.size() - i);
        if (chars < kMaxShownName) {
            unsigned code = c;
            if (len == 2)
                code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
            else if (len == 3)
                code = ((c & 0x0Fu) << 12) |
                       ((static_cast<unsigned char>(name[i + 1]) & 0x3Fu) << 6) |
                       (static_cast<unsigned char>(name[i + 2]) & 0x3Fu);
            if (hiddenCode(code)) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "<U+%04X>", code);
                out += buf;
            } else {
                out.append(name, i, len);
            }
        }
        i += len;
    }
    if (chars > kMaxShownName)
        out += "...(" + std::to_string(chars) + " characters)";
    return out;
}

}  // namespace

std::string featureText(unsigned k, const ShowNames* names) {
    if (!names)
        return "x[" + std::to_string(k) + "]";
    int column = k < names->columns.size() ? names->columns[k] + 1 : static_cast<int>(k) + 1;
    auto it = names->features.find(column);
    if (it == names->features.end())
        return "x" + std::to_string(column);
    std::string shown = shownName(it->second);
    return plainWord(it->second) && shown == it->second ? shown : "[" + shown + "]";
}

std::string instructionText(const instruction& ins, int dim, const ShowNames* names) {
    Fields f = decode(ins);
    // The source field can exceed the feature count, so it wraps: with dim 8, source 13 reads
    // feature 5. showAgent must wrap the same way for its feature list to match the program text.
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
        os << " (" << shownName(names->classes.at(agent.action())) << ")";
    os << " size " << agent.size() << " effective " << effective << " features " << features.size();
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
    auto head = [&](const std::string& h) {
        os << "  " << h << std::string(width - h.size(), ' ');
    };
    head("class");
    for (int c : sol._categories) {
        std::string name =
            names && names->classes.count(c) ? shownName(names->classes.at(c)) : std::to_string(c);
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
    // Declared outside the if because names may point to it during the loop below. Copying leaves
    // the caller's names unchanged while adding the column map. With null names the agents keep
    // x[k], which the input map listing explains.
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
