// A start-up script for `node bench/editor-cost.mjs BUILD --script bench/frozen-page.js`: three
// seconds after the start the page stands still as it is (no animation frames, timers, CSS
// animations or transitions, and no backend events reach it but the benchmark's frame query),
// while the bridge goes on delivering the plug-in's events. What the editor costs then is the
// floor a page that does not move can reach; the rest of a case's cost is the page's motion.
(function () {
  var backend = window.__JUCE__.backend;
  var emit = backend.emitByBackend.bind(backend);
  setTimeout(function () {
    backend.emitByBackend = function (eventId, json) {
      if (eventId === '__editorCostQuery') emit(eventId, json);
    };
    var never = function () { return 0; };
    window.requestAnimationFrame = never;
    window.setTimeout = never;
    window.setInterval = never;
    var style = document.createElement('style');
    style.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';
    document.head.append(style);
  }, 3000);
})();
