/*
 * Implements ArgReader's typed reads over a command's JSON arguments. Every required<T> first goes
 * through find(), which records an error through fail() and returns null when the arguments are
 * not an object or the name is missing or null. The caller then yields an empty value. Only the
 * first error is kept, so the reported message is the earliest one met. The integer types share
 * read_integer, which relies on integer_of to check a JSON number against the target type's range.
 */
#include "args.hpp"

#include <cmath>
#include <limits>

namespace veneer {

namespace {

// nlohmann keeps a number as unsigned, signed or float, and each kind is checked against T's
// limits in its own type. For std::uint32_t, 4294967296 arrives as unsigned and exceeds max, and
// -1 arrives as signed and negative, so both give nullopt.
template <class T>
std::optional<T> integer_of(const nlohmann::json& value) {
    using limits = std::numeric_limits<T>;
    // Integers are compared exactly; only fractional JSON numbers go through floating point.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Casting T's max to std::uint64_t is exact for each integer type the reader offers
        // (int64, uint32, uint64).
        if (number > static_cast<std::uint64_t>(limits::max()))
            return std::nullopt;
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0) {
            // Unsigned targets reject every negative number; signed ones compare against their min
            // in int64.
            if (!limits::is_signed || number < static_cast<std::int64_t>(limits::min()))
                return std::nullopt;
            return static_cast<T>(number);
        }
        // A non-negative signed value is compared as unsigned, so no signed-with-unsigned
        // comparison occurs.
        if (static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(limits::max()))
            return std::nullopt;
        return static_cast<T>(number);
    }
    if (!value.is_number_float())
        return std::nullopt;
    const long double real = value.get<double>();
    // 2.0 passes as 2, 2.5 fails the trunc test, and NaN or an infinity fails isfinite.
    if (!std::isfinite(real) || std::trunc(real) != real ||
        real < static_cast<long double>(limits::min()) ||
        real > static_cast<long double>(limits::max()))
        return std::nullopt;
    return static_cast<T>(real);
}

}  // namespace

// A null argument value points at the reader's own empty object, so reads report "missing
// argument" rather than a wrong form. Because args_ may point into this object, copying is
// deleted.
ArgReader::ArgReader(const nlohmann::json& args) : args_(args.is_null() ? &no_arguments_ : &args) {}

void ArgReader::fail(std::string message) {
    // Later failures are dropped so the first message survives.
    if (!error_)
        error_ = std::move(message);
}

bool ArgReader::absent(std::string_view name) {
    // Returning false on a non-object sends optional() on into required(), whose find() records
    // "arguments must be an object".
    if (!args_->is_object())
        return false;  // required() reports the arguments' own form
    const auto found = args_->find(name);
    return found == args_->end() || found->is_null();
}

const nlohmann::json* ArgReader::find(std::string_view name) {
    if (!args_->is_object()) {
        fail("arguments must be an object");
        return nullptr;
    }
    const auto found = args_->find(name);
    // A null value counts as missing, matching absent().
    if (found == args_->end() || found->is_null()) {
        fail("missing argument '" + std::string(name) + "'");
        return nullptr;
    }
    return &*found;
}

void ArgReader::wrong_type(std::string_view name, std::string_view expected) {
    fail("argument '" + std::string(name) + "' must be " + std::string(expected));
}

nlohmann::json ArgReader::any(std::string_view name) {
    // Unlike find(), a missing name is not an error here; it reads as a default (null) JSON value.
    if (!args_->is_object()) {
        fail("arguments must be an object");
        return nullptr;
    }
    const auto found = args_->find(name);
    return found == args_->end() ? nlohmann::json() : *found;
}

template <>
std::string ArgReader::required<std::string>(std::string_view name) {
    // Each specialization follows the same pattern: find, check the JSON type, and return an empty
    // value after recording an error.
    const nlohmann::json* value = find(name);
    if (value == nullptr)
        return {};
    if (!value->is_string()) {
        wrong_type(name, "a string");
        return {};
    }
    return value->get<std::string>();
}

template <>
double ArgReader::required<double>(std::string_view name) {
    const nlohmann::json* value = find(name);
    if (value == nullptr)
        return 0;
    // Any JSON number, integral or fractional, is read as double.
    if (!value->is_number()) {
        wrong_type(name, "a number");
        return 0;
    }
    return value->get<double>();
}

template <>
bool ArgReader::required<bool>(std::string_view name) {
    const nlohmann::json* value = find(name);
    if (value == nullptr)
        return false;
    if (!value->is_boolean()) {
        wrong_type(name, "a boolean");
        return false;
    }
    return value->get<bool>();
}

namespace {

template <class T>
T read_integer(ArgReader& reader, const nlohmann::json* value, std::string_view name,
               std::string_view expected) {
    // A null pointer means find() has already recorded the error, so only a value that integer_of
    // rejects adds a message of its own.
    if (value == nullptr)
        return 0;
    if (auto number = integer_of<T>(*value))
        return *number;
    reader.fail("argument '" + std::string(name) + "' must be " + std::string(expected));
    return 0;
}

}  // namespace

template <>
std::int64_t ArgReader::required<std::int64_t>(std::string_view name) {
    return read_integer<std::int64_t>(*this, find(name), name, "an integer");
}

template <>
std::uint32_t ArgReader::required<std::uint32_t>(std::string_view name) {
    // The expected text names the range, since a value such as -1 is integral but still refused.
    return read_integer<std::uint32_t>(*this, find(name), name, "an integer from 0 to 4294967295");
}

template <>
std::uint64_t ArgReader::required<std::uint64_t>(std::string_view name) {
    return read_integer<std::uint64_t>(*this, find(name), name, "a non-negative integer");
}

template <>
std::vector<std::string> ArgReader::required<std::vector<std::string>>(std::string_view name) {
    const nlohmann::json* value = find(name);
    if (value == nullptr)
        return {};
    std::vector<std::string> items;
    if (value->is_array()) {
        for (const auto& item : *value) {
            // A non-string item clears the list, so the size check below fails and the call
            // reports a wrong type. An empty array matches its size of 0 and reads as an empty
            // vector.
            if (!item.is_string()) {
                items.clear();
                break;
            }
            items.push_back(item.get<std::string>());
        }
        if (items.size() == value->size())
            return items;
    }
    wrong_type(name, "an array of strings");
    return {};
}

template <>
nlohmann::json ArgReader::required<nlohmann::json>(std::string_view name) {
    // Any non-null value of any type is accepted.
    const nlohmann::json* value = find(name);
    return value == nullptr ? nlohmann::json() : *value;
}

}  // namespace veneer
