// The asset interface through which the shell serves embedded pages, and the embedded table that
// answers it: brotli-compressed files and the content-security-policy hashes of the HTML pages,
// all static data fixed at build time (see tools/assetgen.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace veneer {

class App;

enum class CspHashKind { script, style };

struct CspHashEntry {
    CspHashKind kind;
    std::string_view source;  // "'sha256-" + base64 digest + "'"
};

struct StoredAsset {
    std::string_view key;                // "/" + path inside the page folder
    std::span<const std::uint8_t> data;  // a brotli stream
};

struct PageHashes {
    std::string_view key;
    std::span<const CspHashEntry> hashes;
};

// The global hashes first, then the page's own.
class PageHashList {
  public:
    PageHashList(std::span<const CspHashEntry> global, std::span<const CspHashEntry> page)
        : global_(global), page_(page) {}
    std::size_t size() const { return global_.size() + page_.size(); }
    const CspHashEntry& operator[](std::size_t i) const {
        return i < global_.size() ? global_[i] : page_[i - global_.size()];
    }
    template <class F>
    void for_each(F&& f) const {
        for (const auto& entry : global_)
            f(entry);
        for (const auto& entry : page_)
            f(entry);
    }

  private:
    std::span<const CspHashEntry> global_;
    std::span<const CspHashEntry> page_;
};

class Assets {
  public:
    virtual ~Assets() = default;
    virtual void on_app_setup(App& app) const = 0;
    // The file's decompressed bytes, or nothing for an unknown key or a damaged stream (never a
    // partial file). Keys match byte for byte.
    virtual std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const = 0;
    virtual std::span<const StoredAsset> list_stored() const = 0;
    virtual PageHashList hashes_for_page(std::string_view key) const = 0;
};

// Both spans are sorted by key in byte order. Every look-up decompresses anew: the table is
// static data and keeps no cache, so it is safe to share between threads.
struct EmbeddedAssetTable final : Assets {
    std::span<const StoredAsset> assets;
    std::span<const CspHashEntry> global_csp_hashes;
    std::span<const PageHashes> page_csp_hashes;

    EmbeddedAssetTable(std::span<const StoredAsset> a, std::span<const CspHashEntry> g,
                       std::span<const PageHashes> p)
        : assets(a), global_csp_hashes(g), page_csp_hashes(p) {}

    void on_app_setup(App&) const override {}
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override;
    std::span<const StoredAsset> list_stored() const override { return assets; }
    PageHashList hashes_for_page(std::string_view key) const override;
};

}  // namespace veneer
