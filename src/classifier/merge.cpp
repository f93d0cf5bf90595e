/*
 * Joins classifiers in two passes over the parts. The first compares each part with the first one,
 * takes the largest epoch and notes whether an id repeats; the second renumbers ids where needed
 * and hands the agent pointers to the result. Agents are moved rather than copied, so the parts
 * end up without agents.
 */
#include "classifier/merge.h"

#include <algorithm>
#include <climits>
#include <set>

#include "base/misc.h"

bool sameInputs(const Solution& a, const Solution& b) {
    return a._inputs._width == b._inputs._width && a._inputs._columns == b._inputs._columns;
}

bool mergeSolutions(const std::vector<Solution*>& parts, Solution& out, std::ostream& log) {
    if (parts.empty())
        DIE("nothing to merge");
    out._numFeatures = parts[0]->_numFeatures;
    out._categories = parts[0]->_categories;
    out._numEpochs = parts[0]->_numEpochs;
    out._inputs = parts[0]->_inputs;
    bool readouts = false;
    std::set<unsigned long> seen;
    bool unique = true;
    for (const Solution* s : parts) {
        if (s->_numFeatures != out._numFeatures)
            DIE("feature counts differ");
        if (s->_categories != out._categories)
            DIE("categories differ");
        if (!sameInputs(*s, *parts[0]))
            DIE("input maps differ");
        readouts = readouts || !s->_readout.empty();
        out._numEpochs = std::max(out._numEpochs, s->_numEpochs);
        for (const Agent* a : s->_agents)
            unique = seen.insert(a->_id).second && unique;
    }
    unsigned long top = 0;  // the largest id so far
    bool first = true;
    for (Solution* s : parts) {
        // With ids {3, 7} and {3, 5}, top is 7 and low is 3, so the second part becomes {8, 10}. A
        // part without agents is passed over, as it has no lowest id to shift from.
        if (!unique && !first && s->_agents.size() > 0) {
            unsigned long low = ULONG_MAX, high = 0;
            for (const Agent* a : s->_agents) {
                low = std::min(low, a->_id);
                high = std::max(high, a->_id);
            }
            // New ids must still be readable back as non-negative longs.
            if (high - low >= static_cast<unsigned long>(LONG_MAX) - top)
                DIE("agent ids too large to renumber");
            // With top itself within LONG_MAX, the highest new id, high - low + top + 1, is held
            // to LONG_MAX by the test above.
            for (Agent* a : s->_agents)
                a->_id = a->_id - low + top + 1;
        }
        for (Agent* a : s->_agents) {
            top = std::max(top, a->_id);
            out._agents.pushBack(a);
        }
        s->_agents.clear();
        first = false;
    }
    log << "merged " << parts.size() << " classifiers: " << out._agents.size() << " agents, ids "
        << (unique ? "kept" : "shifted") << "\n";
    return readouts;
}
