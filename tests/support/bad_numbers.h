// Numbers that no key of the station can hold, written as a request body carries them: beyond
// the float range, beyond every integer type (2^64 no longer fits an unsigned 64-bit integer),
// an infinity by exponent, and the not-a-number words JSON does not know.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zarn::test {

inline const std::vector<std::string>& badNumbers()
{
    static const std::vector<std::string> numbers = {
        "1e300", "-1e300", "18446744073709551616", "-18446744073709551616", "1e400", "NaN", "-Infinity", "nan",
    };
    return numbers;
}

// `base` with its `key` set to each bad number in turn, as body texts.
inline std::vector<std::string> withBadNumbers(nlohmann::json base, const std::string& key)
{
    base[key] = "@number@";
    const std::string text = base.dump();
    const std::string placeholder = "\"@number@\"";
    std::vector<std::string> bodies;
    for (const std::string& number : badNumbers()) {
        std::string body = text;
        body.replace(body.find(placeholder), placeholder.size(), number);
        bodies.push_back(body);
    }
    return bodies;
}

// The "status" a route answers a body holding `number` with: a number JSON reads (beyond every
// key's range) is refused as an argument naming its key, one it cannot read is no JSON at all.
inline std::string refusalOf(const std::string& number)
{
    return nlohmann::json::parse(number, nullptr, false).is_discarded() ? "general_error" : "invalid_arguments";
}

}  // namespace zarn::test
