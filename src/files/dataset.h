// A pattern file in memory, with its class index.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct Pattern {
    double* _feature;
    int _category;
};

struct DataSet {
    std::string _dataFile;
    int _dim;
    std::vector<int> _categories;      // distinct categories, ascending
    std::vector<long> _categoryCount;  // parallel to _categories
    std::map<int, int> _categoryMap;   // category value -> index in _categories
    std::vector<Pattern*> _data;       // file order
    // Where the patterns and their features live: blocks of consecutive patterns, so that a
    // scan over the patterns reads memory in order and a data set of many patterns costs a few
    // allocations instead of two per pattern.
    std::vector<std::unique_ptr<Pattern[]>> _patternBlocks;
    std::vector<std::unique_ptr<double[]>> _featureBlocks;

    // Writes the class summary to `summary` when one is given (the trainer passes its log).
    DataSet(const std::string& dataFile, long dim, long numPatterns,
            std::ostream* summary = nullptr);
    // The same data set from memory: pattern p's features at features[p * dim + k], its
    // category at categories[p]; `name` stands for the file name in the summary and reports.
    DataSet(const std::string& name, const double* features, const int* categories,
            long numPatterns, long dim, std::ostream* summary = nullptr);
    ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    // Adds the categories of `categories` that no pattern has, with a count of 0, so that a
    // classifier trained on more classes than the data holds is measured on the data's.
    void addCategories(const std::vector<int>& categories);

    long size() const { return static_cast<long>(_data.size()); }
    int numCategories() const { return static_cast<int>(_categories.size()); }
    int dim() const { return _dim; }

  private:
    // Loading runs in the body of a delegating constructor: should a fatal check unwind (as in
    // fuzz builds), the destructor then frees the patterns already read.
    DataSet(const std::string& dataFile, long dim);
    void load(long numPatterns, std::ostream* summary);
    void fill(const double* features, const int* categories, long numPatterns,
              std::ostream* summary);
    // Appends one pattern.
    void add(const double* features, int category);
    // Builds the class index from the patterns and writes the summary.
    void index(std::ostream* summary);

  public:
    long getCategoryCount(int c) const { return _categoryCount[_categoryMap.find(c)->second]; }

    int getCategory(int i) const;
    int getCategoryIndex(int c) const;
    double* feature(long pat) const;
    int category(long pat) const;
};

std::ostream& operator<<(std::ostream& os, const DataSet& data);

// The features of the listed patterns, transposed, as block evaluation reads them: feature k of
// the i-th listed pattern goes to block[k * n + i].
void gatherFeatures(const DataSet& data, const long* pats, long n, double* block);
