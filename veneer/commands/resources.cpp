// The "resources" command family: a page ends a handle that a command gave it. The table is
// reached through the application core, where it lives.
#include "../src/gtk/core.hpp"
#include "args.hpp"
#include "builtin.hpp"

namespace veneer {

CommandTable resources_commands() {
    CommandTable table;
    table["close"] = [](Invocation call) {
        ArgReader args(call.args());
        const auto id = args.required<std::uint32_t>("rid");
        if (!args.ok()) {
            call.reject(args.error());
            return;
        }
        if (!call.app().core().resources.close(id)) {
            call.reject("no resource with id " + std::to_string(id));
            return;
        }
        call.resolve(nullptr);
    };
    return table;
}

}  // namespace veneer
