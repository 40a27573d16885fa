#include "veneer/url_pattern.hpp"

#include <charconv>
#include <optional>

namespace veneer {
namespace {

enum class Part { protocol, hostname, port, pathname, search, hash };

constexpr std::string_view part_name(Part part) {
    switch (part) {
        case Part::protocol:
            return "scheme";
        case Part::hostname:
            return "host";
        case Part::port:
            return "port";
        case Part::pathname:
            return "path";
        case Part::search:
            return "search";
        case Part::hash:
            return "hash";
    }
    return "";
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Default ports are kept as text so compile can compare them with a pattern's canonical port
// digits.
std::optional<std::string_view> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return "80";
    if (scheme == "https" || scheme == "wss")
        return "443";
    if (scheme == "ftp")
        return "21";
    return std::nullopt;
}

// Reads the constructor string one part at a time, keeping escapes apart from the
// characters that end a part or carry pattern syntax.
class PatternReader {
  public:
    explicit PatternReader(std::string_view text) : text_(text) {}

    // Literal runs of one part, up to (not including) the first unescaped stop character.
    Result<std::vector<std::string>> read(Part part, std::string_view stops) {
        // literals always holds at least one entry: "a*b" gives {"a","b"}, "*" gives {"",""} and
        // an empty part gives {""}.
        std::vector<std::string> literals;
        literals.reserve(4);  // most parts hold a wildcard or two
        literals.emplace_back();
        // Counts open "[" in a host, so the colons of "[::1]" neither end the host nor count as
        // pattern syntax.
        int brackets = 0;
        bool after_wildcard = false;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            // An escape takes the next character literally, even a stop or "*", and clears
            // after_wildcard, so *\? is a wildcard followed by a literal "?".
            if (c == '\\') {
                if (at_ + 1 == text_.size())
                    return fail("a \"\\\" ends the pattern");
                const char escaped = text_[at_ + 1];
                if (!printable(escaped))
                    return fail_char(part, escaped);
                literals.back() += escaped;
                at_ += 2;
                after_wildcard = false;
                continue;
            }
            const bool ipv6_colon = part == Part::hostname && c == ':' && brackets > 0;
            if (stops.find(c) != std::string_view::npos && !ipv6_colon) {
                // In a path, "/a*?q" is refused here instead of ending the part at "?".
                if (c == '?' && after_wildcard) {
                    return fail("a \"?\" after \"*\" would be a modifier, which is not supported");
                }
                break;
            }
            // Each unescaped star closes the current literal. Because of after_wildcard, "a**b"
            // gives {"a","b"}, not {"a","","b"}.
            if (c == '*') {
                // Adjacent wildcards match what one does.
                if (!after_wildcard)
                    literals.emplace_back();
                after_wildcard = true;
                ++at_;
                continue;
            }
            after_wildcard = false;
            // In search and hash, where "?" is not a stop, a "?" reaches this check and is
            // refused.
            if (c == '(' || c == ')' || c == '{' || c == '}' || c == '+' || c == '?' ||
                (c == ':' && !ipv6_colon)) {
                return fail(std::string("\"") + c + "\" in the " + std::string(part_name(part)) +
                            " is pattern syntax that is not supported; escape it with \"\\\"");
            }
            if (!printable(c))
                return fail_char(part, c);
            if (part == Part::hostname) {
                if (c == '@')
                    return fail("user names and passwords are not supported");
                if (c == '[')
                    ++brackets;
                if (c == ']')
                    --brackets;
            }
            // Url gives the scheme, and the hosts of special schemes, in lower case, so these
            // literals are lowered to compare with them.
            const bool lower = part == Part::protocol || part == Part::hostname;
            literals.back() += lower ? ascii_lower(c) : c;
            ++at_;
        }
        return literals;
    }

    // peek reads text_[at_] unchecked, so compile tests at_end before each call.
    bool at_end() const { return at_ == text_.size(); }
    char peek() const { return text_[at_]; }
    // substr clamps at the end, so a short remainder fails the comparison.
    bool skip(std::string_view expected) {
        if (text_.substr(at_, expected.size()) != expected)
            return false;
        at_ += expected.size();
        return true;
    }
    void advance() { ++at_; }

    Error fail(std::string_view why) const {
        return make_error("invalid URL pattern \"" + std::string(text_) +
                          "\": " + std::string(why));
    }

