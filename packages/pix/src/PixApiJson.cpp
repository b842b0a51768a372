/*
 * Reads fields out of a PSP's JSON answer with checks. parseAnswer turns the raw text into an
 * object. Each typed getter looks up one key through member, checks the value's type, and raises
 * pix::Error naming the key when the key is absent or holds another type. optionalText is the one
 * getter that lets an absent or null key through, as an empty string; the others refuse both.
 */
#include "PixApiJson.h"

#include <charconv>
#include <limits>

namespace pix {

namespace {

const json& member(const json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end())
        throw Error(std::string("Resposta do PSP sem o campo \"") + key + "\".");
    return *found;
}

[[noreturn]] void wrongType(const char* key, const json& value)
{
    throw Error(std::string("Campo \"") + key + "\" da resposta do PSP com tipo inválido.",
                std::string("tipo ") + value.type_name());
}

} // namespace

json parseAnswer(const std::string& text)
{
    // The false argument makes a syntax error return a discarded value instead of throwing, so
    // malformed text and a non-object answer take the same path into pix::Error. Only the first
    // 200 characters of the text go into the detail.
    json object = json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        throw Error("Resposta do PSP não é um objeto JSON.", "início da resposta: " + text.substr(0, 200));
    return object;
}

void requireObject(const json& value, const char* key)
{
    if (!value.is_object())
        wrongType(key, value);
}

const json& jsonObject(const json& object, const char* key)
{
    const json& value = member(object, key);
    requireObject(value, key);
    return value;
}

const json& jsonArray(const json& object, const char* key)
{
    const json& value = member(object, key);
    if (!value.is_array())
        wrongType(key, value);
    return value;
}

std::string jsonText(const json& object, const char* key)
{
    const json& value = member(object, key);
    if (!value.is_string())
        wrongType(key, value);
    return value.get<std::string>();
}

std::string optionalText(const json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    // The key is present and not null, so this delegates to jsonText; a number or an object under
    // the key still raises the type error.
    return jsonText(object, key);
}

std::int32_t jsonInteger(const json& object, const char* key)
{
    const json& value = member(object, key);
    std::int64_t number = 0;
    if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // from_chars accepts only a whole decimal string: "3600" gives 3600, while "36a", " 3600"
        // and "" all raise the type error through the end and empty checks.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size() || text.empty())
            wrongType(key, value);
    } else {
        wrongType(key, value);
    }
    // The range is checked on the 64-bit value, so 3000000000, written as a number or as text, is
    // refused rather than wrapped.
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        wrongType(key, value);
    return static_cast<std::int32_t>(number);
}

Currency jsonAmount(const json& object, const char* key)
{
    const json& value = member(object, key);
    // A number is read from its shortest text, never through a double's arithmetic.
    if (value.is_string())
        return Currency::fromText(value.get<std::string>());
    if (value.is_number())
        return Currency::fromText(value.dump());
    wrongType(key, value);
}

} // namespace pix
