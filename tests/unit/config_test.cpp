// The compiled-in identity and settings: the values the shell acts on, the package metadata,
// the default window icon and the bundle icon files the configuration names.
#include "config.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veneer/semver.hpp"

namespace {

// One row of the per-host table: the host passed to the config functions, and the exact policy
// text and bundle identifier expected back for it.
struct HostCase {
    std::string_view host;
    std::string_view policy;
    std::string_view bundle_identifier;
};

// Lets gtest print a failing parameter as its host instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const HostCase& c) {
    return out << c.host;
}

// An empty fixture whose only job is to let TEST_P take HostCase rows.
class PerHost : public testing::TestWithParam<HostCase> {};

// The policy is checked both from the standalone function and as stored in the embedded config for
// the same host, so the two cannot drift apart.
TEST_P(PerHost, PolicyTextIsExact) {
    const HostCase& c = GetParam();
    EXPECT_EQ(ostrel::content_security_policy(c.host), c.policy);
    EXPECT_EQ(ostrel::embedded_config(c.host).app.security.csp, c.policy);
}

// The labels of the host are reversed and ".desktop" is appended, so "ostrel.es" gives
// "es.ostrel.desktop".
TEST_P(PerHost, BundleIdentifierIsTheReversedDomain) {
    const HostCase& c = GetParam();
    EXPECT_EQ(ostrel::bundle_identifier(c.host), c.bundle_identifier);
    EXPECT_EQ(ostrel::embedded_config(c.host).bundle_identifier, c.bundle_identifier);
}

INSTANTIATE_TEST_SUITE_P(
    ConfigForHost, PerHost,
    testing::Values(
        HostCase{"ostrel.es",
                 "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                 "connect-src https://www.ostrel.es; img-src 'self' data:; object-src 'none'; "
                 "base-uri 'none'",
                 "es.ostrel.desktop"},
        HostCase{"ostrel.test",
                 "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                 "connect-src https://www.ostrel.test; img-src 'self' data:; object-src 'none'; "
                 "base-uri 'none'",
                 "test.ostrel.desktop"}),
    [](const testing::TestParamInfo<HostCase>& info) {
        // Each instantiation is named after the host's last label. rfind finds the last dot and +1
        // skips it, so "ostrel.es" yields "es". A host with no dot would give npos + 1, which
        // wraps to 0, and the whole host would be the name.
        return std::string(info.param.host.substr(info.param.host.rfind('.') + 1));
    });

// The argumentless embedded_config() must equal the "ostrel.test" row, so linking the tests
// against a context built for another host fails here.
TEST(EmbeddedConfig, ThisBuildUsesItsOwnRemoteHost) {
    // The unit tests link the context built for the stand-in host.
    const veneer::EmbeddedConfig config = ostrel::embedded_config();
    EXPECT_EQ(config.bundle_identifier, "test.ostrel.desktop");
    EXPECT_EQ(config.app.security.csp, ostrel::content_security_policy("ostrel.test"));
}

// The version text here must agree with the parsed Version checked in
// PackageMetadata.VersionIsOneZeroOne.
TEST(EmbeddedConfig, IdentityTexts) {
    const veneer::EmbeddedConfig config = ostrel::embedded_config();
    EXPECT_FALSE(config.schema.has_value());
    EXPECT_EQ(config.product_name, "Ostrel");
    EXPECT_EQ(config.executable_name, "Ostrel");
    EXPECT_EQ(config.version, "1.0.1");
}

// The parsed address keeps the explicit port 5173 and a path of "/" from the trailing slash, and
// its query is absent rather than empty.
TEST(EmbeddedConfig, DevelopmentAddressKeepsPortAndTrailingSlash) {
    const veneer::EmbeddedConfig config = ostrel::embedded_config();
    ASSERT_TRUE(config.build.dev_url.has_value());
    const veneer::Url& url = *config.build.dev_url;
    EXPECT_EQ(url.scheme(), "http");
    EXPECT_EQ(url.host(), "localhost");
    EXPECT_EQ(url.port(), 5173);
    EXPECT_EQ(url.path(), "/");
    EXPECT_EQ(url.query(), std::nullopt);
}

TEST(EmbeddedConfig, PagesComeFromTheEmbeddedFolder) {
    // A folder, not an address: the shell serves the pages from the asset table.
    const veneer::EmbeddedConfig config = ostrel::embedded_config();
    ASSERT_TRUE(config.build.frontend_dist.has_value());
    // get_if yields null when the variant holds its other alternative, so the ASSERT_NE stops the
    // test before the pointer is dereferenced.
    const auto* folder = std::get_if<veneer::FrontendFolder>(&*config.build.frontend_dist);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->path, "../desktop");
}