  private:
    // Literal characters must be printable ASCII: nothing here percent-encodes them the way
    // the address they are compared with would be encoded.
    static bool printable(char c) { return c > ' ' && c < 0x7F; }
    Error fail_char(Part part, char c) const {
        return fail("unsupported character " + std::to_string(static_cast<unsigned char>(c)) +
                    " in the " + std::string(part_name(part)));
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// A single literal means the part has no wildcard.
bool is_fixed(const std::vector<std::string>& literals) {
    return literals.size() == 1;
}

}  // namespace

bool UrlPattern::Component::matches(std::string_view text) const {
    if (literals_.empty()) {
        return true;
    }
    if (literals_.size() == 1) {
        return text == literals_.front();
    }
    const std::string& head = literals_.front();
    const std::string& tail = literals_.back();
    // The size check keeps head and tail from overlapping: {"ab","ba"} rejects "aba" even though
    // it starts with "ab" and ends with "ba".
    if (text.size() < head.size() + tail.size() || !text.starts_with(head) ||
        !text.ends_with(tail)) {
        return false;
    }
    // Between the anchored ends, the leftmost place of each literal is always the best one.
    std::string_view middle = text.substr(head.size(), text.size() - head.size() - tail.size());
    // Each inner literal is searched after the previous match. For {"a","b","c"} and "axbyc",
    // middle is "xby", "b" is found at 1 and the match succeeds.
    for (std::size_t i = 1; i + 1 < literals_.size(); ++i) {
        const std::size_t found = middle.find(literals_[i]);
        if (found == std::string_view::npos)
            return false;
        middle.remove_prefix(found + literals_[i].size());
    }
    return true;
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
    PatternReader reader(text);

    auto protocol = reader.read(Part::protocol, ":/?#");
    if (!protocol)
        return protocol.error();
    if (!reader.skip("://"))
        return reader.fail("expected a scheme followed by \"://\"");
    for (const auto& literal : protocol.value()) {
        for (const char c : literal) {
            if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') {
                return reader.fail("the scheme holds a character that no scheme has");
            }
        }
    }
    // A lone "*" gives {"",""}, so it passes this check.
    if (protocol->size() == 1 && protocol->front().empty())
        return reader.fail("empty scheme");

    auto hostname = reader.read(Part::hostname, ":/?#");
    if (!hostname)
        return hostname.error();
    if (hostname->size() == 1 && hostname->front().empty())
        return reader.fail("empty host");

    // A host without a port admits only the scheme's default port, which addresses leave out.
    std::vector<std::string> port{""};
    if (!reader.at_end() && reader.peek() == ':') {
        reader.advance();
        auto given = reader.read(Part::port, "/?#");
        if (!given)
            return given.error();
        for (const auto& literal : given.value()) {
            for (const char c : literal) {
                if (c < '0' || c > '9')
                    return reader.fail("the port holds a character other than a digit");
            }
        }
        if (is_fixed(given.value()) && !given->front().empty()) {
            unsigned number = 0;
            const std::string& digits = given->front();
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), number);
            // from_chars reports an error for digit strings too long for unsigned.
            if (error != std::errc() || number > 65535)
                return reader.fail("port out of range");
            const std::string canonical = std::to_string(number);
            const auto fixed_default =
                is_fixed(protocol.value()) ? default_port(protocol->front()) : std::nullopt;
            given->front() = fixed_default == canonical ? "" : canonical;
        }
        port = std::move(given).value();
    }

    std::vector<std::string> pathname;
    // A path is read only when it starts with "/", and its stops leave "?" and "#" for the later
    // parts.
    if (!reader.at_end() && reader.peek() == '/') {
        auto given = reader.read(Part::pathname, "?#");
        if (!given)
            return given.error();
        pathname = std::move(given).value();
    }
    std::vector<std::string> search;
    if (!reader.at_end() && reader.peek() == '?') {
        reader.advance();
        auto given = reader.read(Part::search, "#");
        if (!given)
            return given.error();
        search = std::move(given).value();
    }
    std::vector<std::string> hash;
    if (!reader.at_end() && reader.peek() == '#') {
        reader.advance();
        auto given = reader.read(Part::hash, "");
        if (!given)
            return given.error();
        hash = std::move(given).value();
    }

    auto or_anything = [](std::vector<std::string> literals, bool root_too) {
        const bool missing = literals.empty() || (is_fixed(literals) && literals.front().empty());
        const bool root = root_too && is_fixed(literals) && literals.front() == "/";
        return missing || root ? Component::anything() : Component(std::move(literals));
    };
    return UrlPattern(Component(std::move(protocol).value()),
                      Component(std::move(hostname).value()), Component(std::move(port)),
                      or_anything(std::move(pathname), true), or_anything(std::move(search), false),
                      or_anything(std::move(hash), false));
}

bool UrlPattern::matches(const Url& url) const {
    // Eight bytes hold the five digits of the largest port. An address without a port gives an
    // empty view, which the default {""} component matches.
    char port_digits[8];
    std::string_view port;
    if (const auto number = url.port()) {
        const auto [end, error] =
            std::to_chars(port_digits, port_digits + sizeof port_digits, *number);
        port = std::string_view(port_digits, static_cast<std::size_t>(end - port_digits));
    }
    // A missing host, query or fragment is compared as empty text.
    return protocol_.matches(url.scheme()) && hostname_.matches(url.host().value_or("")) &&
           port_.matches(port) && pathname_.matches(url.path()) &&
           search_.matches(url.query().value_or("")) && hash_.matches(url.fragment().value_or(""));
}

}  // namespace veneer
