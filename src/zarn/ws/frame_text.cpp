#include "zarn/ws/frame_text.h"

#include "parsers/json.h"

namespace zarn::ws {

std::string toFrameText(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool parseClientFrame(const std::string& text, nlohmann::json& out, std::string& error)
{
    return stl::parser::JSON_parse_bounded(text, kMaxClientJsonDepth, out, &error) == stl::parser::JsonTextE::Ok;
}

}  // namespace zarn::ws
