// Command arguments: every typed read of every name gives the value the JSON holds when it has
// that type (integers exactly, within the type's range) and one error otherwise; optional reads
// pass over absent and null arguments; a reader keeps its first error. Input: the arguments as
// JSON text.
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "args.hpp"
#include "fuzz.hpp"

namespace {

using nlohmann::json;

// The argument under `name` as a handler sees it: nothing when absent or null.
const json* present(const json& args, const std::string& name) {
    // Arguments that are not an object, null included, hold nothing under any name.
    if (!args.is_object())
        return nullptr;
    const auto found = args.find(name);
    return found == args.end() || found->is_null() ? nullptr : &*found;
}

// Gives the value a reader should produce for T, or nothing when the JSON number is not an integer
// that T holds exactly. Unsigned, signed and floating JSON numbers are each checked against T's
// range.
template <class T>
std::optional<T> exact_integer(const json& value) {
    using limits = std::numeric_limits<T>;
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // For example, 4294967296 fits uint64_t but not uint32_t, so the uint32_t read expects a
        // failure.
        return n <= static_cast<std::uint64_t>(limits::max()) ? std::optional<T>(T(n))
                                                              : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        // A negative integer fits only a signed T.
        if (n < 0) {
            return limits::is_signed ? std::optional<T>(static_cast<T>(n)) : std::nullopt;
        }
        return static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(limits::max())
                   ? std::optional<T>(static_cast<T>(n))
                   : std::nullopt;
    }
    if (!value.is_number_float())
        return std::nullopt;
    const double d = value.get<double>();
    // 2^63 and 2^64 are exact doubles; the limits' maxima are not.
    const double upper = limits::is_signed ? 9223372036854775808.0
                         : sizeof(T) == 8  ? 18446744073709551616.0
                                           : 4294967296.0;
    const double lower = limits::is_signed ? -9223372036854775808.0 : 0.0;
    // The range is half-open: 2^64 is rejected for uint64_t, while -2^63 is accepted for int64_t.
    // NaN, infinities and 1.5 are rejected, and 3.0 reads as 3.
    if (!std::isfinite(d) || std::trunc(d) != d || d < lower || d >= upper)
        return std::nullopt;
    return static_cast<T>(d);
}

template <class T>
void check_integer(const json& args, const std::string& name) {
    veneer::ArgReader reader(args);
    const T read = reader.required<T>(name);
    const json* value = present(args, name);
    const auto expected = value ? exact_integer<T>(*value) : std::nullopt;
    // A failed read yields 0, and every failure carries a message.
    FUZZ_CHECK(reader.ok() == expected.has_value());
    FUZZ_CHECK(read == expected.value_or(0));
    FUZZ_CHECK(reader.ok() || !reader.error().empty());

    // Arguments that are not an object fail every read, optional ones too.
    const bool object = args.is_object() || args.is_null();
    veneer::ArgReader optional_reader(args);
    const auto maybe = optional_reader.optional<T>(name);
    // An optional read fails only on non-object arguments or a present value that does not
    // convert. An absent or null name gives nullopt without an error.
    FUZZ_CHECK(optional_reader.ok() == (object && (value == nullptr || expected.has_value())));
    FUZZ_CHECK(maybe == (value ? expected : std::nullopt));
}

void check_name(const json& args, const std::string& name) {
    const json* value = present(args, name);
    const bool object = args.is_object() || args.is_null();
    {
        veneer::ArgReader reader(args);
        const std::string read = reader.required<std::string>(name);
        const bool expected = value && value->is_string();
        FUZZ_CHECK(reader.ok() == expected);
        FUZZ_CHECK(read == (expected ? value->get<std::string>() : ""));
        if (!expected) {
            const std::string error = reader.error();
            // Three exact messages are expected: a wrong type, a missing name, and arguments that
            // are not an object.
            FUZZ_CHECK(error == (object ? (value ? "argument '" + name + "' must be a string"
                                                 : "missing argument '" + name + "'")
                                        : "arguments must be an object"));
        }
    }
    {
        veneer::ArgReader reader(args);
        const double read = reader.required<double>(name);
        const bool expected = value && value->is_number();
        FUZZ_CHECK(reader.ok() == expected);
        if (expected) {
            FUZZ_CHECK(read == value->get<double>());
        }
    }
    {
        veneer::ArgReader reader(args);
        const bool read = reader.required<bool>(name);
        const bool expected = value && value->is_boolean();
        FUZZ_CHECK(reader.ok() == expected);
        FUZZ_CHECK(read == (expected && value->get<bool>()));
    }
    check_integer<std::int64_t>(args, name);
    check_integer<std::uint32_t>(args, name);
    check_integer<std::uint64_t>(args, name);
    {
        veneer::ArgReader reader(args);
        const auto read = reader.required<std::vector<std::string>>(name);
        // A list is expected only when every element is a string. One non-string element fails the
        // read, and the result is then empty.
        bool expected = value && value->is_array();
        std::vector<std::string> items;
        for (std::size_t i = 0; expected && i < value->size(); ++i) {
            expected = (*value)[i].is_string();
            if (expected)
                items.push_back((*value)[i].get<std::string>());
        }
        FUZZ_CHECK(reader.ok() == expected);
        FUZZ_CHECK(read == (expected ? items : std::vector<std::string>{}));
    }
    {
        veneer::ArgReader reader(args);
        const json read = reader.required<json>(name);
        // Any present value reads as json; an absent or null name fails.
        FUZZ_CHECK(reader.ok() == (value != nullptr));
        FUZZ_CHECK(read == (value ? *value : json()));
    }
    {
        veneer::ArgReader reader(args);
        // any fails only on non-object arguments. An absent name and a present null both read as
        // null json.
        const json read = reader.any(name);
        FUZZ_CHECK(reader.ok() == object);
        const bool has = args.is_object() && args.contains(name);
        FUZZ_CHECK(read == (has ? args[name] : json()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const json args = json::parse(text.begin(), text.end(), nullptr, false);
    if (args.is_discarded())
        return 0;

    // Four fixed names, the empty one included, plus names from the input give at most twelve
    // names in all. This bounds the work per input.
    std::set<std::string> names{"", "a", "width", "label"};
    if (args.is_object()) {
        for (const auto& [name, value] : args.items()) {
            if (names.size() >= 12)
                break;
            names.insert(name);
        }
    }
    for (const std::string& name : names) {
        check_name(args, name);
    }

    // A sequence of reads keeps the first error, whatever comes after it.
    veneer::ArgReader reader(args);
    // first records the earliest error seen across the chained reads of one reader.
    std::string first;
    for (const std::string& name : names) {
        (void)reader.required<std::uint32_t>(name);
        if (first.empty() && !reader.ok())
            first = reader.error();
        (void)reader.optional<std::string>(name);
        if (first.empty() && !reader.ok())
            first = reader.error();
    }
    FUZZ_CHECK(reader.error() == first);
    // A handler's own failure sets the error only when there was none; an earlier error stays.
    reader.fail("a handler's own error");
    FUZZ_CHECK(!reader.ok() && reader.error() == (first.empty() ? "a handler's own error" : first));
    return 0;
}
