#pragma once
// Helpers shared by the template tests: whole-file reads, a small JSON reader
// for the sample records' field lists, and synthetic minutiae sets.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/RawMinutia.h"

namespace tpl_test {

std::vector<std::uint8_t> readFile(const std::string& path);
std::string readText(const std::string& path);

// A parsed JSON value (objects keep their keys, arrays their order).
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json& operator[](const std::string& key) const;
    const Json& operator[](std::size_t i) const { return items.at(i); }
    int asInt() const { return static_cast<int>(number); }
};
Json parseJson(const std::string& text);

// Deterministic pseudo-random raw minutiae inside a width x height frame.
std::vector<dy6t::RawMinutia> syntheticMinutiae(int count, unsigned seed, int width = 400, int height = 480);

// A pivot record built from raw minutiae (heap, as it is 13 kB).
std::unique_ptr<dy6t::DY5CTemplate> pivotFromRaw(const std::vector<dy6t::RawMinutia>& raw);

// A minutia's own direction code in a record.
inline int directionOf(const dy6t::DY5CTemplate& t, int i) { return dy6t::minutiaDirection(t, t.minutiae[i]); }

// Smallest distance between two direction codes on the 80-step circle.
inline int codeDistance(int a, int b) {
    int d = ((a - b) % 80 + 80) % 80;
    return d > 40 ? 80 - d : d;
}

}  // namespace tpl_test
