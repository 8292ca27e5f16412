/*
 * Supplies the template tests with whole-file reads, a small recursive-descent JSON reader and
 * repeatable synthetic minutiae. readText reuses readFile's bytes. parseJson hands the text to a
 * Parser whose value() recurses through objects and arrays, with every call moving the same cursor
 * forward. syntheticMinutiae draws every field from one generator seeded by its argument, so a
 * seed gives the same set each run. pivotFromRaw turns such a set into a heap DY5C record.
 */
#include "TemplateTestSupport.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tpl_test {

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing sample throws instead of returning an empty vector, so it can never be read as an
    // empty record.
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
    const auto bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

const Json& Json::operator[](const std::string& key) const {
    auto it = fields.find(key);
    // A missing key throws instead of yielding a Null value, so a misspelt field fails the test at
    // once.
    if (it == fields.end()) throw std::runtime_error("JSON field missing: " + key);
    return it->second;
}

namespace {

struct Parser {
    const std::string& s;
    std::size_t at = 0;

    void space() {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    }
    void expect(char c) {
        space();
        if (at >= s.size() || s[at] != c) throw std::runtime_error(std::string("JSON: expected ") + c);
        ++at;
    }
    std::string str() {
        expect('"');
        std::string out;
        while (at < s.size() && s[at] != '"') {
            if (s[at] == '\\' && at + 1 < s.size()) ++at;
            out += s[at++];
        }
        expect('"');
        return out;
    }
    Json value() {
        space();
        Json v;
        if (at >= s.size()) throw std::runtime_error("JSON: unexpected end");
        const char c = s[at];
        if (c == '{') {
            v.kind = Json::Object;
            ++at;
            space();
            if (s[at] == '}') { ++at; return v; }
            // Keys and values alternate until a character other than a comma follows a value, and
            // that character must be the closing brace.
            for (;;) {
                std::string key = str();
                expect(':');
                v.fields[key] = value();
                space();
                if (s[at] == ',') { ++at; continue; }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++at;
            space();
            if (s[at] == ']') { ++at; return v; }
            for (;;) {
                v.items.push_back(value());
                space();
                if (s[at] == ',') { ++at; continue; }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            v.text = str();
            return v;
        }
        // null keeps the default Null kind; false relies on boolean's default of false.
        if (s.compare(at, 4, "null") == 0) { at += 4; return v; }
        if (s.compare(at, 4, "true") == 0) { at += 4; v.kind = Json::Bool; v.boolean = true; return v; }
        if (s.compare(at, 5, "false") == 0) { at += 5; v.kind = Json::Bool; return v; }
        char* end = nullptr;
        v.kind = Json::Number;
        // strtod reads from the cursor; if it consumes nothing the value is rejected, otherwise
        // the cursor jumps to where it stopped.
        v.number = std::strtod(s.c_str() + at, &end);
        if (end == s.c_str() + at) throw std::runtime_error("JSON: bad value");
        at = static_cast<std::size_t>(end - s.c_str());
        return v;
    }
};

}  // namespace

Json parseJson(const std::string& text) {
    Parser p{text};
    return p.value();
}

std::vector<dy6t::RawMinutia> syntheticMinutiae(int count, unsigned seed, int width, int height) {
    std::vector<dy6t::RawMinutia> out(static_cast<std::size_t>(count));
    // The seed is scrambled once, then each draw steps a 32-bit linear congruential generator and
    // drops its 8 low bits, which repeat on short cycles; seed 0 starts the state at 12345.
    unsigned state = seed * 2654435761u + 12345u;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (auto& m : out) {
        // Positions fall in 10..width-11 with a 10-pixel margin (width 400 gives x in 10..389);
        // width and height must exceed 20, as width-20 is the modulus.
        m.x = static_cast<std::int32_t>(10 + next() % unsigned(width - 20));
        m.y = static_cast<std::int32_t>(10 + next() % unsigned(height - 20));
        // kind is 0 or 1, quality 0..100 and direction 0..179.
        m.kind = static_cast<std::uint8_t>(next() % 2);
        m.quality = static_cast<std::uint8_t>(next() % 101);
        m.direction = static_cast<std::uint8_t>(next() % 180);
    }
    return out;
}

std::unique_ptr<dy6t::DY5CTemplate> pivotFromRaw(const std::vector<dy6t::RawMinutia>& raw) {
    auto t = std::make_unique<dy6t::DY5CTemplate>();
    int size = 0;
    // The size written by the converter is not kept; only the record is returned.
    dy6t::rawMinutiaeToDY5C(raw.data(), static_cast<int>(raw.size()), t.get(), &size);
    return t;
}

}  // namespace tpl_test
