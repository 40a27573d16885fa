/*
 * Builds the compiled-in configuration and package metadata from a few local constants and the two
 * build macros. Compilation stops with an error if either macro is missing. embedded_config
 * derives the bundle identifier and content security policy from a remote host, then fills a fixed
 * set of bundle values; the no-argument overload passes OSTREL_REMOTE_HOST. The development
 * address and package version are parsed at run time, on each call. A parse failure goes to
 * veneer::fatal together with the location of the call that made the check.
 */
#include "config.hpp"

#include <utility>

#include "veneer/fatal.hpp"

#ifndef OSTREL_REMOTE_HOST
#error "OSTREL_REMOTE_HOST must name the product's web domain, for example \"ostrel.es\""
#endif
#ifndef OSTREL_VERSION
#error "OSTREL_VERSION must give the package version, for example \"1.0.1\""
#endif

namespace ostrel {
namespace {

constexpr std::string_view product = "Ostrel";
constexpr std::string_view development_address = "http://localhost:5173/";
constexpr std::string_view page_folder = "../desktop";

// The check's own position goes into the report, so a broken constant is found at its use.
veneer::Url parse_url_or_stop(std::string_view text,
                              veneer::SourceLocation where = veneer::SourceLocation::current()) {
    // Parsed on every call, not cached. Each embedded_config call repeats this work.
    auto parsed = veneer::Url::parse(text);
    if (!parsed) {
        // where defaults to the caller's location, so the report points at the constant's use
        // rather than at this helper.
        veneer::fatal("the development address does not parse", parsed.error().message, where);
    }
    return std::move(parsed).value();
}

veneer::Version parse_version_or_stop(
    std::string_view text, veneer::SourceLocation where = veneer::SourceLocation::current()) {
    auto parsed = veneer::Version::parse(text);
    if (!parsed) {
        veneer::fatal("the package version does not parse", parsed.error().message, where);
    }
    return std::move(parsed).value();
}

}  // namespace

// Peels labels from the right. For "ostrel.es", rfind finds the dot at 6, so the label is "es" and
// reversed becomes "es."; the rest "ostrel" has no dot, so reversed becomes "es.ostrel.". An empty
// host yields just "desktop".
std::string bundle_identifier(std::string_view remote_host) {
    std::string reversed;
    std::string_view rest = remote_host;
    while (!rest.empty()) {
        const auto dot = rest.rfind('.');
        const auto label = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
        reversed.append(label).push_back('.');
        // With no dot left, the last label has just been taken and rest is emptied, which ends the
        // loop.
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(0, dot);
    }
    return reversed + "desktop";
}

std::string content_security_policy(std::string_view remote_host) {
    std::string policy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src "
        "https://www.";
    policy.append(remote_host);
    policy.append("; img-src 'self' data:; object-src 'none'; base-uri 'none'");
    return policy;
}

veneer::EmbeddedConfig embedded_config() {
    // OSTREL_REMOTE_HOST must expand to a string literal, as the error text above asks.
    return embedded_config(OSTREL_REMOTE_HOST);
}

veneer::EmbeddedConfig embedded_config(std::string_view remote_host) {
    veneer::EmbeddedConfig config;

    config.product_name = std::string(product);
    config.executable_name = std::string(product);
    // The version is stored as unparsed text here. package_metadata parses the same macro
    // separately.
    config.version = OSTREL_VERSION;
    config.bundle_identifier = bundle_identifier(remote_host);
    config.app.security.csp = content_security_policy(remote_host);
    // A constant development address that fails to parse would be reported on every call.
    config.build.dev_url = parse_url_or_stop(development_address);
    config.build.frontend_dist = veneer::FrontendFolder{std::string(page_folder)};

    veneer::BundleConfig& bundle = config.bundle;
    bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
    bundle.linux_packages.rpm.release = "1";
    bundle.macos.minimum_system_version = "10.13";
    bundle.ios.minimum_system_version = "14.0";

    // From here on, the values are fixed bundle settings that do not depend on the host.
    bundle.active = true;
    bundle.targets = veneer::AllPackageFormats{};
    bundle.macos.hardened_runtime = true;
    bundle.macos.disk_image.window_size = {.width = 660, .height = 400};
    bundle.macos.disk_image.app_position = {.x = 180, .y = 170};
    bundle.macos.disk_image.application_folder_position = {.x = 480, .y = 170};
    bundle.windows.webview_install_mode = {
        .kind = veneer::WebviewInstallKind::download_bootstrapper, .silent = true};
    bundle.windows.allow_downgrades = true;
    bundle.linux_packages.rpm.epoch = 0;
    bundle.android.min_sdk_version = 24;

    // Everything else keeps its empty, absent or off value: no windows described here (the
    // launcher makes its one window in code), no tray icon, no plugin settings, the plain bridge,
    // no inline grants (they are compiled into the access authority), the asset scheme off.
    return config;
}

veneer::PackageMetadata package_metadata() {
    // The version goes through parse_version_or_stop each time this runs, so a malformed
    // OSTREL_VERSION is reported here.
    return veneer::PackageMetadata{
        .name = std::string(product),
        .version = parse_version_or_stop(OSTREL_VERSION),
        .authors = product,
        .description = "Ostrel para Mac: facturas, gastos e impuestos del autónomo",
        .code_name = "ostrel",
    };
}

}  // namespace ostrel
