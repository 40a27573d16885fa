// Ostrel's compiled-in application context: built once at start-up from constants.
#pragma once

#include "veneer/assets.hpp"
#include "veneer/context.hpp"

namespace ostrel {

// The embedded start page and its script hash (generated at build time).
veneer::EmbeddedAssetTable embedded_asset_table();

// Makes the whole record; a failing step is a fatal stop.
veneer::ApplicationContext build_application_context(const veneer::EmbeddedAssetTable& assets);

}  // namespace ostrel
