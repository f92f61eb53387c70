// The body's bytes under every charset the launcher knows, and the charset read from any
// Content-Type value: the text out is always valid UTF-8, and the decoding agrees with the tables.
// Input: the Content-Type value, a line feed, then the body.
#include "tests/fuzz/reference.h"
#include "update/text.h"

#include <cctype>

namespace {

using namespace vorn;
using fuzz::check;

void check_charset_of(std::string_view content_type) {
    const std::string charset = text::charset_of(content_type);
    std::string lowered(content_type);
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    check(lowered.find(charset) != std::string::npos, "charset_of: the charset comes from the value");
    check(charset.find(';') == std::string::npos, "charset_of: the charset stops at a semicolon");
    // Blanks inside quotes belong to the value; outside, none is kept.
    if (lowered.find_first_of("\"'") == std::string::npos) {
        check(charset.empty() || (charset.back() != ' ' && charset.back() != '\t'),
              "charset_of: no blank after the charset");
    }
    for (const char c : charset) {
        check(!(c >= 'A' && c <= 'Z'), "charset_of: the charset is lower case");
    }
    if (lowered.find("charset=") != std::string::npos) {
        return;
    }
    check(charset.empty(), "charset_of: no charset without charset=");
    // Whatever comes before it, a charset parameter added to the value is found, in any of the
    // spellings that sites use.
    for (const std::string_view parameter : {"; charset=ISO-8859-2", ";charset=\"ISO-8859-2\"",
                                             "\tCharset='ISO-8859-2' ; format=flowed", " CHARSET=ISO-8859-2\t"}) {
        check(text::charset_of(std::string(content_type) + std::string(parameter)) == "iso-8859-2",
              "charset_of: a charset parameter after any value");
    }
}

// The UTF-8 reading of any bytes: one leading byte-order mark dropped, each maximal ill-formed
// prefix one U+FFFD, everything else unchanged.
void check_utf8(std::string_view body, const std::string& decoded) {
    std::string_view text = body;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    check(decoded == fuzz::encode(fuzz::decode_replacing(text)), "to_utf8: UTF-8 read as the tables say");
    if (fuzz::is_valid_utf8(body)) {
        check(decoded == text, "to_utf8: valid UTF-8 passes through");
    }
}

// A single-byte charset: one code point per byte, ASCII unchanged.
void check_single_byte(std::string_view body, const std::string& decoded, bool latin1) {
    const auto code_points = fuzz::decode_replacing(decoded);
    check(code_points.size() == body.size(), "to_utf8: one code point per byte");
    for (std::size_t i = 0; i < body.size(); ++i) {
        const auto byte = static_cast<unsigned char>(body[i]);
        if (byte < 0x80 || latin1) {
            check(code_points[i] == byte, "to_utf8: ASCII and Latin-1 map to themselves");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const auto [content_type, body] = fuzz::split_first_line(data, size);
    check_charset_of(content_type);

    const std::string declared = text::charset_of(content_type);
    const std::string decoded = text::to_utf8(body, declared);
    check(fuzz::is_valid_utf8(decoded), "to_utf8: valid UTF-8 out for the declared charset");

    struct Label {
        std::string_view name;
        enum { utf8, latin1, table } kind;
    };
    static constexpr Label labels[] = {{"", Label::utf8},           {"utf-8", Label::utf8},
                                       {"x-unknown", Label::utf8},  {"ISO-8859-1", Label::latin1},
                                       {"us-ascii", Label::latin1}, {"iso-8859-2", Label::table},
                                       {"Latin2", Label::table},    {"windows-1250", Label::table},
                                       {"cp1252", Label::table}};
    for (const Label& label : labels) {
        const std::string out = text::to_utf8(body, label.name);
        check(fuzz::is_valid_utf8(out), "to_utf8: valid UTF-8 out for every charset");
        if (label.kind == Label::utf8) {
            check_utf8(body, out);
        } else {
            check_single_byte(body, out, label.kind == Label::latin1);
        }
    }
    return 0;
}
