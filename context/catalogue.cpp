// Assembles the 14 manifests, in key order, from the parts the family sources define.
#include "catalogue.hpp"

#include <array>

#include "permission_rules.hpp"

namespace ostrel {
namespace {

using permission_rules::assembled;
using veneer::Keyed;
using veneer::PluginManifest;

// The static_assert below checks at compile time that the keys are in strictly ascending order, so
// a new manifest must go in at its key's place in the list. For example, "core" comes before
// "core:app" and "core:window" comes before "dialog".
constexpr std::array<Keyed<PluginManifest>, 14> manifests{{
    {"core", assembled(catalogue_parts::core)},
    {"core:app", assembled(catalogue_parts::core_app)},
    {"core:event", assembled(catalogue_parts::core_event)},
    {"core:image", assembled(catalogue_parts::core_image)},
    {"core:menu", assembled(catalogue_parts::core_menu)},
    {"core:path", assembled(catalogue_parts::core_path)},
    {"core:resources", assembled(catalogue_parts::core_resources)},
    {"core:tray", assembled(catalogue_parts::core_tray)},
    {"core:webview", assembled(catalogue_parts::core_webview)},
    {"core:window", assembled(catalogue_parts::core_window)},
    {"dialog", assembled(catalogue_parts::dialog)},
    {"fs", assembled(catalogue_parts::fs)},
    {"log", assembled(catalogue_parts::log)},
    {"opener", assembled(catalogue_parts::opener)},
}};

// If the check fails, the build stops. An out-of-order table never reaches the catalogue.
static_assert(permission_rules::strictly_ascending<PluginManifest>(manifests));

}  // namespace

// Each call builds a veneer::PermissionCatalogue over the same compile-time table. It has no other
// state.
veneer::PermissionCatalogue permission_catalogue() {
    return veneer::PermissionCatalogue(manifests);
}

}  // namespace ostrel
