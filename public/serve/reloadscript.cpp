// The live-reload script. It speaks the LiveReload protocol (version 7)
// to the server it was loaded from, so that a LiveReload browser extension
// pointed at that server gets the same messages.
#include "serve/reloadscript.h"

#include "platform/hash.h"

// Holds the script that pages load for live reload, and gives out its bytes, its length and a
// version hashed from its text. In the browser the script opens a WebSocket to the server it came
// from, sends a hello, and acts on reload and error messages only once a hello has come back. A
// lost connection is tried again after 500 ms, then 1000, 2000 and 4000, up to 8000, and a new
// greeting resets the delay. The leaving flag stops further attempts until the browser shows the
// page again from its cache.
static constexpr char RELOAD_SCRIPT[] = R"js(// wox -SERVE: reloads this page when wox rebuilds it.
(function () {
  "use strict";
  if (window.__woxLiveReload) return;  // loaded twice: one connection is enough
  window.__woxLiveReload = true;

  var PROTOCOL = "http://livereload.com/protocols/official-7";
  var OVERLAY_ID = "wox-error-overlay";
  var FIRST_DELAY = 500;     // ms before connecting again after a drop,
  var LONGEST_DELAY = 8000;  // doubled up to this while the server is away

  // The server this script came from, whatever served the page itself.
  var script = document.currentScript;
  var server = script && script.src ? new URL(script.src) : window.location;
  var address = (server.protocol === "https:" ? "wss://" : "ws://") + server.host + "/livereload";

  var delay = FIRST_DELAY;
  var dropped = false;  // a connection the server had greeted was lost
  var leaving = false;  // the page is reloading or going away

  function connect() {
    if (leaving) return;
    var socket;
    try {
      socket = new WebSocket(address);
    } catch (error) {
      retry();
      return;
    }
    var greeted = false;
    socket.onopen = function () {
      socket.send(JSON.stringify({ command: "hello", protocols: [PROTOCOL] }));
    };
    socket.onmessage = function (event) {
      var message;
      try {
        message = JSON.parse(event.data);
      } catch (error) {
        return;
      }
      if (!message || typeof message.command !== "string") return;
      if (message.command === "hello") {
        greeted = true;
        delay = FIRST_DELAY;
        // Back after the server was gone: the page may have been rebuilt
        // meanwhile, and nobody was there to say so.
        if (dropped) reloadPage();
        return;
      }
      if (!greeted) return;
      if (message.command === "reload") {
        reload(message);
      } else if (message.command === "wox-errors") {
        showErrors(String(message.text));
      } else if (message.command === "wox-clear") {
        clearErrors();
      }
    };
    socket.onclose = function () {
      if (greeted) dropped = true;
      retry();
    };
  }

  function retry() {
    if (leaving) return;
    window.setTimeout(connect, delay);
    delay = Math.min(delay * 2, LONGEST_DELAY);
  }

  function reloadPage() {
    leaving = true;
    window.location.reload();
  }

  // A stylesheet that changed is swapped in place; anything else reloads.
  function reload(message) {
    var path = String(message.path || "");
    if (message.liveCSS && /\.css$/i.test(path)) {
      swapStylesheets(path);
    } else {
      reloadPage();
    }
  }

  function pathOf(href) {
    try {
      return decodeURIComponent(new URL(href, window.location.href).pathname);
    } catch (error) {
      return "";
    }
  }

  // How many parts at the end of two paths are the same.
  function sharedTail(a, b) {
    var x = a.split("/");
    var y = b.split("/");
    var n = 0;
    while (n < x.length && n < y.length) {
      var part = x[x.length - 1 - n];
      if (part === "" || part !== y[y.length - 1 - n]) break;
      n++;
    }
    return n;
  }

  function stylesheetLinks() {
    var links = document.getElementsByTagName("link");
    var found = [];
    for (var i = 0; i < links.length; i++) {
      var rel = (links[i].getAttribute("rel") || "").toLowerCase().split(/\s+/);
      if (rel.indexOf("stylesheet") >= 0 && links[i].href && !links[i].woxReplaced) {
        found.push(links[i]);
      }
    }
    return found;
  }

  // The links whose address ends most like the changed file's path; all of
  // them when none does (the file may be one another stylesheet imports).
  function swapStylesheets(path) {
    var links = stylesheetLinks();
    var best = 0;
    var chosen = [];
    links.forEach(function (link) {
      var shared = sharedTail(pathOf(link.href), path);
      if (shared > best) {
        best = shared;
        chosen = [];
      }
      if (shared === best && shared > 0) chosen.push(link);
    });
    (best > 0 ? chosen : links).forEach(swap);
  }

  // A copy of the link with a fresh address goes in after it; the old one
  // goes once the new sheet is there, so that the page never shows unstyled.
  function swap(link) {
    var url = new URL(link.href, window.location.href);
    url.searchParams.set("wox", String(Date.now()));
    var fresh = link.cloneNode(false);
    fresh.href = url.href;
    link.woxReplaced = true;
    var removeOld = function () {
      if (link.parentNode) link.parentNode.removeChild(link);
    };
    fresh.addEventListener("load", removeOld);
    fresh.addEventListener("error", removeOld);
    link.parentNode.insertBefore(fresh, link.nextSibling);
  }

  function showErrors(text) {
    var box = document.getElementById(OVERLAY_ID);
    if (!box) {
      box = document.createElement("div");
      box.id = OVERLAY_ID;
      box.title = "wox: the last build failed (click to hide)";
      box.style.cssText =
        "position:fixed;top:0;left:0;right:0;z-index:2147483647;box-sizing:border-box;" +
        "max-height:100%;overflow:auto;margin:0;padding:12px 16px;text-align:left;" +
        "background:#2d0a0a;color:#ffe4e4;border-bottom:3px solid #ff5c5c;" +
        "font:13px/1.45 monospace;white-space:pre-wrap;overflow-wrap:anywhere;";
      box.addEventListener("click", clearErrors);
      (document.body || document.documentElement).appendChild(box);
    }
    box.textContent = text;  // as text, never as markup
  }

  function clearErrors() {
    var box = document.getElementById(OVERLAY_ID);
    if (box && box.parentNode) box.parentNode.removeChild(box);
  }

  window.addEventListener("pagehide", function () {
    leaving = true;
  });
  window.addEventListener("pageshow", function (event) {
    if (!event.persisted) return;
    leaving = false;
    connect();
  });
  connect();
})();
)js";

