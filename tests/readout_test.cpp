// The readout model: its solution file (version 3), its winner rule and the input map.
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "base/misc.h"
#include "classifier/merge.h"
#include "classifier/predict.h"
#include "classifier/show.h"
#include "engine/eval.h"
#include "engine/parallel.h"
#include "evolution/readout.h"
#include "evolution/solution.h"
#include "evolution/stats.h"
#include "test_util.h"

namespace {

// r0 = r0 + x[k]: the bid is the logistic of feature k.
instruction readsFeature(unsigned k) {
    // Bit 0 and the source field are the only bits set; the operation and destination bits stay 0,
    // which means an addition into register 0.
    return instruction(1UL | (static_cast<unsigned long>(k) << kSrcShift));
}

// Agents of the given actions, agent i bidding the logistic of feature i % features.
void fill(Solution& s, const std::vector<int>& actions, long features,
          const std::vector<int>& cats) {
    // The 7 epochs given here return in the head line that showSolution prints, which the last
    // test compares word for word.
    s._numFeatures = features;
    s._numEpochs = 7;
    s._categories = cats;
    // Ids count up from 10 in scan order. The feature index wraps: with 2 features, agents 0, 1
    // and 2 read features 0, 1 and 0.
    for (size_t i = 0; i < actions.size(); i++)
        s._agents.pushBack(new Agent(static_cast<long>(10 + i), actions[i], 3,
                                     static_cast<int>(features),
                                     {readsFeature(static_cast<unsigned>(i % features))}));
}

// Reads the text through a real file into `sol` and writes `sol` out again. Comparing the result
// with `text` therefore checks the reader and the writer together.
std::string readBack(const std::string& text, Solution& sol) {
    readSolution(writeTemp(text), sol);
    return solutionText(sol);
}

// `body` (everything before the end line) with a correct end line.
std::string sealed(const std::string& body, long numAgents) {
    // Eight hex digits and the terminator fit; the mask below holds the checksum to 32 bits where
    // zlib's return type is wider, so there are never more than eight.
    char hex[16];
    std::snprintf(
        hex, sizeof hex, "%08lx",
        crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())) &
            0xffffffffUL);
    // The count is written as given, not taken from `body`, so a caller has to pass the number of
    // agents the body holds.
    return body + "end " + std::to_string(numAgents) + " " + hex + "\n";
}

// Cuts at the last "end ", so the newline before the end line stays and `sealed` can append a new
// end line directly.
std::string bodyOf(const std::string& text) {
    return text.substr(0, text.rfind("end "));
}

// A classifier of 2 features, categories 0 and 1, three agents, with both extras.
void extended(Solution& s) {
    // Two classes and three agents make a readout of 2 biases and 2 x 3 weights, stored class by
    // class: the first three weights belong to class 0, the last three to class 1.
    fill(s, {0, 1, 1}, 2, {0, 1});
    // The data have 5 columns; program feature 0 reads column 4 and feature 1 reads column 1,
    // counted from 0.
    s._inputs = InputMap{5, {4, 1}};
    s._readout._bias = {0.1, -0.0};
    // Values that a careless number format would spoil: 1/3 and the double next above 1 need up to
    // 17 digits, and two others lie near the ends of the exponent range. The -0.0 among the biases
    // tests the sign of zero.
    s._readout._weights = {1.0 / 3, -2.5e-300, 1e300, std::nextafter(1.0, 2.0), -7, 0};
}

}  // namespace

