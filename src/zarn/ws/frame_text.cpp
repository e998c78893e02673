#include "zarn/ws/frame_text.h"

namespace zarn::ws {

std::string toFrameText(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool parseClientFrame(const std::string& text, nlohmann::json& out, std::string& error)
{
    bool tooDeep = false;
    // The callback sees every value with its depth (0 at the top); anything at or below the
    // limit is discarded at once, so that no deep structure is ever built.
    const nlohmann::json::parser_callback_t limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t,
                                                                    nlohmann::json&) {
        if (static_cast<size_t>(depth) >= kMaxClientJsonDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    try {
        nlohmann::json parsed = nlohmann::json::parse(text, limitDepth);
        if (tooDeep) {
            error = "nesting deeper than " + std::to_string(kMaxClientJsonDepth) + " levels";
            return false;
        }
        out = std::move(parsed);
        return true;
    } catch (const nlohmann::json::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace zarn::ws
