#include "files/dataset.h"

#include <sys/stat.h>

#include <climits>
#include <fstream>
#include <ostream>

#include "base/misc.h"

namespace {

// The most patterns a file of `bytes` bytes could hold: each of the dim + 1 tokens takes at
// least one character and one separator. Bounds the reservation for absurd pattern counts.
// Only a regular file has a size; a pipe reserves nothing and grows as it is read, so memory
// stays bounded by what arrives. Seeking is never tried on a pipe: it would fail the stream.
long maxPatternsInFile(std::ifstream& in, const std::string& name, int dim) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    std::streampos start = in.tellg();
    in.seekg(0, std::ios::end);
    std::streampos end = in.tellg();
    in.seekg(start);
    if (start < 0 || end < 0) {
        in.clear();
        return 0;
    }
    long bytes = static_cast<long>(end - start);
    return bytes / (2L * (static_cast<long>(dim) + 1)) + 1;
}

}  // namespace

// Every check of loading reports the constructor.
#define LOAD_DIE(msg) die(__FILE__, "DataSet", __LINE__, msg)

DataSet::DataSet(const std::string& dataFile, long dim, long numPatterns, std::ostream* summary)
    : DataSet(dataFile, dim) {
    load(numPatterns, summary);
}

DataSet::DataSet(const std::string& dataFile, long dim) : _dataFile(dataFile) {
    if (dim < 1 || dim > INT_MAX)
        LOAD_DIE("bad number of features");
    _dim = static_cast<int>(dim);
}

void DataSet::load(long numPatterns, std::ostream* summary) {
    if (numPatterns < 0)
        LOAD_DIE("bad number of patterns");
    std::ifstream in(_dataFile);
    if (!in.is_open() || isDirectory(_dataFile.c_str()))
        LOAD_DIE("cannot open dataset");
    _data.reserve(std::min(numPatterns, maxPatternsInFile(in, _dataFile, _dim)));

    // Features are read into scratch first, so a huge dim costs only what the file holds.
    std::vector<double> scratch;
    for (long p = 0; p < numPatterns; p++) {
        scratch.clear();
        for (int f = 0; f < _dim; f++) {
            double x;
            if (!(in >> x))
                LOAD_DIE("bad pattern");
            scratch.push_back(x);
        }
        int cat;
        if (!(in >> cat))
            LOAD_DIE("bad pattern class");
        add(scratch.data(), cat);
    }
    index(summary);
}

DataSet::DataSet(const std::string& name, const double* features, const int* categories,
                 long numPatterns, long dim, std::ostream* summary)
    : DataSet(name, dim) {
    fill(features, categories, numPatterns, summary);
}

void DataSet::fill(const double* features, const int* categories, long numPatterns,
                   std::ostream* summary) {
    if (numPatterns < 0)
        LOAD_DIE("bad number of patterns");
    _data.reserve(numPatterns);
    for (long p = 0; p < numPatterns; p++)
        add(features + p * _dim, categories[p]);
    index(summary);
}

void DataSet::add(const double* features, int category) {
    Pattern* rec = new Pattern;
    rec->_feature = new double[_dim];
    std::copy(features, features + _dim, rec->_feature);
    rec->_category = category;
    _data.push_back(rec);
}

void DataSet::index(std::ostream* summary) {
    std::map<int, long> categoryCount;  // ascending categories
    for (const Pattern* rec : _data)
        categoryCount[rec->_category]++;
    for (const auto& entry : categoryCount) {
        _categoryMap[entry.first] = numCategories();
        _categories.push_back(entry.first);
        _categoryCount.push_back(entry.second);
    }
    for (int i = 0; i < numCategories(); i++) {
        int c = _categories[i];
        if (summary)
            *summary << "dataset " << _dataFile << " category at index " << i << " is " << c
                     << " number of patterns of " << c << " is " << _categoryCount[i]
                     << " (=" << getCategoryCount(c) << ")" << std::endl;
    }
    if (summary)
        *summary << std::endl;
}

DataSet::~DataSet() {
    for (Pattern* rec : _data) {
        delete[] rec->_feature;
        delete rec;
    }
}

void DataSet::addCategories(const std::vector<int>& categories) {
    std::map<int, long> counts;
    for (size_t i = 0; i < _categories.size(); i++)
        counts[_categories[i]] = _categoryCount[i];
    for (int c : categories)
        counts.emplace(c, 0);
    if (counts.size() == _categories.size())
        return;
    _categories.clear();
    _categoryCount.clear();
    _categoryMap.clear();
    for (const auto& entry : counts) {
        _categoryMap[entry.first] = numCategories();
        _categories.push_back(entry.first);
        _categoryCount.push_back(entry.second);
    }
}

int DataSet::getCategory(int i) const {
    if (i < 0 || i >= numCategories())
        DIE("bad category index");
    return _categories[i];
}

int DataSet::getCategoryIndex(int c) const {
    auto it = _categoryMap.find(c);
    if (it == _categoryMap.end())
        DIE("bad category");
    return it->second;
}

double* DataSet::feature(long pat) const {
    if (pat < 0 || pat >= size())
        DIE("bad pattern index");
    return _data[pat]->_feature;
}

int DataSet::category(long pat) const {
    if (pat < 0 || pat >= size())
        DIE("bad pattern index");
    return _data[pat]->_category;
}

void gatherFeatures(const DataSet& data, const long* pats, long n, double* block) {
    int dim = data.dim();
    for (long i = 0; i < n; i++) {
        const double* f = data.feature(pats[i]);
        for (int k = 0; k < dim; k++)
            block[k * n + i] = f[k];
    }
}

std::ostream& operator<<(std::ostream& os, const DataSet& data) {
    for (int i = 0; i < data.numCategories(); i++)
        os << (i ? " " : "") << data._categories[i];
    os << std::endl;
    for (const Pattern* rec : data._data) {
        for (int f = 0; f < data._dim; f++)
            os << (f ? " " : "") << rec->_feature[f];
        os << " " << rec->_category << std::endl;
    }
    return os;
}