// disable_csp_modification is a variant of a flag or a directive list. Only the flag form set to
// false passes, which leaves csp_header free to add hashes and nonces.
TEST(EmbeddedConfig, ShellAddsNothingToPagesButHashesAndNonces) {
    const veneer::SecurityConfig security = ostrel::embedded_config().app.security;
    EXPECT_FALSE(security.freeze_prototype);
    ASSERT_TRUE(std::holds_alternative<bool>(security.disable_csp_modification));
    EXPECT_FALSE(std::get<bool>(security.disable_csp_modification));
    EXPECT_FALSE(security.dev_csp.has_value());
    EXPECT_FALSE(security.asset_protocol.enable);
    EXPECT_TRUE(std::holds_alternative<veneer::PlainBridge>(security.pattern));
    EXPECT_TRUE(security.capabilities.empty());
    EXPECT_FALSE(security.headers.has_value());
}

// An empty window list, no tray icon, no global API object and no plugins.
TEST(EmbeddedConfig, DescribesNothingTheShellWouldCreate) {
    const veneer::EmbeddedConfig config = ostrel::embedded_config();
    EXPECT_TRUE(config.app.windows.empty());
    EXPECT_FALSE(config.app.tray_icon.has_value());
    EXPECT_FALSE(config.app.global_api_object);
    EXPECT_TRUE(config.plugins.empty());
}

// The description is compared byte for byte, including the accented UTF-8 character.
TEST(PackageMetadata, Texts) {
    const veneer::PackageMetadata package = ostrel::package_metadata();
    EXPECT_EQ(package.name, "Ostrel");
    EXPECT_EQ(package.authors, "Ostrel");
    EXPECT_EQ(package.description, "Ostrel para Mac: facturas, gastos e impuestos del autónomo");
    EXPECT_EQ(package.code_name, "ostrel");
}

// After the fields are checked one by one, the version is compared with Version::parse of the same
// text and printed back with to_string, so parsing, equality and formatting all have to agree.
TEST(PackageMetadata, VersionIsOneZeroOne) {
    const veneer::Version& version = ostrel::package_metadata().version;
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.minor, 0u);
    EXPECT_EQ(version.patch, 1u);
    EXPECT_TRUE(version.pre_release.empty());
    EXPECT_TRUE(version.build_metadata.empty());
    const auto expected = veneer::Version::parse("1.0.1");
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(version, expected.value());
    EXPECT_EQ(version.to_string(), "1.0.1");
}

// One RGBA sample. The defaulted == and the printer let EXPECT_EQ compare pixels and report a
// mismatch readably.
struct Pixel {
    std::uint8_t red, green, blue, alpha;
    friend bool operator==(const Pixel&, const Pixel&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Pixel& p) {
        // Each channel is cast to int because a uint8_t would print as a character.
        return out << '(' << int(p.red) << ", " << int(p.green) << ", " << int(p.blue) << ", "
                   << int(p.alpha) << ')';
    }
};

// The pixels are stored row-major at four bytes each, so the offset is (y * width + x) * 4. For
// (16, 16) in a 32-wide icon that is (16 * 32 + 16) * 4 = 2112. size_t{y} widens the value before
// the multiplication. Callers keep x below the width and y below the height.
Pixel pixel_at(const veneer::DefaultWindowIcon& icon, std::uint32_t x, std::uint32_t y) {
    const auto at = icon.rgba.subspan((std::size_t{y} * icon.width + x) * 4, 4);
    return {at[0], at[1], at[2], at[3]};
}

// Black is the darkest shade: (0, 255, 171) scaled by one factor, each channel rounded.
bool is_shade_of_green(const Pixel& p) {
    // Pure green-blue is in the ratio 255:171. The ratio is cross-multiplied to avoid division,
    // and a slack of 255 allows for each channel's rounding. For (0, 128, 86): 255 * 86 = 21930
    // and 171 * 128 = 21888, which differ by 42 and pass. Black gives 0.
    return p.red == 0 && std::abs(255 * int(p.blue) - 171 * int(p.green)) <= 255;
}

TEST(DefaultWindowIcon, IsThirtyTwoPixelsSquare) {
    const veneer::DefaultWindowIcon icon = ostrel::default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 4096 = 32 * 32 pixels at 4 bytes each.
    EXPECT_EQ(icon.rgba.size(), 4096u);
}

TEST(DefaultWindowIcon, RefersToStaticPixels) {
    // Two separate calls must return the same data pointer, which shows the span refers to fixed
    // pixels and not to a buffer made per call.
    EXPECT_EQ(ostrel::default_window_icon().rgba.data(), ostrel::default_window_icon().rgba.data());
}

TEST(DefaultWindowIcon, CentreIsOpaqueGreen) {
    EXPECT_EQ(pixel_at(ostrel::default_window_icon(), 16, 16), (Pixel{0, 255, 171, 255}));
}

