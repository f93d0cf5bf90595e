// One training point: a pattern of the training set and the outcomes of its last auction.
#pragma once

#include <map>

#include "misc.h"

class Point {
public:
    Point(long id, int cat) : _id(id), _old(false), _category(cat), _active(false) {}

    long id() const { return _id; }
    int category() const { return _category; }
    void clearOutcome() { _outcomes.clear(); }
    void setOutcome(long learner, double outcome) { _outcomes[learner] = outcome; }
    double getOutcome(long learner) const {
        auto it = _outcomes.find(learner);
        if (it == _outcomes.end()) DIE("no outcome for learner");
        return it->second;
    }
    // All outcomes in ascending agent id, for collections that walk them in order.
    const std::map<long, double>& outcomeMap() const { return _outcomes; }
    bool old() const { return _old; }
    void old(bool o) { _old = o; }
    bool active() const { return _active; }
    void active(bool a) { _active = a; }

private:
    long _id;
    bool _old;
    int _category;
    std::map<long, double> _outcomes;
    bool _active;
};

// The point set is ordered by pattern index, so every traversal is the same on every build.
struct PointById {
    bool operator()(const Point* a, const Point* b) const { return a->id() < b->id(); }
};
