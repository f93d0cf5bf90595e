// The parameter store: typed settings read by name from the parameter file.
#pragma once

#include <map>
#include <ostream>
#include <string>

struct Args {
    std::map<std::string, long> _longArgs;
    std::map<std::string, double> _doubleArgs;
    std::map<std::string, std::string> _stringArgs;

    explicit Args(const std::string& fileName);
    // An empty store, filled by its caller (library use).
    Args() = default;

    // Each getter stops the run when its key is absent: there are no defaults.
    long getLong(const std::string& key) const;
    double getDouble(const std::string& key) const;
    std::string getString(const std::string& key) const;

    // Whether an optional string setting is present, without the fatal error.
    bool hasString(const std::string& key) const { return _stringArgs.count(key) > 0; }
};

std::ostream& operator<<(std::ostream& os, const Args& args);
