/*
 * Reads settings as blank-separated "type key value" triples into one map per type, looks them up
 * by key, and prints them back grouped by type with keys in ascending order.
 */
#include "files/args.h"

#include <fstream>

#include "base/misc.h"

Args::Args(const std::string& fileName) {
    std::ifstream in(fileName);
    // On POSIX systems a directory may open as a stream, so it is refused separately.
    if (!in.is_open() || isDirectory(fileName.c_str()))
        DIE("cannot open argument file");
    std::string type, key;
    while (in) {
        // The normal end: only blanks were left after the last triple.
        if (!(in >> type))
            break;
        in >> key;
        if (type == "long" || type == "double" || type == "string") {
            if (!in)
                break;
            // emplace keeps the first value of a repeated key. Line breaks carry no meaning: "long
            // numTests 5.5" stores 5, then ".5" is read as the next type and is fatal. In the same
            // way a string value ends at its first blank.
            if (type == "long") {
                long value;
                // A value that does not read as its type stores nothing and ends the reading.
                if (in >> value)
                    _longArgs.emplace(key, value);
            } else if (type == "double") {
                double value;
                if (in >> value)
                    _doubleArgs.emplace(key, value);
            } else {
                std::string value;
                in >> value;  // at end of file the entry keeps the empty value
                _stringArgs.emplace(key, value);
            }
        } else {
            DIE("cannot open argument file");
        }
    }
}

// Searches the long settings alone; a key stored as a double or string counts as absent.
long Args::getLong(const std::string& key) const {
    auto it = _longArgs.find(key);
    if (it == _longArgs.end())
        DIE("cannot get long argument");
    return it->second;
}

double Args::getDouble(const std::string& key) const {
    auto it = _doubleArgs.find(key);
    if (it == _doubleArgs.end())
        DIE("cannot get double argument");
    return it->second;
}

std::string Args::getString(const std::string& key) const {
    auto it = _stringArgs.find(key);
    if (it == _stringArgs.end())
        DIE("cannot get string argument");
    return it->second;
}

std::ostream& operator<<(std::ostream& os, const Args& args) {
    for (const auto& e : args._longArgs)
        os << "long " << e.first << " " << e.second << std::endl;
    for (const auto& e : args._doubleArgs)
        os << "double " << e.first << " " << e.second << std::endl;
    for (const auto& e : args._stringArgs)
        os << "string " << e.first << " " << e.second << std::endl;
    return os;
}