// The three outer rows and columns on each side, corners included.
TEST(DefaultWindowIcon, CornersAndMarginAreTransparent) {
    const veneer::DefaultWindowIcon icon = ostrel::default_window_icon();
    for (std::uint32_t i = 0; i < 32; ++i) {
        // i runs along the edge, while edge picks each of the three outermost rows and columns on
        // both sides. Each pair of checks covers one row and one column.
        for (const std::uint32_t edge : {0u, 1u, 2u, 29u, 30u, 31u}) {
            EXPECT_EQ(pixel_at(icon, i, edge).alpha, 0) << "row " << edge << ", column " << i;
            EXPECT_EQ(pixel_at(icon, edge, i).alpha, 0) << "column " << edge << ", row " << i;
        }
    }
}

TEST(DefaultWindowIcon, EveryVisiblePixelIsBlackOrAShadeOfGreen) {
    const veneer::DefaultWindowIcon icon = ostrel::default_window_icon();
    for (std::uint32_t y = 0; y < icon.height; ++y) {
        for (std::uint32_t x = 0; x < icon.width; ++x) {
            const Pixel p = pixel_at(icon, x, y);
            // Fully transparent pixels are skipped, so their colour bytes are not constrained.
            if (p.alpha == 0) {
                continue;
            }
            EXPECT_TRUE(is_shade_of_green(p)) << x << ", " << y << ": " << p;
            // Green only on opaque black, so the diamond's smoothed edge never shows through.
            if (p.alpha < 255) {
                EXPECT_EQ(p.green, 0) << x << ", " << y << ": " << p;
            }
        }
    }
}

TEST(DefaultWindowIcon, DiamondIsFourteenPixelsTipToTip) {
    const veneer::DefaultWindowIcon icon = ostrel::default_window_icon();
    int across = 0, down = 0;
    for (std::uint32_t i = 0; i < 32; ++i) {
        // Only pixels with non-zero green count, so the black square and the transparent margin on
        // row 16 and column 16 are not included.
        across += pixel_at(icon, i, 16).green > 0 ? 1 : 0;
        down += pixel_at(icon, 16, i).green > 0 ? 1 : 0;
    }
    EXPECT_EQ(across, 14);
    EXPECT_EQ(down, 14);
    EXPECT_EQ(pixel_at(icon, 9, 16).alpha, 255);  // the tip lies on the black square
}

// The width and height in a PNG's header chunk, which always comes first.
std::array<std::uint32_t, 2> png_size(const std::filesystem::path& file) {
    // The first 24 bytes are the 8-byte signature, the 4-byte chunk length, the 4-byte chunk type
    // at offset 12, then the width at 16 and the height at 20. The signature itself is not
    // checked.
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 24> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    // Reads four bytes most significant first, so the bytes 00 00 00 20 give 32.
    const auto big_endian = [&](std::size_t at) {
        return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 |
               std::uint32_t{head[at + 2]} << 8 | std::uint32_t{head[at + 3]};
    };
    // A missing or short file, or a first chunk other than IHDR, yields {0, 0}, which fails every
    // size comparison.
    if (!in || std::string_view(reinterpret_cast<const char*>(head.data()) + 12, 4) != "IHDR") {
        return {0, 0};
    }
    return {big_endian(16), big_endian(20)};
}

// The names must match in this order, and each one, resolved from OSTREL_SOURCE_DIR, must be an
// existing regular file.
TEST(BundleIcons, ConfigurationNamesTheCommittedFiles) {
    const veneer::EmbeddedConfig config = ostrel::embedded_config();
    const std::vector<std::string> expected = {"icons/32x32.png", "icons/128x128.png",
                                               "icons/128x128@2x.png", "icons/icon.icns",
                                               "icons/icon.ico"};
    EXPECT_EQ(config.bundle.icons, expected);
    for (const std::string& icon : config.bundle.icons) {
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::path(OSTREL_SOURCE_DIR) / icon))
            << icon;
    }
}

// Only the three PNGs are measured, because png_size reads the PNG header alone. The @2x file
// holds twice 128, which is 256.
TEST(BundleIcons, PicturesHaveTheSizesTheirNamesGive) {
    const std::filesystem::path icons = std::filesystem::path(OSTREL_SOURCE_DIR) / "icons";
    EXPECT_EQ(png_size(icons / "32x32.png"), (std::array<std::uint32_t, 2>{32, 32}));
    EXPECT_EQ(png_size(icons / "128x128.png"), (std::array<std::uint32_t, 2>{128, 128}));
    EXPECT_EQ(png_size(icons / "128x128@2x.png"), (std::array<std::uint32_t, 2>{256, 256}));
}

}  // namespace
