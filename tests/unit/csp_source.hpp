// The tests' own computation of a script's policy source, independent of the generator's.
#pragma once

#include <glib.h>

#include <memory>
#include <string>
#include <string_view>

// Hashes the text's bytes with GLib's SHA-256, base64-encodes the 32-byte digest and wraps it in
// quotes as a 'sha256-…' policy source. The unique_ptrs free the checksum and the encoded text on
// return.
inline std::string sha256_source(std::string_view text) {
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(
        g_checksum_new(G_CHECKSUM_SHA256), &g_checksum_free);
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(text.data()),
                      static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize size = sizeof digest;
    g_checksum_get_digest(checksum.get(), digest, &size);
    std::unique_ptr<gchar, decltype(&g_free)> encoded(g_base64_encode(digest, size), &g_free);
    return "'sha256-" + std::string(encoded.get()) + "'";
}
