// The record's JSON, apart from the window code: it needs neither Qt nor the page bundle.
#include "host/inject.h"

#include <nlohmann/json.hpp>

namespace vorn {

std::string notice_json(const Notice& notice) {
    const nlohmann::ordered_json record{{"title", notice.title}, {"content", notice.content}};
    return record.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

} // namespace vorn