// Each case starts from the classifier with both extras and strips those it does without. One
// extra is enough to raise the file to version 3; with neither it stays at version 2.
TEST(SolutionV3, RoundTripsByteForByte) {
    setFatalThrows(true);
    struct Case {
        const char* name;
        bool inputs, readout;
        const char* magic;
    } cases[] = {
        {"neither", false, false, "bidgp-solution 2\n"},
        {"inputs", true, false, "bidgp-solution 3\n"},
        {"readout", false, true, "bidgp-solution 3\n"},
        {"both", true, true, "bidgp-solution 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Solution s;
        extended(s);
        if (!c.inputs)
            s._inputs = InputMap();
        // A default Readout stands for none, as a default InputMap does, and the writer then
        // leaves its line out.
        if (!c.readout)
            s._readout = Readout();
        std::string text = solutionText(s);
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.magic);
        // Without extras, the file of a run that writes only its agents.
        if (!c.inputs && !c.readout) {
            // The overload that takes the parts has no place for the extras, so the two texts can
            // agree only when the classifier has none.
            EXPECT_EQ(text, solutionText(s._agents, s._numFeatures, s._numEpochs, s._categories));
        }
        Solution back;
        EXPECT_EQ(readBack(text, back), text);
        EXPECT_EQ(back._inputs._width, s._inputs._width);
        EXPECT_EQ(back._inputs._columns, s._inputs._columns);
        // The loops below index both sides by the sizes of `s`, so a difference in size must end
        // the test here.
        ASSERT_EQ(back._readout._bias.size(), s._readout._bias.size());
        ASSERT_EQ(back._readout._weights.size(), s._readout._weights.size());
        // -0.0 == 0.0 holds, so an equality check would miss a lost sign; the values themselves
        // are covered by the comparison of the texts above.
        for (size_t i = 0; i < s._readout._bias.size(); i++)
            EXPECT_EQ(std::signbit(back._readout._bias[i]), std::signbit(s._readout._bias[i]));
        // Exact equality on purpose: 17 significant digits bring back the same double, so no
        // tolerance is due.
        for (size_t i = 0; i < s._readout._weights.size(); i++)
            EXPECT_EQ(back._readout._weights[i], s._readout._weights[i]);
    }
    // The layout, line by line.
    Solution s;
    extended(s);
    std::string text = solutionText(s);
    // The newline in front and the "end 3 " behind pin the order as well: the map, then the
    // readout, then the end line. Each readout row is the bias of a class followed by its weights
    // in agent order, so 0.1 and 1/3 share the first row.
    EXPECT_NE(text.find("\ninputs 5 4 1\nreadout 2 3\n"
                        "0.10000000000000001 0.33333333333333331 -2.5e-300 "
                        "1.0000000000000001e+300\n"
                        "-0 1.0000000000000002 -7 0\nend 3 "),
              std::string::npos)
        << text;
}

