// The page's desktop interface, window.plenwickDesktop (version 1), and the
// four hooks through which the shell pushes news into the page.
//
// Runs as an initialization script at the creation of every document of the
// top frame of the windows the shell builds for its own pages, after the
// shell flags script and before any script of the page. It talks to the shell
// only through the platform's page-side invoke function,
// window.__pnHost.invoke(command, args, options), which returns a promise of
// the command's answer (a JSON value, null, a Uint8Array, or a rejection
// whose value is the error text).
//
// Everything it keeps lives in this function, for the life of the document;
// it defines no global other than plenwickDesktop and the four hooks.
(function () {
  "use strict";

  if (window.top !== window || "plenwickDesktop" in window) return;

  var host = window.__pnHost;
  var invoke = host === undefined || host === null ? undefined : host.invoke;
  if (typeof invoke !== "function") return;

  // ---- Talking to the shell -----------------------------------------------

  // Sends exactly the arguments given: a member without an argument value
  // sends the command without one.
  function send(command, args, options) {
    if (options !== undefined) return invoke.call(host, command, args, options);
    if (args !== undefined) return invoke.call(host, command, args);
    return invoke.call(host, command);
  }

  // The one translation of a command's failure: an Error whose code is the
  // lower-case prefix of the shell's text, or "error".
  function commandError(reason) {
    var message;
    if (typeof reason === "string") {
      message = reason;
    } else if (reason !== undefined && reason !== null && reason.message !== undefined &&
               reason.message !== null && reason.message !== "") {
      message = String(reason.message);
    } else {
      message = String(reason);
    }
    var match = /^([a-z_]+): /.exec(message);
    var error = new Error(message);
    error.code = match ? match[1] : "error";
    return error;
  }

  // A command whose answer the page awaits; rejections are translated.
  function call(command, args, options) {
    var pending;
    try {
      pending = Promise.resolve(send(command, args, options));
    } catch (e) {
      pending = Promise.reject(e);
    }
    return pending.then(undefined, function (reason) {
      throw commandError(reason);
    });
  }

  // A command sent for its effect alone: its failure is ignored.
  function notify(command, args) {
    try {
      Promise.resolve(send(command, args)).then(undefined, function () {});
    } catch (e) {
      // ignored, like a rejection
    }
  }

  // ---- Values ---------------------------------------------------------------

  function bytesOf(data) {
    if (data instanceof Uint8Array) return data;
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    throw new TypeError("writeFile needs bytes (Uint8Array)");
  }

  function isBytes(data) {
    return ArrayBuffer.isView(data) || data instanceof ArrayBuffer;
  }

  function asUint8Array(answer) {
    return answer instanceof Uint8Array ? answer : new Uint8Array(answer);
  }

  function options(o) {
    return o === undefined || o === null ? {} : o;
  }

  function textOr(value, fallback) {
    return value ? String(value) : fallback;
  }

  function listener(value) {
    return typeof value === "function" ? value : null;
  }

  var encoder = new TextEncoder();
  var decoder = new TextDecoder();

  // ---- Listeners and the hooks ----------------------------------------------

  var openListener = null;
  var waitingBatches = [];
  var accountListener = null;
  var windowsListener = null;
  var controlListener = null;

  function windowsHook(event) {
    var l = windowsListener;
    if (l) l(event);
  }

  function controlHook(id, message, session) {
    var replied = false;
    function reply(answer) {
      if (replied) return;
      replied = true;
      notify("pn_control_reply", { id: id, answer: answer === undefined ? null : answer });
    }
    var l = controlListener;
    if (!l) {
      replied = true;
      notify("pn_control_reply", { id: id, answer: null, missing: true });
      return;
    }
    try {
      l(message, session, reply);
    } catch (e) {
      reply({
        jsonrpc: "2.0",
        id: message && message.id !== undefined ? message.id : null,
        error: { code: -32603, message: "Internal error" },
      });
    }
  }

  function accountHook(status) {
    var l = accountListener;
    if (l) l(status);
  }

  function openHook(paths) {
    if (!Array.isArray(paths) || paths.length === 0) return;
    var batch = Array.prototype.slice.call(paths);
    var l = openListener;
    if (l) l(batch);
    else waitingBatches.push(batch);
  }

  function defineHook(name, fn) {
    Object.defineProperty(window, name, { value: fn, writable: false, enumerable: false, configurable: false });
  }

  defineHook("__pnDesktopWindows", windowsHook);
  defineHook("__pnDesktopControl", controlHook);
  defineHook("__pnDesktopAccount", accountHook);
  defineHook("__pnDesktopOpen", openHook);

  // ---- The cloud proxy --------------------------------------------------------

  // The shell's answer: a 16-bit status and a 32-bit length N (both
  // big-endian), N bytes of UTF-8 JSON (the headers), then the body.
  function readCloudReply(answer) {
    var bytes = asUint8Array(answer);
    var view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    var status = view.getUint16(0);
    var length = view.getUint32(2);
    var headers = JSON.parse(decoder.decode(bytes.subarray(6, 6 + length)));
    var body = bytes.slice(6 + length);
    return {
      status: status,
      headers: headers,
      body: body,
      json: function () {
        return JSON.parse(decoder.decode(body));
      },
    };
  }

  function cloudRequest(o) {
    o = options(o);
    var method = o.method ? String(o.method).toUpperCase() : "GET";
    var body = o.body;
    var bytes;
    var contentType;
    if (body === undefined || body === null) {
      bytes = new Uint8Array(0);
      contentType = textOr(o.contentType, "application/octet-stream");
    } else if (typeof body === "string") {
      bytes = encoder.encode(body);
      contentType = textOr(o.contentType, "text/plain; charset=utf-8");
    } else if (isBytes(body)) {
      bytes = bytesOf(body);
      contentType = textOr(o.contentType, "application/octet-stream");
    } else {
      bytes = encoder.encode(JSON.stringify(body));
      contentType = "application/json";
    }
    var headers = {
      "x-pn-method": method,
      "x-pn-path": textOr(o.path, ""),
      "x-pn-content-type": contentType,
    };
    return call("pn_cloud_request", bytes, { headers: headers }).then(readCloudReply);
  }

  // ---- The interface ------------------------------------------------------------

  function dialogFilters(o) {
    return o.filters || [];
  }

  function dialogTitle(o) {
    return o.title || null;
  }

  var desktop = {
    version: 1,
    openDialog: function (o) {
      o = options(o);
      return call("pn_open_dialog", {
        opts: { multiple: Boolean(o.multiple), filters: dialogFilters(o), title: dialogTitle(o) },
      });
    },
    saveDialog: function (o) {
      o = options(o);
      return call("pn_save_dialog", {
        opts: { defaultPath: o.defaultPath || null, filters: dialogFilters(o), title: dialogTitle(o) },
      });
    },
    openFolderDialog: function (o) {
      o = options(o);
      return call("pn_open_folder_dialog", { opts: { title: dialogTitle(o) } });
    },
    readFile: function (path) {
      return call("pn_read_file", { path: String(path) }).then(asUint8Array);
    },
    writeFile: function (path, data) {
      var bytes;
      try {
        bytes = bytesOf(data);
      } catch (e) {
        return Promise.reject(e);
      }
      var headers = { "x-pn-path": encodeURIComponent(String(path)) };
      return call("pn_write_file", bytes, { headers: headers }).then(function () {
        return undefined;
      });
    },
    stat: function (path) {
      return call("pn_stat", { path: String(path) });
    },
    listDir: function (path) {
      return call("pn_list_dir", { path: String(path) });
    },
    launchFiles: function () {
      return call("pn_launch_files");
    },
    onOpenFiles: function (cb) {
      openListener = listener(cb);
      while (openListener && waitingBatches.length > 0) {
        var l = openListener;
        l(waitingBatches.shift());
      }
    },
    info: function () {
      return call("pn_info");
    },
    account: Object.freeze({
      status: function () {
        return call("pn_account_status");
      },
      signIn: function () {
        return call("pn_account_sign_in");
      },
      cancel: function () {
        return call("pn_account_cancel");
      },
      signOut: function () {
        return call("pn_account_sign_out");
      },
      openDevicePage: function () {
        return call("pn_account_open_device");
      },
      open: function () {
        return call("pn_account_window");
      },
      closeWindow: function () {
        return call("pn_close_window");
      },
      onChange: function (cb) {
        accountListener = listener(cb);
      },
    }),
    cloud: Object.freeze({
      request: cloudRequest,
    }),
    windows: Object.freeze({
      open: function (o) {
        o = options(o);
        var given = o.paths || [];
        if (!Array.isArray(given)) throw new TypeError("windows.open needs paths as an array");
        var paths = [];
        for (var i = 0; i < given.length; i++) paths.push(String(given[i]));
        return call("pn_windows_open", {
          args: { app: textOr(o.app, ""), paths: paths, search: textOr(o.search, "") },
        });
      },
      list: function () {
        return call("pn_windows_list");
      },
      focus: function (id) {
        return call("pn_windows_focus", { id: String(id) });
      },
      focusHub: function () {
        return call("pn_windows_focus_hub");
      },
      closeSelf: function () {
        return call("pn_close_window");
      },
      onChange: function (cb) {
        windowsListener = listener(cb);
      },
    }),
    control: Object.freeze({
      start: function () {
        return call("pn_control_start");
      },
      stop: function () {
        return call("pn_control_stop");
      },
      server: function () {
        return call("pn_control_server");
      },
      newToken: function () {
        return call("pn_control_new_token");
      },
      dropSession: function (id) {
        return call("pn_control_drop_session", { id: String(id) });
      },
      onRequest: function (cb) {
        controlListener = listener(cb);
      },
    }),
    updates: Object.freeze({
      status: function () {
        return call("pn_updates_status");
      },
      check: function () {
        return call("pn_updates_check");
      },
      setAuto: function (on) {
        return call("pn_updates_set_auto", { on: Boolean(on) });
      },
    }),
  };

  // The shell flags: sign-in off removes account and cloud; outside suite
  // mode windows and control go. A document without flags keeps account and
  // cloud and loses windows and control.
  var flags = window.__pnShellFlags;
  if (flags === undefined || flags === null) flags = {};
  if (flags.account === false) {
    delete desktop.account;
    delete desktop.cloud;
  }
  if (flags.suite !== true) {
    delete desktop.windows;
    delete desktop.control;
  }

  Object.defineProperty(window, "plenwickDesktop", {
    value: Object.freeze(desktop),
    enumerable: true,
    writable: false,
    configurable: false,
  });

  // The window follows the page's element fullscreen.
  document.addEventListener("fullscreenchange", function () {
    notify("pn_set_fullscreen", { on: document.fullscreenElement !== null && document.fullscreenElement !== undefined });
  });
})();
