/*
 * Turns bytes in a declared character set into UTF-8, then trims, counts and cuts that UTF-8 by
 * code point. A Content-Type value goes through charset_of, whose lower-cased label to_utf8 maps
 * to a Charset. UTF-8 input is decoded and encoded again one code point at a time, so ill-formed
 * parts come out as U+FFFD; single-byte input is looked up in the tables above 0x7F. The functions
 * strip, length and first rely on lead and continuation bytes being well placed, so raw bytes must
 * pass through to_utf8 first. No state is kept between calls.
 */
#include "update/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace vorn::text {
namespace {

// clang-format off
// Bytes 0x80 to 0xFF.
constexpr std::array<char32_t, 128> ISO_8859_2 = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7,
    0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B,
    0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7,
    0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Bytes 0x80 to 0xFF.
constexpr std::array<char32_t, 128> WINDOWS_1250 = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021,
    0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Bytes 0x80 to 0xFF.
constexpr std::array<char32_t, 128> WINDOWS_1252 = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
// clang-format on

enum class Charset { utf8, iso_8859_1, iso_8859_2, windows_1250, windows_1252 };

// Works byte by byte through the C locale. The lambda takes unsigned char because std::tolower is
// undefined for negative values other than EOF, which a plain char above 0x7F can be.
std::string lower(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Case is ignored, but the rest of the label must match exactly: surrounding spaces or quotes
// would make it fall through to UTF-8, which is why charset_of removes them. An empty label ends
// there too.
Charset charset_from_label(std::string_view label) {
    const std::string name = lower(label);
    for (auto alias : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1", "us-ascii", "ascii"}) {
        if (name == alias) {
            return Charset::iso_8859_1;
        }
    }
    for (auto alias : {"iso-8859-2", "iso8859-2", "iso_8859-2", "latin2", "latin-2", "l2"}) {
        if (name == alias) {
            return Charset::iso_8859_2;
        }
    }
    if (name == "windows-1250" || name == "cp1250" || name == "x-cp1250") {
        return Charset::windows_1250;
    }
    if (name == "windows-1252" || name == "cp1252" || name == "x-cp1252") {
        return Charset::windows_1252;
    }
    return Charset::utf8;
}

// Picks the shortest encoding, one to four bytes, and puts six bits in each continuation byte.
// U+20AC takes the three-byte branch: 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one code point at `at` and advances past it. An ill-formed sequence yields U+FFFD for
// its longest valid prefix (at least one byte), as browsers do.
char32_t next_code_point(std::string_view bytes, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Reads without a bounds check, so callers must ensure `at` is inside `bytes`. Advancing here
    // also guarantees progress on a bad lead byte, without which the loop in to_utf8 would never
    // end.
    const unsigned char lead = byte(at++);
    if (lead < 0x80) {
        return lead;
    }
    int needed = 0;
    char32_t cp = 0;
    // The range allowed for the next continuation byte; some lead bytes narrow it for the second
    // byte.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only encode values below 0x80, which must take one
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2, cp = lead & 0x0F;
        // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would
        // give a surrogate, U+D800 to U+DFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3, cp = lead & 0x07;
        // After F0, a second byte below 90 would be overlong; after F4, one above 8F would pass
        // U+10FFFF, the last code point.
        low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return U'\uFFFD';
    }
    for (int i = 0; i < needed; ++i) {
        // The offending byte is not consumed, so it can start the next character: E2 82 41 yields
        // U+FFFD and then "A". Input that ends in mid-sequence also yields a single U+FFFD.
        if (at >= bytes.size() || byte(at) < low || byte(at) > high) {
            return U'\uFFFD';
        }
        cp = (cp << 6) | (byte(at++) & 0x3F);
        // The narrowed range holds for the second byte only; later ones may be anything from 80 to
        // BF.
        low = 0x80, high = 0xBF;
    }
    return cp;
}

// Includes the no-break spaces U+00A0 and U+202F, but not the zero-width space U+200B, since the
// range stops at U+200A.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Trusts `lead` to be a real lead byte; a continuation byte would be reported as length 2.
std::size_t sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

} // namespace

std::string charset_of(std::string_view content_type) {
    const std::string lowered = lower(content_type);
    std::size_t at = lowered.find("charset=");
    // Accepts a match only at the start or after a separator, so "x-charset=a; charset=b" skips
    // the first hit and gives "b".
    while (at != std::string::npos && at > 0 && lowered[at - 1] != ';' && lowered[at - 1] != ' ' &&
           lowered[at - 1] != '\t') {
        at = lowered.find("charset=", at + 1);
    }
    if (at == std::string::npos) {
        return {};
    }
    std::string_view value = std::string_view(lowered).substr(at + 8);
    // When there is no semicolon, find returns npos and substr keeps the whole value.
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    // Quotes go only as a matching pair, and the size check keeps a lone quote from counting as
    // both ends. Trailing blanks must already be gone, or the closing quote would not be last.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

std::string to_utf8(std::string_view bytes, std::string_view charset) {
    std::string out;
    // Only a starting capacity: one windows-1250 byte such as 0x80 grows to three.
    out.reserve(bytes.size());
    const Charset kind = charset_from_label(charset);
    if (kind == Charset::utf8) {
        std::size_t at = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0; // a byte-order mark is not text
        while (at < bytes.size()) {
            append_utf8(out, next_code_point(bytes, at));
        }
        return out;
    }
    // ISO-8859-1 needs no table, since each byte value is its own code point; the null pointer
    // selects that path below.
    const std::array<char32_t, 128>* table = kind == Charset::iso_8859_2     ? &ISO_8859_2
                                             : kind == Charset::windows_1250 ? &WINDOWS_1250
                                             : kind == Charset::windows_1252 ? &WINDOWS_1252
                                                                             : nullptr;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Tables start at byte 0x80, hence the offset. In windows-1250, 0x8A reads entry 10,
        // U+0160, which is written as C5 A0.
        append_utf8(out, byte < 0x80 || !table ? char32_t{byte} : (*table)[byte - 0x80]);
    }
    return out;
}

std::string strip(std::string_view utf8) {
    std::size_t begin = 0;
    std::size_t end = utf8.size();
    while (begin < end) {
        std::size_t at = begin;
        if (!is_white_space(next_code_point(utf8, at))) {
            break;
        }
        begin = at;
    }
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back over continuation bytes (10xxxxxx) to the lead byte, so that a trailing C2 A0
        // is decoded as one U+00A0. Text that is all white space never gets here, as `begin` has
        // already met `end`.
        while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t at = start;
        if (!is_white_space(next_code_point(utf8, at))) {
            break;
        }
        end = start;
    }
    return std::string(utf8.substr(begin, end - begin));
}

// Counts the bytes that are not continuation bytes, one per code point: C3 A9 61 gives 2.
std::size_t length(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::ranges::count_if(utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The result is a view into the caller's buffer, which must outlive it. A `count` beyond the
// length returns the whole text; for C3 A9 E2 82 AC 61 and a count of 2, `at` goes 2, then 5,
// leaving out the last byte.
std::string_view first(std::string_view utf8, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < utf8.size(); ++taken) {
        at += sequence_length(static_cast<unsigned char>(utf8[at]));
    }
    // The lead byte alone decides each step, so a cut-off last sequence could carry `at` past the
    // end.
    return utf8.substr(0, std::min(at, utf8.size()));
}

} // namespace vorn::text
