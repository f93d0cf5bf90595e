// Measurement of a population on a whole data set, and its three-line report.
#pragma once

#include <map>
#include <ostream>
#include <vector>

#include "files/dataset.h"
#include "evolution/pop.h"
#include "evolution/readout.h"

struct Stats {
    DataSet* _data;
    std::vector<long> _epochs;
    std::vector<double> _meanAge;
    std::vector<double> _meanSize;
    std::vector<int> _numActive;
    std::vector<int> _numWinners;
    std::vector<long> _hits;
    std::vector<long> _confMatrix;
    std::map<long, long> _hitMap;
    std::map<long, long> _missMap;
    std::vector<long> _actionCount;
    std::vector<double> _sumBidMatrix;
    std::vector<double> _sumMaxBidMatrix;
    // The winner of every pattern in the latest update, in pattern order.
    struct Win {
        long id;
        int action;
        double bid;
    };
    std::vector<Win> _wins;

    explicit Stats(DataSet* data) : _data(data) {}

    // With a readout (over every agent of `pop`, all active), its winner rule decides.
    void update(Pop& pop, long epoch, const Readout* readout = nullptr);
    long numRecords() const { return static_cast<long>(_epochs.size()); }
    void print(std::ostream& os, const char* prefix, bool verbose) const;

  private:
    // Opens the record of `epoch` with the sums over the active agents of `pop`, which it
    // returns with the index of each one's action in `actionIndex`.
    std::vector<Agent*> startRecord(Pop& pop, long epoch, std::vector<int>& actionIndex);
};
