// One training point: a pattern of the training set and the outcomes of its last auction.
#pragma once

#include <algorithm>
#include <vector>

#include "base/misc.h"

class Point {
  public:
    Point(long id, int cat) : _id(id), _old(false), _category(cat), _active(false) {}

    long id() const { return _id; }
    int category() const { return _category; }
    void clearOutcome() {
        _learners.clear();
        _outcomes.clear();
    }
    void setOutcome(long learner, double outcome) {
        long k = find(learner);
        if (k >= 0) {
            _outcomes[k] = outcome;
        } else {
            _learners.push_back(learner);
            _outcomes.push_back(outcome);
        }
    }
    // Room for n entries: a new point fills its lists once, in a worker thread.
    void reserveOutcomes(long n) {
        _learners.reserve(static_cast<size_t>(n));
        _outcomes.reserve(static_cast<size_t>(n));
    }
    // The auction's fast path: appends an entry for a learner known to have none yet.
    void appendOutcome(long learner, double outcome) {
        _learners.push_back(learner);
        _outcomes.push_back(outcome);
    }
    double getOutcome(long learner) const {
        long k = find(learner);
        if (k < 0)
            DIE("no outcome for learner");
        return _outcomes[k];
    }
    // The outcomes by position when the entries are exactly those of `ids` in that order (the
    // usual case: the auction's population order); else null.
    const double* outcomesInOrder(const long* ids, long n) const {
        if (static_cast<long>(_learners.size()) != n || !std::equal(ids, ids + n, _learners.data()))
            return nullptr;
        return _outcomes.data();
    }
    long numOutcomes() const { return static_cast<long>(_learners.size()); }
    bool old() const { return _old; }
    void old(bool o) { _old = o; }
    bool active() const { return _active; }
    void active(bool a) { _active = a; }

  private:
    long find(long learner) const {
        for (size_t k = 0; k < _learners.size(); k++)
            if (_learners[k] == learner)
                return static_cast<long>(k);
        return -1;
    }

    long _id;
    bool _old;
    int _category;
    // Agent id -> outcome, as two parallel lists in the order the entries were made.
    std::vector<long> _learners;
    std::vector<double> _outcomes;
    bool _active;
};

// The point set is ordered by pattern index, so every traversal is the same on every build.
struct PointById {
    bool operator()(const Point* a, const Point* b) const { return a->id() < b->id(); }
};
