// The order of bridge calls: a document's calls are routed in the order it made them, and no
// document waits for another's. A call that goes to the decoder thread enters its document here
// and leaves once it is routed; a later call of that document must not overtake it, a call of any
// other document may.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace veneer {

class CallOrder {
  public:
    // Whether a call of `document` must queue behind calls still being decoded.
    bool waits(std::string_view document) const {
        return pending_.find(document) != pending_.end();
    }
    void enter(std::string_view document);
    void leave(std::string_view document);

  private:
    std::map<std::string, std::size_t, std::less<>> pending_;
};

}  // namespace veneer
