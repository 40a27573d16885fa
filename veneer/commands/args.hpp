// Typed reading of a command's JSON arguments. A handler reads every argument it needs first and
// acts only when the reader reports no error, so a bad call is answered with one clear message
// ("missing argument 'width'", "argument 'width' must be a number") and changes nothing.
// Fields the command does not ask for are ignored.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veneer {

class ArgReader {
  public:
    // `args` is the call's "args" value and must outlive the reader. Null reads as no arguments;
    // anything else that is not an object makes every read fail.
    explicit ArgReader(const nlohmann::json& args);
    ArgReader(const ArgReader&) = delete;
    ArgReader& operator=(const ArgReader&) = delete;

    // A present, non-null argument of type T (one of the types below); a missing or wrongly
    // typed one records an error and yields an empty T.
    template <class T>
    T required(std::string_view name);

    // Absent or null: nothing. Present with the wrong type: an error, as for required().
    template <class T>
    std::optional<T> optional(std::string_view name) {
        if (absent(name))
            return std::nullopt;
        T value = required<T>(name);
        return ok() ? std::optional<T>(std::move(value)) : std::nullopt;
    }

    // Any JSON value; absent reads as null.
    nlohmann::json any(std::string_view name);

    // Records an error of the handler's own (a range, a choice); the first error is kept.
    void fail(std::string message);

    bool ok() const { return !error_; }
    // The first error met; empty while ok().
    std::string error() const { return error_.value_or(""); }

  private:
    bool absent(std::string_view name);
    const nlohmann::json* find(std::string_view name);
    void wrong_type(std::string_view name, std::string_view expected);

    const nlohmann::json* args_;
    nlohmann::json no_arguments_ = nlohmann::json::object();
    std::optional<std::string> error_;
};

// The types the reader understands. Integers accept any JSON number with an integral value in
// the type's range ("argument 'rid' must be an integer" otherwise).
template <>
std::string ArgReader::required<std::string>(std::string_view name);
template <>
double ArgReader::required<double>(std::string_view name);
template <>
bool ArgReader::required<bool>(std::string_view name);
template <>
std::int64_t ArgReader::required<std::int64_t>(std::string_view name);
template <>
std::uint32_t ArgReader::required<std::uint32_t>(std::string_view name);
template <>
std::uint64_t ArgReader::required<std::uint64_t>(std::string_view name);
template <>
std::vector<std::string> ArgReader::required<std::vector<std::string>>(std::string_view name);
template <>
nlohmann::json ArgReader::required<nlohmann::json>(std::string_view name);

}  // namespace veneer
