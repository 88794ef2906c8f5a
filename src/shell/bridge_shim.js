// Runs before any page script, in the page's own world, on the app's origin only. It gives the page
// window.__ombrixBridge (JSON text in, JSON text out) and honours the toolbar's drag region.
(function () {
  "use strict";
  if (location.protocol !== "ombrix:" || location.host !== "app") return;
  if (window.__ombrixBridge || typeof qt === "undefined" || !qt.webChannelTransport) return;

  var pending = new Map();
  var waiting = [];
  var native = null;
  var nextId = 1;

  new QWebChannel(qt.webChannelTransport, function (channel) {
    native = channel.objects.bridge;
    native.answered.connect(function (id, answerJson) {
      var resolve = pending.get(id);
      if (resolve) {
        pending.delete(id);
        resolve(answerJson);
      }
    });
    waiting.splice(0).forEach(function (send) { send(); });
  });

  function whenConnected(send) {
    if (native) send();
    else waiting.push(send);
  }

  Object.defineProperty(window, "__ombrixBridge", {
    value: Object.freeze({
      invoke: function (command, argsJson) {
        return new Promise(function (resolve) {
          var id = nextId++;
          pending.set(id, resolve);
          whenConnected(function () { native.invoke(id, String(command), String(argsJson)); });
        });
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
