// The engine side of the Python package: training from arrays, prediction, pruning, the
// solution file and the agents in register notation. A run keeps its random sequences and ids
// in its own state and the thread count is the calling thread's, so every engine call runs
// without the interpreter's lock: fits in different Python threads proceed at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <tuple>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files/args.h"
#include "files/cli.h"
#include "files/dataset.h"
#include "files/patterncheck.h"
#include "base/misc.h"
#include "engine/parallel.h"
#include "classifier/merge.h"
#include "classifier/predict.h"
#include "classifier/prune.h"
#include "classifier/show.h"
#include "evolution/solution.h"
#include "evolution/train.h"

namespace py = pybind11;

namespace {

// What an engine call runs under: no interpreter lock and, when given, the thread count.
struct EngineCall {
    // As a member it is constructed before the constructor's body, so the thread count is set with
    // the lock already released. The struct must be created while the lock is held, and no Python
    // object may be touched until its scope ends and the lock is taken back.
    py::gil_scoped_release nogil;
    explicit EngineCall(int threads = -1) {
        // The default -1 leaves the calling thread's count as it is. A count given here is not put
        // back afterwards, so a later call without one runs with the last count set on that
        // thread.
        if (threads >= 0)
            setNumThreads(threads);
    }
};

// The name the data sets given from Python carry in the reports.
constexpr const char* kDataName = "fit";

// Other element types and memory layouts are converted to a contiguous row-major array on the way
// in, and an array that already fits is used without a copy. The code below relies on this layout:
// value k of row i lies at data()[i * width + k].
typedef py::array_t<double, py::array::c_style | py::array::forcecast> Features;
typedef py::array_t<int, py::array::c_style | py::array::forcecast> Labels;

// Callers run this check before they read X.shape(1), which a 1-d array does not have.
long rows(const Features& X) {
    if (X.ndim() != 2)
        throw py::value_error("features must be a 2-d array");
    return static_cast<long>(X.shape(0));
}

// Patterns from Python as a data set, copied while the interpreter's lock is held.
std::unique_ptr<DataSet> dataOf(const Features& X, const Labels& y,
                                std::ostream* summary = nullptr) {
    long n = rows(X);
    // The number of dimensions is tested first, because a 0-d array has no shape(0) to compare.
    if (y.ndim() != 1 || y.shape(0) != X.shape(0))
        throw py::value_error("labels must be a 1-d array, one per row of features");
    return std::make_unique<DataSet>(kDataName, X.data(), y.data(), n,
                                     static_cast<long>(X.shape(1)), summary);
}

// Fills the settings from the two dicts, trains without the interpreter's lock and hands back the
// classifier. The report gathers the data summary first and the run's lines after it, and it is
// assigned only on success, so after an exception the caller's string is unchanged.
std::unique_ptr<Solution> fit(const Features& X, const Labels& y, const py::dict& longs,
                              const py::dict& doubles, int threads, const py::object& stop,
                              std::string& report) {
    Args args;
    // A key is stored as given, without a check here. A value that does not convert to a long ends
    // the call before the data is copied or any training starts.
    for (auto item : longs)
        args._longArgs[item.first.cast<std::string>()] = item.second.cast<long>();
    for (auto item : doubles)
        args._doubleArgs[item.first.cast<std::string>()] = item.second.cast<double>();
    std::ostringstream os;
    // The estimator has no test set: the training set stands in, and its report is the
    // training set's once more. The summary's lines hold no reals, so they may come before
    // the run sets the report's number format.
    std::unique_ptr<DataSet> data = dataOf(X, y, &os);
    // Set after the caller's entries are copied, so the width of X replaces any numFeatures given
    // in the dict.
    args._longArgs["numFeatures"] = data->dim();
    auto sol = std::make_unique<Solution>();
    bool interrupted = false;
    try {
        // Declared inside the try block so that unwinding takes the lock back before the handler
        // below runs, which uses the Python error state. The stop callback holds its captures by
        // reference, so destroying the run without the lock changes no Python reference count.
        EngineCall call(threads);
        RunState run = startRun(args, os);
        // Between epochs: Ctrl-C (seen by the interpreter in its main thread) or stop().
        run.stopAsked = [&]() {
            // The engine calls this from code that runs without the lock, and both the signal
            // check and stop() need it.
            py::gil_scoped_acquire gil;
            // The order matters: a non-zero PyErr_CheckSignals leaves a Python error pending, and
            // the short circuit then keeps stop() from being called on top of it. The result is
            // also kept in `interrupted`, by which the handler below tells a requested stop from a
            // failed check.
            interrupted = PyErr_CheckSignals() != 0 || (!stop.is_none() && stop().cast<bool>());
            return interrupted;
        };
        trainOn(args, run, *data, *data, *sol, os);
    } catch (const FatalError&) {
        // Without a requested stop the FatalError is a real refusal by the engine; it goes on to
        // the module's translator and reaches Python as ValueError.
        if (!interrupted)
            throw;
        // A signal handler that raised has left its own exception pending, and that one is kept. A
        // stop() that returned True leaves none, so KeyboardInterrupt is set for it.
        if (!PyErr_Occurred())
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        // Picks up the pending Python error and carries it through the C++ frames, so an error
        // must be set by this point.
        throw py::error_already_set();
    }
    report = os.str();
    return sol;
}

// Rows of the data's width (the input map's, else the feature count), checked while the
// interpreter's lock is held.
long dataRows(const Solution& sol, const Features& X) {
    long n = rows(X);
    // The width compared is that of the caller's rows, not of the programs. With an input map of
    // width 9 that picks 4 columns, X needs 9 columns although _numFeatures is 4.
    if (X.shape(1) != dataWidth(sol))
        throw py::value_error("features do not match the classifier's feature count");
    return n;
}

// X's rows as the programs read them, transposed for the evaluation.
std::vector<double> programBlock(const Solution& sol, const Features& X) {
    long n = dataRows(sol, X);
    // Sized by the program features, not by the width of X: 100 rows of 9 columns, read by
    // programs of 4 features, give 400 values.
    std::vector<double> block(static_cast<size_t>(n) * sol._numFeatures);
    programInputs(sol, X.data(), n, block.data());
    return block;
}

// Input is checked and copied with the lock held, the engine works on plain vectors without it,
// and the arrays are built once it is back. The other prediction functions below follow the same
// three steps, so no Python memory is read while other Python threads run.
py::tuple predict(Solution& sol, const Features& X, int threads) {
    long n = dataRows(sol, X);
    std::vector<double> block = programBlock(sol, X);
    std::vector<int> actions;
    std::vector<double> values;
    {
        EngineCall call(threads);
        predictActions(sol, block.data(), n, actions, values);
    }
    // Given no base object, these array constructors copy the values, so the local vectors may go
    // out of scope on return.
    return py::make_tuple(py::array_t<int>(actions.size(), actions.data()),
                          py::array_t<double>(values.size(), values.data()));
}

py::array_t<double> bids(Solution& sol, const Features& X, int threads) {
    long n = dataRows(sol, X);
    std::vector<double> block = programBlock(sol, X);
    BidTable table;
    {
        EngineCall call(threads);
        predictBids(sol, block.data(), n, table);
    }
    // The shape uses the agent count that the evaluation stored in the table. The flat copy then
    // relies on the bids lying pattern by pattern: with 5 agents, agent 2's bid on row 1 is
    // element 1 * 5 + 2 = 7.
    py::array_t<double> out({n, table.numAgents});
    std::copy(table.bids.begin(), table.bids.end(), out.mutable_data());
    return out;
}

py::array_t<double> scores(Solution& sol, const Features& X, int threads) {
    // Without a readout the winner goes by the highest bid and there are no class scores to
    // return, so this is refused before any evaluation.
    if (sol._readout.empty())
        throw py::value_error("the classifier has no readout");
    long n = dataRows(sol, X);
    std::vector<double> block = programBlock(sol, X);
    std::vector<int> actions;
    std::vector<double> values, all;
    {
        EngineCall call(threads);
        // The last argument asks for the scores of all classes besides the winner. The winners and
        // their values are computed along with them and dropped here.
        predictActions(sol, block.data(), n, actions, values, &all);
    }
    py::array_t<double> out({n, sol._readout.numClasses()});
    std::copy(all.begin(), all.end(), out.mutable_data());
    return out;
}

void setReadout(Solution& sol, const Features& bias, const Features& weights) {
    if (bias.ndim() != 1 || weights.ndim() != 2 || weights.shape(0) != bias.shape(0))
        throw py::value_error("the readout is a bias per class and a (classes, agents) array "
                              "of weights");
    // Built and checked as a local value, so a refused readout leaves the classifier with the one
    // it had.
    Readout r;
    r._bias.assign(bias.data(), bias.data() + bias.shape(0));
    // Flattened class by class: the weight of class c for the agent at position a is element c * A
    // + a, with A agents. subsetOf picks weights by the same formula.
    r._weights.assign(weights.data(), weights.data() + weights.size());
    // Comes back empty when the readout fits this classifier's class and agent counts, otherwise
    // with the reason, which becomes the ValueError's text.
    std::string why = readoutMisfit(r, static_cast<long>(sol._categories.size()),
                                    static_cast<long>(sol._agents.size()));
    if (!why.empty())
        throw py::value_error(why);
    sol._readout = r;
}

py::object readoutOf(const Solution& sol) {
    if (sol._readout.empty())
        return py::none();
    const long K = sol._readout.numClasses(), A = sol._readout.numAgents();
    // A fresh array filled by copy, so writing to it in Python does not change the classifier;
    // set_readout does that.
    py::array_t<double> weights({K, A});
    std::copy(sol._readout._weights.begin(), sol._readout._weights.end(),
              weights.mutable_data());
    return py::make_tuple(
        py::array_t<double>(sol._readout._bias.size(), sol._readout._bias.data()), weights);
}

void setInputs(Solution& sol, long width, const std::vector<long>& columns) {
    // Program feature k reads column columns[k] of a row: with width 5 and columns {4, 0}, feature
    // 0 comes from column 4 and feature 1 from column 0. Like the readout, the map is stored only
    // after its checks pass.
    InputMap m{width, columns};
    if (columns.empty())
        throw py::value_error("an input map needs one column per feature");
    std::string why = inputMapMisfit(m, sol._numFeatures);
    if (!why.empty())
        throw py::value_error(why);
    sol._inputs = m;
}

py::object inputsOf(const Solution& sol) {
    if (sol._inputs.empty())
        return py::none();
    return py::make_tuple(sol._inputs._width, py::array_t<long>(sol._inputs._columns.size(),
                                                                sol._inputs._columns.data()));
}

py::tuple classBids(Solution& sol, const Features& X, int threads) {
    long n = dataRows(sol, X);
    std::vector<double> block = programBlock(sol, X);
    std::vector<int> actions;
    std::vector<double> bids;
    {
        EngineCall call(threads);
        predictClassBids(sol, block.data(), n, actions, bids);
    }
    // One column per category rather than per agent, so a category keeps its column even when no
    // agent has it as action.
    py::array_t<double> table({n, static_cast<long>(sol._categories.size())});
    std::copy(bids.begin(), bids.end(), table.mutable_data());
    return py::make_tuple(py::array_t<int>(actions.size(), actions.data()), table);
}

std::string pruneOn(Solution& sol, const Features& X, const Labels& y, const std::string& objective,
                  int threads, const Solution* start) {
    // The objective's name is settled before any data is copied, so an unknown word costs no work
    // and changes nothing.
    Objective obj;
    if (objective == "accuracy")
        obj = Objective::kAccuracy;
    else if (objective == "balanced")
        obj = Objective::kBalanced;
    else
        throw py::value_error("the pruning objective is 'accuracy' or 'balanced'");
    long n = dataRows(sol, X);
    if (y.ndim() != 1 || y.shape(0) != X.shape(0))
        throw py::value_error("labels must be a 1-d array, one per row of features");
    // The input map is applied here, which leaves rows of exactly _numFeatures values. These stay
    // row by row, as the DataSet constructor takes them, unlike the transposed block used for
    // prediction.
    std::vector<double> features(static_cast<size_t>(n) * sol._numFeatures);
    programRows(sol, X.data(), n, features.data());
    auto data = std::make_unique<DataSet>(kDataName, features.data(), y.data(), n,
                                          sol._numFeatures);
    std::ostringstream log;
    // The log's reals get three decimals, so 0.98765 is written as 0.988.
    log << std::fixed << std::setprecision(3);
    {
        EngineCall call(threads);
        if (start) {
            // Both classifiers are judged on the one data set built above through sol's input map,
            // so start must agree in feature count, categories and map. The throw below happens
            // without the interpreter's lock; that works because py::value_error is a plain C++
            // exception, and unwinding takes the lock back before pybind11 converts it.
            if (start->_numFeatures != sol._numFeatures || start->_categories != sol._categories ||
                !sameInputs(*start, sol))
                throw py::value_error("the start classifier does not fit this one");
            pruneFrom(sol, *start, *data, obj, log);
        } else {
            ::prune(sol, *data, obj, log);
        }
    }
    // Pruning goes by the highest bid; the weights were fitted to the agents before it.
    if (!sol._readout.empty()) {
        // Dropped after every pruning, even one that removed no agent, so the caller must set a
        // readout again if one is wanted. The log line tells that it went.
        sol._readout = Readout();
        log << kReadoutDropped << "\n";
    }
    return log.str();
}

std::vector<std::string> programs(const Solution& sol) {
    std::vector<std::string> out;
    for (const Agent* a : sol._agents) {
        // A new stream per agent keeps each string to that agent's text alone.
        std::ostringstream os;
        showAgent(*a, os);
        out.push_back(os.str());
    }
    return out;
}

std::string describe(const Solution& sol) {
    std::ostringstream os;
    showSolution(sol, os);
    return os.str();
}

py::list agents(const Solution& sol) {
    py::list out;
    for (const Agent* a : sol._agents) {
        std::vector<unsigned long> program;
        for (const instruction& ins : a->_bid)
            program.push_back(ins.to_ulong());
        // The order of the four parts is the one solutionOf unpacks by position, so this list can
        // be given back to `of`; change both together.
        out.append(py::make_tuple(a->id(), a->action(), a->_birthEpoch, program));
    }
    return out;
}

// A solution file's text as a classifier; a fault of the text raises ValueError with the
// reader's own words ("bad solution file").
std::unique_ptr<Solution> fromText(const std::string& text) {
    // Owned from the start, so a text refused halfway frees what was read up to then.
    auto sol = std::make_unique<Solution>();
    try {
        readSolutionText(text, *sol);
    } catch (const FatalError& e) {
        // Caught here rather than left to the module's translator, so the text comes from msg
        // instead of what().
        throw py::value_error(e.msg);
    }
    return sol;
}

std::unique_ptr<Solution> copyOf(const Solution& sol) {
    // Writing and reading back gives the copy agents of its own, sharing no pointers with sol, and
    // passes them through the reader's checks again.
    return fromText(solutionText(sol));
}

// A classifier of the agents at `keep` (in that order), a readout's weights with them.
std::unique_ptr<Solution> subsetOf(const Solution& sol, const std::vector<long>& keep) {
    Pop agents;
    const long A = static_cast<long>(sol._agents.size());
    Readout r;
    // The bias is per class and does not depend on which agents stay, so it is taken over whole.
    if (!sol._readout.empty())
        r._bias = sol._readout._bias;
    for (long i : keep) {
        // Indices count from 0 and negative ones are refused, not taken from the end as Python
        // lists do. The check must come before the access below.
        if (i < 0 || i >= A)
            throw py::index_error("no agent " + std::to_string(i));
        agents.pushBack(sol._agents[static_cast<int>(i)]);
    }
    // Classes outside and kept agents inside keep the weights class by class, now with keep.size()
    // per class. With A = 4 and keep = {2, 0}, class 1 takes old elements 1 * 4 + 2 = 6 and 1 * 4
    // + 0 = 4, in that order.
    for (long c = 0; c < sol._readout.numClasses(); c++)
        for (long i : keep)
            r._weights.push_back(sol._readout._weights[c * A + i]);
    // The list owns none of the agents: they stay the original's.
    return fromText(solutionText(agents, sol._numFeatures, sol._numEpochs, sol._categories,
                                 &sol._inputs, &r));
}

// A classifier of these parts, checked as the reader checks a file.
std::unique_ptr<Solution> solutionOf(long numFeatures, long numEpochs,
                                     const std::vector<int>& categories,
                                     const std::vector<std::tuple<long, int, long,
                                                                  std::vector<long>>>& agents) {
    // Holds temporary agents that exist just to be written as text; the agents of the returned
    // classifier are the ones the reader makes from it.
    Pop pop;
    for (const auto& a : agents) {
        std::vector<instruction> program;
        for (long bits : std::get<3>(a)) {
            // An instruction has 13 bits, so 0 to 8191 pass and 8192 is refused. The test comes
            // before the cast, which would turn -1 into a huge unsigned value.
            if (bits < 0 || bits >= (1L << 13))
                throw py::value_error("bad solution file");
            program.push_back(instruction(static_cast<unsigned long>(bits)));
        }
        // The feature count is clamped to 1 to 1048576 so that it fits an int and an agent can be
        // built at all: 0 becomes 1 here. The text below gets the unclamped numFeatures, so the
        // reader still judges the value the caller gave.
        pop.pushBack(new Agent(std::get<0>(a), std::get<1>(a), std::get<2>(a),
                               static_cast<int>(std::max(1L, std::min(numFeatures, 1L << 20))),
                               program));
    }
    std::string text = solutionText(pop, numFeatures, numEpochs, categories);
    // The agents are needed until the text is written and are freed before it is read, so a
    // refusal by fromText leaves none of them behind.
    while (pop.size() > 0)
        delete pop.removeLast();
    return fromText(text);
}

// The words are part of the Python interface: read_real and read_integer return them as the fault,
// with the empty string for a good number.
const char* numberWords(Number n) {
    switch (n) {
    case Number::kGood:
        return "";
    case Number::kNotNumber:
        return "not a number";
    case Number::kNotFinite:
        return "not finite";
    case Number::kOutOfRange:
        return "out of range";
    }
    // Reached only when n holds none of the values listed above; the function must return
    // something on that path too.
    return "";
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The engine of bidgp: training, prediction, pruning and the solution file.";
    m.attr("__version__") = kBidgpVersion;
    // The handlers for FatalError in fit and fromText, and the translator below, depend on failed
    // engine checks arriving as exceptions, so this is set while the module loads, before Python
    // can call anything.
    setFatalThrows(true);
    // A fatal check of the engine: the same line the command line would write, as ValueError.
    py::register_exception_translator([](std::exception_ptr p) {
        // Only FatalError is caught; any other exception leaves this function again, and pybind11
        // offers it to the translators registered earlier.
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const FatalError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });

    // No constructor is bound, so Python gets a Solution only from the functions that return one,
    // such as load, of, fit or merge. They return std::unique_ptr, which is also the default
    // holder of the class, so ownership passes to the Python object.
    py::class_<Solution>(m, "Solution", "A trained classifier: the kept agents and their data.")
        .def_readonly("num_features", &Solution::_numFeatures)
        .def_readonly("num_epochs", &Solution::_numEpochs)
        .def_readonly("categories", &Solution::_categories)
        .def_property_readonly("agents", &agents,
                               "Per agent (id, action, birth epoch, instructions as 13-bit "
                               "values), in the order of the classifier.")
        .def_property_readonly(
            "agent_actions",
            [](const Solution& sol) {
                std::vector<int> out;
                for (const Agent* a : sol._agents)
                    out.push_back(a->action());
                return py::array_t<int>(out.size(), out.data());
            },
            "Each agent's action, in the order of the classifier (the columns of bids).")
        .def_property_readonly(
            "agent_ids",
            [](const Solution& sol) {
                std::vector<long> out;
                for (const Agent* a : sol._agents)
                    out.push_back(static_cast<long>(a->id()));
                return py::array_t<long>(out.size(), out.data());
            },
            "Each agent's id, in the order of the classifier (the columns of bids).")
        .def_property_readonly("data_width", &dataWidth,
                               "The features per row that predict, bids and prune take: the "
                               "input map's width, else num_features.")
        .def("programs", &programs, "Each agent with its program, as bidgp-show writes it.")
        .def("describe", &describe, "The whole classifier, as bidgp-show writes it.")
        .def("predict", &predict, py::arg("X"), py::arg("threads") = 1,
             "The winning action and its bid on every row of X (with a readout, the winning "
             "class and its score).")
        .def("class_bids", &classBids, py::arg("X"), py::arg("threads") = 1,
             "The winning action on every row of X and each category's highest bid there "
             "(rows by pattern, columns in the order of categories, 0 without agents).")
        .def("bids", &bids, py::arg("X"), py::arg("threads") = 1,
             "Every agent's bid on every row of X: (rows, agents), agents in the classifier's "
             "order.")
        .def("scores", &scores, py::arg("X"), py::arg("threads") = 1,
             "The readout's score of every class on every row of X: (rows, classes), classes "
             "in ascending order.")
        .def("set_readout", &setReadout, py::arg("bias"), py::arg("weights"),
             "Chooses the winner by bias[c] + weights[c] . bids instead of the highest bid: "
             "bias per class (ascending), weights (classes, agents).")
        .def(
            "clear_readout", [](Solution& sol) { sol._readout = Readout(); },
            "Back to the highest bid wins.")
        .def("readout", &readoutOf, "(bias, weights) of the readout, or None.")
        .def("set_inputs", &setInputs, py::arg("width"), py::arg("columns"),
             "Reads rows of `width` features, program feature k from column columns[k] "
             "(0-based).")
        .def(
            "clear_inputs", [](Solution& sol) { sol._inputs = InputMap(); },
            "Back to program feature k from column k.")
        .def("inputs", &inputsOf, "(width, columns) of the input map, or None.")
        .def("prune", &pruneOn, py::arg("X"), py::arg("y"), py::arg("objective"),
             py::arg("threads") = 1, py::arg("start") = nullptr,
             "Removes agents while that improves the objective on (X, y) by the highest bid, "
             "drops a readout (its weights belong to the agents before) and returns the log.")
        .def(
            "save",
            [](const Solution& sol, const std::string& path) {
                // The file is written without the lock, so other Python threads go on meanwhile.
                // No thread count is given, which leaves the calling thread's setting alone; load
                // does the same.
                EngineCall call;
                writeSolution(path, sol);
            },
            py::arg("path"), "Writes the solution file.")
        .def_static(
            "load",
            [](const std::string& path) {
                auto sol = std::make_unique<Solution>();
                {
                    EngineCall call;
                    readSolution(path, *sol);
                }
                return sol;
            },
            py::arg("path"), "Reads a solution file.")
        .def_static("from_text", &fromText, py::arg("text"),
                    "The classifier of a solution file's text (str or bytes); ValueError with "
                    "the reader's words for a text every binary refuses.")
        .def_static("of", &solutionOf, py::arg("num_features"), py::arg("num_epochs"),
                    py::arg("categories"), py::arg("agents"),
                    "A classifier of its parts: agents as (id, action, birth epoch, "
                    "instructions); ValueError where the solution file's reader would refuse "
                    "them.")
        .def("text", [](const Solution& sol) { return solutionText(sol); },
             "The solution file's text: version 2 unless an input map or a readout is set.")
        .def("copy", &copyOf, "A copy, through the solution file's text.")
        .def("subset", &subsetOf, py::arg("keep"),
             "A copy with only the agents at the indices `keep`, a readout's weights with "
             "them.")
        .def(
            "missing",
            [](const Solution& sol) {
                std::vector<int> out;
                // The result follows the order of the categories: with categories 0, 1, 2 and
                // agents of actions 0, 2, 2 it is [1].
                for (int c : sol._categories) {
                    bool held = false;
                    for (const Agent* a : sol._agents)
                        held = held || a->action() == c;
                    if (!held)
                        out.push_back(c);
                }
                return out;
            },
            "The categories without an agent, ascending.");

    m.def(
        "readout_scores",
        [](const Features& bias, const Features& weights, const Features& bids) {
            // Dimensions are tested before the shapes they guard. The last test makes the agent
            // count of the bids equal that of the weights, on which the row step A below relies.
            if (bias.ndim() != 1 || weights.ndim() != 2 || weights.shape(0) != bias.shape(0) ||
                bids.ndim() != 2 || bids.shape(1) != weights.shape(1))
                throw py::value_error("the readout is a bias per class and a (classes, agents) "
                                      "array of weights, over bids of (patterns, agents)");
            Readout r;
            r._bias.assign(bias.data(), bias.data() + bias.shape(0));
            r._weights.assign(weights.data(), weights.data() + weights.size());
            const long n = static_cast<long>(bids.shape(0)), K = r.numClasses(),
                       A = static_cast<long>(bids.shape(1));
            py::array_t<double> out({n, K});
            double* o = out.mutable_data();
            // Row p's bids start at p * A and its scores at p * K. With 3 agents and 2 classes,
            // pattern 2 reads from element 6 and writes from element 4. The scores are written
            // straight into the result array, so the lock stays held.
            for (long p = 0; p < n; p++)
                if (K > 0)
                    readoutClass(r, bids.data() + p * A, 1, o + p * K);
            return out;
        },
        py::arg("bias"), py::arg("weights"), py::arg("bids"),
        "Each class's readout score on each pattern (patterns, classes): the bias plus the "
        "weights times the bids, summed in agent order as the winner rule sums them.");
    m.def(
        "read_real",
        [](const std::string& word) {
            double x = 0.0;
            Number n = readRealWord(word, x);
            // For a faulty word the value is whatever strtod makes of it: 0 for a word that does
            // not begin with a number, infinity for one as large as 1e999. The fault, not the
            // value, tells whether the word was accepted.
            if (n != Number::kGood)
                x = std::strtod(word.c_str(), nullptr);
            return py::make_tuple(numberWords(n), x);
        },
        py::arg("word"),
        "(fault, value) of a word read as the files' real: fault '' (a finite number), 'not a "
        "number', 'not finite' or 'out of range' (the value then as strtod reads it).");
    m.def(
        "read_integer",
        [](const std::string& word, bool plus, long lo, long hi) {
            long v = 0;
            Number n = readIntegerWord(word, v, plus, lo, hi);
            // With a fault the value is 0 whatever was left in v, so callers must look at the
            // fault first.
            return py::make_tuple(numberWords(n), n == Number::kGood ? v : 0);
        },
        py::arg("word"), py::arg("plus") = false, py::arg("lo") = LONG_MIN,
        py::arg("hi") = LONG_MAX,
        "(fault, value) of a word read as the files' decimal integer from lo to hi (a plus "
        "sign only when `plus`): fault '', 'not a number' or 'out of range'.");
    m.def(
        "read_classes",
        [](const std::string& path) {
            std::map<int, std::string> names;
            // Returns its complaint as text, and an empty string means success. read_ranges treats
            // its reader the same way, so in both a refusal becomes a ValueError with the reader's
            // words.
            std::string why = readClasses(path, names);
            if (!why.empty())
                throw py::value_error(why);
            return names;
        },
        py::arg("path"), "A classes file's label -> name, as the binaries read it.");
    m.def(
        "read_ranges",
        [](const std::string& path) {
            ScaleRanges r;
            std::string why = readScaleRanges(path, r);
            if (!why.empty())
                throw py::value_error(why);
            return py::make_tuple(r._low, r._high, r._targetLow, r._targetHigh);
        },
        py::arg("path"), "A ranges file's (lows, highs, target low, target high), as the "
        "binaries read it.");

    m.def(
        "fit",
        [](const Features& X, const Labels& y, const py::dict& longs, const py::dict& doubles,
           int threads, const py::object& stop) {
            std::string report;
            std::unique_ptr<Solution> sol = fit(X, y, longs, doubles, threads, stop, report);
            // The pointer must be moved, since a unique_ptr cannot be copied; the tuple's Python
            // object then owns the classifier.
            return py::make_tuple(std::move(sol), report);
        },
        py::arg("X"), py::arg("y"), py::arg("longs"), py::arg("doubles"), py::arg("threads") = 1,
        py::arg("stop") = py::none(),
        "Trains on (X, y) with the trainer's parameters (long and double settings by key); "
        "returns the solution and the run's report lines. Between epochs a pending Ctrl-C "
        "raises KeyboardInterrupt, and so does stop() returning True.");

    m.def(
        "merge",
        [](const std::vector<Solution*>& parts) {
            // Must come first, as the comparison below reads parts[0].
            if (parts.empty())
                throw py::value_error("nothing to merge");
            // Comparing each part with the first is enough for all of them to agree. It has to
            // happen before the merge, which takes the agents out of the parts: a refusal here
            // leaves them whole.
            for (const Solution* p : parts)
                if (p->_numFeatures != parts[0]->_numFeatures ||
                    p->_categories != parts[0]->_categories || !sameInputs(*p, *parts[0]))
                    throw py::value_error("the classifiers to merge differ in features, classes "
                                          "or input maps");
            auto out = std::make_unique<Solution>();
            std::ostringstream log;
            {
                EngineCall call;
                mergeSolutions(parts, *out, log);
            }
            // Built after the braces have given the lock back, since the tuple and its string are
            // Python objects.
            return py::make_tuple(std::move(out), log.str());
        },
        py::arg("parts"),
        "One classifier of the parts' agents with unique ids, as bidgp-merge makes it; the "
        "parts give up their agents. Returns it and the log line.");
}
