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
    const raw = isBytes(args);
    const body = raw ? args : JSON.stringify(args === undefined ? {} : args);
    const sent = raw ? "application/octet-stream" : "application/json";
    // Most commands carry no headers of their own: a plain record then costs
    // the engine less than a Headers object.
    let headers;
    if (options && options.headers) {
      headers = new Headers(options.headers);
      headers.set("Content-Type", sent);
    } else {
      headers = { "Content-Type": sent };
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
