#include "zarn/json_number.h"

#include <vector>

namespace zarn::number {

bool numbersFit(const nlohmann::json& document)
{
    // Walked with a list of its own rather than by recursion: a body may nest deeply.
    std::vector<const nlohmann::json*> pending{&document};
    while (!pending.empty()) {
        const nlohmann::json* value = pending.back();
        pending.pop_back();
        if (value->is_structured()) {
            for (const auto& element : *value) {
                pending.push_back(&element);
            }
            continue;
        }
        int64_t whole = 0;
        if (value->is_number_float() && !truncate(value->get<double>(), whole)) {
            return false;
        }
    }
    return true;
}

}  // namespace zarn::number
