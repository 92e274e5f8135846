// The platform's page side of the command channel, added first to the top
// frame of every window built for the shell's own pages.
//
// window.__pnHost.invoke(cmd, args, options) sends one command to the shell:
// a POST to pnipc://localhost/{cmd}; `args` goes as JSON (none: {}) or, when it
// is an ArrayBuffer, a typed array or a DataView, as raw bytes; options.headers
// are added to the request. The promise resolves with the JSON value (null
// included) or, for a raw answer, a Uint8Array; it rejects with the error text.
//
// WebKit runs a window's initialization scripts in the popups it opens too;
// a document with an opener is a popup's, and gets no invoke function.
(() => {
  "use strict";
  if (window.opener || Object.prototype.hasOwnProperty.call(window, "__pnHost")) return;
  const endpoint = "pnipc://localhost/";
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  async function invoke(cmd, args, options) {
    const headers = new Headers((options && options.headers) || {});
    let body;
    if (isBytes(args)) {
      body = args;
      headers.set("Content-Type", "application/octet-stream");
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers.set("Content-Type", "application/json");
    }
    const response = await fetch(endpoint + encodeURIComponent(String(cmd)), { method: "POST", headers, body });
    const type = (response.headers.get("Content-Type") || "").toLowerCase();
    if (response.ok && type.startsWith("application/octet-stream")) {
      return new Uint8Array(await response.arrayBuffer());
    }
    const text = await response.text();
    let value;
    try {
      value = JSON.parse(text);
    } catch (_) {
      value = text;
    }
    if (response.ok) return value;
    throw value;
  }

  Object.defineProperty(window, "__pnHost", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
