/*
 * Keeps a count per document. enter adds one, and leave drops the entry when its count reaches
 * zero; leave on an absent document does nothing.
 */
#include "call_order.hpp"

namespace veneer {

void CallOrder::enter(std::string_view document) {
    auto found = pending_.find(document);
    if (found == pending_.end())
        found = pending_.emplace(std::string(document), 0).first;
    ++found->second;
}

void CallOrder::leave(std::string_view document) {
    const auto found = pending_.find(document);
    if (found != pending_.end() && --found->second == 0)
        pending_.erase(found);
}

}  // namespace veneer
