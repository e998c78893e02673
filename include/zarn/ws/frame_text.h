// The text form of every frame that the local WebSocket server sends, and the bounded parse of
// the frames its clients send.
//
// Lock: none; plain functions.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zarn::ws {

// Deepest nesting of arrays and objects accepted in a client message. Copying and writing JSON
// recurse once per level, so an unbounded depth would let one message exhaust the stack.
constexpr size_t kMaxClientJsonDepth = 64;

// Compact JSON (no indentation, no blanks after separators) with object keys in ascending byte
// order at every level, which is the order the JSON library keeps its objects in. Text that is
// not valid UTF-8 is written with replacement characters instead of failing the whole frame.
std::string toFrameText(const nlohmann::json& value);

// Parses the text of a client frame. False with a reason in `error` when the text is not JSON or
// nests deeper than kMaxClientJsonDepth; `out` is then left unchanged.
bool parseClientFrame(const std::string& text, nlohmann::json& out, std::string& error);

}  // namespace zarn::ws
