// Scope objects reach commands and scripts as JSON: an object with its one string member.
#include "veneer/acl.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace veneer {

nlohmann::json ScopeObject::to_json() const {
    nlohmann::json object = nlohmann::json::object();
    object[std::string(member)] = std::string(value);
    return object;
}

}  // namespace veneer
