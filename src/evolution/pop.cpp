/*
 * Bounds-checked access to a population's agents, plus linear passes that count agents by action
 * or set their active flag.
 */
#include "evolution/pop.h"

#include "base/misc.h"

Agent* Pop::operator[](int i) const {
    if (i < 0 || i >= size())
        DIE("bad index");
    return _agents[i];
}

int Pop::actionCount(int a) const {
    int n = 0;
    for (const Agent* agt : _agents)
        if (agt->_action == a)
            n++;
    return n;
}

void Pop::setActive(bool b) {
    for (Agent* agt : _agents)
        agt->_active = b;
}
