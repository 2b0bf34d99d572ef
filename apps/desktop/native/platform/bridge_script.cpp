#include "platform/bridge_script.hpp"

#include "platform/json_text.hpp"

namespace mirl::desktop::platform {
namespace {

// `__LABEL__` is replaced by the window's label as a JSON string.
constexpr std::string_view kTemplate = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "mirl-app:" || location.host !== "localhost") return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirl;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const send = (cmd, args) =>
    post(JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args })).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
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
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view label) {
  std::string out(kTemplate);
  const auto at = out.find("__LABEL__");
  out.replace(at, 9, json_quote(label));
  return out;
}

std::string emit_script(std::string_view name, std::string_view payload_json) {
  std::string out = "window.__MIRL_HOST__ && window.__MIRL_HOST__._emit(";
  out += json_quote(name);
  out += ", ";
  out.append(payload_json.empty() ? std::string_view("null") : payload_json);
  out += ");";
  return out;
}

}  // namespace mirl::desktop::platform
