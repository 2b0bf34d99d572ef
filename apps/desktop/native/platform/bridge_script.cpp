/*
 * Builds the JavaScript through which a page and the native host talk. The template installs the
 * page's host object, which sends requests with a number and the page's token; the other functions
 * make the calls that bring answers and events back to `_reply` and `_emit`. Both directions back
 * have two forms: a function body whose values arrive as arguments, and a complete script with the
 * values written into its source. These calls first test that the host object exists, so a
 * document without the bridge ignores them. Nothing here keeps state between calls.
 */
#include "platform/bridge_script.hpp"

#include "platform/json_text.hpp"

namespace mirl::desktop::platform {
namespace {

// `__LABEL__`, `__TOKEN__` and `__RESTARTED__` are replaced by the window's
// label and this load's token as JSON strings and by true or false.
constexpr std::string_view kTemplate = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "mirl-app:" || location.host !== "localhost") return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirl;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  // The host made this token for this load and runs only messages that carry
  // it; its answers come back named by it and the request's number, so one
  // meant for a document since reloaded finds no taker. Sub-frames never see it.
  const page = __TOKEN__;
  const waiting = new Map();
  let last = 0;
  const send = (cmd, args) => {
    const id = ++last;
    const text = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args, id, page });
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      try {
        post(text);
      } catch (err) {
        waiting.delete(id);
        reject(err);
      }
    });
  };
  const answer = (token, id, text) => {
    if (token !== page) return;
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    let reply;
    try {
      reply = JSON.parse(text);
    } catch (err) {
      call.reject(err);
      return;
    }
    if (reply.ok) call.resolve(reply.value);
    else call.reject(reply.error);
  };
  const handlers = new Map();
  const host = {
    label: __LABEL__,
    invoke: (command, args) => send(command, args),
    listen: async (event, handler) => {
      const name = String(event);
      let set = handlers.get(name);
      const first = !set;
      if (first) {
        set = new Set();
        handlers.set(name, set);
      }
      const entry = { handler };
      set.add(entry);
      if (first) {
        try {
          await send("plugin:event|listen", { event: name });
        } catch (err) {
          set.delete(entry);
          if (set.size === 0 && handlers.get(name) === set) handlers.delete(name);
          throw err;
        }
      }
      let done = false;
      return () => {
        if (done) return;
        done = true;
        const current = handlers.get(name);
        if (!current || !current.delete(entry) || current.size > 0) return;
        handlers.delete(name);
        send("plugin:event|unlisten", { event: name }).catch(() => {});
      };
    },
    hideWindow: () => send("plugin:window|hide", {}).then(() => undefined),
    openDialog: (options) => send("plugin:dialog|open", options || {}),
    assetUrl: (path) => "mirl-asset://localhost/" + encodeURIComponent(path),
    _reply: answer,
    _emit: (name, payload) => {
      const set = handlers.get(name);
      if (!set) return;
      for (const entry of [...set]) {
        try {
          entry.handler(payload);
        } catch (err) {
          console.error(err);
        }
      }
    },
  };
  Object.defineProperty(window, "__MIRL_HOST__", {
    value: Object.freeze(host),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  // After the page's process died and the host loaded it again: a short word
  // on its own, outside the interface's tree.
  if (__RESTARTED__) {
    const show = () => {
      const note = document.createElement("div");
      note.setAttribute("role", "status");
      note.setAttribute("data-testid", "page-restarted");
      note.textContent = "页面进程意外退出，已重新载入";
      note.style.cssText = "position:fixed;left:50%;bottom:24px;transform:translateX(-50%);z-index:2147483647;" +
        "padding:8px 16px;border-radius:6px;background:rgba(32,32,32,.88);color:#fff;font:13px/1.4 sans-serif;" +
        "pointer-events:none";
      document.body.append(note);
      // Counted from the first frame drawn, so a slow start does not use it up.
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => note.remove(), 10000)));
    };
    if (document.body) show();
    else document.addEventListener("DOMContentLoaded", show, { once: true });
  }
})();
)JS";

}  // namespace

// Fills a copy of the template, replacing the first match of each placeholder. `__RESTARTED__`
// stands after the other two in the template, so neither the label nor the token may contain that
// name, or the flag would land inside the value.
std::string bridge_script(std::string_view label, std::string_view token, bool restarted) {
  std::string out(kTemplate);
  const auto fill = [&out](std::string_view name, const std::string& value) {
    // The placeholder has to be present: without a match, find gives npos and replace throws
    // std::out_of_range.
    const auto at = out.find(name);
    out.replace(at, name.size(), value);
  };
  // The quoted value brings its own quotation marks, so the template holds the bare name: the
  // label main ends up as label: "main".
  fill("__LABEL__", json_quote(label));
  fill("__TOKEN__", json_quote(token));
  // A bare word, because the script tests it with `if`, where the string "false" would count as
  // true.
  fill("__RESTARTED__", restarted ? "true" : "false");
  return out;
}

// For page ab, request 7 and the answer null this gives _reply("ab", 7, "null"). The page drops
// the call unless the token is its own and request 7 is still waiting, so a late or repeated
// answer has no effect.
std::string reply_script(std::string_view page, std::uint64_t id, std::string_view reply_json) {
  std::string out = "window.__MIRL_HOST__ && window.__MIRL_HOST__._reply(";
  out += json_quote(page);
  out += ", ";
  out += std::to_string(id);
  out += ", ";
  // As a string: the page parses it, so no answer text is ever script.
  out += json_quote(reply_json);
  out += ");";
  return out;
}

// The body reads `page`, `id` and `text` as plain variables, so the caller's arguments must have
// exactly these names. `id` must arrive as a number: the page looks it up in a Map, where the
// string "7" does not find the key 7.
std::string_view reply_call_body() { return "window.__MIRL_HOST__ && window.__MIRL_HOST__._reply(page, id, text);"; }

// An empty payload has to be passed as the text null, since JSON.parse("") throws before `_emit`
// is reached.
std::string_view emit_call_body() {
  return "window.__MIRL_HOST__ && window.__MIRL_HOST__._emit(name, JSON.parse(text));";
}

std::string emit_script(std::string_view name, std::string_view payload_json) {
  std::string out = "window.__MIRL_HOST__ && window.__MIRL_HOST__._emit(";
  out += json_quote(name);
  out += ", ";
  // The payload goes in as an expression, not as a quoted string, so it has to be complete JSON.
  // An empty one becomes null, because _emit("x", ) is a valid call as well but would hand the
  // handlers undefined.
  out.append(payload_json.empty() ? std::string_view("null") : payload_json);
  out += ");";
  return out;
}

}  // namespace mirl::desktop::platform
