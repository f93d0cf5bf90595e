/*
 * Checks that a Pop only borrows its agents: they live on the test's stack and stay usable after
 * removal or clear(). A death test then checks that an index outside the list ends the process
 * with a fatal message.
 */
#include "evolution/pop.h"

#include "files/args.h"
#include "test_util.h"

namespace {

TEST(Pop, ListOperationsNeverDestroyAgents) {
    Args args(writeTemp(agentParams(1, 3, 0, 0, 0, 0)));
    RunState run(1);
    Agent a(run, args, 0, 1), b(run, args, 0, 2), c(run, args, 0, 1);
    Pop pop;
    pop.pushBack(&a);
    pop.pushBack(&b);
    pop.pushBack(&c);
    EXPECT_EQ(pop.size(), 3);
    EXPECT_EQ(pop[0], &a);
    EXPECT_EQ(pop.actionCount(1), 2);
    pop.setActive(false);
    EXPECT_FALSE(b.active());
    EXPECT_EQ(pop.removeLast(), &c);
    EXPECT_EQ(pop.size(), 2);
    pop.clear();
    EXPECT_EQ(pop.size(), 0);
    EXPECT_EQ(a.action(), 1);  // still alive
}

TEST(PopDeathTest, BoundsChecked) {
    Args args(writeTemp(agentParams(1, 3, 0, 0, 0, 0)));
    RunState run(1);
    Agent a(run, args, 0, 1);
    Pop pop;
    pop.pushBack(&a);
    EXPECT_EQ(pop[0], &a);
    // One past the single agent; each EXPECT_DEATH statement runs in a child process.
    EXPECT_DEATH(pop[1], fatal("pop.cpp", "operator\\[\\]", "bad index"));
    EXPECT_DEATH(pop[-1], fatal("pop.cpp", "operator\\[\\]", "bad index"));
}

}  // namespace
