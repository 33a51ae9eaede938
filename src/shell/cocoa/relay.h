// The backend's half of the command bridge on WKWebView, injected at document start into the
// top-level frame only. The page API (assets/page_api.js) talks to it through DOM events on the
// document (qor-desktop-invoke, qor-desktop-reply, qor-desktop-event).
//
// macOS 11 and later: the relay lives in a content world of its own, the only world where the
// message handler exists, and the handler answers each call's promise itself. macOS 10.13 to
// 10.15 have no content worlds: the relay lives in the page's world, numbers its calls, and the
// native side answers by evaluating __qorBridgeReply(call, text) in the same document.
//
// Both are written for the engine of an un-updated 10.13 (Safari 11): window rather than
// globalThis, no String.prototype.toWellFormed, no regular-expression lookbehind.
#pragma once

namespace qor::shell::cocoa {

inline constexpr const char* kBridgeWorld = "qor-bridge";
inline constexpr const char* kMessageHandler = "qor";

#define QOR_RELAY_COMMON                                                                     \
  "const wellFormed = (s) => {\n"                                                            \
  "  // A lone surrogate would not survive the way to native code.\n"                        \
  "  let out = '';\n"                                                                        \
  "  for (let i = 0; i < s.length; i++) {\n"                                                 \
  "    const c = s.charCodeAt(i);\n"                                                         \
  "    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.length) {\n"                              \
  "      const d = s.charCodeAt(i + 1);\n"                                                   \
  "      if (d >= 0xDC00 && d <= 0xDFFF) { out += s[i] + s[i + 1]; i++; continue; }\n"       \
  "    }\n"                                                                                  \
  "    out += (c >= 0xD800 && c <= 0xDFFF) ? '\\uFFFD' : s[i];\n"                            \
  "  }\n"                                                                                    \
  "  return out;\n"                                                                          \
  "};\n"                                                                                     \
  "let token = typeof window.__qorToken === 'string' ? window.__qorToken : null;\n"          \
  "// One text, split natively (shell/shell.h); the engine names the origin.\n"              \
  "const callText = (m) =>\n"                                                                \
  "  wellFormed(token + '\\n\\n' + m.name.length + '\\n' + m.name + '\\n' + m.args);\n"      \
  "let queue = [];\n"                                                                        \
  "const reply = (id, text) => document.dispatchEvent(new CustomEvent('qor-desktop-reply', " \
  "{detail: id + '\\n' + text}));\n"                                                         \
  "window.__qorSetToken = (t) => {\n"                                                        \
  "  token = t;\n"                                                                           \
  "  const q = queue;\n"                                                                     \
  "  queue = [];\n"                                                                          \
  "  q.forEach(send);\n"                                                                     \
  "};\n"                                                                                     \
  "document.addEventListener('qor-desktop-invoke', (e) => {\n"                               \
  "  let m;\n"                                                                               \
  "  try { m = JSON.parse(e.detail); } catch (x) { return; }\n"                              \
  "  if (m === null || typeof m !== 'object' || typeof m.id !== 'number') return;\n"         \
  "  if (typeof m.name !== 'string' || typeof m.args !== 'string') {\n"                      \
  "    reply(m.id, JSON.stringify({ok: false, error: 'invalid call: the name and the "       \
  "arguments must be text'}));\n"                                                            \
  "    return;\n"                                                                            \
  "  }\n"                                                                                    \
  "  if (token === null) queue.push(m); else send(m);\n"                                     \
  "});\n"                                                                                    \
  "window.__qorDeliver = (t, event, payload) => {\n"                                         \
  "  if (t !== token) return;\n"                                                             \
  "  document.dispatchEvent(new CustomEvent('qor-desktop-event', {detail: "                  \
  "JSON.stringify({event, payload: JSON.parse(payload)})}));\n"                              \
  "};\n"

// macOS 11+: postMessage answers with a promise.
inline constexpr const char* kRelayWithReply =
    "(() => {\n"
    "const handler = window.webkit.messageHandlers.qor;\n"
    "const send = (m) => handler.postMessage(callText(m)).then(\n"
    "  (text) => reply(m.id, text),\n"
    "  (err) => reply(m.id, JSON.stringify({ok: false, error: String(err && err.message || "
    "err)})));\n" QOR_RELAY_COMMON "})();";

// macOS 10.13 to 10.15: the call's number travels with it, and the answer comes back by script.
inline constexpr const char* kRelayPageWorld =
    "(() => {\n"
    "const handler = window.webkit.messageHandlers.qor;\n"
    "const pending = new Map();\n"
    "let next = 0;\n"
    "const send = (m) => {\n"
    "  const call = ++next;\n"
    "  pending.set(call, m.id);\n"
    "  handler.postMessage(call + '\\n' + callText(m));\n"
    "};\n"
    "window.__qorBridgeReply = (call, text) => {\n"
    "  if (!pending.has(call)) return;\n"
    "  const id = pending.get(call);\n"
    "  pending.delete(call);\n"
    "  reply(id, text);\n"
    "};\n" QOR_RELAY_COMMON "})();";

#undef QOR_RELAY_COMMON

}  // namespace qor::shell::cocoa
