#pragma once
// Writing trained model tables and their records, the one convention of every
// training program (cmake/ModelTables.cmake): <Name>.bin holds the raw
// little-endian values, <Name>.bin.txt beside it says how they were made and
// carries the table's size and SHA-256, which the test suite checks.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace modeltables {

// SHA-256 of a byte string, as 64 lower-case hex digits.
inline std::string Sha256(const std::uint8_t* data, std::size_t n) {
    static const std::uint32_t K[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<std::uint8_t> m(data, data + n);
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    const std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
    for (int i = 7; i >= 0; --i) m.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    const auto rotr = [](std::uint32_t x, int r) { return (x >> r) | (x << (32 - r)); };
    for (std::size_t off = 0; off < m.size(); off += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<std::uint32_t>(m[off + 4 * i]) << 24 | static_cast<std::uint32_t>(m[off + 4 * i + 1]) << 16 |
                   static_cast<std::uint32_t>(m[off + 4 * i + 2]) << 8 | m[off + 4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    std::string hex;
    char buf[9];
    for (std::uint32_t v : h) {
        std::snprintf(buf, sizeof buf, "%08x", v);
        hex += buf;
    }
    return hex;
}

// The little-endian bytes of float values.
inline std::vector<std::uint8_t> FloatBytes(const std::vector<float>& values) {
    std::vector<std::uint8_t> out(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t u;
        static_assert(sizeof u == sizeof(float), "32-bit floats");
        std::memcpy(&u, &values[i], 4);
        for (int b = 0; b < 4; ++b) out[4 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(u >> (8 * b));
    }
    return out;
}

// What a record says besides the table's own size and hash; every field is
// one line "key: value" (a value with line breaks becomes several lines of
// the same key).
struct Record {
    std::string layout;
    std::string command;
    std::string seed;
    std::string inputs;
    std::string heldOut;
    std::vector<std::pair<std::string, std::string>> more;
};

inline void WriteLines(std::ostream& out, const std::string& key, const std::string& value) {
    std::istringstream in(value);
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        out << key << ": " << line << "\n";
        any = true;
    }
    if (!any) out << key << ":\n";
}

// Writes folder/<name>.bin and its record folder/<name>.bin.txt; throws
// std::runtime_error when a file cannot be written.
inline void WriteTable(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes,
                       const Record& r) {
    const std::string table = folder + "/" + name + ".bin";
    std::ofstream bin(table, std::ios::binary | std::ios::trunc);
    bin.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!bin) throw std::runtime_error("cannot write " + table);
    std::ofstream rec(table + ".txt", std::ios::trunc);
    rec << "table: " << name << ".bin\n";
    WriteLines(rec, "layout", r.layout);
    rec << "bytes: " << bytes.size() << "\n";
    rec << "sha256: " << Sha256(bytes.data(), bytes.size()) << "\n";
    WriteLines(rec, "command", r.command);
    WriteLines(rec, "seed", r.seed);
    WriteLines(rec, "inputs", r.inputs);
    for (const auto& [key, value] : r.more) WriteLines(rec, key, value);
    WriteLines(rec, "held-out", r.heldOut);
    if (!rec) throw std::runtime_error("cannot write " + table + ".txt");
}

// Whether bytes are the table that the record <table>.txt beside it describes:
// the record's size and SHA-256.
inline bool MatchesRecord(const std::string& table, const std::vector<std::uint8_t>& bytes) {
    std::ifstream rec(table + ".txt");
    std::string line, size, sha;
    while (std::getline(rec, line)) {
        if (line.rfind("bytes: ", 0) == 0) size = line.substr(7);
        if (line.rfind("sha256: ", 0) == 0) sha = line.substr(8);
    }
    return size == std::to_string(bytes.size()) && sha == Sha256(bytes.data(), bytes.size());
}

// Replaces the "held-out:" lines of a table's record (figures measured after
// the table was built into the library).
inline void SetHeldOut(const std::string& folder, const std::string& name, const std::string& figures) {
    const std::string path = folder + "/" + name + ".bin.txt";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream kept;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("held-out:", 0) != 0) kept << line << "\n";
    in.close();
    std::ofstream out(path, std::ios::trunc);
    out << kept.str();
    WriteLines(out, "held-out", figures);
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace modeltables
