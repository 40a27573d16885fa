// URL patterns in the constructor-string form of the URL Pattern standard, as origin grants
// use them: "scheme://host[:port][/path][?search][#hash]". In every part "*" matches any run
// of characters and "\" takes the next character literally. A host without a port matches only
// the scheme's default port; a missing, empty or "/" path and a missing or empty search or hash
// match anything. Named groups, regular expressions, "{}" groups, modifiers and user names are
// refused at compile time rather than half understood. Matching allocates nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "veneer/result.hpp"
#include "veneer/url.hpp"

namespace veneer {

class UrlPattern {
  public:
    static Result<UrlPattern> compile(std::string_view text);

    // Compares the address part by part: scheme, host, port, path, query, fragment.
    bool matches(const Url& url) const;

  private:
    // Literal runs with a wildcard between each two: "a*b*" is {"a", "b", ""}.
    class Component {
      public:
        // Matches every text; holds no literals, so making it allocates nothing.
        static Component anything() { return Component(); }
        explicit Component(std::vector<std::string> literals) : literals_(std::move(literals)) {}
        bool matches(std::string_view text) const;

      private:
        Component() = default;
        std::vector<std::string> literals_;  // empty: anything
    };

    UrlPattern(Component protocol, Component hostname, Component port, Component pathname,
               Component search, Component hash)
        : protocol_(std::move(protocol)),
          hostname_(std::move(hostname)),
          port_(std::move(port)),
          pathname_(std::move(pathname)),
          search_(std::move(search)),
          hash_(std::move(hash)) {}

    Component protocol_;
    Component hostname_;
    Component port_;
    Component pathname_;
    Component search_;
    Component hash_;
};

}  // namespace veneer
