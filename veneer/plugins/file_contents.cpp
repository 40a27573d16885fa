/*
 * Takes one file-contents argument out of the JSON arguments. Base64 text is decoded, and an array
 * of integers 0-255 is copied byte by byte. Any other value, or a missing or null argument, gives
 * an error that names the argument.
 */
#include "file_contents.hpp"

#include <string>

#include "base64.hpp"

namespace veneer::plugins {

Result<std::vector<std::uint8_t>> take_file_contents(nlohmann::json& args, std::string_view name) {
    const std::string quoted = "'" + std::string(name) + "'";
    const auto found = args.is_object() ? args.find(name) : args.end();
    if (found == args.end() || found->is_null())
        return make_error("missing argument " + quoted);
    nlohmann::json& value = *found;
    if (value.is_string()) {
        const std::string text = std::move(value.get_ref<std::string&>());
        auto bytes = decode_base64(text);
        if (!bytes)
            return make_error("argument " + quoted + ": " + bytes.error().message);
        return bytes;
    }
    const auto wrong = [&quoted] {
        return make_error("argument " + quoted + " must be base64 text or an array of bytes 0-255");
    };
    if (!value.is_array())
        return wrong();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size());
    for (const nlohmann::json& item : value) {
        // Negative, fractional and non-numeric items fail, as does anything above 255, such as
        // 256.
        if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255)
            return wrong();
        bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    return bytes;
}

}  // namespace veneer::plugins
