/*
 * Computes the SHA-256 digest of a text's bytes with GLib's checksum functions; the checksum is
 * freed by unique_ptr on return.
 */
#include "digest.hpp"

#include <glib.h>

#include <memory>

namespace veneer {

Digest digest_of(std::string_view text) {
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(
        g_checksum_new(G_CHECKSUM_SHA256), &g_checksum_free);
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(text.data()),
                      static_cast<gssize>(text.size()));
    Digest digest{};
    // size goes in as the buffer's room and comes back as the count of bytes written.
    gsize size = digest.size();
    g_checksum_get_digest(checksum.get(), digest.data(), &size);
    return digest;
}

}  // namespace veneer
