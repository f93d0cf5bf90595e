// Made by tools/bidgptools/params.py from its table of the trainer's parameters:
// change the table and run `python3 tools/bidgptools/params.py > src/files/paramtable.h`.
#pragma once

enum class ParamKind { kLong, kDouble, kString };

// No bound but the type's.
constexpr double kAnyValue = 1e300;

// A key every run needs, its type and its least and greatest values.
struct NeededParam {
    const char* key;
    ParamKind kind;
    double low, high;
};

const NeededParam kNeededParams[] = {
    {"seed", ParamKind::kLong, -kAnyValue, kAnyValue},
    {"trainDataFile", ParamKind::kString, -kAnyValue, kAnyValue},
    {"trainNumPatterns", ParamKind::kLong, 1.0, kAnyValue},
    {"testDataFile", ParamKind::kString, -kAnyValue, kAnyValue},
    {"testNumPatterns", ParamKind::kLong, 1.0, kAnyValue},
    {"numFeatures", ParamKind::kLong, 1.0, kAnyValue},
    {"numTests", ParamKind::kLong, 1.0, kAnyValue},
    {"numAgents", ParamKind::kLong, 1.0, kAnyValue},
    {"numEpochs", ParamKind::kLong, 0.0, kAnyValue},
    {"outputMod", ParamKind::kLong, 1.0, kAnyValue},
    {"minIndSize", ParamKind::kLong, 1.0, kAnyValue},
    {"maxIndSize", ParamKind::kLong, 1.0, kAnyValue},
    {"pBidDelete", ParamKind::kDouble, 0.0, 1.0},
    {"pBidAdd", ParamKind::kDouble, 0.0, 1.0},
    {"pBidMutate", ParamKind::kDouble, 0.0, 1.0},
    {"pBidSwap", ParamKind::kDouble, 0.0, 1.0},
};
