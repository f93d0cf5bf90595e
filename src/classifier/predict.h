// Applying a saved classifier to patterns.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "evolution/solution.h"

// Class names by label (a classes file); the per-pattern lines name the winner's class by it
// instead of the integer when given.
using ClassNames = std::map<int, std::string>;

// Labelled data: one line per pattern (index, winning action, winning bid), then the three
// report lines of the data set, exactly as the training run's test phase writes them.
void predictLabelled(Solution& sol, const std::string& dataFile, long numPatterns,
                     std::ostream& os, const ClassNames* names = nullptr);

// Features only: one line per pattern.
void predictUnlabelled(Solution& sol, const std::string& dataFile, long numPatterns,
                       std::ostream& os, const ClassNames* names = nullptr);

// The winner's action and bid on each of n patterns whose transposed features are in
// `features` (feature f of pattern i at features[f * n + i]), by the test phase's winner rule.
void predictActions(const Pop& agents, const double* features, long n, std::vector<int>& actions,
                    std::vector<double>& winningBids);

// predictActions's winners, and the highest bid of each of the classifier's categories on each
// pattern: classBids[i * K + c] for pattern i and sol._categories[c] (K categories), 0 (the
// lowest bid) for a category without agents.
void predictClassBids(const Solution& sol, const double* features, long n,
                      std::vector<int>& actions, std::vector<double>& classBids);
