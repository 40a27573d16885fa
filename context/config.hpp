// Ostrel's identity and settings as compiled into the program: the embedded configuration, the
// package metadata and the default window icon. The remote host is a build setting
// (OSTREL_REMOTE_HOST); the functions that take a host make the same values for any other one.
// A constant that does not parse stops the process with a fatal report.
#pragma once

#include <string>
#include <string_view>

#include "veneer/config.hpp"

namespace ostrel {

// The host's labels in reverse order, then ".desktop": "ostrel.es" gives "es.ostrel.desktop".
std::string bundle_identifier(std::string_view remote_host);

// The policy of the embedded pages: everything from their own origin, inline styles, images
// also from data addresses, and connections only to https://www.<remote_host>.
std::string content_security_policy(std::string_view remote_host);

// The configuration for this build's remote host, or for the one given.
veneer::EmbeddedConfig embedded_config();
veneer::EmbeddedConfig embedded_config(std::string_view remote_host);

veneer::PackageMetadata package_metadata();

// 32 x 32 pixels of static data: a black rounded square with a green diamond in its middle.
veneer::DefaultWindowIcon default_window_icon();

}  // namespace ostrel