// Runs over the script's text one byte at a time, so a change to the script, even in one of its
// comments, gives a new version in all but rare collisions. MakeEtag takes such a version: a
// page's ETag made with this one changes along with the script although the page's file did not.
// It is constexpr so that the result can be a constant of the program.
static constexpr uint32_t HashScript() {
  uint32_t hash = FNV32_OFFSET;
  // The bound leaves out the literal's ending NUL, so the hash covers exactly the bytes that
  // ReloadScriptLength counts.
  for (size_t i = 0; i + 1 < sizeof RELOAD_SCRIPT; ++i) {
    // The exclusive or comes before the multiplication, as in FNV-1a; the other order would give
    // other versions. The cast keeps a byte of 0x80 or more from being sign-extended where char is
    // signed, which would disturb the upper 24 bits. The product is meant to wrap at 32 bits.
    hash = (hash ^ static_cast<unsigned char>(RELOAD_SCRIPT[i])) * FNV32_PRIME;
  }
  // MakeEtag reads version 0 as no script and leaves the field out, so a hash of 0 is turned into
  // 1.
  return hash != 0 ? hash : 1;
}

// Being constexpr, this is worked out while compiling and costs nothing at run time. The loop
// takes one step for each byte, so a much longer script could meet the compiler's limit on
// constant evaluation.
static constexpr uint32_t RELOAD_SCRIPT_VERSION = HashScript();

// The text is static: it lasts as long as the process, and the caller must not free it.
const char* ReloadScript() { return RELOAD_SCRIPT; }

// Bytes without the ending NUL, taken from the array's size, so nothing is counted at run time. It
// fits as the length of a body sent from ReloadScript.
size_t ReloadScriptLength() { return sizeof RELOAD_SCRIPT - 1; }

// Never 0, and the same at every call, so ETags built with it stay comparable for as long as the
// script's text is unchanged.
uint32_t ReloadScriptVersion() { return RELOAD_SCRIPT_VERSION; }
