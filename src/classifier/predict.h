// Applying a saved classifier to patterns.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/eval.h"
#include "evolution/solution.h"
#include "files/dataset.h"

// Class names by label (a classes file); the per-pattern lines name the winner's class by it
// instead of the integer when given.
using ClassNames = std::map<int, std::string>;

// The features per pattern of the data the classifier reads: its input map's width, else its
// feature count.
long dataWidth(const Solution& sol);

// The first `numPatterns` patterns of a labelled data file (of dataWidth features) as the
// programs read them: through the input map when there is one. The data set carries the file's
// name.
std::unique_ptr<DataSet> loadPatterns(const Solution& sol, const std::string& dataFile,
                                      long numPatterns);

// n patterns of dataWidth features, row by row (feature k of pattern i at rows[i * width + k]),
// as the programs read them, row by row too: program feature k of pattern i at
// out[i * numFeatures + k], taken from its mapped column.
void programRows(const Solution& sol, const double* rows, long n, double* out);

// The same transposed, as block evaluation reads them: program feature k of pattern i at
// block[k * n + i].
void programInputs(const Solution& sol, const double* rows, long n, double* block);

// Labelled data: one line per pattern (index, winning action, winning bid; with a readout the
// winning class and its score), then the three report lines of the data set, exactly as the
// training run's test phase writes them.
// `shown` names the data in the report lines when the file read is a copy of it.
void predictLabelled(Solution& sol, const std::string& dataFile, long numPatterns, std::ostream& os,
                     const ClassNames* names = nullptr, const std::string& shown = "");

// Features only: one line per pattern.
void predictUnlabelled(Solution& sol, const std::string& dataFile, long numPatterns,
                       std::ostream& os, const ClassNames* names = nullptr);

// What predictTable writes per pattern: every agent's bid in the classifier's agent order, or
// the readout's score of every class in ascending category order; "%.17g", space-separated.
enum class PatternValues { kBids, kScores };
void predictTable(Solution& sol, const std::string& dataFile, long numPatterns, bool labels,
                  PatternValues what, std::ostream& os);

// Every agent's bid on n patterns whose program features are in `features` (programInputs'
// layout), pattern by pattern: table.column(i)[a] is agent a's bid on pattern i.
void predictBids(const Solution& sol, const double* features, long n, BidTable& table);

// The winner on each of n patterns (programInputs' layout): with a readout its class and score
// (and, with `scores`, every class's score: K per pattern), else the highest bidder's action
// and bid, by the test phase's winner rule.
void predictActions(const Solution& sol, const double* features, long n, std::vector<int>& actions,
                    std::vector<double>& values, std::vector<double>* scores = nullptr);

// predictActions's winners, and the highest bid of each of the classifier's categories on each
// pattern: classBids[i * K + c] for pattern i and sol._categories[c] (K categories), 0 (the
// lowest bid) for a category without agents.
void predictClassBids(const Solution& sol, const double* features, long n,
                      std::vector<int>& actions, std::vector<double>& classBids);
