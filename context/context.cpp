/*
 * Fills the application context from compiled-in parts: configuration, an owned copy of the given
 * asset table, package metadata, the access authority resolved for the remote host, and the
 * default window icon.
 */
#include "context.hpp"

#include "catalogue.hpp"
#include "config.hpp"
#include "grants.hpp"

namespace ostrel {

veneer::ApplicationContext build_application_context(const veneer::EmbeddedAssetTable& assets) {
    veneer::ApplicationContext context;
    context.config = embedded_config();
    context.asset_table = std::make_unique<veneer::EmbeddedAssetTable>(assets);
    context.package = package_metadata();
    context.authority = build_access_authority(permission_catalogue(), OSTREL_REMOTE_HOST);
    context.default_window_icon = default_window_icon();
    return context;
}

}  // namespace ostrel
