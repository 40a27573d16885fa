#include "veneer/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using veneer::Version;

class ValidVersion : public testing::TestWithParam<const char*> {};

// What parses serialises back to the same text.
TEST_P(ValidVersion, ParsesAndRoundTrips) {
    const auto version = Version::parse(GetParam());
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(version->to_string(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Texts, ValidVersion,
                         testing::Values("0.0.0", "1.0.1", "10.20.30", "1.0.0-alpha",
                                         "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
                                         "1.0.0-x-y-z.--", "1.0.0-alpha+001",
                                         "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                                         "1.0.0+21AF26D3----117B344092BD", "1.0.0-0A.is.legal",
                                         "18446744073709551615.0.0",
                                         "1.0.0-99999999999999999999999"));

class InvalidVersion : public testing::TestWithParam<const char*> {};

TEST_P(InvalidVersion, IsRefusedWithItsText) {
    const auto version = Version::parse(GetParam());
    ASSERT_FALSE(version) << GetParam();
    EXPECT_NE(version.error().message.find(GetParam()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Texts, InvalidVersion,
                         testing::Values("", "1", "1.0", "1.0.", ".0.1", "1..1", "01.0.1", "1.00.1",
                                         "1.0.01", "1.0.1-", "1.0.1+", "1.0.1-alpha..1",
                                         "1.0.1-.alpha", "1.0.1-alpha.", "1.0.1+build..1",
                                         "1.0.1-01", "1.0.1-alpha.007", "1.0.1 ", " 1.0.1",
                                         "v1.0.1", "1.0.1.2", "1.0.1x", "1.0.1-al_pha", "1.0.1-é",
                                         "1.0.1+b+c", "18446744073709551616.0.0",
                                         "1.99999999999999999999.0", "-1.0.1", "+1.0.1", "1.0.+1"));

TEST(Version, PackageVersionIsOneZeroOneWithoutPreRelease) {
    const auto version = Version::parse("1.0.1");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 1u);
    EXPECT_EQ(version->minor, 0u);
    EXPECT_EQ(version->patch, 1u);
    EXPECT_TRUE(version->pre_release.empty());
    EXPECT_TRUE(version->build_metadata.empty());
    EXPECT_EQ(version.value(), (Version{1, 0, 1, {}, {}}));
    EXPECT_NE(version.value(), (Version{1, 0, 1, {"rc"}, {}}));
}

TEST(Version, KeepsIdentifiersApart) {
    const auto version = Version::parse("2.3.4-rc.1+linux.x86-64");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(version->build_metadata, (std::vector<std::string>{"linux", "x86-64"}));
}

// The precedence chain of the standard, each version below the next.
TEST(Version, OrdersByPrecedence) {
    const std::vector<const char*> ascending = {
        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
        "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0",
        "10.0.0",
    };
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        const auto lower = Version::parse(ascending[i]);
        const auto higher = Version::parse(ascending[i + 1]);
        ASSERT_TRUE(lower && higher);
        EXPECT_LT(lower.value(), higher.value()) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(higher.value(), lower.value()) << ascending[i + 1] << " > " << ascending[i];
    }
}

TEST(Version, IgnoresBuildMetadataInPrecedence) {
    const auto plain = Version::parse("1.0.1");
    const auto built = Version::parse("1.0.1+20240101");
    ASSERT_TRUE(plain && built);
    EXPECT_EQ(plain.value(), built.value());
    EXPECT_EQ(plain.value() <=> built.value(), std::strong_ordering::equal);
}

TEST(Version, ComparesLongNumericIdentifiersAsNumbers) {
    const auto shorter = Version::parse("1.0.0-99999999999999999999");
    const auto longer = Version::parse("1.0.0-100000000000000000000");
    ASSERT_TRUE(shorter && longer);
    EXPECT_LT(shorter.value(), longer.value());
}

}  // namespace
