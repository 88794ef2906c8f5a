// Runs before any page script, in the page's own world, on the app's origin only. It gives the page
// window.__ombrixBridge (JSON text in, JSON text out) and honours the toolbar's drag region.
//
// invoke(command, argsJson, onEvent) answers a promise of the answer's JSON text; the promise's
// `callId` is the call's id for cancel_call, and onEvent(event) hears the call's progress events (each
// already parsed) until the answer comes. Events of an unknown or finished call are dropped.
// `rendersInSoftware` is true when the window is drawn on the CPU, without a GPU. onSummoned(listener)
// hears each time the shell summons the toolbar (global hotkey, another start, the tray) and answers a
// function that stops it.
(function () {
  "use strict";
  if (location.protocol !== "ombrix:" || location.host !== "app") return;
  if (window.__ombrixBridge || typeof qt === "undefined" || !qt.webChannelTransport) return;

  // Whether the window is drawn on the CPU (no GPU): the shell writes true or false in here.
  var rendersInSoftware = "__OMBRIX_RENDERS_IN_SOFTWARE__" === "true";
  var pending = new Map();
  var listeners = new Map();
  var waiting = [];
  var summonListeners = new Set();
  var native = null;
  var nextId = 1;

  new QWebChannel(qt.webChannelTransport, function (channel) {
    native = channel.objects.bridge;
    native.answered.connect(function (id, answerJson) {
      var resolve = pending.get(id);
      listeners.delete(id);
      if (resolve) {
        pending.delete(id);
        resolve(answerJson);
      }
    });
    // Events come in batches, each a JSON array of {id, event} in the order they happened.
    native.events.connect(function (batchJson) {
      var batch = JSON.parse(batchJson);
      for (var at = 0; at < batch.length; at++) {
        var listener = listeners.get(batch[at].id);
        if (listener) listener(batch[at].event);
      }
    });
    native.summoned.connect(function () {
      summonListeners.forEach(function (listener) {
        try {
          listener();
        } catch (error) {
          setTimeout(function () { throw error; });
        }
      });
    });
    // Before any call of this page: the calls of an earlier page stop and stay silent.
    native.pageStarted();
    waiting.splice(0).forEach(function (send) { send(); });
  });

  function whenConnected(send) {
    if (native) send();
    else waiting.push(send);
  }

  Object.defineProperty(window, "__ombrixBridge", {
    value: Object.freeze({
      invoke: function (command, argsJson, onEvent) {
        var id = nextId++;
        var answer = new Promise(function (resolve) {
          pending.set(id, resolve);
          if (typeof onEvent === "function") {
            listeners.set(id, function (event) {
              try {
                onEvent(event);
              } catch (error) {
                // A listener's fault must not stop the channel's other signals.
                setTimeout(function () { throw error; });
              }
            });
          }
          whenConnected(function () { native.invoke(id, String(command), String(argsJson)); });
        });
        answer.callId = id;
        return answer;
      },
      rendersInSoftware: rendersInSoftware,
      onSummoned: function (listener) {
        if (typeof listener !== "function") return function () {};
        summonListeners.add(listener);
        return function () { summonListeners.delete(listener); };
      },
    }),
    writable: false,
    configurable: false,
  });

  // Pressing the primary button inside the drag region moves the window, except on controls and on
  // elements marked as not dragging (the resize grip).
  document.addEventListener(
    "mousedown",
    function (event) {
      if (event.button !== 0 || !(event.target instanceof Element)) return;
      if (!event.target.closest("[data-ombrix-drag-region]")) return;
      if (event.target.closest("[data-ombrix-no-drag],button,input,textarea,select,a,label,[contenteditable]")) return;
      event.preventDefault();
      whenConnected(function () { native.startWindowDrag(); });
    },
    true
  );
})();
