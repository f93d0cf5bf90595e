// The coevolution of one action: auctions, point and agent generation, the outcome and
// distinction tables, Pareto selection of points and agents, and the final reduction.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "args.h"
#include "dataset.h"
#include "point.h"
#include "pop.h"

typedef std::set<Point*, PointById> PointSet;
// Agent id -> outcome of that agent on each point, in point-set order.
typedef std::map<long, std::vector<double>> OutcomeMap;
// Point id -> distinction of each ordered agent pair (row-major, population order).
typedef std::map<long, std::vector<int>> DistinctMap;
// Category -> number of points of that category in the point population.
typedef std::map<int, int> PointCount;

Agent* auction(Pop& pop, DataSet& data, Point& point);
void setOutcome(Point& point, Pop& pop, int outcome, Agent* winner);

void initPoints(long numPoints, long maxId, PointSet& P, PointCount& pCount, DataSet& data);
void genPoints(long maxId, PointSet& PP, DataSet& data);

void initPop(long numAgents, Args& args, Pop& pop, const std::vector<int>& actions, int action,
             PointSet& PP, DataSet& data);
void genPop(Pop& pop, Args& args, long epoch, const std::vector<int>& actions, int action);

void collectOutcomes(Pop& pop, PointSet& P, OutcomeMap& outcomes, std::vector<int>& labels);
void collectDistincts(PointSet& PP, Pop& pop, DistinctMap& distincts);
void normalizeOutcomes(OutcomeMap& outcomes, const std::vector<int>& labels, int action);

void selectPoints(PointSet& PP, DistinctMap& distincts, PointCount& pCount, long& pDom);
void selectPop(Pop& pop, OutcomeMap& outcomes, long& lDom);
void reduce(Pop& pop, OutcomeMap& outcomes);

// Deletes every point of the set and empties it.
void deletePoints(PointSet& PP);
