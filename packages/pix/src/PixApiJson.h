#pragma once
// Defensive reading of the PSP's JSON answers: a missing key, a wrong type or an answer
// that is no object raises pix::Error naming the key, never a crash or a stale value.
#include "Currency.h"
#include "PixErrors.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace pix {

// Key order matters in the bodies the PSPs get.
using json = nlohmann::ordered_json;

json parseAnswer(const std::string& text);
void requireObject(const json& value, const char* key);
const json& jsonObject(const json& object, const char* key);
const json& jsonArray(const json& object, const char* key);
std::string jsonText(const json& object, const char* key);
// A text the Pix API marks optional: absent (or null) reads as empty.
std::string optionalText(const json& object, const char* key);
// An integer, also when the PSP writes it as text ("3600").
std::int32_t jsonInteger(const json& object, const char* key);
// An amount written as text ("10.50") or as a number, read exactly.
Currency jsonAmount(const json& object, const char* key);

} // namespace pix