TEST(SolutionV3, ReaderRefusesBadFiles) {
    // Makes a fatal error arrive as a FatalError exception, which the cases below catch in order
    // to read its message.
    setFatalThrows(true);
    Solution good;
    extended(good);
    const std::string body = bodyOf(solutionText(good));
    // Still opens with the version 3 line, so a case can put its own map or readout behind it, and
    // `agents` alone is a version 3 file without extras.
    const std::string agents = body.substr(0, body.find("inputs "));
    const std::string readout = body.substr(body.find("readout "));
    // Two good rows for 2 classes and 3 agents: a bias and three weights each.
    const std::string weights = "0.5 1 2 3\n0.5 1 2 3\n";
    // The message tells where reading stopped. A part that is short or holds a bad value is named
    // as "bad input map" or "bad readout"; a number left over after a complete part, or a line out
    // of place, gives "bad solution file". The cases with 3 classes or 2 agents are well formed in
    // themselves and clash only with the classifier's 2 categories and 3 agents.
    struct Case {
        const char* name;
        std::string body;
        const char* message;
    } cases[] = {
        {"a column too few", agents + "inputs 5 4\n" + readout, "bad input map"},
        {"a column too many", agents + "inputs 5 4 1 2\n" + readout, "bad solution file"},
        {"a column beyond the width", agents + "inputs 5 5 1\n" + readout, "bad input map"},
        {"a negative column", agents + "inputs 5 -1 1\n" + readout, "bad input map"},
        {"a column twice", agents + "inputs 5 1 1\n" + readout, "bad input map"},
        {"no width", agents + "inputs 0\n" + readout, "bad input map"},
        {"a word for a column", agents + "inputs 5 x 1\n" + readout, "bad input map"},
        {"classes other than the categories", agents + "readout 3 3\n" + weights + "0 1 2 3\n",
         "bad readout"},
        {"agents other than the classifier's", agents + "readout 2 2\n0 1 2\n0 1 2\n",
         "bad readout"},
        {"a weight short", agents + "readout 2 3\n0.5 1 2 3\n0.5 1 2\n", "bad readout"},
        {"a weight too many", agents + "readout 2 3\n" + weights + "4\n", "bad solution file"},
        {"nan", agents + "readout 2 3\n0.5 1 nan 3\n0.5 1 2 3\n", "bad readout"},
        {"infinity", agents + "readout 2 3\ninf 1 2 3\n0.5 1 2 3\n", "bad readout"},
        {"beyond the doubles", agents + "readout 2 3\n1e999 1 2 3\n0.5 1 2 3\n", "bad readout"},
        {"a number with a tail", agents + "readout 2 3\n0.5x 1 2 3\n0.5 1 2 3\n", "bad readout"},
        {"the readout before the map", agents + readout + "inputs 5 4 1\n", "bad solution file"},
        {"version 3 without either", agents, "bad solution file"},
        {"an unknown line", agents + "offsets 2\n", "bad solution file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Solution sol;
        try {
            // The end line is computed for the altered body, so the refusal comes from the content
            // and not from the checksum or the agent count.
            readSolution(writeTemp(sealed(c.body, 3)), sol);
            // Reached only when readSolution returns, that is, when it accepted the bad file.
            ADD_FAILURE() << "read";
        } catch (const FatalError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Version 2 holds neither.
    std::string v2 = body;
    // Replaces the first line up to its newline; the map and the readout stay in the body, now
    // under version 2.
    v2.replace(0, v2.find('\n'), "bidgp-solution 2");
    Solution sol;
    EXPECT_THROW(readSolution(writeTemp(sealed(v2, 3)), sol), FatalError);
    // The checksum covers the new lines.
    std::string damaged = solutionText(good);
    // The swapped columns are a valid map too, and the text keeps its length. The end line is the
    // old one, so only the checksum can tell.
    damaged.replace(damaged.find("inputs 5 4 1"), 12, "inputs 5 1 4");
    Solution sol2;
    try {
        readSolution(writeTemp(damaged), sol2);
        ADD_FAILURE() << "read";
    } catch (const FatalError& e) {
        EXPECT_NE(std::string(e.what()).find("solution file damaged"), std::string::npos);
    }
}

TEST(Readout, ChangesTheWinnerAndBreaksTiesToTheLowerClass) {
    setFatalThrows(true);
    // Agent 0 (action 0) bids logistic(x0), agent 1 (action 1) logistic(x1), agent 2 (action
    // 2) logistic(x0) too; the pattern favours agent 0, so the highest bid gives class 0.
    Solution s;
    fill(s, {0, 1, 2}, 2, {0, 1, 2});
    // x1 is 0 in the pattern, so the second instruction leaves the bid alone. The added length
    // matters: at equal size a tie goes to the larger id, which would make agent 2 the winner
    // instead of agent 0.
    s._agents._agents[2]->setProgram({readsFeature(0), readsFeature(1)});  // longer, same bid
    const double features[] = {2.0, 0.0};  // one pattern, transposed
    std::vector<int> actions;
    std::vector<double> values, scores;
    predictActions(s, features, 1, actions, values);
    ASSERT_EQ(actions, std::vector<int>{0});
    // Weights are rows of three, one row per class. In the first case class 0 scores 0, class 1
    // scores bid 0 = logistic(2), about 0.88, and class 2 scores bid 1 = logistic(0) = 0.5. In the
    // others all weights are 0 and the bias alone is the score.
    struct Case {
        const char* name;
        std::vector<double> bias, weights;
        int winner;
    } cases[] = {
        // Class 1 scores agent 0's bid, which is the largest: the readout picks class 1.
        {"weights", {0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 1, 0}, 1},
        {"bias alone", {0, 0, 0.25}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
        {"all tie", {1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"two top classes tie", {0, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
        // Below the bid tolerance of the highest-bid rule, still not a tie.
        {"close but not tied", {0, 1, 1 + 1e-9}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s._readout = Readout{c.bias, c.weights};
        // An empty text means that the shape fits 3 classes and 3 agents; a case with a mistyped
        // row would stop here.
        ASSERT_EQ(readoutMisfit(s._readout, 3, 3), "");
        predictActions(s, features, 1, actions, values, &scores);
        EXPECT_EQ(actions[0], c.winner);
        ASSERT_EQ(scores.size(), 3u);
        // With a readout the reported value is the winning class's score, not a bid.
        EXPECT_EQ(values[0], scores[c.winner]);
        // The statistics of bidgp-predict decide the same.
        DataSet data(writeTemp("2 0 0\n2 0 1\n2 0 2\n"), 2, 3);
        Stats stats(&data);
        stats.update(s._agents, 7, &s._readout);
        for (const Stats::Win& w : stats._wins)
            EXPECT_EQ(w.action, c.winner);
        EXPECT_EQ(stats._hits[0], 1);
        // This index lies in the row of true class 0, so it counts the one pattern labelled 0 in
        // the column of the winner.
        EXPECT_EQ(stats._confMatrix[c.winner], 1);
    }
    // The score sums in agent order: b + w0 * bid0 + w1 * bid1 + w2 * bid2.
    s._readout = Readout{{0.5, 0, 0}, {0.1, 0.2, 0.3, 0, 0, 0, 0, 0, 0}};
    predictActions(s, features, 1, actions, values, &scores);
    double REG[8];
    const double pattern[] = {2.0, 0.0};
    double bid0 = programBid(s._agents._agents[0]->_bid, 2, pattern, REG);
    double bid1 = programBid(s._agents._agents[1]->_bid, 2, pattern, REG);
    double bid2 = programBid(s._agents._agents[2]->_bid, 2, pattern, REG);
    // Added term by term, as the comparison below is exact and floating-point sums depend on their
    // order.
    double expect = 0.5;
    expect += 0.1 * bid0;
    expect += 0.2 * bid1;
    expect += 0.3 * bid2;
    EXPECT_EQ(scores[0], expect);
}

TEST(Readout, FastPathsMatchThePlainOnes) {
    setFatalThrows(true);
    // 70 agents over 2000 patterns of 3 classes: beyond one block and 64 agents, and work
    // enough for the pool.
    const int K = 3;
    const long A = 70, P = 2000, dim = 4;
    Solution s;
    std::vector<int> actions;
    for (long a = 0; a < A; a++)
        actions.push_back(static_cast<int>(a % K));
    fill(s, actions, dim, {0, 1, 2});
    unsigned long state = 12345;
    // A linear congruential generator with a fixed start, so every run tests the same programs and
    // data. The shift leaves 53 bits of a 64-bit state, and dividing by 2^53 gives a double from 0
    // up to but not including 1.
    auto next = [&]() {
        state = state * 6364136223846793005UL + 1442695040888963407UL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    // Replaces the one-instruction programs of `fill` by six random words below 8192 = 2^13, which
    // vary the mode, operation, destination and source bits.
    for (long a = 0; a < A; a++) {
        std::vector<instruction> prog;
        for (int i = 0; i < 6; i++)
            prog.push_back(instruction(static_cast<unsigned long>(next() * 8192)));
        s._agents._agents[a]->setProgram(prog);
    }
    // Three biases, then K x A = 210 weights from -0.5 up to 0.5, so that classes are favoured and
    // penalised alike.
    s._readout._bias = {0.1, -0.2, 0.05};
    for (long i = 0; i < K * A; i++)
        s._readout._weights.push_back(next() - 0.5);
    std::ostringstream text;
    for (long p = 0; p < P; p++) {
        for (long k = 0; k < dim; k++)
            text << next() * 4 - 2 << " ";
        text << p % K << "\n";
    }
    // The stream rounds the features to six digits. The DataSet and predictTable both read this
    // file, so the rounding is the same for all the paths compared.
    const std::string file = writeTemp(text.str());
    DataSet data(file, dim, P);
    // The tables of --bids and --scores: each line the plain interpreter's bids, or the
    // readout's scores of them, as "%.17g" writes them.
    std::ostringstream bidLines, scoreLines;
    predictTable(s, file, P, true, PatternValues::kBids, bidLines);
    predictTable(s, file, P, true, PatternValues::kScores, scoreLines);
    std::string wantBids, wantScores;
    std::vector<double> plainBids(A), plainScores(K), allScores;
    double REG[8];
    char buf[40];
    for (long p = 0; p < P; p++) {
        for (long a = 0; a < A; a++) {
            // The reference: one agent on one pattern at a time, without blocks or threads.
            plainBids[a] = programBid(s._agents._agents[a]->_bid, dim, data.feature(p), REG);
            std::snprintf(buf, sizeof buf, "%.17g", plainBids[a]);
            wantBids += (a ? " " : "") + std::string(buf);
        }
        // Only the scores it writes are used here; the class it picks is checked further down
        // through predictActions.
        readoutClass(s._readout, plainBids.data(), 1, plainScores.data());
        // Kept pattern by pattern, K scores each, the layout in which predictActions returns its
        // scores.
        allScores.insert(allScores.end(), plainScores.begin(), plainScores.end());
        for (int c = 0; c < K; c++) {
            std::snprintf(buf, sizeof buf, "%.17g", plainScores[c]);
            wantScores += (c ? " " : "") + std::string(buf);
        }
        wantBids += "\n";
        wantScores += "\n";
    }
    // The texts are compared whole, so separators and line ends count too. Seventeen digits tell
    // any two different doubles apart, which makes this an exact comparison of the bids.
    EXPECT_EQ(bidLines.str(), wantBids);
    EXPECT_EQ(scoreLines.str(), wantScores);
    // Fast on one thread, fast on four, plain.
    std::string reports[3];
    std::vector<Stats::Win> wins[3];
    // Run 0 is the base for the other two: run 1 changes only the thread count, run 2 only the
    // reference mode.
    for (int run = 0; run < 3; run++) {
        setNumThreads(run == 1 ? 4 : 1);
        setReferenceMode(run == 2);
        Stats stats(&data);
        stats.update(s._agents, 7, &s._readout);
        std::ostringstream os;
        stats.print(os, "main", false);
        reports[run] = os.str();
        wins[run] = stats._wins;
    }
    // Both settings outlive the loop, so they are put back before anything else is computed.
    setReferenceMode(false);
    setNumThreads(0);
    long changed = 0;
    for (int run = 1; run < 3; run++) {
        EXPECT_EQ(reports[0], reports[run]);
        ASSERT_EQ(wins[0].size(), wins[run].size());
        for (size_t p = 0; p < wins[0].size(); p++) {
            // Id, action and bid are all compared, since two runs could agree on the class and
            // still differ in the agent or the value.
            EXPECT_EQ(wins[0][p].id, wins[run][p].id);
            EXPECT_EQ(wins[0][p].action, wins[run][p].action);
            EXPECT_EQ(wins[0][p].bid, wins[run][p].bid);
        }
    }
    // And both agree with the one winner rule on the bids.
    std::vector<double> block(static_cast<size_t>(dim) * P);
    // The identity list: pattern p of the block is pattern p of the data, so `won[p]` can be held
    // against `wins[0][p]`.
    std::vector<long> pats(P);
    for (long p = 0; p < P; p++)
        pats[p] = p;
    gatherFeatures(data, pats.data(), P, block.data());
    std::vector<int> won;
    std::vector<double> values;
    predictActions(s, block.data(), P, won, values);
    // The winners of all the patterns at once, on one thread and on four: the plain scores.
    {
        std::vector<int> won4;
        std::vector<double> values4, scores1, scores4;
        // Both runs are held against the scores of the plain loop, not just against each other, so
        // an error common to both thread counts would show.
        setNumThreads(1);
        predictActions(s, block.data(), P, won, values, &scores1);
        setNumThreads(4);
        predictActions(s, block.data(), P, won4, values4, &scores4);
        setNumThreads(0);
        EXPECT_EQ(won, won4);
        EXPECT_EQ(values, values4);
        EXPECT_EQ(scores1, allScores);
        EXPECT_EQ(scores4, allScores);
    }
    // Swapping in an empty readout makes predictActions fall back to the highest bid on the same
    // agents and patterns.
    Readout none;
    std::swap(none, s._readout);
    std::vector<int> highest;
    predictActions(s, block.data(), P, highest, values);
    for (long p = 0; p < P; p++) {
        EXPECT_EQ(won[p], wins[0][p].action);
        // Adds 1 for each pattern where the readout and the highest bid choose different classes.
        changed += won[p] != highest[p];
    }
    EXPECT_GT(changed, 0);  // the readout is not the highest bid in disguise
}

TEST(InputMap, PredictReadsTheMappedColumns) {
    setFatalThrows(true);
    Solution plain, mapped;
    fill(plain, {0, 1, 1, 0}, 3, {0, 1});
    fill(mapped, {0, 1, 1, 0}, 3, {0, 1});
    // Two classes by four agents: 2 biases and 8 weights, the same in both classifiers, so the map
    // is their only difference.
    for (Solution* s : {&plain, &mapped})
        s->_readout = Readout{{0.0, 0.1}, {1, -1, 0.5, 0.25, -1, 1, 0.5, 0}};
    // Program feature k is data column columns[k] of a wider file.
    mapped._inputs = InputMap{5, {3, 0, 4}};
    std::ostringstream plainFile, mappedFile, unlabelled;
    const double rows[][3] = {{0.5, -1, 2}, {-2, 0.25, 1}, {1, 1, -1}, {3, -3, 0}};
    // Row 0 is "0.5 -1 2" in the plain file and "-1 9 9 0.5 2" in the wide one. Columns 3, 0 and 4
    // give back 0.5, -1 and 2; the 9s stand in the columns the map skips, so a program that read
    // one would get a wrong bid.
    for (int p = 0; p < 4; p++) {
        const double* x = rows[p];
        plainFile << x[0] << " " << x[1] << " " << x[2] << " " << p % 2 << "\n";
        mappedFile << x[1] << " 9 9 " << x[0] << " " << x[2] << " " << p % 2 << "\n";
        unlabelled << x[1] << " 9 9 " << x[0] << " " << x[2] << "\n";
    }
    std::string plainName = writeTemp(plainFile.str()), mappedName = writeTemp(mappedFile.str());
    std::string unlabelledName = writeTemp(unlabelled.str());
    // The width of the file, not the 3 features the programs use.
    EXPECT_EQ(dataWidth(mapped), 5);
    // `what` picks the output: 0 the labelled report, 1 the unlabelled one, 2 the table of bids, 3
    // the table of scores. `labels` matters to the tables alone.
    auto run = [](Solution& s, const std::string& name, int what, bool labels = true) {
        std::ostringstream os;
        if (what == 0)
            predictLabelled(s, name, 4, os);
        else if (what == 1)
            predictUnlabelled(s, name, 4, os);
        else
            predictTable(s, name, 4, labels,
                         what == 2 ? PatternValues::kBids : PatternValues::kScores, os);
        // The file names differ from run to run, so each is replaced by one fixed word; otherwise
        // equal reports would compare as different.
        std::string out = os.str();
        // The reports name their file.
        for (size_t at; (at = out.find(name)) != std::string::npos;)
            out.replace(at, name.size(), "FILE");
        return out;
    };
    std::string labelled = run(plain, plainName, 0);
    EXPECT_EQ(run(mapped, mappedName, 0), labelled);
    // Without labels there are no statistics, so the report must equal the labelled one up to the
    // "STATS" heading.
    EXPECT_EQ(run(mapped, unlabelledName, 1), labelled.substr(0, labelled.find("STATS")));
    for (int what : {2, 3}) {
        EXPECT_EQ(run(mapped, mappedName, what), run(plain, plainName, what));
        EXPECT_EQ(run(mapped, unlabelledName, what, false), run(plain, plainName, what));
    }
    // The bids table: one line per pattern, one value per agent.
    std::string bids = run(mapped, mappedName, 2);
    EXPECT_EQ(std::count(bids.begin(), bids.end(), '\n'), 4);
    // Three spaces in the first line separate the bids of four agents.
    EXPECT_EQ(std::count(bids.begin(), bids.begin() + bids.find('\n'), ' '), 3);
}

// Each map is checked against programs of 2 features. An empty map counts as none and fits;
// otherwise it needs exactly 2 different columns from 0 to width - 1, so with width 4 column 3
// passes and column 4 does not.
TEST(InputMap, MisfitsAreNamed) {
    struct Case {
        InputMap map;
        bool fits;
    } cases[] = {
        {{}, true},           {{4, {3, 0}}, true},   {{4, {3}}, false},    {{4, {3, 0, 1}}, false},
        {{4, {4, 0}}, false}, {{4, {-1, 0}}, false}, {{4, {2, 2}}, false}, {{0, {0, 1}}, false},
        {{3, {}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inputMapMisfit(c.map, 2).empty(), c.fits) << c.map._width;
    // Against 2 classes and 2 agents: three weights where four are due, then a bias that is not a
    // number, then a readout for a single class, and last one that fits.
    EXPECT_NE(readoutMisfit(Readout{{0, 0}, {1, 2, 3}}, 2, 2), "");
    EXPECT_NE(readoutMisfit(Readout{{0, NAN}, {1, 2, 3, 4}}, 2, 2), "");
    EXPECT_NE(readoutMisfit(Readout{{0}, {1, 2}}, 2, 2), "");
    EXPECT_EQ(readoutMisfit(Readout{{0, 1}, {1, 2, 3, 4}}, 2, 2), "");
}

TEST(Readout, MergeKeepsAnAgreedMapAndDropsReadouts) {
    setFatalThrows(true);
    Solution a, b, c, out, out2;
    extended(a);
    extended(b);
    fill(c, {0, 1}, 2, {0, 1});
    // Only `a` keeps a readout; the merge accepts the pair because the maps agree.
    b._readout = Readout();
    std::ostringstream log;
    EXPECT_TRUE(mergeSolutions({&a, &b}, out, log));
    EXPECT_EQ(out._inputs._columns, (std::vector<long>{4, 1}));
    EXPECT_EQ(out._inputs._width, 5);
    EXPECT_TRUE(out._readout.empty());
    // Both inputs carry the ids 10 to 12 and the same programs, yet all 3 + 3 agents are in the
    // result.
    EXPECT_EQ(out._agents.size(), 6);
    // A map against none, or another map, is refused.
    Solution d;
    extended(d);
    // The same columns in the other order make a different map, because the position in the list
    // is the program's feature number.
    d._inputs._columns = {1, 4};
    for (Solution* other : {&c, &d}) {
        // Built anew for each partner, so the second refusal does not depend on what the first
        // attempt left behind.
        Solution first, merged;
        extended(first);
        EXPECT_FALSE(sameInputs(first, *other));
        EXPECT_THROW(mergeSolutions({&first, other}, merged, log), FatalError);
    }
    Solution e, f, merged;
    fill(e, {0, 1}, 2, {0, 1});
    fill(f, {0, 1}, 2, {0, 1});
    // The result is false for a pair without extras, where the merge of `a` and `b` above gave
    // true.
    EXPECT_FALSE(mergeSolutions({&e, &f}, merged, log));
}

TEST(Readout, ShowPrintsTheMapAndTheWeights) {
    Solution s;
    extended(s);
    std::ostringstream os;
    showSolution(s, os);
    const std::string text = os.str();
    // The stored columns 4 and 1 count from 0 and are printed as 5 and 2.
    EXPECT_NE(text.find("input map: the data have 5 features; the programs read these columns "
                        "(numbered from 1):\n  x[0] = column 5\n  x[1] = column 2\n"),
              std::string::npos)
        << text;
    // The table is turned against the file: a line per agent and a column per class. Agent 10
    // shows weights 0 and 3, that is 1/3 and the double just above 1, which six digits print as 1.
    EXPECT_NE(text.find("  class                       0           1\n"
                        "  bias                      0.1          -0\n"
                        "  agent 10 action 0    0.333333           1\n"
                        "  agent 11 action 1   -2.5e-300          -7\n"
                        "  agent 12 action 1      1e+300           0\n"
                        "(instructions marked"),
              std::string::npos)
        << text;
    // Without them, the head line and then the agents, as ever.
    Solution plain;
    fill(plain, {0, 1}, 2, {0, 1});
    std::ostringstream plainOs;
    showSolution(plain, plainOs);
    // Cut at the first blank line, so the listing of the agents is not compared.
    EXPECT_EQ(plainOs.str().substr(0, plainOs.str().find("\n\n")),
              "solution: 2 agents, 2 features, trained for epochs 0 to 7\n"
              "(instructions marked - never reach register 0)");
}
