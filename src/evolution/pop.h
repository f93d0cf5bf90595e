// A population: an ordered list of agents that owns none of them.
#pragma once

#include <vector>

#include "evolution/agent.h"

struct Pop {
    std::vector<Agent*> _agents;

    int size() const { return static_cast<int>(_agents.size()); }
    std::vector<Agent*>::iterator begin() { return _agents.begin(); }
    std::vector<Agent*>::iterator end() { return _agents.end(); }
    std::vector<Agent*>::const_iterator begin() const { return _agents.begin(); }
    std::vector<Agent*>::const_iterator end() const { return _agents.end(); }
    Agent* operator[](int i) const;
    void pushBack(Agent* a) { _agents.push_back(a); }
    // The list must not be empty: back() and pop_back() are undefined on an empty vector. The
    // agent leaves the list without being deleted, so the caller decides what becomes of it.
    Agent* removeLast() {
        Agent* a = _agents.back();
        _agents.pop_back();
        return a;
    }
    // Drops the pointers only; the agents stay allocated.
    void clear() { _agents.clear(); }
    int actionCount(int a) const;
    void setActive(bool b);
};
