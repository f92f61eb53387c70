// Runs in the launcher's script world as each document starts: notes every inline script that the
// page's content policy keeps from running, so that the page script does not take its text for the
// portal's (a visitor's post may hold a script block). Only the engine's own reports count.
(function () {
    "use strict";
    var refused = new WeakSet();
    Object.defineProperty(document, Symbol.for("vorn.refused-scripts"), { value: refused });
    document.addEventListener("securitypolicyviolation", function (event) {
        var target = event.target;
        if (event.isTrusted && target instanceof HTMLScriptElement) refused.add(target);
    }, true);
})();
