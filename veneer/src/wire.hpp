// What the window and the shell's web-process extension say to each other: the names of their
// messages, the members of a message's parameters (a dictionary of variants, a{sv}) and the
// extension's setup. Plain constants, shared by both sides.
#pragma once

#include <cstddef>

namespace veneer::wire {

// A page's call, {key: s, document: s, address: s, body: ay} or, for a text of more than
// inline_text_size bytes, {key, document, address, file: h} with the text in a sealed memory file
// (the message's one descriptor), so that no large text passes through the window's thread. The
// body is the call's JSON text in UTF-8; the document names the top frame's document that made
// the call, uniquely within the run (its calls are answered in order; another document's need not
// wait for them); the address is that document's own, taken when the call was made. The window
// answers with a string, the answer's JSON text.
inline constexpr char call_message[] = "veneer:call";
// Sent once for every page the extension sets up, {key: s}: the window knows that the pages it
// shows have their bridge.
inline constexpr char hello_message[] = "veneer:hello";
// A download link to a blob: or data: address clicked in the top page,
// {key: s, length: t, digest: ay}: the address's length in bytes and its SHA-256 digest.
inline constexpr char note_message[] = "veneer:note";
inline constexpr char answer_message[] = "veneer:answer";

inline constexpr char key_member[] = "key";
inline constexpr char body_member[] = "body";
inline constexpr char document_member[] = "document";
inline constexpr char address_member[] = "address";
inline constexpr char file_member[] = "file";
inline constexpr char length_member[] = "length";
inline constexpr char digest_member[] = "digest";
inline constexpr std::size_t digest_size = 32;

// Texts up to this size travel in the message and are decoded where they arrive: a hop to another
// thread costs more than reading them.
inline constexpr std::size_t inline_text_size = 64 * 1024;

// The extension's initialization data: the invoke key, the largest call text in bytes, and the
// shell's page scripts, each the source of a function of (send, note).
inline constexpr char setup_type[] = "(stas)";

inline constexpr char too_large_answer[] =
    R"({"ok":false,"error":"invalid bridge message: larger than 160 MiB"})";

}  // namespace veneer::wire
