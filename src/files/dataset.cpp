#include "files/dataset.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <fstream>
#include <locale>
#include <ostream>
#include <sstream>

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

// Formatted stream input (`in >> x`, `in >> category`) of a regular file, read from a buffer
// with std::from_chars instead of one stream extraction per value: the same tokens, the same
// doubles (both round correctly), the same refusals. A token is what the stream's extraction
// would take: an optional sign, digits with at most one point, and an exponent once a digit has
// been seen; it ends at the first other byte, which need not be a space ("1-2" is two numbers).
class BufferedReader {
  public:
    explicit BufferedReader(std::streambuf* in) : _in(in) {}

    bool readReal(double& x) {
        const char *p, *e;
        if (!token(&BufferedReader::realLength, p, e))
            return false;
        // from_chars takes no leading plus; "+x" reads as x.
        const char* from = p < e && *p == '+' ? p + 1 : p;
        auto r = std::from_chars(from, e, x, std::chars_format::general);
        if (r.ec == std::errc() && r.ptr == e)
            return true;
        // Out of range (an overflow the stream refuses, an underflow it takes) or no number:
        // the stream itself decides on the token.
        std::istringstream one(std::string(p, e));
        one.imbue(std::locale::classic());
        one >> x;
        return !one.fail();
    }

    bool readInt(int& v) {
        const char *p, *e;
        if (!token(&BufferedReader::intLength, p, e))
            return false;
        bool negative = *p == '-';
        if (*p == '+' || *p == '-')
            p++;
        if (p == e)
            return false;
        // Magnitudes beyond int's, up to one past its least value, are refused as the stream
        // refuses them.
        long limit = negative ? -static_cast<long>(INT_MIN) : INT_MAX, value = 0;
        for (; p < e; p++) {
            value = value * 10 + (*p - '0');
            if (value > limit)
                return false;
        }
        v = static_cast<int>(negative ? -value : value);
        return true;
    }

  private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    // The spaces of the C locale, which formatted input skips.
    static bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    // The length of the longest prefix of [p, e) that the extraction takes.
    static size_t realLength(const char* p, const char* e) {
        const char* q = p;
        if (q < e && (*q == '+' || *q == '-'))
            q++;
        bool mantissa = false, point = false, exponent = false;
        while (q < e) {
            char c = *q;
            if (isDigit(c)) {
                mantissa = true;
            } else if (c == '.' && !point && !exponent) {
                point = true;
            } else if ((c == 'e' || c == 'E') && !exponent && mantissa) {
                exponent = true;
                if (q + 1 < e && (q[1] == '+' || q[1] == '-'))
                    q++;
            } else {
                break;
            }
            q++;
        }
        return static_cast<size_t>(q - p);
    }
    static size_t intLength(const char* p, const char* e) {
        const char* q = p;
        if (q < e && (*q == '+' || *q == '-'))
            q++;
        while (q < e && isDigit(*q))
            q++;
        return static_cast<size_t>(q - p);
    }

    // Skips spaces and takes the next token, [p, e); false at the end of the input. A token
    // that runs to the end of the buffer is measured again once more has been read.
    bool token(size_t (*length)(const char*, const char*), const char*& p, const char*& e) {
        size_t n;
        for (;;) {
            while (_pos < _data.size() && isSpace(_data[_pos]))
                _pos++;
            if (_pos < _data.size())
                break;
            if (!more())
                return false;
        }
        for (;;) {
            n = length(_data.data() + _pos, _data.data() + _data.size());
            if (_pos + n < _data.size() || !more())
                break;
        }
        p = _data.data() + _pos;
        e = p + n;
        _pos += n;
        return true;
    }

    // Appends the next part of the input to what is left unread; false at its end.
    bool more() {
        if (_end)
            return false;
        _data.erase(_data.begin(), _data.begin() + static_cast<long>(_pos));
        _pos = 0;
        size_t have = _data.size();
        _data.resize(have + kChunk);
        std::streamsize got = _in->sgetn(&_data[have], kChunk);
        _data.resize(have + static_cast<size_t>(got > 0 ? got : 0));
        if (got <= 0)
            _end = true;
        return got > 0;
    }

    static constexpr std::streamsize kChunk = 1 << 16;
    std::streambuf* _in;
    std::vector<char> _data;
    size_t _pos = 0;
    bool _end = false;
};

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
    long most = maxPatternsInFile(in, _dataFile, _dim);
    _data.reserve(std::min(numPatterns, most));

    // Features are read into scratch first, so a huge dim costs only what the file holds.
    std::vector<double> scratch;
    auto readAll = [&](auto readReal, auto readInt) {
        for (long p = 0; p < numPatterns; p++) {
            scratch.clear();
            for (int f = 0; f < _dim; f++) {
                double x;
                if (!readReal(x))
                    LOAD_DIE("bad pattern");
                scratch.push_back(x);
            }
            int cat;
            if (!readInt(cat))
                LOAD_DIE("bad pattern class");
            add(scratch.data(), cat);
        }
    };
    if (most > 0) {
        // A regular file: the buffered reader.
        BufferedReader reader(in.rdbuf());
        readAll([&](double& x) { return reader.readReal(x); },
                [&](int& c) { return reader.readInt(c); });
    } else {
        // A pipe or a device, read as it arrives.
        readAll([&](double& x) { return static_cast<bool>(in >> x); },
                [&](int& c) { return static_cast<bool>(in >> c); });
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
    // A block holds up to 4,096 patterns and about a megabyte of features, so that a huge
    // number of features still costs only what the patterns read hold.
    const long perBlock = std::max(1L, std::min(4096L, (1L << 17) / _dim));
    long slot = size() % perBlock;
    if (slot == 0) {
        _patternBlocks.emplace_back(new Pattern[perBlock]);
        _featureBlocks.emplace_back(new double[static_cast<size_t>(perBlock) * _dim]);
    }
    Pattern* rec = &_patternBlocks.back()[slot];
    rec->_feature = &_featureBlocks.back()[static_cast<size_t>(slot) * _dim];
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

DataSet::~DataSet() = default;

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
