// Slow, obvious versions of what the fuzzed code does, written from the Unicode tables rather than
// from that code, and a check that stops the run with the input kept.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fuzz {

// Ends the run so that libFuzzer keeps the input as a crash artifact.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) {
        fail(what);
    }
}

// The input as two parts: the text before the first line feed, and the rest. A header value
// never holds a line feed, so the first part can be any header value.
struct Split {
    std::string_view head;
    std::string_view rest;
};

inline Split split_first_line(const unsigned char* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const auto at = all.find('\n');
    if (at == std::string_view::npos) {
        return {all, {}};
    }
    return {all.substr(0, at), all.substr(at + 1)};
}

// Length of the well-formed UTF-8 sequence or maximal ill-formed prefix at `at` (Unicode's
// table of well-formed byte sequences), and whether it is well formed.
struct Unit {
    std::size_t size;
    bool well_formed;
};

inline Unit unit_at(std::string_view bytes, std::size_t at) {
    struct Row {
        unsigned char lead_low, lead_high;
        unsigned char second_low, second_high;
        int trailing;
    };
    static constexpr Row rows[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 1}, {0xE0, 0xE0, 0xA0, 0xBF, 2}, {0xE1, 0xEC, 0x80, 0xBF, 2},
        {0xED, 0xED, 0x80, 0x9F, 2}, {0xEE, 0xEF, 0x80, 0xBF, 2}, {0xF0, 0xF0, 0x90, 0xBF, 3},
        {0xF1, 0xF3, 0x80, 0xBF, 3}, {0xF4, 0xF4, 0x80, 0x8F, 3},
    };
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {1, true};
    }
    for (const Row& row : rows) {
        if (lead < row.lead_low || lead > row.lead_high) {
            continue;
        }
        std::size_t size = 1;
        for (int i = 0; i < row.trailing; ++i) {
            const std::size_t next = at + size;
            const unsigned char low = i == 0 ? row.second_low : 0x80;
            const unsigned char high = i == 0 ? row.second_high : 0xBF;
            if (next >= bytes.size() || byte(next) < low || byte(next) > high) {
                return {size, false};
            }
            ++size;
        }
        return {size, true};
    }
    return {1, false};
}

inline bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Unit unit = unit_at(bytes, at);
        if (!unit.well_formed) {
            return false;
        }
        at += unit.size;
    }
    return true;
}

inline char32_t value_of(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) {
        return lead;
    }
    char32_t cp = lead & (0x7F >> sequence.size());
    for (std::size_t i = 1; i < sequence.size(); ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
    }
    return cp;
}

// Code points of any bytes: each maximal ill-formed prefix becomes one U+FFFD.
inline std::vector<char32_t> decode_replacing(std::string_view bytes) {
    std::vector<char32_t> code_points;
    for (std::size_t at = 0; at < bytes.size();) {
        const Unit unit = unit_at(bytes, at);
        code_points.push_back(unit.well_formed ? value_of(bytes.substr(at, unit.size)) : U'\uFFFD');
        at += unit.size;
    }
    return code_points;
}

inline std::string encode(const std::vector<char32_t>& code_points, std::size_t begin = 0,
                          std::size_t end = std::string::npos) {
    std::string out;
    end = std::min(end, code_points.size());
    for (std::size_t i = begin; i < end; ++i) {
        const char32_t cp = code_points[i];
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The White_Space property of the Unicode character database.
inline bool is_white_space(char32_t cp) {
    static constexpr char32_t listed[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                          0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                          0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t white : listed) {
        if (cp == white) {
            return true;
        }
    }
    return false;
}

} // namespace vorn::fuzz
