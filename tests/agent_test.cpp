/*
 * Checks the agent's interpreter, the random draws its constructors take, its win records and the
 * tie rule. Programs are built by hand with ins() and mostly run through runOn(), which also holds
 * bid() against the reference run(). The creation and variation tests rebuild the expected agent
 * with a Replay of the same seed and then compare one further draw from both generators, so a
 * change in the number of draws shows up even when the agent looks right. Many doubles are
 * compared exactly, which is why expected values repeat the arithmetic instead of giving rounded
 * results.
 */
#include "evolution/agent.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/mathlib.h"
#include "engine/rng.h"
#include "files/args.h"
#include "test_util.h"

namespace {

// Packs the fields from the lowest bit up: one bit of mode, three of operation, three of
// destination, six of source. For example ins(1, 5, 1, 2) is 1 + 10 + 16 + 256 = 283. The
// arguments are not masked, so a value too large for its field would spill into the next one.
instruction ins(unsigned mode, unsigned op, unsigned dst, unsigned src) {
    return instruction(mode | op << 1 | dst << 4 | src << 7);
}

// An agent with an empty program, ready to be given one by hand.
Agent* blankAgent(long numFeatures = 5) {
    // Minimum and maximum size 0 give the empty program. The caller owns the returned agent.
    Args args(writeTemp(agentParams(0, 0, 0, 0, 0, 0, numFeatures)));
    RunState run(1);
    return new Agent(run, args, 0, 1);
}

// Register 0 after the reference interpreter; the decoded bid must agree with it exactly.
double runOn(Agent& a, std::vector<instruction> prog, const double* features, double* REG) {
    a.setProgram(prog);
    // run() works on the registers as it finds them, so they are cleared here for each program.
    for (int i = 0; i < 8; i++)
        REG[i] = 0.0;
    double r = a.run(a._bid, features, REG);
    // Left unset, because bid() must not depend on what the registers held before.
    double again[8];
    EXPECT_EQ(a.bid(features, again), 1 / (1 + mathExp(-r)));
    return r;
}

// Covers each operation code from 0 to 7. The binary ones (0 to 4) combine the destination with
// the source, while cos, exp and log overwrite the destination. A non-finite result sets the
// destination to 0 instead of keeping its old value: after 2 / 0 the register is 0, not 2. The
// last case shows that the reset touches one register and the program goes on.
TEST(Interpreter, EveryOperationAndNonFiniteResult) {
    std::unique_ptr<Agent> a(blankAgent());
    const double f[5] = {2.0, -7.0, 0.0, 1000.0, -M_E};
    // r1 = f[k] loads a register; each case then applies one operation to r0 or r1.
    struct Case {
        std::vector<instruction> prog;
        double r0;
    };
    const Case cases[] = {
        {{ins(1, 0, 0, 0)}, 2.0},                                    // r0 += f0
        {{ins(1, 1, 0, 0)}, -2.0},                                   // r0 -= f0
        {{ins(1, 0, 0, 0), ins(1, 2, 0, 1)}, -14.0},                 // r0 = 2 * -7
        {{ins(1, 0, 0, 1), ins(1, 3, 0, 0)}, -3.5},                  // -7 / 2
        {{ins(1, 0, 0, 1), ins(1, 4, 0, 0)}, -1.0},                  // fmod(-7, 2)
        {{ins(1, 5, 0, 2)}, 1.0},                                    // cos(0)
        {{ins(1, 6, 0, 2)}, 1.0},                                    // exp(0)
        {{ins(1, 7, 0, 4)}, 1.0},                                    // log|-e|
        {{ins(0, 3, 0, 0)}, 0.0},                                    // 0 / 0 is reset
        {{ins(1, 0, 0, 0), ins(1, 3, 0, 2)}, 0.0},                   // 2 / 0 is reset
        {{ins(1, 0, 0, 0), ins(1, 4, 0, 2)}, 0.0},                   // fmod by 0 is reset
        {{ins(1, 7, 0, 2)}, 0.0},                                    // log 0 is reset
        {{ins(1, 6, 0, 3)}, 0.0},                                    // exp overflow is reset
        {{ins(1, 0, 1, 1), ins(0, 0, 0, 1)}, -7.0},                  // r0 += r1
        {{ins(1, 0, 1, 0), ins(1, 6, 2, 3), ins(0, 0, 0, 1)}, 2.0},  // r2 overflow, r0 += r1
    };
    double REG[8];
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
        EXPECT_DOUBLE_EQ(runOn(*a, cases[i].prog, f, REG), cases[i].r0) << "case " << i;
}

TEST(Interpreter, SourceAddressingInBothModes) {
    std::unique_ptr<Agent> a(blankAgent(5));
    // Each value is its index plus 10, so the result tells which source was read: 12 means feature
    // 2. The source field has six bits, which makes 63 its largest value.
    const double f[5] = {10, 11, 12, 13, 14};
    double REG[8];
    // Input mode: source 12 reads feature 12 mod 5 = 2.
    EXPECT_EQ(runOn(*a, {ins(1, 0, 0, 12)}, f, REG), 12.0);
    // Register mode: source 12 reads register 12 mod 8 = 4.
    EXPECT_EQ(runOn(*a, {ins(1, 0, 4, 3), ins(0, 0, 0, 12)}, f, REG), 13.0);
    // Source 63 in input mode reads feature 63 mod 5 = 3.
    EXPECT_EQ(runOn(*a, {ins(1, 0, 0, 63)}, f, REG), 13.0);
}

// With r0 at 0 the bid is 1 / (1 + 1) = 0.5. Had the fives in REG been kept, the empty program
// would bid about 0.993.
TEST(Interpreter, BidIsLogisticAndForgetsRegisters) {
    std::unique_ptr<Agent> a(blankAgent());
    const double f[5] = {2.0, 0, 0, 0, 0};
    double REG[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    a->setProgram({});
    EXPECT_EQ(a->bid(f, REG), 0.5);    // empty program
    a->setProgram({ins(1, 0, 3, 0)});  // writes only r3
    EXPECT_EQ(a->bid(f, REG), 0.5);
    a->setProgram({ins(0, 3, 0, 0)});  // 0 / 0
    EXPECT_EQ(a->bid(f, REG), 0.5);
    a->setProgram({ins(1, 0, 0, 0)});  // r0 = 2
    double b = a->bid(f, REG);
    EXPECT_EQ(b, 1 / (1 + mathExp(-2.0)));
    // Fills the registers with other values; the same program must still give the same bid, to the
    // last bit.
    for (int i = 0; i < 8; i++)
        REG[i] = 123;
    EXPECT_EQ(a->bid(f, REG), b);
}

TEST(Interpreter, DecodedAndBatchBidsEqualTheReferenceInterpreter) {
    // Random programs over features that reach every non-finite case.
    const double special[] = {0.0, -0.0, 1e308, -1e308, 1e-310, 710.0, -745.0, 3.0, -2.5, 1.0};
    RunState run(2024);
    // One feature makes each input source read feature 0, while 70 exceeds the 64 values the
    // source field can hold, so the modulus changes nothing there.
    for (int dim : {1, 3, 9, 70}) {
        Args args(writeTemp(agentParams(0, 60, 0, 0, 0, 0, dim)));
        const long n = 37;
        // The same numbers in two layouts: rows keeps a pattern's features together for run() and
        // bid(), cols keeps a feature's values together for bidTable().
        std::vector<double> rows(n * dim), cols(n * dim);
        for (long i = 0; i < n; i++)
            for (int k = 0; k < dim; k++) {
                // Three values in ten come from the special list. The others lie within 5000 of
                // zero, at magnitudes spread over several powers of ten.
                double u = run.rng.uniform();
                double x =
                    u < 0.3 ? special[static_cast<int>(run.rng.uniform() * 10)]
                            : (run.rng.uniform() - 0.5) * std::pow(10.0, run.rng.uniform() * 8 - 4);
                rows[i * dim + k] = x;
                cols[k * n + i] = x;
            }
        for (int t = 0; t < 200; t++) {
            Agent a(run, args, 0, 0);
            Agent* self = &a;
            double REG[8];
            BidTable table;
            bidTable(&self, 1, PatternSet{cols.data(), n, n, nullptr}, Layout::kByAgent, table);
            // With a single agent in the table, entry i is its bid on pattern i.
            const double* out = table.bids.data();
            for (long i = 0; i < n; i++) {
                for (int r = 0; r < 8; r++)
                    REG[r] = 0.0;
                double r0 = a.run(a._bid, &rows[i * dim], REG);
                // Each register has to be finite, not just r0, since a later instruction could
                // carry an infinity or NaN into the bid.
                for (int r = 0; r < 8; r++)
                    ASSERT_TRUE(std::isfinite(REG[r]));
                double ref = 1 / (1 + mathExp(-r0));
                // REG still holds what run() left there, so this also checks that bid() starts
                // afresh.
                ASSERT_EQ(a.bid(&rows[i * dim], REG), ref) << "dim " << dim << " agent " << t;
                ASSERT_EQ(out[i], ref) << "dim " << dim << " agent " << t;
                // The bounds are inclusive because rounding takes the logistic function to exactly
                // 0 or 1 for large r0.
                ASSERT_GE(ref, 0.0);
                ASSERT_LE(ref, 1.0);
            }
        }
    }
}

// Counts the instructions left after decoding, which keeps those whose result can still reach r0
// at the end. A binary operation reads its own destination and so keeps earlier writes to it
// alive; a unary one overwrites it. Dropping a needed instruction would change bids, and keeping a
// dead one would merely cost time.
TEST(Interpreter, OnlyInstructionsReachingRegisterZeroAreKept) {
    std::unique_ptr<Agent> a(blankAgent());
    // r1 = f0; r2 = f1 (dead); r0 += r1; r1 = cos(f2) (dead: r1 is not read again).
    a->setProgram({ins(1, 0, 1, 0), ins(1, 0, 2, 1), ins(0, 0, 0, 1), ins(1, 5, 1, 2)});
    EXPECT_EQ(a->_eval._code.size(), 2u);
    // A unary operation hides the earlier writes of its destination.
    a->setProgram({ins(1, 0, 0, 0), ins(1, 5, 0, 1)});
    EXPECT_EQ(a->_eval._code.size(), 1u);
    // ... unless it reads that register itself.
    a->setProgram({ins(1, 0, 0, 0), ins(0, 5, 0, 0)});
    EXPECT_EQ(a->_eval._code.size(), 2u);
}

// Replays the 48-bit generator from the same seed to know which draws an agent must have taken.
struct Replay {
    Rng rng;
    explicit Replay(long seed) : rng(seed) {}
    double next() { return rng.uniform(); }
    // Draws one number per bit, from bit 0 up to bit 12. The order matters, as another one would
    // yield a different instruction from the same seed.
    instruction randomIns() {
        instruction x;
        for (int j = 0; j < 13; j++)
            if (next() < 0.5)
                x.set(j);
        return x;
    }
};

TEST(Creation, RandomAgentDrawsSizeThenThirteenBitsPerInstruction) {
    Args args(writeTemp(agentParams(2, 10, 0, 0, 0, 0)));
    for (long seed : {1L, 7L, 12345L}) {
        RunState run(seed);
        Agent a(run, args, 3, 4);
        // One draw beyond the constructor, compared below with the replay's next one to detect an
        // extra or missing draw.
        double after = run.rng.uniform();
        Replay r(seed);
        // The maximum is exclusive: a draw of 0.99 gives 2 + 7 = 9, never 10.
        long size = 2 + static_cast<long>(r.next() * 8);
        ASSERT_EQ(a.size(), size);
        for (long i = 0; i < size; i++)
            EXPECT_EQ(a._bid[i], r.randomIns());
        EXPECT_EQ(after, r.next());  // exactly 1 + 13 * size draws
        EXPECT_EQ(a._action, 4);
        EXPECT_EQ(a._birthEpoch, 3);
        // An agent made at random counts as its own parent.
        EXPECT_EQ(a._parentId, a.id());
        EXPECT_EQ(a._parentPtr, &a);
        EXPECT_TRUE(a._active);
        EXPECT_FALSE(a._old);
        EXPECT_EQ(a._profitRate, 1.0);
    }
}

TEST(Creation, SizeBounds) {
    // With equal bounds the size is that bound itself, since the random part is multiplied by 0.
    Args fixed(writeTemp(agentParams(8, 8, 0.9, 0.9, 0, 0)));
    Args range(writeTemp(agentParams(2, 10, 0, 0, 0, 0)));
    RunState run(3);
    for (int i = 0; i < 200; i++) {
        Agent a(run, fixed, 0, 0);
        EXPECT_EQ(a.size(), 8);
        Agent child(run, fixed, 1, a, {0}, -1.0);
        EXPECT_EQ(child.size(), 8);  // 8 is neither above the minimum nor below the maximum
        Agent b(run, range, 0, 0);
        EXPECT_GE(b.size(), 2);
        EXPECT_LT(b.size(), 10);
    }
}

// Replays the construction of a child step by step: deletion, insertion, bit flip, swap, action.
// The names u1 to u12 number the draws; each step first takes one to decide whether it fires and
// then those that choose what it does. With probabilities of 1 each decision succeeds, so the
// values of the deciding draws are ignored.
TEST(Variation, DrawOrderWhenEveryStepFires) {
    Args args(writeTemp(agentParams(1, 20, 1, 1, 1, 1)));
    for (long seed : {2L, 99L}) {
        // Parent and child draw from separate runs, so the replay need not account for the
        // parent's draws.
        RunState first(seed), second(seed + 1000);
        Agent parent(first, args, 0, 6);
        Agent child(second, args, 5, parent, {6, 8}, 2.0);  // pActionMutate above 1 always fires
        double after = second.rng.uniform();

        Replay r(seed + 1000);
        std::vector<instruction> prog = parent._bid;
        // Deletion needs a size above the minimum of 1. A parent of size 1 takes neither u1 nor
        // u2.
        if (prog.size() > 1) {
            r.next();  // u1
            prog.erase(prog.begin() + static_cast<long>(r.next() * prog.size()));
        }
        r.next();  // u3
        // The thirteen bits are drawn before the position, hence the separate statement.
        instruction added = r.randomIns();
        // The position is scaled by the size before the insertion, so the new instruction lands in
        // front of an existing one and never at the end.
        prog.insert(prog.begin() + static_cast<long>(r.next() * prog.size()), added);
        r.next();  // u5
        // Both numbers are stored first, which fixes the order of the draws. u6 picks the
        // instruction and u7 one of its 13 bits.
        double u6 = r.next(), u7 = r.next();
        prog[static_cast<long>(u6 * prog.size())].flip(static_cast<size_t>(u7 * 13));
        r.next();  // u8
        // The two positions may coincide, and then the swap changes nothing.
        double u9 = r.next(), u10 = r.next();
        std::swap(prog[static_cast<long>(u9 * prog.size())],
                  prog[static_cast<long>(u10 * prog.size())]);
        r.next();  // u11
        // The index is the draw times the number of actions, cut down: 0.7 * 2 gives 1, hence
        // action 8. The parent's own action 6 can be drawn again.
        int action = std::vector<int>{6, 8}[static_cast<long>(r.next() * 2)];

        EXPECT_EQ(child._bid, prog);
        EXPECT_EQ(child._action, action);
        EXPECT_EQ(after, r.next());
        EXPECT_EQ(child._parentId, parent.id());
        EXPECT_EQ(child._parentPtr, &parent);
        EXPECT_EQ(child._birthEpoch, 5);
    }
}

TEST(Variation, NothingFiresCostsThreeDrawsAndCopies) {
    // Sizes at both bounds: no size test passes, so only u5, u8 and u11 are drawn.
    Args args(writeTemp(agentParams(6, 6, 0, 0, 0, 0)));
    RunState first(5), second(11);
    Agent parent(first, args, 0, 2);
    // Records unlike a new agent's, so that a child inheriting them would be noticed below.
    parent._numWon = 4;
    parent._profitRate = 0.5;
    // Each run numbers its own agents, so the counter is moved on to keep the child's id apart
    // from the parent's.
    second.nextId = 1;
    Agent child(second, args, 1, parent, {2}, -1.0);
    double after = second.rng.uniform();
    Replay r(11);
    r.next(), r.next(), r.next();
    EXPECT_EQ(after, r.next());
    EXPECT_EQ(child._bid, parent._bid);
    EXPECT_EQ(child._action, 2);
    EXPECT_EQ(child._numWon, 0);
    EXPECT_EQ(child._profitRate, 1.0);
    EXPECT_NE(child.id(), parent.id());
}

TEST(Variation, ParentAtMaximumMakesNoInsertionDraw) {
    // Deletion impossible (pBidDelete 0 draws u1 only), insertion skipped at the maximum.
    Args args(writeTemp(agentParams(3, 3, 0, 1, 0, 0)));
    RunState first(8), second(21);
    Agent parent(first, args, 0, 0);
    ASSERT_EQ(parent.size(), 3);
    // A minimum of 2 lets the parent of size 3 reach the deletion test and cost u1. The maximum of
    // 3 rules out insertion although its probability is 1.
    Args child3(writeTemp(agentParams(2, 3, 0, 1, 0, 0)));
    Agent child(second, child3, 1, parent, {0}, -1.0);
    double after = second.rng.uniform();
    Replay r(21);
    r.next();                      // u1 (3 > 2), fails against 0
    r.next(), r.next(), r.next();  // u5, u8, u11
    EXPECT_EQ(after, r.next());
    EXPECT_EQ(child.size(), 3);
}

// At size 0 with both bounds 0, neither deletion nor insertion is tried. The decisions for
// mutation and swap are still drawn and succeed, but with no instruction to choose, the position
// draws must not follow.
TEST(Variation, EmptyProgramSkipsMutationAndSwap) {
    Args args(writeTemp(agentParams(0, 0, 1, 1, 1, 1)));
    RunState first(4), second(9);
    Agent parent(first, args, 0, 0);
    ASSERT_EQ(parent.size(), 0);
    Agent child(second, args, 1, parent, {0}, -1.0);
    double after = second.rng.uniform();
    Replay r(9);
    r.next(), r.next(), r.next();  // u5, u8, u11 and nothing more
    EXPECT_EQ(after, r.next());
    EXPECT_EQ(child.size(), 0);
}

// Random agents and children take their ids from the same counter of the run.
TEST(Creation, IdsAreConsecutiveAcrossConstructors) {
    Args args(writeTemp(agentParams(1, 4, 0.5, 0.5, 0.5, 0.5)));
    RunState run(1);
    Agent a(run, args, 0, 0);
    Agent b(run, args, 0, a, {0}, -1.0);
    Agent c(run, args, 0, 0);
    EXPECT_EQ(b.id(), a.id() + 1);
    EXPECT_EQ(c.id(), b.id() + 1);
}

// The child must own a copy of the program. Its _parentPtr dangles after the delete and must not
// be followed, so just the program is compared.
TEST(Creation, ChildKeepsItsProgramWhenParentDies) {
    Args args(writeTemp(agentParams(4, 4, 0, 0, 0, 0)));
    RunState run(1);
    Agent* parent = new Agent(run, args, 0, 0);
    std::vector<instruction> prog = parent->_bid;
    Agent child(run, args, 0, *parent, {0}, -1.0);
    delete parent;
    EXPECT_EQ(child._bid, prog);
}

TEST(AgentDeathTest, BadNumberOfFeatures) {
    // The last argument is the number of features. Zero is refused at construction, since input
    // sources are taken modulo that number.
    Args args(writeTemp(agentParams(1, 2, 0, 0, 0, 0, 0)));
    RunState run(1);
    EXPECT_DEATH(Agent(run, args, 0, 0), fatal("agent.cpp", "Agent", "bad number of features"));
}

// A win is profitable when the reward covers the due, up to a small tolerance. The profit rate is
// a running average: 0.9 of the old rate, plus 1 - 0.9 for a profitable win. Two unprofitable wins
// thus take it from 1 to 0.9 and then 0.81. _sumDue grows with each win, _sumProfitDue with
// profitable ones alone.
TEST(Records, WinsAndProfitRate) {
    std::unique_ptr<Agent> a(blankAgent());
    a->recordWin(0.3, 1.0);
    EXPECT_EQ(a->_numWon, 1);
    EXPECT_EQ(a->_numProfitWon, 1);
    EXPECT_EQ(a->_sumProfitDue, 0.3);
    EXPECT_EQ(a->_sumProfitReward, 1.0);
    EXPECT_EQ(a->_profitRate, 1.0);

    std::unique_ptr<Agent> b(blankAgent());
    b->recordWin(0.3, 0.0);
    EXPECT_EQ(b->_numProfitWon, 0);
    EXPECT_EQ(b->_sumProfitDue, 0.0);
    EXPECT_EQ(b->_profitRate, 0.9);
    b->recordWin(0.3, 0.0);
    EXPECT_EQ(b->_profitRate, 0.9 * 0.9);
    EXPECT_EQ(b->_sumDue, 0.3 + 0.3);

    struct Case {
        double due, reward;
        bool profitable;
    };
    // The cases lie on both sides of the tolerance: a due 0.000005 above the reward still counts
    // as profitable, one 0.00002 above does not.
    const Case cases[] = {{0.999995, 1.0, true},
                          {1.000005, 1.0, true},
                          {0.000005, 0.0, true},
                          {0.00002, 0.0, false},
                          {0.8, 0.0, false}};
    for (const Case& c : cases) {
        std::unique_ptr<Agent> x(blankAgent());
        x->_profitRate = 0.5;
        x->recordWin(c.due, c.reward);
        EXPECT_EQ(x->_numProfitWon, c.profitable ? 1 : 0) << c.due;
        EXPECT_EQ(x->_profitRate, c.profitable ? 0.9 * 0.5 + (1 - 0.9) : 0.9 * 0.5) << c.due;
    }
    // In doubles 1 - 0.9 is slightly below 0.1, so writing 0.1 in the expected rate above could
    // break the exact comparison.
    EXPECT_EQ(1 - 0.9, 0.09999999999999998);
}

TEST(Records, TieRule) {
    Args args(writeTemp(agentParams(5, 5, 0, 0, 0, 0)));
    Args args7(writeTemp(agentParams(7, 7, 0, 0, 0, 0)));
    RunState run(1);
    // Created in this order on one run, fiveLater has a larger id than five, which decides their
    // tie below.
    Agent five(run, args, 0, 0), seven(run, args7, 0, 0), fiveLater(run, args, 0, 0);
    // The gap of 0.000004 counts as a tie; the gap of 0.00002 further down does not. Each pair is
    // asked both ways, because exactly one of the two may outbid the other.
    five._dummy = 0.700004;
    seven._dummy = 0.7;
    EXPECT_TRUE(five.outbids(seven));
    EXPECT_FALSE(seven.outbids(five));
    seven._dummy = 0.700004;
    five._dummy = 0.7;
    EXPECT_TRUE(five.outbids(seven));  // tied: the shorter program wins in either role
    fiveLater._dummy = 0.7;
    five._dummy = 0.700004;
    EXPECT_TRUE(fiveLater.outbids(five));  // equal length: the larger id wins
    EXPECT_FALSE(five.outbids(fiveLater));
    seven._dummy = 0.70002;
    five._dummy = 0.7;
    EXPECT_TRUE(seven.outbids(five));  // not tied: the higher bid wins
    EXPECT_FALSE(five.outbids(seven));
}

// The winner from the tie ranks equals the plain scan's, which reads each agent's size and id,
// on 300 agents whose bids crowd at a few values (chains of near-ties, where the tie rule is
// not transitive) and whose sizes and ids repeat.
TEST(Records, RankedWinnerScanEqualsThePlainOne) {
    unsigned short state[3] = {7, 8, 9};
    std::vector<std::unique_ptr<Agent>> owned;
    std::vector<Agent*> agents;
    for (long i = 0; i < 300; i++) {
        // One to four instructions, so that many agents share a length and ties are passed on to
        // the ids.
        std::vector<instruction> program(1 + static_cast<size_t>(erand48(state) * 4));
        // At most 250 different ids for 300 agents, so some must repeat.
        long id = static_cast<long>(erand48(state) * 250);
        owned.emplace_back(new Agent(id, 0, 0, 5, program));
        agents.push_back(owned.back().get());
    }
    const TieKeys keys(agents.data(), static_cast<long>(agents.size()));
    // Steps of 6e-6 build the chain: 0.5 ties with 0.500006 and that with 0.500012, but 0.5 and
    // 0.500012 are 1.2e-5 apart and do not tie. The winner can then depend on the order of the
    // scan, which both functions must share.
    const double levels[] = {0.0, 1.0, 0.5, 0.5 + 6e-6, 0.5 + 1.2e-5, 0.5 - 6e-6, 0.25};
    // With stride 3 the entries in between stay 0 and must be skipped by both scans.
    for (long stride : {1L, 3L}) {
        std::vector<double> bids(agents.size() * stride);
        for (int pattern = 0; pattern < 2000; pattern++) {
            for (size_t i = 0; i < agents.size(); i++)
                bids[i * stride] =
                    pattern % 2 ? levels[static_cast<int>(erand48(state) * 7)] : erand48(state);
            EXPECT_EQ(highestBidder(bids.data(), stride, keys, agents.size()),
                      highestBidder(agents.data(), bids.data(), stride, agents.size()))
                << pattern;
        }
    }
}

TEST(Records, PrintedForm) {
    std::unique_ptr<Agent> a(blankAgent());
    // The fields are set directly to get known output: id, then the old flag as 0 or 1, then the
    // action.
    a->_id = 0;
    a->_action = 3;
    std::ostringstream os;
    os << *a;
    a->_id = 17;
    a->_old = true;
    a->_action = 2;
    os << " " << *a;
    EXPECT_EQ(os.str(), "[0, 0, 3] [17, 1, 2]");
}

}  // namespace
